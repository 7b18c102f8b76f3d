// Scan parameters per protocol class, the job states of a scan start and cancel, the
// manual-duplex notifications and the chunk plan of the scaling into the output pool.
#include <gtest/gtest.h>

#include <mutex>

#include "lldscan/DriverTestEnv.h"
#include "WiredScanner.h"
#include "lld_api.h"
#include "page_scaling.h"

namespace {

using namespace driver_test;

// Builds the request record that the parameter tests hand to SetScanParameter. Everything not
// passed in is zeroed, so startX, startY, AutoSize, SideBySide and the like start at 0 and a test
// sets only those it is about. A width and height of 0 ask the driver for its own default area, as
// A3DefaultsAndKeptCopy shows.
tagScanParameter params(int source, int colour, int dpi, UINT32 width = 0, UINT32 height = 0)
{
    tagScanParameter p;
    memset(&p, 0, sizeof p);
    p.scanSrc = static_cast<UINT8>(source);
    p.colorMode = static_cast<UINT8>(colour);
    p.resX = p.resY = static_cast<UINT16>(dpi);
    p.Width = width;
    p.Height = height;
    p.ImageScaleRate = 100;
    return p;
}

TEST(ScanParameters, ResolutionsEachClassTakes)
{
    PrivateRoot root;
    Wired<CTScanner_A3> a3(11);
    tagScanParameter p = params(1, 4, 100, 800, 1000);
    // 100 dpi is refused outright by the A3 class, and the code is both returned and kept for
    // lastError(). The M class takes the same request below and scales instead.
    EXPECT_EQ(a3.SetScanParameter(&p), ERROR_ParameterInvalid);
    EXPECT_EQ(a3.lastError(), ERROR_ParameterInvalid);

    Wired<CTScanner_M> m(1);
    // The record is built anew for each scanner because SetScanParameter may write corrections
    // into the caller's copy.
    p = params(1, 4, 100, 800, 1000);
    EXPECT_EQ(m.SetScanParameter(&p), 0);
    EXPECT_TRUE(m.geometry().imageScale);
    EXPECT_EQ(m.geometry().resMFP, 150);
    EXPECT_EQ(m.settings().Resolution, 150u);
    // 800 pixels at 100 dpi are 8 inches, which makes 1200 pixels at the 150 dpi the device scans
    // with.
    EXPECT_EQ(m.geometry().inWidth, 1200) << "the record's width at 150 dpi";

    struct Case {
        int dpi;
        int source;
        bool scale;
        // The last column is the resolution the device scans at, and scaling is on exactly where
        // it differs from the requested one. The source matters: 400 dpi is reduced from 1200 on
        // source 0 but from 600 on source 1, and 1200 dpi is native on source 0 but enlarged from
        // 600 on source 1. 800 dpi is enlarged from 600 even on source 0.
        int from;
    } mCases[] = {{75, 1, false, 75},  {200, 1, true, 300}, {400, 0, true, 1200}, {400, 1, true, 600},
                  {1200, 0, false, 1200}, {1200, 1, true, 600}, {800, 0, true, 600}};
    for (const Case& c : mCases) {
        // A new scanner for each case keeps the geometry of one request from hiding a mistake in
        // the next.
        Wired<CTScanner_M> n(1);
        tagScanParameter q = params(c.source, 4, c.dpi, 400, 400);
        ASSERT_EQ(n.SetScanParameter(&q), 0);
        EXPECT_EQ(n.geometry().imageScale, c.scale) << c.dpi << " from source " << c.source;
        EXPECT_EQ(n.geometry().resMFP, c.from) << c.dpi << " from source " << c.source;
    }
}

TEST(ScanParameters, A3DefaultsAndKeptCopy)
{
    PrivateRoot root;
    Wired<CTScanner_A3> a3(13);
    // Width and height stay 0 here, so the kept copy must hold the filled-in default area of 11.7
    // by 17 inches, for example 17 x 300 = 5100 lines.
    tagScanParameter p = params(1, 4, 300);
    ASSERT_EQ(a3.SetScanParameter(&p), 0);
    tagScanParameter kept;
    ASSERT_EQ(a3.GetScanParameter(&kept), 0);
    EXPECT_EQ(kept.Width, static_cast<UINT32>(11.7 * 300));
    EXPECT_EQ(kept.Height, 17u * 300);
    EXPECT_EQ(kept.BitsPerPixel, 24);

    // During a scan the call is taken and ignored.
    a3.setState(A3_State_Start);
    tagScanParameter other = params(1, 2, 150, 500, 500);
    // The return value is 0 although nothing is stored, so a caller can't tell from it that the
    // call had no effect. Only reading the parameters back shows that 300 dpi is still in force.
    EXPECT_EQ(a3.SetScanParameter(&other), 0);
    ASSERT_EQ(a3.GetScanParameter(&kept), 0);
    EXPECT_EQ(kept.resX, 300);
}

TEST(ScanParameters, A3DeviceResolutionIndexAndWindow)
{
    PrivateRoot root;
    Wired<CTScanner_A3> p11(11);
    tagScanParameter p = params(1, 4, 150, 1000, 1400);
    p.startX = 10;
    p.startY = 20;
    ASSERT_EQ(p11.SetScanParameter(&p), 0);
    EXPECT_TRUE(p11.geometry().imageScale);
    EXPECT_EQ(p11.geometry().resMFP, 300);
    // For the A3 class this field is an index and not a dpi value: 3 stands for 300 dpi here and 1
    // for 150 dpi on platform 13 below. The M class puts the dpi number itself into its field of
    // the same name.
    EXPECT_EQ(p11.settings().Resolution, 3);
    EXPECT_EQ(p11.settings().ScanWindow.Left, 20) << "window in 300-dpi pixels";
    EXPECT_EQ(p11.settings().ScanWindow.Top, 40);
    // Offsets and size are both doubled for the step from 150 to 300 dpi: startX 10 becomes 20,
    // and the width of 1000 becomes 2000.
    EXPECT_EQ(p11.settings().ScanWindow.Right, 20 + 2000);

    Wired<CTScanner_A3> p13(13);
    p = params(1, 4, 150, 1000, 1400);
    ASSERT_EQ(p13.SetScanParameter(&p), 0);
    // Platform 13 scans at 150 dpi directly, so the request that platform 11 had to scale goes
    // through unscaled.
    EXPECT_FALSE(p13.geometry().imageScale);
    EXPECT_EQ(p13.settings().Resolution, 1);

    // Platform 14, feeder, 600 dpi: 6000 is limited to 5100, rounded up to
    // 5120 (beyond the limit), so down to 5088.
    Wired<CTScanner_A3> p14(14);
    p = params(1, 4, 600, 6000, 7000);
    ASSERT_EQ(p14.SetScanParameter(&p), 0);
    // The width moves in steps of 32 pixels: 5120 is 160 x 32 and 5088 is 159 x 32. The limit of
    // 5100 is 8.5 inches at 600 dpi.
    EXPECT_EQ(p14.geometry().inWidth, 5088);

    // A window narrower than a tenth of an inch at the right edge of the
    // platform-14 feeder area grows to the left.
    Wired<CTScanner_A3> edge(14);
    p = params(1, 4, 300, 20, 2000);
    p.startX = 2540;
    ASSERT_EQ(edge.SetScanParameter(&p), 0);
    const SCAN_DIMENSIONS_A3& w = edge.settings().ScanWindow;
    // The requested right edge, 2540 + 20 = 2560, lies beyond the limit of 2550. Cutting it there
    // leaves 10 pixels, fewer than the 30 that make a tenth of an inch at 300 dpi.
    EXPECT_EQ(w.Right, 300 * 850 / 100);
    // The 30 pixels are taken off the requested left edge, so the final window runs from 2510 to
    // 2550 and is 40 pixels wide.
    EXPECT_EQ(w.Left, 2540 - 30) << "widened by 30 pixels to the left";
}

TEST(ScanParameters, CorrectionsOfTheCallersRecord)
{
    PrivateRoot root;
    Wired<CTScanner_A3> a3(15);
    tagScanParameter p = params(1, 4, 300, 2000, 3000);
    p.SideBySide = 1;
    p.EdgeEraseLeft = 7000;
    p.Denoise = 1;
    p.AutoSize = 2;
    p.ScanDataType = 5;
    // The call corrects the record it is given, which is why the checks below read p itself and
    // not the kept copy.
    ASSERT_EQ(a3.SetScanParameter(&p), 0);
    EXPECT_EQ(p.EdgeEraseLeft, 100);
    // The bottom width was never set, yet it also becomes 100: with side by side the A3 class
    // replaces the erase widths instead of limiting the one that is too large.
    EXPECT_EQ(p.EdgeEraseBottom, 100);
    EXPECT_EQ(p.Denoise, 0) << "no noise removal in colour";
    EXPECT_EQ(p.AutoSize, 0) << "ID cards only on the flatbed";
    EXPECT_EQ(p.ScanDataType, 0);

    Wired<CTScanner_M> m(1);
    p = params(1, 4, 300, 2000, 3000);
    p.SideBySide = 1;
    p.EdgeEraseLeft = 7000;
    p.EdgeEraseTop = 200;
    p.ScanDataType = 1;
    ASSERT_EQ(m.SetScanParameter(&p), 0);
    // Here 7000 is only cut to the upper limit of 5000, while the 200 at the top is in range and
    // stays.
    EXPECT_EQ(p.EdgeEraseLeft, 5000);
    EXPECT_EQ(p.EdgeEraseTop, 200) << "side by side does not touch the widths";
    EXPECT_EQ(p.ScanDataType, 0) << "this family never asks for raw data";
}

TEST(ScanParameters, A3DepthAndMediaType)
{
    PrivateRoot root;
    Wired<CTScanner_A3> bw(13);
    tagScanParameter p = params(1, 0, 300, 2000, 3000);
    ASSERT_EQ(bw.SetScanParameter(&p), 0);
    EXPECT_EQ(bw.settings().ScanType, 0);
    // Colour mode 0 is still requested from the device with 8 bits per pixel.
    EXPECT_EQ(bw.settings().BitsPerPixel, 8);
    Wired<CTScanner_A3> card(13);
    p = params(0, 0, 300, 2000, 3000);
    p.AutoSize = 2;
    ASSERT_EQ(card.SetScanParameter(&p), 0);
    // AutoSize 2 on source 0 overrides the requested colour mode: the record says 0, yet the
    // device is asked for type 2 with 24 bits.
    EXPECT_EQ(card.settings().ScanType, 2);
    EXPECT_EQ(card.settings().BitsPerPixel, 24);

    // An A4 window at the top-left corner is media code 18, sent as 0; one
    // pixel to the right it is no paper size (0), sent as 18.
    Wired<CTScanner_A3> a4(13);
    p = params(0, 4, 300, 2480, 3508);
    ASSERT_EQ(a4.SetScanParameter(&p), 0);
    EXPECT_EQ(a4.settings().MediaType, 0);
    Wired<CTScanner_A3> shifted(13);
    p = params(0, 4, 300, 2480, 3508);
    p.startX = 1;
    ASSERT_EQ(shifted.SetScanParameter(&p), 0);
    EXPECT_EQ(shifted.settings().MediaType, 18);
}

TEST(ScanParameters, PacketSourceFlagsAndWindow)
{
    PrivateRoot root;
    struct Case {
        int source;
        UINT32 flagsM;
        UINT32 flagsT;
    } cases[] = {{0, 0x100, 0x100}, {1, 0x200, 0x200}, {2, 0x400, 0x600}, {3, 0x300, 0xABC}, {4, 0, 0}};
    // Both classes agree on sources 0, 1 and 4 and differ on 2 and 3, so neither column of flags
    // can stand in for the other.
    for (const Case& c : cases) {
        Wired<CTScanner_M> m(1);
        tagScanParameter p = params(c.source, 4, 300, 2550, 3300);
        ASSERT_EQ(m.SetScanParameter(&p), 0);
        EXPECT_EQ(m.settings().SourceFlags, c.flagsM) << c.source;
        // The local class reaches the protected settings and fills the flags with a marker
        // beforehand. For source 3 the marker must survive; for source 4 it must be overwritten
        // with 0, which a field that started at 0 could not show.
        struct Plain : Wired<CTScanner> {
            Plain() : Wired<CTScanner>(7) { m_settings.SourceFlags = 0xABC; }
        } t;
        p = params(c.source, 4, 300, 2550, 3300);
        ASSERT_EQ(t.SetScanParameter(&p), 0);
        EXPECT_EQ(t.settings().SourceFlags, c.flagsT) << c.source << " (CTScanner leaves manual duplex as it was)";
    }
    // Letter size at 300 dpi from (150, 300): hundredths of an inch.
    Wired<CTScanner_M> m(1);
    tagScanParameter p = params(0, 4, 300, 2550, 3300);
    p.startX = 150;
    p.startY = 300;
    ASSERT_EQ(m.SetScanParameter(&p), 0);
    const SCAN_DIMENSIONS& w = m.settings().ScanWindow;
    // 150 pixels at 300 dpi are half an inch, hence 50, and the 300 lines above the window give
    // 100.
    EXPECT_EQ(w.Left, 50);
    EXPECT_EQ(w.Top, 100);
    // Unlimited, the right edge would be (150 + 2550) / 3 = 900.
    EXPECT_EQ(w.Right, 853) << "limited to the flatbed width";
    // The bottom is limited in the same way: (300 + 3300) / 3 would be 1200.
    EXPECT_EQ(w.Bottom, 1169);
    EXPECT_EQ(m.settings().ScanType, 1);
}

// ---- job states ----------------------------------------------------------------------

TEST(ScanJobStates, StartOnAnObjectThatIsNotOpen)
{
    PrivateRoot root;
    // The scanners are created directly and not through Wired, whose objects are already in the
    // open state.
    CTScanner_A3 a3;
    EXPECT_EQ(a3.StartScan(), ERROR_ParameterInvalid);
    EXPECT_EQ(a3.lastError(), ERROR_ParameterInvalid);
    CTScanner_M m;
    EXPECT_EQ(m.StartScan(), ERROR_ParameterInvalid);
}

TEST(ScanJobStates, AStartWithoutParametersIsRefused)
{
    PrivateRoot root;
    Wired<CTScanner_A3> a3(15);
    Wired<CTScanner_M> m(1);
    Wired<CTScanner> t(7);
    for (CScannerBase* s : {static_cast<CScannerBase*>(&a3), static_cast<CScannerBase*>(&m),
                            static_cast<CScannerBase*>(&t)}) {
        EXPECT_EQ(s->StartScan(), ERROR_ParameterInvalid) << s->className();
        EXPECT_EQ(s->state(), State_Open) << "the caller may set the parameters and start again";
    }
    // The refusal comes before anything is sent, so the device is not left locked by a job that
    // never began.
    EXPECT_TRUE(a3.stream->writes.empty());
}

TEST(ScanJobStates, CancelBeforeTheStartWaitsForItThenStops)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    Wired<CTScanner_A3> a3(11);
    EXPECT_EQ(lld_cancel_scan(&a3), 0);
    // The round brackets matter: they build 80 entries of 100 ms each, 8000 ms in all, where
    // braces would build the two entries 80 and 100.
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>(80, 100)) << "eight seconds for the start";
    EXPECT_EQ(a3.state(), A3_State_Stop);
    EXPECT_EQ(a3.lastError(), ERROR_Abortscanjob);
    // The cancel outlasts its own call: a start that arrives afterwards is turned away with the
    // abort code. A CTScanner in its stop state, checked below, reports an invalid parameter
    // instead.
    EXPECT_EQ(a3.StartScan(), ERROR_Abortscanjob);
    Wired<CTScanner> t(7);
    t.setState(State_Stop);
    EXPECT_EQ(t.StartScan(), ERROR_ParameterInvalid);
    EXPECT_EQ(t.lastError(), ERROR_ParameterInvalid);
}

TEST(ScanJobStates, HugePagesAboveTwelveHundredDpiAreRefusedBeforeAnyThread)
{
    PrivateRoot root;
    // 1600 dpi colour: 2049 MiB of output refused, 2048 MiB taken.
    struct Case {
        UINT32 height;
        // 5461 pixels of 3 bytes are 16383 bytes a line, so about 64 lines make one MiB. 131085
        // lines come to slightly over 2048 MiB and are still accepted, while 131150 lines come to
        // slightly over 2049 MiB.
        int result;
    } cases[] = {{131150, ERROR_NoEnoughMemory}, {131085, 0}};
    for (const Case& c : cases) {
        Wired<CTScanner_M> m(1);
        tagScanParameter p = params(0, 4, 1600, 5461, c.height);
        ASSERT_EQ(m.SetScanParameter(&p), 0);
        const double mib = static_cast<double>(m.geometry().outLenght) * (m.geometry().lineBytesOut / 1024.0 / 1024.0);
        // This guards the case itself: if the geometry rounded the page differently, the test
        // would stop here and not check the wrong side of the limit.
        ASSERT_EQ(static_cast<int>(mib), c.result == 0 ? 2048 : 2049) << "the page size of the case";
        m.stream->failNextWrite(ERROR_ConnectionLost);  // the scan thread's lock fails at once
        EXPECT_EQ(m.StartScan(), c.result);
        if (c.result != 0) {
            // Unlike a start without parameters, which leaves the scanner open, this refusal ends
            // in the stop state.
            EXPECT_EQ(m.state(), State_Stop);
            EXPECT_EQ(m.lastError(), ERROR_NoEnoughMemory);
        }
        m.Close();
    }
}

TEST(ScanJobStates, AFailedImageRequestEndsTheJobWithItsCode)
{
    PrivateRoot root;
    ScaledClock clock(50);
    // The tick is a global that outlives each scanner, so it is cleared to keep earlier tests in
    // the same process from affecting this job.
    gA3UnlockTick.store(0);
    Wired<CTScanner_A3> a3(15);
    tagScanParameter p = params(1, 4, 150, 620, 880);
    ASSERT_EQ(a3.SetScanParameter(&p), 0);
    // Lock, reset of the settings, the settings, the start: all answered;
    // then the image request (the fifth write) does not get out.
    a3.stream->queue(concat(concat(replyA3(0), replyA3(0)), concat(replyA3(0), replyA3(0))));
    a3.stream->failWriteNumber(5, ERROR_ConnectionLost);
    // The start succeeds because the failure only happens later in the job; the caller learns of
    // it through lld_read_scan.
    ASSERT_EQ(a3.StartScan(), 0);
    std::vector<UINT8> buffer(4096);
    int result = ERROR_NO_DATA;
    // ERROR_NO_DATA means that the caller should ask again. The limit of 200 reads turns a job
    // that never reports its failure into a failed check instead of an endless loop.
    for (int i = 0; i < 200 && result == ERROR_NO_DATA; ++i) {
        UINT32 got = 0;
        UINT8 pageEnd = 0, scanEnd = 0;
        result = lld_read_scan(&a3, buffer.data(), 4096, &got, &pageEnd, &scanEnd);
    }
    EXPECT_EQ(result, ERROR_ConnectionLost) << "not 255 for ever";
    a3.Close();
}

TEST(ScanJobStates, BackSidesCopyBlocksLargerThanTheCopyBuffer)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    // Opens the protected back-side steps to the test, so that a block can be written without a
    // device or a scan thread.
    struct Probe : Wired<CTScanner_M> {
        Probe() : Wired<CTScanner_M>(1) {}
        CDataPoolFile& raw() { return m_DataPoolFormMFP; }
        bool open() { return openBackSideFile(); }
        void write(const Bytes& record, const Bytes& data, const SCAN_DATA_HEADER& h)
        {
            writeBackSideBlock(record.data(), data.data(), static_cast<UINT32>(data.size()), h);
        }
        void finish() { finishBackSidePage(); }
    } m;
    // The pool is sized, started and reset before the back-side file is opened in it.
    m.raw().SetDataSize(64u << 20);
    m.raw().StartJob();
    m.raw().ResetPool();
    ASSERT_TRUE(m.open());
    // The 3 extra bytes leave an uneven remainder, so a copy loop that dropped its last partial
    // piece would show up in the file size.
    Bytes data((17u << 20) + 3, 0x5C);
    ScanDataInfo info;
    memset(&info, 0, sizeof info);
    info.DataType = 15;
    // The size in the record must match the block, since the test later decodes the record from
    // the file and compares the two.
    info.DataSize = static_cast<UINT32>(data.size());
    Bytes record(kScanDataInfoSize);
    encodeScanDataInfo(info, record.data());
    SCAN_DATA_HEADER header;
    memset(&header, 0, sizeof header);
    m.write(record, data, header);
    m.finish();
    m.raw().EndJob();
    EXPECT_EQ(m.lastError(), 0);
    // The back side is the pool's second page: its record, then the block whole.
    std::vector<std::string> files = m.raw().fileNames();
    ASSERT_EQ(files.size(), 2u);
    std::string back = kovrel_testing::readFile(files[1]);
    ASSERT_EQ(back.size(), kScanDataInfoSize + data.size());
    EXPECT_EQ(decodeScanDataInfo(reinterpret_cast<const BYTE*>(back.data())).DataSize, data.size());
    EXPECT_EQ(static_cast<uint8_t>(back.back()), 0x5C);
}

// ---- manual duplex --------------------------------------------------------------------

struct Notes {
    // Guards the list against a callback from another thread. The tests read the list without it,
    // because there the notifications are triggered by their own direct calls.
    std::mutex mutex;
    std::vector<EscanNotification> seen;
};

// Matches the driver's callback type. The context is the Notes object registered with
// SetScanCallBackFun, so that object has to exist for as long as notifications can arrive.
UINT32 note(void* context, EscanNotification what, UINT32, void*)
{
    auto* notes = static_cast<Notes*>(context);
    std::lock_guard<std::mutex> lock(notes->mutex);
    notes->seen.push_back(what);
    return 0;
}

TEST(ManualDuplex, EveryStartIsFollowedByOneEnd)
{
    PrivateRoot root;
    SleepRecorder sleeps;
    Notes notes;
    Wired<CTScanner_A3> a3(13);
    a3.SetScanCallBackFun(&note, &notes);
    a3.manualDuplexWaitBegins();
    // The repeated begin must add neither a second notification nor a second pause of 1500 ms.
    a3.manualDuplexWaitBegins();
    EXPECT_EQ(notes.seen, std::vector<EscanNotification>{e_NotifyStartMannalDuplexWait});
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>{1500});
    a3.manualDuplexWaitEndedByDevice();
    a3.manualDuplexWaitEndedByDevice();
    EXPECT_EQ(a3.manualDuplexWaitState(), 3) << "the A3 family keeps the state until its exchange ends";
    // Closing the wait after the device has already ended it must not produce a second end
    // notification.
    a3.endManualDuplexWait();
    EXPECT_EQ(notes.seen,
              (std::vector<EscanNotification>{e_NotifyStartMannalDuplexWait, e_NotifyEndMannalDuplexWait}));

    // A job that ends while the caller still believes the device waits.
    Notes others;
    Wired<CTScanner_M> m(1);
    m.SetScanCallBackFun(&note, &others);
    m.manualDuplexWaitBegins();
    // The device never reported an end here, so the end of the job has to supply the missing
    // notification.
    m.endManualDuplexWait();
    EXPECT_EQ(others.seen,
              (std::vector<EscanNotification>{e_NotifyStartMannalDuplexWait, e_NotifyEndMannalDuplexWait}));

    // Without a callback nothing is called and the state stays 1.
    Wired<CTScanner_M> quiet(1);
    quiet.manualDuplexWaitBegins();
    quiet.manualDuplexWaitEndedByDevice();
    EXPECT_EQ(quiet.manualDuplexWaitState(), 1);
}

// ---- chunked scaling -----------------------------------------------------------------

TEST(ChunkPlan, TwelveHundredDpiColourPageInFiveSteps)
{
    // A 600-dpi feeder page of 5100 x 7020 for a 1200-dpi request of 10200 x 14040.
    const UINT64 total = 3ull * 10200 * 14040;
    std::vector<ScaleChunk> plan =
        planScaleChunks(3, 5100, 7020, 10200, 14040, 2.0f, 2.0f, total, kScaleChunkLimit);
    ASSERT_EQ(plan.size(), 5u);
    UINT64 out = 0;
    for (size_t i = 0; i < 4; ++i) {
        // 1713 input lines at a factor of 2 give 3426 output lines of 30600 bytes, 104835600 bytes
        // a step.
        EXPECT_EQ(plan[i].inLines, 1713u);
        EXPECT_EQ(plan[i].outLines, 3426u);
        out += plan[i].outBytes;
    }
    // Four full steps use 4 x 1713 = 6852 lines, which leaves 7020 - 6852 = 168 for the last.
    EXPECT_EQ(plan[4].inLines, 168u);
    EXPECT_EQ(plan[4].outLines, 336u);
    out += plan[4].outBytes;
    // The sum equals 30600 x 14040, so no output row is lost between the steps.
    EXPECT_EQ(out, 429624000ull);
}

TEST(ChunkPlan, EveryStepFitsTheChunkAndTheRowsAddUp)
{
    // The cases cover reduction, enlargement and a capacity far below the page: in the last one
    // the output is 11200 bytes against a capacity of 2000, so it can't be done in one step.
    struct Case {
        UINT32 B, Wi, Hi, Wo, Ho;
        UINT64 capacity;
    } cases[] = {{1, 2480, 3508, 1240, 1754, 1240ull * 1754},
                 {3, 2480, 3508, 9920, 14032, kScaleChunkLimit},
                 {3, 1000, 1000, 250, 250, 3ull * 250 * 250},
                 {1, 100, 7, 400, 28, 2000}};
    for (const Case& c : cases) {
        const UINT64 total = static_cast<UINT64>(c.B) * c.Wo * c.Ho;
        const float sx = static_cast<float>(c.Wo) / c.Wi, sy = static_cast<float>(c.Ho) / c.Hi;
        std::vector<ScaleChunk> plan = planScaleChunks(c.B, c.Wi, c.Hi, c.Wo, c.Ho, sx, sy, total, c.capacity);
        UINT64 in = 0, out = 0;
        for (const ScaleChunk& s : plan) {
            // A step may exceed the capacity by up to a tenth, so an output buffer of exactly the
            // capacity would be too small for what this check allows.
            EXPECT_LE(s.outBytes, static_cast<UINT64>(1.1 * c.capacity));
            // The input side is held to the general chunk limit, whatever output capacity the case
            // has.
            EXPECT_LE(s.inBytes, kScaleChunkLimit);
            EXPECT_EQ(s.inBytes, static_cast<UINT64>(s.inLines) * c.Wi * c.B);
            in += s.inLines;
            out += s.outLines;
        }
        EXPECT_LE(in, c.Hi);
        EXPECT_LE(out, c.Ho) << "the rest of a page is filled white";
        // At most 4 output rows may be missing from the plan. The 4 is added on the left, which
        // avoids an unsigned subtraction.
        EXPECT_GE(out + 4, c.Ho) << c.Wi << "x" << c.Hi << " to " << c.Wo << "x" << c.Ho;
    }
}

}  // namespace
