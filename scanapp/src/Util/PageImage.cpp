// ImageProcessUtils' page image helpers: page images from raw data, the BMP page writer, header fix, thumbnails.
#include "Util/ImageProcessUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "ScanDriver/ScanException.h"
#include "imaging/Bmp.h"
#include "Util/FileHelper.h"
#include "Util/ImageProcessLog.h"

namespace {

using kovrel::ColorMode;

// Integer division drops the remainder, so (10, 4) gives 13 / 4 * 4 = 12, while 12 stays 12. step
// must not be zero.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t step)
{
    return (value + step - 1) / step * step;
}

// Header values that depend on the colour mode of a page file.
struct BmpLayout {
    unsigned bitCount = 0;
    std::uint32_t pixelOffset = 0;
    std::uint32_t colorsUsed = 0;
    std::uint64_t unpadded = 0;  // bytes of one row without padding
    std::uint64_t padded = 0;    // bytes of one stored row
};

// pixelOffset adds up the 14-byte file header, the 40-byte info header and four bytes per colour
// table entry: 1078 for grey, 62 for black-and-white, 54 for colour. Black-and-white ignores
// bytesPerRow and counts bits instead: 10 columns need 2 bytes, stored as 4.
BmpLayout layoutFor(ColorMode mode, std::uint64_t columns, std::uint64_t bytesPerRow)
{
    BmpLayout l;
    switch (mode) {
    case ColorMode::Gray:
        l.bitCount = 8;
        l.pixelOffset = 14 + 40 + 1024;
        l.colorsUsed = 256;
        l.unpadded = bytesPerRow;
        break;
    case ColorMode::BlackWhite:
        l.bitCount = 1;
        l.pixelOffset = 14 + 40 + 8;
        l.colorsUsed = 2;
        l.unpadded = (columns + 7) / 8;
        break;
    case ColorMode::Color:
        l.bitCount = 24;
        l.pixelOffset = 14 + 40;
        l.unpadded = bytesPerRow;
        break;
    default:
        l.unpadded = bytesPerRow;
        break;
    }
    l.padded = roundUp(l.unpadded, 4);
    return l;
}

// The rows of one page file. For black-and-white files packed() fills the
// whole padded row; for the others bytes() gives the row's unpadded bytes.
struct RowSource {
    std::function<void(std::uint64_t y, std::uint8_t* packedRow)> packed;
    std::function<const std::uint8_t*(std::uint64_t y)> bytes;
};

// Packs one byte per pixel (255 white) into bits, most significant bit first.
void packPixels(const std::uint8_t* pixels, std::uint64_t count, std::uint8_t* out)
{
    // x >> 3 selects the byte and 0x80 >> (x & 7) the bit: pixel 10 sets 0x20 in byte 1. Bits are
    // set but not cleared, so out must be zeroed beforehand. A value of 254 already counts as
    // black.
    for (std::uint64_t x = 0; x < count; ++x)
        if (pixels[x] == 255)
            out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

// A file that is being written; removed again unless finished.
class PageFile {
public:
    PageFile(const QString& path) : m_path(path)
    {
        m_file = std::fopen(QFile::encodeName(path).constData(), "wbe");
        if (m_file != nullptr)
            std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    }
    // m_file is still set when finish() was not reached, for example when failWrite() throws out
    // of writeBmpRows(). The stream is closed before its partial file is removed.
    ~PageFile()
    {
        if (m_file != nullptr) {
            std::fclose(m_file);
            RemoveFile(m_path, false);
        }
    }
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // Zero bytes succeed without a call, because writeBmpRows() passes padding.data(), which may
    // be null when rows need no padding.
    bool write(const void* data, std::size_t n) { return n == 0 || std::fwrite(data, 1, n, m_file) == n; }
    // Flushes and closes; a failure here (a full disk noticed late) removes the file too.
    bool finish()
    {
        // fclose() ends the stream even when it fails, so m_file is cleared first. Otherwise the
        // destructor would close it again and remove a finished file.
        FILE* file = m_file;
        m_file = nullptr;
        if (std::fclose(file) != 0) {
            RemoveFile(m_path, false);
            return false;
        }
        return true;
    }

private:
    QString m_path;
    FILE* m_file = nullptr;
};

[[noreturn]] void failWrite(const char* what)
{
    IPU_LOG_INFO("%s", what);
    throw ScanException(kovrel::ScanStatus::NoDiskSpace);
}

// Writes a page file: headers, colour table, then the rows top row first.
void writeBmpRows(const kovrel::ImageInfo& info, std::uint64_t columns, std::uint64_t rows, const BmpLayout& l,
                   const RowSource& source)
{
    kovrel::bmp::Header head;
    head.pixelOffset = l.pixelOffset;
    head.width = static_cast<std::int32_t>(columns);
    // A negative height marks the rows as stored top row first. With a positive one, readers would
    // show the page upside down.
    head.height = -static_cast<std::int32_t>(rows);
    head.bitCount = static_cast<std::uint16_t>(l.bitCount);
    head.imageSize = static_cast<std::uint32_t>(rows * l.padded);
    head.fileSize = head.pixelOffset + head.imageSize;
    head.xPelsPerMeter = kovrel::bmp::ppmFromDpi(info.resolution.x);
    head.yPelsPerMeter = kovrel::bmp::ppmFromDpi(info.resolution.y);
    head.colorsUsed = l.colorsUsed;
    std::uint8_t headers[kovrel::bmp::HeadersSize];
    kovrel::bmp::encode(head, headers);

    PageFile file(info.filePath);
    if (!file.isOpen())
        failWrite("Open failed!!!");
    if (!file.write(headers, sizeof headers))
        failWrite("Write BMP FileHeader failed");
    // Grey index i stands for grey level i. The two-entry table has black at 0 and white at 1,
    // matching the bits packPixels() sets for 255. Colour pages have colorsUsed 0, so their pixels
    // follow the headers directly.
    for (std::uint32_t i = 0; i < l.colorsUsed; ++i) {
        std::uint8_t entry[4];
        if (l.bitCount == 8)
            std::memset(entry, static_cast<int>(i), sizeof entry);
        else if (i == 0)
            std::memset(entry, 0, sizeof entry);
        else
            std::memcpy(entry, "\xFF\xFF\xFF\x00", sizeof entry);
        if (!file.write(entry, sizeof entry))
            failWrite("Write ColorTable failed");
    }

    std::vector<std::uint8_t> row(l.padded);
    const std::vector<std::uint8_t> padding(l.padded - l.unpadded, 0xFF);
    for (std::uint64_t y = 0; y < rows; ++y) {
        if (l.bitCount == 1) {
            // The buffer is reused and packPixels() does not clear bits, so white pixels of the
            // previous row would otherwise show through.
            std::fill(row.begin(), row.end(), 0);
            source.packed(y, row.data());
            if (!file.write(row.data(), row.size()))
                failWrite("Write ImgData failed");
            continue;
        }
        if (!file.write(source.bytes(y), l.unpadded))
            failWrite("Write ImgData failed");
        if (!file.write(padding.data(), padding.size()))
            failWrite("4字节补齐 failed");
    }
    // Success has to pass through here, as the destructor deletes an unfinished file. Data still
    // buffered is written now, so this can fail although the earlier writes succeeded.
    if (!file.finish())
        failWrite("Write ImgData failed");
}

// The image with the channel count that the colour mode stores: one for grey
// and black-and-white, three for colour.
cv::Mat channelsFor(const cv::Mat& image, ColorMode mode)
{
    const int have = image.channels();
    cv::Mat out;
    // Black-and-white pages become grey here without a threshold; packPixels() later takes 255 as
    // white and the rest as black.
    if ((mode == ColorMode::Gray || mode == ColorMode::BlackWhite) && have != 1) {
        cv::cvtColor(image, out, have == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        return out;
    }
    if (mode == ColorMode::Color && have != 3) {
        cv::cvtColor(image, out, have == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
        return out;
    }
    return image;
}

// The longer side is scaled to the box and the other side follows by the same factor. With a box
// 100 wide, a 400 x 200 image would get s = 0.25 and become 100 x 50. A square image goes by its
// height.
QSize thumbnailFor(int width, int height)
{
    const float s = height < width ? static_cast<float>(ImageProcessUtils::thumbnailSize.width) / width
                                   : static_cast<float>(ImageProcessUtils::thumbnailSize.height) / height;
    const int w = static_cast<int>(width * s);
    const int h = static_cast<int>(height * s);
    // Truncation can bring the short side of a very thin image to 0, which would give a null
    // QImage and make cv::resize fail.
    return QSize(std::max(w, 1), std::max(h, 1));
}

}  // namespace

constexpr ImageProcessUtils::Box ImageProcessUtils::thumbnailSize;

// The image can be wider than the page: 10 pixels become 12 in grey and colour and 16 in
// black-and-white. Callers that need the exact width crop it, as split() and split2() do. The
// pixels are copied, so data need not outlive the call. Unusable sizes give a null image.
QImage ImageProcessUtils::getImgByData(kovrel::ImageInfo& info, QByteArray& data)
{
    const std::uint64_t width = info.width;
    const std::uint64_t height = info.height;
    std::uint64_t imageWidth = width;
    std::uint64_t pixelBytes = 3;
    QImage::Format format = QImage::Format_RGB888;
    switch (info.colorMode) {
    case ColorMode::Gray:
        imageWidth = roundUp(width, 4);
        format = QImage::Format_Grayscale8;
        pixelBytes = 1;
        break;
    case ColorMode::BlackWhite:
        imageWidth = roundUp(width, 8);
        format = QImage::Format_Mono;
        pixelBytes = 0;
        break;
    case ColorMode::Color:
        imageWidth = roundUp(width, 4);
        break;
    default:
        break;
    }
    if (imageWidth == 0 || height == 0 || imageWidth > INT_MAX || height > INT_MAX)
        return QImage();
    QImage image(static_cast<int>(imageWidth), static_cast<int>(height), format);
    if (image.isNull())
        return image;
    if (format == QImage::Format_Mono)
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // A line length of 0 gives no rows instead of a division by zero. With 1000 bytes at 300 per
    // line, 3 rows are drawn, and on a page of 5 rows the last 2 become white.
    const std::uint64_t bpl = info.bytesPerLine;
    // Only the rows that the data holds are drawn.
    const std::uint64_t rows = bpl == 0 ? 0 : std::min<std::uint64_t>(height, static_cast<std::uint64_t>(data.size()) / bpl);
    const auto* src = reinterpret_cast<const std::uint8_t*>(data.constData());
    const std::size_t lineBytes = static_cast<std::size_t>(image.bytesPerLine());
    // Each row: the page's bytes, then white (0xFF in every format here, index 1
    // of the black-and-white table) up to the end of the image's row.
    auto copyRow = [&image, lineBytes](std::uint64_t y, const std::uint8_t* from, std::size_t n) {
        // n must not exceed lineBytes, or the fill length would wrap round. Both callers keep to
        // this, because the image is at least as wide as the page.
        std::uint8_t* dst = image.scanLine(static_cast<int>(y));
        std::memcpy(dst, from, n);
        std::memset(dst + n, 0xFF, lineBytes - n);
        return dst;
    };
    std::uint64_t drawn = 0;
    if (format == QImage::Format_Mono) {
        // Set bits are white in both; bits past the page's width stay white.
        const std::uint64_t full = (width + 7) / 8;
        // Width 10 gives full = 2 and tail = 2, and 0xFF >> 2 = 0x3F whitens the six bits after
        // the last pixel. When the data's line is shorter than full, copyRow() has already filled
        // the missing bytes with white.
        const std::uint64_t take = std::min(bpl, full);
        const unsigned tail = static_cast<unsigned>(width % 8);
        for (; drawn < rows; ++drawn) {
            std::uint8_t* dst = copyRow(drawn, src + drawn * bpl, take);
            if (take == full && tail != 0)
                dst[full - 1] |= static_cast<std::uint8_t>(0xFF >> tail);
        }
    } else if (bpl >= width * pixelBytes) {
        // If the lines are too short for the page's pixels, this loop is skipped, drawn stays 0
        // and the whole page becomes white.
        for (; drawn < rows; ++drawn)
            copyRow(drawn, src + drawn * bpl, width * pixelBytes);
    }
    for (std::uint64_t y = drawn; y < height; ++y)
        std::memset(image.scanLine(static_cast<int>(y)), 0xFF, lineBytes);
    return image;
}

// Patches the two resolution fields in place and leaves the pixels alone, so the file must already
// be written. Failures are logged but not reported, and the caller carries on.
void ImageProcessUtils::resetBmpInfoHeader(kovrel::ImageInfo info)
{
    const int fd = open(QFile::encodeName(info.filePath).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        IPU_LOG_INFO("image save failed");
        return;
    }
    std::uint8_t headers[kovrel::bmp::HeadersSize];
    if (pread(fd, headers, sizeof headers, 0) != static_cast<ssize_t>(sizeof headers) ||
        kovrel::bmp::getU16(headers + kovrel::bmp::OffType) != kovrel::bmp::TypeBM) {
        IPU_LOG_INFO("image save failed");
        close(fd);
        return;
    }
    kovrel::bmp::putU32(headers + kovrel::bmp::OffXPelsPerMeter,
                        static_cast<std::uint32_t>(kovrel::bmp::ppmFromDpi(info.resolution.x)));
    kovrel::bmp::putU32(headers + kovrel::bmp::OffYPelsPerMeter,
                        static_cast<std::uint32_t>(kovrel::bmp::ppmFromDpi(info.resolution.y)));
    if (pwrite(fd, headers, sizeof headers, 0) != static_cast<ssize_t>(sizeof headers))
        IPU_LOG_INFO("image save failed");
    close(fd);
}

// The size comes from the matrix, not from info. Channels must be 8 bits deep. Colour rows are
// written as they lie in memory, since OpenCV and BMP both store blue, green, red.
void ImageProcessUtils::save2BMP(const cv::Mat& input, const kovrel::ImageInfo& info)
{
    const cv::Mat image = channelsFor(input, info.colorMode);
    const std::uint64_t columns = static_cast<std::uint64_t>(image.cols);
    const std::uint64_t rows = static_cast<std::uint64_t>(image.rows);
    const BmpLayout l = layoutFor(info.colorMode, columns, columns * image.elemSize());
    IPU_LOG_INFO("dataType: %d; colorMode: %d; BytesPerLine: %lu; dpi: %dx%d; width: %d; height: %d; blank: %d;",
                 info.dataFormat, static_cast<int>(info.colorMode), static_cast<unsigned long>(l.unpadded),
                 info.resolution.x, info.resolution.y, image.cols, image.rows, info.isBlankImage);
    RowSource source;
    source.bytes = [&image](std::uint64_t y) { return image.ptr<std::uint8_t>(static_cast<int>(y)); };
    source.packed = [&image, columns](std::uint64_t y, std::uint8_t* out) {
        packPixels(image.ptr<std::uint8_t>(static_cast<int>(y)), columns, out);
    };
    writeBmpRows(info, columns, rows, l, source);
}

// data must hold height lines of bytesPerLine bytes. Grey and colour lines need at least width *
// pixelBytes bytes; anything after that in a line is skipped.
void ImageProcessUtils::save2BMP(const char* data, const kovrel::ImageInfo& info)
{
    const std::uint64_t columns = info.width;
    const std::uint64_t rows = info.height;
    const std::uint64_t bpl = info.bytesPerLine;
    const std::uint64_t pixelBytes = info.colorMode == ColorMode::Gray ? 1 : 3;
    const BmpLayout l = layoutFor(info.colorMode, columns, columns * pixelBytes);
    IPU_LOG_INFO("dataType: %d; colorMode: %d; BytesPerLine: %lu; dpi: %dx%d; width: %u; height: %u; blank: %d;",
                 info.dataFormat, static_cast<int>(info.colorMode), static_cast<unsigned long>(l.unpadded),
                 info.resolution.x, info.resolution.y, info.width, info.height, info.isBlankImage);
    const auto* base = reinterpret_cast<const std::uint8_t*>(data);
    RowSource source;
    source.bytes = [base, bpl](std::uint64_t y) { return base + y * bpl; };
    // The line length tells two black-and-white layouts apart. At 100 columns, a line of 100 bytes
    // or more has one byte per pixel and gets packed, while a line of 13 bytes is already packed
    // and is copied. The minimum keeps the copy within both the source line and the stored row.
    source.packed = [base, bpl, columns, &l](std::uint64_t y, std::uint8_t* out) {
        if (bpl >= columns)
            packPixels(base + y * bpl, columns, out);
        else
            std::memcpy(out, base + y * bpl, std::min(bpl, l.unpadded));
    };
    writeBmpRows(info, columns, rows, l, source);
}

QImage ImageProcessUtils::getThumbnail(QImage image)
{
    if (image.isNull())
        return QImage();
    const QSize size = thumbnailFor(image.width(), image.height());
    // Byte-per-channel formats are averaged by area in place of Qt's smooth
    // scaling: the same filter, without first widening a whole page to 32 bits.
    int type = -1;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        type = CV_8UC1;
        break;
    case QImage::Format_RGB888:
        type = CV_8UC3;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        type = CV_8UC4;
        break;
    default:
        return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const cv::Mat source(image.height(), image.width(), type, const_cast<uchar*>(image.constBits()),
                         static_cast<std::size_t>(image.bytesPerLine()));
    QImage thumb(size, image.format());
    // target lies over thumb's own pixels. Its size and type already match the result, so resize
    // writes into that memory; with a mismatch it would allocate a new buffer and leave thumb
    // unfilled.
    cv::Mat target(size.height(), size.width(), type, thumb.bits(), static_cast<std::size_t>(thumb.bytesPerLine()));
    cv::resize(source, target, target.size(), 0, 0, cv::INTER_AREA);
    return thumb;
}

QImage ImageProcessUtils::getThumbnail(cv::Mat image)
{
    if (image.empty())
        return QImage();
    const QSize size = thumbnailFor(image.cols, image.rows);
    cv::Mat small;
    cv::resize(image, small, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_LINEAR);
    // mat2Qimage() labels three channels as RGB888, so OpenCV's blue-first order has to be swapped
    // before the call.
    if (small.channels() == 3)
        cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
    return mat2Qimage(small);
}

QImage ImageProcessUtils::mat2Qimage(const cv::Mat& image)
{
    IPU_LOG_INFO("dataPtr = %p", static_cast<const void*>(image.data));
    if (image.empty())
        return QImage();
    const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * image.elemSize();
    auto* rows = new uchar[rowBytes * static_cast<std::size_t>(image.rows)];
    for (int y = 0; y < image.rows; ++y)
        std::memcpy(rows + rowBytes * static_cast<std::size_t>(y), image.ptr(y), rowBytes);
    const QImage::Format format = image.channels() == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
    // The line length is given because these rows have no padding: 10 colour pixels take 30 bytes,
    // not the 32 QImage would assume. The cleanup function frees the buffer when the last QImage
    // sharing it is gone.
    return QImage(rows, image.cols, image.rows, static_cast<int>(rowBytes), format,
                  [](void* p) { delete[] static_cast<uchar*>(p); }, rows);
}
