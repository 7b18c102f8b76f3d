// The raster filter's page work on worker threads, under ThreadSanitizer: the
// bands of platform Z pages are coded while their lines still come, turned
// pages are coded when they are done, blank backs in between. No data race
// is reported, and the printer data are those of the filter as built.
#include <string>

#include "support/flow_fixture.h"

using namespace driver_test;

namespace {

// Whether two printer streams carry the same commands and data. The PJL job
// time (the minute the job ran) is not compared, nor the keep-alive pairs
// "00 00" the filter writes between commands every 10 s: a slow run (this
// one under ThreadSanitizer on a busy machine) has more of them. Says where
// the streams part otherwise.
testing::AssertionResult sameCommands(const ParsedStream& a, const ParsedStream& b) {
    const auto same = [](const Item& x, const Item& y) {
        if (x.kind != y.kind) return false;
        const std::string key = "@PJL JOBTIME=";
        if (x.kind == ItemKind::PjlLine && x.text().rfind(key, 0) == 0) return y.text().rfind(key, 0) == 0;
        return x.bytes == y.bytes;
    };
    size_t i = 0, j = 0;
    while (i < a.items.size() || j < b.items.size()) {
        if (i < a.items.size() && j < b.items.size() && same(a.items[i], b.items[j])) {
            ++i, ++j;
        } else if (j < b.items.size() && b.items[j].kind == ItemKind::Zeros) {
            ++j;
        } else if (i < a.items.size() && a.items[i].kind == ItemKind::Zeros) {
            ++i;
        } else {
            return testing::AssertionFailure() << "the streams part at item " << i << " (offset "
                                               << (i < a.items.size() ? a.items[i].offset : 0) << ") and item " << j
                                               << " (offset " << (j < b.items.size() ? b.items[j].offset : 0) << ")";
        }
    }
    return testing::AssertionSuccess();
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
    const ParsedStream t = parse_stream(checked.out, 2);
    ASSERT_TRUE(t.ok()) << t.errors[0];
    EXPECT_TRUE(sameCommands(s, t)) << "the printer data differ under ThreadSanitizer";
}

}  // namespace
