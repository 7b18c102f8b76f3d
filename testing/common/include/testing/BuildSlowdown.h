// How much slower the program being compiled runs for its build: the slowdown of its sanitizer.
#pragma once

namespace kovrel_testing {

// How much slower a program runs for its build, decided where this header is compiled. Every test program
// registers its own when it starts (testing/common/TestWatchdog.cpp, compiled once per sanitizer, linked into each
// with the program's own), so that the code of the test libraries, built without a sanitizer, scales by the
// program's slowdown.
#if defined(__SANITIZE_THREAD__)
inline constexpr double kBuildSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr double kBuildSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr double kBuildSlowdown = 6;
#elif __has_feature(address_sanitizer)
inline constexpr double kBuildSlowdown = 3;
#else
inline constexpr double kBuildSlowdown = 1;
#endif
#else
inline constexpr double kBuildSlowdown = 1;
#endif

}  // namespace kovrel_testing
