// Fetching and splitting a document on the thread pool, built with ThreadSanitizer.
#include <gtest/gtest.h>

#include "BXDriver.h"
#include "Text.h"
#include "Tiff2RGB.h"
#include "TiffFixtures.h"
#include "bxsim/BxSim.h"
#include "testing/TempDir.h"

using namespace bxtest;

// Each document goes through a simulated mailbox and back through the driver, and must come out as
// eight single pages in document order, however the threads interleave.
TEST(ThreadSanitizer, LatestImageSplitsPagesInParallel)
{
    kovrel_testing::TempDir dir("bxdrv-tsan");
    std::vector<TestPage> colour;
    for (unsigned i = 0; i < 8; ++i)
        colour.push_back(colourPage(64, 48, i));
    ASSERT_TRUE(writeTiff(dir.file("c.tif"), colour));
    ASSERT_TRUE(tiffcp(dir.file("c.tif"), dir.file("lzw.tif"), "lzw"));
    std::vector<TestPage> grey;
    for (unsigned i = 0; i < 8; ++i)
        grey.push_back(greyPage(40, 30, i));
    ASSERT_TRUE(writeTiff(dir.file("g.tif"), grey));

    bxsim::BxSim sim;
    sim.addMailBox(200, "kovrel");
    // Port 0 lets the system pick a free port, so the driver can be built only after start, when
    // sim.port() is known.
    ASSERT_TRUE(sim.start("127.0.0.1", 0));
    BXDriver<AsyncHttpIO> driver("127.0.0.1", std::to_string(sim.port()).c_str());

    struct Case {
        std::string file;
        std::string mode;
    };
    // g.tif is served twice with the same bytes: just the stored colour mode differs between Gray
    // and Mono.
    for (const Case& c : {Case{"lzw.tif", "Color"}, Case{"g.tif", "Gray"}, Case{"g.tif", "Mono"}}) {
        const auto bytes = fileBytes(dir.file(c.file));
        bxsim::StoredFile f;
        f.name = "doc-" + c.mode;
        f.colorMode = c.mode;
        f.data.assign(bytes.begin(), bytes.end());
        sim.setFiles(200, {f});
        const DavFileList pages = driver.getLatestImage((dir.path() + "/").c_str());
        ASSERT_EQ(pages.size(), 8u) << c.mode;
        // Names "0" to "7" must match the list positions, so a page that finishes early may not
        // move ahead.
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(std::string(pages[i].filename), std::to_string(i));
    }
}

TEST(ThreadSanitizer, PagesWaitForTheirShareOfTheBudget)
{
    kovrel_testing::TempDir dir("bxdrv-tsan");
    std::vector<TestPage> colour;
    for (unsigned i = 0; i < 12; ++i)
        colour.push_back(colourPage(64, 48, i));
    ASSERT_TRUE(writeTiff(dir.file("c.tif"), colour));
    DavFile file{};
    bxdrv::copyText(file.localHref, dir.file("c.tif"));
    file.colorMode = BX_Color;
    // Each page holds about 22 KB: none fits a budget of one byte, two fit one of 50 KB.
    for (std::uint64_t bytes : {1u, 50000u}) {
        bxdrv::PageBudget budget(bytes);
        const DavFileList pages = bxdrv::tiff2RGB(file, budget);
        // With a budget of one byte each page is larger than the whole budget, yet all twelve must
        // still arrive, one at a time, instead of waiting for ever.
        ASSERT_EQ(pages.size(), 12u) << bytes;
        EXPECT_LE(budget.peakPages(), bytes == 1 ? 1u : 2u);
    }
}
