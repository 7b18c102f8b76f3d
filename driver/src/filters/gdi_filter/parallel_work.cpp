// Page work spread over the processor's cores.
#include "parallel_work.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

void run_parallel(size_t count, const std::function<void(size_t)>& work) {
    if (count == 0) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min<size_t>({count, cores, kMaxPageThreads});
    std::atomic<size_t> next{0};
    const auto take = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
    };
    std::vector<std::thread> helpers;
    if (threads > 1) {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        try {
            for (size_t t = 1; t < threads; ++t) helpers.emplace_back(take);
        } catch (const std::system_error&) {
            // Fewer helpers: the pieces are shared among those there are.
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    take();
    for (auto& h : helpers) h.join();
}
