// Fixture pieces of the scan tests: a private network, device records, the
// lld_read_scan loop of a caller, and an independent JPEG decoder (djpeg).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lldscan/DriverTestEnv.h"
#include "lld_api.h"
#include "netns/NetNamespace.h"
#include "scansim/ScanSim.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/TestImages.h"
#include "testing/Waits.h"

namespace scan_test {

using scansim::Bytes;

// The whole test program runs in a network namespace of its own, so that
// the simulator can take the scanners' fixed ports on 127.0.0.1.
inline bool& privateNetwork()
{
    static bool value = false;
    return value;
}
inline std::string& privateNetworkWhy()
{
    static std::string why;
    return why;
}

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { privateNetwork() = kovrel_testing::enterNewNetworkNamespace(&privateNetworkWhy()); }
};

#define REQUIRE_PRIVATE_NETWORK()        \
    if (!scan_test::privateNetwork())    \
    GTEST_SKIP() << "no private network namespace: " << scan_test::privateNetworkWhy()

// A network device record of the platform on 127.0.0.1.
inline tagDevice netDevice(UINT8 platform, const char* name = "")
{
    tagDevice dev;
    memset(&dev, 0, sizeof dev);
    snprintf(dev.name, sizeof dev.name, "%s", name);
    snprintf(dev.address, sizeof dev.address, "127.0.0.1");
    dev.connection = LLD_CONNECTION_NET;
    dev.platform = platform;
    return dev;
}

inline scansim::Dialect dialectOf(UINT8 platform)
{
    return (platform >= 11 && platform <= 15 && platform != 12) ? scansim::Dialect::A3 : scansim::Dialect::Packet32;
}

// The parameters of a plain job: colour, feeder, the given page size.
inline tagScanParameter plainParameters(int source, int colour, int dpi, UINT32 width, UINT32 height)
{
    tagScanParameter p;
    memset(&p, 0, sizeof p);
    p.scanSrc = static_cast<UINT8>(source);
    p.colorMode = static_cast<UINT8>(colour);
    p.resX = p.resY = static_cast<UINT16>(dpi);
    p.Width = width;
    p.Height = height;
    p.Gamma = 10;
    p.NoiseSize = 200;
    p.ImageScaleRate = 100;
    return p;
}

// One page as the caller received it.
struct ScannedPage {
    TagPageInfo info;
    Bytes data;
};

// What one lld_read_scan loop brought: the pages, every call's result with
// its flags, and how it ended.
struct ScanRun {
    std::vector<ScannedPage> pages;
    // Per call: the result, +1000 with the page-end flag, +2000 with the scan-end flag.
    std::vector<int> calls;
    int finalCode = 0;  // the error that ended the loop (0: the scan ended)
    bool scanEnded = false;
    double seconds = 0;  // the time the test could run while the loop lasted
};

// Reads as the scan job service does: a 4096-byte buffer until the
// scan-end flag or an error; `onPage` runs after each finished page and
// `onRecord` after each page record, with the number of pages begun. A scan
// that has not ended after limitSeconds (scaled, testing/Waits.h) of the
// time the test could run ends the loop with finalCode -1, and says so on
// standard error.
inline ScanRun readScan(DeviceHandle handle, double limitSeconds = 60, UINT32 bufferSize = 4096,
                        const std::function<void(size_t)>& onPage = nullptr,
                        const std::function<void(size_t)>& onRecord = nullptr)
{
    ScanRun run;
    std::vector<UINT8> buffer(bufferSize);
    kovrel_testing::RunnableLimit limit(
        std::chrono::milliseconds(static_cast<long long>(limitSeconds * 1000 * kovrel_testing::timeScale())));
    bool inPage = false;
    for (;;) {
        if (limit.passed()) {
            run.finalCode = -1;
            fprintf(stderr, "still waiting for the scan to end after %.0f s (%.0f s of it held from a processor, %zu "
                            "pages begun)\n",
                    limit.wallMs() / 1000.0, limit.starvedMs() / 1000.0, run.pages.size());
            break;
        }
        UINT32 got = 0;
        UINT8 pageEnd = 0, scanEnd = 0;
        UINT8 ret = lld_read_scan(handle, buffer.data(), bufferSize, &got, &pageEnd, &scanEnd);
        run.calls.push_back(ret + (pageEnd ? 1000 : 0) + (scanEnd ? 2000 : 0));
        if (ret == ERROR_IMAGE_INFO) {
            ScannedPage page;
            memcpy(&page.info, buffer.data(), sizeof page.info);
            run.pages.push_back(page);
            inPage = true;
            if (onRecord)
                onRecord(run.pages.size());
            continue;
        }
        if (ret == ERROR_NO_DATA)
            continue;
        if (ret != ERROR_None) {
            run.finalCode = ret;
            break;
        }
        if (inPage && !run.pages.empty())
            run.pages.back().data.insert(run.pages.back().data.end(), buffer.begin(), buffer.begin() + got);
        if (pageEnd) {
            inPage = false;
            if (onPage)
                onPage(run.pages.size());
        }
        if (scanEnd) {
            run.scanEnded = true;
            break;
        }
    }
    run.seconds = limit.runnableMs() / 1000.0;
    return run;
}

// The calls of a run without the "not yet" answers (255).
inline std::vector<int> withoutWaits(const std::vector<int>& calls)
{
    std::vector<int> out;
    for (int c : calls) {
        if (c != ERROR_NO_DATA)
            out.push_back(c);
    }
    return out;
}

// Checks the delivery order of a whole scan: per page the page record, image
// bytes, and a last call with the page-end flag; the scan-end flag on the
// last page only.
inline void expectPageSequence(const ScanRun& run, size_t pages)
{
    std::vector<int> calls = withoutWaits(run.calls);
    size_t page = 0;
    size_t i = 0;
    while (i < calls.size()) {
        ASSERT_EQ(calls[i], ERROR_IMAGE_INFO) << "call " << i << " starts page " << page;
        ++i;
        while (i < calls.size() && calls[i] == 0)
            ++i;
        ASSERT_LT(i, calls.size());
        ++page;
        const int last = page == pages ? 3000 : 1000;
        ASSERT_EQ(calls[i], last) << "the end of page " << page;
        ++i;
    }
    EXPECT_EQ(page, pages);
}

// A decoded picture: width x height pixels of `components` bytes, rows top first.
struct Picture {
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes pixels;
};

// Decodes JPEG data with the djpeg program (through the shared test picture reader).
inline Picture djpeg(const Bytes& jpeg)
{
    Picture pic;
    kovrel_testing::TempDir dir("djpeg");
    const std::string in = dir.file("page.jpg");
    kovrel_testing::writeFile(in, std::string(jpeg.begin(), jpeg.end()));
    const kovrel_testing::Pixels px = kovrel_testing::decodeWith({"djpeg", "-pnm", in});
    if (px.empty())
        return pic;
    pic.width = px.width;
    pic.height = px.height;
    pic.components = px.channels;
    pic.pixels.assign(px.data.begin(), px.data.end());
    return pic;
}

// The picture turned by 180 degrees.
inline Bytes turned180(const Picture& pic)
{
    Bytes out(pic.pixels.size());
    const size_t px = static_cast<size_t>(pic.width) * pic.height;
    const size_t c = static_cast<size_t>(pic.components);
    for (size_t i = 0; i < px; ++i)
        memcpy(&out[(px - 1 - i) * c], &pic.pixels[i * c], c);
    return out;
}

// The 54 bytes of a bitmap's file and info headers, as an outside JPEG tool
// writes them: width x height pixels (a negative height: top line first) of
// bitCount bits, sizeImage bytes of pixel data named, the pixels right after.
inline Bytes bitmapHeaders(int32_t width, int32_t height, uint16_t bitCount, uint32_t sizeImage)
{
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    scansim::putLE32(b, 10, 54);
    scansim::putLE32(b, 14, 40);
    scansim::putLE32(b, 18, static_cast<uint32_t>(width));
    scansim::putLE32(b, 22, static_cast<uint32_t>(height));
    scansim::putLE16(b, 26, 1);
    scansim::putLE16(b, 28, bitCount);
    scansim::putLE32(b, 34, sizeImage);
    return b;
}

// A page of real JPEG data for the simulator.
inline scansim::Page jpegPage(uint32_t width, uint32_t height, int seed = 0, int components = 3,
                              size_t blockSize = 16384, int quality = 90)
{
    scansim::Page p;
    p.width = width;
    p.height = height;
    p.bytesPerPixel = static_cast<uint8_t>(components);
    p.jpeg = scansim::makeTestJpeg(static_cast<int>(width), static_cast<int>(height), components, quality, seed);
    p.blockSize = blockSize;
    return p;
}

// One device of a protocol class, its simulator and a private temporary folder.
class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override { close(); }

    // Closes the device and stops the simulator.
    void close()
    {
        if (handle != nullptr) {
            EXPECT_EQ(lld_close_device(handle), 0);
        }
        handle = nullptr;
        if (sim)
            sim->stop();
    }

    // Starts the simulator of the platform's dialect on its fixed port and opens the device.
    void open(UINT8 platform, const scansim::Scenario& scenario, const char* name = "")
    {
        sim.reset(new scansim::ScanSim(dialectOf(platform), scenario));
        ASSERT_TRUE(sim->start("127.0.0.1", scansim::scannerPort(platform)));
        tagDevice dev = netDevice(platform, name);
        ASSERT_EQ(lld_open_device(&dev, &handle), 0);
    }

    // Sets the parameters and starts the job.
    void start(tagScanParameter param)
    {
        ASSERT_EQ(lld_set_scan_param(handle, &param), 0);
        ASSERT_EQ(lld_start_scan(handle), 0);
    }

    driver_test::PrivateRoot root;
    driver_test::ScaledClock clock{50};
    std::unique_ptr<scansim::ScanSim> sim;
    DeviceHandle handle = nullptr;
};

}  // namespace scan_test
