// A short fuzz run of every module under AddressSanitizer: random blocks and
// reply bodies in buffers of exactly the readable size never crash, and
// every result is one JSON object.
#include <gtest/gtest.h>

#include "ModuleHost.h"
#include "RandomBlocks.h"

using namespace modtest;

namespace {

TEST(ModuleFuzz, RandomBlocksGiveJsonObjects) {
    uint32_t seed = 20240601;
    for (const std::string& family : families()) {
        const ModuleHost& h = host(family);
        ASSERT_TRUE(h.ok()) << h.error();
        const FuzzOutcome out = fuzzModule(h, family, seed++, 1500);
        EXPECT_EQ(out.failures, 0) << family << ": " << out.firstFailure;
        EXPECT_GT(out.calls, 1500 * 10) << family;
    }
}

}  // namespace
