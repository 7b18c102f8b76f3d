// Long fuzz run over the image effect engine and page algorithms: kovrel_effect_fuzz [seconds] [first seed].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EffectFuzz.h"

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    // Keep the algorithms' logs out of the shared /tmp unless asked for.
    if (std::getenv("KOVREL_ROOT") == nullptr)
        setenv("KOVREL_ROOT", "/nonexistent-kovrel-fuzz", 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        fuzzEffectsOnce(seed++);
        if (++rounds % 10000 == 0)
            std::printf("%llu rounds, next seed %llu\n", static_cast<unsigned long long>(rounds),
                        static_cast<unsigned long long>(seed));
    }
    std::printf("done: %llu rounds without a fault\n", static_cast<unsigned long long>(rounds));
    return 0;
}
