// One round of random pages, records and settings through every entry point of the engine and the page algorithms.
#pragma once

#include <cstdint>

// Runs one round chosen by seed; crashes (under the sanitizers) on any
// read or write outside the buffers that the records describe.
void fuzzEffectsOnce(uint64_t seed);
