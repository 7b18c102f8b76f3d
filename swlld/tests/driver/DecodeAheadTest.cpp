// JPEG pages decoded ahead of the data-adjustment thread: which pages, with which bytes, how many at once, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "JpegDecodeAhead.h"
#include "testing/Waits.h"

namespace {

using Bytes = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;

// A stand-in decoder: records the bytes of every page it is given, waits
// while its gate is shut (or until the stop flag), and fills the pixels with
// the page's first byte.
struct FakeDecoder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> started;
    size_t finished = 0;
    bool gateOpen = true;
    bool fails = false;

    int decode(const Bytes& jpeg, const JpegDecodeAhead::Shape& shape, BYTE* pixels, const std::atomic<bool>& stop)
    {
        std::unique_lock<std::mutex> lock(mutex);
        started.push_back(jpeg);
        changed.notify_all();
        while (!gateOpen && !stop.load())
            changed.wait_for(lock, std::chrono::milliseconds(1));
        const bool ok = !stop.load() && !fails;
        if (ok)
            memset(pixels, jpeg[0], static_cast<size_t>(shape.bytes()));
        ++finished;
        changed.notify_all();
        return ok ? 1 : 0;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
    // Waits (5 s at most, scaled) until the count of started and finished decodes reaches these.
    ::testing::AssertionResult waitFor(size_t startedCount, size_t finishedCount)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return kovrel_testing::waitOn(
            std::to_string(startedCount) + " decodes started and " + std::to_string(finishedCount) + " finished",
            changed, lock, [&]() { return started.size() >= startedCount && finished >= finishedCount; }, 5000);
    }
    size_t startedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started.size();
    }
};

Bytes pageBytes(int page)
{
    return Bytes(100 + static_cast<size_t>(page), static_cast<BYTE>(page + 1));
}

class DecodeAhead : public ::testing::Test {
protected:
    void start(unsigned helpers)
    {
        JpegDecodeAhead::Shape shape;
        shape.width = 4;
        shape.height = 3;
        shape.depth = 3;
        std::shared_ptr<FakeDecoder> d = decoder;
        ahead.startJob(
            shape, helpers,
            [d](const Bytes& jpeg, const JpegDecodeAhead::Shape& s, BYTE* pixels, const std::atomic<bool>& stop) {
                return d->decode(jpeg, s, pixels, stop);
            },
            [](UINT64 size) { return static_cast<BYTE*>(malloc(static_cast<size_t>(size))); });
    }
    // The scan thread receives page n whole, in two blocks.
    void receive(int n)
    {
        const Bytes b = pageBytes(n);
        ahead.pageBegins();
        ahead.addData(b.data(), 50, true);
        ahead.addData(b.data() + 50, static_cast<UINT32>(b.size() - 50), true);
        ahead.pageEnds();
    }

    std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
    JpegDecodeAhead ahead;
};

TEST_F(DecodeAhead, APageBehindTheDataThreadIsUsedOnlyForExactlyTheBytesThatWereDecoded)
{
    struct Case {
        const char* name;
        Bytes fileBytes;
        bool used;
    } cases[] = {
        {"the same bytes", pageBytes(1), true},
        {"one byte changed", [] { Bytes b = pageBytes(1); b[60] ^= 1; return b; }(), false},
        {"one byte short", [] { Bytes b = pageBytes(1); b.pop_back(); return b; }(), false},
        {"no bytes (unreadable file)", Bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder = std::make_shared<FakeDecoder>();
        start(1);
        receive(0);  // the data thread's own page
        receive(1);
        ASSERT_TRUE(decoder->waitFor(1, 1));
        ASSERT_TRUE(decoder->started[0] == pageBytes(1)) << "only the page behind the data thread's is decoded";
        ahead.dataThreadAt(1);
        ASSERT_TRUE(ahead.claim(1));
        std::unique_ptr<JpegDecodeAhead::Page> page = ahead.take(1, c.fileBytes);
        EXPECT_EQ(page != nullptr, c.used);
        if (page) {
            EXPECT_EQ(page->shape.bytes(), 36u);
            EXPECT_EQ(page->pixels[35], pageBytes(1)[0]);
            ahead.giveBack(std::move(page));
        }
        EXPECT_EQ(ahead.pagesUsed(), c.used ? 1u : 0u);
        ahead.stop();
    }
}

TEST_F(DecodeAhead, PagesTheDataThreadReachesFirstAreNeverDecodedHere)
{
    decoder->gateOpen = false;
    start(1);
    receive(0);
    EXPECT_FALSE(ahead.claim(0)) << "the data thread's page is its own";
    receive(1);
    ASSERT_TRUE(decoder->waitFor(1, 0));  // page 1 is being decoded, the gate shut
    receive(2);                            // waits: the one helper is busy
    // The data thread leaves page 1 to fitting and reaches page 2 first.
    ahead.dataThreadAt(2);
    EXPECT_FALSE(ahead.claim(2));
    decoder->open();
    ASSERT_TRUE(decoder->waitFor(1, 1));
    receive(3);
    ASSERT_TRUE(decoder->waitFor(2, 2));
    EXPECT_TRUE(decoder->started[1] == pageBytes(3)) << "page 2 was never decoded here";
    ahead.dataThreadAt(3);
    EXPECT_TRUE(ahead.claim(3));
}

TEST_F(DecodeAhead, AtMostOnePageMoreThanThereAreHelpersIsDecodedOrHeld)
{
    start(1);
    for (int n = 0; n <= 4; ++n)
        receive(n);
    // Pages 1 and 2 decoded and held; page 3 waits for room.
    ASSERT_TRUE(decoder->waitFor(2, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(decoder->startedCount(), 2u);
    ahead.dataThreadAt(1);
    ASSERT_TRUE(ahead.claim(1));
    std::unique_ptr<JpegDecodeAhead::Page> page = ahead.take(1, pageBytes(1));
    ASSERT_NE(page, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(decoder->startedCount(), 2u) << "the page being delivered still counts";
    ahead.giveBack(std::move(page));
    ASSERT_TRUE(decoder->waitFor(3, 3));
    EXPECT_TRUE(decoder->started[2] == pageBytes(3));
}

TEST_F(DecodeAhead, PagesThatCannotBeDecodedWholeAreLeftToTheDataThread)
{
    // A failed decode (damage, a warning, another shape).
    decoder->fails = true;
    start(1);
    receive(0);
    receive(1);
    ASSERT_TRUE(decoder->waitFor(1, 1));
    ahead.dataThreadAt(1);
    // Claimed or not (the helper may still be letting it go), it is never given.
    if (ahead.claim(1)) {
        EXPECT_EQ(ahead.take(1, pageBytes(1)), nullptr);
    }

    // A page with a block of other data, and one the device never finished.
    {
        std::lock_guard<std::mutex> lock(decoder->mutex);
        decoder->fails = false;
    }
    const Bytes b = pageBytes(2);
    ahead.pageBegins();
    ahead.addData(b.data(), 50, true);
    ahead.addData(b.data() + 50, 50, false);
    ahead.pageEnds();
    ahead.pageBegins();
    ahead.addData(b.data(), 50, true);
    receive(4);
    ASSERT_TRUE(decoder->waitFor(2, 2));
    EXPECT_TRUE(decoder->started[1] == pageBytes(4));
    ahead.dataThreadAt(2);
    EXPECT_FALSE(ahead.claim(2));
    EXPECT_FALSE(ahead.claim(3));
    EXPECT_TRUE(ahead.claim(4));
}

TEST_F(DecodeAhead, StopEndsARunningDecodeAndReleasesTheDataThread)
{
    decoder->gateOpen = false;
    start(1);
    receive(0);
    receive(1);
    ASSERT_TRUE(decoder->waitFor(1, 0));
    ahead.dataThreadAt(1);
    ASSERT_TRUE(ahead.claim(1));
    auto taken = std::async(std::launch::async, [&]() { return ahead.take(1, pageBytes(1)) != nullptr; });
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "take waits for the decode";
    auto stopped = std::async(std::launch::async, [&]() { ahead.stop(); });
    ASSERT_TRUE(kovrel_testing::waitForStateWith(
        "the stop and the take ended",
        [&] {
            return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                   taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        5000, [&] {
            const std::chrono::milliseconds step(kovrel_testing::kBlockingStepMs);
            if (stopped.wait_for(step) == std::future_status::ready)
                taken.wait_for(step);
        }));
    EXPECT_FALSE(taken.get());
    // Nothing is collected or decoded after the stop.
    receive(2);
    EXPECT_FALSE(ahead.claim(2));
}

}  // namespace
