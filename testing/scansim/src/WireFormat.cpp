// Field-by-field encoding of the scanner protocol's headers.
#include "scansim/WireFormat.h"

namespace scansim {

// The put and get helpers index the buffer unchecked, so it must already hold every byte they
// touch: offset to offset + 3 here. They overwrite in place and never grow it. 0x41535001 becomes
// 41 53 50 01.
void putBE32(Bytes& b, size_t offset, uint32_t v)
{
    b[offset] = static_cast<uint8_t>(v >> 24);
    b[offset + 1] = static_cast<uint8_t>(v >> 16);
    b[offset + 2] = static_cast<uint8_t>(v >> 8);
    b[offset + 3] = static_cast<uint8_t>(v);
}

void putLE16(Bytes& b, size_t offset, uint16_t v)
{
    b[offset] = static_cast<uint8_t>(v);
    b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

// Low half first, so 0x41535001 becomes 01 50 53 41.
void putLE32(Bytes& b, size_t offset, uint32_t v)
{
    putLE16(b, offset, static_cast<uint16_t>(v));
    putLE16(b, offset + 2, static_cast<uint16_t>(v >> 16));
}

uint32_t getBE32(const Bytes& b, size_t offset)
{
    // Each byte is widened to uint32_t before the shift; a plain uint8_t would be promoted to int,
    // and a top byte of 0x80 or more would reach its sign bit.
    return (uint32_t(b[offset]) << 24) | (uint32_t(b[offset + 1]) << 16) | (uint32_t(b[offset + 2]) << 8) |
           uint32_t(b[offset + 3]);
}

uint16_t getLE16(const Bytes& b, size_t offset)
{
    return static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
}

uint32_t getLE32(const Bytes& b, size_t offset)
{
    return uint32_t(getLE16(b, offset)) | (uint32_t(getLE16(b, offset + 2)) << 16);
}

// Offsets 12 and 24 onwards are not written and stay zero from the fill.
Bytes header32(uint32_t message, uint32_t status, uint32_t dataLength, uint32_t param1, uint32_t cookie)
{
    Bytes h(kHeader32, 0);
    putBE32(h, 0, cookie);
    putBE32(h, 4, message);
    putBE32(h, 8, param1);
    putBE32(h, 16, status);
    putBE32(h, 20, dataLength);
    return h;
}

// Goes between the packet header and the image bytes, so the packet's dataLength has to count
// these 24 bytes too. Offset 16 stays zero.
Bytes dataHeader32(uint32_t dataType, uint32_t lineNumber, uint32_t lines, uint32_t bytesPerPixel, uint32_t width)
{
    Bytes h(24, 0);
    putBE32(h, 0, dataType);
    putBE32(h, 4, lineNumber);
    putBE32(h, 8, lines);
    putBE32(h, 12, bytesPerPixel);
    putBE32(h, 20, width);
    return h;
}

Bytes headerA3(uint16_t direction, uint16_t messageOrStatus, uint32_t dataLength, uint32_t cookie)
{
    Bytes h(kHeaderA3, 0);
    putLE32(h, 0, cookie);
    putLE16(h, 4, direction);
    putLE16(h, 6, messageOrStatus);
    putLE32(h, 8, dataLength);
    return h;
}

Bytes dataHeaderA3(uint16_t status, uint32_t imageBytes, uint8_t dataType, uint8_t duplexSide, uint8_t bytesPerPixel,
                   uint32_t lineNumber, uint32_t lines, uint32_t width)
{
    Bytes h(32, 0);
    putLE32(h, 0, kCookie);
    putLE16(h, 4, 0x80);
    putLE16(h, 6, status);
    // The length counts everything after the first 12 bytes: the other 20 bytes of this header
    // plus the image. A reader therefore subtracts 20 to get the image size.
    putLE32(h, 8, 20 + imageBytes);
    h[12] = dataType;
    h[13] = duplexSide;
    h[14] = bytesPerPixel;
    putLE32(h, 16, lineNumber);
    putLE32(h, 20, lines);
    putLE32(h, 24, width);
    putLE32(h, 28, width);
    return h;
}

size_t replyPayloadSizeA3(uint16_t message)
{
    switch (message) {
    case e_A3_GetScanJobSettings:
        return 128;
    case e_A3_GetSerialNumber:
    case e_A3_GetOemName:
        return 16;
    case e_A3_GetSleepMode:
    case e_A3_GetFWVersion:
    case e_A3_GetDeviceInfo:
    case e_A3_GetTime:
        return 8;
    case e_A3_GetLanguage:
    case e_A3_CheckVersion:
    case e_A3_GetPIDVID:
    case e_A3_GetADFPaperStatus:
        return 4;
    // Any message not listed is answered with a bare header.
    default:
        return 0;
    }
}

}  // namespace scansim
