// A short run of random pages through the engine and the algorithms, built with the sanitizers.
#include <gtest/gtest.h>

#include "EffectFuzz.h"
#include "EffectTestSupport.h"

TEST(EffectFuzz, RandomPagesStayInsideTheirBuffers)
{
    for (uint64_t seed = 1; seed <= 6000; ++seed) {
        SCOPED_TRACE(seed);
        fuzzEffectsOnce(seed);
    }
}
