// Eight threads calling one module at once get what one thread gets
// (built with ThreadSanitizer, which reports any data race).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ModuleHost.h"
#include "RandomBlocks.h"

using namespace modtest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 60;

TEST(ModuleThreads, EightThreadsMatchOneThread) {
    for (const std::string& family : families()) {
        SCOPED_TRACE(family);
        const ModuleHost& h = host(family);
        ASSERT_TRUE(h.ok()) << h.error();

        std::vector<std::vector<std::string>> expected;
        for (int t = 0; t < kThreads; ++t) expected.push_back(recordCalls(h, family, 100 + t % 4, kRounds));

        std::vector<std::vector<std::string>> got(kThreads);
        std::vector<int> dumps(kThreads, 0);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                resetPrintBin();
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                got[t] = recordCalls(h, family, 100 + t % 4, kRounds);
                dumps[t] = printBinRecord().calls;
            });
        }
        for (std::thread& th : threads) th.join();

        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(got[t], expected[t]) << "thread " << t;
            // io_print_bin runs on the caller's thread: once per static and dynamic parse.
            EXPECT_EQ(dumps[t], 2 * kRounds) << "thread " << t;
        }
    }
}

}  // namespace
