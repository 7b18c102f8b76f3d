// Random blocks and reply bodies for the fuzz runs and the thread test:
// every call a host can make, with block buffers of exactly the size the
// module may read, so that a sanitizer sees any read past them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModuleHost.h"

namespace modtest {

struct FuzzOutcome {
    long calls = 0;
    long failures = 0;
    std::string firstFailure;
};

// Makes `rounds` rounds of random calls to the family's module (all
// information and reply types, random configuration records) and checks
// that every text is one JSON object, that reply lengths match and that the
// results are the documented ones.
FuzzOutcome fuzzModule(const ModuleHost& h, const std::string& family, uint32_t seed, long rounds);

// The results of a fixed sequence of random calls, one line per call, for
// comparing runs.
std::vector<std::string> recordCalls(const ModuleHost& h, const std::string& family, uint32_t seed, int rounds);

}  // namespace modtest
