// The raster filter's page work on worker threads, under ThreadSanitizer: the
// bands of platform Z pages are coded while their lines still come, turned
// pages are coded when they are done, blank backs in between. No data race
// is reported, and the printer data are those of the filter as built.
#include <string>

#include "support/flow_fixture.h"

using namespace driver_test;

namespace {

// The printer data with the PJL job time (the minute the job ran) masked.
std::string masked(const std::vector<uint8_t>& out) {
    std::string text(out.begin(), out.end());
    const std::string key = "@PJL JOBTIME=";
    const size_t at = text.find(key);
    if (at != std::string::npos) {
        const size_t end = text.find('\n', at);
        text.replace(at, (end == std::string::npos ? text.size() : end) - at, key + "*");
    }
    return text;
}

class FilterThreads : public FlowTest {};

TEST_F(FilterThreads, PagesCodedOnWorkerThreadsWithoutRaces) {
    // Machine duplex: odd pages go line by line with their bands coded as
    // they come, even pages are turned and coded whole, and a blank back
    // follows the last page.
    std::vector<RasterPage> pages;
    for (uint32_t i = 1; i <= 3; ++i) {
        RasterPage p = gray_page(595, 842, 600, i);
        p.header.Duplex = CUPS_TRUE;
        pages.push_back(p);
    }
    const std::vector<uint8_t> raster = raster_bytes(pages);
    const auto e = env("kovrel-z-t6047.ppd");
    const FilterResult plain = run_filter(filter_args(program(), ""), e, raster);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const ParsedStream s = parse_stream(plain.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    EXPECT_EQ(s.pages.size(), 4u);

    const FilterResult checked = run_filter(filter_args(kovrel_testing::programPath("rastertokovrel_tsan"), ""), e, raster);
    EXPECT_FALSE(checked.has("ThreadSanitizer")) << checked.err;
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_TRUE(masked(checked.out) == masked(plain.out)) << "the printer data differ under ThreadSanitizer";
}

}  // namespace
