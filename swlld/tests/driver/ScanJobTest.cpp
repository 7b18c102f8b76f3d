// Whole scans through the lld_ functions against the scanner simulator, for each protocol class.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CTScanner.h"
#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "lldscan/ScanTestSupport.h"
#include "testing/Waits.h"

namespace {

using driver_test::PrivateRoot;
using driver_test::ScaledClock;
using scan_test::djpeg;
using scan_test::jpegPage;
using scan_test::netDevice;
using scan_test::Picture;
using scan_test::plainParameters;
using scan_test::readScan;
using scan_test::ScanRun;
using scansim::Bytes;
using scansim::Dialect;
using scansim::Page;
using scansim::Scenario;
using scansim::ScanSim;

const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new scan_test::PrivateNetwork);

using ScanJob = scan_test::ScanFixture;

// The page record of a raw colour page of the given size.
void expectColourRecord(const TagPageInfo& info, uint32_t width, uint32_t height, int dpi)
{
    EXPECT_EQ(info.DataType, 0);
    EXPECT_EQ(info.ColorMode, 4);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.Resolution, dpi);
    EXPECT_EQ(info.ImageWidth, width);
    EXPECT_EQ(info.ImageHeight, height);
    EXPECT_EQ(info.ImageBytesPerLine, 3 * width);
}

TEST_F(ScanJob, A3DuplexFeederDeliversThreeJpegPagesAsTheirDecodedPixels)
{
    // Platform 15 scans 150 dpi natively; the pages have the job's size, so
    // that nothing is cut, centred or scaled.
    Scenario s;
    s.pages = {jpegPage(620, 880, 1), jpegPage(620, 880, 2), jpegPage(620, 880, 3)};
    s.pages[1].duplexSide = 2;
    open(15, s, "RV5150LQ");
    start(plainParameters(2, 4, 150, 620, 880));
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << "ended with " << run.finalCode;
    ASSERT_EQ(run.pages.size(), 3u);
    scan_test::expectPageSequence(run, 3);
    for (size_t i = 0; i < 3; ++i) {
        expectColourRecord(run.pages[i].info, 620, 880, 150);
        EXPECT_EQ(run.pages[i].info.isAutoSrcADF, 2);
        Picture expected = djpeg(s.pages[i].jpeg);
        ASSERT_EQ(expected.components, 3);
        EXPECT_TRUE(run.pages[i].data == expected.pixels) << "page " << i + 1;
    }
    EXPECT_EQ(lld_end_scan(handle), 0);
}

TEST_F(ScanJob, PacketDuplexFeederDeliversThreeJpegPagesAsTheirDecodedPixels)
{
    // Platform 7 (CTScanner): duplex jobs turn the pages that start while
    // the device's page counter is even (the second one here).
    Scenario s;
    s.pages = {jpegPage(400, 300, 1), jpegPage(400, 300, 2), jpegPage(400, 300, 3)};
    s.pages[1].sameSheet = true;
    open(7, s, "FD7700 Scanner");
    start(plainParameters(2, 4, 300, 400, 300));
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << "ended with " << run.finalCode;
    ASSERT_EQ(run.pages.size(), 3u);
    scan_test::expectPageSequence(run, 3);
    for (size_t i = 0; i < 3; ++i) {
        expectColourRecord(run.pages[i].info, 400, 300, 300);
        Picture expected = djpeg(s.pages[i].jpeg);
        Bytes want = i == 1 ? scan_test::turned180(expected) : expected.pixels;
        EXPECT_TRUE(run.pages[i].data == want) << "page " << i + 1;
    }
}

TEST_F(ScanJob, InterleavingDuplexFeederDeliversTheBackSideAfterItsFront)
{
    // Platform 1 (CTScanner_M): the first sheet's back side comes block by
    // block between its front blocks; the second sheet has a front only.
    Scenario s;
    Page front1 = jpegPage(320, 240, 1, 3, 2000);
    auto back1 = std::make_shared<Page>(jpegPage(320, 240, 2, 3, 2000));
    front1.interleavedBack = back1;
    s.pages = {front1, jpegPage(320, 240, 3)};
    open(1, s, "KV1020 Scanner");
    start(plainParameters(2, 4, 300, 320, 240));
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << "ended with " << run.finalCode;
    ASSERT_EQ(run.pages.size(), 3u);
    scan_test::expectPageSequence(run, 3);
    const Bytes* sources[] = {&front1.jpeg, &back1->jpeg, &s.pages[1].jpeg};
    for (size_t i = 0; i < 3; ++i) {
        expectColourRecord(run.pages[i].info, 320, 240, 300);
        EXPECT_TRUE(run.pages[i].data == djpeg(*sources[i]).pixels) << "page " << i + 1;
    }
    auto* scanner = static_cast<CTScanner_M*>(handle);
    EXPECT_TRUE(scanner->autoDuplex());
}

// ---- cancel, device aborts, broken connections, bad data -------------------

struct ClassCase {
    UINT8 platform;
    const char* name;
    int source;
    uint32_t width, height;
    int dpi;
};

// One plain feeder job per protocol class (platform 11 cancels from the scan
// thread, platform 15 from the caller's thread).
const ClassCase kClasses[] = {
    {11, "RV5120LQ", 1, 600, 900, 300},
    {15, "RV5150LQ", 1, 620, 880, 150},
    {7, "FD7700 Scanner", 1, 400, 300, 300},
    {1, "KV1020 Scanner", 1, 320, 240, 300},
};

Scenario pagesOf(const ClassCase& c, int count)
{
    Scenario s;
    for (int i = 0; i < count; ++i)
        s.pages.push_back(jpegPage(c.width, c.height, i + 1));
    return s;
}

TEST_F(ScanJob, CancelFromASecondThreadEndsTheReadLoopWith16)
{
    // A clock 20 times fast, not 50: the driver's read time-out (90 s) lasts
    // 4.5 s (longer by the time scale), so that a loaded machine has seconds,
    // not fractions of one, to cancel while the device holds.
    ScaledClock slower(20);
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        Scenario s = pagesOf(c, 3);
        // After the first page the device sends more only when let go.
        s.holdAfterPages = 1;
        open(c.platform, s, c.name);
        start(plainParameters(c.source, 4, c.dpi, c.width, c.height));
        // The user cancels while the device holds after its first page, once
        // that page has begun to reach the caller. Platform 15 tells the
        // device at once; for the others the device then sends the page with
        // which the scan thread's next read tells it.
        const uint32_t pageEnd = scan_test::dialectOf(c.platform) == Dialect::A3 ? uint32_t(scansim::e_A3_ImageEnd)
                                                                                 : uint32_t(scansim::e_EndPage);
        std::atomic<bool> firstPageBegun{false};
        std::thread canceller([&]() {
            EXPECT_TRUE(kovrel_testing::waitForState("the first page sent and begun at the caller", [&] {
                const std::vector<uint32_t> events = sim->streamEvents();
                return firstPageBegun.load() && std::find(events.begin(), events.end(), pageEnd) != events.end();
            }));
            EXPECT_EQ(lld_cancel_scan(handle), 0);
            sim->letPageGo();
        });
        ScanRun run = readScan(handle, 30, 4096, nullptr, [&](size_t pages) {
            if (pages == 1)
                firstPageBegun.store(true);
        });
        canceller.join();
        EXPECT_EQ(run.finalCode, ERROR_Abortscanjob);
        EXPECT_EQ(run.pages.size(), 1u);
        // Closing waits for the scan thread.
        EXPECT_EQ(lld_close_device(handle), 0);
        handle = nullptr;
        sim->stop();
        std::vector<uint32_t> messages = sim->messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), 3u), messages.end())
            << "the device was told (both dialects name the cancel 3)";
    }
}

TEST_F(ScanJob, DeviceAbortAfterTwoPagesDeliversThemAndThenItsCode)
{
    struct Case {
        ClassCase device;
        uint32_t reason;
        int code;
    } cases[] = {
        {kClasses[1], 0, ERROR_CancelByDevice},
        {{14, "RV6100", 1, 448, 880, 100 + 50}, 5, ERROR_ADFMixedUnsupported},  // platform 14 maps its reason
        {kClasses[2], 7, ERROR_PaperJam},
        {kClasses[3], 0, ERROR_CancelByDevice},
        {kClasses[3], 3, ERROR_IsolatedDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device.name) + " reason " + std::to_string(c.reason));
        Scenario s = pagesOf(c.device, 3);
        s.abortAfterPages = 2;
        s.abortStatus = c.reason;
        open(c.device.platform, s, c.device.name);
        start(plainParameters(c.device.source, 4, c.device.dpi, c.device.width, c.device.height));
        ScanRun run = readScan(handle);
        EXPECT_EQ(run.pages.size(), 2u);
        EXPECT_EQ(run.finalCode, c.code);
        for (size_t i = 0; i < run.pages.size(); ++i)
            EXPECT_EQ(run.pages[i].data.size(), 3u * c.device.width * c.device.height) << "page " << i + 1;
        close();
    }
}

TEST_F(ScanJob, AConnectionDroppedInsideAPageEndsWithAnErrorInBoundedTime)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        Scenario s = pagesOf(c, 3);
        // The connection closes in the middle of the second page's data.
        s.cutStreamAfterBytes = s.pages[0].jpeg.size() + s.pages[1].jpeg.size() / 2 + 600;
        open(c.platform, s, c.name);
        start(plainParameters(c.source, 4, c.dpi, c.width, c.height));
        ScanRun run = readScan(handle, 30);
        EXPECT_NE(run.finalCode, -1) << "the loop ended";
        EXPECT_TRUE(run.finalCode == ERROR_NoConnet || run.finalCode == ERROR_ConnectionLost) << run.finalCode;
        EXPECT_LE(run.pages.size(), 1u) << "no broken page is delivered";
        EXPECT_LT(run.seconds, 10.0 * kovrel_testing::timeScale());
        close();
    }
}

TEST_F(ScanJob, ASilentDeviceEndsTheJobWithAnErrorInBoundedTime)
{
    // The fixture's clock: every wait for the device, also those before the
    // silence, stays long enough (at least 0.6 s) for a loaded machine.
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        Scenario s = pagesOf(c, 3);
        s.silentAfterPages = 1;
        open(c.platform, s, c.name);
        start(plainParameters(c.source, 4, c.dpi, c.width, c.height));
        ScanRun run = readScan(handle, 30);
        EXPECT_EQ(run.pages.size(), 1u);
        EXPECT_TRUE(run.finalCode == ERROR_NoConnet || run.finalCode == ERROR_ConnectionLost) << run.finalCode;
        close();
    }
}

TEST_F(ScanJob, MalformedDeviceDataEndsWithAnErrorCode)
{
    struct Case {
        ClassCase device;
        std::function<void(Scenario&)> spoil;
        int code;
    } cases[] = {
        // A stream packet whose cookie is wrong (the third data block).
        {kClasses[0], [](Scenario& s) { s.corruptPacketAt = 3; }, ERROR_Other},
        {kClasses[2], [](Scenario& s) { s.corruptPacketAt = 4; }, ERROR_Other},
        // The reply to the scan start names another message.
        {kClasses[3],
         [](Scenario& s) { s.faults[scansim::e_StartScanJob] = {scansim::Fault{scansim::Fault::WrongMessage, 0, {}}}; },
         ERROR_Other},
        // The reply to the scan start comes with the request's direction.
        {kClasses[1],
         [](Scenario& s) {
             s.faults[scansim::e_A3_StartScanJob] = {scansim::Fault{scansim::Fault::WrongDirection, 0, {}}};
         },
         ERROR_Other},
        // The stream ends inside a page.
        {kClasses[1], [](Scenario& s) { s.endInsidePage = true; }, ERROR_Other},
        {kClasses[3], [](Scenario& s) { s.endInsidePage = true; }, ERROR_Other},
        // Data that is no JPEG.
        {kClasses[1], [](Scenario& s) { s.pages[0].jpeg = Bytes(5000, 0x5A); }, ERROR_JpegCorrupt},
        {kClasses[2], [](Scenario& s) { s.pages[0].jpeg = Bytes(5000, 0x5A); }, ERROR_JpegCorrupt},
        // A grey page in a colour job.
        {kClasses[1], [](Scenario& s) { s.pages[0] = jpegPage(620, 880, 1, 1); }, ERROR_Other},
        {kClasses[3], [](Scenario& s) { s.pages[0] = jpegPage(320, 240, 1, 1); }, ERROR_Other},
        // The same, and the device hangs up at the unlock after the job: the
        // fault in the data that came first is the one reported.
        {kClasses[3],
         [](Scenario& s) {
             s.pages[0] = jpegPage(320, 240, 1, 1);
             s.faults[scansim::e_UnlockScanner] = {scansim::Fault{scansim::Fault::Close, 0, {}}};
         },
         ERROR_Other},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.device.name) + ", case " + std::to_string(i));
        Scenario s = pagesOf(c.device, 2);
        c.spoil(s);
        open(c.device.platform, s, c.device.name);
        start(plainParameters(c.device.source, 4, c.device.dpi, c.device.width, c.device.height));
        ScanRun run = readScan(handle, 30);
        EXPECT_EQ(run.finalCode, c.code);
        close();
    }
}

// ---- what the device is told ---------------------------------------------------------

// The payload of the last settings write the simulator received.
Bytes sentSettings(const ScanSim& sim, uint32_t message)
{
    Bytes last;
    for (const scansim::Request& r : sim.requests()) {
        if (r.message == message)
            last = r.payload;
    }
    return last;
}

TEST_F(ScanJob, A3SettingsRecordAtTheScanStartLiesAtItsOffsets)
{
    Scenario s;
    s.pages = {jpegPage(620, 880, 1)};
    open(15, s, "RV5150LQ");
    start(plainParameters(2, 4, 150, 620, 880));
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded);
    close();
    Bytes r = sentSettings(*sim, scansim::e_A3_SetScanJobSettings);
    ASSERT_EQ(r.size(), 128u);
    using scansim::getLE16;
    using scansim::getLE32;
    EXPECT_EQ(getLE32(r, 0), 14u) << "compressed data";
    EXPECT_EQ(getLE16(r, 4), 0) << "window top";
    EXPECT_EQ(getLE16(r, 6), 0) << "left";
    EXPECT_EQ(getLE16(r, 8), 880) << "bottom";
    EXPECT_EQ(getLE16(r, 10), 620) << "right";
    EXPECT_EQ(getLE16(r, 12 + 4), 880) << "the scannable area copies the window";
    EXPECT_EQ(r[28], 24) << "bits per pixel";
    EXPECT_EQ(r[29], 1) << "resolution index of 150 dpi";
    EXPECT_EQ(r[30], 2) << "colour";
    EXPECT_EQ(r[40], 13) << "media code of a 105 x 149 mm page";
    EXPECT_EQ(r[41], 4) << "duplex feeder";
    EXPECT_EQ(r[58], 1) << "compress mode";
    EXPECT_EQ(r[59], 0) << "mixed size";
    // Platform 15 resets the device's settings and locks first; the job ends
    // with the end message and the unlock.
    EXPECT_EQ(sim->messages(), (std::vector<uint32_t>{0, 8, 7, 2, 5, 4, 1}));
}

TEST_F(ScanJob, PacketSettingsRecordAtTheScanStartLiesAtItsOffsets)
{
    struct Case {
        UINT8 platform;
        const char* name;
        uint32_t flags;
        std::vector<uint32_t> messages;
    } cases[] = {{1, "KV1020 Scanner", 0x400, {0, 15, 8, 6, 7, 2, 1}}, {7, "FD7700 Scanner", 0x600, {0, 8, 6, 7, 2, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.pages = {jpegPage(320, 240, 1)};
        // The device's record: a scannable area only 100 hundredths wide.
        Bytes device(100, 0);
        scansim::putBE32(device, 56, 0x1000);
        scansim::putBE32(device, 80 + 8, 1400);
        scansim::putBE32(device, 80 + 12, 100);
        scansim::putBE32(device, 28, 0x77);
        s.payload[scansim::e_GetScanJobSettings] = device;
        open(c.platform, s, c.name);
        start(plainParameters(2, 4, 300, 320, 240));
        readScan(handle);
        close();
        Bytes r = sentSettings(*sim, scansim::e_SetScanJobSettings);
        ASSERT_EQ(r.size(), 100u);
        using scansim::getBE32;
        EXPECT_EQ(getBE32(r, 12), 300u) << "resolution";
        EXPECT_EQ(getBE32(r, 28), 0x77u) << "the device's own words stay";
        EXPECT_EQ(getBE32(r, 52), 0u) << "remote-scan word";
        EXPECT_EQ(getBE32(r, 56), 0x1000u | c.flags) << "source flags added to the device's";
        EXPECT_EQ(getBE32(r, 64), 0u) << "window top";
        EXPECT_EQ(getBE32(r, 68), 0u) << "left";
        EXPECT_EQ(getBE32(r, 72), 80u) << "bottom: 240 lines at 300 dpi";
        EXPECT_EQ(getBE32(r, 76), 100u) << "right, limited to the scannable area";
        EXPECT_EQ(getBE32(r, 96), 1u) << "colour";
        EXPECT_EQ(sim->messages(), c.messages);
    }
}

// Whether the device sent every page after the first only once the driver's data thread was done with the
// page ahead of it (then no page can have been decoded ahead), from the device's record of when each page went
// out whole and the data thread's of when it was done with each; and the figures of every page.
struct PagesLate {
    bool every = false;
    std::string figures;
};

// When the driver's data thread was done with each raw page of a job, in order, on the monotonic clock.
class RawPagesDone : public CScannerBase::RawPageWatcher {
public:
    void rawPageDone() override
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.push_back(now);
    }

    void restart()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.clear();
    }

    std::vector<std::chrono::steady_clock::time_point> times() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

PagesLate pagesCameLate(const std::vector<std::chrono::steady_clock::time_point>& sent,
                        const std::vector<std::chrono::steady_clock::time_point>& done, size_t pages)
{
    PagesLate late;
    if (sent.size() != pages || done.size() != pages) {
        late.figures = std::to_string(sent.size()) + " pages sent, " + std::to_string(done.size()) + " done";
        return late;
    }
    late.every = true;
    for (size_t i = 1; i < pages; ++i) {
        const double ms = std::chrono::duration<double, std::milli>(sent[i] - done[i - 1]).count();
        late.every = late.every && ms > 0;
        char line[160];
        std::snprintf(line, sizeof line, "%spage %zu went out %.1f ms %s page %zu was decoded", i > 1 ? ", " : "",
                      i + 1, ms > 0 ? ms : -ms, ms > 0 ? "after" : "before", i);
        late.figures += line;
    }
    return late;
}

TEST_F(ScanJob, PagesComingFasterThanTheDecoderAreDecodedAheadAndArriveAsTheirDecodedPixels)
{
    // Large pages of little data: the device sends them far faster than one
    // thread decodes them, so the pages behind the first are decoded ahead.
    // That holds only while the simulated device gets a processor: on a busy
    // machine it may send each page only after the data thread has finished
    // the one before, and then the data thread rightly decodes every page
    // itself. A scan without a page decoded ahead is run again only when the
    // device's record shows exactly that (up to 5 runs); any other such scan
    // fails at once. Every run must deliver the decoded pixels.
    struct Case {
        UINT8 platform;
        const char* name;
    } cases[] = {{13, "RV5130LQ"}, {7, "FD7700 Scanner"}};
    constexpr size_t kPages = 4;
    constexpr int kRuns = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        for (size_t i = 0; i < kPages; ++i)
            s.pages.push_back(jpegPage(2480, 3508, static_cast<int>(i) + 1, 3, 65536, 20));
        std::vector<Bytes> expected;
        for (const auto& page : s.pages)
            expected.push_back(djpeg(page.jpeg).pixels);
        for (int attempt = 1;; ++attempt) {
            SCOPED_TRACE("run " + std::to_string(attempt));
            // Kept beyond the test: a job that an assertion leaves running is closed only after it.
            static RawPagesDone done;
            done.restart();
            open(c.platform, s, c.name);
            static_cast<CScannerBase*>(handle)->watchRawPages(&done);
            start(plainParameters(1, 4, 300, 2480, 3508));
            ScanRun run = readScan(handle, 60, 1u << 20);
            ASSERT_TRUE(run.scanEnded) << "ended with " << run.finalCode;
            ASSERT_EQ(run.pages.size(), kPages);
            scan_test::expectPageSequence(run, kPages);
            for (size_t i = 0; i < kPages; ++i) {
                expectColourRecord(run.pages[i].info, 2480, 3508, 300);
                EXPECT_TRUE(run.pages[i].data == expected[i]) << "page " << i + 1;
            }
            const UINT32 decodedAhead = static_cast<CScannerBase*>(handle)->pagesDecodedAhead();
            close();
            if (decodedAhead > 0)
                break;
            const PagesLate late = pagesCameLate(sim->pagesSent(), done.times(), kPages);
            ASSERT_TRUE(late.every) << "no page was decoded ahead, though the device sent them faster: "
                                    << late.figures;
            ASSERT_LT(attempt, kRuns) << "no page was decoded ahead in " << kRuns
                                      << " scans, each of whose pages the device sent late: " << late.figures;
            std::fprintf(stderr, "%s, run %d: run again, every page came after the one before was decoded: %s\n",
                         c.name, attempt, late.figures.c_str());
        }
    }
}

TEST_F(ScanJob, StartingTwiceRunsOneJob)
{
    Scenario s;
    s.pages = {jpegPage(320, 240, 1)};
    open(1, s, "KV1020 Scanner");
    tagScanParameter p = plainParameters(1, 4, 300, 320, 240);
    ASSERT_EQ(lld_set_scan_param(handle, &p), 0);
    EXPECT_EQ(lld_start_scan(handle), 0);
    EXPECT_EQ(lld_start_scan(handle), 0);
    ScanRun run = readScan(handle);
    EXPECT_TRUE(run.scanEnded);
    close();
    std::vector<uint32_t> m = sim->messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), uint32_t(scansim::e_StartScanJob)), 1);
}

}  // namespace
