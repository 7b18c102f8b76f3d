// Discovery probe packets, encoded field by field, their reply parsers and their targets.
#include "discovery_probes.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

void put16(std::vector<unsigned char>& out, unsigned value)
{
    // High byte first, as DNS requires: 0x21 is written as 00 21.
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

void putText(std::vector<unsigned char>& out, const char* text)
{
    // The terminating zero is not copied; putName adds its own length and end bytes.
    out.insert(out.end(), text, text + strlen(text));
}

// A DNS name as length-prefixed labels ending in a zero byte.
void putName(std::vector<unsigned char>& out, std::initializer_list<const char*> labels)
{
    for (const char* label : labels) {
        // The length takes one byte, and DNS allows at most 63 characters in a label. "_tcp"
        // becomes 04 followed by its four characters.
        out.push_back(static_cast<unsigned char>(strlen(label)));
        putText(out, label);
    }
    out.push_back(0);
}

std::vector<unsigned char> buildDnsSd()
{
    const unsigned kTypeSrv = 0x21;
    const unsigned kClassIn = 0x01;
    std::vector<unsigned char> p;
    put16(p, 0);  // id
    put16(p, 0);  // flags: standard query
    // This count must match the number of name, type and class groups appended below.
    put16(p, 2);  // questions
    put16(p, 0);  // answers
    put16(p, 0);  // authority
    put16(p, 0);  // additional
    putName(p, {"_host-config", "_udp", "local"});
    put16(p, kTypeSrv);
    put16(p, kClassIn);
    putName(p, {"_network-scan", "_tcp", "local"});
    put16(p, kTypeSrv);
    put16(p, kClassIn);
    return p;
}

std::vector<unsigned char> buildSnmp()
{
    // BER, innermost first so that every length is computed, not typed.
    const unsigned char oid[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};  // 1.3.6.1.2.1.1.1.0
    auto tlv = [](unsigned char tag, const std::vector<unsigned char>& body) {
        // The length is written in the short form, a single byte, so a body may hold at most 127
        // bytes. The largest body here, the whole message, has 38.
        std::vector<unsigned char> out{tag, static_cast<unsigned char>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    auto cat = [](std::initializer_list<std::vector<unsigned char>> parts) {
        std::vector<unsigned char> out;
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // The integer 0 is used four times: as the version, where it means SNMPv1, and as the request
    // id, error status and error index.
    std::vector<unsigned char> zero = tlv(0x02, {0x00});
    std::vector<unsigned char> binding =
        tlv(0x30, cat({tlv(0x06, std::vector<unsigned char>(oid, oid + sizeof oid)), tlv(0x05, {})}));
    // Tag 0xA0 marks a GetRequest. Its body is three integers of 3 bytes and a 16-byte binding
    // list, 25 bytes in all.
    std::vector<unsigned char> pdu = tlv(0xA0, cat({zero, zero, zero, tlv(0x30, binding)}));
    std::string community = "public";
    return tlv(0x30, cat({zero, tlv(0x04, std::vector<unsigned char>(community.begin(), community.end())), pdu}));
}

const char* findBytes(const char* data, int len, const char* key, int keyLen)
{
    if (len < keyLen || keyLen <= 0)
        return nullptr;
    // A search by length is needed because replies are binary and may contain zero bytes, where a
    // string search would stop.
    return static_cast<const char*>(memmem(data, static_cast<size_t>(len), key, static_cast<size_t>(keyLen)));
}

}  // namespace

const std::vector<unsigned char>& dnsSdQuery()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<unsigned char> packet = buildDnsSd();
    return packet;
}

const std::vector<unsigned char>& snmpSysDescrRequest()
{
    static const std::vector<unsigned char> packet = buildSnmp();
    return packet;
}

int findPrintName(char* data, int len, char* /*key*/, char* printName)
{
    // Returns the length of the name, or 0 if none was found. printName needs room for 1024 bytes:
    // up to 1023 characters and the terminator.
    if (data == nullptr || printName == nullptr || len <= 0)
        return 0;
    const char* key = "MDL:";
    const char* start = findBytes(data, len, key, 4);
    if (start == nullptr)
        return 0;
    start += 4;
    const char* end = static_cast<const char*>(memchr(start, ';', static_cast<size_t>(data + len - start)));
    // A name counts only when its closing semicolon is in the reply: "MDL:DX1020;" gives "DX1020"
    // and 6, while a reply cut off before the semicolon gives 0.
    if (end == nullptr || end == start)
        return 0;
    size_t n = static_cast<size_t>(end - start);
    if (n > 1023)
        n = 1023;
    memcpy(printName, start, n);
    printName[n] = '\0';
    return static_cast<int>(n);
}

int findPrintName_L(char* data, int len, char* printName)
{
    if (data == nullptr || printName == nullptr || len <= 0)
        return 0;
    const char key[] = "1284STRID 1 \"";
    // sizeof counts the terminating zero of the literal, which is not part of the reply.
    const int keyLen = static_cast<int>(sizeof key) - 1;
    const char* start = findBytes(data, len, key, keyLen);
    if (start == nullptr)
        return 0;
    start += keyLen;
    int window = static_cast<int>(data + len - start);
    // The closing quote must be among the next 32 bytes, so a name has at most 31 characters and
    // printName needs 32 bytes. A longer name is rejected, not shortened.
    if (window > 32)
        window = 32;
    const char* end = window > 0 ? static_cast<const char*>(memchr(start, '"', static_cast<size_t>(window))) : nullptr;
    if (end == nullptr)
        return 0;
    size_t n = static_cast<size_t>(end - start);
    memcpy(printName, start, n);
    printName[n] = '\0';
    return static_cast<int>(n);
}

int findPrintName_BX(char* data, int len, char* printName)
{
    if (data == nullptr || printName == nullptr || len <= 0)
        return 0;
    // The final 0 of the requested identifier is left out of the key and skipped afterwards as the
    // first of three bytes.
    const char oid[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01};
    const char* at = findBytes(data, len, oid, static_cast<int>(sizeof oid));
    if (at == nullptr)
        return 0;
    const char* after = at + sizeof oid;  // sub-identifier 0, type tag, length
    if (data + len - after < 3)
        return 0;
    int valueLen = static_cast<unsigned char>(after[2]);
    // A set top bit means a BER length of more than one byte, which is not handled; empty values
    // are refused as well.
    if ((after[2] & 0x80) != 0 || valueLen <= 0)
        return 0;
    const char* value = after + 3;
    // The declared length comes from the reply, so it is checked against the bytes received before
    // the value is read.
    if (value + valueLen > data + len)
        return 0;
    // At most 32 characters are taken, so printName needs 33 bytes. The name ends earlier at a
    // semicolon: a 40-byte value starting with "RV470LQN series;" gives 15 characters.
    int n = valueLen < 32 ? valueLen : 32;
    const char* semi = static_cast<const char*>(memchr(value, ';', static_cast<size_t>(n)));
    if (semi != nullptr)
        n = static_cast<int>(semi - value);
    memcpy(printName, value, static_cast<size_t>(n));
    printName[n] = '\0';
    return n;
}

int resolveProbeTarget(const char* host, const char* service, int family, struct addrinfo** result)
{
    struct addrinfo hints;
    // getaddrinfo requires the hint fields that are not set below to be zero or null.
    memset(&hints, 0, sizeof hints);
    // Only numeric addresses are accepted, so the call never waits for a name lookup; a host name
    // fails.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // Returns 0 or a getaddrinfo error code, not errno. On success the caller owns the list and
    // releases it with freeaddrinfo.
    return getaddrinfo(host, service, &hints, result);
}
