// The printer command channel: frames, RC4, the 0xFFA1 reply and its exchange.
#include "aclchannel.h"

#include <QSettings>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "common/FixedPath.h"
#include "address_check.h"
#include "discovery_clock.h"
#include "discovery_log.h"
#include "netrequestmanager.h"
#include "tcp.h"

// Builds the printer's request frames, applies RC4 under one channel key, and runs the request for
// a device's SNMP settings from connect to filled record. getSnmpUserInfo sends a frame without
// payload, reads a fixed header, then a body of the length the header gives, deciphers it and
// passes it to rc4_data_fill. The key is read on first use and shared from then on. A connection
// is needed before the write, and the header must be read before the body.
const char* const kDefaultAclChannelKey =
    "O/+zXb0dvZ+SElviypsDio/1/BxEJWLSxCV2+2gAlHKRoXbbyn0Zk2zkYJWUE91O"
    "E8hBtdsPOAN8C7+FA0wAUOmYBbZvMiKjb7YwBXHAGkmdHUFmkN4wJq4KJa/ikx/8"
    "8+PiIWDvlkYEs7qaFiSip/Dj97rHbKVyjwVMADSUuqg/ntO5IX76qMuRwyPLjyi5"
    "YIUgsIzEUGMx431cBEC93W8TA2/8cPokZZkfffjCVmDinnAn4rVMQPKCfw0wuVwR";

namespace {

// The frame's fixed parts.
const unsigned char kExitLanguage[] = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};
const char kEnterAcl[] = "@PJL ENTER LANGUAGE=ACL\r\n";
constexpr int kExitLanguageSize = sizeof kExitLanguage;
// Leaves out the string's terminating NUL, which must not go into the frame.
constexpr int kEnterAclSize = sizeof kEnterAcl - 1;
constexpr int kCommandSize = sizeof(ACL_CMD_Data::bytes);
// 2 * 9 + 25 + 16 = 59; changing a fixed part without the constant in the header stops the build
// here.
static_assert(2 * kExitLanguageSize + kEnterAclSize + kCommandSize == kAclFrameOverhead, "frame layout");

// The channel's TCP port for the SNMP settings request.
const char* const kSettingsPort = "9120";
// The reply header's fields (high byte first).
constexpr int kReplyResultOffset = 4;
// Two bytes, so a body is at most 65535 bytes long.
constexpr int kReplyLengthOffset = 6;
// The 0xFFA1 body: one byte, then six fields of 32 bytes (a 256-byte body) or 64 bytes.
constexpr int kShortBody = 256;
constexpr int kShortField = 32;
constexpr int kLongField = 64;
constexpr int kTextFields = 6;
// The pause after a successful exchange.
constexpr std::chrono::seconds kSettleTime(2);

// The bytes 0x01 0x81 give 0x0181, which is 385.
uint16_t big16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// A secret as the log may show it: whether it is empty, never its text.
const char* masked(const char* text)
{
    return text[0] == '\0' ? "(empty)" : "********";
}

}  // namespace

ACL_CMD_Data acl_command(uint16_t code)
{
    ACL_CMD_Data cmd;
    cmd.bytes[0] = 0x00;
    cmd.bytes[1] = 0xAC;
    // 0xFFA1 is stored as 0xFF, 0xA1.
    cmd.bytes[2] = static_cast<unsigned char>(code >> 8);
    cmd.bytes[3] = static_cast<unsigned char>(code & 0xFF);
    return cmd;
}

int constructAclData(unsigned char* frame, int& size, ACL_CMD_Data cmd, unsigned char* payload, int len)
{
    // A null payload or a length below 1 carries no payload bytes.
    const int payloadSize = (payload != nullptr && len > 0) ? len : 0;
    const int needed = payloadSize + kAclFrameOverhead;
    // A null frame also yields the needed length, so a caller can ask first: 10 payload bytes need
    // 69. The payload is not yet enciphered here, so the call can be repeated with a larger
    // buffer.
    if (frame == nullptr || size < needed) {
        size = needed;
        return -1;
    }
    unsigned char* out = frame;
    memcpy(out, kExitLanguage, kExitLanguageSize);
    out += kExitLanguageSize;
    memcpy(out, kEnterAcl, kEnterAclSize);
    out += kEnterAclSize;
    memcpy(out, cmd.bytes, kCommandSize);
    out += kCommandSize;
    if (payloadSize > 0) {
        // This changes the caller's buffer. Passing the same buffer again would decipher it, so it
        // has to be refilled before a second frame.
        rc4_acl_data_process(payload, static_cast<unsigned long>(payloadSize));
        memcpy(out, payload, static_cast<size_t>(payloadSize));
        out += payloadSize;
    }
    memcpy(out, kExitLanguage, kExitLanguageSize);
    size = needed;
    return 0;
}

void rc4_crypt_new(unsigned char* data, unsigned len, unsigned char* key, unsigned keylen)
{
    // A key length of 0 would also divide by zero in the key schedule below.
    if (data == nullptr || key == nullptr || len == 0 || keylen == 0)
        return;
    unsigned char state[256];
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        // A key shorter than 256 bytes is repeated; the mask keeps j an index into state.
        j = (j + state[i] + key[i % keylen]) & 0xFF;
        std::swap(state[i], state[j]);
    }
    unsigned i = 0;
    j = 0;
    for (unsigned n = 0; n < len; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + state[i]) & 0xFF;
        std::swap(state[i], state[j]);
        // Each data byte is XORed with one key stream byte, so a second run with the same key
        // restores the data.
        data[n] ^= state[(state[i] + state[j]) & 0xFF];
    }
}

void rc4_acl_data_process(unsigned char* data, unsigned long len)
{
    const std::string& key = acl_channel_key();
    // rc4_crypt_new takes a non-const key pointer, so it gets a copy and the shared key stays
    // untouched.
    std::vector<unsigned char> keyBytes(key.begin(), key.end());
    rc4_crypt_new(data, static_cast<unsigned>(len), keyBytes.data(), static_cast<unsigned>(keyBytes.size()));
}

const std::string& acl_channel_key()
{
    // A static local is initialised once, even with several threads calling; a later change to the
    // file takes effect in the next process.
    static const std::string key = []() {
        QSettings settings(QString::fromStdString(fixedPath(kAclChannelKeyFile)), QSettings::IniFormat);
        const std::string stored = settings.value(QStringLiteral("channel/key")).toString().toStdString();
        return stored.empty() ? std::string(kDefaultAclChannelKey) : stored;
    }();
    return key;
}

// Does no deciphering itself: the caller must have run rc4_acl_data_process over the body.
bool rc4_data_fill(_SnmpListInfo& info, char* body, int len)
{
    // Cleared before any check, so that each false return leaves no values of an earlier device.
    info = _SnmpListInfo();
    const int field = len == kShortBody ? kShortField : kLongField;
    DLOG << "size is " << field;
    if (body == nullptr)
        return false;
    // The short layout needs 1 + 6 * 32 = 193 bytes, which a 256-byte body holds; the long one
    // needs 1 + 6 * 64 = 385, so a body of 300 bytes is turned down.
    if (len < 1 + kTextFields * field) {
        DLOG << "reply body of" << len << "bytes is shorter than its layout of" << 1 + kTextFields * field;
        return false;
    }
    info.snmp_protocol = static_cast<uint8_t>(body[0]);
    char* fields[kTextFields] = {info.community, info.text2, info.text3,
                                 info.v3_user, info.auth_passphrase, info.priv_passphrase};
    // In the long layout field 2 starts at 1 + 2 * 64 = 129. At most 64 bytes go into a zeroed
    // array of 256, so each text ends in a NUL even if its field is full.
    for (int f = 0; f < kTextFields; ++f)
        memcpy(fields[f], body + 1 + f * field, static_cast<size_t>(field));
    return true;
}

int getSnmpUserInfo(char* ip, _SnmpListInfo& info)
{
    if (ip == nullptr) {
        DLOG << "getSnmpUserInfo ip is NULL";
        return 0;
    }
    const std::string address = strip_address_brackets(ip);
    DLOG << "getSnmpUserInfo ip is " << qs(address);
    auto transport = std::make_shared<net<tcp>>();
    // The same object under the interface type, for send_slp.
    std::shared_ptr<Interface<net<tcp>>> channel = transport;
    // Stopped and released on every way out.
    scope_guard release([&transport]() { transport->interface_stop(); });

    if (!transport->interface_start(address, kSettingsPort)) {
        bool connected = false;
        if (interface_check_ipv6(address) && interface_check_ipv6_localaddress(address)) {
            // A link-local address is unique only per interface, so the interface indexes are
            // tried first; send_slp runs only if they fail.
            connected = transport->interface_start(link_local_scope_ids(), address, kSettingsPort) ||
                        send_slp(channel, address);
        } else {
            DLOG << "connect ip is " << ip;
            connected = send_slp(channel, address);
        }
        if (!connected) {
            DLOG << "connect error ip is " << ip;
            return 0;
        }
    }

    unsigned char frame[kAclFrameOverhead] = {0};
    int size = sizeof frame;
    // The buffer has exactly the 59 bytes that a frame without payload takes, so the capacity
    // check passes.
    constructAclData(frame, size, acl_command(kAclSnmpSettings), nullptr, 0);
    transport->interface_check();
    std::shared_ptr<net<tcp>::op_interface<tcp>> op;
    {
        // The lock covers just the copy of the pointer. The copy keeps the operation object alive
        // during the exchange, even if net_op is replaced.
        std::lock_guard<std::mutex> lock(transport->net_mutex);
        op = transport->net_op;
    }
    if (!op->write(size, std::vector<unsigned char>(frame, frame + size))) {
        DLOG << "tcp_client---async_write error";
        return 0;
    }

    unsigned char header[kAclReplyHeaderSize] = {0};
    auto got = std::make_shared<unsigned long>(0);
    // A short read counts as a failure, as the length field could otherwise be one of the buffer's
    // zeros.
    if (!op->read(kAclReplyHeaderSize, reinterpret_cast<char*>(header), got) || *got != kAclReplyHeaderSize) {
        DLOG << "read header error or header size < 16";
        return 0;
    }
    const int length = big16(header + kReplyLengthOffset);
    std::vector<char> body(static_cast<size_t>(length), 0);
    *got = 0;
    if (!op->read(length, body.data(), got) || *got != static_cast<unsigned long>(length)) {
        DLOG << "read data error or data size != " << *got;
        return 0;
    }
    // Looked at after the body has been read; a result other than 1 drops the reply before it is
    // deciphered.
    if (big16(header + kReplyResultOffset) != 1) {
        DLOG << "auth_recv.i_acl_ret error";
        return 0;
    }
    rc4_acl_data_process(reinterpret_cast<unsigned char*>(body.data()), static_cast<unsigned long>(length));
    // Failures before this call leave info as the caller passed it; this call resets it first.
    if (!rc4_data_fill(info, body.data(), length))
        return 0;
    // The settings are credentials: the log tells only whether each is set.
    qDebug("################################# %d", info.snmp_protocol);
    for (const char* text : {info.community, info.text2, info.text3, info.v3_user, info.auth_passphrase,
                             info.priv_passphrase})
        qDebug("################################# %s", masked(text));
    // The connection stays open during the pause, because the guard stops the transport when the
    // function returns.
    discovery_sleep(kSettleTime);
    return 1;
}
