// Page record of an opened received file and the entry of a PDF merge list.
#include "Document/ImageInfo.h"

#include <QImage>

#include "Image/BmpFile.h"
#include "imaging/PageBounds.h"

void registerImageInfoType()
{
    static const int id = qRegisterMetaType<tagTImageInfo>("TImageInfo");
    Q_UNUSED(id);
}

int colorTypeOf(int bytesPerLine, int width)
{
    if (width <= 0)
        return 2;
    const long long b = static_cast<long long>(bytesPerLine) * 8 / width;
    if (b >= 3)
        return 0;
    if (b >= 1)
        return 1;
    return 2;
}

PageImageFacts pageImageFacts(const QImage& image)
{
    PageImageFacts facts;
    if (image.isNull())
        return facts;
    facts.ok = true;
    facts.width = image.width();
    facts.height = image.height();
    facts.dotsPerMeterX = image.dotsPerMeterX();
    facts.bytesPerLine = image.bytesPerLine();
    return facts;
}

PageImageFacts pageImageFacts(const QString& path)
{
    // A 26 MB page need not be decoded for a few numbers of its header.
    BmpFileHeader fileHeader;
    BmpInfoHeader info;
    int64_t fileSize = 0;
    if (!readBmpHeaders(path, fileHeader, info, &fileSize))
        return pageImageFacts(QImage(path));
    const int bits = info.biBitCount;
    // Depth of the QImage a decode gives: Mono, Indexed8, RGB32.
    const int depth = bits == 24 ? 32 : bits;
    const int64_t rows = static_cast<int64_t>(bmpStoredRowBytes(bits, info.biWidth)) * info.biHeight;
    const bool plain = fileHeader.bfType == 0x4D42 && info.biSize == 40 && info.biCompression == 0 &&
                       info.biPlanes == 1 && (bits == 1 || bits == 8 || bits == 24) && info.biWidth > 0 &&
                       info.biHeight > 0 && kovrel::imaging::withinLargestPage(info.biWidth, info.biHeight) &&
                       info.biClrUsed == (bits <= 8 ? (1u << bits) : 0u) &&
                       fileHeader.bfOffBits == static_cast<uint32_t>(kBmpHeaderBytes + bmpPaletteBytes(bits)) &&
                       fileSize >= static_cast<int64_t>(fileHeader.bfOffBits) + rows;
    if (!plain)
        return pageImageFacts(QImage(path));
    PageImageFacts facts;
    facts.ok = true;
    facts.width = info.biWidth;
    facts.height = info.biHeight;
    // A resolution of 0 leaves QImage's default.
    facts.dotsPerMeterX = info.biXPelsPerMeter != 0 ? info.biXPelsPerMeter : QImage(1, 1, QImage::Format_Mono).dotsPerMeterX();
    facts.bytesPerLine = static_cast<int>(((static_cast<int64_t>(info.biWidth) * depth + 31) / 32) * 4);
    return facts;
}
