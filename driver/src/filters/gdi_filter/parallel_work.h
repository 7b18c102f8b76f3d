// Page work spread over the processor's cores: independent pieces of one
// page (bands, groups of lines) done at once by a few threads.
#pragma once

#include <cstddef>
#include <functional>

// Threads used at most for the pieces of one page.
constexpr unsigned kMaxPageThreads = 4;

// Calls work(i) once for every i below `count`, on up to kMaxPageThreads
// threads (the caller's among them), and returns when all calls have ended.
// The job's signals stay with the caller's thread. Without threads to be
// had the caller does all the work.
void run_parallel(size_t count, const std::function<void(size_t)>& work);
