// The SLP printer attribute request, encoded field by field.
#include "common/SlpRequest.h"

#include <cstring>

namespace {

void put16(std::vector<unsigned char>& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

// A text preceded by its 16-bit length.
void putCounted(std::vector<unsigned char>& out, const char* text)
{
    const size_t n = strlen(text);
    put16(out, static_cast<unsigned>(n));
    out.insert(out.end(), text, text + n);
}

std::vector<unsigned char> buildSlp()
{
    std::vector<unsigned char> p;
    p.push_back(2);            // SLP version 2
    p.push_back(6);            // function: attribute request
    p.insert(p.end(), 3, 0);   // message length (3 bytes), filled below
    put16(p, 0x2000);          // flags: request multicast
    p.insert(p.end(), 3, 0);   // next extension offset: none
    put16(p, 0x31CC);          // transaction id
    putCounted(p, "en");       // language tag
    put16(p, 0);               // previous-responder list: empty
    putCounted(p, "service:printer:raw-tcp");
    putCounted(p, "DEFAULT");  // scope list
    put16(p, 0);               // tag list: all attributes
    put16(p, 0);               // security parameter index list: empty
    p[2] = static_cast<unsigned char>((p.size() >> 16) & 0xFF);
    p[3] = static_cast<unsigned char>((p.size() >> 8) & 0xFF);
    p[4] = static_cast<unsigned char>(p.size() & 0xFF);
    return p;
}

}  // namespace

const std::vector<unsigned char>& slpAttributeRequest()
{
    static const std::vector<unsigned char> packet = buildSlp();
    return packet;
}
