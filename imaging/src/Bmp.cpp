// BMP header encoding and decoding, and the resolution conversions of BMP headers.
#include "imaging/Bmp.h"

namespace kovrel {
namespace bmp {

// Shifting the value instead of copying its memory gives low byte first on any host, as BMP stores
// it: 0x1234 becomes 34 12.
void putU16(std::uint8_t* out, std::uint16_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t getU16(const std::uint8_t* in)
{
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

std::uint32_t getU32(const std::uint8_t* in)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Fields go out one by one at their offsets, so struct padding and host byte order never reach the
// file. Nothing is checked; out must have room for the whole header.
void encode(const Header& h, std::uint8_t* out)
{
    putU16(out + OffType, h.type);
    putU32(out + OffFileSize, h.fileSize);
    putU16(out + OffReserved1, h.reserved1);
    putU16(out + OffReserved2, h.reserved2);
    putU32(out + OffPixelOffset, h.pixelOffset);
    putU32(out + OffHeaderSize, h.headerSize);
    putU32(out + OffWidth, static_cast<std::uint32_t>(h.width));
    putU32(out + OffHeight, static_cast<std::uint32_t>(h.height));
    putU16(out + OffPlanes, h.planes);
    putU16(out + OffBitCount, h.bitCount);
    putU32(out + OffCompression, h.compression);
    putU32(out + OffImageSize, h.imageSize);
    putU32(out + OffXPelsPerMeter, static_cast<std::uint32_t>(h.xPelsPerMeter));
    putU32(out + OffYPelsPerMeter, static_cast<std::uint32_t>(h.yPelsPerMeter));
    putU32(out + OffColorsUsed, h.colorsUsed);
    putU32(out + OffColorsImportant, h.colorsImportant);
}

// Undoes encode field by field and accepts any bytes, so judging type, sizes and depth is left to
// the caller.
Header decode(const std::uint8_t* in)
{
    Header h;
    h.type = getU16(in + OffType);
    h.fileSize = getU32(in + OffFileSize);
    h.reserved1 = getU16(in + OffReserved1);
    h.reserved2 = getU16(in + OffReserved2);
    h.pixelOffset = getU32(in + OffPixelOffset);
    h.headerSize = getU32(in + OffHeaderSize);
    h.width = static_cast<std::int32_t>(getU32(in + OffWidth));
    // The cast brings back the sign: a negative BMP height means rows stored top to bottom.
    h.height = static_cast<std::int32_t>(getU32(in + OffHeight));
    h.planes = getU16(in + OffPlanes);
    h.bitCount = getU16(in + OffBitCount);
    h.compression = getU32(in + OffCompression);
    h.imageSize = getU32(in + OffImageSize);
    h.xPelsPerMeter = static_cast<std::int32_t>(getU32(in + OffXPelsPerMeter));
    h.yPelsPerMeter = static_cast<std::int32_t>(getU32(in + OffYPelsPerMeter));
    h.colorsUsed = getU32(in + OffColorsUsed);
    h.colorsImportant = getU32(in + OffColorsImportant);
    return h;
}

// Widening to 64 bits keeps the product from overflowing; 300 dpi gives 11811.
std::int32_t ppmFromDpi(int dpi)
{
    // dpi x 10000 / 254 in integers is the exact truncation of dpi x 1000 / 25.4.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(dpi) * 10000 / 254);
}

// Rounds in single precision before truncating, so at large dpi it can differ from ppmFromDpi; the
// two are not interchangeable.
std::int32_t ppmFromDpiSingle(int dpi)
{
    const float perMetre = static_cast<float>(dpi) * 1000.0f / 25.4f;
    return static_cast<std::int32_t>(perMetre);
}

int dpiFromPpm(std::int32_t ppm)
{
    // Adding 1 before truncation makes up for the fraction ppmFromDpi dropped: 11811 gives
    // 299.9994, then 300. Zero gives 1.
    return static_cast<int>(ppm * 25.4 / 1000 + 1);
}

std::uint64_t paddedRowBytes(std::uint64_t width, unsigned bitCount)
{
    // Rounds the bits up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, 8 words, 32
    // bytes. The sum can wrap for huge widths, which fileBytes rules out first.
    return (width * bitCount + 31) / 32 * 4;
}

int paletteBytes(int bitCount)
{
    // 256 entries of four bytes.
    if (bitCount == 8)
        return 1024;
    if (bitCount == 1)
        return 8;
    return 0;
}

// Saturates at UINT64_MAX instead of wrapping, so an oversized page can't pass for a small one.
std::uint64_t fileBytes(std::uint64_t width, std::uint64_t height, unsigned bitCount)
{
    const std::uint64_t most = UINT64_MAX;
    const std::uint64_t before = HeadersSize + static_cast<std::uint64_t>(paletteBytes(static_cast<int>(bitCount)));
    if (bitCount != 0 && width > (most - 31) / bitCount)
        return most;
    const std::uint64_t row = paddedRowBytes(width, bitCount);
    // A zero width or depth makes the row 0, which must not be divided by.
    if (row != 0 && height > (most - before) / row)
        return most;
    return before + row * height;
}

}  // namespace bmp
}  // namespace kovrel
