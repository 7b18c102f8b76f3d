// Whole scan jobs through the adapter and the real driver against the scanner simulator:
// pages in order as the decoder sees them, the resource gates, cancels and a cut connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "JobTestSupport.h"
#include "lldscan/ScanTestSupport.h"
#include "testing/MemoryBound.h"
#include "testing/Waits.h"
#include "TempSpace.h"

using kovrel::ScanStatus;
using kovrel::LLD::LLDDriver;
using scan_test::djpeg;
using scan_test::jpegPage;
using scansim::Scenario;

namespace {

// Private network (the scanners' fixed ports), private mounts (TMPDIR on a
// roomy tmpfs), planted memory information; all before any thread starts.
class PrivateWorld : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string why;
        if (job_test::enterMountNamespace(&why)) {
            space.reset(new job_test::Tmpfs(2ul << 20));
            if (space->mounted())
                tmp.reset(new job_test::TmpDirOverride(space->path()));
        }
        job_test::plantMeminfo(getenv("KOVREL_ROOT"), 8ul << 20);
    }
    std::unique_ptr<job_test::Tmpfs> space;
    std::unique_ptr<job_test::TmpDirOverride> tmp;
};
const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new scan_test::PrivateNetwork);
const auto* const kWorld = ::testing::AddGlobalTestEnvironment(new PrivateWorld);

struct Device {
    int platform;
    const char* name;
    uint32_t width, height;
    unsigned short dpi;
};
// One scanner of each dialect, with pages of the job's size (nothing cut or scaled).
const Device kA3{13, "RV5130LQ", 620, 880, 150};
const Device kPacket{7, "FD7700 Scanner", 400, 300, 300};

// Colour feeder parameters in pixels with no effect on the pixels.
kovrel::ScanParams plainParams(const Device& d, kovrel::ScanSrc source = kovrel::ScanSrc::Adf)
{
    kovrel::ScanParams p;
    p.source = source;
    p.colorMode = kovrel::ColorMode::Color;
    p.resolution = kovrel::Resolution(d.dpi);
    p.unit = kovrel::PaperUnit::Pixel;
    p.width = d.width;
    p.height = d.height;
    p.imgProc.gamma = 10;
    p.imgProc.imageScale = 100;
    p.imgProc.whiteningData = {0, 0, 0, 0};
    return p;
}

class ScanJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        job_test::ensureApp();
    }
    void TearDown() override
    {
        if (sim)
            sim->stop();
        job_test::plantMeminfo(getenv("KOVREL_ROOT"), 8ul << 20);
    }

    // Starts the simulator of the device's dialect and makes its adapter.
    std::unique_ptr<LLDDriver> plug(const Device& d, const Scenario& s)
    {
        if (sim)
            sim->stop();
        sim.reset(new scansim::ScanSim(scan_test::dialectOf(static_cast<UINT8>(d.platform)), s));
        EXPECT_TRUE(sim->start("127.0.0.1", scansim::scannerPort(d.platform)));
        return std::make_unique<LLDDriver>(kovrel::SimpleScannerInfo(
            d.name, kovrel::Platform(d.platform), "127.0.0.1", {0, 0}, kovrel::ConnectionType::Network));
    }
    Scenario pages(const Device& d, int n)
    {
        Scenario s;
        for (int i = 0; i < n; ++i)
            s.pages.push_back(jpegPage(d.width, d.height, i + 1));
        return s;
    }

    driver_test::ScaledClock clock{50};
    std::unique_ptr<scansim::ScanSim> sim;
};

TEST_F(ScanJob, AThreePageFeederScanArrivesInOrderAsTheDecodedPixelsInBothDialects)
{
    for (const Device& d : {kA3, kPacket}) {
        SCOPED_TRACE(d.name);
        const Scenario s = pages(d, 3);
        auto driver = plug(d, s);
        job_test::JobRun run = job_test::runJob(*driver, plainParams(d));
        EXPECT_EQ(run.result, ScanStatus::Done);
        ASSERT_EQ(run.pages.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i + 1);
            const kovrel::ImageInfo& info = *run.pages[i].info;
            EXPECT_EQ(info.index, static_cast<int>(i + 1));
            EXPECT_EQ(info.dataFormat, 12);
            EXPECT_EQ(info.width, d.width);
            EXPECT_EQ(info.height, d.height);
            EXPECT_EQ(info.bytesPerLine, 3 * d.width);
            EXPECT_EQ(info.colorMode, kovrel::ColorMode::Color);
            EXPECT_EQ(info.resolution, kovrel::Resolution(d.dpi));
            EXPECT_EQ(run.pages[i].last, i == 2) << "only the third page ends the scan";
            const scan_test::Picture expected = djpeg(s.pages[i].jpeg);
            ASSERT_EQ(expected.components, 3);
            const QByteArray& got = *run.pages[i].data;
            ASSERT_EQ(static_cast<size_t>(got.size()), expected.pixels.size());
            EXPECT_EQ(std::memcmp(got.constData(), expected.pixels.data(), expected.pixels.size()), 0)
                << "the page's pixels are djpeg's";
        }
        EXPECT_FALSE(driver->isOpen()) << "the job closes the device";
    }
}

TEST_F(ScanJob, AnEmptyFeederIsReportedAndTheDeviceClosed)
{
    for (const Device& d : {kA3, kPacket}) {
        SCOPED_TRACE(d.name);
        Scenario s = pages(d, 1);
        // An A3 device answers the lock with "no paper" (5); the other dialect reports paper 0.
        s.adfPaper = 0;
        if (scan_test::dialectOf(static_cast<UINT8>(d.platform)) == scansim::Dialect::A3)
            s.status[scansim::e_A3_LockScanner] = 5;
        auto driver = plug(d, s);
        job_test::JobRun run = job_test::runJob(*driver, plainParams(d));
        EXPECT_EQ(run.result, ScanStatus::AdfEmpty);
        EXPECT_TRUE(run.pages.empty());
        EXPECT_FALSE(driver->isOpen());
    }
}

TEST_F(ScanJob, TheMemoryGateRefusesBelow400MBAndTheDiskGateOnAFullTemporaryFolder)
{
    const Device d = kA3;
    struct Case {
        const char* what;
        unsigned long memoryKiB;
        unsigned long tmpfsKiB;  // 0: the roomy one
        ScanStatus result;
    } cases[] = {
        {"399 MB available", 399ul * 1024, 0, ScanStatus::NoMemory},
        {"400 MB available", 400ul * 1024, 0, ScanStatus::Done},
        {"a full temporary folder", 8ul << 20, 64, ScanStatus::NoDiskSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tmpfsKiB != 0 && !job_test::inPrivateMountNamespace()) {
            ADD_FAILURE() << "no private mount namespace for the disk gate";
            continue;
        }
        job_test::plantMeminfo(getenv("KOVREL_ROOT"), c.memoryKiB);
        std::unique_ptr<job_test::Tmpfs> full;
        std::unique_ptr<job_test::TmpDirOverride> tmp;
        if (c.tmpfsKiB != 0) {
            full.reset(new job_test::Tmpfs(c.tmpfsKiB));
            ASSERT_TRUE(full->mounted()) << full->why();
            tmp.reset(new job_test::TmpDirOverride(full->path()));
        }
        auto driver = plug(d, pages(d, 1));
        job_test::JobRun run = job_test::runJob(*driver, plainParams(d));
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.pages.size(), c.result == ScanStatus::Done ? 1u : 0u);
        EXPECT_FALSE(driver->isOpen()) << "a refusal closes the device too";
    }
}

TEST_F(ScanJob, ACancelFromAnotherThreadEndsTheJobWithoutTheNextPage)
{
    struct Case {
        Device device;
        bool withStatus;
        ScanStatus result;
        size_t mostPages;
    } cases[] = {
        // The driver tells these devices of a cancel when its scan thread next
        // reads from them, so the page the device sends meanwhile may still come.
        {kA3, false, ScanStatus::Cancelled, 2},
        {kPacket, false, ScanStatus::Cancelled, 2},
        {kA3, true, ScanStatus::NoDiskSpace, 2},
    };
    // A slower test clock: the driver's read time-out (90 s) becomes 9 s, and
    // longer by the test's time scale, while the device holds for the cancel.
    driver_test::ScaledClock slower(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device.name) + (c.withStatus ? ", abort(NoDiskSpace)" : ", abort()"));
        Scenario s = pages(c.device, 3);
        // The device sends two pages (the adapter hands on the first once the second has begun) and
        // then holds until the cancel comes.
        s.holdAfterPages = 2;
        auto driver = plug(c.device, s);
        std::thread canceller;
        LLDDriver* adapter = driver.get();
        scansim::ScanSim* device = sim.get();
        job_test::JobRun run = job_test::runJob(*driver, plainParams(c.device), [&](const job_test::ReceivedPage& p) {
            if (p.info->index != 1)
                return;
            // As the main window's cancel thread does; once the cancel is made, the
            // device sends the page with whose first read the driver tells it.
            canceller = std::thread([adapter, device, &c] {
                if (c.withStatus)
                    adapter->abort(ScanStatus::NoDiskSpace);
                else
                    adapter->abort();
                device->letPageGo();
            });
        });
        if (canceller.joinable())
            canceller.join();
        EXPECT_EQ(run.result, c.result);
        EXPECT_GE(run.pages.size(), 1u);
        EXPECT_LE(run.pages.size(), c.mostPages) << "nothing after the cancel";
        EXPECT_FALSE(driver->isOpen());
    }
}

TEST_F(ScanJob, APageClaimingGigabytesEndsTheJobAtOnceWithoutItsMemory)
{
    // The device answers the job with a few hundred bytes of JPEG whose frame
    // claims 36000 x 39000 pixels (4.2 GB of colour).
    for (const Device& d : {kA3, kPacket}) {
        SCOPED_TRACE(d.name);
        Scenario s = pages(d, 1);
        s.pages[0].jpeg = scansim::makeClaimingJpeg(36000, 39000);
        auto driver = plug(d, s);
        kovrel_testing::MemoryBound memory;
        // Counted on the time the test could run.
        kovrel_testing::RunnableTime took;
        job_test::JobRun run = job_test::runJob(*driver, plainParams(d), nullptr, 60000);
        const double seconds = took.runnableMs() / 1000.0;
        // The driver's 3: a page that does not fit the job.
        EXPECT_EQ(run.result, ScanStatus::UnknownError) << static_cast<int>(run.result);
        EXPECT_TRUE(run.pages.empty());
        EXPECT_LT(seconds, 20.0 * kovrel_testing::timeScale()) << "refused at once";
        EXPECT_LT(memory.peakMb(), 300) << "MB of peak resident memory";
        EXPECT_FALSE(driver->isOpen());
    }
}

TEST_F(ScanJob, ACutConnectionEndsTheJobWithAnError)
{
    for (const Device& d : {kA3, kPacket}) {
        SCOPED_TRACE(d.name);
        Scenario s = pages(d, 3);
        s.cutStreamAfterBytes = s.pages[0].jpeg.size() + s.pages[1].jpeg.size() / 2 + 600;
        auto driver = plug(d, s);
        job_test::JobRun run = job_test::runJob(*driver, plainParams(d), nullptr, 60000);
        EXPECT_TRUE(kovrel::isError(run.result)) << static_cast<int>(run.result);
        EXPECT_LE(run.pages.size(), 1u) << "no broken page is delivered";
        EXPECT_FALSE(driver->isOpen());
    }
}

}  // namespace
