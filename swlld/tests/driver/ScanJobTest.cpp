// Whole scans through the lld_ functions against the scanner simulator, for each protocol class.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CTScanner.h"
#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "ScanTestSupport.h"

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

// One device of a protocol class, its simulator and a private temporary folder.
class ScanJob : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override
    {
        if (handle != nullptr)
            lld_close_device(handle);
        handle = nullptr;
        if (sim)
            sim->stop();
    }

    // Starts the simulator of the platform's dialect on its fixed port and opens the device.
    void open(UINT8 platform, const Scenario& scenario, const char* name = "")
    {
        sim.reset(new ScanSim(scan_test::dialectOf(platform), scenario));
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

    PrivateRoot root;
    ScaledClock clock{50};
    std::unique_ptr<ScanSim> sim;
    DeviceHandle handle = nullptr;
};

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
    EXPECT_EQ(lld_close_device(handle), 0);
    handle = nullptr;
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

}  // namespace
