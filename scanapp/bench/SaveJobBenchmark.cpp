// Benchmark of the save job (not a test).
//
//   scanapp_savejob_benchmark prepare DIR [PAGES]  colour A4 300 dpi BMP pages in DIR/bmp, ten A4 pages
//                                                  with printed words in DIR/ocr and their list DIR/ocr.list;
//                                                  the OCR engine linked at its install path under DIR/root
//   scanapp_savejob_benchmark pdf DIR OUT          one merged PDF of DIR/bmp through the save job (OUT without ".pdf")
//   scanapp_savejob_benchmark ocr DIR OUT          the merged OCR text of DIR/ocr through the save job (OUT without ".txt")
//
// The job runs as in the application: made on the main thread, run on the
// pool, its event loop running until saveFinished. Each mode prints its
// seconds; whole processes are compared from outside.
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "SaveImgProcess/SaveImgProcess.h"
#include "Util/AppPaths.h"
#include "Util/Logger.h"
#include "common/ThreadPool.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kDotsPerMeter = 11811;  // 300 dpi
constexpr int kOcrPages = 10;

QString pagePath(const QString& dir, const char* kind, int i)
{
    return QStringLiteral("%1/%2/p%3.bmp").arg(dir, QLatin1String(kind)).arg(i, 3, 10, QLatin1Char('0'));
}

// A colour page that looks like a scanned letter: off-white paper with a
// little noise, blue and dark text-like strokes and a red stamp block.
QImage colourPage(int seed)
{
    QImage page(kWidth, kHeight, QImage::Format_RGB888);
    std::mt19937 random(static_cast<unsigned>(seed));
    for (int y = 0; y < kHeight; ++y) {
        uchar* line = page.scanLine(y);
        const bool textLine = (y / 40) % 2 == 1 && y > 300 && y < kHeight - 300;
        const bool blue = (y / 400) % 3 == 0;
        for (int x = 0; x < kWidth; ++x) {
            const uchar n = static_cast<uchar>(random() & 7);
            uchar r = 240 + n, g = 236 + n, b = 226 + n;
            if (textLine && x > 250 && x < kWidth - 250 && ((x / 9 + y / 40 + seed) % 5) < 3 && (x % 9) < 5) {
                r = blue ? 30 : 40;
                g = blue ? 50 : 40;
                b = blue ? 160 : 45;
            } else if (y > 2900 && y < 3200 && x > 1700 && x < 2200) {
                r = 200;
                g = 40 + n;
                b = 40;
            }
            line[3 * x] = r;
            line[3 * x + 1] = g;
            line[3 * x + 2] = b;
        }
    }
    page.setDotsPerMeterX(kDotsPerMeter);
    page.setDotsPerMeterY(kDotsPerMeter);
    return page;
}

// A colour A4 page with lines of printed words, for the OCR engine.
QImage wordsPage(int seed)
{
    static const char* const words[] = {"harbour", "lantern", "meadow", "puzzle", "violet",  "river",
                                        "window",  "garden",  "copper", "silver", "orchard", "pencil"};
    QImage page(kWidth, kHeight, QImage::Format_RGB888);
    page.fill(QColor(246, 244, 236));
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 60));
    std::mt19937 random(static_cast<unsigned>(seed));
    for (int row = 0; row < 40; ++row) {
        QString line;
        for (int w = 0; w < 9; ++w)
            line += QLatin1String(words[random() % 12]) + QLatin1Char(' ');
        painter.drawText(220, 300 + row * 75, line);
    }
    painter.end();
    page.setDotsPerMeterX(kDotsPerMeter);
    page.setDotsPerMeterY(kDotsPerMeter);
    return page;
}

int prepare(const QString& dir, int pages)
{
    for (const char* kind : {"bmp", "ocr", "root"})
        QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(kind));
    for (int i = 1; i <= pages; ++i) {
        if (!colourPage(i).save(pagePath(dir, "bmp", i), "bmp")) {
            std::fprintf(stderr, "cannot write page %d\n", i);
            return 1;
        }
    }
    QFile list(dir + QStringLiteral("/ocr.list"));
    if (!list.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    QTextStream text(&list);
    for (int i = 1; i <= kOcrPages; ++i) {
        if (!wordsPage(i).save(pagePath(dir, "ocr", i), "bmp")) {
            std::fprintf(stderr, "cannot write OCR page %d\n", i);
            return 1;
        }
        text << pagePath(dir, "ocr", i) << '\n';
    }
    // The engine and the English language data at the install paths under the root.
    const QString root = dir + QStringLiteral("/root");
    qputenv("KOVREL_ROOT", QFile::encodeName(root));
    ConfigurePath();
    QDir().mkpath(QFileInfo(g_OcrProcPath).path());
    QDir().mkpath(g_OcrDataPath);
    QFile::link(QStringLiteral("/usr/bin/tesseract"), g_OcrProcPath);
    for (const QString& version : QDir(QStringLiteral("/usr/share/tesseract-ocr")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString data = QStringLiteral("/usr/share/tesseract-ocr/%1/tessdata/eng.traineddata").arg(version);
        if (QFileInfo::exists(data))
            QFile::link(data, g_OcrDataPath + QStringLiteral("/eng.traineddata"));
    }
    return 0;
}

// Runs one merged save of the pages in DIR/kind as the application does.
int save(const QString& dir, const char* kind, kovrel::Format format, const QString& out)
{
    qputenv("KOVREL_ROOT", QFile::encodeName(dir + QStringLiteral("/root")));
    ConfigurePath();
    QDir().mkpath(QFileInfo(g_DataPath).path());
    CreateDataPath();
    kovrel::SaveImageInfo info;
    info.savePath = QFileInfo(out).absolutePath();
    info.mergeName = QFileInfo(out).fileName();
    info.format = static_cast<int>(format);
    info.quality = 75;
    info.merge = true;
    info.ocrLang = 1;
    const QDir pages(dir + QLatin1Char('/') + QLatin1String(kind));
    for (const QString& name : pages.entryList({QStringLiteral("*.bmp")}, QDir::Files, QDir::Name)) {
        kovrel::ImageInfo page;
        page.name = QFileInfo(name).completeBaseName();
        page.filePath = pages.filePath(name);
        info.images.append(page);
    }

    const auto start = std::chrono::steady_clock::now();
    auto* job = new kovrel::SaveImgProcess();
    job->setSaveInfo(info);
    int result = -1;
    QEventLoop loop;
    QObject::connect(job, &kovrel::SaveImgProcess::saveFinished, &loop, [&](int r) {
        result = r;
        loop.quit();
    });
    QObject::connect(job, &kovrel::SaveImgProcess::saveFinished, job, &QObject::deleteLater);
    ThreadPool::instance().enqueue([job]() { job->onSave(); });
    loop.exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d pages, result %d, %.3f s\n", info.images.size(), result, seconds);
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Fonts for the printed words without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Logger::getLogger()->setSyslogSink([](const char*) {});
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s prepare DIR [PAGES] | pdf DIR OUT | ocr DIR OUT\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const QString third = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (mode == "prepare")
        return prepare(dir, third.isEmpty() ? 50 : third.toInt());
    if (third.isEmpty())
        return 2;
    if (mode == "pdf")
        return save(dir, "bmp", kovrel::Format::Pdf, third);
    if (mode == "ocr")
        return save(dir, "ocr", kovrel::Format::OcrText, third);
    return 2;
}
