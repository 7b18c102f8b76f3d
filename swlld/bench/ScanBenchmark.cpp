// Pages per second of whole scans of A4 300-dpi colour JPEG pages from the
// simulator, through the lld_ functions as the scanner application reads
// them, next to the time djpeg alone takes to decode the same pages.
//
//   swlld_driver_scan_benchmark [pages] [rounds]
//
// Each round times djpeg and then one job of each class, in an order that
// turns from round to round; the ratios to djpeg are taken round by round
// and their medians printed at the end. One
// job of each class runs untimed before the first round (it prints a digest
// of the bytes delivered, to compare builds), so that no class pays for the
// process's first use of its memory; A3 jobs are spaced by the 8 s that the
// class keeps between two locks of a device.
//
// Runs as root (it needs a private network namespace for the scanner ports).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "lld_api.h"
#include "netns/NetNamespace.h"
#include "scansim/ScanSim.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

using scansim::Bytes;
typedef std::chrono::steady_clock Clock;

// A document-like A4 page: white paper, lines of dark "words", a photo with
// texture in one corner; seed makes every page different.
Bytes documentPage(int width, int height, int seed)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        const bool textLine = (y / 40) % 2 == 1 && y > 300 && y < height - 300;
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            int noise = static_cast<int>((state >> 16) & 15);
            int r = 250 - noise / 2, g = 250 - noise / 2, b = 245 - noise / 2;
            if (textLine && x > 250 && x < width - 250 && ((x / 23 + y / 40 + seed) % 7) != 0 && (x % 23) < 17) {
                r = g = b = 30 + noise * 3;
            }
            if (x > width - 1000 && x < width - 250 && y > 300 && y < 1100) {
                r = (x * 7 + y * 3 + seed * 40) % 256;
                g = (x * 2 + y * 5) % 256;
                b = (x + y) % 256 ^ noise * 8;
            }
            row[static_cast<size_t>(x) * 3] = static_cast<JSAMPLE>(r);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<JSAMPLE>(g);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<JSAMPLE>(b);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes result(out, out + size);
    free(out);
    jpeg_destroy_compress(&cinfo);
    return result;
}

// Processor seconds used so far by this process (who = RUSAGE_SELF) or by
// its ended children (RUSAGE_CHILDREN).
double cpuSeconds(int who)
{
    struct rusage u;
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// One job of the pages through the lld_ functions; the seconds from the
// scan start to the scan-end flag, or a negative value on failure. *cpu
// gets the processor seconds of the whole process meanwhile (the
// simulator's included).
double scanJob(UINT8 platform, const char* name, const std::vector<scansim::Page>& pages, double* cpu = nullptr,
               uint64_t* digest = nullptr)
{
    scansim::Scenario scenario;
    scenario.pages = pages;
    scansim::ScanSim sim(platform == 1 || platform == 7 ? scansim::Dialect::Packet32 : scansim::Dialect::A3, scenario);
    if (!sim.start("127.0.0.1", scansim::scannerPort(platform)))
        return -1;
    tagDevice dev;
    memset(&dev, 0, sizeof dev);
    snprintf(dev.name, sizeof dev.name, "%s", name);
    snprintf(dev.address, sizeof dev.address, "127.0.0.1");
    dev.connection = LLD_CONNECTION_NET;
    dev.platform = platform;
    DeviceHandle handle = nullptr;
    if (lld_open_device(&dev, &handle) != 0)
        return -1;
    tagScanParameter p;
    memset(&p, 0, sizeof p);
    p.scanSrc = 1;
    p.colorMode = 4;
    p.resX = p.resY = 300;
    p.Width = 2480;
    p.Height = 3508;
    p.Gamma = 10;
    p.NoiseSize = 200;
    p.ImageScaleRate = 100;
    lld_set_scan_param(handle, &p);
    Clock::time_point start = Clock::now();
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    double elapsed = -1;
    if (lld_start_scan(handle) == 0) {
        std::vector<UINT8> buffer(4096);
        size_t bytes = 0, ended = 0;
        for (;;) {
            UINT32 got = 0;
            UINT8 pageEnd = 0, scanEnd = 0;
            UINT8 ret = lld_read_scan(handle, buffer.data(), buffer.size(), &got, &pageEnd, &scanEnd);
            if (ret == ERROR_NO_DATA || ret == ERROR_IMAGE_INFO)
                continue;
            if (ret != 0)
                break;
            bytes += got;
            ended += pageEnd;
            if (digest != nullptr)
                for (UINT32 i = 0; i < got; ++i)
                    *digest = (*digest ^ buffer[i]) * 1099511628211ull;
            if (scanEnd) {
                if (ended == pages.size() && bytes == pages.size() * 2480ull * 3508 * 3)
                    elapsed = seconds(start);
                if (cpu != nullptr)
                    *cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
                break;
            }
        }
    }
    lld_close_device(handle);
    sim.stop();
    return elapsed;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? atoi(argv[2]) : 1;
    std::string why;
    if (!kovrel_testing::enterNewNetworkNamespace(&why)) {
        fprintf(stderr, "no private network namespace: %s\n", why.c_str());
        return 1;
    }
    kovrel_testing::TempDir dir("scan-benchmark");
    setenv("KOVREL_ROOT", dir.path().c_str(), 1);
    kovrel_testing::runProgram({"mkdir", "-p", dir.path() + "/tmp"});

    std::vector<scansim::Page> pages;
    size_t jpegBytes = 0;
    for (int i = 0; i < count; ++i) {
        scansim::Page page;
        page.width = 2480;
        page.height = 3508;
        page.jpeg = documentPage(2480, 3508, i);
        page.blockSize = 65536;
        jpegBytes += page.jpeg.size();
        pages.push_back(page);
    }
    printf("%d pages: A4, 300 dpi, colour, JPEG quality 85, %.2f MB each on average\n", count,
           jpegBytes / 1e6 / count);

    // djpeg alone: one process per page, decoding to /dev/null.
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(dir.file("page" + std::to_string(i) + ".jpg"));
        kovrel_testing::writeFile(files.back(), std::string(pages[i].jpeg.begin(), pages[i].jpeg.end()));
    }
    double djpegCpu = 0;
    auto timeDjpeg = [&]() {
        Clock::time_point start = Clock::now();
        const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
        for (const std::string& f : files)
            kovrel_testing::runProgram({"djpeg", "-outfile", "/dev/null", f});
        djpegCpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
        return seconds(start);
    };

    struct Class {
        UINT8 platform;
        const char* name;
        const char* label;
    } classes[] = {{15, "RV5150LQ", "CTScanner_A3 (platform 15)"},
                   {1, "KV1020 Scanner", "CTScanner_M  (platform 1) "},
                   {7, "FD7700 Scanner", "CTScanner    (platform 7) "}};
    // The bytes each class delivers for the first two pages (untimed), to
    // compare builds.
    const std::vector<scansim::Page> two(pages.begin(), pages.begin() + std::min<size_t>(2, pages.size()));
    for (const Class& c : classes) {
        uint64_t digest = 14695981039346656037ull;
        scanJob(c.platform, c.name, two, nullptr, &digest);
        printf("%s delivers data %016llx\n", c.label, static_cast<unsigned long long>(digest));
    }
    // The A3 class locks the device no sooner than 8 s after its last
    // unlock: its jobs are spaced so (untimed), the wait is the device's.
    Clock::time_point lastA3 = Clock::now();

    std::vector<std::vector<double>> ratios(3), cpuRatios(3);
    for (int round = 0; round < rounds; ++round) {
        // The spacing wait comes before djpeg, so that both sides of the
        // round start from the same idle machine.
        std::this_thread::sleep_until(lastA3 + std::chrono::milliseconds(8500));
        double djpeg = timeDjpeg();
        printf("djpeg alone:                      %6.2f s  %6.2f pages/s  cpu %5.2f s\n", djpeg, count / djpeg,
               djpegCpu);
        // The class that follows djpeg changes from round to round: the first
        // job after djpeg meets memory that no scan used just before it.
        for (size_t n = 0; n < 3; ++n) {
            const size_t k = (n + static_cast<size_t>(round)) % 3;
            const Class& c = classes[k];
            double cpu = 0;
            double s = scanJob(c.platform, c.name, pages, &cpu);
            if (k == 0)
                lastA3 = Clock::now();
            if (s < 0) {
                printf("%s: scan failed\n", c.label);
                continue;
            }
            printf("driver %s: %6.2f s  %6.2f pages/s  %5.2f x djpeg  cpu %5.2f s\n", c.label, s, count / s,
                   s / djpeg, cpu);
            ratios[k].push_back(s / djpeg);
            cpuRatios[k].push_back(cpu / djpegCpu);
        }
    }
    for (size_t k = 0; k < 3; ++k) {
        std::vector<double>& r = ratios[k];
        std::vector<double>& c = cpuRatios[k];
        if (r.empty())
            continue;
        std::sort(r.begin(), r.end());
        std::sort(c.begin(), c.end());
        printf("median %s: %5.2f x djpeg (%zu rounds, %.2f to %.2f); processor time %5.2f x djpeg's\n",
               classes[k].label, r[r.size() / 2], r.size(), r.front(), r.back(), c[c.size() / 2]);
    }
    // KOVREL_BENCH_LOG names a file that gets the driver's log of the runs.
    if (const char* keep = getenv("KOVREL_BENCH_LOG"))
        kovrel_testing::writeFile(keep, kovrel_testing::readFile(dir.path() + "/tmp/scanlld_debug.log"));
    return 0;
}
