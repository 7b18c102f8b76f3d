// Fixtures of the page image tests: raw page buffers shaped as the driver delivers them, and readers that are not ours.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "Common/ImageInfo.h"
#include "Common/ScanParams.h"
#include "testing/TestImages.h"

namespace image_test {

inline QString qpath(const std::string& s)
{
    return QString::fromStdString(s);
}

inline std::string spath(const QString& s)
{
    return s.toStdString();
}

// Scan parameters that ask for a booklet in the given page order.
kovrel::ScanParams bookletParams(int order);

// Bytes of one raw page row as the driver delivers it (no padding).
std::uint32_t rawRowBytes(kovrel::ColorMode mode, std::uint32_t width);

// The value of channel c of pixel (x, y) in the raw test pattern (red, green,
// blue for colour); black-and-white pages give 0 or 255.
std::uint8_t patternValue(kovrel::ColorMode mode, std::uint32_t x, std::uint32_t y, int c);

// A raw page of the test pattern: height rows of bytesPerLine bytes
// (rawRowBytes when 0); bytes past a row's pixels are 0x5A.
QByteArray rawPage(kovrel::ColorMode mode, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerLine = 0);

// A raw page of one value everywhere (grey level, or that level in all three colour channels;
// black-and-white: 255 white, anything else black).
QByteArray uniformPage(kovrel::ColorMode mode, std::uint32_t width, std::uint32_t height, std::uint8_t value);

// A page file as the page task leaves it: written by Qt, resolution fixed in its header.
bool writePageFile(const std::string& path, kovrel::ColorMode mode, int width, int height, std::uint8_t value,
                   int dpi = 300);

// The x pixels per metre of a BMP file's header (0 when it cannot be read).
std::uint32_t bmpPpmX(const std::string& path);
std::uint32_t bmpPpmY(const std::string& path);

// A page record for a raw page as the scan job describes it.
kovrel::ImageInfo pageRecord(kovrel::ColorMode mode, std::uint32_t width, std::uint32_t height, int dpi,
                             const QString& path, int index = 1);

// Pixels read by an outside reader: one byte per channel, rows top first;
// black-and-white as 0 (black) and 255 (white).
using Pixels = kovrel_testing::Pixels;

// Runs a netpbm converter (argv, output on standard output) and parses the PNM it writes.
Pixels readPnmFrom(const std::vector<std::string>& argv);
// A BMP file through netpbm's bmptopnm.
Pixels readWithBmptopnm(const std::string& path);

// The whole file; empty when it cannot be read.
std::string fileBytes(const std::string& path);
std::uint32_t le32(const std::string& bytes, std::size_t offset);
std::uint16_t le16(const std::string& bytes, std::size_t offset);

// Writes a portable pixmap (P6, red, green, blue) or greymap (P5) for the outside encoders.
bool writePnm(const std::string& path, int width, int height, int channels, const std::vector<std::uint8_t>& data);

}  // namespace image_test
