// The scan job and the device search against a scripted driver: every step's failure, the
// page assembly rules, the resource gates, cancellation and the lock over open, close and cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "FakeLld.h"
#include "JobTestSupport.h"
#include "TempSpace.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using kovrel::ScanStatus;
using kovrel::LLD::LLDDriver;
using namespace fake_lld;

namespace {

// A private KOVREL_ROOT with plenty of planted memory, and TMPDIR on a roomy
// tmpfs where a mount namespace can be made.
class PrivateEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test, since googletest calls global environments ahead of all
    // suites. The planted figure is in KiB, so 8ul << 20 stands for 8 GiB, far above the 400 MiB
    // that the memory gate wants. Where no namespace can be made, the reason is dropped and TMPDIR
    // stays as it was; only the disk gate test skips itself then.
    void SetUp() override
    {
        root.reset(new kovrel_testing::TempDir("scripted-job"));
        setenv("KOVREL_ROOT", root->path().c_str(), 1);
        job_test::plantMeminfo(root->path(), 8ul << 20);
        std::string why;
        // This has to come before a job starts threads: unshare moves just the calling thread, and
        // threads created later inherit its namespace.
        if (job_test::enterMountNamespace(&why)) {
            space.reset(new job_test::Tmpfs(1ul << 20));
            // TMPDIR is redirected only onto a tmpfs that was really mounted. The size is in KiB
            // as well, so 1ul << 20 makes a file system of 1 GiB.
            if (space->mounted())
                tmp.reset(new job_test::TmpDirOverride(space->path()));
        }
    }
    // The order of these three members matters. They are destroyed in reverse, so TMPDIR is
    // restored first, then the tmpfs is unmounted and its folder removed, and the root folder goes
    // last.
    std::unique_ptr<kovrel_testing::TempDir> root;
    std::unique_ptr<job_test::Tmpfs> space;
    std::unique_ptr<job_test::TmpDirOverride> tmp;
};
// Registered during static initialisation, which is before main can start the tests. googletest
// owns the object; the pointer is kept because the memory gate test rewrites the meminfo file
// below this root.
PrivateEnvironment* g_env = static_cast<PrivateEnvironment*>(::testing::AddGlobalTestEnvironment(new PrivateEnvironment));

// The id pair holds the product id first and the vendor id second, the same order the search test
// expects from observe().
kovrel::SimpleScannerInfo netScanner(int platform = 13)
{
    return kovrel::SimpleScannerInfo("RV470LQN series", kovrel::Platform(platform), "127.0.0.1", {0x0D01, 0x7D5C},
                                     kovrel::ConnectionType::Network);
}

// The smallest useful job: the area is given in pixels, so no unit conversion is involved. The
// size of a delivered page follows the page header and not these numbers; the 1000-row pages
// further down run with this same height of 2.
kovrel::ScanParams params(kovrel::ScanSrc source = kovrel::ScanSrc::Adf)
{
    kovrel::ScanParams p;
    p.source = source;
    p.colorMode = kovrel::ColorMode::Color;
    p.resolution = kovrel::DPI_300;
    p.unit = kovrel::PaperUnit::Pixel;
    p.width = 4;
    p.height = 2;
    return p;
}

// Gives a rising pattern, so bytes that are lost, doubled or swapped within a short page show up
// in a comparison. The values wrap at 256: with first = 7, element 249 is 0 again.
std::vector<UINT8> bytes(size_t n, UINT8 first)
{
    std::vector<UINT8> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<UINT8>(first + i);
    return out;
}

// A page of 4 x 2 colour pixels: 12 bytes per row, 24 bytes.
const std::vector<UINT8> kHeader = pageHeader(0, 4, 300, 12, 4, 2);

class ScriptedJob : public ::testing::Test {
protected:
    void SetUp() override { job_test::ensureApp(); }
};

// Each row of the table is one complete job with a freshly reset fake and a new adapter. The rows
// follow the order of the job's steps, from open through the feeder state, the parameters and the
// start to the reads, so a failing step also shows that the steps before it passed.
TEST_F(ScriptedJob, StepsFailPagesAssembleAndTheDeviceIsClosed)
{
    const auto page = bytes(24, 1);
    // The cut after 10 bytes falls inside the first 12-byte row, so assembly cannot rely on reads
    // that end at a row boundary.
    const std::vector<UINT8> first(page.begin(), page.begin() + 10), rest(page.begin() + 10, page.end());
    struct Case {
        const char* what;
        Script script;
        kovrel::ScanSrc source;
        ScanStatus result;
        size_t pages;
        // True only where the scan end arrives on the same read that ends the page. If the scan
        // end comes with a later read, the page has already been handed over without the mark, and
        // nothing marks it afterwards.
        bool lastOnFinal;
        int opens;
        int closes;  // every open device is closed
    };
    // The reads go in first and tune runs last, so a row can change any field of the script.
    // Without a tune function the other fields keep their defaults.
    auto scriptOf = [](std::deque<ReadStep> reads, std::function<void(Script&)> tune = nullptr) {
        Script s;
        s.reads = std::move(reads);
        if (tune)
            tune(s);
        return s;
    };
    // Code 255 means nothing to read yet: the job reads again, before a page as well as after its
    // last byte. Other non-zero codes end the job, and 240, which has no status of its own,
    // becomes UnknownError. Sizes come from the header: kHeader announces 12 x 2 = 24 bytes, so 30
    // bytes are too many, and so are 2 more after a full page. The refused giant page has 60000 x
    // 40000 = 2 400 000 000 bytes, more than a signed 32-bit size can express (2 147 483 647).
    const Case cases[] = {
        {"a page ended by an empty read, then the scan end",
         scriptOf({header(kHeader), data(first), data(rest), code(0, true), code(0, true, true)}),
         kovrel::ScanSrc::Adf, ScanStatus::Done, 1, false, 1, 1},
        {"the scan end on the read that ends the last page",
         scriptOf({code(255), header(kHeader), data(page), code(0, true), header(kHeader), data(first),
                   data(rest, true, true), code(0, true, true)}),
         kovrel::ScanSrc::Adf, ScanStatus::Done, 2, true, 1, 1},
        {"a page end that comes late after a complete page still delivers it",
         scriptOf({header(kHeader), data(page), code(255), code(255), code(0, true), code(0, true, true)}),
         kovrel::ScanSrc::Adf, ScanStatus::Done, 1, false, 1, 1},
        {"an empty page (no rows)",
         scriptOf({header(pageHeader(0, 4, 300, 12, 4, 0)), code(0, true), code(0, true, true)}),
         kovrel::ScanSrc::Adf, ScanStatus::Done, 1, false, 1, 1},
        {"open fails", scriptOf({}, [](Script& s) { s.openResult = 1; }), kovrel::ScanSrc::Adf,
         ScanStatus::NotConnected, 0, false, 1, 0},
        {"an empty feeder", scriptOf({}, [](Script& s) { s.adfState = 1; }), kovrel::ScanSrc::Adf,
         ScanStatus::AdfEmpty, 0, false, 1, 1},
        {"a jammed feeder", scriptOf({}, [](Script& s) { s.adfState = 2; }), kovrel::ScanSrc::AdfDuplex,
         ScanStatus::AdfJam, 0, false, 1, 1},
        {"the feeder state is not asked for the flatbed",
         scriptOf({code(0, true, true)}, [](Script& s) { s.adfState = 1; }), kovrel::ScanSrc::Flatbed,
         ScanStatus::Done, 0, false, 1, 1},
        {"setting the parameters fails", scriptOf({}, [](Script& s) { s.setParamResult = 4; }),
         kovrel::ScanSrc::Adf, ScanStatus::ParameterError, 0, false, 1, 1},
        {"reading them back fails", scriptOf({}, [](Script& s) { s.getParamResult = 20; }), kovrel::ScanSrc::Adf,
         ScanStatus::NullPointer, 0, false, 1, 1},
        {"the start fails", scriptOf({}, [](Script& s) { s.startResult = 5; }), kovrel::ScanSrc::Adf,
         ScanStatus::Busy, 0, false, 1, 1},
        {"a read fails between pages", scriptOf({code(255), code(2)}), kovrel::ScanSrc::Adf,
         ScanStatus::ConnectionLost, 0, false, 1, 1},
        {"a read failing inside a page, page end set, does not deliver the partial page",
         scriptOf({header(kHeader), data(first), code(2, true)}), kovrel::ScanSrc::Adf, ScanStatus::ConnectionLost,
         0, false, 1, 1},
        {"bytes beyond the announced size end the job",
         scriptOf({header(kHeader), data(bytes(30, 0))}), kovrel::ScanSrc::Adf, ScanStatus::UnknownError, 0, false,
         1, 1},
        {"data on the read after a complete page ends the job",
         scriptOf({header(kHeader), data(page), data({9, 9}, true)}), kovrel::ScanSrc::Adf,
         ScanStatus::UnknownError, 0, false, 1, 1},
        {"a page no byte array holds is refused as lack of memory",
         scriptOf({header(pageHeader(0, 4, 600, 60000, 20000, 40000))}), kovrel::ScanSrc::Adf,
         ScanStatus::NoMemory, 0, false, 1, 1},
        {"an unknown driver code after a non-error step is still a failure",
         scriptOf({code(255), code(240)}), kovrel::ScanSrc::Adf, ScanStatus::UnknownError, 0, false, 1, 1},
        {"a page header with a colour code the table lacks fails as an unknown error",
         scriptOf({header(pageHeader(0, 7, 300, 12, 4, 2)), data(page, true), code(0, true, true)}),
         kovrel::ScanSrc::Adf, ScanStatus::UnknownError, 0, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset comes before the adapter is built, so the counts checked below belong to this
        // row alone.
        reset(c.script);
        LLDDriver driver(netScanner());
        job_test::JobRun run = job_test::runJob(driver, params(c.source));
        EXPECT_EQ(run.result, c.result);
        // An assertion and not an expectation, because the checks below make no sense with a wrong
        // number of pages. It leaves the whole test, so the rows after a failing one do not run.
        ASSERT_EQ(run.pages.size(), c.pages);
        for (size_t i = 0; i < run.pages.size(); ++i) {
            const job_test::ReceivedPage& p = run.pages[i];
            // Page numbers start at 1 and count up within one job.
            EXPECT_EQ(p.info->index, static_cast<int>(i + 1));
            // The headers in this table have 0 as their first value, and the page record shows 12
            // for it. The next test sends 1, which arrives as 1.
            EXPECT_EQ(p.info->dataFormat, 12);
            EXPECT_EQ(p.info->colorMode, kovrel::ColorMode::Color);
            EXPECT_EQ(p.info->resolution, kovrel::DPI_300);
            // The cast comes before the multiplication, so the product is formed in size_t. For
            // the page without rows this is 12 x 0, and its buffer must be empty too.
            EXPECT_EQ(static_cast<size_t>(p.data->size()), size_t(p.info->bytesPerLine) * p.info->height);
            // Skips the comparison for the page without rows, the only delivered page here whose
            // height is not 2.
            if (p.info->height == 2) {
                EXPECT_EQ(std::vector<UINT8>(p.data->begin(), p.data->end()), page);
            }
            // The mark may sit on the final page only. In the two-page row, page 1 must be false
            // and page 2 true.
            EXPECT_EQ(p.last, c.lastOnFinal && i + 1 == run.pages.size());
            EXPECT_EQ(p.params->source, c.source) << "each page carries the job's parameters";
        }
        const Record r = record();
        EXPECT_EQ(r.opens, c.opens);
        EXPECT_EQ(r.closes, c.closes);
        EXPECT_EQ(r.openHandles, 0) << "the job leaves the device closed";
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(r.misuses.empty()) << r.misuses.front();
        EXPECT_FALSE(driver.isOpen());
    }
}

// Two pages of one job with different headers, to show that nothing is carried over from the first
// record to the second, neither the blank flag nor the colour mode or the resolution.
TEST_F(ScriptedJob, TheHeaderSetsThePageRecord)
{
    reset();
    // The header values are, in order, the data format, colour code, resolution, bytes per row,
    // width and height, then the blank flag. The second page is one row of 8 pixels in a single
    // byte, and its only data read carries both the page end and the scan end.
    script().reads = {header(pageHeader(1, 2, 200, 5, 5, 1, true)), data({1, 2, 3, 4, 5}), code(0, true),
                      header(pageHeader(0, 0, 600, 1, 8, 1)), data({0xAA}, true, true), code(0, true, true)};
    LLDDriver driver(netScanner());
    job_test::JobRun run = job_test::runJob(driver, params());
    EXPECT_EQ(run.result, ScanStatus::Done);
    ASSERT_EQ(run.pages.size(), 2u);
    const kovrel::ImageInfo& a = *run.pages[0].info;
    EXPECT_EQ(a.dataFormat, 1) << "the device's compressed data";
    EXPECT_EQ(a.colorMode, kovrel::ColorMode::Gray);
    EXPECT_EQ(a.resolution, kovrel::DPI_200);
    EXPECT_EQ(a.width, 5u);
    EXPECT_EQ(a.bytesPerLine, 5u);
    EXPECT_TRUE(a.isBlankImage);
    EXPECT_TRUE(a.name.isEmpty() && a.filePath.isEmpty() && a.oldFilePath.isEmpty());
    const kovrel::ImageInfo& b = *run.pages[1].info;
    EXPECT_EQ(b.colorMode, kovrel::ColorMode::BlackWhite);
    EXPECT_EQ(b.index, 2);
    EXPECT_FALSE(b.isBlankImage);
    EXPECT_TRUE(run.pages[1].last);
    EXPECT_NE(run.pages[0].data, run.pages[1].data) << "every page gets a buffer of its own";
}

// A page that ends early is still a good page: the job finishes with Done and the buffer has its
// full announced size. That differs from a failing read, which drops the partial page.
TEST_F(ScriptedJob, APageHoldsTheBytesReadAndZerosWhereNoneCame)
{
    // 12 bytes a row, 1000 rows: 12000 bytes, three reads of the 4096-byte buffer.
    const std::vector<UINT8> tall = pageHeader(0, 4, 300, 12, 4, 1000);
    const auto big = bytes(12000, 7);
    // 5000 bytes are one full 4096-byte read and 904 more. They end 8 bytes into a row, since 416
    // rows make 4992 bytes, so the zeros have to begin in the middle of a row.
    const std::vector<UINT8> front(big.begin(), big.begin() + 5000);
    const auto small = bytes(24, 1);
    const std::vector<UINT8> first(small.begin(), small.begin() + 10);
    // Builds the expected page: 10 bytes grow to 24 with 14 zeros, 5000 grow to 12000 with 7000
    // zeros. A buffer left uninitialised after the last byte read would fail the comparison.
    auto withZeros = [](std::vector<UINT8> v, size_t size) {
        v.resize(size, 0);
        return v;
    };
    struct Case {
        const char* what;
        std::deque<ReadStep> reads;
        std::vector<UINT8> page;
    };
    // The large pages are scripted as one step each but reach the job in pieces, for example 4096
    // + 4096 + 3808 bytes for the full 12000. The page end may count only once the last piece has
    // been taken.
    const Case cases[] = {
        {"a page larger than the read buffer, in pieces", {header(tall), data(big), code(0, true), code(0, true, true)},
         big},
        {"a page ended after 10 of its 24 bytes", {header(kHeader), data(first, true), code(0, true, true)},
         withZeros(first, 24)},
        {"a large page ended after 5000 bytes", {header(tall), data(front, true), code(0, true, true)},
         withZeros(front, 12000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script s;
        s.reads = c.reads;
        reset(s);
        LLDDriver driver(netScanner());
        job_test::JobRun run = job_test::runJob(driver, params());
        EXPECT_EQ(run.result, ScanStatus::Done);
        ASSERT_EQ(run.pages.size(), 1u);
        EXPECT_EQ(std::vector<UINT8>(run.pages[0].data->begin(), run.pages[0].data->end()), c.page);
    }
}

// The limit is 400 MiB of available memory, and exactly that amount is enough: 409600 KiB passes
// while 408576 KiB is refused. A figure of 0 is a valid reading and refuses the job, unlike a
// missing figure, which lets it run.
TEST_F(ScriptedJob, MemoryGateRefusesBeforeAnyReadAndClosesTheDevice)
{
    struct Case {
        unsigned long availableKiB;
        ScanStatus result;
    } cases[] = {
        {399ul * 1024, ScanStatus::NoMemory},
        {400ul * 1024, ScanStatus::Done},
        {0, ScanStatus::NoMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.availableKiB);
        // The file has to be in place before the job runs, because the gate takes its figure from
        // below KOVREL_ROOT.
        job_test::plantMeminfo(g_env->root->path(), c.availableKiB);
        reset();
        // One read with the scan end is all a passing job needs; it finishes with Done and no
        // pages.
        script().reads = {code(0, true, true)};
        LLDDriver driver(netScanner());
        job_test::JobRun run = job_test::runJob(driver, params());
        EXPECT_EQ(run.result, c.result);
        const Record r = record();
        if (c.result == ScanStatus::NoMemory) {
            EXPECT_EQ(r.reads, 0) << "refused before any read";
            // A refusal has two duties towards the driver: one cancel for the scan, and the close
            // that is checked below.
            EXPECT_EQ(r.cancels, 1) << "the driver's scan is cancelled";
        }
        EXPECT_EQ(r.openHandles, 0) << "a refusal closes the device too";
        EXPECT_TRUE(r.misuses.empty());
    }
    // Unreadable memory information counts as enough.
    kovrel_testing::writeFile(g_env->root->path() + "/proc/meminfo", "MemTotal: 1 kB\n");
    // The file written just above holds a total but no available figure, so the gate finds nothing
    // to compare.
    reset();
    script().reads = {code(0, true, true)};
    LLDDriver driver(netScanner());
    EXPECT_EQ(job_test::runJob(driver, params()).result, ScanStatus::Done);
    // The environment is shared by the whole program. Without this line the tests that run later
    // would find the file without an available figure.
    job_test::plantMeminfo(g_env->root->path(), 8ul << 20);
}

// The gate wants more free space than the need and not just as much: with a need of 224 MB, 224 is
// refused and 225 passes. The 224 row also proves the conversion to pixels, since 210 x 297 taken
// as pixels would need only the fixed 200 MB and would pass.
TEST_F(ScriptedJob, DiskGateTakesTheScanAreaInPixelsAndRefusesAtTheNeed)
{
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "no private mount namespace";
    // A4 at 300 dpi is 2480 x 3507 pixels: 26 092 080 bytes, 24 MB, plus 200.
    kovrel::ScanParams a4 = params();
    // At 300 dpi, 210 mm are 2480.3 pixels and 297 mm are 3507.9; both are cut down to whole
    // pixels. With three bytes a pixel that gives the byte count above.
    a4.unit = kovrel::PaperUnit::Millimetre;
    a4.width = 210;
    a4.height = 297;
    struct Case {
        unsigned long tmpfsMB;
        ScanStatus result;
    } cases[] = {{224, ScanStatus::NoDiskSpace}, {225, ScanStatus::Done}, {1, ScanStatus::NoDiskSpace}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpfsMB);
        // The new tmpfs gets its folder under the current TMPDIR, and only then is TMPDIR pointed
        // at it. Leaving the scope undoes this in reverse, so TMPDIR never names a folder that is
        // already unmounted.
        job_test::Tmpfs space(c.tmpfsMB * 1024);
        ASSERT_TRUE(space.mounted()) << space.why();
        job_test::TmpDirOverride tmp(space.path());
        reset();
        script().reads = {code(0, true, true)};
        LLDDriver driver(netScanner());
        job_test::JobRun run = job_test::runJob(driver, a4);
        EXPECT_EQ(run.result, c.result);
        const Record r = record();
        EXPECT_EQ(r.openHandles, 0);
        if (c.result == ScanStatus::NoDiskSpace) {
            // No read and one cancel, as with the memory gate: the refusal comes before page data
            // is asked for.
            EXPECT_EQ(r.reads, 0);
            EXPECT_EQ(r.cancels, 1);
        }
    }
}

// A cancel without a status ends the job as Cancelled; a status passed to abort() takes its place
// as the result. In both rows the script still offers the rest of the page with its page end, and
// even so no page may be delivered.
TEST_F(ScriptedJob, CancelInsideAPageDropsThePageAndAbortStatusBecomesTheResult)
{
    struct Case {
        const char* what;
        bool withStatus;
        ScanStatus result;
    } cases[] = {{"abort()", false, ScanStatus::Cancelled},
                 {"abort(NoDiskSpace)", true, ScanStatus::NoDiskSpace}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        LLDDriver driver(netScanner());
        const auto page = bytes(24, 1);
        script().reads = {header(kHeader), data(std::vector<UINT8>(page.begin(), page.begin() + 12)),
                          data(std::vector<UINT8>(page.begin() + 12, page.end()), true), code(0, true, true)};
        // The cancel comes from another thread while the job is inside the page.
        std::thread canceller;
        // The hook runs inside the fake's read call, so the job is held there while the other
        // thread cancels. It may start the thread only once, because assigning to a std::thread
        // that is still joinable terminates the program.
        script().onRead = [&](int number) {
            if (number != 2)
                return;
            // The adapter must let abort() through while a read is in progress. If its lock were
            // held over the read, the cancel could not reach the device and the wait below would
            // time out.
            canceller = std::thread([&driver, &c] {
                if (c.withStatus)
                    driver.abort(ScanStatus::NoDiskSpace);
                else
                    driver.abort();
            });
            // The read waits for the cancel to land, as a read blocked in the driver would.
            EXPECT_TRUE(kovrel_testing::waitForState("the cancel at the device", [] { return record().cancels > 0; },
                                                     kovrel_testing::kDefaultWaitMs, 1));
        };
        job_test::JobRun run = job_test::runJob(driver, params());
        // The join keeps driver and c alive for the thread that refers to them. It also needs the
        // hook to have run, since joining a thread that was never started throws.
        canceller.join();
        EXPECT_EQ(run.result, c.result);
        EXPECT_TRUE(run.pages.empty()) << "the cancelled page is not delivered";
        EXPECT_EQ(record().openHandles, 0);
    }
}

// A stress test over timing: each round gives the cancelling thread a new chance to hit the moment
// of opening or closing.
TEST_F(ScriptedJob, CancelNeverReachesADeviceBeingClosed)
{
    // abort() spins on another thread while jobs open and close the device;
    // the close takes a while, so a cancel that slipped past the lock would be seen.
    for (int round = 0; round < 30; ++round) {
        reset();
        // The close takes 2 ms and the other thread calls abort() about every 0.2 ms, so up to ten
        // attempts fall into a single close.
        script().closeMs = 2;
        script().reads = {header(kHeader), data(bytes(24, 0), true), code(0, true, true)};
        LLDDriver driver(netScanner());
        std::atomic<bool> stop{false};
        std::thread canceller([&] {
            while (!stop.load()) {
                driver.abort();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // The result is ignored on purpose. Depending on when a cancel lands, the job may finish
        // or be cancelled, and both are right; only the misuse list and the open handles are
        // judged.
        job_test::runJob(driver, params());
        stop = true;
        // Joined before the record is read and before the adapter goes out of scope, so no abort()
        // can still be running then.
        canceller.join();
        const Record r = record();
        ASSERT_TRUE(r.misuses.empty()) << "round " << round << ": " << r.misuses.front();
        EXPECT_EQ(r.openHandles, 0);
    }
}

// Walks one adapter through its states in order; each check builds on the calls before it.
TEST_F(ScriptedJob, AbortOnAClosedAdapterOnlyLogsAndOpenReopens)
{
    reset();
    LLDDriver driver(netScanner());
    driver.abort();
    driver.abort(ScanStatus::NoMemory);
    EXPECT_EQ(record().cancels, 0);
    EXPECT_EQ(driver.open(), ScanStatus::Ok);
    EXPECT_EQ(driver.open(), ScanStatus::Ok) << "open on an open adapter closes and reopens";
    // Two opens and one close: the first open had nothing to close, the second closed the device
    // before opening it again.
    EXPECT_EQ(record().closes, 1);
    EXPECT_EQ(driver.getAdfStatus(), ScanStatus::Ok);
    // A feeder state without a status of its own becomes UnknownError and is not taken for a ready
    // feeder.
    script().adfState = 9;
    EXPECT_EQ(driver.getAdfStatus(), ScanStatus::UnknownError);
    // The state is still 9 here, so this also shows the precedence: when the call itself fails,
    // its code decides and the state is not looked at.
    script().adfResult = 8;
    EXPECT_EQ(driver.getAdfStatus(), ScanStatus::AdfCoverOpen);
    EXPECT_EQ(driver.close(true), ScanStatus::Ok);
    const Record r = record();
    // The last entry is the close itself, so the one before it has to be the end of the scan.
    EXPECT_EQ(r.calls[r.calls.size() - 2], "end") << "close(true) ends the driver's scan first";
    EXPECT_EQ(r.openHandles, 0);
    EXPECT_EQ(driver.close(), ScanStatus::NotConnected) << "the driver refuses a close without a device";
}

// Clears the whole record first, so unused fields are zero. strncpy pads short texts with zeros
// but writes no terminator when a text fills its field. In the connection field 2 stands for
// network and 1 for USB.
tagDevice deviceRecord(const char* name, const char* address, UINT8 connection, UINT8 platform, UINT16 vid = 0x7D5C,
                 UINT16 pid = 0x0D01)
{
    tagDevice d;
    std::memset(&d, 0, sizeof d);
    std::strncpy(d.name, name, sizeof d.name);
    std::strncpy(d.address, address, sizeof d.address);
    d.connection = connection;
    d.platform = platform;
    d.vid = vid;
    d.pid = pid;
    return d;
}

// The fake announces 5 devices and copies 4, and one of those has a platform the application does
// not know, which leaves 3. The connection type is taken from each record: a USB device is listed
// although the search asked for the network.
TEST(ScriptedSearch, ObserveListsWhatTheDriverCopiedWithinTheFields)
{
    reset();
    Script& s = script();
    // Lower case, the word Series and the trailing blank are there to be cleaned up; the name
    // comes back as RV470LQN.
    s.devices.push_back(deviceRecord("rv470lqn Series ", "192.168.3.7", 2, 13));
    s.devices.push_back(deviceRecord("ZAZ3300", "usb:003:012", 1, 11, 0x7D5C, 0x0B01));
    s.devices.push_back(deviceRecord("PX8010", "10.0.0.9", 2, 18));  // no application platform: skipped
    tagDevice full = deviceRecord("", "usb:001:002", 1, 14);
    std::memset(full.name, 'Q', sizeof full.name);  // a name filling its field, no terminator
    s.devices.push_back(full);
    // The count asked for comes from the find call, but only the records really copied may be
    // read. Trusting the 5 would turn an unfilled record into a device.
    s.findCount = 5;  // one more than the driver then copies
    std::vector<kovrel::SimpleScannerInfo> heard;
    std::vector<kovrel::SimpleScannerInfo> found =
        LLDDriver::observe(kovrel::ConnectionType::Network, [&](kovrel::SimpleScannerInfo i) { heard.push_back(i); });
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(record().listCountAsked, 5);
    EXPECT_EQ(found[0].m_name, "RV470LQN");
    EXPECT_EQ(found[0].m_platform, kovrel::Platform(13));
    EXPECT_EQ(found[0].m_addr, "192.168.3.7");
    EXPECT_EQ(found[0].m_connType, kovrel::ConnectionType::Network);
    EXPECT_EQ(found[1].m_name, "ZAZ3300");
    EXPECT_EQ(found[1].m_connType, kovrel::ConnectionType::Usb);
    const std::pair<unsigned short, unsigned short> ids(0x0B01, 0x7D5C);
    EXPECT_EQ(found[1].m_usbVPID, ids) << "product id first";
    EXPECT_EQ(found[2].m_name, QString(64, 'Q')) << "the name is read no further than its field";
    // The callback hears just the accepted devices, in the order of the returned list.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2].m_addr, "usb:001:002");

    reset();
    // An empty search also has to cope with a null callback, as does the search below that does
    // find a device.
    script().findCount = 0;
    EXPECT_TRUE(LLDDriver::observe(kovrel::ConnectionType::Usb, nullptr).empty());
    EXPECT_EQ(record().calls, std::vector<std::string>{"find"}) << "no list is asked for without devices";
    reset();
    script().findCount = 2;
    script().devices.push_back(deviceRecord("A", "1", 2, 1));
    script().devices.push_back(deviceRecord("B", "2", 2, 1));
    // Both calls know of two devices, but the list call reports one copied record, and that number
    // limits the result.
    script().listResult = 1;
    EXPECT_EQ(LLDDriver::observe(kovrel::ConnectionType::Network, nullptr).size(), 1u)
        << "only the records the driver says it copied";
}

}  // namespace
