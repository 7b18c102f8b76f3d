// The rastertokovrel program on CUPS raster input: arguments, errors, the
// three dialects end to end, copies, duplex, rotation, custom sizes,
// cancel and clean-up.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "common/HalftoneTables.h"
#include "job_flow.h"
#include "support/flow_fixture.h"
#include "support/jbig_reference.h"
#include "support/page_decode.h"
#include "support/test_images.h"
#include "testing/Waits.h"

using namespace driver_test;

namespace {

std::vector<uint8_t> decode_page_cm(const Page& page, uint32_t widthBits, uint32_t height, uint32_t l0) {
    return expect_decoded(JbigImage{widthBits, height, l0}, page.jbig);
}

// Small pages of distinct content (a custom size of 144 x 144 points).
std::vector<RasterPage> small_pages(int n, bool duplex = false, unsigned copies = 1) {
    std::vector<RasterPage> pages;
    for (int i = 1; i <= n; ++i) {
        RasterPage p = gray_page(144, 144, 600, static_cast<uint32_t>(i));
        p.header.Duplex = duplex ? CUPS_TRUE : CUPS_FALSE;
        p.header.NumCopies = copies;
        pages.push_back(p);
    }
    return pages;
}

class Flow : public FlowTest {};

TEST_F(Flow, ArgumentsAndInputErrors) {
    FilterResult r = run_filter({program(), "1", "u", "t", "1"}, env("kovrel-z.ppd"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: job-id user title copies options [file]\n"));

    r = run_filter(filter_args(program(), "", m_dir.file("missing.ras")), env("kovrel-z.ppd"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: Unable to open raster file - No such file or directory")) << r.err;
    EXPECT_TRUE(r.out.empty());

    // A raster stream without pages: no job start.
    r = run("kovrel-z.ppd", "", {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("DEBUG: cupsRasterReadHeader2 return failure/end-of-file.\n"));
    EXPECT_TRUE(r.has("ERROR: No pages found!\n"));
    EXPECT_TRUE(r.out.empty());

    // No PPD, or a model without a dialect: a clear error.
    auto noPpd = env("kovrel-z.ppd");
    noPpd.erase("PPD");
    r = run_filter(filter_args(program(), ""), noPpd, raster_bytes(small_pages(1)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: Unable to open the PPD file")) << r.err;

    kovrel_testing::TempDir ppdDir("driver-ppd");
    std::string text = kovrel_testing::readFile(ppd_path("kovrel-z.ppd"));
    const std::string from = "Kovrel KV6158 Series";
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), "Kovrel Nothing Series");
    kovrel_testing::writeFile(ppdDir.file("other.ppd"), text);
    auto other = env("kovrel-z.ppd");
    other["PPD"] = ppdDir.file("other.ppd");
    r = run_filter(filter_args(program(), ""), other, raster_bytes(small_pages(1)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: The printer model of this queue is not supported")) << r.err;
    EXPECT_TRUE(r.out.empty());

    // A raster that is not 8-bit gray.
    std::vector<RasterPage> mono = small_pages(1);
    mono[0].header.cupsBitsPerColor = mono[0].header.cupsBitsPerPixel = 1;
    mono[0].header.cupsColorSpace = CUPS_CSPACE_K;
    mono[0].header.cupsBytesPerLine = (mono[0].header.cupsWidth + 7) / 8;
    mono[0].pixels.resize(static_cast<size_t>(mono[0].header.cupsBytesPerLine) * mono[0].header.cupsHeight);
    r = run("kovrel-z.ppd", "", mono);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: Unsupported raster page")) << r.err;
}

// An A4 page through each dialect: the stream parses, every checksum holds
// and the JBIG data decodes with jbigkit to the reference halftone.
TEST_F(Flow, A4PageInEachDialect) {
    struct Case {
        const char* ppd;
        int platform;
        uint32_t width, height;
        uint8_t paper;
    };
    const Case cases[] = {{"kovrel-c.ppd", 1, 4800, 6780, 1},
                          {"kovrel-cmfp.ppd", 1, 4776, 6782, 1},
                          {"kovrel-z.ppd", 2, 4736, 6784, 1},
                          {"kovrel-m.ppd", 3, 4736, 6784, 9}};
    const RasterPage page = gray_page(595, 842, 600, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppd);
        const FilterResult r = run(c.ppd, "", {page});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.has("INFO: Ready to print.\n"));
        EXPECT_TRUE(r.has("PAGE: 1 1\n"));
        EXPECT_TRUE(r.has("INFO: Printing page 1, 0% complete...\n"));
        const ParsedStream s = parse_stream(r.out, c.platform);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        ASSERT_EQ(s.pages.size(), 1u);
        const Page& pg = s.pages[0];
        const std::vector<uint8_t> expected = dither_1bit(
            crop_page(page.pixels, page.header.cupsBytesPerLine, page.header.cupsHeight, c.width, c.height), c.width,
            c.height);
        if (c.platform == 1) {
            EXPECT_EQ(pg.paperSize, c.paper);
            EXPECT_EQ(pg.resolutionX, 60);
            EXPECT_EQ(pg.wholeW, c.width);
            EXPECT_EQ(pg.wholeH, c.height);
            EXPECT_EQ(pg.rasterW, c.width);
            EXPECT_EQ(pg.rasterH, 768);
            EXPECT_EQ(pg.compressedBytes, pg.jbig.size());
            EXPECT_TRUE(decode_page_cm(pg, c.width, c.height, 768) == expected);
            EXPECT_EQ(pg.coverageC, static_cast<int>(count_bits(expected) / 1000 * 1));
            EXPECT_EQ(s.frame_codes(), "16 11 19 15 1F 12 13 32 0C 1A 1E 18 31 17");
        } else if (c.platform == 2) {
            EXPECT_EQ(pg.paperSize, c.paper);
            EXPECT_EQ(pg.bands.size(), (c.height + 255) / 256);
            EXPECT_TRUE(decode_z_bands(pg, c.width) == expected);
            const uint64_t t = count_bits(expected) / 1000;
            EXPECT_EQ(pg.coverageZ, (std::vector<uint8_t>{static_cast<uint8_t>(t % 64), static_cast<uint8_t>(t / 64 % 64),
                                                          static_cast<uint8_t>(t / 4096 % 16)}));
            EXPECT_EQ(s.frame_codes().substr(0, 20), "1F 11 15 12 13 19 0C");
        } else {
            EXPECT_EQ(pg.param(0x03), c.paper);
            EXPECT_EQ(pg.param(0x11), c.width);
            EXPECT_EQ(pg.param(0x12), c.height);
            EXPECT_TRUE(std::regex_match(s.record_types(), std::regex("17 0 2 4( 5)+ 6 3 1"))) << s.record_types();
            EXPECT_TRUE(decode_page_cm(pg, pg.xd, pg.yd, pg.l0) == expected);
        }
    }
}

// An A4 page whose raster is narrower and shorter than the printable area
// (the page is halftoned line by line as the raster comes, and on platform Z
// its bands are coded meanwhile): the raster at the top left, white around
// it, in each dialect.
TEST_F(Flow, RasterSmallerThanThePage) {
    struct Case {
        const char* ppd;
        int platform;
        uint32_t width, height;
    };
    const Case cases[] = {{"kovrel-c.ppd", 1, 4800, 6780}, {"kovrel-z.ppd", 2, 4736, 6784}, {"kovrel-m.ppd", 3, 4736, 6784}};
    RasterPage page = gray_page(595, 842, 600, 5);
    page.header.cupsWidth = page.header.cupsBytesPerLine = 3001;
    page.header.cupsHeight = 4000;
    page.pixels = make_gray_page(3001, 4000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppd);
        const FilterResult r = run(c.ppd, "", {page});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ParsedStream s = parse_stream(r.out, c.platform);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        ASSERT_EQ(s.pages.size(), 1u);
        const Page& pg = s.pages[0];
        const std::vector<uint8_t> expected =
            dither_1bit(crop_page(page.pixels, 3001, 4000, c.width, c.height), c.width, c.height);
        if (c.platform == 1)
            EXPECT_TRUE(decode_page_cm(pg, c.width, c.height, 768) == expected);
        else if (c.platform == 2)
            EXPECT_TRUE(decode_z_bands(pg, c.width) == expected);
        else
            EXPECT_TRUE(decode_page_cm(pg, pg.xd, pg.yd, pg.l0) == expected);
    }
}

TEST_F(Flow, RasterFromFileArgument) {
    const std::string path = m_dir.file("job.ras");
    ASSERT_TRUE(write_raster(path, small_pages(2)));
    const FilterResult r = run_filter(filter_args(program(), "", path), env("kovrel-z.ppd"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(page_order(s), (std::vector<int>{1, 2}));
}

// Two collated copies of three pages: every page says one copy and the
// pages come twice in order, inside one job.
TEST_F(Flow, CollatedCopies) {
    const FilterResult r = run("kovrel-z.ppd", "Collate=True", small_pages(3, false, 2));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    EXPECT_EQ(page_order(s), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    for (const Page& p : s.pages) EXPECT_EQ(p.copies, 1);
    EXPECT_EQ(std::count(s.pjl.begin(), s.pjl.end(), "@PJL EOJ\r\n"), 1);
    // Without Collate the printer makes the copies.
    const FilterResult plain = run("kovrel-z.ppd", "", small_pages(3, false, 2));
    const ParsedStream p = parse_stream(plain.out, 2);
    EXPECT_EQ(page_order(p), (std::vector<int>{1, 2, 3}));
    for (const Page& pg : p.pages) EXPECT_EQ(pg.copies, 2);
}

// Manual duplex on platform Z: odd pages during the job, then the command
// that waits for the user, a blank back for the last odd page and the even
// pages from the last to the first.
TEST_F(Flow, ManualDuplexPlatformZ) {
    const FilterResult r = run("kovrel-z.ppd", "", small_pages(3, true));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.has("DEBUG: ##ManualDuplex = 1, type is 0\n"));
    EXPECT_TRUE(r.has("INFO:Turn the printed pages over and put them back into the tray\n"));
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    EXPECT_EQ(page_order(s), (std::vector<int>{1, 3, 4, 2}));
    const int wait = s.find_frame(0x1B);
    ASSERT_GE(wait, 0);
    const int spec4 = s.find_frame(0x12, static_cast<size_t>(wait));
    EXPECT_GT(spec4, wait);
    // Job start says: no machine duplex.
    const int jobSpec = s.find_frame(0x11);
    EXPECT_EQ(s.items[static_cast<size_t>(jobSpec)].bytes[3] & 0x20, 0);
    // The inserted back page is blank: coverage 1, 0, 0 and all-white data.
    const Page& blank = s.pages[2];
    EXPECT_EQ(blank.coverageZ, (std::vector<uint8_t>{1, 0, 0}));
    const std::vector<uint8_t> bits = decode_z_bands(blank, blank.wholeW);
    EXPECT_EQ(count_bits(bits), 0u);

    // Four pages: 1, 3 then the command, then 4 and 2.
    const FilterResult even = run("kovrel-z.ppd", "", small_pages(4, true));
    EXPECT_EQ(page_order(parse_stream(even.out, 2)), (std::vector<int>{1, 3, 4, 2}));
}

TEST_F(Flow, ManualDuplexQeGroup) {
    const FilterResult r = run("kovrel-qe.ppd", "", small_pages(3, true));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    EXPECT_EQ(page_order(s), (std::vector<int>{2, 4, 1, 3}));
    const int wait = s.find_frame(0x1B);
    ASSERT_GE(wait, 0);
    EXPECT_EQ(s.pages[0].pageNum, 2);
    EXPECT_NE(std::find(s.pjl.begin(), s.pjl.end(), "@PJL SET MANUALFEED=ON\n"), s.pjl.end());
    // Fronts asked from the manual feed.
    EXPECT_EQ(s.pages[2].tray, 1);
    EXPECT_EQ(s.pages[3].tray, 1);
}

// A one-page manual-duplex job of the QE group: no waiting command, and
// the page keeps the tray of the job.
TEST_F(Flow, ManualDuplexQeGroupOnePage) {
    const FilterResult r = run("kovrel-qe.ppd", "InputSlot=Tray1", small_pages(1, true));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    EXPECT_EQ(s.find_frame(0x1B), -1);
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.pages[0].tray, 3);
}


// The blank-page scan: all-white pages, under duplex whole sheets only.
TEST_F(Flow, BlankPageScan) {
    struct Case {
        std::vector<int> content;  // 0 for a white page
        bool duplex;
        std::vector<int> blank;
    };
    const Case cases[] = {
        {{1, 0, 2, 0}, false, {2, 4}},
        {{1, 2, 0, 0, 3}, true, {3, 4}},
        {{1, 0, 2, 3, 0}, true, {5}},
        {{0}, true, {1}},
    };
    for (const Case& c : cases) {
        std::vector<RasterPage> pages;
        for (int seed : c.content) {
            RasterPage p = gray_page(72, 72, 600, static_cast<uint32_t>(seed));
            p.header.Duplex = c.duplex ? CUPS_TRUE : CUPS_FALSE;
            pages.push_back(p);
        }
        const std::string path = m_dir.file("scan.ras");
        ASSERT_TRUE(write_raster(path, pages));
        std::vector<int> blank;
        testing::internal::CaptureStderr();
        EXPECT_EQ(FindEmptypage(path.c_str(), &blank), static_cast<int>(c.blank.size()));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(blank, c.blank);
    }
}

// Collated copies of a manual-duplex job: the spools are replayed per copy.
TEST_F(Flow, ManualDuplexWithCollatedCopies) {
    struct Case {
        const char* ppd;
        std::vector<int> order;
    };
    const Case cases[] = {{"kovrel-z.ppd", {1, 3, 1, 3, 4, 2, 4, 2}}, {"kovrel-qe.ppd", {2, 4, 2, 4, 1, 3, 1, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppd);
        const FilterResult r = run(c.ppd, "Collate=True", small_pages(3, true, 2));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ParsedStream s = parse_stream(r.out, 2);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        EXPECT_EQ(page_order(s), c.order);
        for (const Page& p : s.pages) EXPECT_EQ(p.copies, 1);
        EXPECT_EQ(std::count(s.pjl.begin(), s.pjl.end(), "@PJL EOJ\r\n"), 1);
    }
}

// Machine duplex on platform C: a blank back for the last odd page, even
// pages turned by 180 degrees (with ImageRotation the odd ones instead),
// the duplex command after the fronts.
TEST_F(Flow, MachineDuplexPlatformC) {
    const std::vector<RasterPage> pages = small_pages(3, true);
    const uint32_t w = 1024, h = 1000;  // 144 points less the PPD margins, rounded up
    for (bool imageRotation : {false, true}) {
        SCOPED_TRACE(imageRotation);
        const FilterResult r = run("kovrel-c.ppd", imageRotation ? "ImageRotation=True" : "", pages);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ParsedStream s = parse_stream(r.out, 1);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        ASSERT_EQ(page_order(s), (std::vector<int>{1, 2, 3, 4}));
        for (int i = 0; i < 3; ++i) {
            const Page& pg = s.pages[static_cast<size_t>(i)];
            EXPECT_EQ(pg.paperSize, 0xFF);
            ASSERT_EQ(pg.wholeW, w);
            ASSERT_EQ(pg.wholeH, h);
            std::vector<uint8_t> gray = crop_page(pages[static_cast<size_t>(i)].pixels, 1200, 1200, w, h);
            const bool even = (i + 1) % 2 == 0;
            if (even != imageRotation) gray = turn_180(gray);
            EXPECT_TRUE(decode_page_cm(pg, w, h, 768) == dither_1bit(gray, w, h)) << "page " << i + 1;
        }
        EXPECT_EQ(count_bits(decode_page_cm(s.pages[3], w, h, 768)), 0u);
        EXPECT_TRUE(s.pages[0].machineDuplexAfter);
        EXPECT_FALSE(s.pages[1].machineDuplexAfter);
        EXPECT_TRUE(s.pages[2].machineDuplexAfter);
        // The job end repeats the command for the odd page count.
        const std::string codes = s.frame_codes();
        EXPECT_EQ(codes.substr(codes.size() - 8), "40 31 17") << codes;
        // Job start says two-sided.
        EXPECT_EQ(s.items[static_cast<size_t>(s.find_frame(0x11))].bytes[4] & 0x20, 0x20);
    }
}

// A5 with long-edge feed on platform Z: paper code 18, the page turned by
// 90 degrees with width and height exchanged.
TEST_F(Flow, LongEdgeFeedA5) {
    const RasterPage page = gray_page(420, 595, 600, 8);
    const FilterResult r = run("kovrel-z.ppd", "FeedLongEdge=True", {page});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok());
    const Page& pg = s.pages.at(0);
    EXPECT_EQ(pg.paperSize, 18);
    ASSERT_EQ(pg.wholeW, 4736);
    ASSERT_EQ(pg.wholeH, 3264);
    const std::vector<uint8_t> gray =
        turn_90(crop_page(page.pixels, page.header.cupsBytesPerLine, page.header.cupsHeight, 3264, 4736), 3264, 4736);
    EXPECT_TRUE(decode_z_bands(pg, 4736) == dither_1bit(gray, 4736, 3264));
    // Letter is not A5: no long-edge feed.
    const FilterResult letter = run("kovrel-z.ppd", "FeedLongEdge=True", {gray_page(612, 792, 600, 0)});
    const ParsedStream l = parse_stream(letter.out, 2);
    EXPECT_EQ(l.pages.at(0).paperSize, 2);
    EXPECT_EQ(l.pages.at(0).wholeW, 4864);
}

// A size in no table on platform M: paper code 0 and the three custom
// parameters.
TEST_F(Flow, CustomSizePlatformM) {
    const FilterResult r = run("kovrel-m.ppd", "", small_pages(1));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 3);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    const Page& pg = s.pages.at(0);
    EXPECT_EQ(pg.params.size(), 17u);
    EXPECT_EQ(pg.param(0x03), 0u);
    EXPECT_EQ(pg.param(0x1A), 0u);
    EXPECT_EQ(pg.param(0x18), 1200u);
    EXPECT_EQ(pg.param(0x19), 1200u);
    EXPECT_EQ(pg.param(0x11), 1024u);
    EXPECT_EQ(pg.param(0x12), 1000u);
}

// The QE group with a landscape custom size and a portrait raster of a
// table size: the page is turned by 90 degrees before halftoning and the
// printable width and height exchanged; 600 dpi pages carry 2 bits a pixel.
TEST_F(Flow, QeGroupLandscapeCustomSize) {
    const RasterPage page = gray_page(595, 842, 600, 12);
    const FilterResult r = run("kovrel-qe.ppd", "PageSize=Custom.400x300", {page});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    const Page& pg = s.pages.at(0);
    EXPECT_EQ(pg.paperSize, 0);
    EXPECT_EQ(pg.customPaper, (std::vector<uint16_t>{3333, 2500, 6816, 4768}));
    EXPECT_EQ(pg.depthPackingCompression, 0x25);
    ASSERT_EQ(pg.wholeW, 6816);
    ASSERT_EQ(pg.wholeH, 4768);
    ASSERT_FALSE(pg.bands.empty());
    EXPECT_EQ(pg.bands[0].width, 6816u);
    const std::vector<uint8_t> gray =
        turn_90(crop_page(page.pixels, page.header.cupsBytesPerLine, page.header.cupsHeight, 4768, 6816), 4768, 6816);
    EXPECT_TRUE(decode_z_bands(pg, 6816 * 2) == dither_2bit(gray, 6816, 4768));
}

// Custom sizes in the job options that no page field can hold (huge,
// negative, not a number) are held to the 16-bit range of the custom paper
// command instead of wrapping to an arbitrary value.
TEST_F(Flow, QeGroupCustomSizeOutOfRange) {
    struct Case {
        const char* options;
        uint16_t physicalW;
        uint16_t physicalH;
    };
    const Case cases[] = {
        {"PageSize=Custom.1e30x300", 65535, 2500},
        {"PageSize=Custom.300x9e9", 2500, 65535},
        {"PageSize=Custom.-50x300", 0, 2500},
        {"PageSize=Custom.nanx300", 0, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const FilterResult r = run("kovrel-qe.ppd", c.options, {gray_page(72, 72, 600, 3)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ParsedStream s = parse_stream(r.out, 2);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        ASSERT_EQ(s.pages.at(0).customPaper.size(), 4u);
        EXPECT_EQ(s.pages.at(0).customPaper[0], c.physicalW);
        EXPECT_EQ(s.pages.at(0).customPaper[1], c.physicalH);
    }
}

// The QE group feeds its A4 pages by the long edge: paper code 36 and the
// page turned by 90 degrees.
TEST_F(Flow, QeGroupA4LongEdge) {
    RasterPage page = gray_page(595, 842, 600, 14);
    std::strcpy(page.header.cupsPageSizeName, "A4");
    const FilterResult r = run("kovrel-qe.ppd", "", {page});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    const Page& pg = s.pages.at(0);
    EXPECT_EQ(pg.paperSize, 36);
    ASSERT_EQ(pg.wholeW, 6784);
    ASSERT_EQ(pg.wholeH, 4736);
    EXPECT_TRUE(pg.customPaper.empty());
    const std::vector<uint8_t> gray =
        turn_90(crop_page(page.pixels, page.header.cupsBytesPerLine, page.header.cupsHeight, 4736, 6784), 4736, 6784);
    EXPECT_TRUE(decode_z_bands(pg, 6784 * 2) == dither_2bit(gray, 6784, 4736));
}

TEST_F(Flow, QeGroupResolutionAndBlankSuppressWords) {
    struct Case {
        const char* options;
        uint8_t depth;
        const char* blankLine;
    };
    const Case cases[] = {
        {"DPI1200=False BlankSuppress=False", 0x25, "@PJL SET BLANKSUPPRESS=DISABLE\n"},
        {"DPI1200=True BlankSuppress=True", 0x24, "@PJL SET BLANKSUPPRESS=ENABLE\n"},
        {"noDPI1200 BlankSuppress=PrinterSetting", 0x25, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const FilterResult r = run("kovrel-qe.ppd", c.options, small_pages(1));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ParsedStream s = parse_stream(r.out, 2);
        ASSERT_TRUE(s.ok());
        const Page& pg = s.pages.at(0);
        EXPECT_EQ(pg.depthPackingCompression, c.depth);
        const uint32_t bits = c.depth == 0x25 ? 2 : 1;
        const std::vector<uint8_t> gray = crop_page(small_pages(1)[0].pixels, 1200, 1200, 1024, 1000);
        // At 1200 dpi the 1200 dpi screen of platform Z is used.
        const std::vector<uint8_t> expected = bits == 2 ? dither_2bit(gray, 1024, 1000)
                                                        : dither_1bit(gray, 1024, 1000, false, &HT_TABLE_1200_Z[0][0]);
        EXPECT_TRUE(decode_z_bands(pg, 1024 * bits) == expected);
        int blankLines = 0;
        for (const std::string& line : s.pjl) blankLines += line.find("BLANKSUPPRESS") != std::string::npos;
        if (c.blankLine) {
            EXPECT_NE(std::find(s.pjl.begin(), s.pjl.end(), c.blankLine), s.pjl.end());
            EXPECT_EQ(blankLines, 1);
        } else {
            EXPECT_EQ(blankLines, 0);
        }
    }
}

// With the colour-management library present, the QE group's pages come
// from it.
TEST_F(Flow, QeGroupThroughTheColourLibrary) {
    const std::string dir = m_root + "/opt/kovrel/com.kovrel.kovrel/lib";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    ASSERT_EQ(symlink(DRIVER_CMS_STUB, (dir + "/libGDIPrintCMSLib.so").c_str()), 0);
    const std::vector<RasterPage> pages = small_pages(1);
    const FilterResult r = run("kovrel-qe.ppd", "", pages);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.has("DEBUG: 加载CMS库成功\n"));
    EXPECT_TRUE(r.has("DEBUG: error_num = 0\n")) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok());
    const std::vector<uint8_t> gray = crop_page(pages[0].pixels, 1200, 1200, 1024, 1000);
    std::vector<uint8_t> expected(1024 * 1000 / 4, 0);
    for (size_t i = 0; i < gray.size(); ++i)
        if (gray[i] < 128) expected[i / 4] |= static_cast<uint8_t>(3u << (2 * (3 - i % 4)));
    EXPECT_TRUE(decode_z_bands(s.pages.at(0), 2048) == expected);
    EXPECT_EQ(s.pages.at(0).coverageZ, (std::vector<uint8_t>{0, 0, 0}));
    // Other models never use it.
    const FilterResult z = run("kovrel-z.ppd", "", pages);
    EXPECT_FALSE(z.has("error_num"));
}

// A model outside the list names its dialect in the PPD.
TEST_F(Flow, PlatformFromThePpd) {
    const FilterResult r = run("kovrel-other-z.ppd", "", {gray_page(595, 842, 600, 0)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.pages.at(0).paperSize, 1);
    EXPECT_EQ(s.pages.at(0).wholeW, 4736);
    EXPECT_FALSE(s.pages.at(0).bands.empty());
}

// User and job names cannot leave their quoted PJL value.
TEST_F(Flow, UnsafeNamesStayInsideTheirPjlLines) {
    const FilterResult r = run("kovrel-qe.ppd", "", small_pages(1), "/a/b/x\"\r\n@PJL RESET",
                               "eve\"\n@PJL SET COPIES=99");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    for (const std::string& line : s.pjl) {
        EXPECT_NE(line.rfind("@PJL RESET", 0), 0u) << line;
        EXPECT_NE(line.rfind("@PJL SET COPIES", 0), 0u) << line;
        if (line.find("=\"") != std::string::npos) { EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 2) << line; }
    }
    EXPECT_NE(std::find(s.pjl.begin(), s.pjl.end(), "@PJL SET USERNAME=\"__@PJL SET COPIES=99\"\n"), s.pjl.end());
    EXPECT_NE(std::find(s.pjl.begin(), s.pjl.end(), "@PJL SET JOBNAME=\"x___@PJL RESET\"\n"), s.pjl.end());
}

// A printer connection that went away fails the job.
TEST_F(Flow, BrokenOutputFailsTheJob) {
    const FilterResult r =
        run_filter(filter_args(program(), ""), env("kovrel-z.ppd"), raster_bytes(small_pages(2)), true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.has("ERROR: ")) << r.err;
    EXPECT_FALSE(r.has("INFO: Ready to print."));
    EXPECT_TRUE(r.has("Prnt_StartDoc() :: send PJLheader Fail 0 ==  \n"));
}

// A printer connection that went away in a long job: every failed step
// writes the error chain, which grows past its 1023 bytes; each time it
// ends with a line end, no message is glued to another, and the job's
// closing ERROR line stands on a line of its own.
TEST_F(Flow, LongErrorChainKeepsItsLines) {
    const FilterResult r =
        run_filter(filter_args(program(), ""), env("kovrel-z.ppd"), raster_bytes(small_pages(6)), true);
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    const std::string last = "\nERROR: Unable to write the print job for the printer.\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err.substr(r.err.size() - 300);
    // Each message starts a line: the filter's prefixes and the chain's texts.
    for (const char* start : {"ERROR: ", "DEBUG: ", "INFO: ", "PAGE: ", "main() :: ", "Prnt_", "Insert00() :: "}) {
        for (size_t at = r.err.find(start); at != std::string::npos; at = r.err.find(start, at + 1))
            ASSERT_TRUE(at == 0 || r.err[at - 1] == '\n')
                << "\"" << start << "\" inside a line: " << r.err.substr(at > 80 ? at - 80 : 0, 160);
    }
    // The chain really grew to its size: the oldest texts gave way.
    EXPECT_GT(r.err.find("main() :: End page Fail ! \n"), 0u);
}

// Copy counts beyond the 16-bit field of the per-page command (0B 12 12) are held
// at the largest value instead of wrapping (65536 copies would print none).
TEST_F(Flow, CopiesSaturate) {
    struct Case {
        unsigned copies;
        uint16_t sent;
    } cases[] = {{1, 1}, {65535, 65535}, {65536, 65535}, {65537, 65535}, {4000000000u, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copies);
        const FilterResult r = run("kovrel-z.ppd", "", small_pages(1, false, c.copies));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ParsedStream s = parse_stream(r.out, 2);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        ASSERT_EQ(s.pages.size(), 1u);
        EXPECT_EQ(s.pages[0].copies, c.sent);
    }
}

// A page number of the per-page command (0B 12 12) is held at the largest value as
// well: the blank back inserted after page 65535 is number 65535, not 0.
class BlankPage : public GdiOutputTest {};

TEST_F(BlankPage, NumberAfterPage65535Saturates) {
    gPPDFile = "Kovrel KV6158 Series";
    g_page = 65535;
    cups_page_header2_t header = gray_header(144, 144);
    GDI_START_PAGE_PARAM sp;
    sp.userPrntAreaW = 1216;
    sp.userPrntAreaH = 1200;
    testing::internal::CaptureStderr();
    EXPECT_EQ(InsertBlankPage(&header, &sp, 2), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sp.pageNum, 65535);
    const ParsedStream s = parse_stream(take(), 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.pages[0].pageNum, 65535);
}

// SIGTERM while a page is read: platform M drops the page end and the job
// end; platform C sends the part read and ends the job.
TEST_F(Flow, CancelWhileReadingAPage) {
    for (const char* ppd : {"kovrel-m.ppd", "kovrel-c.ppd"}) {
        SCOPED_TRACE(ppd);
        const std::vector<uint8_t> data = raster_bytes({gray_page(595, 842, 600, 5)});
        FilterProcess p(filter_args(program(), ""), env(ppd));
        ASSERT_TRUE(p.started());
        const size_t half = data.size() / 2;
        ASSERT_TRUE(p.write_stdin(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(half))));
        ASSERT_TRUE(p.wait_for_stderr("INFO: Printing page 1, 0% complete"));
        p.send_signal(SIGTERM);
        ASSERT_TRUE(p.wait_for_stderr("DEBUG: cupsRasterReadHeader2 return OK.\n"));
        // The cancel taken in: the filter waits for the rest of the page or has ended.
        ASSERT_TRUE(kovrel_testing::waitForState("the filter waiting for more input or ended",
                                                 [&p] { return p.waiting_or_ended(); }));
        p.write_stdin(std::vector<uint8_t>(data.begin() + static_cast<long>(half), data.end()));
        const FilterResult r = p.finish();
        const bool m = std::string(ppd) == "kovrel-m.ppd";
        const ParsedStream s = parse_stream(r.out, m ? 3 : 1);
        ASSERT_TRUE(s.ok()) << s.errors[0];
        if (m) {
            EXPECT_GE(s.find_record(2), 0);
            EXPECT_EQ(s.find_record(3), -1);
            EXPECT_EQ(s.find_record(1), -1);
        } else {
            ASSERT_EQ(s.pages.size(), 1u);
            EXPECT_TRUE(s.pages[0].formFeed);
            EXPECT_FALSE(s.pages[0].jbig.empty());
            EXPECT_GE(s.find_frame(0x31), 0);
            EXPECT_GE(s.find_frame(0x17), 0);
        }
    }
}
}  // namespace

// A job cancelled while its input sends nothing more and stays open (the
// filter before it hangs): the filter does not wait for that input; it
// sends the part read and the job end and finishes.
TEST_F(Flow, CancelWhileTheInputIsSilent) {
    const std::vector<uint8_t> data = raster_bytes({gray_page(595, 842, 600, 5)});
    FilterProcess p(filter_args(program(), ""), env("kovrel-z.ppd"));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.write_stdin(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(data.size() / 3))));
    ASSERT_TRUE(p.wait_for_stderr("INFO: Printing page 1, 0% complete"));
    ASSERT_TRUE(
        kovrel_testing::waitForState("the filter waiting for more input", [&p] { return p.waiting_or_ended(); }));
    p.send_signal(SIGTERM);
    EXPECT_TRUE(p.wait_for_stderr("INFO: Ready to print.\n", 10000)) << "the cancelled filter still waits for input";
    const FilterResult r = p.finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const ParsedStream s = parse_stream(r.out, 2);
    ASSERT_TRUE(s.ok()) << s.errors[0];
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_TRUE(s.pages[0].formFeed);
}
