// Halftoning of gray pages and the optional colour-management library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "cms_library.h"
#include "common/HalftoneTables.h"
#include "filter_options.h"
#include "gdi_state.h"
#include "halftone.h"
#include "support/reference_halftone.h"
#include "support/test_images.h"
#include "testing/TempDir.h"

using namespace driver_test;

namespace {

// Checks the gray-to-dot conversion against expected pages worked out in the tests or by the
// reference dithers, then the colour library path against a stub. The code under test takes part
// of its input from process-wide globals (the model name, the option values, the resolution flag)
// and reports dots through gImageCoverage. The fixture therefore resets that state before and
// after a test, and tests zero the coverage before a call whose count they compare. CmsLibrary
// builds on the same fixture and adds a private root folder from which the library is loaded.
class Halftone : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, so that the option defaults are loaded onto clean globals and not
        // wiped again.
        reset_gdi_state();
        load_func_defaults();
    }
    void TearDown() override { reset_gdi_state(); }
};

// Halftones one page and returns the packed bytes. A realWidth of 0 stands for the full width
// here, so a real width of 0 can only be tested by calling HalftoneDither directly. The byte count
// is rounded down, so callers need w * h * bits per pixel to be a multiple of 8.
std::vector<uint8_t> run(const std::vector<uint8_t>& gray, uint32_t w, uint32_t h, int platform, int negative = 0,
                         int dpi1200 = 0, uint32_t realWidth = 0) {
    const size_t bits = static_cast<size_t>(w) * h * (platform == 3 && dpi1200 ? 2 : 1);
    // Every byte is written: what the output held before does not matter.
    std::vector<uint8_t> out(bits / 8, 0x5A);
    // HalftoneDither writes a debug line to standard error; it is captured and dropped to keep the
    // test log readable.
    testing::internal::CaptureStderr();
    EXPECT_EQ(HalftoneDither(gray.data(), w, h, out.data(), realWidth ? realWidth : w, negative, dpi1200, platform), 1);
    testing::internal::GetCapturedStderr();
    return out;
}

// White is 255 and never lies below a threshold, so no dot is set; black is 0 and lies below all
// of them. White adds nothing to the coverage, so after the black page it is exactly 64 * 40 =
// 2560 dots. Platform 3 leaves the counter alone in one-bit mode.
TEST_F(Halftone, SolidPagesAndCoverage) {
    const uint32_t w = 64, h = 40;
    const std::vector<uint8_t> white(w * h, 255), black(w * h, 0);
    for (int platform : {1, 2, 3}) {
        gImageCoverage = 0;
        EXPECT_EQ(run(white, w, h, platform), std::vector<uint8_t>(w * h / 8, 0)) << platform;
        EXPECT_EQ(gImageCoverage, 0u);
        EXPECT_EQ(run(black, w, h, platform), std::vector<uint8_t>(w * h / 8, 0xFF)) << platform;
        EXPECT_EQ(gImageCoverage, platform == 3 ? 0u : static_cast<uint64_t>(w) * h) << platform;
    }
    // Two bits per pixel on platform M: black is level 3 everywhere.
    EXPECT_EQ(run(black, w, h, 3, 0, 1), std::vector<uint8_t>(w * h / 4, 0xFF));
    EXPECT_EQ(run(white, w, h, 3, 0, 1), std::vector<uint8_t>(w * h / 4, 0x00));
}

TEST_F(Halftone, SingleCells) {
    // Gray 128 against threshold 6 at cell (0, 0) and 233 at cell (0, 2).
    std::vector<uint8_t> gray(16 * 8, 255);
    gray[0] = 128;
    gray[2] = 128;
    // 128 is not below 6, so the first pixel stays white; 128 is below 233, so the third is a dot:
    // 0x80 >> 2 = 0x20.
    const std::vector<uint8_t> out = run(gray, 16, 8, 1);
    EXPECT_EQ(out[0], 0x20);
    // 2-bit: gray 200 at threshold 6 gives index 49, level 2.
    std::vector<uint8_t> two = run(std::vector<uint8_t>{200, 255, 255, 255}, 4, 1, 3, 0, 1);
    // Level 2 is binary 10 and the first pixel takes the top two bits; the three white pixels add
    // 00 each, which gives 0x80.
    EXPECT_EQ(two[0], 0x80);
    // These entries pin both sides of the steps from level 1 to 2 (23 and 24) and from 2 to 3 (63
    // and 64).
    EXPECT_EQ(HT_TABLE_2BIG[0], 0);
    EXPECT_EQ(HT_TABLE_2BIG[23], 1);
    EXPECT_EQ(HT_TABLE_2BIG[24], 2);
    EXPECT_EQ(HT_TABLE_2BIG[63], 2);
    EXPECT_EQ(HT_TABLE_2BIG[64], 3);
}

TEST_F(Halftone, NegativePrint) {
    const uint32_t w = 64, h = 16;
    const std::vector<uint8_t> black(w * h, 0);
    // Platform C: within the real width black becomes white; beyond it the
    // halftoned bytes stay.
    gImageCoverage = 0;
    // The page is 64 pixels wide but only 32 are real, so bytes 0 to 3 of a line are inverted and
    // bytes 4 to 7 keep their black dots.
    const std::vector<uint8_t> out = run(black, w, h, 1, 1, 0, 32);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t b = 0; b < w / 8; ++b) EXPECT_EQ(out[y * w / 8 + b], b < 4 ? 0x00 : 0xFF) << y << " " << b;
    // Coverage is counted after the inversion: only the 32 columns beyond the real width still
    // hold dots, 32 * 16 = 512.
    EXPECT_EQ(gImageCoverage, static_cast<uint64_t>(32) * h);
    // Platform M: the bit is set where the threshold is at or below gray.
    const std::vector<uint8_t> page = make_gray_page(w, h, 5);
    EXPECT_EQ(run(page, w, h, 3, 1), dither_1bit(page, w, h, true));
    EXPECT_EQ(run(black, w, h, 3, 1, 1), std::vector<uint8_t>(w * h / 4, 0x00));
}

TEST_F(Halftone, MatchesTheReferenceDither) {
    const uint32_t w = 480, h = 300;
    std::vector<uint8_t> page = make_gray_page(w, h, 17);
    // Lines that start white for more than 64 pixels and go on gray (long
    // white stretches are halftoned at once).
    for (uint32_t y = 20; y < 40; ++y) std::fill(page.begin() + y * w, page.begin() + y * w + 150 + y, 255);
    const std::vector<uint8_t> expected = dither_1bit(page, w, h);
    for (int platform : {1, 2, 3}) {
        gImageCoverage = 0;
        EXPECT_EQ(run(page, w, h, platform), expected) << platform;
        if (platform != 3) { EXPECT_EQ(gImageCoverage, count_bits(expected)); }
    }
    EXPECT_EQ(run(page, w, h, 3, 0, 1), dither_2bit(page, w, h));
    std::vector<uint8_t> qe(w * h / 4, 0x3C);
    gImageCoverage = 0;
    // The direct two-bit entry must give the same levels as the call through HalftoneDither, and
    // unlike platform 3's one-bit mode it does raise the coverage.
    ASSERT_EQ(HalftoneDither2Bit(page.data(), w, h, qe.data(), 0), 1);
    EXPECT_EQ(qe, dither_2bit(page, w, h));
    EXPECT_GT(gImageCoverage, 0u);
}

// One threshold screen of a model: where it lies, its period and the debug
// line that names the screen family.
struct Screen {
    const char* model;
    int platform;
    int dpi1200;
    // Points at the first cell of a two-dimensional table, so that tables of different shapes can
    // be indexed by hand.
    const unsigned char* table;
    // The stride is the row length in memory, the period the number of cells used before the
    // screen repeats. They differ for the 28-wide table: pixel (17, 2) reads cell 2 * 28 + 17 % 16
    // = 57.
    uint32_t stride, period;
    const char* line;
};

TEST_F(Halftone, ScreensPerModelAndResolution) {
    // 192 is two periods of the 96-cell screens and twelve of the 16-cell ones, so the wrap-around
    // is covered both ways.
    const uint32_t w = 192, h = 192;
    std::vector<uint8_t> gray(w * h);
    // The fixed seed gives the same page on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (auto& g : gray) g = static_cast<uint8_t>(rng());
    const Screen cases[] = {
        {"Kovrel QZ5274 Series", 1, 1, &HT_TABLE_1200_C[0][0], 28, 16, "NO NEED"},
        {"Kovrel KV6158 Series", 2, 1, &HT_TABLE_1200_Z[0][0], 16, 16, "NO NEED"},
        {"Kovrel W4390QW Plus Series", 2, 0, &NEW_HT_TABLE_600_Z_M[0][0], 96, 96, "EXTERNAL IMPORT"},
        {"Kovrel W4390QW Plus Series", 2, 1, &NEW_HT_HALFTONE_1200_Z[0][0], 96, 96, "EXTERNAL IMPORT"},
        {"Kovrel W4390QW Plus Series", 1, 0, &HT_TABLE_600[0][0], 16, 16, "NO NEED"},
    };
    for (const Screen& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.dpi1200));
        // The screen is chosen by model as well as by platform and resolution, so the model name
        // must be set before the call.
        gPPDFile = c.model;
        std::vector<uint8_t> expected(w * h / 8, 0);
        // The rule under test: a dot where gray is below the threshold, with the leftmost pixel in
        // the top bit of its byte.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (gray[y * w + x] < c.table[(y % c.period) * c.stride + x % c.period])
                    expected[(y * w + x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        std::vector<uint8_t> out(w * h / 8, 0);
        testing::internal::CaptureStderr();
        ASSERT_EQ(HalftoneDither(gray.data(), w, h, out.data(), w, 0, c.dpi1200, c.platform), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(out, expected);
    }
    // The screens begin with the printers' own first row values.
    EXPECT_EQ(HT_TABLE_1200_Z[0][0], 5);
    EXPECT_EQ(HT_TABLE_1200_Z[0][15], 4);
    EXPECT_EQ(HT_TABLE_1200_C[0][15], 6);
    EXPECT_EQ(NEW_HT_TABLE_600_Z_M[0][4], 171);
    EXPECT_EQ(NEW_HT_HALFTONE_1200_Z[0][15], 78);
    // A threshold of 0 would leave a hole in solid black, since gray 0 is not below it.
    for (const auto* t : {&NEW_HT_TABLE_600_Z_M[0][0], &NEW_HT_HALFTONE_1200_Z[0][0]})
        for (int i = 0; i < 96 * 96; ++i) ASSERT_TRUE(t[i] >= 1);
}

// Random pages of many widths through every one-bit screen, with and
// without negative print and for real widths inside and beyond the page:
// the same dots and the same coverage as a pixel-by-pixel model of the
// rule (bits packed across lines, the first pixel in the top bit), white
// stretches included.
TEST_F(Halftone, EveryWidthAndScreenGivesThePixelRulesDots) {
    const Screen screens[] = {
        {"Kovrel QZ5274 Series", 1, 0, &HT_TABLE_600[0][0], 16, 16, "NO NEED"},
        {"Kovrel QZ5274 Series", 1, 1, &HT_TABLE_1200_C[0][0], 28, 16, "NO NEED"},
        {"Kovrel KV6158 Series", 2, 0, &HT_TABLE_600[0][0], 16, 16, "NO NEED"},
        {"Kovrel KV6158 Series", 2, 1, &HT_TABLE_1200_Z[0][0], 16, 16, "NO NEED"},
        {"Kovrel W4390QW Plus Series", 2, 0, &NEW_HT_TABLE_600_Z_M[0][0], 96, 96, "EXTERNAL IMPORT"},
        {"Kovrel W4390QW Plus Series", 2, 1, &NEW_HT_HALFTONE_1200_Z[0][0], 96, 96, "EXTERNAL IMPORT"},
        {"Kovrel KV4583 Series", 3, 0, &HT_TABLE_600[0][0], 16, 16, "NO NEED"},
    };
    // 13 and 21 are not multiples of 8, so bytes run across line ends: 13 * 37 = 481 bits fill 60
    // bytes and leave one bit over.
    const uint32_t widths[] = {8, 16, 24, 40, 96, 104, 200, 4736, 13, 21};
    std::mt19937 rng(11);
    for (const Screen& sc : screens) {
        gPPDFile = sc.model;
        for (uint32_t w : widths) {
            const uint32_t h = w > 1000 ? 5 : 37;
            std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
            for (auto& g : gray) g = static_cast<uint8_t>(rng());
            // White stretches of every length and place (the halftoning
            // passes long ones at once): lines 1 and 2 white from a column
            // on, line 3 white but for a few gray pixels after two thirds.
            if (h > 3) {
                std::fill(gray.begin() + w + w / 3, gray.begin() + 4 * w, 255);
                for (uint32_t x = w * 2 / 3; x < std::min(w, w * 2 / 3 + 40); ++x)
                    gray[3 * w + x] = static_cast<uint8_t>(rng());
            }
            // Values at and next to each threshold of the first line.
            for (uint32_t x = 0; x < w; ++x) {
                // The pixels cycle through one below, equal to and one above the threshold. For
                // threshold 6 that is 5, 6 and 7, of which only 5 gives a dot in normal print.
                const int t = sc.table[x % sc.period];
                gray[x] = static_cast<uint8_t>(std::min(255, std::max(0, t - 1 + static_cast<int>(x % 3))));
            }
            for (int negative : {0, 1}) {
                // The real widths are the full page, one that can end inside a byte, one beyond
                // the page, and 0, with which nothing is inverted.
                for (uint32_t realWidth : {w, w / 2 + 3, w + 100, 0u}) {
                    SCOPED_TRACE(std::string(sc.model) + " dpi1200 " + std::to_string(sc.dpi1200) + " width " +
                                 std::to_string(w) + " negative " + std::to_string(negative) + " real width " +
                                 std::to_string(realWidth));
                    // Platform 3 prints negatives by turning the comparison round for each pixel,
                    // so the real width has no effect there; the others invert finished bytes.
                    const bool invert = negative && sc.platform != 3;
                    std::vector<uint8_t> expected((static_cast<size_t>(w) * h + 7) / 8, 0);
                    uint64_t dots = 0;
                    unsigned acc = 0;
                    int filled = 0;
                    size_t pos = 0;
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x) {
                            const unsigned g = gray[y * w + x];
                            const unsigned t = sc.table[(y % sc.period) * sc.stride + x % sc.period];
                            acc = (acc << 1) | ((negative && sc.platform == 3) ? (t <= g) : (g < t));
                            if (++filled == 8) {
                                // A whole byte is inverted or kept according to the column of its
                                // last pixel. With width 16 and real width 11, the byte ending at
                                // column 7 is inverted and the one ending at column 15 is not,
                                // although columns 8 to 10 are real.
                                if (invert && x < realWidth) acc = ~acc & 0xFFu;
                                dots += static_cast<uint64_t>(__builtin_popcount(acc));
                                expected[pos++] = static_cast<uint8_t>(acc);
                                acc = 0;
                                filled = 0;
                            }
                        }
                    // Left-over bits move to the top of the last byte with zeros below them; this
                    // byte is not inverted even in negative print.
                    if (filled) {
                        acc <<= 8 - filled;
                        dots += static_cast<uint64_t>(__builtin_popcount(acc));
                        expected[pos] = static_cast<uint8_t>(acc);
                    }
                    std::vector<uint8_t> out(expected.size(), 0xA5);
                    gImageCoverage = 0;
                    testing::internal::CaptureStderr();
                    ASSERT_EQ(HalftoneDither(gray.data(), w, h, out.data(), realWidth, negative, sc.dpi1200,
                                             sc.platform),
                              1);
                    testing::internal::GetCapturedStderr();
                    ASSERT_EQ(out, expected);
                    EXPECT_EQ(gImageCoverage, sc.platform == 3 ? 0u : dots);
                }
            }
        }
    }
}

// Refused calls return 0 and must not touch the output. The gray page is black, so a call that did
// run would turn 0x5A into 0xFF.
TEST_F(Halftone, PlatformZeroOrNoBuffer) {
    std::vector<uint8_t> gray(64, 0), out(8, 0x5A);
    testing::internal::CaptureStderr();
    EXPECT_EQ(HalftoneDither(gray.data(), 8, 8, out.data(), 8, 0, 0, 0), 0);
    EXPECT_EQ(HalftoneDither(nullptr, 8, 8, out.data(), 8, 0, 0, 1), 0);
    EXPECT_EQ(HalftoneDither(gray.data(), 8, 8, nullptr, 8, 0, 0, 1), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0x5A));
}

// The colour-management library: loaded from its fixed place when there,
// called with the four records, its output used.
class CmsLibrary : public Halftone {
protected:
    void SetUp() override {
        Halftone::SetUp();
        // The library is looked up below this root, so a library installed on the machine is not
        // picked up.
        setenv("KOVREL_ROOT", m_root.path().c_str(), 1);
    }
    void TearDown() override {
        // Closing comes first, while the root folder and its variable still stand; it also runs
        // after the test in which no library was loaded.
        CloseCMSDLL();
        unsetenv("KOVREL_ROOT");
        Halftone::TearDown();
    }
    void install_stub() {
        const std::string dir = m_root.path() + "/opt/kovrel/com.kovrel.kovrel/lib";
        // A failed ASSERT here leaves only this helper, not the test that called it; the test then
        // stops at its own check of InitCMSDLL.
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        ASSERT_EQ(symlink(DRIVER_CMS_STUB, (dir + "/libGDIPrintCMSLib.so").c_str()), 0);
    }
    kovrel_testing::TempDir m_root{"driver-root"};
};

TEST_F(CmsLibrary, MissingLibrary) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(InitCMSDLL(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the beginning of the message is compared. Its colon is the full-width character, while
    // the success message has the ASCII one.
    EXPECT_EQ(err.rfind("DEBUG：加载CMS库失败", 0), 0u) << err;
    EXPECT_EQ(IsUseCMSLib, 0);
}

TEST_F(CmsLibrary, ConvertsThroughTheLibrary) {
    install_stub();
    testing::internal::CaptureStderr();
    ASSERT_EQ(InitCMSDLL(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: 加载CMS库成功\n");
    EXPECT_EQ(IsUseCMSLib, 1);

    gPPDFile = "Kovrel QE517N Series";
    // The option stays 0 in both rounds below, so is1200dpi alone switches the output depth.
    set_func_value(DPI1200, 0);
    set_func_value(TONERMODE, 1);
    set_func_value(DENSITY, 4);
    const uint32_t w = 64, h = 32;
    std::vector<uint8_t> gray = make_gray_page(w, h, 2);
    for (bool at1200 : {false, true}) {
        SCOPED_TRACE(at1200);
        is1200dpi = at1200;
        // The depth is the reverse of HalftoneDither's on platform 3: one bit per pixel at 1200
        // dpi, two otherwise. The buffer is thus 256 or 512 bytes.
        const uint32_t bits = at1200 ? 1 : 2;
        std::vector<uint8_t> out(w * bits * h / 8, 0);
        GDI_START_PAGE_PARAM page;
        page.paperSize = 36;
        page.userPrntAreaW = static_cast<uint16_t>(w);
        page.userPrntAreaH = static_cast<uint16_t>(h);
        for (int negative : {0, 1}) {
            set_func_value(NEGATIVEPRINT, negative);
            testing::internal::CaptureStderr();
            // Success is 0 here, not 1 as with HalftoneDither and InitCMSDLL.
            EXPECT_EQ(cms_convert_page(gray.data(), out.data(), static_cast<int32_t>(out.size()), &page), 0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: error_num = 0\n");
            // The stub's plain threshold at 128, inverted for negative print.
            std::vector<uint8_t> expected(out.size(), 0);
            // Pixel 1 gets the mask 3 << 4 = 0x30 with two bits per pixel and 1 << 6 = 0x40 with
            // one.
            for (uint32_t i = 0; i < w * h; ++i)
                if (gray[i] < 128)
                    expected[i * bits / 8] |= static_cast<uint8_t>((bits == 2 ? 3u : 1u) << (8 - bits - (i * bits) % 8));
            if (negative)
                for (auto& b : expected) b = static_cast<uint8_t>(~b);
            EXPECT_EQ(out, expected);
        }
        // The stub hands back the records of its latest call, the negative one of this round. The
        // cast must match the stub's own signature, as dlsym checks no types.
        auto last = reinterpret_cast<void (*)(CMS_TRANSFER_SRC*, CMS_SETTINGS*, CMS_TRANSFER_DST*)>(
            dlsym(m_hCMS, "cms_stub_last"));
        ASSERT_NE(last, nullptr);
        CMS_TRANSFER_SRC src;
        CMS_SETTINGS settings;
        CMS_TRANSFER_DST dst;
        last(&src, &settings, &dst);
        // Comparing addresses shows that the caller's gray buffer itself reaches the library, not
        // a copy.
        EXPECT_EQ(src.ColorSrcData, gray.data());
        EXPECT_EQ(src.cbSize, static_cast<int32_t>(w * h));
        EXPECT_EQ(settings.PaperSize, 36);
        EXPECT_EQ(settings.TonerSaveMode, 1);
        EXPECT_EQ(settings.TonerDensityLevel, 4);
        EXPECT_EQ(settings.BitMode, at1200 ? 0 : 1);
        EXPECT_EQ(settings.ColorBalanceCyanLevel, 3);
        EXPECT_EQ(dst.OutputBitMode, settings.BitMode);
        // One line of 64 pixels takes 16 bytes at two bits and 8 at one.
        EXPECT_EQ(dst.OutputDataLineByte, w * bits / 8);
        EXPECT_EQ(dst.cbSize, static_cast<int32_t>(out.size()));
    }
    auto calls = reinterpret_cast<int (*)()>(dlsym(m_hCMS, "cms_stub_version_calls"));
    ASSERT_NE(calls, nullptr);
    // Two resolutions by two negative settings make four conversions, and the count agrees with
    // them; it relies on the stub's counter starting at zero in this test.
    EXPECT_EQ(calls(), 4);
}

}  // namespace
