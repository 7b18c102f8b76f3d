// The file-backed page pool: writer and reader threads, every reader answer, padding, files, full disk.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CDataPoolFile.h"
#include "lldscan/DriverTestEnv.h"
#include "testing/Waits.h"

namespace {

using driver_test::PrivateRoot;
using driver_test::SleepRecorder;

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TagPageInfo pageInfo(UINT32 width, UINT32 height, UINT8 bpp)
{
    TagPageInfo info;
    memset(&info, 0, sizeof info);
    info.BitsPerPixel = bpp;
    info.ColorMode = bpp == 24 ? 4 : 2;
    info.ImageWidth = width;
    info.ImageHeight = height;
    info.ImageBytesPerLine = width * bpp / 8;
    info.Resolution = 300;
    return info;
}

std::vector<char> pattern(size_t size, int page)
{
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 13 + static_cast<size_t>(page) * 101) & 0xFF);
    return data;
}

// Sleeps shortly instead of the pool's 200 ms polls.
void shortSleep(UINT32)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class DataPool : public ::testing::Test {
protected:
    PrivateRoot root;
};

// Every pool wait costs 2 ms of real time.
class ShortSleeps : public driver_test::SleepRecorder {
public:
    void sleepMs(UINT32 ms) override
    {
        SleepRecorder::sleepMs(ms);
        shortSleep(ms);
    }
};

TEST_F(DataPool, ThreePagesPassFromWriterToReader)
{
    std::unique_ptr<ShortSleeps> shortSleeps(new ShortSleeps());
    const UINT32 pageSize = 50000;
    std::vector<std::string> names;
    std::string folder;
    std::set<int> answers;
    std::vector<std::vector<char>> received(3);
    std::vector<TagPageInfo> infos;
    {
        CDataPoolFile pool;
        pool.SetDataSize(pageSize);
        pool.SetScanSource(1);
        pool.StartJob();

        std::thread writer([&pool] {
            for (int page = 0; page < 3; ++page) {
                pool.ResetPool();
                TagPageInfo info = pageInfo(100 + page, 500, 8);
                pool.SetImageInfo(info);
                std::vector<char> data = pattern(pageSize, page);
                for (UINT32 off = 0; off < pageSize; off += 7000) {
                    UINT32 piece = std::min<UINT32>(7000, pageSize - off);
                    UINT32 written = 0;
                    EXPECT_EQ(pool.Put(data.data() + off, piece, &written), piece);
                    EXPECT_EQ(written, piece);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                pool.EndData();
            }
            pool.EndJob();
        });

        int page = 0;
        kovrel_testing::RunnableLimit limit(kovrel_testing::scaled(std::chrono::seconds(30)));
        for (;;) {
            ASSERT_FALSE(limit.passed()) << "reader did not finish";
            int w = pool.WaitForDateLen(4096);
            answers.insert(w);
            if (w == ERROR_SCAN_END)
                break;
            if (w == ERROR_IMAGE_INFO) {
                TagPageInfo info;
                ASSERT_EQ(pool.GetImageInfo(&info), 0);
                EXPECT_EQ(pool.GetImageInfo(&info), 2);
                infos.push_back(info);
                continue;
            }
            if (w == ERROR_POOL_WAIT || w == ERROR_NotReady)
                continue;
            if (w == ERROR_EOF) {
                // The last piece of a page is smaller than asked: take what is there.
                w = ERROR_None;
            }
            ASSERT_EQ(w, ERROR_None);
            BYTE buffer[4096];
            UINT32 got = 0;
            int g = pool.Get(buffer, sizeof buffer, &got);
            answers.insert(1000 + g);
            ASSERT_LT(page, 3);
            received[static_cast<size_t>(page)].insert(received[static_cast<size_t>(page)].end(), buffer,
                                                         buffer + got);
            if (g == ERROR_PAGE_END)
                ++page;
        }
        writer.join();
        names = pool.fileNames();
        folder = pool.folder();
        EXPECT_EQ(page, 3);
        for (const std::string& name : names)
            EXPECT_FALSE(exists(name)) << "read pages are deleted: " << name;
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "page files live in a private folder";
    }
    shortSleeps.reset();
    EXPECT_FALSE(exists(folder)) << "the pool removes its folder";
    ASSERT_EQ(infos.size(), 3u);
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(infos[static_cast<size_t>(page)].ImageWidth, 100u + static_cast<unsigned>(page));
        EXPECT_EQ(received[static_cast<size_t>(page)], pattern(pageSize, page)) << "page " << page;
    }
    EXPECT_TRUE(answers.count(ERROR_IMAGE_INFO));
    EXPECT_TRUE(answers.count(ERROR_None));
    EXPECT_TRUE(answers.count(1000 + ERROR_PAGE_END));
    EXPECT_TRUE(answers.count(ERROR_SCAN_END));
    ASSERT_EQ(names.size(), 3u);
    std::regex name(R"(.*/RawData\d{4}(0[1-9]|1[0-2])\d{8}-00[123]\.dat$)");
    for (const std::string& n : names)
        EXPECT_TRUE(std::regex_match(n, name)) << n;
}

TEST_F(DataPool, ReaderAheadOfDataWaitsOnceAndReportsNotReady)
{
    SleepRecorder sleeps;
    CDataPoolFile pool;
    pool.SetDataSize(10000);
    pool.StartJob();
    pool.ResetPool();
    std::vector<char> data(1000, 1);
    UINT32 written = 0;
    pool.Put(data.data(), 1000, &written);
    EXPECT_EQ(pool.WaitForDateLen(4096), ERROR_NotReady);
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>{200});
    EXPECT_EQ(pool.WaitForDateLen(1000), ERROR_None);
}

TEST_F(DataPool, AWriterThatMovesOnDuringTheWaitLeavesTheReadersPageWhole)
{
    // While the reader waits for more of its page, the writer ends that page,
    // begins the next one and ends the job: the reader's page is whole, and
    // the counts of the new page must not make it look short.
    struct WriterDuringTheWait : driver_test::SleepRecorder {
        CDataPoolFile* pool = nullptr;
        void sleepMs(UINT32 ms) override
        {
            SleepRecorder::sleepMs(ms);
            if (pool == nullptr)
                return;
            CDataPoolFile* p = pool;
            pool = nullptr;
            std::vector<char> rest(500, 2);
            UINT32 written = 0;
            p->Put(rest.data(), 500, &written);
            p->EndData();
            p->ResetPool();
            p->EndJob();
        }
    } clock;
    CDataPoolFile pool;
    pool.SetDataSize(10000);
    pool.SetScanSource(1);
    pool.StartJob();
    pool.ResetPool();
    std::vector<char> data(100, 1);
    UINT32 written = 0;
    pool.Put(data.data(), 100, &written);
    clock.pool = &pool;
    EXPECT_EQ(pool.WaitForDateLen(400), ERROR_None) << "the whole page is there";
    std::vector<BYTE> buffer(1000);
    UINT32 got = 0;
    EXPECT_EQ(pool.Get(buffer.data(), 1000, &got), ERROR_PAGE_END);
    EXPECT_EQ(got, 600u);
}

TEST_F(DataPool, JobWithoutPagesEndsAsMisPickOrEndOfData)
{
    SleepRecorder sleeps;
    struct Case {
        char source;
        int answer;
    } cases[] = {{1, ERROR_MisPick}, {0, ERROR_EOF}};
    for (const Case& c : cases) {
        CDataPoolFile pool;
        pool.SetDataSize(1000);
        pool.SetScanSource(c.source);
        pool.StartJob();
        pool.EndJob();
        EXPECT_EQ(pool.WaitForDateLen(100), c.answer) << int(c.source);
    }
}

TEST_F(DataPool, PageRecordIsAnsweredUntilTaken)
{
    SleepRecorder sleeps;
    CDataPoolFile pool;
    pool.SetDataSize(100);
    pool.StartJob();
    TagPageInfo none;
    EXPECT_EQ(pool.GetImageInfo(&none), 1);
    pool.ResetPool();
    TagPageInfo info = pageInfo(10, 10, 8);
    pool.SetImageInfo(info);
    TagPageInfo second = pageInfo(99, 99, 24);
    pool.SetImageInfo(second);  // a second record for the page changes nothing
    EXPECT_EQ(pool.WaitForDateLen(10), ERROR_IMAGE_INFO);
    EXPECT_EQ(pool.WaitForDateLen(10), ERROR_IMAGE_INFO);
    TagPageInfo got;
    ASSERT_EQ(pool.GetImageInfo(&got), 0);
    EXPECT_EQ(0, memcmp(&got, &info, sizeof got));
    EXPECT_EQ(pool.GetImageInfo(&got), 2);
    EXPECT_NE(pool.WaitForDateLen(10), ERROR_IMAGE_INFO);
}

TEST_F(DataPool, OutputPageIsPaddedWithWhite)
{
    SleepRecorder sleeps;
    CDataPoolFile pool;
    pool.SetTwainFlag(true);
    pool.SetKovrelFlag(true);
    pool.SetDataSize(1000);
    pool.SetDataType(0);
    pool.StartJob();
    pool.ResetPool();
    std::vector<char> data(900, 0x11);
    UINT32 written = 0;
    EXPECT_EQ(pool.Put(data.data(), 900, &written), 900u);
    pool.EndData();
    pool.EndJob();
    std::vector<BYTE> page(2000);
    UINT32 got = 0;
    ASSERT_EQ(pool.Get(page.data(), 2000, &got), ERROR_PAGE_END);
    ASSERT_EQ(got, 1000u);
    for (size_t i = 0; i < 900; ++i)
        ASSERT_EQ(page[i], 0x11);
    for (size_t i = 900; i < 1000; ++i)
        ASSERT_EQ(page[i], 0xFF) << i;
    EXPECT_EQ(pool.WaitForDateLen(1), ERROR_SCAN_END);
    std::vector<std::string> names = pool.fileNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("/AdjData"), std::string::npos);
}

TEST_F(DataPool, NoPaddingForJpegOrAutoSize)
{
    SleepRecorder sleeps;
    struct Case {
        char dataType;
        char autoSize;
    } cases[] = {{1, 0}, {0, 1}};
    for (const Case& c : cases) {
        CDataPoolFile pool;
        pool.SetTwainFlag(true);
        pool.SetKovrelFlag(true);
        pool.SetDataSize(1000);
        pool.SetDataType(c.dataType);
        pool.SetAutoSize(c.autoSize);
        pool.StartJob();
        pool.ResetPool();
        std::vector<char> data(900, 0x11);
        UINT32 written = 0;
        pool.Put(data.data(), 900, &written);
        pool.EndData();
        std::vector<BYTE> page(2000);
        UINT32 got = 0;
        EXPECT_EQ(pool.Get(page.data(), 2000, &got), ERROR_PAGE_END);
        EXPECT_EQ(got, 900u);
    }
}

TEST_F(DataPool, LastBytesEndThePageAndDeleteItsFile)
{
    SleepRecorder sleeps;
    CDataPoolFile pool;
    pool.SetDataSize(300);
    pool.SetScanSource(0);  // flatbed: one page ends the job for the reader
    pool.StartJob();
    pool.ResetPool();
    std::vector<char> data(300, 7);
    UINT32 written = 0;
    pool.Put(data.data(), 300, &written);
    std::string file = pool.fileNames().at(0);
    BYTE buffer[200];
    UINT32 got = 0;
    EXPECT_EQ(pool.Get(buffer, 200, &got), ERROR_None);
    EXPECT_EQ(got, 200u);
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(pool.Get(buffer, 200, &got), ERROR_PAGE_END);
    EXPECT_EQ(got, 100u);
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(pool.WaitForDateLen(10), ERROR_SCAN_END);
}

TEST_F(DataPool, ReaderPastTheWriterWaitsForTheNextPage)
{
    SleepRecorder sleeps;
    CDataPoolFile pool;
    pool.SetDataSize(10);
    pool.SetScanSource(1);
    pool.StartJob();
    pool.ResetPool();
    std::vector<char> data(10, 3);
    UINT32 written = 0;
    pool.Put(data.data(), 10, &written);
    pool.EndData();
    BYTE buffer[10];
    UINT32 got = 0;
    ASSERT_EQ(pool.Get(buffer, 10, &got), ERROR_PAGE_END);
    EXPECT_EQ(pool.WaitForDateLen(10), ERROR_POOL_WAIT);
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>{200});
    pool.EndJob();
    EXPECT_EQ(pool.WaitForDateLen(10), ERROR_SCAN_END);
}

// A clock whose pauses are real waits on the pool's changes, as the
// system clock's are, but long ones: it tells whether a pause was ended by
// a change of the pool or by its time limit, and records plain sleeps.
class EventClock : public driver_test::SleepRecorder {
public:
    static constexpr UINT32 kLimitMs = 10000;
    bool waitMs(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, UINT32,
                const std::function<bool()>& ready) override
    {
        m_waits.fetch_add(1);
        const bool woken = kovrel_testing::waitOn("a change of the pool", changed, lock, ready, kLimitMs);
        (woken ? m_woken : m_timedOut).fetch_add(1);
        return woken;
    }
    // Pauses begun so far (the pool's lock is let go once the pause waits).
    int waits() const { return m_waits.load(); }
    int woken() const { return m_woken.load(); }
    int timedOut() const { return m_timedOut.load(); }
    // Every pause so far ended by a change of the pool; no plain sleep.
    void expectOnlyWakeUps() const
    {
        EXPECT_EQ(timedOut(), 0);
        EXPECT_TRUE(sleeps().empty());
    }

private:
    std::atomic<int> m_waits{0};
    std::atomic<int> m_woken{0};
    std::atomic<int> m_timedOut{0};
};

// A pool of pages of `size` bytes from the feeder, its first page begun.
void beginPage(CDataPoolFile& pool, UINT64 size)
{
    pool.SetDataSize(size);
    pool.SetScanSource(1);
    pool.StartJob();
    pool.ResetPool();
}

// The same with the whole page written and ended.
void writeWholePage(CDataPoolFile& pool, UINT64 size, char value)
{
    beginPage(pool, size);
    std::vector<char> data(static_cast<size_t>(size), value);
    UINT32 written = 0;
    pool.Put(data.data(), static_cast<UINT32>(size), &written);
    pool.EndData();
}

// A writer in another thread, once the reader's next pause has begun.
std::thread inThePause(const EventClock& clock, std::function<void()> work)
{
    const int before = clock.waits();
    return std::thread([&clock, before, work] {
        EXPECT_TRUE(
            kovrel_testing::waitForState("the reader's pause", [&] { return clock.waits() > before; }, 10000, 1));
        work();
    });
}

// The reader's pauses end as soon as the writer has done something: data
// that comes during the pause is taken at once, instead of after 200 ms.
TEST_F(DataPool, ReaderWaitingForDataWakesWhenItIsWritten)
{
    EventClock clock;
    CDataPoolFile pool;
    beginPage(pool, 10000);
    std::vector<char> data(4000, 1);
    UINT32 written = 0;
    pool.Put(data.data(), 1000, &written);
    std::thread writer = inThePause(clock, [&] { pool.Put(data.data(), 4000, &written); });
    EXPECT_EQ(pool.WaitForDateLen(4096), ERROR_None);
    writer.join();
    EXPECT_EQ(clock.woken(), 1);
    clock.expectOnlyWakeUps();
}

// The rest of a page that the writer has finished is there: asking for
// more than it holds is answered without a pause.
TEST_F(DataPool, WholePageIsReadToItsEndWithoutAPause)
{
    EventClock clock;
    CDataPoolFile pool;
    writeWholePage(pool, 10000, 2);
    std::vector<BYTE> buffer(4096);
    UINT32 got = 0;
    ASSERT_EQ(pool.WaitForDateLen(4096), ERROR_None);
    ASSERT_EQ(pool.Get(buffer.data(), 4096, &got), ERROR_None);
    ASSERT_EQ(pool.WaitForDateLen(4096), ERROR_None);
    ASSERT_EQ(pool.Get(buffer.data(), 4096, &got), ERROR_None);
    EXPECT_EQ(pool.WaitForDateLen(4096), ERROR_None) << "1808 bytes are left and none will come";
    EXPECT_EQ(pool.Get(buffer.data(), 4096, &got), ERROR_PAGE_END);
    EXPECT_EQ(got, 1808u);
    clock.expectOnlyWakeUps();
}

// A reader past the writer learns of the next page when it begins; a change
// that comes between an answer and the reader's pause after it ends that
// pause at once (nothing is missed), and Wake ends a pause too.
TEST_F(DataPool, ReaderBetweenPagesWakesOnTheNextPage)
{
    EventClock clock;
    CDataPoolFile pool;
    writeWholePage(pool, 10, 3);
    BYTE buffer[10];
    UINT32 got = 0;
    ASSERT_EQ(pool.Get(buffer, 10, &got), ERROR_PAGE_END);

    std::thread writer = inThePause(clock, [&] { pool.ResetPool(); });
    EXPECT_EQ(pool.WaitForDateLen(10), ERROR_POOL_WAIT);
    writer.join();
    EXPECT_EQ(clock.woken(), 1);
    TagPageInfo info = pageInfo(10, 1, 8);
    pool.SetImageInfo(info);
    pool.WaitForChange(100);  // the record came after the last answer
    EXPECT_EQ(clock.woken(), 2);
    EXPECT_EQ(pool.WaitForDateLen(10), ERROR_IMAGE_INFO);

    std::thread waker = inThePause(clock, [&] { pool.Wake(); });
    pool.WaitForChange(100);
    waker.join();
    EXPECT_EQ(clock.woken(), 3);
    clock.expectOnlyWakeUps();
}

// A large page (read through a mapping once it is whole) comes out byte
// for byte in pieces, ends with its last piece and leaves no file.
TEST_F(DataPool, LargeWholePageReadsBackByteForByte)
{
    SleepRecorder sleeps;
    const size_t size = 3 * 1024 * 1024 + 5;
    const std::vector<char> page = pattern(size, 7);
    CDataPoolFile pool;
    pool.SetTwainFlag(true);
    pool.SetKovrelFlag(true);
    pool.SetDataSize(size);
    pool.SetScanSource(1);
    pool.StartJob();
    UINT32 written = 0;
    ASSERT_EQ(pool.Put(const_cast<char*>(page.data()), static_cast<UINT32>(size), &written), size);
    const std::string file = pool.fileNames().at(0);
    std::vector<char> back;
    std::vector<BYTE> buffer(4096);
    int answer = ERROR_None;
    while (answer == ERROR_None) {
        ASSERT_EQ(pool.WaitForDateLen(4096), ERROR_None);
        UINT32 got = 0;
        answer = pool.Get(buffer.data(), 4096, &got);
        back.insert(back.end(), buffer.begin(), buffer.begin() + got);
        if (answer == ERROR_PAGE_END) {
            EXPECT_EQ(got, size % 4096);
        }
    }
    EXPECT_EQ(answer, ERROR_PAGE_END);
    EXPECT_TRUE(back == page);
    EXPECT_FALSE(exists(file));
}

// A reader that follows its writer in small pieces gets every byte in order:
// bytes written after an earlier piece was read are seen, and a page that its
// writer finishes while it is read on is read to its end (the rest through
// the mapping of the whole page). The writer puts pieces of its own sizes.
TEST_F(DataPool, ReaderInterleavedWithItsWriterGetsEveryByte)
{
    SleepRecorder sleeps;
    struct Case {
        const char* what;
        bool output;
        size_t size;
        std::vector<size_t> writes;  // the writer's pieces; a read follows each
        UINT32 readPiece;
    };
    const Case cases[] = {
        {"raw pool, pieces smaller and larger than the reads", false, 60000, {1000, 5000, 3, 30000, 23997}, 4096},
        {"output pool, a large page finished while it is read", true, 1536 * 1024 + 11, {600 * 1024, 936 * 1024 + 11},
         7440},
        {"output pool, reads larger than the writes", true, 400000, {1, 70000, 129999, 200000}, 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> page = pattern(c.size, 5);
        CDataPoolFile pool;
        pool.SetTwainFlag(c.output);
        pool.SetKovrelFlag(c.output);
        pool.SetDataSize(c.size);
        pool.SetScanSource(1);
        pool.StartJob();
        if (!c.output)
            pool.ResetPool();
        std::vector<char> back;
        std::vector<BYTE> buffer(c.readPiece);
        size_t put = 0;
        int answer = ERROR_None;
        for (size_t piece : c.writes) {
            UINT32 written = 0;
            ASSERT_EQ(pool.Put(const_cast<char*>(page.data() + put), static_cast<UINT32>(piece), &written), piece);
            put += piece;
            // Read what is there, down to the last byte written so far.
            while (back.size() < put && answer != ERROR_PAGE_END) {
                UINT32 got = 0;
                answer = pool.Get(buffer.data(), c.readPiece, &got);
                ASSERT_GT(got, 0u);
                back.insert(back.end(), buffer.begin(), buffer.begin() + got);
            }
        }
        if (!c.output)
            pool.EndData();
        while (answer != ERROR_PAGE_END) {
            UINT32 got = 0;
            answer = pool.Get(buffer.data(), c.readPiece, &got);
            back.insert(back.end(), buffer.begin(), buffer.begin() + got);
            ASSERT_LE(back.size(), page.size());
        }
        EXPECT_TRUE(back == page);
    }
}

TEST_F(DataPool, WritesIntoAFullPage)
{
    SleepRecorder sleeps;
    std::vector<char> data(150, 1);
    UINT32 written = 99;
    {
        CDataPoolFile raw;
        raw.SetDataSize(100);
        raw.StartJob();
        raw.ResetPool();
        EXPECT_EQ(raw.Put(data.data(), 150, &written), 150u) << "a raw write is not cut";
        EXPECT_EQ(raw.Put(data.data(), 10, &written), 0u) << "but the full page refuses more";
        EXPECT_EQ(written, 0u);
    }
    {
        CDataPoolFile out;
        out.SetTwainFlag(true);
        out.SetDataSize(100);
        out.StartJob();
        out.ResetPool();
        EXPECT_EQ(out.Put(data.data(), 150, &written), 100u) << "an output write is cut to what fits";
        EXPECT_EQ(written, 100u);
        EXPECT_EQ(out.Put(data.data(), 10, &written), 0u);
    }
    {
        CDataPoolFile raw;
        raw.SetDataSize(100);
        raw.StartJob();
        EXPECT_EQ(raw.Put(data.data(), 10, &written), 0u) << "no page started";
        EXPECT_EQ(raw.error(), ERROR_NoEnoughSpace);
    }
}

TEST_F(DataPool, FileNumbersRestartWithEachJob)
{
    SleepRecorder sleeps;
    CDataPoolFile pool;
    pool.SetDataSize(10);
    pool.StartJob();
    pool.ResetPool();
    pool.ResetPool();
    std::vector<std::string> first = pool.fileNames();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[1].find("-002.dat"), std::string::npos);
    pool.StartJob();
    for (const std::string& name : first)
        EXPECT_FALSE(exists(name)) << "a new job deletes leftover pages";
    pool.ResetPool();
    ASSERT_EQ(pool.fileNames().size(), 1u);
    EXPECT_NE(pool.fileNames()[0].find("-001.dat"), std::string::npos);
}

TEST(DataPoolRotate, Rotate180)
{
    BYTE colour[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(CDataPoolFile::Rotate_180(1, 2, 3, colour), 0);
    EXPECT_EQ(std::vector<BYTE>(colour, colour + 6), (std::vector<BYTE>{4, 5, 6, 1, 2, 3}));
    BYTE grey[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(CDataPoolFile::Rotate_180(1, 6, 1, grey), 0);
    EXPECT_EQ(std::vector<BYTE>(grey, grey + 6), (std::vector<BYTE>{6, 5, 4, 3, 2, 1}));
    BYTE three[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    CDataPoolFile::Rotate_180(3, 1, 3, three);
    EXPECT_EQ(std::vector<BYTE>(three, three + 9), (std::vector<BYTE>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(CDataPoolFile::Rotate_180(1, 1, 1, nullptr), ERROR_NULL_Point);
}

// Runs the full-disk scenario in a child with its own mount namespace and a
// 64 KiB tmpfs over the driver's /tmp. Exit codes: 0 pass, 77 not permitted,
// others name the failed check.
int fullDiskChild(const std::string& tmpDir)
{
    if (!driver_test::privateTmpfs(tmpDir, "64k"))
        return 77;
    driver_test::SleepRecorder noWaiting;
    CDataPoolFile pool;
    pool.SetDataSize(1 << 20);
    pool.SetScanSource(1);
    pool.StartJob();
    pool.ResetPool();
    if (pool.fileNames().size() != 1)
        return 10;
    std::vector<char> data(200000, 0x42);
    UINT32 written = 12345;
    UINT32 result = pool.Put(data.data(), 200000, &written);
    if (written >= 200000 || result != written)
        return 11;  // a short write must report what was written
    if (pool.error() != ERROR_NoEnoughSpace)
        return 12;
    if (pool.WaitForDateLen(1 << 20) != ERROR_NoEnoughSpace)
        return 13;
    pool.EndData();
    pool.ResetPool();  // a new page file may not even be creatable now
    return 0;
}

TEST_F(DataPool, FullFileSystemGivesNoEnoughSpace)
{
    const int code = driver_test::exitCodeOfChild([this] { return fullDiskChild(root.tmp()); });
    if (code == 77)
        GTEST_SKIP() << "cannot make a private mount namespace with a small tmpfs here";
    EXPECT_EQ(code, 0) << "failed check number " << code;
}

}  // namespace
