// The memory a test program shares with its watchdog (kovrel_test_watchdog, testing/Watchdog.h): the watchdog's
// latest look at how long the test's processes waited for a processor and the slowdown that made, and the program's
// time scale, running test and the state it waits for. The watchdog makes it (a memory file whose descriptor the
// program finds in KOVREL_TEST_WATCHDOG_FD) and maps it; the program maps it when it starts, and its forked children
// keep it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kovrel_testing {

inline constexpr char kWatchdogFdVariable[] = "KOVREL_TEST_WATCHDOG_FD";

struct WatchdogRecord {
    static constexpr std::uint32_t kMagic = 0x4b574432;  // "KWD2"

    std::uint32_t magic;
    // The watchdog's look: when it looked (steady clock, ns since its epoch, which the program shares) and how
    // long the test's processes had waited for a processor by then (ns). Odd `lookTurn` while it writes.
    std::atomic<std::uint64_t> lookTurn;
    std::atomic<std::int64_t> lookedAtNs;
    std::atomic<std::int64_t> starvedNs;
    // The test's slowdown by that look, in thousandths (1000: none): how much longer its processes' work took than
    // it would have on processors of their own (testing/Waits.h, slowdown()).
    std::atomic<std::int64_t> slowdownThousandths;
    // The program's time scale in thousandths (0 until it registered it).
    std::atomic<std::int64_t> scaleThousandths;
    // The running test and the state waited for now, as NUL-ended texts. Odd `stateTurn` while the program writes.
    std::atomic<std::uint64_t> stateTurn;
    char test[512];
    char wait[1536];
};

// One consistent look, written by the watchdog only.
inline void writeLook(WatchdogRecord& record, std::int64_t lookedAtNs, std::int64_t starvedNs, double slowdown)
{
    record.lookTurn.fetch_add(1, std::memory_order_acq_rel);
    record.lookedAtNs.store(lookedAtNs, std::memory_order_relaxed);
    record.starvedNs.store(starvedNs, std::memory_order_relaxed);
    record.slowdownThousandths.store(static_cast<std::int64_t>(slowdown * 1000), std::memory_order_relaxed);
    record.lookTurn.fetch_add(1, std::memory_order_release);
}

// The latest consistent look (false while the watchdog writes one, after a few tries).
inline bool readLook(const WatchdogRecord& record, std::int64_t* lookedAtNs, std::int64_t* starvedNs)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t before = record.lookTurn.load(std::memory_order_acquire);
        *lookedAtNs = record.lookedAtNs.load(std::memory_order_relaxed);
        *starvedNs = record.starvedNs.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && record.lookTurn.load(std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

// Copies text into a field, cut at its size.
template <std::size_t N>
void copyField(char (&field)[N], const char* text)
{
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

}  // namespace kovrel_testing
