// Benchmark of the document writers on A4 pages at 300 dpi (not a test).
//
//   scanapp_writers_benchmark prepare DIR [PAGES]   pages as JPEG, BMP and single-page TIFF files
//   scanapp_writers_benchmark pdf DIR OUT           PdfHelper over DIR/jpg
//   scanapp_writers_benchmark tiff DIR OUT          one multi-page TIFF from DIR/bmp
//   scanapp_writers_benchmark ofd DIR OUT           OfdHelper::MakeOfd over DIR/jpg (OUT without ".ofd")
//   scanapp_writers_benchmark xps DIR OUT           XpsHelper page by page over DIR/bmp (OUT without ".xps")
//
// "prepare" also leaves DIR/xpsparts, the working folder of an XPS document
// of the same pages, for timing a plain zip of it. Each mode prints its own
// seconds; whole processes are compared from outside.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QProcess>

#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>

#include "SaveImgProcess/OfdHelper.h"
#include "SaveImgProcess/PdfHelper.h"
#include "SaveImgProcess/TiffHelper.h"
#include "SaveImgProcess/XpsHelper.h"
#include "Util/ImageFiles.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kDotsPerMeter = 11811;  // 300 dpi

QString pageName(const QString& dir, const char* kind, int i, const char* suffix)
{
    return QStringLiteral("%1/%2/p%3.%4").arg(dir, QLatin1String(kind)).arg(i, 3, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
}

// A grey page that looks like text: light paper with dark strokes and a little noise.
QImage makePage(int seed)
{
    QImage page(kWidth, kHeight, QImage::Format_Grayscale8);
    std::mt19937 random(static_cast<unsigned>(seed));
    for (int y = 0; y < kHeight; ++y) {
        uchar* line = page.scanLine(y);
        const bool textLine = (y / 40) % 2 == 1 && y > 300 && y < kHeight - 300;
        for (int x = 0; x < kWidth; ++x) {
            uchar v = static_cast<uchar>(235 + (random() & 7));
            if (textLine && x > 250 && x < kWidth - 250 && ((x / 9 + y / 40 + seed) % 5) < 3 && (x % 9) < 5)
                v = static_cast<uchar>(30 + (random() & 15));
            line[x] = v;
        }
    }
    page.setDotsPerMeterX(kDotsPerMeter);
    page.setDotsPerMeterY(kDotsPerMeter);
    return page;
}

int prepare(const QString& dir, int pages)
{
    for (const char* kind : {"jpg", "bmp", "tif"})
        QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(kind));
    QList<kovrel::ImageInfo> records;
    for (int i = 1; i <= pages; ++i) {
        const QImage page = makePage(i);
        const QString bmp = pageName(dir, "bmp", i, "bmp");
        QImageWriter jpeg(pageName(dir, "jpg", i, "jpg"), "jpeg");
        jpeg.setQuality(90);
        if (!page.save(bmp, "bmp") || !jpeg.write(page) || !Bmp2Tiff(pageName(dir, "tif", i, "tif"), bmp)) {
            std::fprintf(stderr, "cannot write page %d\n", i);
            return 1;
        }
        kovrel::ImageInfo info;
        delete[] ReadBMP(bmp, info);
        info.filePath = bmp;
        records << info;
    }
    // The XPS working folder of the same pages, kept for a plain zip.
    XpsHelper xps(dir + QStringLiteral("/unused"));
    if (xps.PreMerge(records, 75) != 0)
        return 1;
    for (const kovrel::ImageInfo& info : records)
        if (xps.AddImg(info) != 0)
            return 1;
    if (xps.CreatePagesResFolder() != 0)
        return 1;
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), xps.workFolder(), dir + QStringLiteral("/xpsparts")});
    return 0;
}

QStringList files(const QString& dir, const char* kind)
{
    QDir folder(dir + QLatin1Char('/') + QLatin1String(kind));
    QStringList out;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        out << folder.absoluteFilePath(name);
    return out;
}

int runPdf(const QString& dir, const QString& out)
{
    std::deque<std::string> jpegs;
    for (const QString& path : files(dir, "jpg"))
        jpegs.push_back(path.toStdString());
    return PdfHelper().MakePdf(out.toUtf8().constData(), jpegs) ? 0 : 1;
}

int runTiff(const QString& dir, const QString& out)
{
    const QStringList bmps = files(dir, "bmp");
    TIFF* tif = TIFFOpen(out.toUtf8().constData(), "w");
    if (tif == nullptr)
        return 1;
    bool ok = true;
    for (int i = 0; i < bmps.size() && ok; ++i) {
        kovrel::ImageInfo info;
        char* data = ReadBMP(bmps[i], info);
        ok = data != nullptr && AddRawBmp2Tiff(tif, int(i), bmps.size(), reinterpret_cast<unsigned char*>(data), info);
        delete[] data;
    }
    TIFFClose(tif);
    return ok ? 0 : 1;
}

int runOfd(const QString& dir, const QString& out)
{
    QList<kovrel::ImageInfo> pages;
    for (const QString& path : files(dir, "jpg")) {
        kovrel::ImageInfo info;
        info.filePath = path;
        pages << info;
    }
    return OfdHelper(out, false).MakeOfd(pages) ? 0 : 1;
}

int runXps(const QString& dir, const QString& out)
{
    QList<kovrel::ImageInfo> pages;
    for (const QString& path : files(dir, "bmp")) {
        kovrel::ImageInfo info;
        delete[] ReadBMP(path, info);
        info.filePath = path;
        pages << info;
    }
    XpsHelper xps(out);
    const auto start = std::chrono::steady_clock::now();
    if (xps.PreMerge(pages, 75) != 0)
        return 1;
    for (const kovrel::ImageInfo& info : pages)
        if (xps.AddImg(info) != 0)
            return 1;
    const auto converted = std::chrono::steady_clock::now();
    const int code = xps.EndMerge();
    const auto packed = std::chrono::steady_clock::now();
    std::printf("xps convert %.3f s, pack %.3f s\n", std::chrono::duration<double>(converted - start).count(),
                std::chrono::duration<double>(packed - converted).count());
    return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s prepare|pdf|tiff|ofd|xps DIR [OUT|PAGES]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const QString third = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const auto start = std::chrono::steady_clock::now();
    int rc = 2;
    if (mode == "prepare")
        rc = prepare(dir, third.isEmpty() ? 50 : third.toInt());
    else if (third.isEmpty())
        rc = 2;
    else if (mode == "pdf")
        rc = runPdf(dir, third);
    else if (mode == "tiff")
        rc = runTiff(dir, third);
    else if (mode == "ofd")
        rc = runOfd(dir, third);
    else if (mode == "xps")
        rc = runXps(dir, third);
    std::printf("%s %.3f s, exit %d\n", mode.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), rc);
    return rc;
}
