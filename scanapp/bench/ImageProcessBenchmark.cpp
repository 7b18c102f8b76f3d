// Pages per second of page post-processing on A4 300-dpi colour pages: each
// raw page read from a file (as the driver delivers it: rows of red, green,
// blue) and handed to process(), plain or 2-in-1 at the pages' own size.
//
//   scanapp_imageproc_benchmark gen DIR PAGES     writes DIR/p1.rgb ... (2480 x 3508 x 3 bytes)
//   scanapp_imageproc_benchmark plain DIR PAGES   page files DIR/out/<n>.bmp
//   scanapp_imageproc_benchmark merge DIR PAGES   2-in-1 sheets DIR/out/<n>m.bmp
//
// The same pages through ImageMagick, for comparison:
//   convert-im6.q16 -size 2480x3508 -depth 8 rgb:DIR/p1.rgb ... +adjoin BMP3:DIR/im/%d.bmp
//   convert-im6.q16 -size 2480x3508 -depth 8 ( rgb:DIR/p1.rgb rgb:DIR/p2.rgb +append ) ... +adjoin BMP3:DIR/im/%d.bmp
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Util/ImageProcessUtils.h"

namespace {

constexpr std::uint32_t kWidth = 2480;
constexpr std::uint32_t kHeight = 3508;

int usage()
{
    std::fprintf(stderr, "usage: scanapp_imageproc_benchmark gen|plain|merge DIR PAGES\n");
    return 2;
}

QString rawPath(const QString& dir, int i)
{
    return QStringLiteral("%1/p%2.rgb").arg(dir).arg(i);
}

// A scanned-looking page: white paper with grey text lines and a coloured block.
int generate(const QString& dir, int pages)
{
    QDir().mkpath(dir);
    std::vector<char> row(kWidth * 3);
    for (int i = 1; i <= pages; ++i) {
        QFile f(rawPath(dir, i));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const bool text = (y / 40) % 2 == 1 && (x * 7 + y * 3 + i) % 11 < 4;
                const bool block = x > 300 && x < 900 && y > 2000 && y < 2600;
                char* p = row.data() + 3 * x;
                p[0] = static_cast<char>(block ? 200 : text ? 40 : 250);
                p[1] = static_cast<char>(block ? 60 : text ? 40 : 248);
                p[2] = static_cast<char>(block ? 30 : text ? 45 : 245);
            }
            if (f.write(row.data(), static_cast<qint64>(row.size())) != static_cast<qint64>(row.size()))
                return 1;
        }
    }
    return 0;
}

int run(const QString& dir, int pages, bool merge)
{
    const QString out = dir + QStringLiteral("/out");
    QDir().mkpath(out);
    auto params = std::make_shared<kovrel::ScanParams>();
    params->resolution = kovrel::DPI_300;
    params->unit = kovrel::PaperUnit::Millimetre;
    params->width = 210;
    params->height = 297;
    params->imgProc.imgMerge = merge ? static_cast<int>(kovrel::ImgMerge::TwoInOne) : 0;
    params->imgProc.imgMergeSize = static_cast<int>(kovrel::PaperType::Keep);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::shared_future<ImageProcessUtils::PageResults>> futures;
    for (int i = 1; i <= pages; ++i) {
        QFile f(rawPath(dir, i));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        auto data = std::make_shared<QByteArray>(f.readAll());
        auto info = std::make_shared<kovrel::ImageInfo>();
        info->filePath = QStringLiteral("%1/%2.bmp").arg(out).arg(i);
        info->name = QStringLiteral("page_%1").arg(i, 4, 10, QChar('0'));
        info->colorMode = kovrel::ColorMode::Color;
        info->resolution = kovrel::DPI_300;
        info->width = kWidth;
        info->height = kHeight;
        info->bytesPerLine = kWidth * 3;
        info->index = i;
        futures.push_back(ImageProcessUtils::instance()->process(params, info, data, i == pages));
    }
    std::size_t entries = 0;
    for (auto& f : futures)
        entries += f.get().size();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %d pages, %zu entries in %.2f s: %.2f pages/s\n", merge ? "2-in-1" : "plain", pages, entries, s,
                pages / s);
    ImageProcessUtils::instance()->reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return usage();
    QGuiApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const int pages = std::atoi(argv[3]);
    if (pages < 1)
        return usage();
    if (mode == QLatin1String("gen"))
        return generate(dir, pages);
    if (mode == QLatin1String("plain") || mode == QLatin1String("merge"))
        return run(dir, pages, mode == QLatin1String("merge"));
    return usage();
}
