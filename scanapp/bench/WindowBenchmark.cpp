// Pages per second of A4 300-dpi colour pages through the main window: a
// device of ours decodes JPEG pages as the scan job does and hands them over
// one by one through the adapter's page signal; the window post-processes them,
// writes the page files and shows them in the page list with their thumbnails.
// "rotate" then turns every page of the list a quarter right (rotate-all).
//
//   scanapp_window_benchmark gen DIR [PAGES]   writes DIR/page_01.jpg ... (default 20 pages, at most 999)
//   scanapp_window_benchmark scan DIR          the pages of DIR through the window's scan road
//   scanapp_window_benchmark rotate DIR        the same, then rotate-all on every row
//
// The same pages through outside tools, for comparison:
//   for f in DIR/page_*.jpg; do djpeg -bmp -outfile OUT/$(basename $f .jpg).bmp $f; done
//   for f in OUT/page_*.bmp; do convert $f -rotate 90 ROT/$(basename $f); done
//
// Each run prints its own phase times and the process's peak memory (resident
// set) as the list reaches 5, 10, 20, 50, 100 and 200 pages and at the end of
// each phase, and at the end digests of what the window shows (page files,
// thumbnails, preview) to compare builds; the window and its page files live in
// a private temporary folder that is removed at the end.
#include <sys/stat.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QSettings>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Ability/Ability_Velmar.h"
#include "Common/Device/DriverAdapter.h"
#include "Common/Device/ScannerManager.h"
#include "Common/MetaTypes.h"
#include "Gui/CustomWidget/MainPreviewWidget.h"
#include "Gui/MainWindow.h"
#include "Util/AppPaths.h"
#include "common/FixedPath.h"
#include "Util/ImageProcessUtils.h"
#include "Util/Logger.h"
#include "testing/SessionBus.h"

namespace {

typedef std::chrono::steady_clock Clock;
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kDpi = 300;
constexpr int kPlatform = 13;       // the device family the benchmark's device belongs to
constexpr int kWaitMs = 600 * 1000;  // bound of each phase

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The process's peak resident set so far (VmHWM) in MB; -1 when it cannot be read.
long peakMemoryMB()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    std::fclose(status);
    return kb < 0 ? -1 : kb / 1024;
}

int usage()
{
    std::fprintf(stderr, "usage: scanapp_window_benchmark gen DIR [PAGES] | scan DIR | rotate DIR\n");
    return 2;
}

QString jpegPath(const QString& dir, int n)
{
    return QStringLiteral("%1/page_%2.jpg").arg(dir).arg(n, 2, 10, QChar('0'));
}

// libjpeg's error manager with the fatal exit turned into a jump back.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void onJpegFatal(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// A scanned-looking page: white paper, grey text lines, a coloured block and a
// soft colour gradient standing in for a photo; the text shifts with the page number.
std::vector<unsigned char> pageRow(int page, int y)
{
    std::vector<unsigned char> row(static_cast<size_t>(kWidth) * 3);
    for (int x = 0; x < kWidth; ++x) {
        unsigned char* p = row.data() + 3 * x;
        const bool text = y > 300 && y < 1900 && (y / 40) % 2 == 1 && (x * 7 + y * 3 + page * 5) % 11 < 4;
        const bool block = x > 300 && x < 900 && y > 2000 && y < 2600;
        const bool photo = x > 1200 && x < 2200 && y > 2000 && y < 3200;
        if (photo) {
            p[0] = static_cast<unsigned char>((x - 1200) * 255 / 1000);
            p[1] = static_cast<unsigned char>((y - 2000) * 255 / 1200);
            p[2] = static_cast<unsigned char>((page * 37 + x / 8) % 256);
        } else {
            p[0] = block ? 200 : text ? 40 : 250;
            p[1] = block ? 60 : text ? 40 : 248;
            p[2] = block ? 30 : text ? 45 : 245;
        }
    }
    return row;
}

// Writes the pages as baseline JPEG files (quality 90, 300 dpi in the header).
int generate(const QString& dir, int pages)
{
    if (!QDir().mkpath(dir))
        return 1;
    for (int n = 1; n <= pages; ++n) {
        const QByteArray path = QFile::encodeName(jpegPath(dir, n));
        FILE* out = std::fopen(path.constData(), "wb");
        if (out == nullptr)
            return 1;
        jpeg_compress_struct cinfo;
        JpegError err;
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = onJpegFatal;
        if (setjmp(err.jump)) {
            jpeg_destroy_compress(&cinfo);
            std::fclose(out);
            return 1;
        }
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, out);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.density_unit = 1;
        cinfo.X_density = cinfo.Y_density = kDpi;
        jpeg_start_compress(&cinfo, TRUE);
        for (int y = 0; y < kHeight; ++y) {
            std::vector<unsigned char> row = pageRow(n, y);
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        if (std::fclose(out) != 0)
            return 1;
    }
    return 0;
}

// Decodes a JPEG file into rows of red, green, blue as the scan job delivers a page; null on failure.
std::shared_ptr<QByteArray> decodeJpeg(const QString& path, int& width, int& height)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onJpegFatal;
    std::shared_ptr<QByteArray> data;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    data = std::make_shared<QByteArray>(width * height * 3, Qt::Uninitialized);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(data->data()) + size_t(cinfo.output_scanline) * width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return data;
}

// The benchmark's device: each job delivers the JPEG pages of one folder, decoded, in order.
class JpegFolderAdapter : public kovrel::DriverAdapter {
public:
    JpegFolderAdapter(kovrel::SimpleScannerInfo info, QStringList pages)
        : m_info(std::move(info)), m_pages(std::move(pages))
    {
    }

    kovrel::ScanStatus open() override { return kovrel::ScanStatus::Done; }
    kovrel::ScanStatus close() override { return kovrel::ScanStatus::Done; }
    std::shared_ptr<QByteArray> read() override { return nullptr; }
    void setScanParams(const kovrel::ScanParams& params) override { m_params = params; }
    void abort() override {}
    void abort(kovrel::ScanStatus) override {}
    kovrel::BaseAbility* getCapability() override { return new kovrel::Ability_Velmar(m_info.m_name, 0); }

    kovrel::ScanStatus start() override
    {
        auto params = std::make_shared<kovrel::ScanParams>(m_params);
        for (int n = 1; n <= m_pages.size(); ++n) {
            int width = 0, height = 0;
            std::shared_ptr<QByteArray> data = decodeJpeg(m_pages.at(n - 1), width, height);
            if (!data)
                return kovrel::ScanStatus::UnknownError;
            auto info = std::make_shared<kovrel::ImageInfo>();
            info->colorMode = kovrel::ColorMode::Color;
            info->resolution = kovrel::Resolution(kDpi);
            info->width = static_cast<std::uint32_t>(width);
            info->height = static_cast<std::uint32_t>(height);
            info->bytesPerLine = static_cast<std::uint32_t>(width) * 3;
            info->dataFormat = 1;
            info->index = n;
            emit receivedOneImage_sig(params, info, data, n == m_pages.size());
        }
        return kovrel::ScanStatus::Done;
    }

private:
    kovrel::SimpleScannerInfo m_info;
    QStringList m_pages;
    kovrel::ScanParams m_params;
};

// Runs the event loop until pred holds or the bound passes; returns pred().
bool waitFor(const std::function<bool()>& pred)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > kWaitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!pred())
            QThread::msleep(1);
    }
    return true;
}

kovrel::SimpleScannerInfo benchModel()
{
    for (const auto& row : kovrel::ScannerManager::getInstance()->getSupportScanners())
        if (static_cast<int>(row.second.m_platform) == kPlatform)
            return row.second;
    return {};
}

// Whether every row's page file has the given size.
bool rowsHaveSize(QStandardItemModel* model, int pages, int width, int height)
{
    if (model->rowCount() != pages)
        return false;
    for (int row = 0; row < pages; ++row) {
        const kovrel::ImageInfo info = model->index(row, 0).data(Qt::UserRole).value<kovrel::ImageInfo>();
        if (QImageReader(info.filePath).size() != QSize(width, height) ||
            info.width != static_cast<std::uint32_t>(width) || info.height != static_cast<std::uint32_t>(height) ||
            model->index(row, 0).data(Qt::DecorationRole).value<QImage>().isNull())
            return false;
    }
    return true;
}

// Digests of what the window shows at the end of a run, to compare builds: the page files'
// bytes and the thumbnails' pixels in row order, and the preview as drawn in the shown window.
void printShownDigest(MainWindow* window)
{
    QCryptographicHash files(QCryptographicHash::Sha256);
    QCryptographicHash thumbnails(QCryptographicHash::Sha256);
    QStandardItemModel* model = window->imgModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        QFile file(model->index(row, 0).data(Qt::UserRole).value<kovrel::ImageInfo>().filePath);
        if (file.open(QIODevice::ReadOnly))
            files.addData(&file);
        const QImage thumb = model->index(row, 0).data(Qt::DecorationRole).value<QImage>();
        thumbnails.addData(QByteArray::number(thumb.width()) + 'x' + QByteArray::number(thumb.height()) + ':' +
                           QByteArray::number(static_cast<int>(thumb.format())));
        for (int y = 0; y < thumb.height(); ++y)
            thumbnails.addData(reinterpret_cast<const char*>(thumb.constScanLine(y)),
                               thumb.width() * thumb.depth() / 8);
    }
    window->resize(1200, 800);
    window->show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QImage preview =
        window->findChild<MainPreviewWidget*>(QStringLiteral("previewContents"))->grab().toImage();
    const QByteArray previewBytes(reinterpret_cast<const char*>(preview.constBits()),
                                  static_cast<int>(preview.sizeInBytes()));
    std::printf("shown: page files %s, thumbnails %s, preview %dx%d %s\n",
                files.result().toHex().left(16).constData(), thumbnails.result().toHex().left(16).constData(),
                preview.width(), preview.height(),
                QCryptographicHash::hash(previewBytes, QCryptographicHash::Sha256).toHex().left(16).constData());
}

int runWindow(const QString& dir, bool rotate)
{
    QStringList pages;
    for (int n = 1; QFile::exists(jpegPath(dir, n)); ++n)
        pages << jpegPath(dir, n);
    if (pages.isEmpty()) {
        std::fprintf(stderr, "no pages in %s (run gen first)\n", qPrintable(dir));
        return 1;
    }
    kovrel::ScannerManager::setDriverFactory([pages](const kovrel::SimpleScannerInfo& info) {
        return std::make_shared<JpegFolderAdapter>(info, pages);
    });

    const Clock::time_point made = Clock::now();
    auto* window = new MainWindow(nullptr);
    window->onDeviceSelected(benchModel());
    if (!window->currentDevice()) {
        std::fprintf(stderr, "no device of platform %d\n", kPlatform);
        return 1;
    }
    std::printf("window made in %.3f s; peak memory %ld MB\n", seconds(made), peakMemoryMB());

    // The peak so far each time the list reaches one of these page counts.
    QObject::connect(window->imgModel(), &QAbstractItemModel::rowsInserted, window, [window] {
        const int rows = window->imgModel()->rowCount();
        for (int mark : {5, 10, 20, 50, 100, 200})
            if (rows == mark)
                std::printf("peak memory with %d pages in the list: %ld MB\n", rows, peakMemoryMB());
    });

    kovrel::ScanParams params;
    params.source = kovrel::ScanSrc::Adf;
    params.colorMode = kovrel::ColorMode::Color;
    params.resolution = kovrel::Resolution(kDpi);
    params.paper = kovrel::PaperType::A4;
    params.unit = kovrel::PaperUnit::Pixel;
    params.width = kWidth;
    params.height = kHeight;

    bool completed = false;
    QObject::connect(window, &MainWindow::scanCompleted, window, [&completed] { completed = true; },
                     Qt::QueuedConnection);
    const Clock::time_point scanStart = Clock::now();
    if (!window->onExecScan(window->currentDevice(), params)) {
        std::fprintf(stderr, "scan refused\n");
        return 1;
    }
    int result = 0;
    if (!waitFor([&] { return completed; })) {
        std::fprintf(stderr, "scan did not complete in time\n");
        result = 1;
    } else {
        const double s = seconds(scanStart);
        std::printf("scan: %d pages into the list in %.3f s: %.2f pages/s; peak memory %ld MB\n", pages.size(), s,
                    pages.size() / s, peakMemoryMB());
        if (!rowsHaveSize(window->imgModel(), pages.size(), kWidth, kHeight)) {
            std::fprintf(stderr, "the list does not hold the %d pages\n", pages.size());
            result = 1;
        }
    }

    if (result == 0 && rotate) {
        // The rotate-all menu's entry for a quarter turn right.
        QStandardItemModel menu;
        auto* entry = new QStandardItem;
        entry->setData(static_cast<int>(Rotate90), Qt::UserRole);
        menu.appendRow(entry);
        const Clock::time_point rotateStart = Clock::now();
        window->onRotateAllMenuTriggered(menu.index(0, 0));
        if (!waitFor([window] { return !window->hasPendingEdits(); })) {
            std::fprintf(stderr, "rotate-all did not end in time\n");
            result = 1;
        } else {
            const double s = seconds(rotateStart);
            std::printf("rotate-all: %d pages in %.3f s: %.2f pages/s; peak memory %ld MB\n", pages.size(), s,
                        pages.size() / s, peakMemoryMB());
            if (!rowsHaveSize(window->imgModel(), pages.size(), kHeight, kWidth)) {
                std::fprintf(stderr, "not every page was turned\n");
                result = 1;
            }
        }
    }
    if (result == 0)
        printShownDigest(window);
    const Clock::time_point teardown = Clock::now();
    window->stopMonitors();
    std::printf("monitors stopped in %.3f s\n", seconds(teardown));
    delete window;
    std::printf("window and page files gone in %.3f s\n", seconds(teardown));
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString dir = QString::fromLocal8Bit(argv[2]);
    if (mode == QLatin1String("gen")) {
        const int pages = argc > 3 ? std::atoi(argv[3]) : 20;
        return pages < 1 || pages > 999 ? usage() : generate(dir, pages);
    }
    if (argc != 3 || (mode != QLatin1String("scan") && mode != QLatin1String("rotate")))
        return usage();

    // The window's settings, temporary folder (page files) and fixed paths (lock file, memory
    // figures) in a private folder; offscreen, no session bus, no log output.
    QByteArray home = QFile::encodeName(QDir::tempPath() + "/kovrel-window-bench-XXXXXX");
    if (mkdtemp(home.data()) == nullptr)
        return 1;
    const QString root = QString::fromLocal8Bit(home);
    for (const char* sub : {"/tmp", "/root", "/root/tmp", "/root/proc"})
        QDir().mkpath(root + sub);
    setenv("HOME", home.constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
    setenv("TMPDIR", (home + "/tmp").constData(), 1);
    setenv("KOVREL_ROOT", (home + "/root").constData(), 1);
    kovrel_testing::useNoSessionBus();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    {
        QFile meminfo(QString::fromStdString(fixedPath("/proc/meminfo")));
        if (!meminfo.open(QIODevice::WriteOnly))
            return 1;
        meminfo.write("MemTotal:       16384000 kB\nMemFree:         1000 kB\nMemAvailable:   8388608 kB\n");
    }
    Logger::getLogger()->setSyslogSink([](const char*) {});

    int result = 1;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName("kovrel");
        QCoreApplication::setApplicationName("kovrel_scan_bench");
        kovrel::registerMetaTypes();
        g_Settings = new QSettings(root + "/scanapp.conf", QSettings::IniFormat);
        result = runWindow(QDir(dir).absolutePath(), mode == QLatin1String("rotate"));
        delete g_Settings;
        g_Settings = nullptr;
    }
    QDir(root).removeRecursively();
    return result;
}
