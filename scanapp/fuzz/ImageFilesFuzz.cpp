// Random rounds over the page file readers.
#include "ImageFilesFuzz.h"

#include <QBuffer>
#include <QImage>
#include <QString>

#include <cstdio>
#include <random>
#include <vector>

#include "Util/ImageFiles.h"

namespace image_fuzz {

namespace {

// Builds a small BMP or JPEG in memory, damages it, writes it to disk and passes the file to the
// page readers. One generator, seeded once per round, drives the image, the mutations and the file
// name, so a seed repeats its round only while the order of draws stays unchanged. Reader results
// are not compared with expected values; a failure shows only as a crash or a report from a memory
// checker.
struct Rng {
    std::mt19937_64 g;
    explicit Rng(std::uint64_t seed) : g(seed) {}
    // Gives 0 for n == 0 instead of dividing by zero; otherwise the result lies in 0 to n - 1.
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(g() % n); }
};

// A small valid file to start from: a BMP of 1, 8 or 24 bits in either row
// order, or a JPEG (colour or grey), all made in memory.
std::string seedFile(Rng& r)
{
    const int width = 1 + static_cast<int>(r.below(40));
    const int height = 1 + static_cast<int>(r.below(30));
    // Kinds 0 to 2 are saved as BMP, 3 and 4 as JPEG; 3 shares the grey format of 1, and 4 the RGB
    // format of 2.
    const int kind = static_cast<int>(r.below(5));
    QImage image;
    switch (kind) {
    case 0:
        image = QImage(width, height, QImage::Format_Mono);
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        break;
    case 1:
    case 3:
        image = QImage(width, height, QImage::Format_Grayscale8);
        break;
    default:
        image = QImage(width, height, QImage::Format_RGB888);
        break;
    }
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        // Runs over the whole stride, since a new QImage is uninitialised: an RGB row of width 5
        // has 15 pixel bytes but 16 in memory.
        for (int i = 0; i < image.bytesPerLine(); ++i)
            line[i] = static_cast<uchar>(r.g());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, kind >= 3 ? "JPEG" : "BMP");
    std::string out(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Half of the BMP files become top-down: negative height, rows reversed.
    if (kind < 3 && r.below(2) == 0 && out.size() >= 54) {
        // The pixel data offset is little-endian; 1078, for example, is stored as 0x36 0x04.
        const std::uint32_t offset = static_cast<std::uint8_t>(out[10]) | (static_cast<std::uint8_t>(out[11]) << 8);
        const std::int32_t h = -height;
        for (int i = 0; i < 4; ++i)
            out[22 + i] = static_cast<char>(static_cast<std::uint32_t>(h) >> (8 * i));
        // Stride includes row padding: 64 bytes of pixels over 4 rows give 16 per row.
        const std::size_t stride = height > 0 && out.size() > offset ? (out.size() - offset) / height : 0;
        std::vector<std::string> rows;
        for (int y = 0; y < height && stride > 0; ++y)
            rows.push_back(out.substr(offset + y * stride, stride));
        std::string body;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            body += *it;
        out = out.substr(0, offset) + body;
    }
    return out;
}

const std::uint32_t kInteresting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u,
                                      0xFFFFFFFFu, 40, 54, 62, 1078};

// Applies one to six random edits in place. Truncating or dropping can empty the string, and the
// loop then stops because the other cases index into it.
void mutate(Rng& r, std::string& b)
{
    const int rounds = 1 + static_cast<int>(r.below(6));
    for (int i = 0; i < rounds && !b.empty(); ++i) {
        switch (r.below(6)) {
        case 0:  // flip bits
            b[r.below(static_cast<std::uint32_t>(b.size()))] ^= static_cast<char>(1 << r.below(8));
            break;
        case 1: {  // an interesting 32-bit value in a header field
            const std::uint32_t at = r.below(std::min<std::uint32_t>(static_cast<std::uint32_t>(b.size()), 60));
            const std::uint32_t v = kInteresting[r.below(sizeof kInteresting / sizeof kInteresting[0])];
            // Writes low byte first and clips at the end: at 18 in a 20-byte file, only two bytes
            // change.
            for (std::uint32_t k = 0; k < 4 && at + k < b.size(); ++k)
                b[at + k] = static_cast<char>(v >> (8 * k));
            break;
        }
        case 2:  // truncate
            b.resize(r.below(static_cast<std::uint32_t>(b.size()) + 1));
            break;
        case 3:  // random byte
            b[r.below(static_cast<std::uint32_t>(b.size()))] = static_cast<char>(r.g());
            break;
        case 4:  // duplicate a stretch
        {
            const std::uint32_t at = r.below(static_cast<std::uint32_t>(b.size()));
            b.insert(at, b.substr(at, r.below(64)));
            break;
        }
        default:  // drop a stretch
            b.erase(r.below(static_cast<std::uint32_t>(b.size())), r.below(32));
            break;
        }
    }
}

}  // namespace

void fuzzImageFilesOnce(std::uint64_t seed, const std::string& folder)
{
    Rng r(seed);
    std::string bytes = seedFile(r);
    mutate(r, bytes);
    // The extension is drawn apart from the content, so JPEG data can land in f.bmp and the
    // reverse.
    const std::string path = folder + (r.below(2) == 0 ? "/f.bmp" : "/f.jpg");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the data before the readers open the file by path.
    std::fclose(f);

    const QString qpath = QString::fromStdString(path);
    kovrel::ImageInfo info;
    char* buffer = ReadBMP(qpath, info);
    if (buffer != nullptr) {
        // Every byte of the buffer the record describes is readable.
        [[maybe_unused]] volatile unsigned sum = 0;
        // The cast comes before the multiplication, so the size is worked out in size_t; the
        // volatile sum keeps the reads from being optimised away.
        const std::size_t n = static_cast<std::size_t>(info.bytesPerLine) * info.height;
        for (std::size_t i = 0; i < n; ++i)
            sum += static_cast<unsigned char>(buffer[i]);
        delete[] buffer;
    }
    int w = 0, h = 0, x = 0, y = 0;
    GetBmpWH(path.c_str(), &w, &h, &x, &y);
    GetJpegWH(path.c_str(), &w, &h, &x, &y);
    long length = 0;
    GetJpegInfo(qpath, &length);
    GetImgSize(QString(qpath), &w, &h, &x, &y);
}

}  // namespace image_fuzz
