// Long fuzz run over the page file readers: scanapp_imageproc_fuzz [seconds] [first seed].
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ImageFilesFuzz.h"
#include "testing/TempDir.h"

// Runs rounds on consecutive seeds in one temporary folder until the time is up, checking the
// clock only between rounds.
int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    kovrel_testing::TempDir dir("imagefiles-fuzz");
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long long rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        image_fuzz::fuzzImageFilesOnce(seed++, dir.path());
        // With the default first seed, the first report names 1010000, the next seed to run, so a
        // later run can continue there.
        if (++rounds % 10000 == 0)
            std::printf("%llu rounds, next seed %llu\n", rounds, static_cast<unsigned long long>(seed));
    }
    std::printf("done: %llu rounds without a fault\n", rounds);
    return 0;
}
