// Raw page fixtures and the netpbm reader of the page image tests.
#include "ImageTestSupport.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Util/ImageProcessUtils.h"
#include "testing/TestEnv.h"

namespace image_test {

// Only the split mode and its order are set; the rest keeps the defaults of ScanParams.
kovrel::ScanParams bookletParams(int order)
{
    kovrel::ScanParams params;
    params.imgProc.imgSplit = static_cast<int>(kovrel::ImgSplit::Booklet);
    params.imgProc.imgSplitOrient = order;
    return params;
}

// Rows without padding: 10 black and white pixels take (10 + 7) / 8 = 2 bytes. Modes other than
// the two named count as three bytes per pixel.
std::uint32_t rawRowBytes(kovrel::ColorMode mode, std::uint32_t width)
{
    switch (mode) {
    case kovrel::ColorMode::BlackWhite:
        return (width + 7) / 8;
    case kovrel::ColorMode::Gray:
        return width;
    default:
        return width * 3;
    }
}

// Gives the value expected at a pixel, so tests can check results without keeping the page. Black
// and white has a black pixel wherever x + 2y divides by 3, as at (1, 1), and ignores c. Other
// modes wrap at 256: x 1, y 1, c 2 gives 222.
std::uint8_t patternValue(kovrel::ColorMode mode, std::uint32_t x, std::uint32_t y, int c)
{
    if (mode == kovrel::ColorMode::BlackWhite)
        return (x + 2 * y) % 3 == 0 ? 0 : 255;
    return static_cast<std::uint8_t>(x * 7 + y * 13 + c * 101);
}

// Fills a page from patternValue. A bytesPerLine of 0 means tight rows; a larger one leaves 5A in
// the spare bytes, so padding taken for pixels is noticed. It must not be smaller than the row
// itself.
QByteArray rawPage(kovrel::ColorMode mode, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerLine)
{
    const std::uint32_t row = rawRowBytes(mode, width);
    if (bytesPerLine == 0)
        bytesPerLine = row;
    QByteArray data(static_cast<int>(bytesPerLine * height), '\x5A');
    auto* p = reinterpret_cast<std::uint8_t*>(data.data());
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* line = p + static_cast<std::size_t>(y) * bytesPerLine;
        if (mode == kovrel::ColorMode::BlackWhite) {
            // Bits are only ever set below, so the row has to start at zero. This also clears the
            // spare bits after the last pixel.
            std::memset(line, 0, row);
            for (std::uint32_t x = 0; x < width; ++x)
                if (patternValue(mode, x, y, 0) == 255)
                    line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            continue;
        }
        const int channels = mode == kovrel::ColorMode::Gray ? 1 : 3;
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                line[x * channels + c] = patternValue(mode, x, y, c);
    }
    return data;
}

QByteArray uniformPage(kovrel::ColorMode mode, std::uint32_t width, std::uint32_t height, std::uint8_t value)
{
    // A single value has to become whole bytes of eight pixels: 255 gives all white, and any other
    // value gives black.
    if (mode == kovrel::ColorMode::BlackWhite)
        return QByteArray(static_cast<int>(rawRowBytes(mode, width) * height), value == 255 ? '\xFF' : '\0');
    return QByteArray(static_cast<int>(rawRowBytes(mode, width) * height), static_cast<char>(value));
}

bool writePageFile(const std::string& path, kovrel::ColorMode mode, int width, int height, std::uint8_t value, int dpi)
{
    kovrel::ImageInfo info = pageRecord(mode, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), dpi,
                                        QString::fromStdString(path));
    QByteArray data = uniformPage(mode, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), value);
    if (!ImageProcessUtils::getImgByData(info, data).save(info.filePath, "BMP"))
        return false;
    // Works on the record's file, so it has to come after the save. The return value tells of the
    // save only.
    ImageProcessUtils::resetBmpInfoHeader(info);
    return true;
}

std::uint32_t bmpPpmX(const std::string& path)
{
    const std::string b = fileBytes(path);
    // Byte 38 is 14 + 24, the horizontal resolution. A file shorter than the 54 header bytes gives
    // 0, the same as one that stores 0.
    return b.size() >= 54 ? le32(b, 38) : 0;
}

std::uint32_t bmpPpmY(const std::string& path)
{
    const std::string b = fileBytes(path);
    return b.size() >= 54 ? le32(b, 42) : 0;
}

kovrel::ImageInfo pageRecord(kovrel::ColorMode mode, std::uint32_t width, std::uint32_t height, int dpi,
                             const QString& path, int index)
{
    kovrel::ImageInfo info;
    // The index is padded to four digits, so 7 ends the name in 0007.
    info.name = QStringLiteral("20240102_140305_%1").arg(index, 4, 10, QChar('0'));
    info.filePath = path;
    info.colorMode = mode;
    info.resolution = kovrel::Resolution(static_cast<unsigned short>(dpi));
    info.width = width;
    info.height = height;
    // Describes tight rows. A test that passes padded data has to change this itself.
    info.bytesPerLine = rawRowBytes(mode, width);
    info.index = index;
    info.dataFormat = 12;
    return info;
}

Pixels readPnmFrom(const std::vector<std::string>& argv)
{
    return kovrel_testing::decodeWith(argv);
}

Pixels readWithBmptopnm(const std::string& path)
{
    return readPnmFrom({"bmptopnm", "-quiet", path});
}

// Reads in binary and appends by count, so zero bytes survive. A file that cannot be opened looks
// the same as an empty one.
std::string fileBytes(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// The caller makes sure that four bytes follow o. Each goes through an unsigned type, since a
// signed char such as FF would spread its sign over the higher bytes; the last is widened before
// the shift to keep bit 31 out of a signed int.
std::uint32_t le32(const std::string& b, std::size_t o)
{
    return static_cast<std::uint8_t>(b[o]) | (static_cast<std::uint8_t>(b[o + 1]) << 8) |
           (static_cast<std::uint8_t>(b[o + 2]) << 16) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[o + 3])) << 24);
}

std::uint16_t le16(const std::string& b, std::size_t o)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[o]) | (static_cast<std::uint8_t>(b[o + 1]) << 8));
}

bool writePnm(const std::string& path, int width, int height, int channels, const std::vector<std::uint8_t>& data)
{
    Pixels px;
    px.width = width;
    px.height = height;
    // Anything but 1 is treated as colour, so data must then hold three bytes per pixel.
    px.channels = channels == 1 ? 1 : 3;
    px.data = data;
    return kovrel_testing::writePnm(path, px);
}

}  // namespace image_test
