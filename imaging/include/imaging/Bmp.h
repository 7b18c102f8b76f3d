// The BMP codec of every program: the 14-byte file header and the 40-byte
// information header encoded and decoded field by field (little-endian, the
// offsets below), stored row sizes, palette sizes and the resolution
// conversions of the header. Takes and gives header records and byte buffers;
// reads and writes no file itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovrel {
namespace bmp {

constexpr std::size_t FileHeaderSize = 14;
constexpr std::size_t InfoHeaderSize = 40;
constexpr std::size_t HeadersSize = FileHeaderSize + InfoHeaderSize;
constexpr std::uint16_t TypeBM = 0x4D42;  // "BM"

// Offsets of the fields within the file.
constexpr std::size_t OffType = 0;
constexpr std::size_t OffFileSize = 2;
constexpr std::size_t OffReserved1 = 6;
constexpr std::size_t OffReserved2 = 8;
constexpr std::size_t OffPixelOffset = 10;
constexpr std::size_t OffHeaderSize = 14;
constexpr std::size_t OffWidth = 18;
constexpr std::size_t OffHeight = 22;
constexpr std::size_t OffPlanes = 26;
constexpr std::size_t OffBitCount = 28;
constexpr std::size_t OffCompression = 30;
constexpr std::size_t OffImageSize = 34;
constexpr std::size_t OffXPelsPerMeter = 38;
constexpr std::size_t OffYPelsPerMeter = 42;
constexpr std::size_t OffColorsUsed = 46;
constexpr std::size_t OffColorsImportant = 50;

// The file header and the 40-byte information header.
struct Header {
    std::uint16_t type = TypeBM;
    std::uint32_t fileSize = 0;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t pixelOffset = 0;
    std::uint32_t headerSize = InfoHeaderSize;
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: rows stored top row first
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t colorsImportant = 0;
};

// Writes both headers into out[0..HeadersSize).
void encode(const Header& header, std::uint8_t* out);
// Reads both headers from in[0..HeadersSize).
Header decode(const std::uint8_t* in);

void putU16(std::uint8_t* out, std::uint16_t value);
void putU32(std::uint8_t* out, std::uint32_t value);
std::uint16_t getU16(const std::uint8_t* in);
std::uint32_t getU32(const std::uint8_t* in);

// Pixels per metre of a resolution: trunc(dpi x 1000 / 25.4), exact.
std::int32_t ppmFromDpi(int dpi);
// The same computed in single precision and truncated, as the scan receiver's
// page files carry it: one more than ppmFromDpi for some resolutions above 3,455 dpi.
std::int32_t ppmFromDpiSingle(int dpi);
// Resolution of a pixels-per-metre value: trunc(ppm x 25.4 / 1000 + 1).
int dpiFromPpm(std::int32_t ppm);

// Bytes of one stored row: width x bits rounded up to whole 32-bit words.
std::uint64_t paddedRowBytes(std::uint64_t width, unsigned bitCount);
// Palette bytes that follow the headers of the files the programs write:
// 1,024 at 8 bits a pixel (256 entries), 8 at 1 bit (2 entries), none otherwise.
int paletteBytes(int bitCount);
// Bytes of the whole file the programs write for a page of width x height pixels at bitCount bits (1, 8 or 24):
// both headers, the palette and the rows padded to whole words; the largest value where that does not fit 64 bits.
std::uint64_t fileBytes(std::uint64_t width, std::uint64_t height, unsigned bitCount);

}  // namespace bmp
}  // namespace kovrel
