// Page image files: BMP reader (over the shared BMP file reader), BMP and JPEG measurement (libjpeg), JPEG
// conversion. Nothing here uses OpenCV: a program of the document writers alone then does not load it and the
// many libraries it brings.
#include "Util/ImageFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>

#include <jpeglib.h>

#include "imaging/Bmp.h"
#include "imaging/BmpFile.h"
#include "Util/FileHelper.h"
#include "Util/ImageProcessLog.h"

namespace {

// Converts to the 8-bit encoding Qt uses for file names, since libjpeg's stdio source and the BMP
// reader take byte paths rather than QString.
std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// --- JPEG headers through libjpeg, with failures returned instead of ending the process.

struct JpegError {
    // Must stay the first member: libjpeg keeps only a pointer to mgr in cinfo->err, and
    // jpegErrorExit casts that pointer back to the whole JpegError.
    jpeg_error_mgr mgr;
    // Filled by setjmp in readJpegHeader and valid only until that function returns.
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which calls exit(). libjpeg requires that this function does
// not return, so it jumps back into readJpegHeader, where setjmp then yields 1.
void jpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Warnings go to the log, not to standard error.
void jpegOutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    IPU_LOG_INFO("jpeg: %s\n", text);
}

struct JpegHeader {
    int width = 0;
    int height = 0;
    int xDensity = 0;
    int yDensity = 0;
    bool grey = false;
};

// Reads the header of the JPEG file; false after logging when it cannot be opened or read.
bool readJpegHeader(const char* path, JpegHeader* out)
{
    // The "e" opens the file close-on-exec, so a child program started meanwhile does not inherit
    // it.
    FILE* file = std::fopen(path, "rbe");
    if (file == nullptr) {
        IPU_LOG_INFO("Error opening jpeg file %s!\n", path);
        return false;
    }
    jpeg_decompress_struct cinfo;
    JpegError error;
    // The error manager has to be in place before jpeg_create_decompress, because that call can
    // already report a fatal error through it.
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegErrorExit;
    error.mgr.output_message = jpegOutputMessage;
    // Set to true only after the last libjpeg call, so no jump can happen once it has changed. On
    // the error path it therefore still reliably holds false.
    bool ok = false;
    // The direct call returns 0 and runs the block. A fatal error in one of the libjpeg calls
    // comes back here with 1 and continues in the else branch.
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        // Parses markers only; no pixels are decoded. TRUE makes a file that holds tables but no
        // image an error.
        jpeg_read_header(&cinfo, TRUE);
        out->width = static_cast<int>(cinfo.image_width);
        out->height = static_cast<int>(cinfo.image_height);
        out->xDensity = cinfo.X_density;
        out->yDensity = cinfo.Y_density;
        // This is the colour space stored in the file, not the one libjpeg would convert to on
        // output.
        out->grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
        ok = true;
    } else {
        char text[JMSG_LENGTH_MAX];
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
        IPU_LOG_INFO("Error reading jpeg header %s: %s\n", path, text);
    }
    // Reached on success and after an error alike. libjpeg does not close the stdio file, so
    // fclose follows separately.
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return ok;
}

}  // namespace

// Checks the header against the real file size, reads the rows without their padding, then
// converts them to top-down order, RGB, or 1-bit data with white as 1. The result comes from new[]
// and belongs to the caller, who must release it with delete[]. On failure it returns null and
// leaves info untouched.
char* ReadBMP(QString path, kovrel::ImageInfo& info)
{
    const std::string native = nativePath(path);
    kovrel::bmp::FileReader file;
    const kovrel::bmp::FileReader::Opened opened = file.open(native);
    if (opened == kovrel::bmp::FileReader::Opened::CannotOpen) {
        IPU_LOG_INFO("can't open bmp file");
        return nullptr;
    }
    const kovrel::bmp::Header& head = file.header();
    const long long fileSize = file.size();
    if (opened != kovrel::bmp::FileReader::Opened::Ok || fileSize < 0 || head.type != kovrel::bmp::TypeBM) {
        IPU_LOG_INFO("not a bmp file: %s", native.c_str());
        return nullptr;
    }

    kovrel::ColorMode mode;
    std::uint64_t bytesPerLine;
    // A negative width counts as 0 here so that the unsigned row sizes below cannot wrap; the
    // header check further down then refuses it.
    const std::uint64_t width = head.width > 0 ? static_cast<std::uint64_t>(head.width) : 0;
    switch (head.bitCount) {
    case 8:
        mode = kovrel::ColorMode::Gray;
        bytesPerLine = width;
        break;
    case 24:
        mode = kovrel::ColorMode::Color;
        bytesPerLine = width * 3;
        break;
    case 1:
        mode = kovrel::ColorMode::BlackWhite;
        // Eight pixels share a byte and a started byte counts whole: 10 pixels take (10 + 7) / 8 =
        // 2 bytes.
        bytesPerLine = (width + 7) / 8;
        break;
    default:
        IPU_LOG_INFO("infoHead.biBitCount = %d", head.bitCount);
        return nullptr;
    }

    // Only what the file really holds is read: a positive width, some rows,
    // uncompressed rows of the stride that width and depth give, all of them
    // inside the file from the header's pixel offset on.
    const std::uint64_t total = static_cast<std::uint64_t>(fileSize);
    // The distance between rows in the file, including BMP's padding to four bytes. A 24-bit row
    // of 5 pixels has bytesPerLine 15 but stride 16.
    const std::uint64_t stride = kovrel::bmp::paddedRowBytes(width, head.bitCount);
    const std::uint64_t paletteAt = kovrel::bmp::FileHeaderSize + static_cast<std::uint64_t>(head.headerSize);
    // The order matters: pixelOffset is compared with total before it is subtracted from it, so
    // the unsigned difference cannot wrap. INT_MIN is refused because its magnitude does not fit
    // an int.
    if (head.width <= 0 || head.height == 0 || head.height == INT_MIN || head.compression != 0 ||
        head.headerSize < kovrel::bmp::InfoHeaderSize || head.pixelOffset < paletteAt ||
        head.pixelOffset > total || total - head.pixelOffset < bytesPerLine) {
        IPU_LOG_INFO("bmp header out of range: width %d, height %d, offset %u, compression %u, size %lld",
                     head.width, head.height, head.pixelOffset, head.compression, fileSize);
        return nullptr;
    }
    const bool topDown = head.height < 0;
    const std::uint64_t rows = topDown ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(head.height))
                                       : static_cast<std::uint64_t>(head.height);
    // The last row may lack its padding, and dividing avoids an overflowing product. With stride
    // 16, bytesPerLine 15 and 47 bytes of pixel data, (47 - 15) / 16 = 2, so up to 3 rows pass: 16
    // + 16 + 15 = 47.
    if ((rows - 1) > (total - head.pixelOffset - bytesPerLine) / stride) {
        IPU_LOG_INFO("bmp file too short for %llu rows: %lld bytes", static_cast<unsigned long long>(rows), fileSize);
        return nullptr;
    }

    // A 1-bit file whose first colour is white stores white as 0.
    std::uint8_t firstColour = 0;
    if (head.bitCount == 1) {
        // Two palette entries of four bytes each. Only the first byte, the blue part of colour 0,
        // decides below whether the bits are inverted.
        std::uint8_t table[8];
        if (paletteAt + sizeof table > head.pixelOffset || !file.readAt(table, sizeof table, paletteAt)) {
            IPU_LOG_INFO("bmp colour table missing");
            return nullptr;
        }
        firstColour = table[0];
    }

    // The row check above bounds this size by the file's own length, so a forged height cannot
    // request more than the file holds.
    char* buffer = new (std::nothrow) char[rows * bytesPerLine];
    if (buffer == nullptr) {
        IPU_LOG_INFO("no memory for %llu bytes", static_cast<unsigned long long>(rows * bytesPerLine));
        return nullptr;
    }
    // Rows top to bottom, whatever the file's order.
    auto place = [&](std::uint64_t stored) {
        // A positive height means the bottom row is stored first: with 3 rows, stored row 0 goes
        // to output row 2 and stored row 2 to output row 0.
        return reinterpret_cast<std::uint8_t*>(buffer + (topDown ? stored : rows - 1 - stored) * bytesPerLine);
    };
    kovrel::bmp::FileReader::FailedRows failed;
    if (!file.readRows(head.pixelOffset, stride, rows, static_cast<std::size_t>(bytesPerLine), place, &failed)) {
        IPU_LOG_INFO("bmp read failed in rows %llu to %llu", static_cast<unsigned long long>(failed.first),
                     static_cast<unsigned long long>(failed.last));
        delete[] buffer;
        return nullptr;
    }

    const std::uint64_t bytes = rows * bytesPerLine;
    if (head.bitCount == 24) {
        // BMP stores blue, green, red; swapping the outer bytes gives RGB. One loop can run across
        // row ends only because the buffer has no padding, which would shift the triples.
        for (std::uint64_t i = 0; i + 2 < bytes; i += 3)
            std::swap(buffer[i], buffer[i + 2]);
    } else if (head.bitCount == 1 && firstColour != 0) {
        // Whole bytes are flipped, so unused bits at the end of a row change too.
        for (std::uint64_t i = 0; i < bytes; ++i)
            buffer[i] = static_cast<char>(~buffer[i]);
    }

    info.width = static_cast<std::uint32_t>(width);
    info.height = static_cast<std::uint32_t>(rows);
    info.bytesPerLine = static_cast<std::uint32_t>(bytesPerLine);
    info.colorMode = mode;
    // The horizontal resolution is used for both axes.
    const auto dpi = static_cast<unsigned short>(kovrel::bmp::dpiFromPpm(head.xPelsPerMeter));
    info.resolution = kovrel::Resolution(dpi, dpi);
    return buffer;
}

// Works from the header alone and does not check depth, compression or file length, so success
// does not mean that ReadBMP accepts the file. Null output pointers are skipped, and nothing is
// written on failure.
bool GetBmpWH(const char* path, int* width, int* height, int* xDpi, int* yDpi)
{
    kovrel::bmp::FileReader file;
    const kovrel::bmp::FileReader::Opened opened = file.open(path);
    if (opened == kovrel::bmp::FileReader::Opened::CannotOpen) {
        IPU_LOG_INFO("can't open bmp file.\n");
        return false;
    }
    const kovrel::bmp::Header& head = file.header();
    if (opened != kovrel::bmp::FileReader::Opened::Ok || head.type != kovrel::bmp::TypeBM || head.height == INT_MIN) {
        IPU_LOG_INFO("not a bmp file: %s\n", path);
        return false;
    }
    const int dpi = kovrel::bmp::dpiFromPpm(head.xPelsPerMeter);
    if (width != nullptr)
        *width = head.width;
    // Top-down files carry a negative height. Negating it cannot overflow because INT_MIN was
    // refused above.
    if (height != nullptr)
        *height = head.height < 0 ? -head.height : head.height;
    if (xDpi != nullptr)
        *xDpi = dpi;
    if (yDpi != nullptr)
        *yDpi = dpi;
    return true;
}

bool GetJpegWH(const char* path, int* width, int* height, int* xDpi, int* yDpi)
{
    JpegHeader head;
    if (!readJpegHeader(path, &head))
        return false;
    if (width != nullptr)
        *width = head.width;
    if (height != nullptr)
        *height = head.height;
    if (xDpi != nullptr)
        *xDpi = head.xDensity;
    if (yDpi != nullptr)
        *yDpi = head.yDensity;
    return true;
}

// On failure returns a default-constructed ImageInfo and leaves fileSize untouched.
kovrel::ImageInfo GetJpegInfo(QString path, long* fileSize)
{
    kovrel::ImageInfo info;
    const std::string native = nativePath(path);
    JpegHeader head;
    if (!readJpegHeader(native.c_str(), &head))
        return info;
    info.width = static_cast<std::uint32_t>(head.width);
    info.height = static_cast<std::uint32_t>(head.height);
    info.resolution = kovrel::Resolution(static_cast<unsigned short>(head.xDensity),
                                         static_cast<unsigned short>(head.yDensity));
    info.colorMode = head.grey ? kovrel::ColorMode::Gray : kovrel::ColorMode::Color;
    if (fileSize != nullptr)
        *fileSize = static_cast<long>(QFileInfo(path).size());
    return info;
}

// Chooses the reader by the suffix, not the content, and compares case-sensitively. Any other
// suffix gives false with the outputs unchanged.
bool GetImgSize(QString&& path, int* width, int* height, int* xDpi, int* yDpi)
{
    const QString suffix = QFileInfo(path).suffix();
    const std::string native = nativePath(path);
    if (suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpg"))
        return GetJpegWH(native.c_str(), width, height, xDpi, yDpi);
    if (suffix == QLatin1String("bmp"))
        return GetBmpWH(native.c_str(), width, height, xDpi, yDpi);
    return false;
}

namespace {

// Cleanup function for the QImage made in readColourBmp. The cast restores the char type with
// which ReadBMP allocated the array, as delete[] needs it.
void freeBitmap(void* data)
{
    delete[] static_cast<char*>(data);
}

// A plain 24-bit BMP file with a resolution as Qt's own reader gives it,
// through ReadBMP; a null image for any other file. Qt's reader takes every
// pixel of such a file through its general bit-field path, which was most of
// the time a colour page's conversion took.
QImage readColourBmp(const QString& path)
{
    // Copied out of the inner block so that the file is closed before ReadBMP opens it again.
    kovrel::bmp::Header head;
    {
        kovrel::bmp::FileReader file;
        if (file.open(nativePath(path)) != kovrel::bmp::FileReader::Opened::Ok)
            return QImage();
        head = file.header();
    }
    // Anything outside this narrow case returns a null image, which sends Bmp2Jpeg to Qt's reader.
    if (head.type != kovrel::bmp::TypeBM || head.bitCount != 24 || head.compression != 0 || head.headerSize != kovrel::bmp::InfoHeaderSize ||
        head.xPelsPerMeter <= 0 || head.yPelsPerMeter <= 0)
        return QImage();
    kovrel::ImageInfo info;
    char* data = ReadBMP(path, info);
    if (data == nullptr)
        return QImage();
    // The image uses the buffer without copying it and calls freeBitmap when its last shared copy
    // goes. The row length is passed explicitly because Qt would otherwise assume rows aligned to
    // four bytes.
    QImage image(reinterpret_cast<uchar*>(data), static_cast<int>(info.width), static_cast<int>(info.height),
                 static_cast<qsizetype>(info.bytesPerLine), QImage::Format_RGB888, freeBitmap, data);
    if (image.isNull()) {
        // A null image has not taken over the buffer, so it is released here.
        delete[] data;
        return image;
    }
    // Set from the header's pixels per metre directly, which avoids the rounding of a detour
    // through info.resolution.
    image.setDotsPerMeterX(head.xPelsPerMeter);
    image.setDotsPerMeterY(head.yPelsPerMeter);
    return image;
}

}  // namespace

bool Bmp2Jpeg(QString bmpPath, QString jpegPath, int quality)
{
    const QImage colour = readColourBmp(bmpPath);
    if (!colour.isNull())
        return SaveImageWhole(colour, jpegPath, "jpeg", quality);
    QImageReader reader(bmpPath);
    // Detects the format from the file's bytes, so a misleading suffix does not matter.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        IPU_LOG_INFO("LoadBmp error");
        return false;
    }
    return SaveImageWhole(image, jpegPath, "jpeg", quality);
}

bool SaveImageWhole(const QImage& image, const QString& path, const QByteArray& format, int quality)
{
    // QSaveFile writes to a temporary file and renames it over path in commit(), so path never
    // holds a half-written image.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, format);
    writer.setQuality(quality);
    // The last buffered bytes fail only in flush(), which commit() would not report.
    if (!writer.write(image) || !file.flush())
        file.cancelWriting();  // commit() then leaves path as it was
    // Returns false after cancelWriting() as well, so this one result covers encoding, flushing
    // and renaming.
    return file.commit();
}
