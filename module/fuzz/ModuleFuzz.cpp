// Long fuzz run of the four status modules: random blocks and reply bodies
// for a given time, every result checked to be one JSON object.
// Usage: module_fuzz [seconds (default 300)] [seed]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ModuleHost.h"
#include "RandomBlocks.h"

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::atol(argv[1]) : 300;
    uint32_t seed = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    long calls = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& family : modtest::families()) {
            const modtest::ModuleHost& h = modtest::host(family);
            if (!h.ok()) {
                std::fprintf(stderr, "cannot load %s: %s\n", family.c_str(), h.error().c_str());
                return 2;
            }
            const modtest::FuzzOutcome out = modtest::fuzzModule(h, family, seed, 500);
            calls += out.calls;
            if (out.failures != 0) {
                std::fprintf(stderr, "seed %u, %s: %s\n", seed, family.c_str(), out.firstFailure.c_str());
                return 1;
            }
        }
        ++seed;
    }
    std::printf("%ld calls, last seed %u, no failure\n", calls, seed - 1);
    return 0;
}
