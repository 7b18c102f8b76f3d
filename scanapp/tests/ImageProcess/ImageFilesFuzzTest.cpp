// A short run of mutated BMP and JPEG files through the page file readers, built with the sanitizers.
#include <gtest/gtest.h>

#include "ImageFilesFuzz.h"
#include "testing/TempDir.h"

TEST(ImageFilesFuzz, MutatedFilesStayInsideTheirBuffers)
{
    kovrel_testing::TempDir dir;
    for (std::uint64_t seed = 1; seed <= 4000; ++seed) {
        SCOPED_TRACE(seed);
        image_fuzz::fuzzImageFilesOnce(seed, dir.path());
    }
}
