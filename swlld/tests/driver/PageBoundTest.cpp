// Pages a hostile device claims beyond what the job can bring are refused at
// once, before any buffer of their size: JPEG frames, raw block records, the
// outside tool's bitmap and the device's window; pages within the bound pass.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CScannerBase.h"
#include "CTScanner_A3.h"
#include "lldscan/ScanTestSupport.h"
#include "testing/MemoryBound.h"
#include "testing/Waits.h"

namespace {

using scan_test::jpegPage;
using scan_test::plainParameters;
using scan_test::readScan;
using scan_test::ScanRun;
using scansim::Bytes;
using scansim::Page;
using scansim::Scenario;

const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new scan_test::PrivateNetwork);

using PageBoundScan = scan_test::ScanFixture;

// The job of most cases: colour from the feeder at 150 dpi, 620 x 880 pixels.
// Its bound is a tenth more and 128 pixels of overscan: 810 x 1096.
constexpr UINT32 kJobWidth = 620, kJobHeight = 880;
constexpr UINT32 kBoundWidth = 810, kBoundHeight = 1096;
// The largest page of platform 13 at 150 dpi (11.7 x 17 inches).
constexpr UINT32 kLargestWidth = 1755, kLargestHeight = 2550;
// The paper table's long paper (210 x 1200 mm) at 150 dpi.
constexpr UINT32 kLongPaperWidth = 1240, kLongPaperHeight = 7086;
// Peak resident memory a case may reach: a page of the claimed size would
// need gigabytes.
constexpr long kMemoryLimitMb = 300;

tagScanParameter feederJob()
{
    return plainParameters(1, 4, 150, kJobWidth, kJobHeight);
}

tagScanParameter longPaperJob()
{
    return plainParameters(1, 2, 150, kLongPaperWidth, kLongPaperHeight);
}

tagScanParameter rawJob()
{
    tagScanParameter p = feederJob();
    p.ScanDataType = 1;
    return p;
}

// Automatic paper size: the device's page decides (grey keeps a page of the
// model's largest size small).
tagScanParameter automaticSize(int colour = 2, int scanDataType = 0)
{
    tagScanParameter p = plainParameters(1, colour, 150, 0, 0);
    p.MixedSize = 1;
    p.ScanDataType = static_cast<UINT8>(scanDataType);
    return p;
}

Page claiming(uint32_t width, uint32_t height, bool progressive = false)
{
    Page p;
    p.width = width;
    p.height = height;
    p.jpeg = scansim::makeClaimingJpeg(width, height, 3, progressive);
    return p;
}

// Raw colour lines of the job's width; the block headers may lie.
Page rawLines(uint32_t claimedWidth, uint32_t claimedLines, int64_t endLines = -1)
{
    Page p;
    p.width = kJobWidth;
    p.height = kJobHeight;
    p.dataType = 0;
    p.blockSize = kJobWidth * 3 * 100;
    p.raw.assign(static_cast<size_t>(kJobWidth) * kJobHeight * 3, 0x80);
    p.claimedWidth = claimedWidth;
    p.claimedLinesPerBlock = claimedLines;
    p.endLines = endLines;
    return p;
}

struct Case {
    const char* what;
    UINT8 platform;
    const char* model;
    tagScanParameter param;
    Page page;
    UINT32 width, height;  // the page delivered; 0 x 0: refused with 3
};

std::vector<Case> cases()
{
    return {
        {"a frame 36000 pixels wide", 13, "RV5130LQ", feederJob(), claiming(36000, kJobHeight), 0, 0},
        {"a frame 39000 lines long", 13, "RV5130LQ", feederJob(), claiming(kJobWidth, 39000), 0, 0},
        {"a frame of 36000 x 39000", 13, "RV5130LQ", feederJob(), claiming(36000, 39000), 0, 0},
        {"a progressive frame of 36000 x 39000", 13, "RV5130LQ", feederJob(), claiming(36000, 39000, true), 0, 0},
        {"one pixel wider than the bound", 13, "RV5130LQ", feederJob(), jpegPage(kBoundWidth + 1, kJobHeight), 0, 0},
        {"one line longer than the bound", 13, "RV5130LQ", feederJob(), jpegPage(kJobWidth, kBoundHeight + 1), 0, 0},
        {"exactly the bound", 13, "RV5130LQ", feederJob(), jpegPage(kBoundWidth, kBoundHeight), kJobWidth,
         kJobHeight},
        {"automatic size: the model's largest page", 13, "RV5130LQ", automaticSize(),
         jpegPage(kLargestWidth, kLargestHeight, 1, 1), kLargestWidth, kLargestHeight},
        {"long paper", 13, "RV5130LQ", longPaperJob(), jpegPage(kLongPaperWidth, kLongPaperHeight, 1, 1),
         kLongPaperWidth, kLongPaperHeight},
        {"automatic size: a frame of 36000 x 39000", 13, "RV5130LQ", automaticSize(), claiming(36000, 39000), 0, 0},
        {"32-byte dialect: a frame of 36000 x 39000", 7, "FD7700 Scanner", feederJob(), claiming(36000, 39000), 0,
         0},
        {"32-byte dialect, sheet feeder: a frame of 36000 x 39000", 1, "KV1020 Scanner", feederJob(),
         claiming(36000, 39000), 0, 0},
        {"raw blocks claiming 39000 lines each", 13, "RV5130LQ", rawJob(), rawLines(0, 39000), 0, 0},
        {"raw blocks claiming 36000 pixels a line", 13, "RV5130LQ", rawJob(), rawLines(36000, 0), 0, 0},
        {"a mixed-size raw page closed at 39000 lines", 13, "RV5130LQ", automaticSize(4, 1),
         rawLines(0, 0, 39000), 0, 0},
        {"raw blocks of a sheet feeder claiming 39000 lines each", 1, "KV1020 Scanner", feederJob(),
         rawLines(0, 39000), 0, 0},
    };
}

TEST(PageBound, WhereTheDeviceSizesThePageTheModelsLargestPageBoundsIt)
{
    // Pixels at 150 dpi of a length in millimetres.
    auto px = [](double mm) { return static_cast<UINT64>(mm * 150 / 25.4); };
    struct BoundCase {
        const char* what;
        UINT8 platform;
        int source;
        UINT64 width, height;  // a page of the model
        bool admitted;
    } cases[] = {
        {"A3 flatbed: A3", 13, 0, px(297), px(432), true},
        {"A3 flatbed: no long paper", 13, 0, px(297), px(1200), false},
        {"A3 feeder: long paper", 13, 1, px(300), px(1200), true},
        {"A3 feeder: wider than the model", 13, 1, px(380), px(420), false},
        {"letter-wide flatbed: legal", 15, 0, px(216), px(356), true},
        {"letter-wide flatbed: A3 width", 15, 0, px(297), px(356), false},
        {"letter-wide automatic source: long paper", 15, 4, px(216), px(1200), true},
        {"32-byte dialect feeder: long paper", 7, 1, px(216), px(1200), true},
        {"32-byte dialect feeder: longer than long paper", 7, 1, px(216), px(1500), false},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PageBound bound = CScannerBase::pageBoundOf({c.platform, c.source, 150, 0, 0, true});
        EXPECT_EQ(bound.admits(c.width, c.height, 3), c.admitted);
    }
    // A job's own page at the device's resolution, with a tenth and the overscan.
    const PageBound own = CScannerBase::pageBoundOf({13, 1, 150, kJobWidth, kJobHeight, false});
    EXPECT_EQ(own.width, kBoundWidth);
    EXPECT_EQ(own.height, kBoundHeight);
    EXPECT_FALSE(own.admits(kJobWidth, kJobHeight, 5)) << "no decoder makes five bytes a pixel";
}

// A protocol object whose page buffer a test may ask for directly.
class BufferProbe : public CTScanner_A3 {
public:
    using CScannerBase::ensureImageBuffer;
};

TEST(PageBound, ThePageBufferHoldsAPageOfTheBoundAndNeverMore)
{
    BufferProbe scanner;
    tagScanParameter job = feederJob();
    ASSERT_EQ(scanner.SetScanParameter(&job), 0);
    const UINT64 limit = scanner.pageBufferLimit();
    const UINT64 boundPage = static_cast<UINT64>(kBoundWidth) * kBoundHeight * 3;
    EXPECT_TRUE(scanner.ensureImageBuffer(boundPage));
    EXPECT_GE(scanner.geometry().imageBufferSize, boundPage);
    EXPECT_FALSE(scanner.ensureImageBuffer(limit + 1));
    EXPECT_LE(scanner.geometry().imageBufferSize, limit);
}

TEST_F(PageBoundScan, PagesBeyondTheJobsBoundAreRefusedAtOnceAndPagesWithinItDelivered)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Scenario s;
        s.pages = {c.page};
        open(c.platform, s, c.model);
        kovrel_testing::MemoryBound memory;
        start(c.param);
        ScanRun run = readScan(handle, 120);
        if (c.width == 0) {
            EXPECT_EQ(run.finalCode, ERROR_Other);
            EXPECT_TRUE(run.pages.empty());
            EXPECT_LT(run.seconds, 20.0 * kovrel_testing::timeScale()) << "refused at once";
        } else {
            ASSERT_TRUE(run.scanEnded) << run.finalCode;
            ASSERT_EQ(run.pages.size(), 1u);
            EXPECT_EQ(run.pages[0].info.ImageWidth, c.width);
            EXPECT_EQ(run.pages[0].info.ImageHeight, c.height);
            EXPECT_EQ(run.pages[0].data.size(),
                      static_cast<size_t>(run.pages[0].info.ImageBytesPerLine) * c.height);
        }
        EXPECT_LT(memory.peakMb(), kMemoryLimitMb) << "MB of peak resident memory";
        close();
    }
}

TEST_F(PageBoundScan, ADeviceWindowBeyondTheModelsLargestPageEndsThePanelScanBeforeItsPages)
{
    // A panel-started scan without a size takes the device's window (platform
    // 13, hundredths of an inch at the scan resolution: here device pixels).
    struct WindowCase {
        int16_t right, bottom;
        UINT32 width, height;  // the page delivered; 0 x 0: refused with 3
    } windows[] = {{30000, 30000, 0, 0}, {kJobWidth, kJobHeight, kJobWidth, kJobHeight}};
    for (const WindowCase& w : windows) {
        SCOPED_TRACE(w.right);
        Scenario s;
        s.pages = {jpegPage(kJobWidth, kJobHeight, 3)};
        Bytes settings(128, 0);
        scansim::putLE16(settings, 8, static_cast<uint16_t>(w.bottom));
        scansim::putLE16(settings, 10, static_cast<uint16_t>(w.right));
        s.payload[scansim::e_A3_GetScanJobSettings] = settings;
        open(13, s, "RV5130LQ");
        tagScanParameter p = plainParameters(1, 4, 150, 0, 0);
        p.PushScanFlag = 1;
        kovrel_testing::MemoryBound memory;
        start(p);
        ScanRun run = readScan(handle, 60);
        if (w.width == 0) {
            EXPECT_EQ(run.finalCode, ERROR_Other);
            EXPECT_TRUE(run.pages.empty());
        } else {
            ASSERT_TRUE(run.scanEnded) << run.finalCode;
            ASSERT_EQ(run.pages.size(), 1u);
            EXPECT_EQ(run.pages[0].info.ImageWidth, w.width);
            EXPECT_EQ(run.pages[0].info.ImageHeight, w.height);
        }
        EXPECT_LT(memory.peakMb(), kMemoryLimitMb) << "MB of peak resident memory";
        close();
    }
}

TEST_F(PageBoundScan, AnOutsideToolsBitmapClaimingAHugePageIsRefused)
{
    // A 24-bit bitmap header of 36000 x 39000 pixels followed by one line.
    Bytes bmp = scan_test::bitmapHeaders(36000, 39000, 24, 0);
    bmp.resize(bmp.size() + 36000 * 3, 0x40);
    const std::string prepared = root.tmp("claiming.bmp");
    kovrel_testing::writeFile(prepared, std::string(bmp.begin(), bmp.end()));
    const std::string tool = root.tmp("claiming-tool");
    kovrel_testing::writeFile(tool, "#!/bin/sh\ncat '" + prepared + "' > \"$4\"\n");
    chmod(tool.c_str(), 0755);
    Scenario s;
    s.pages = {jpegPage(kJobWidth, kJobHeight, 1)};
    open(15, s, "RV5150LQ");
    ASSERT_EQ(lld_set_jpegtool_path(handle, tool.c_str()), 0);
    kovrel_testing::MemoryBound memory;
    start(feederJob());
    ScanRun run = readScan(handle, 60);
    EXPECT_EQ(run.finalCode, ERROR_Other);
    EXPECT_TRUE(run.pages.empty());
    EXPECT_LT(memory.peakMb(), kMemoryLimitMb) << "MB of peak resident memory";
}

}  // namespace
