// Scan features end to end: manual duplex, mixed sizes, flatbed, raw lines, JPEG passed on,
// black and white, device-resolution and percentage scaling, the outside JPEG tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "lldscan/ScanTestSupport.h"

namespace {

using scan_test::djpeg;
using scan_test::jpegPage;
using scan_test::Picture;
using scan_test::plainParameters;
using scan_test::readScan;
using scan_test::ScanRun;
using scansim::Bytes;
using scansim::Page;
using scansim::Scenario;

using ScanFeature = scan_test::ScanFixture;

// Notifications of the scan callback, in order.
struct Notes {
    // Guards seen. noteCallback appends under it and the duplex test reads under it, so the list
    // stays consistent even when the callback runs on another thread than the test.
    std::mutex mutex;
    std::vector<EscanNotification> seen;
};

// The context is the pointer handed to lld_set_callback_fun, cast back without a check, so it must
// be a Notes object that lives as long as notifications can arrive. Both unnamed arguments are
// ignored and only the kind of event is kept.
UINT32 noteCallback(void* context, EscanNotification what, UINT32, void*)
{
    auto* notes = static_cast<Notes*>(context);
    std::lock_guard<std::mutex> lock(notes->mutex);
    notes->seen.push_back(what);
    return 0;
}

// Runs a four-page job that pauses after two pages, then checks two things: the mark in the page
// records and the notifications gathered by noteCallback. With the pause after page 2, indexes 0
// and 1 must carry 0 and indexes 2 and 3 must carry 1.
TEST_F(ScanFeature, ManualDuplexTellsTheCallerAndMarksTheBackSides)
{
    struct Case {
        UINT8 platform;
        const char* name;
        uint32_t width, height;
        int dpi;
    } cases[] = {{13, "RV5130LQ", 620, 880, 150}, {1, "KV1020 Scanner", 320, 240, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        for (int i = 0; i < 4; ++i)
            s.pages.push_back(jpegPage(c.width, c.height, i + 1));
        s.manualDuplexAfterPages = 2;
        open(c.platform, s, c.name);
        Notes notes;
        // Registration needs the open handle and has to come before the start, otherwise the
        // notification that the wait begins could be missed.
        ASSERT_EQ(lld_set_callback_fun(handle, &noteCallback, &notes), 0);
        start(plainParameters(3, 4, c.dpi, c.width, c.height));
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(run.pages[i].info.isDADFBackSide, i >= 2 ? 1 : 0) << "page " << i + 1;
        close();
        std::lock_guard<std::mutex> lock(notes.mutex);
        // The whole list is compared, so a repeated, additional or swapped notification fails as
        // well as a lacking one.
        EXPECT_EQ(notes.seen, (std::vector<EscanNotification>{e_NotifyStartMannalDuplexWait,
                                                              e_NotifyEndMannalDuplexWait}));
    }
}

TEST_F(ScanFeature, MixedSizesArriveEachWithItsOwnGeometry)
{
    // Platform 13 keeps mixed sizes in the feeder; the decoded page decides the size.
    Scenario s;
    // The second page is smaller and the third larger than the first. A size carried over from the
    // page before would show at once, for example 620 instead of 400 columns on page 2.
    s.pages = {jpegPage(620, 880, 1), jpegPage(400, 560, 2), jpegPage(700, 1000, 3)};
    open(13, s, "RV5130LQ");
    // Width and height are passed as 0, so the request holds no size from which the expected
    // values below could have been copied.
    tagScanParameter p = plainParameters(1, 4, 150, 0, 0);
    p.MixedSize = 1;
    start(p);
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << run.finalCode;
    ASSERT_EQ(run.pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run.pages[i].info.ImageWidth, s.pages[i].width);
        EXPECT_EQ(run.pages[i].info.ImageHeight, s.pages[i].height);
        EXPECT_TRUE(run.pages[i].data == djpeg(s.pages[i].jpeg).pixels) << "page " << i + 1;
    }
}

// Source 0 selects the flatbed. One page is offered, and exactly one must arrive with its decoded
// pixels before the scan ends by itself. The source mark in the page record is checked for
// platform 13 alone.
TEST_F(ScanFeature, FlatbedScansOnePageInEveryClass)
{
    struct Case {
        UINT8 platform;
        const char* name;
        uint32_t width, height;
        int dpi;
    } cases[] = {{13, "RV5130LQ", 400, 500, 150}, {7, "FD7700 Scanner", 300, 200, 300}, {9, "KV9900", 240, 160, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.pages = {jpegPage(c.width, c.height, 4)};
        // Side 3 marks the simulated page as a flatbed page; the orientation and fitting tests
        // below give their flatbed pages the same value and their feeder pages 0.
        s.pages[0].duplexSide = 3;
        open(c.platform, s, c.name);
        start(plainParameters(0, 4, c.dpi, c.width, c.height));
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 1u);
        EXPECT_EQ(run.pages[0].info.ImageWidth, c.width);
        EXPECT_TRUE(run.pages[0].data == djpeg(s.pages[0].jpeg).pixels);
        if (c.platform == 13) {
            EXPECT_EQ(run.pages[0].info.isAutoSrcADF, 1) << "flatbed page";
        }
        close();
    }
}

// A JPEG page that fitting leaves as it is reaches the caller as decoded,
// with the same page record, whether the job asks for nothing of fitting or
// for a step that changes nothing (hole filling), in every class, colour and
// grey, through both the caller's 4096-byte pieces and pieces of whole lines.
TEST_F(ScanFeature, PagesFittingLeavesAsTheyAreReachTheCallerAsDecoded)
{
    struct Case {
        UINT8 platform;
        const char* name;
        int colour;
        int components;
        // Size of the caller's read buffer. A colour line has 620 * 3 = 1860 bytes and a grey one
        // 620, so those two values read whole lines, while 4096 ends inside a line: two colour
        // lines and 376 bytes of the third.
        UINT32 buffer;
    } cases[] = {{15, "RV5150LQ", 4, 3, 4096},       {15, "RV5150LQ", 2, 1, 620},
                 {1, "KV1020 Scanner", 4, 3, 1860}, {1, "KV1020 Scanner", 2, 1, 4096},
                 {7, "FD7700 Scanner", 4, 3, 4096}, {7, "FD7700 Scanner", 2, 1, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.colour == 4 ? ", colour" : ", grey"));
        Scenario s;
        s.pages = {jpegPage(620, 880, 5, c.components), jpegPage(620, 880, 6, c.components)};
        std::vector<ScanRun> runs;
        // The order of this loop fixes the meaning of the list: runs[0] is the job without hole
        // filling and runs[1] the one with it. Both use the same scenario, so a difference between
        // them can come only from the road the page took.
        for (int fillHole = 0; fillHole <= 1; ++fillHole) {
            open(c.platform, s, c.name);
            tagScanParameter p = plainParameters(1, c.colour, 150, 620, 880);
            p.FillHole = static_cast<UINT8>(fillHole);
            start(p);
            runs.push_back(readScan(handle, 60, c.buffer));
            close();
            ASSERT_TRUE(runs.back().scanEnded) << runs.back().finalCode;
            ASSERT_EQ(runs.back().pages.size(), 2u);
        }
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            const scan_test::ScannedPage& asDecoded = runs[0].pages[i];
            const scan_test::ScannedPage& fitted = runs[1].pages[i];
            // Comparing the raw bytes covers every field of the record, including those that no
            // expectation here names and those added to it later.
            EXPECT_EQ(memcmp(&asDecoded.info, &fitted.info, sizeof asDecoded.info), 0);
            EXPECT_EQ(asDecoded.info.ImageBytesPerLine, 620u * static_cast<UINT32>(c.components));
            EXPECT_EQ(asDecoded.info.BitsPerPixel, 8 * c.components);
            EXPECT_TRUE(asDecoded.data == djpeg(s.pages[i].jpeg).pixels);
            EXPECT_TRUE(fitted.data == asDecoded.data);
        }
        scan_test::expectPageSequence(runs[0], 2);
    }
}

// A page whose JPEG breaks after its first bands is not delivered as a
// page on either road: the job ends with the code of damaged data, and the
// page before it arrives whole.
TEST_F(ScanFeature, AJpegDamagedInMidPageIsNeverDeliveredAsAPage)
{
    Scenario s;
    s.pages = {jpegPage(620, 880, 5), jpegPage(620, 880, 6)};
    // A marker no decoder takes, halfway through the entropy data: the lines
    // before it decode, the stream fails at that marker.
    Bytes& broken = s.pages[1].jpeg;
    const size_t at = broken.size() / 2;
    // In entropy-coded data a 0xFF that belongs to the picture is followed by a zero byte, so 0xFF
    // with 0xC8 is read as a marker. The two bytes are overwritten, not inserted, and the length
    // of the file stays the same.
    broken[at] = 0xFF;
    broken[at + 1] = 0xC8;
    for (int fillHole = 0; fillHole <= 1; ++fillHole) {
        SCOPED_TRACE(fillHole ? "through fitting" : "band by band");
        open(15, s, "RV5150LQ");
        tagScanParameter p = plainParameters(1, 4, 150, 620, 880);
        p.FillHole = static_cast<UINT8>(fillHole);
        start(p);
        // Counts the calls readScan makes at a page end. The number of entries in run.pages would
        // not do, because a page that has begun but never finished can have an entry too.
        size_t finished = 0;
        const ScanRun run = readScan(handle, 60, 4096, [&](size_t) { ++finished; });
        close();
        EXPECT_FALSE(run.scanEnded);
        EXPECT_EQ(run.finalCode, ERROR_JpegCorrupt);
        // The damaged page may have shown its record (the band road lets the
        // reader follow the decoder) but never comes to a page end.
        EXPECT_EQ(finished, 1u);
        ASSERT_GE(run.pages.size(), 1u);
        EXPECT_TRUE(run.pages[0].data == djpeg(s.pages[0].jpeg).pixels);
        if (run.pages.size() > 1) {
            // A complete page would be 620 * 880 * 3 = 1636800 bytes. Whatever was handed over of
            // the damaged page must stay below that, so a caller cannot take it for a full one.
            EXPECT_LT(run.pages[1].data.size(), 620u * 880u * 3u);
        }
    }
}

// One A3 feeder scan in a child with its own mount namespace and a 512 KiB
// tmpfs over the driver's /tmp: the device's JPEG pages fit, the decoded
// 620 x 880 colour page (1.6 MB) does not. Exit codes: 0 the reader got
// 13 (no space), 77 not permitted, others name the failed check.
int fullDiskScanChild(const std::string& tmpDir, UINT8 platform, const char* name, int fillHole)
{
    // Must come before the simulator and the driver start, so that the files of the scan land on
    // the small file system. Its 524288 bytes hold less than a third of one decoded page of
    // 1636800 bytes.
    if (!driver_test::privateTmpfs(tmpDir, "512k"))
        return 77;
    Scenario s;
    s.pages = {jpegPage(620, 880, 5), jpegPage(620, 880, 6)};
    scansim::ScanSim sim(scan_test::dialectOf(platform), s);
    if (!sim.start("127.0.0.1", scansim::scannerPort(platform)))
        return 10;
    tagDevice dev = scan_test::netDevice(platform, name);
    DeviceHandle h = nullptr;
    if (lld_open_device(&dev, &h) != 0)
        return 11;
    tagScanParameter p = plainParameters(1, 4, 150, 620, 880);
    p.FillHole = static_cast<UINT8>(fillHole);
    if (lld_set_scan_param(h, &p) != 0 || lld_start_scan(h) != 0)
        return 12;
    const ScanRun run = readScan(h, 60);
    // The handle is closed while the simulator still runs, so the driver can finish its talk with
    // the device. The result is judged only afterwards, and both are shut down whichever code is
    // returned.
    lld_close_device(h);
    sim.stop();
    if (run.finalCode == -1)
        return 13;  // the reader was never told
    if (run.scanEnded || run.finalCode != ERROR_NoEnoughSpace) {
        // The exit code can say only which check failed, so the actual outcome goes to the error
        // output.
        fprintf(stderr, "scan ended: %d, final code %d\n", run.scanEnded ? 1 : 0, run.finalCode);
        return 14;
    }
    return 0;
}

// A page that the output pool cannot hold ends the scan with the pool's
// error 13, whether the page goes band by band straight into the pool or
// through fitting (hole filling asked for).
TEST_F(ScanFeature, AFullDiskEndsTheScanWithNoSpaceOnBothRoadsOfAJpegPage)
{
    struct Case {
        UINT8 platform;
        const char* name;
    } cases[] = {{13, "RV5130LQ"}, {15, "RV5150LQ"}};
    for (const Case& c : cases) {
        for (int fillHole = 0; fillHole <= 1; ++fillHole) {
            SCOPED_TRACE(std::string(c.name) + (fillHole ? ", through fitting" : ", band by band"));
            const int code = driver_test::exitCodeOfChild(
                [&] { return fullDiskScanChild(root.tmp(), c.platform, c.name, fillHole); });
            // Tested before the expectation, because a machine without the needed rights is no
            // failure. The skip leaves the whole test, so the remaining platforms and roads are
            // not tried either.
            if (code == 77)
                GTEST_SKIP() << "cannot make a private mount namespace with a small tmpfs here";
            EXPECT_EQ(code, 0) << "failed check number " << code;
        }
    }
}

// Sends pages as uncompressed lines, in colour with three bytes per pixel and in grey with one,
// and expects the same bytes back. The driver's own settings are then read to make sure that the
// job really asked for raw data.
TEST_F(ScanFeature, RawLinesOfTheA3FamilyAreLoadedAsTheyCame)
{
    struct Case {
        int colour;
        int dataType;
        uint8_t bytesPerPixel;
    } cases[] = {{4, 0, 3}, {2, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        const uint32_t width = 620, height = 880;
        Scenario s;
        Page page;
        page.width = width;
        page.height = height;
        page.bytesPerPixel = c.bytesPerPixel;
        page.dataType = c.dataType;
        // No multiple of a line in either case: 40000 bytes are 21 colour lines of 1860 bytes and
        // 940 bytes more, or 64 grey lines of 620 and 320 more. Lines are therefore split between
        // blocks and have to be joined again.
        page.blockSize = 40000;
        page.raw.resize(static_cast<size_t>(width) * height * c.bytesPerPixel);
        // The first term alone repeats every 256 bytes, so data displaced by that much would look
        // right. The second term adds one after every 1861 bytes: byte 1861 is (13027 + 1) & 0xFF
        // = 228, where the first term alone gives 227.
        for (size_t i = 0; i < page.raw.size(); ++i)
            page.raw[i] = static_cast<uint8_t>((i * 7 + i / 1861) & 0xFF);
        s.pages = {page, page};
        open(15, s, "RV5150LQ");
        tagScanParameter p = plainParameters(1, c.colour, 150, width, height);
        p.ScanDataType = 1;
        start(p);
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 2u);
        for (const auto& got : run.pages) {
            EXPECT_EQ(got.info.BitsPerPixel, 8 * c.bytesPerPixel);
            EXPECT_TRUE(got.data == page.raw);
        }
        // The cast relies on platform 15 being served by CTScanner_A3. The settings are read
        // before close(), while the object behind the handle still exists.
        auto* a3 = static_cast<CTScanner_A3*>(handle);
        EXPECT_EQ(a3->settings().DataType, 0u) << "the device was asked for raw data";
        EXPECT_EQ(a3->settings().CompressMode, 0);
        close();
    }
}

TEST_F(ScanFeature, A3JpegIsPassedOnUnchangedWhenTheCallerAsksForIt)
{
    Scenario s;
    s.pages = {jpegPage(620, 880, 1), jpegPage(620, 880, 2)};
    open(15, s, "RV5150LQ");
    tagScanParameter p = plainParameters(1, 4, 150, 620, 880);
    p.ScanDataType = 3;
    // Set and start are called one by one here, because the caller's record and the driver's kept
    // copy have to be looked at between them. The two differ on purpose: the caller sees 0 and the
    // job runs with 3.
    ASSERT_EQ(lld_set_scan_param(handle, &p), 0);
    EXPECT_EQ(p.ScanDataType, 0) << "the caller's record is corrected";
    tagScanParameter kept;
    ASSERT_EQ(lld_get_scan_param(handle, &kept), 0);
    EXPECT_EQ(kept.ScanDataType, 3) << "the kept copy asks for JPEG";
    ASSERT_EQ(lld_start_scan(handle), 0);
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << run.finalCode;
    ASSERT_EQ(run.pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        TagPageInfo empty;
        // Cleared with memset so that padding bytes are zero as well, as the comparison below goes
        // over the whole record. A caller of this mode finds no width or height in it and has to
        // take them from the JPEG data.
        memset(&empty, 0, sizeof empty);
        empty.DataType = 1;
        EXPECT_EQ(memcmp(&run.pages[i].info, &empty, sizeof empty), 0) << "only the data type byte is set";
        EXPECT_TRUE(run.pages[i].data == s.pages[i].jpeg);
    }
}

TEST_F(ScanFeature, BlackAndWhitePagesArePackedToOneBitPerPixel)
{
    struct Case {
        UINT8 platform;
        const char* name;
        uint32_t width, height;
        int dpi;
    } cases[] = {{15, "RV5150LQ", 620, 880, 150}, {7, "FD7700 Scanner", 400, 300, 300}, {1, "KV1020", 320, 240, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.pages = {jpegPage(c.width, c.height, 0, 1)};
        open(c.platform, s, c.name);
        tagScanParameter p = plainParameters(1, 0, c.dpi, c.width, c.height);
        p.Threshold = 128;
        start(p);
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 1u);
        const TagPageInfo& info = run.pages[0].info;
        EXPECT_EQ(info.BitsPerPixel, 1);
        EXPECT_EQ(info.ColorMode, 0);
        EXPECT_EQ(info.ImageWidth, c.width);
        EXPECT_EQ(info.ImageHeight, c.height);
        // Rounded up to whole bytes: 620 pixels give (620 + 7) / 8 = 78 bytes, of which the last
        // holds 4 pixels. Widths of 400 and 320 give 50 and 40 with nothing left over.
        const uint32_t rowBytes = (c.width + 7) / 8;
        EXPECT_EQ(info.ImageBytesPerLine, rowBytes);
        ASSERT_EQ(run.pages[0].data.size(), static_cast<size_t>(rowBytes) * c.height);
        // The dark left third is black (0 bits), the white middle white (1 bits).
        const Bytes& d = run.pages[0].data;
        // Looks at the middle line only. Byte 1 holds pixels 8 to 15, inside the dark third for
        // every width here. For 620 columns the second probe is byte 38 with pixels 304 to 311,
        // well inside the white third.
        const size_t row = static_cast<size_t>(c.height / 2) * rowBytes;
        EXPECT_EQ(d[row + 1], 0x00);
        EXPECT_EQ(d[row + c.width / 2 / 8], 0xFF);
        close();
    }
}

TEST_F(ScanFeature, PagesScannedAtALowerDeviceResolutionAreScaledToTheRequest)
{
    // Platform 11 scans 150 dpi at 300 dpi and scales the pages down.
    Scenario s;
    s.pages = {jpegPage(1240, 1760, 1)};
    open(11, s, "RV5120LQ");
    start(plainParameters(1, 4, 150, 620, 880));
    // Taken after the start, when the geometry has been worked out for this job: 620 columns at
    // 150 dpi become 1240 at the device's 300 dpi, which is the width of the page the simulator
    // sends.
    CScannerBase::Geometry g = static_cast<CScannerBase*>(handle)->geometry();
    EXPECT_TRUE(g.imageScale);
    EXPECT_EQ(g.resMFP, 300);
    EXPECT_EQ(g.inWidth, 1240);
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << run.finalCode;
    ASSERT_EQ(run.pages.size(), 1u);
    EXPECT_EQ(run.pages[0].info.ImageWidth, 620u);
    EXPECT_EQ(run.pages[0].info.ImageHeight, 880u);
    EXPECT_EQ(run.pages[0].info.Resolution, 150);
    ASSERT_EQ(run.pages[0].data.size(), 620u * 880 * 3);
    // Halving keeps the bands: dark on the left, white in the middle.
    const Bytes& d = run.pages[0].data;
    const size_t row = 440 * 620 * 3;
    EXPECT_LT(d[row + 10 * 3], 160);
    EXPECT_EQ(d[row + 310 * 3], 255);
}

// The request is for 1200 dpi but the device is driven at 600, so 480 columns become 240 on the
// device and both directions are doubled afterwards. The record must describe the enlarged page:
// 480 * 3 = 1440 bytes a line at 1200 dpi.
TEST_F(ScanFeature, TwelveHundredDpiPagesAreScaledUpInChunks)
{
    struct Case {
        UINT8 platform;
        const char* name;
        int source;
    } cases[] = {{11, "RV5120LQ", 0}, {1, "KV1020 Scanner", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.pages = {jpegPage(240, 240, 1)};
        open(c.platform, s, c.name);
        start(plainParameters(c.source, 4, 1200, 480, 480));
        CScannerBase::Geometry g = static_cast<CScannerBase*>(handle)->geometry();
        EXPECT_EQ(g.resMFP, 600);
        EXPECT_EQ(g.widthMFP, 240);
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 1u);
        const TagPageInfo& info = run.pages[0].info;
        EXPECT_EQ(info.ImageWidth, 480u);
        EXPECT_EQ(info.ImageHeight, 480u);
        EXPECT_EQ(info.ImageBytesPerLine, 1440u);
        EXPECT_EQ(info.Resolution, 1200);
        // The record does not repeat the source number of the request: flatbed source 0 is
        // reported as 1 and feeder source 1 as 2.
        EXPECT_EQ(info.isAutoSrcADF, c.source == 0 ? 1 : 2);
        EXPECT_EQ(run.pages[0].data.size(), 480u * 480 * 3);
        close();
    }
}

// A rate of 50 turns 620 x 880 into 310 x 440. In black and white the line length must follow the
// scaled width: (310 + 7) / 8 = 39 bytes, so the page has 39 * 440 = 17160 bytes, against 930 *
// 440 = 409200 in colour.
TEST_F(ScanFeature, PercentageScalingHalvesThePage)
{
    struct Case {
        int colour;
        uint32_t bytesPerLine;
        int components;
    } cases[] = {{4, 310 * 3, 3}, {0, (310 + 7) / 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        Scenario s;
        s.pages = {jpegPage(620, 880, 1, c.components)};
        open(15, s, "RV5150LQ");
        tagScanParameter p = plainParameters(1, c.colour, 150, 620, 880);
        p.ImageScaleRate = 50;
        p.Threshold = 128;
        start(p);
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 1u);
        EXPECT_EQ(run.pages[0].info.ImageWidth, 310u);
        EXPECT_EQ(run.pages[0].info.ImageHeight, 440u);
        EXPECT_EQ(run.pages[0].info.ImageBytesPerLine, c.bytesPerLine);
        EXPECT_EQ(run.pages[0].data.size(), static_cast<size_t>(c.bytesPerLine) * 440);
        close();
    }
}

TEST_F(ScanFeature, NotReadyEventsOnlyDelayTheStream)
{
    Scenario s;
    s.pages = {jpegPage(620, 880, 1), jpegPage(620, 880, 2)};
    // Not-ready events come both before the first page and between the two, in different numbers.
    // Neither place may end the job or cost a page.
    s.pages[0].notReadyBefore = 3;
    s.pages[1].notReadyBefore = 5;
    open(15, s, "RV5150LQ");
    start(plainParameters(1, 4, 150, 620, 880));
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << run.finalCode;
    EXPECT_EQ(run.pages.size(), 2u);
}

TEST_F(ScanFeature, AnEmptyFeederIsReported)
{
    // CTScanner_M asks for paper before a feeder job.
    Scenario s;
    s.adfPaper = 0;
    s.pages = {jpegPage(320, 240, 1)};
    open(1, s, "KV1020 Scanner");
    // Preset to a value that is not expected, so a call that returns 0 without writing the status
    // is noticed.
    UINT8 status = 9;
    EXPECT_EQ(lld_get_adf_status(handle, &status), 0);
    EXPECT_EQ(status, 1) << "feeder empty";
    start(plainParameters(1, 4, 300, 320, 240));
    ScanRun run = readScan(handle);
    EXPECT_EQ(run.finalCode, ScanDrv_STATUS_NO_DOCS);
    close();

    // A3 with the automatic source runs an empty feeder's job on the flatbed.
    Scenario a3;
    a3.adfPaper = 0;
    a3.pages = {jpegPage(620, 880, 1)};
    // The only page is a flatbed page, while the feeder is set empty. The job can deliver it only
    // by changing over from the feeder, which the source mark 1 then confirms.
    a3.pages[0].duplexSide = 3;
    open(15, a3, "RV5150LQ");
    start(plainParameters(4, 4, 150, 620, 880));
    run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << run.finalCode;
    EXPECT_EQ(run.pages.size(), 1u);
    EXPECT_EQ(run.pages[0].info.isAutoSrcADF, 1) << "the job ran on the flatbed";
}

TEST_F(ScanFeature, AJobWithoutPagesEndsTheReadLoop)
{
    // The device ends the job before any page: an empty feeder is 22, an
    // empty flatbed job 23 (no data).
    struct Case {
        UINT8 platform;
        const char* name;
        int source;
        int code;
    } cases[] = {{15, "RV5150LQ", 1, ERROR_MisPick},
                 {15, "RV5150LQ", 0, ERROR_EOF},
                 {1, "KV1020 Scanner", 0, ERROR_EOF},
                 {7, "FD7700 Scanner", 1, ERROR_MisPick}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " source " + std::to_string(c.source));
        // A default scenario holds no pages. The same device state gives different codes by
        // source: on platform 15 the feeder job ends with ERROR_MisPick and the flatbed job with
        // ERROR_EOF.
        open(c.platform, Scenario(), c.name);
        start(plainParameters(c.source, 4, 150, 620, 880));
        ScanRun run = readScan(handle, 30);
        EXPECT_EQ(run.finalCode, c.code);
        EXPECT_TRUE(run.pages.empty());
        close();
    }
}

TEST_F(ScanFeature, PagesTooLargeForOneBufferAreRefused)
{
    // A JPEG whose header claims 60000 x 60000 pixels: beyond the job's page
    // (and beyond what one buffer holds), refused as a page that does not fit it.
    Scenario s;
    s.pages = {jpegPage(620, 880, 1)};
    // Only the JPEG data is replaced; the simulated page keeps its 620 x 880. Decoded in colour,
    // the claimed size would need 60000 * 60000 * 3 = 10800000000 bytes, more than a 32-bit length
    // can express.
    s.pages[0].jpeg = scansim::makeClaimingJpeg(60000, 60000);
    open(15, s, "RV5150LQ");
    start(plainParameters(1, 4, 150, 620, 880));
    ScanRun run = readScan(handle);
    EXPECT_EQ(run.finalCode, ERROR_Other);
    EXPECT_TRUE(run.pages.empty());
}

TEST_F(ScanFeature, ABlockAnnouncedLargerThanTheDriverTakesEndsTheJob)
{
    for (UINT8 platform : {15, 7}) {
        // Converted to int because a UINT8 would be printed as a character.
        SCOPED_TRACE(int(platform));
        Scenario s;
        s.pages = {jpegPage(620, 880, 1)};
        // This length is 256 below the 32-bit limit. Adding 256 or more to it in 32 bits wraps
        // round to a small number, so a limit has to be checked before anything is added.
        s.announcedBlockLength = 0xFFFFFF00u;
        open(platform, s, platform == 15 ? "RV5150LQ" : "FD7700 Scanner");
        start(plainParameters(1, 4, 150, 620, 880));
        ScanRun run = readScan(handle, 30);
        EXPECT_EQ(run.finalCode, ERROR_Other);
        close();
    }
}

// ---- page fitting -----------------------------------------------------------------

// The picture turned a quarter: clockwise or counter-clockwise.
Bytes quarterTurn(const Picture& in, bool clockwise)
{
    const int W = in.width, H = in.height, c = in.components;
    Bytes out(in.pixels.size());
    // The output is H pixels wide and W lines high.
    for (int y = 0; y < W; ++y) {
        for (int x = 0; x < H; ++x) {
            // Finds the source pixel for each output pixel. For 620 x 880 turned clockwise, output
            // (0, 0) comes from (0, 879), the bottom left corner; counter-clockwise it comes from
            // (619, 0), the top right. Copying c bytes serves grey and colour alike.
            int sx = clockwise ? y : W - 1 - y;
            int sy = clockwise ? H - 1 - x : x;
            memcpy(&out[(static_cast<size_t>(y) * H + x) * c], &in.pixels[(static_cast<size_t>(sy) * W + sx) * c],
                   static_cast<size_t>(c));
        }
    }
    return out;
}

TEST_F(ScanFeature, DocumentOrientationTurnsThePage)
{
    struct Case {
        int source;
        bool clockwise;  // orientation 1: 270 on the flatbed, 90 from the feeder
    } cases[] = {{0, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Scenario s;
        s.pages = {jpegPage(620, 880, 5)};
        s.pages[0].duplexSide = c.source == 0 ? 3 : 0;
        open(15, s, "RV5150LQ");
        tagScanParameter p = plainParameters(c.source, 4, 150, 620, 880);
        p.DocumentOrientation = 1;
        start(p);
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 1u);
        EXPECT_EQ(run.pages[0].info.ImageWidth, 880u);
        EXPECT_EQ(run.pages[0].info.ImageHeight, 620u);
        EXPECT_EQ(run.pages[0].info.ImageBytesPerLine, 880u * 3);
        EXPECT_TRUE(run.pages[0].data == quarterTurn(djpeg(s.pages[0].jpeg), c.clockwise));
        close();
    }
}

// The page is 40 columns too wide and 80 lines too short. From the feeder 20 columns go on each
// side; on the flatbed all 40 go on the right, as the first column is kept. The missing lines are
// added at the bottom.
TEST_F(ScanFeature, WiderAndShorterPagesAreFittedToTheRequest)
{
    struct Case {
        int source;
        int offset;  // first column kept: feeder pages lose the same on both sides
    } cases[] = {{1, 20}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Scenario s;
        s.pages = {jpegPage(660, 800, 6)};
        s.pages[0].duplexSide = c.source == 0 ? 3 : 0;
        open(15, s, "RV5150LQ");
        start(plainParameters(c.source, 4, 150, 620, 880));
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 1u);
        const Bytes& got = run.pages[0].data;
        ASSERT_EQ(got.size(), 620u * 880 * 3);
        Picture in = djpeg(s.pages[0].jpeg);
        bool rowsMatch = true;
        // The 800 lines that exist are compared from the first kept column on, 620 of 660 pixels
        // each. The loop stops at the first difference, so a wrong offset gives one failure and
        // not hundreds.
        for (int y = 0; y < 800 && rowsMatch; ++y)
            rowsMatch = memcmp(&got[static_cast<size_t>(y) * 620 * 3],
                               &in.pixels[(static_cast<size_t>(y) * 660 + c.offset) * 3], 620 * 3) == 0;
        EXPECT_TRUE(rowsMatch);
        EXPECT_TRUE(std::all_of(got.begin() + 800 * 620 * 3, got.end(), [](uint8_t b) { return b == 0xFF; }))
            << "the missing rows are white";
        close();
    }
}

// Erase widths are in hundredths of a millimetre: 1000 is 10 mm, and 10 / 25.4 * 150 gives 59
// pixels, numbered 0 to 58. The probes at 58 are the last erased line and column. All four probes
// lie in the dark left third, so without erasing none would be white.
TEST_F(ScanFeature, EdgeEraseWhitensTheMargins)
{
    Scenario s;
    s.pages = {jpegPage(620, 880, 1)};
    open(15, s, "RV5150LQ");
    tagScanParameter p = plainParameters(1, 4, 150, 620, 880);
    p.EdgeEraseTop = 1000;   // 10 mm: 59 lines at 150 dpi
    p.EdgeEraseLeft = 1000;  // 59 columns
    start(p);
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << run.finalCode;
    const Bytes& got = run.pages[0].data;
    auto pixel = [&](int x, int y) { return &got[(static_cast<size_t>(y) * 620 + x) * 3]; };
    EXPECT_EQ(pixel(10, 58)[0], 0xFF) << "top margin";
    EXPECT_EQ(pixel(58, 400)[0], 0xFF) << "left margin";
    EXPECT_NE(pixel(60, 400)[0], 0xFF) << "the dark band after the margin";
    EXPECT_NE(pixel(100, 60)[0], 0xFF);
}

TEST_F(ScanFeature, FeederStatusDuringAScanFollowsThePages)
{
    Scenario s;
    s.pages = {jpegPage(320, 240, 1), jpegPage(320, 240, 2)};
    open(1, s, "KV1020 Scanner");
    start(plainParameters(1, 4, 300, 320, 240));
    std::vector<UINT8> statuses;
    // The status is asked at each page end while the job is still running. After the first page
    // one is left, so 0 is expected; after the second none is, so 1. The list also proves that the
    // call was made exactly twice.
    ScanRun run = readScan(handle, 60, 4096, [&](size_t) {
        UINT8 status = 9;
        EXPECT_EQ(lld_get_adf_status(handle, &status), 0);
        statuses.push_back(status);
    });
    ASSERT_TRUE(run.scanEnded) << run.finalCode;
    EXPECT_EQ(statuses, (std::vector<UINT8>{0, 1})) << "another page, then the end of the job";
}

// ---- the outside JPEG tool -------------------------------------------------------

class JpegTool : public ScanFeature {
protected:
    // Writes an executable shell script named `name` into the temporary folder.
    std::string tool(const std::string& name, const std::string& body)
    {
        std::string path = root.tmp(name);
        kovrel_testing::writeFile(path, "#!/bin/sh\n" + body);
        // The execute bit is needed because the script is started as a program in its own right,
        // with its first line naming the interpreter.
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(JpegTool, DecodesThroughTheToolStartedWithoutAShell)
{
    // The tool's name carries characters that a shell would act on.
    std::string marker = root.tmp("shell-ran");
    // Pasted unquoted into a shell command, this name would break at the blank and the semicolon,
    // and the second half would create a file. The script takes the JPEG as its third argument and
    // writes the bitmap to its fourth.
    std::string path = tool("bmp tool;touch shell-ran", "exec djpeg -bmp -outfile \"$4\" \"$3\"\n");
    Scenario s;
    s.pages = {jpegPage(620, 880, 1), jpegPage(620, 880, 2)};
    open(15, s, "RV5150LQ");
    ASSERT_EQ(lld_set_jpegtool_path(handle, path.c_str()), 0);
    EXPECT_EQ(lld_set_jpegtool_path(handle, root.tmp("missing").c_str()), ERROR_InvalidPath);
    start(plainParameters(1, 4, 150, 620, 880));
    ScanRun run = readScan(handle);
    ASSERT_TRUE(run.scanEnded) << run.finalCode;
    ASSERT_EQ(run.pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(run.pages[i].data == djpeg(s.pages[i].jpeg).pixels) << "page " << i + 1;
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "no shell ran the command line";
    // The name in the touch command is relative, so a file made by it would land in the working
    // directory; the temporary folder is checked above as well.
    EXPECT_NE(stat("shell-ran", &st), 0) << "no shell ran the command line";
}

TEST_F(JpegTool, ReadsTopDownAndBottomUpFilesAndRefusesBrokenOnes)
{
    // 3 x 2 pixels, 24 bits, lines padded to 12 bytes; stored bottom line first.
    auto bmp = [](int32_t height, uint32_t sizeImage) {
        // The third argument is the bit depth and the last the image size of the header. The cases
        // cover a size of 0, which the format allows for uncompressed data, and a negative height,
        // which means that the top line is stored first.
        Bytes b = scan_test::bitmapHeaders(3, height, 24, sizeImage);
        const uint8_t lines[2][12] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}};
        for (auto& l : lines)
            b.insert(b.end(), l, l + 12);
        return b;
    };
    struct Case {
        Bytes file;
        bool ok;
        Bytes pixels;  // red, green, blue, top line first
    } cases[] = {
        {bmp(2, 24), true, {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {bmp(2, 0), true, {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {bmp(-2, 24), true, {3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17}},
        {bmp(0, 24), false, {}},
        {Bytes(60, 'x'), false, {}},
    };
    for (const Case& c : cases) {
        std::string prepared = root.tmp("prepared.bmp");
        kovrel_testing::writeFile(prepared, std::string(c.file.begin(), c.file.end()));
        // The tool ignores the JPEG and copies the prepared bitmap to the output path, so the test
        // decides exactly which bytes the driver has to read.
        std::string path = tool("copy-bmp", "cat '" + prepared + "' > \"$4\"\n");
        CTScanner_A3 scanner;
        // A job whose page holds the bitmap's.
        tagScanParameter job = plainParameters(0, 4, 150, 3, 2);
        ASSERT_EQ(scanner.SetScanParameter(&job), 0);
        ASSERT_EQ(scanner.SetJpegtoolPath(path.c_str()), 0);
        std::string jpegPath = root.tmp("page.jpg");
        Bytes jpeg = scansim::makeTestJpeg(3, 2);
        kovrel_testing::writeFile(jpegPath, std::string(jpeg.begin(), jpeg.end()));
        int w = 0, h = 0, d = 0;
        BYTE* out = scanner.JpegToRawData(jpegPath.c_str(), w, h, d);
        if (!c.ok) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(scanner.lastError(), ERROR_Other) << "a broken file is a failure of its own";
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(d, 3);
        // 3 * 2 pixels of 3 bytes make 18, so the three padding bytes of each stored line must be
        // gone. The colour order is turned too: the stored 11, 12, 13 comes out as 13, 12, 11.
        EXPECT_EQ(Bytes(out, out + 18), c.pixels);
        struct stat st;
        EXPECT_NE(stat((jpegPath + "_temp.bmp").c_str(), &st), 0) << "the BMP file is removed";
    }
}

}  // namespace
