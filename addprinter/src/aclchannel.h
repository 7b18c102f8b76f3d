// The printer command channel (ACL): request frames, the channel's RC4
// cipher, and the SNMP settings request 0xFFA1 on TCP port 9120.
#pragma once

#include <cstdint>
#include <string>

// The 16-byte command block of a request frame, copied into the frame as it
// is: byte 0 = 0x00, byte 1 = 0xAC, bytes 2-3 the command code (high byte
// first), bytes 4-15 zero unless a command sets them.
struct ACL_CMD_Data {
    unsigned char bytes[16] = {0};
};

// A command block for the command code (bytes 4-15 zero).
ACL_CMD_Data acl_command(uint16_t code);

// Command codes of the channel.
constexpr uint16_t kAclSnmpSettings = 0xFFA1;
constexpr uint16_t kAclInstallableOptions = 0xFF95;
// Every request frame is its payload plus this many bytes.
constexpr int kAclFrameOverhead = 59;
// The reply header that opens every reply.
constexpr int kAclReplyHeaderSize = 16;

// Writes a request frame: the PJL Universal Exit Language, "@PJL ENTER
// LANGUAGE=ACL\r\n", the command block, the payload (enciphered in place in
// the caller's buffer with the channel key, then copied) and the exit
// sequence again. On entry size is the frame buffer's capacity; on return
// it is the frame's length (payload + 59). Returns 0, or -1 without writing
// when the capacity is smaller. A payload counts only when it is given and
// len is above 0.
int constructAclData(unsigned char* frame, int& size, ACL_CMD_Data cmd, unsigned char* payload, int len);

// RC4 over len bytes in place with keylen key bytes (a fresh key schedule
// every call, so the same call enciphers and deciphers). Nothing happens
// for len or keylen 0 or a null pointer.
void rc4_crypt_new(unsigned char* data, unsigned len, unsigned char* key, unsigned keylen);
// RC4 in place under the channel key.
void rc4_acl_data_process(unsigned char* data, unsigned long len);

// The channel key: one read-only setting (kAclChannelKeyFile, group
// "channel", key "key") whose default is kDefaultAclChannelKey; an empty
// or missing value keeps the default.
const std::string& acl_channel_key();
constexpr const char* kAclChannelKeyFile = "/opt/kovrel/com.kovrel.kovrel/config/acl_channel.ini";
// The default channel key: 256 characters of the Base64 alphabet.
extern const char* const kDefaultAclChannelKey;

// A device's SNMP settings as the 0xFFA1 reply gives them.
struct _SnmpListInfo {
    // 3 or 7: SNMPv1 with `community` may be used; 4: SNMPv3 only.
    uint8_t snmp_protocol = 0;
    char community[256] = {0};
    char text2[256] = {0};
    char text3[256] = {0};
    char v3_user[256] = {0};
    char auth_passphrase[256] = {0};
    char priv_passphrase[256] = {0};
};

// Zero-fills info and, when body holds the whole layout, fills it from the
// deciphered 0xFFA1 body: byte 0, then six text fields of 32 bytes (a body of
// exactly 256 bytes) or of 64 bytes (any other length). False, info left
// zero, for a null body or one shorter than its layout.
bool rc4_data_fill(_SnmpListInfo& info, char* body, int len);

// Asks the printer at ip (IPv4, IPv6, or IPv6 in square brackets) for its
// SNMP settings with 0xFFA1 on TCP port 9120; a failed connect is retried
// over the interface indexes 0-64 for a link-local address and then after an
// SLP request (send_slp). 1 when info was filled from a valid reply, else 0.
// Blocks the caller for the whole exchange.
int getSnmpUserInfo(char* ip, _SnmpListInfo& info);
