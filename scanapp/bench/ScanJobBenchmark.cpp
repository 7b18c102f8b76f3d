// Pages per second of A4 300-dpi colour JPEG pages from the scanner simulator:
// through the adapter's scan job (start() on the process-wide pool, each page
// handed to this thread through a blocking queued signal), through the
// driver's own lld_read_scan loop, and decoded by djpeg alone.
//
//   scanapp_scanjob_benchmark [all|start|lld|djpeg] [pages] [platform]
//
// Runs as root (a private network namespace holds the scanner ports). "all"
// measures each scan in a process of its own: the A3 family spaces device
// locks 8 s apart, which a second scan in the same process would wait for.
#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "Common/MetaTypes.h"
#include "ScanDriver/LLDDriver.h"
#include "common/ThreadPool.h"
#include "lld_api.h"
#include "netns/NetNamespace.h"
#include "scansim/ScanSim.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

typedef std::chrono::steady_clock Clock;
constexpr uint32_t kWidth = 2480, kHeight = 3508;
constexpr unsigned short kDpi = 300;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Processor seconds this process (who = RUSAGE_SELF; the simulator's
// included) or its ended children (RUSAGE_CHILDREN) have used so far.
double cpuSeconds(int who = RUSAGE_SELF)
{
    struct rusage u;
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Device {
    int platform;
    const char* name;
};

scansim::Dialect dialectOf(int platform)
{
    return platform == 11 || platform == 13 || platform == 14 ? scansim::Dialect::A3 : scansim::Dialect::Packet32;
}

// Seconds from opening the device to closing it after the scan end, through
// the lld_ functions with a 4096-byte buffer; negative on failure.
double lldLoop(const Device& d, const std::vector<scansim::Page>& pages)
{
    scansim::Scenario scenario;
    scenario.pages = pages;
    scansim::ScanSim sim(dialectOf(d.platform), scenario);
    if (!sim.start("127.0.0.1", scansim::scannerPort(d.platform)))
        return -1;
    tagDevice dev;
    memset(&dev, 0, sizeof dev);
    snprintf(dev.name, sizeof dev.name, "%s", d.name);
    snprintf(dev.address, sizeof dev.address, "127.0.0.1");
    dev.connection = LLD_CONNECTION_NET;
    dev.platform = static_cast<UINT8>(d.platform);
    const Clock::time_point start = Clock::now();
    DeviceHandle handle = nullptr;
    if (lld_open_device(&dev, &handle) != 0)
        return -1;
    tagScanParameter p;
    memset(&p, 0, sizeof p);
    p.scanSrc = 1;
    p.colorMode = 4;
    p.resX = p.resY = kDpi;
    p.Width = kWidth;
    p.Height = kHeight;
    p.Gamma = 10;
    p.NoiseSize = 200;
    p.ImageScaleRate = 100;
    double elapsed = -1;
    if (lld_set_scan_param(handle, &p) == 0 && lld_start_scan(handle) == 0) {
        std::vector<UINT8> buffer(4096);
        size_t bytes = 0, ended = 0;
        for (;;) {
            UINT32 got = 0;
            UINT8 pageEnd = 0, scanEnd = 0;
            const UINT8 ret =
                lld_read_scan(handle, buffer.data(), static_cast<UINT32>(buffer.size()), &got, &pageEnd, &scanEnd);
            if (ret == ERROR_NO_DATA || ret == ERROR_IMAGE_INFO)
                continue;
            if (ret != 0)
                break;
            bytes += got;
            ended += pageEnd;
            if (scanEnd) {
                if (ended == pages.size() && bytes == pages.size() * size_t(kWidth) * kHeight * 3)
                    elapsed = 0;
                break;
            }
        }
    }
    lld_close_device(handle);
    if (elapsed == 0)
        elapsed = seconds(start);
    sim.stop();
    return elapsed;
}

// Seconds of one scan job through the adapter, as the main window runs it; negative on failure.
double adapterJob(const Device& d, const std::vector<scansim::Page>& pages)
{
    scansim::Scenario scenario;
    scenario.pages = pages;
    scansim::ScanSim sim(dialectOf(d.platform), scenario);
    if (!sim.start("127.0.0.1", scansim::scannerPort(d.platform)))
        return -1;
    kovrel::LLD::LLDDriver driver(kovrel::SimpleScannerInfo(d.name, kovrel::Platform(d.platform), "127.0.0.1",
                                                            {0, 0}, kovrel::ConnectionType::Network));
    kovrel::ScanParams params;
    params.source = kovrel::ScanSrc::Adf;
    params.colorMode = kovrel::ColorMode::Color;
    params.resolution = kovrel::Resolution(kDpi);
    params.unit = kovrel::PaperUnit::Pixel;
    params.width = kWidth;
    params.height = kHeight;
    params.imgProc.gamma = 10;
    params.imgProc.imageScale = 100;
    params.imgProc.whiteningData = {0, 0, 0, 0};

    size_t received = 0, bytes = 0;
    // KOVREL_BENCH_DIGEST set: a digest of the delivered bytes is printed
    // (it costs time within the job: such a run's figure is not a timing).
    const bool wantDigest = getenv("KOVREL_BENCH_DIGEST") != nullptr;
    uint64_t digest = 14695981039346656037ull;
    QObject receiver;
    QObject::connect(
        &driver, &kovrel::DriverAdapter::receivedOneImage_sig, &receiver,
        [&](std::shared_ptr<kovrel::ScanParams>, std::shared_ptr<kovrel::ImageInfo>, std::shared_ptr<QByteArray> data,
            bool) {
            ++received;
            bytes += static_cast<size_t>(data->size());
            if (wantDigest)
                for (const char c : *data)
                    digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        },
        Qt::BlockingQueuedConnection);
    const Clock::time_point start = Clock::now();
    kovrel::LLD::LLDDriver* adapter = &driver;
    std::future<kovrel::ScanStatus> job = ThreadPool::instance().enqueue([adapter, params] {
        adapter->setScanParams(params);
        return adapter->start();
    });
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (job.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            loop.quit();
    });
    tick.start(1);
    loop.exec();
    const double elapsed = seconds(start);
    const kovrel::ScanStatus result = job.get();
    sim.stop();
    if (result != kovrel::ScanStatus::Done || received != pages.size() ||
        bytes != pages.size() * size_t(kWidth) * kHeight * 3) {
        fprintf(stderr, "adapter job: status %d, %zu pages, %zu bytes\n", static_cast<int>(result), received, bytes);
        return -1;
    }
    if (wantDigest)
        printf("scan job delivers data %016llx\n", static_cast<unsigned long long>(digest));
    return elapsed;
}

void report(const char* label, double s, int count, double cpu = -1)
{
    if (s < 0)
        printf("%-34s failed\n", label);
    else if (cpu < 0)
        printf("%-34s %7.3f s  %6.2f pages/s\n", label, s, count / s);
    else
        printf("%-34s %7.3f s  %6.2f pages/s  cpu %6.3f s\n", label, s, count / s, cpu);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "all";
    const int count = argc > 2 ? atoi(argv[2]) : 10;
    const int platform = argc > 3 ? atoi(argv[3]) : 0;
    std::string why;
    if (!kovrel_testing::enterNewNetworkNamespace(&why)) {
        fprintf(stderr, "no private network namespace: %s\n", why.c_str());
        return 1;
    }
    kovrel_testing::TempDir dir("scanjob-benchmark");
    setenv("KOVREL_ROOT", dir.path().c_str(), 1);
    mkdir((dir.path() + "/tmp").c_str(), 0700);
    QCoreApplication app(argc, argv);
    kovrel::registerMetaTypes();

    std::vector<scansim::Page> pages;
    size_t jpegBytes = 0;
    for (int i = 0; i < count; ++i) {
        scansim::Page page;
        page.width = kWidth;
        page.height = kHeight;
        page.jpeg = scansim::makeTestJpeg(kWidth, kHeight, 3, 85, i + 1);
        page.blockSize = 65536;
        jpegBytes += page.jpeg.size();
        pages.push_back(page);
    }
    printf("%d pages: A4, %d dpi, colour, JPEG quality 85, %.2f MB each on average\n", count, kDpi,
           jpegBytes / 1e6 / count);

    if (mode == "all" || mode == "djpeg") {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(dir.file("page" + std::to_string(i) + ".jpg"));
            kovrel_testing::writeFile(files.back(), std::string(pages[i].jpeg.begin(), pages[i].jpeg.end()));
        }
        const Clock::time_point start = Clock::now();
        const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
        for (const std::string& f : files)
            kovrel_testing::runProgram({"djpeg", "-outfile", "/dev/null", f});
        report("djpeg alone", seconds(start), count, cpuSeconds(RUSAGE_CHILDREN) - cpuStart);
    }
    const Device devices[] = {{13, "RV5130LQ"}, {7, "FD7700 Scanner"}};
    for (const Device& d : devices) {
        if (platform != 0 && platform != d.platform)
            continue;
        const std::string suffix = " (platform " + std::to_string(d.platform) + ")";
        for (const char* kind : {"lld", "start"}) {
            if (mode == "all") {
                std::string out;
                kovrel_testing::runProgram({argv[0], kind, std::to_string(count), std::to_string(d.platform)}, &out);
                const size_t last = out.find_last_of('\n', out.size() - 2);
                printf("%s", out.substr(last == std::string::npos ? 0 : last + 1).c_str());
            } else if (mode == kind) {
                const bool lld = mode == "lld";
                const double cpuStart = cpuSeconds();
                const double s = lld ? lldLoop(d, pages) : adapterJob(d, pages);
                report(((lld ? "lld_read_scan loop" : "scan job, start()") + suffix).c_str(), s, count,
                       cpuSeconds() - cpuStart);
                // KOVREL_BENCH_LOG names a file that gets the driver's log of the run.
                if (const char* keep = getenv("KOVREL_BENCH_LOG"))
                    kovrel_testing::writeFile(keep, kovrel_testing::readFile(dir.path() + "/tmp/scanlld_debug.log"));
            }
        }
    }
    return 0;
}
