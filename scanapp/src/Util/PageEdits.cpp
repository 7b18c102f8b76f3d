// ImageProcessUtils' page edits (turning, edge whitening), background removal and raw buffer byte operations.
#include "Util/ImageProcessUtils.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "Util/ImageFiles.h"
#include "Util/ImageProcessLog.h"

using PageResult = ImageProcessUtils::PageResult;

namespace {

// Luminance of pixel x of a row: the byte itself below 24 bits, else of blue, green, red.
inline int luminance(const unsigned char* row, int x, bool rgb)
{
    if (!rgb)
        return row[x];
    // Three bytes per pixel, stored blue, green, red.
    const unsigned char* p = row + 3 * x;
    // The weights add up to 32, so a grey pixel keeps its value (255 stays 255) and the result
    // lies in 0..255, a valid histogram index. Pure red gives 11 * 255 / 32 = 87.
    return (11 * p[2] + 16 * p[1] + 5 * p[0]) / 32;
}

using Histogram = std::array<long long, 256>;

// Pixels whose luminance lies within 64 of value.
long long support(const Histogram& h, int value)
{
    long long n = 0;
    // The window is cut at both ends to stay inside the histogram: 255 counts 191..255, and 30
    // counts 0..94.
    for (int v = std::max(0, value - 64); v <= std::min(255, value + 64); ++v)
        n += h[v];
    return n;
}

// Among the values in [from, to] counted more than 10 times, the most
// frequent (the lower one on ties); fallback when there is none.
int mostFrequent(const Histogram& h, int from, int to, int fallback, bool* found = nullptr)
{
    int best = fallback;
    // Stays at 10 unless some value qualifies, which is how found tells a real peak from the
    // fallback.
    long long bestCount = 10;
    for (int v = from; v <= to; ++v)
        if (h[v] > bestCount) {
            best = v;
            bestCount = h[v];
        }
    if (found != nullptr)
        *found = bestCount > 10;
    return best;
}

}  // namespace

PageResult ImageProcessUtils::rotate(kovrel::ImageInfo info, RotateFlags flag)
{
    // A flag that is none of the three leaves 0, and the page is still loaded and saved again.
    double angle = 0;
    if (flag == Rotate90)
        angle = 90;
    else if (flag == Rotate180)
        angle = 180;
    else if (flag == Rotate270)
        angle = 270;
    return rotate(info, angle);
}

PageResult ImageProcessUtils::rotate(kovrel::ImageInfo info, double angle)
{
    QImageReader reader(info.filePath);
    // The extension is ignored because it may name no format: edgeErase, for one, writes pages
    // ending in ".whiten".
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();  // known before reading only
    const QImage image = reader.read();
    if (image.isNull()) {
        IPU_LOG_INFO("cannot load %s: %s", info.filePath.toUtf8().constData(),
                     reader.errorString().toUtf8().constData());
        return PageResult();
    }
    QImage turned = image.transformed(QTransform().rotate(angle), Qt::FastTransformation);
    // Pages keep their pixel format (a black-and-white page stays 1 bit per pixel).
    if (turned.format() != image.format())
        turned = turned.convertToFormat(image.format(), image.colorTable(), Qt::ThresholdDither);
    // Written beside the page and renamed over it only when complete, in the format the file holds.
    if (!SaveImageWhole(turned, info.filePath, format)) {
        IPU_LOG_INFO("cannot save %s", info.filePath.toUtf8().constData());
        return PageResult();
    }
    // A quarter turn swaps the two: 2480 x 3508 becomes 3508 x 2480. info was passed by value, so
    // the caller sees the new size only in the result.
    info.width = static_cast<std::uint32_t>(turned.width());
    info.height = static_cast<std::uint32_t>(turned.height());
    return PageResult(info, getThumbnail(turned));
}

// Paints either the rectangle or everything around it white and saves the outcome as a new file,
// leaving the source page as it was. An unreadable page or a rectangle outside the image gives an
// empty PageResult, while a failed save throws.
PageResult ImageProcessUtils::edgeErase(const kovrel::ImageInfo& info, kovrel::EdgeEraseType type, QRect rect)
{
    IPU_LOG_INFO("filepath = %s, eraseType = %d", info.filePath.toUtf8().constData(), static_cast<int>(type));
    cv::Mat image = cv::imread(QFile::encodeName(info.filePath).toStdString(), cv::IMREAD_UNCHANGED);
    if (image.empty()) {
        IPU_LOG_INFO("cannot read %s", info.filePath.toUtf8().constData());
        return PageResult();
    }
    // The check below subtracts rather than adding left + width, which could overflow; width is
    // compared with image.cols first, so the difference is not negative. An empty rectangle at 0,0
    // passes: Inside then paints nothing, and the other branch whitens the whole page.
    const int left = rect.left();
    const int top = rect.top();
    const int width = rect.width();
    const int height = rect.height();
    // Inside the image: no edge past the right or bottom either.
    if (left < 0 || top < 0 || width < 0 || height < 0 || width > image.cols || height > image.rows ||
        left > image.cols - width || top > image.rows - height) {
        IPU_LOG_ERROR("参数错误，x = %d, y = %d, w = %d, h = %d", left, top, width, height);
        return PageResult();
    }
    const cv::Scalar white = cv::Scalar::all(255);
    if (type == kovrel::EdgeEraseType::Inside) {
        image(cv::Rect(left, top, width, height)).setTo(white);
    } else {
        // Four strips surround the kept rectangle, the side ones only as tall as it is. For a 100
        // x 80 image and a 50 x 30 rectangle at 10,20: rows 0..19, rows 50..79, then columns 0..9
        // and 60..99 of rows 20..49. A strip of zero size paints nothing.
        image(cv::Rect(0, 0, image.cols, top)).setTo(white);
        image(cv::Rect(0, top + height, image.cols, image.rows - top - height)).setTo(white);
        image(cv::Rect(0, top, left, height)).setTo(white);
        image(cv::Rect(left + width, top, image.cols - left - width, height)).setTo(white);
    }
    kovrel::ImageInfo record = info;
    record.oldFilePath = info.filePath;
    record.filePath = info.filePath + QLatin1String(".whiten");
    try {
        save2BMP(image, record);
    } catch (...) {
        // No part of a page stays on a disk that could not take it whole.
        QFile::remove(record.filePath);
        throw;
    }
    return PageResult(record, getThumbnail(image));
}

// Works in place: builds a luminance histogram, picks the background level b from it, then whitens
// the pixels within 64 of b.
bool ImageProcessUtils::removeBackGround(unsigned char* data, int bitCount, int bytesPerLine, int width, int height)
{
    IPU_LOG_INFO("RemoveBackGround");
    const bool rgb = bitCount >= 24;
    auto rowAt = [data, bytesPerLine](int y) { return data + static_cast<std::ptrdiff_t>(y) * bytesPerLine; };
    Histogram hist{};
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = rowAt(y);
        for (int x = 0; x < width; ++x)
            ++hist[luminance(row, x, rgb)];
    }
    // Remains -1 when the image has no pixels; b then stays 255 and the function returns without
    // touching data.
    int lowest = -1;
    for (int v = 0; v < 256 && lowest < 0; ++v)
        if (hist[v] > 0)
            lowest = v;

    bool found = false;
    // Pure black and pure white are left out here and weighed separately further down.
    int b = mostFrequent(hist, 1, 254, 255, &found);
    long long s = 0;
    if (found) {
        // A peak close to either end counts as that end: 250 becomes 255, 7 becomes 0.
        if (b >= 245)
            b = 255;
        else if (b <= 10)
            b = 0;
        s = support(hist, b);
        if (b == 255) {
            // A peak at the white end gives way to a darker one only if more pixels lie around the
            // latter. The fallback may itself be 245 or more, hence the range test on c.
            const int c = mostFrequent(hist, 0, 244, lowest);
            if (c < 245 && support(hist, c) > s) {
                b = c;
                s = support(hist, c);
            }
        } else if (b == 0) {
            const int c = mostFrequent(hist, 11, 255, lowest);
            if (c > 10 && support(hist, c) > s) {
                b = c;
                s = support(hist, c);
            }
        }
    }
    if (hist[255] > 0 && b != 255 && hist[255] > s)
        b = 255;
    // Pure black alone outweighs the chosen background, so the page is left unchanged.
    if (lowest == 0 && b != 0 && hist[0] > s)
        return true;
    // The background is white already.
    if (b == 255)
        return true;
    for (int y = 0; y < height; ++y) {
        unsigned char* row = rowAt(y);
        for (int x = 0; x < width; ++x) {
            // The same distance as in support(), so the pixels counted there are the ones
            // whitened. With b = 200, luminance 136 and above turns white and text at 40 stays.
            if (std::abs(luminance(row, x, rgb) - b) > 64)
                continue;
            if (rgb)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 255;
            else
                row[x] = 255;
        }
    }
    return true;
}

// 255 minus a byte flips all its bits (0x0F becomes 0xF0), so packed 1-bit rows and 8-bit samples
// are inverted alike; mode is only logged.
bool ImageProcessUtils::reverseImage(char* data, unsigned count, kovrel::ColorMode mode)
{
    IPU_LOG_INFO("dataPtr = %p, mode = %d", static_cast<const void*>(data), static_cast<int>(mode));
    IPU_LOG_INFO("count: %u, mode: %d", count, static_cast<int>(mode));
    if (data == nullptr) {
        IPU_LOG_INFO("arr = nullptr");
        return false;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    // Each index belongs to one range, so the workers need no lock, and the call returns when all
    // are done. count has to fit in an int.
    cv::parallel_for_(cv::Range(0, static_cast<int>(count)), [bytes](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            bytes[i] = static_cast<unsigned char>(255 - bytes[i]);
    });
    return true;
}

std::pair<QByteArray, kovrel::ImageInfo> ImageProcessUtils::mono2Gray(const QByteArray& data,
                                                                       const kovrel::ImageInfo& info)
{
    // Multiplied in 64 bits so that a large page cannot wrap around. The match also keeps the row
    // reads below inside data.
    if (static_cast<std::uint64_t>(data.length()) != static_cast<std::uint64_t>(info.bytesPerLine) * info.height)
        throw std::invalid_argument(
            QStringLiteral("[%1][%2][%3]: grayData.length() != info.bytesPerLine * info.height")
                .arg(QLatin1String("src/Util/ImageProcessUtils"), QLatin1String(__func__), QString::number(__LINE__))
                .toStdString());
    // A row holds at most 8 pixels per byte. With width 20 and 2 bytes per line, 16 pixels are
    // read and the last 4 keep the 0 fill.
    const std::uint32_t width = std::min<std::uint64_t>(info.width, static_cast<std::uint64_t>(info.bytesPerLine) * 8);
    QByteArray grey(static_cast<int>(static_cast<std::uint64_t>(info.width) * info.height), '\0');
    const auto* src = reinterpret_cast<const unsigned char*>(data.constData());
    auto* dst = reinterpret_cast<unsigned char*>(grey.data());
    for (std::uint32_t y = 0; y < info.height; ++y) {
        const unsigned char* row = src + static_cast<std::size_t>(y) * info.bytesPerLine;
        unsigned char* out = dst + static_cast<std::size_t>(y) * info.width;
        // The highest bit is the leftmost pixel: x = 10 reads byte 1 with mask 0x20. A set bit
        // becomes 255.
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    kovrel::ImageInfo record = info;
    record.colorMode = kovrel::ColorMode::BlackWhite;
    // The output rows have one byte per pixel and no padding.
    record.bytesPerLine = info.width;
    return {grey, record};
}

// Swaps the first and third byte of each pixel in place, so a second call restores the data. Rows
// are stepped by bytesPerLine, which must be at least 3 * width; padding after the pixels is not
// touched.
void ImageProcessUtils::rgb2Bgr(char* data, const kovrel::ImageInfo& info)
{
    IPU_LOG_INFO("filePath = %s", info.filePath.toUtf8().constData());
    for (std::uint32_t y = 0; y < info.height; ++y) {
        char* row = data + static_cast<std::size_t>(y) * info.bytesPerLine;
        for (std::uint32_t x = 0; x < info.width; ++x)
            std::swap(row[3 * x], row[3 * x + 2]);
    }
}
