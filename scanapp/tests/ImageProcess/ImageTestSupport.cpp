// Raw page fixtures and the netpbm reader of the page image tests.
#include "ImageTestSupport.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Util/ImageProcessUtils.h"
#include "testing/TestEnv.h"

namespace image_test {

kovrel::ScanParams bookletParams(int order)
{
    kovrel::ScanParams params;
    params.imgProc.imgSplit = static_cast<int>(kovrel::ImgSplit::Booklet);
    params.imgProc.imgSplitOrient = order;
    return params;
}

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

std::uint8_t patternValue(kovrel::ColorMode mode, std::uint32_t x, std::uint32_t y, int c)
{
    if (mode == kovrel::ColorMode::BlackWhite)
        return (x + 2 * y) % 3 == 0 ? 0 : 255;
    return static_cast<std::uint8_t>(x * 7 + y * 13 + c * 101);
}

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
    ImageProcessUtils::resetBmpInfoHeader(info);
    return true;
}

std::uint32_t bmpPpmX(const std::string& path)
{
    const std::string b = fileBytes(path);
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
    info.name = QStringLiteral("20240102_140305_%1").arg(index, 4, 10, QChar('0'));
    info.filePath = path;
    info.colorMode = mode;
    info.resolution = kovrel::Resolution(static_cast<unsigned short>(dpi));
    info.width = width;
    info.height = height;
    info.bytesPerLine = rawRowBytes(mode, width);
    info.index = index;
    info.dataFormat = 12;
    return info;
}

namespace {

// Skips blanks and comments of a PNM header, then reads one number.
bool pnmNumber(const std::string& s, std::size_t& pos, int* out)
{
    while (pos < s.size()) {
        if (s[pos] == '#') {
            while (pos < s.size() && s[pos] != '\n')
                ++pos;
        } else if (std::isspace(static_cast<unsigned char>(s[pos]))) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos])))
        return false;
    int value = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
        value = value * 10 + (s[pos++] - '0');
    *out = value;
    return true;
}

}  // namespace

Pixels readPnmFrom(const std::vector<std::string>& argv)
{
    std::string out;
    Pixels px;
    if (kovrel_testing::runProgram(argv, &out) != 0 || out.size() < 3 || out[0] != 'P')
        return px;
    const char kind = out[1];
    std::size_t pos = 2;
    int maxval = 1;
    if (!pnmNumber(out, pos, &px.width) || !pnmNumber(out, pos, &px.height))
        return px;
    if (kind != '4' && !pnmNumber(out, pos, &maxval))
        return px;
    ++pos;  // the one blank before the raster
    const std::size_t count = static_cast<std::size_t>(px.width) * px.height;
    if (kind == '4') {
        const std::size_t rowBytes = (px.width + 7) / 8;
        if (out.size() < pos + rowBytes * px.height)
            return px;
        px.channels = 1;
        px.bilevel = true;
        px.data.resize(count);
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x) {
                const auto byte = static_cast<std::uint8_t>(out[pos + y * rowBytes + x / 8]);
                // In a PBM a set bit is black.
                px.data[static_cast<std::size_t>(y) * px.width + x] = (byte & (0x80 >> (x % 8))) ? 0 : 255;
            }
        return px;
    }
    px.channels = kind == '5' ? 1 : 3;
    if (maxval != 255 || out.size() < pos + count * px.channels)
        return Pixels();
    px.data.assign(out.begin() + static_cast<std::ptrdiff_t>(pos),
                   out.begin() + static_cast<std::ptrdiff_t>(pos + count * px.channels));
    return px;
}

Pixels readWithBmptopnm(const std::string& path)
{
    return readPnmFrom({"bmptopnm", "-quiet", path});
}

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
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fprintf(f, "P%c\n%d %d\n255\n", channels == 1 ? '5' : '6', width, height);
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace image_test
