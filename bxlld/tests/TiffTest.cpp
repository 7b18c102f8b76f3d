// Splitting downloaded TIFF files into raw page files, checked against libtiff's tools.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "PageBudget.h"
#include "Text.h"
#include "Tiff2RGB.h"
#include "TiffFixtures.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using namespace bxtest;

namespace {

// Stands in for a finished download. Sizes and page count are fixed and often do not fit the file
// at path, so tests can tell fields that the splitter copies from those it sets per page: href is
// kept, pages becomes 1 and pixelSize becomes the size of the page.
DavFile downloaded(const std::string& path, ColorMode mode)
{
    DavFile f{};
    bxdrv::copyText(f.filename, "doc1");
    bxdrv::copyText(f.contentType, "image/tiff");
    bxdrv::copyText(f.href, "/dav/box-200/doc1");
    bxdrv::copyText(f.pixelSize, "100x50");
    bxdrv::copyText(f.resolution, "300x300");
    f.pages = 3;
    f.colorDepth = 24;
    f.colorMode = mode;
    bxdrv::copyText(f.localHref, path);
    return f;
}

// Runs f with stdout redirected and returns what it printed. googletest allows one such capture at
// a time, so calls must not be nested. Results leave f through variables it captures by reference.
std::string captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// True for folders as well as files.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A page file of the colour layout (blue, green, red) turned into red, green, blue.
std::vector<std::uint8_t> bgrToRgb(std::vector<std::uint8_t> bytes)
{
    // Works on its own copy. The bound i + 2 leaves one or two stray bytes at the end untouched
    // instead of reading past them.
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
        std::swap(bytes[i], bytes[i + 2]);
    return bytes;
}

}  // namespace

// googletest makes a new fixture object for each test, so each has its own folder and tests can
// reuse file names.
class TiffSplit : public ::testing::Test {
protected:
    kovrel_testing::TempDir dir{"bxdrv-tiff"};
};

// JPEG loses detail, so its pages cannot be compared with the source; both compressions are
// compared with tiff2rgba's decode of the same file. LZW is lossless and is also checked against
// the source pixels, which would reveal an error common to both decoders.
TEST_F(TiffSplit, ColourPagesMatchAnIndependentDecode)
{
    const std::string plain = dir.file("plain.tif");
    const std::vector<TestPage> source = {colourPage(100, 50, 0), colourPage(100, 50, 1), colourPage(100, 50, 2)};
    ASSERT_TRUE(writeTiff(plain, source));
    for (const std::string compression : {"lzw", "jpeg"}) {
        SCOPED_TRACE(compression);
        const std::string path = dir.file("x-" + compression + ".tiff");
        ASSERT_TRUE(tiffcp(plain, path, compression));
        std::string why;
        const auto reference = referenceRgb(path, &why);
        ASSERT_EQ(reference.size(), 3u) << why;

        DavFileList pages;
        const std::string log = captured([&] { pages = tiff2RGB(downloaded(path, BX_Color)); });
        EXPECT_NE(log.find("[bxdrv][Info]"), std::string::npos);
        EXPECT_NE(log.find(": nTotalFrame: 3\n"), std::string::npos) << log;
        ASSERT_EQ(pages.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // The page file lies beside the download, with the extension replaced by "-", the page
            // index and ".dat".
            const std::string file = dir.file("x-" + compression + "-" + std::to_string(i) + ".dat");
            EXPECT_EQ(bxdrv::fieldText(pages[i].filename), std::to_string(i));
            EXPECT_EQ(bxdrv::fieldText(pages[i].localHref), file);
            EXPECT_EQ(pages[i].pages, 1);
            EXPECT_EQ(pages[i].colorMode, BX_Color);
            EXPECT_STREQ(pages[i].href, "/dav/box-200/doc1");
            EXPECT_STREQ(pages[i].pixelSize, "100x50");
            EXPECT_EQ(pages[i].colorDepth, 24);
            const auto bytes = fileBytes(file);
            // 100 x 50 pixels of 3 bytes. This is an ASSERT because the checks below index up to
            // byte 14999.
            ASSERT_EQ(bytes.size(), 15000u);
            EXPECT_EQ(bgrToRgb(bytes), reference[i]) << "page " << i;
            if (compression == "lzw") {
                // Top-left pixel first, bottom-right last, each as blue, green, red.
                const auto& src = source[i].rows;
                EXPECT_EQ(bytes[0], src[2]);
                EXPECT_EQ(bytes[1], src[1]);
                EXPECT_EQ(bytes[2], src[0]);
                // The last pixel starts at byte 14997; its first byte is blue, which the source
                // keeps at 14999.
                EXPECT_EQ(bytes[14997], src[14999]);
                EXPECT_EQ(bytes[14999], src[14997]);
            }
        }
    }
}

// A grey page file is its decoded strips joined in order, without header or padding.
TEST_F(TiffSplit, GreyPagesAreTheirStripsAsStored)
{
    struct Case {
        const char* name;
        std::uint32_t rowsPerStrip;
        const char* compression;
    };
    for (const Case& c : {Case{"one strip", 0, "none"}, Case{"three strips", 7, "lzw"}}) {
        SCOPED_TRACE(c.name);
        TestPage a = greyPage(30, 20, 1), b = greyPage(30, 20, 2);
        // At 7 rows a strip, 20 rows end in a strip of 6. The file must then hold 600 bytes, not
        // the 630 of three full strips.
        a.rowsPerStrip = b.rowsPerStrip = c.rowsPerStrip;
        const std::string plain = dir.file("grey-plain.tif");
        const std::string path = dir.file("grey.tif");
        ASSERT_TRUE(writeTiff(plain, {a, b}));
        ASSERT_TRUE(tiffcp(plain, path, c.compression));
        DavFileList pages;
        captured([&] { pages = tiff2RGB(downloaded(path, BX_Gray)); });
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(fileBytes(dir.file("grey-0.dat")), a.rows);
        EXPECT_EQ(fileBytes(dir.file("grey-1.dat")), b.rows);
    }
}

TEST_F(TiffSplit, MonoPagesAreTheirScanLinesAsStored)
{
    const std::string plain = dir.file("mono-plain.tif");
    const std::string path = dir.file("mono.tif");
    // A width of 10 leaves six padding bits in each row, so the test also covers rows that do not
    // end on a byte boundary. The differing seeds show up swapped pages.
    const TestPage a = monoPage(10, 4, 0), b = monoPage(10, 4, 1);
    ASSERT_TRUE(writeTiff(plain, {a, b}));
    ASSERT_TRUE(tiffcp(plain, path, "g4"));
    // The mono layout serves every colour mode other than colour and grey.
    for (ColorMode mode : {BX_Mono, static_cast<ColorMode>('X')}) {
        DavFileList pages;
        captured([&] { pages = tiff2RGB(downloaded(path, mode)); });
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(fileBytes(dir.file("mono-0.dat")), a.rows);  // 8 bytes: two a row
        EXPECT_EQ(fileBytes(dir.file("mono-1.dat")).size(), 8u);
        EXPECT_EQ(fileBytes(dir.file("mono-1.dat")), b.rows);
    }
}

// The extension starts at the last dot after the last slash. "scan.tar.tiff" loses only ".tiff",
// and "v1.2/scan" has no extension to lose.
TEST_F(TiffSplit, PageFileNamesCutOnlyAtADotOfTheFileName)
{
    struct Case {
        std::string folder;
        std::string file;
        std::string firstPage;
    };
    ASSERT_EQ(::mkdir(dir.file("v1.2").c_str(), 0700), 0);
    const Case cases[] = {
        {dir.path(), "scan", dir.file("scan-0.dat")},
        {dir.path(), "scan.tar.tiff", dir.file("scan.tar-0.dat")},
        {dir.file("v1.2"), "scan", dir.file("v1.2/scan-0.dat")},
    };
    for (const Case& c : cases) {
        const std::string path = c.folder + "/" + c.file;
        ASSERT_TRUE(writeTiff(path, {monoPage(10, 4, 0)}));
        DavFileList pages;
        captured([&] { pages = tiff2RGB(downloaded(path, BX_Mono)); });
        ASSERT_EQ(pages.size(), 1u) << path;
        EXPECT_EQ(bxdrv::fieldText(pages[0].localHref), c.firstPage);
        EXPECT_TRUE(exists(c.firstPage));
    }
    // Cutting at the folder's dot would have turned "v1.2/scan" into "v1" and put the page here.
    EXPECT_FALSE(exists(dir.file("v1-0.dat")));
    EXPECT_EQ(bxdrv::pagePrefix("/d/x.tiff"), "/d/x");
    EXPECT_EQ(bxdrv::pagePrefix("relative"), "relative");
}

TEST_F(TiffSplit, FileThatIsNotATiffGivesNothing)
{
    kovrel_testing::writeFile(dir.file("page.html"), "<html>404</html>");
    // One path cannot be opened at all, the other opens but has no TIFF header; both must end in
    // the same message.
    for (const std::string& path : {dir.file("missing.tif"), dir.file("page.html")}) {
        // The list starts with one record, so an empty list afterwards proves that the call
        // replaced it.
        DavFileList pages{DavFile{}};
        const std::string out = captured([&] { pages = tiff2RGB(downloaded(path, BX_Color)); });
        EXPECT_TRUE(pages.empty());
        EXPECT_NE(out.find("路径有误\n"), std::string::npos) << out;
    }
}

// A splitter that kept the first page's size would cut off the taller second page, read past the
// shorter third one, or misplace rows where the width changes.
TEST_F(TiffSplit, EachPageIsReadAtItsOwnSize)
{
    struct Case {
        const char* name;
        ColorMode mode;
        std::vector<TestPage> pages;
        const char* compression;
    };
    TestPage greyA = greyPage(30, 20, 1), greyB = greyPage(30, 45, 2), greyC = greyPage(12, 5, 3);
    // With 7 rows a strip, the 45 rows of greyB make six full strips and one of 3 rows, and the 5
    // rows of greyC make a single short strip.
    greyA.rowsPerStrip = greyB.rowsPerStrip = greyC.rowsPerStrip = 7;
    // Second pages taller, third pages shorter (and of another width) than the first.
    const Case cases[] = {
        {"colour", BX_Color, {colourPage(20, 10, 0), colourPage(20, 30, 1), colourPage(35, 7, 2)}, "none"},
        {"colour, lzw", BX_Color, {colourPage(20, 10, 0), colourPage(20, 30, 1), colourPage(35, 7, 2)}, "lzw"},
        {"grey", BX_Gray, {greyA, greyB, greyC}, "lzw"},
        {"mono", BX_Mono, {monoPage(10, 4, 0), monoPage(17, 9, 1), monoPage(9, 2, 2)}, "g4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = dir.file("sizes-plain.tif");
        const std::string path = dir.file("sizes.tif");
        ASSERT_TRUE(writeTiff(plain, c.pages));
        ASSERT_TRUE(tiffcp(plain, path, c.compression));
        std::string why;
        const std::vector<std::string> sizes = tiffinfoSizes(path, &why);
        ASSERT_EQ(sizes.size(), c.pages.size()) << why;
        const auto reference = referenceRgb(path, &why);
        ASSERT_EQ(reference.size(), c.pages.size()) << why;

        DavFileList pages;
        captured([&] { pages = tiff2RGB(downloaded(path, c.mode)); });
        ASSERT_EQ(pages.size(), c.pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i));
            // The record handed in says "100x50", so a match with tiffinfo shows that the size was
            // set anew for each page.
            EXPECT_EQ(bxdrv::fieldText(pages[i].pixelSize), sizes[i]);
            const auto bytes = fileBytes(dir.file("sizes-" + std::to_string(i) + ".dat"));
            // The reference is RGB and fits only the colour layout. Grey and mono went through
            // lossless codecs, so their source rows serve as the expected bytes.
            if (c.mode == BX_Color)
                EXPECT_EQ(bgrToRgb(bytes), reference[i]);  // 3 bytes a pixel, every row of the page
            else
                EXPECT_EQ(bytes, c.pages[i].rows);  // the page's own rows as stored
        }
    }
}

// A failed page is left out without ending the split, and the pages after it keep their index in
// the source file.
TEST_F(TiffSplit, PagesThatCannotBeDecodedOrWrittenGetNoRecord)
{
    struct Case {
        const char* name;
        ColorMode mode;
        TestPage bad;
    };
    TestPage grey = greyPage(16, 12, 3);
    // 12 rows at 4 a strip make three strips. The grey page lacks the middle one and the mono page
    // the last, so a failure after some good strips is covered too.
    grey.rowsPerStrip = 4;
    grey.missingStrip = 1;
    TestPage mono = monoPage(16, 12, 3);
    mono.rowsPerStrip = 4;
    mono.missingStrip = 2;
    // (The colour reader does not stop at a bad strip; it delivers the page.)
    for (const Case& c : {Case{"grey", BX_Gray, grey}, Case{"mono", BX_Mono, mono}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tif");
        TestPage good = c.bad;
        good.missingStrip = -1;
        // The bad page stands between two good ones, so the records must be named "0" and "2";
        // counting only the delivered pages would give "1".
        ASSERT_TRUE(writeTiff(path, {good, c.bad, good}));
        DavFileList pages;
        const std::string log = captured([&] { pages = tiff2RGB(downloaded(path, c.mode)); });
        ASSERT_EQ(pages.size(), 2u) << log;
        EXPECT_STREQ(pages[0].filename, "0");
        EXPECT_STREQ(pages[1].filename, "2");
        // The strips decoded before the failure must not leave a partial page file behind.
        EXPECT_FALSE(exists(dir.file(std::string(c.name) + "-1.dat")));
        EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
    }

    // A page file that cannot be written: a folder stands where the second page goes.
    const std::string path = dir.file("blocked.tif");
    ASSERT_TRUE(writeTiff(path, {greyPage(8, 8, 0), greyPage(8, 8, 1)}));
    // Opening a folder for writing fails whatever the user's rights, so this blocks exactly one
    // page file.
    ASSERT_EQ(::mkdir(dir.file("blocked-1.dat").c_str(), 0700), 0);
    // The same grey file goes through all three layouts, since each must report the failed stream
    // and keep page 0.
    for (ColorMode mode : {BX_Gray, BX_Mono, BX_Color}) {
        DavFileList pages;
        const std::string log = captured([&] { pages = tiff2RGB(downloaded(path, mode)); });
        ASSERT_EQ(pages.size(), 1u) << mode;
        EXPECT_STREQ(pages[0].filename, "0");
        EXPECT_NE(log.find("file stream bad, index: 1, badbit: 1"), std::string::npos) << log;
    }
}

// Both sizes exceed 32 bits and would look harmless once wrapped: 40000 x 30000 x 4 =
// 4,800,000,000 wraps to 505,032,704, and 65536 x 70000 = 4,587,520,000 to 292,552,704. In the
// grey case a single strip fits well, so only the total gives it away.
TEST_F(TiffSplit, PageTooBigForItsSizeFieldsIsSkipped)
{
    struct Case {
        const char* name;
        ColorMode mode;
        std::uint32_t width, height;
        std::uint16_t samples;
        std::uint32_t rowsPerStrip;
    };
    const Case cases[] = {
        {"colour", BX_Color, 40000, 30000, 3, 0},  // 4.8 GB of raster
        // Each strip is 64 KiB, all 70000 of them 4.6 GB.
        {"grey, small strips", BX_Gray, 65536, 70000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("huge.tif");
        ASSERT_TRUE(writeHugeHeader(path, c.width, c.height, c.samples, c.rowsPerStrip));
        // The record put in beforehand must be gone afterwards, as the page gives none.
        DavFileList pages{DavFile{}};
        const std::string log = captured([&] { pages = tiff2RGB(downloaded(path, c.mode)); });
        EXPECT_TRUE(pages.empty());
        EXPECT_NE(log.find("page cannot be decoded, index: 0"), std::string::npos) << log;
        EXPECT_FALSE(exists(dir.file("huge-0.dat")));
    }
}

// The file is refused as a whole: not even its first page is written, in any of the modes.
TEST_F(TiffSplit, FileWithMorePagesThanPageIndexesIsRefused)
{
    // One page more than 16-bit indexes hold: a wrapped count would read it as one page.
    const std::string path = dir.file("many.tif");
    ASSERT_TRUE(writeManyPages(path, 65537));
    for (ColorMode mode : {BX_Gray, BX_Mono, BX_Color}) {
        DavFileList pages{DavFile{}};
        const std::string log = captured([&] { pages = tiff2RGB(downloaded(path, mode)); });
        EXPECT_TRUE(pages.empty());
        EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
        EXPECT_NE(log.find("too many pages: 65537"), std::string::npos) << log;
        EXPECT_FALSE(exists(dir.file("many-0.dat")));
    }
}

namespace {

// A grey page of width x height whose one strip holds bytes of data under compression.
HeaderPage greyHeader(std::uint32_t width, std::uint32_t height, std::uint16_t compression, std::size_t bytes)
{
    HeaderPage p;
    p.width = width;
    p.height = height;
    // bits and declaredBytes keep their defaults; cases that need a bilevel page or a false strip
    // length set them afterwards.
    p.samples = 1;
    p.compression = compression;
    p.data.assign(bytes, 0x80);
    return p;
}

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The string is built from a range, so zero bytes inside the data are kept.
    return kovrel_testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// Each case puts one refused page between two good ones and checks the logged reason, so a page
// turned down by the wrong rule fails the test. The sizes lie just past a limit where there is
// one.
TEST_F(TiffSplit, PagesBeyondTheLargestPageOrWhatTheirDataHoldsAreRefused)
{
    struct Case {
        const char* name;
        HeaderPage page;
        const char* why;  // the reason after "page cannot be decoded, index: 1, "
    };
    // The largest page a device scans: A3 at 1200 dpi and a tenth, 15435 x 21827 pixels. G4 can carry it
    // in 2729 bytes (a bit a row), so only the page bound refuses it.
    HeaderPage atBound = greyHeader(15435, 21827, COMPRESSION_CCITTFAX4, 2729);
    atBound.bits = 1;
    HeaderPage rowBeyond = atBound;
    rowBeyond.height = 21828;
    // 2730 bytes could carry 21840 rows at 8 a byte, more than the 21828 claimed, so the data rule
    // lets the page through and the page bound must refuse it.
    rowBeyond.data.assign(2729 + 1, 0);
    // The declared length equals 4000 x 4000, so a check that relied on it would accept the page.
    // Only a look at what the file really holds finds 16 bytes.
    HeaderPage lying = greyHeader(4000, 4000, COMPRESSION_NONE, 16);
    lying.declaredBytes = 16000000;  // as much as the page needs, far beyond the end of the file
    // 100 bytes at 8 rows a byte carry at most 800 rows, one fewer than claimed.
    HeaderPage g4 = greyHeader(8, 801, COMPRESSION_CCITTFAX4, 100);
    g4.bits = 1;
    // Few rows, but samples far wider than the one bit a fax code makes.
    HeaderPage g4Wide = greyHeader(1000, 8, COMPRESSION_CCITTFAX4, 100);
    // The row rule alone would pass this page, as 8 rows need a single byte. Its decoded size is
    // 1000 x 8 x 65535 bits, about 65 MB.
    g4Wide.bits = 65535;
    HeaderPage jpegWide = greyHeader(100, 100, COMPRESSION_JPEG, 200);
    // 200 bytes at 512 pixels a byte cover 102,400 pixels, far more than the 10,000 here, so the
    // sample depth has to be the ground for refusal.
    jpegWide.bits = 65535;
    // The ratio cases are one byte short of their limit. PackBits needs 1,000,000 / 64 = 15625
    // bytes and gets 15624; LZW needs 4096 and gets 4095; Deflate and JPEG need 1000 and get 999.
    const Case cases[] = {
        {"one row more than the largest page", rowBeyond, "15435 x 21828 is larger than the largest page"},
        // (libtiff reads a short strip as reaching on into the file: it is cut at the file's end.)
        {"uncompressed, 1000 bytes short", greyHeader(100, 100, COMPRESSION_NONE, 9000), "100 x 100 cannot come from"},
        {"strip declared beyond the end of the file", lying, "4000 x 4000 cannot come from"},
        {"PackBits, above 64 to 1", greyHeader(1000, 1000, COMPRESSION_PACKBITS, 15624),
         "cannot come from 15624 bytes of compression 32773"},
        {"LZW, above 4096 to 1", greyHeader(4096, 4096, COMPRESSION_LZW, 4095),
         "cannot come from 4095 bytes of compression 5"},
        {"Deflate, above 1032 to 1", greyHeader(1032, 1000, COMPRESSION_ADOBE_DEFLATE, 999),
         "cannot come from 999 bytes of compression 8"},
        {"JPEG, above 512 pixels a byte", greyHeader(512, 1000, COMPRESSION_JPEG, 999),
         "cannot come from 999 bytes of compression 7"},
        {"G4, above 8 rows a byte", g4, "cannot come from 100 bytes of compression 4"},
        {"G4, 8 rows of 65535 bits a pixel", g4Wide, "1000 x 8 cannot come from"},
        {"JPEG, 10000 pixels of 65535 bits", jpegWide, "100 x 100 cannot come from"},
        {"LZMA, no bound", greyHeader(10, 10, COMPRESSION_LZMA, 100),
         "10 x 10 in compression 34925, whose expansion has no bound"},
    };
    // 5 x 3 grey pixels need exactly the 15 bytes given, so a limit that is off by one would
    // refuse this page too.
    const HeaderPage good = greyHeader(5, 3, COMPRESSION_NONE, 15);
    for (const Case& c : cases) {
        // The refusal must not depend on the layout asked for, so every case runs in all three
        // modes.
        for (ColorMode mode : {BX_Color, BX_Gray, BX_Mono}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            // The refused page between two that decode.
            const std::string path = dir.file("refused.tif");
            ASSERT_TRUE(writeBytes(path, headerTiff({good, c.page, good})));
            DavFileList pages;
            const std::string log = captured([&] { pages = tiff2RGB(downloaded(path, mode)); });
            ASSERT_EQ(pages.size(), 2u) << log;
            EXPECT_STREQ(pages[0].filename, "0");
            EXPECT_STREQ(pages[1].filename, "2");
            EXPECT_FALSE(exists(dir.file("refused-1.dat")));
            EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos) << log;
            EXPECT_NE(log.find("page cannot be decoded, index: 1, "), std::string::npos) << log;
            EXPECT_NE(log.find(c.why), std::string::npos) << log;
        }
    }

    // At the bound and within what its data holds, the page decodes (libtiff reads the zeros as white).
    const std::string path = dir.file("at-bound.tif");
    ASSERT_TRUE(writeBytes(path, headerTiff({atBound})));
    DavFileList pages;
    const std::string log = captured([&] { pages = tiff2RGB(downloaded(path, BX_Mono)); });
    EXPECT_EQ(pages.size(), 1u) << log;
    EXPECT_EQ(log.find("page cannot be decoded"), std::string::npos) << log;
    // A row takes (15435 + 7) / 8 = 1930 bytes, so the page file is 42,126,110 bytes long.
    EXPECT_EQ(fileBytes(dir.file("at-bound-0.dat")).size(), (15435u + 7) / 8 * 21827u);
}

// The counterpart of the refusals above: it shows that the expansion limits leave room for honest
// pages that compress extremely well. Tightening a limit can make a case here fail.
TEST_F(TiffSplit, BlankPagesOfTheLargestSizeAreWithinTheirCodecsBounds)
{
    using Kind = DocumentPage::Kind;
    struct Case {
        const char* name;
        DocumentPage page;
        ColorMode mode;
    };
    // A3 at 1200 dpi, all white: as much page from as few bytes as a real scan gets. Byte codecs in one
    // strip, where their runs are longest.
    const std::uint32_t w = 14032, h = 19843;
    // The last two values are blank and rowsPerStrip. The byte codecs pass h to get one strip; the
    // fax codes get one by default, and JPEG falls back to 64 rows.
    const Case cases[] = {
        {"G4", {w, h, Kind::Mono, COMPRESSION_CCITTFAX4, true}, BX_Mono},
        {"G3", {w, h, Kind::Mono, COMPRESSION_CCITTFAX3, true}, BX_Mono},
        {"CCITT RLE", {w, h, Kind::Mono, COMPRESSION_CCITTRLE, true}, BX_Mono},
        {"LZW", {w, h, Kind::Mono, COMPRESSION_LZW, true, h}, BX_Mono},
        {"Deflate", {w, h, Kind::Mono, COMPRESSION_ADOBE_DEFLATE, true, h}, BX_Mono},
        {"PackBits", {w, h, Kind::Mono, COMPRESSION_PACKBITS, true, h}, BX_Mono},
        {"JPEG, grey", {w, h, Kind::Grey, COMPRESSION_JPEG, true}, BX_Gray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name. The page file is deleted at the end of each round, so a
        // case cannot pass on its predecessor's output.
        const std::string path = dir.file("blank.tif");
        ASSERT_TRUE(writeDocument(path, {c.page}));
        const std::uint64_t bytes = fileBytes(path).size();
        DavFileList pages;
        const std::string log = captured([&] { pages = tiff2RGB(downloaded(path, c.mode)); });
        // Printed outside the capture, so the figure reaches the test log and shows how close a
        // codec comes to its limit.
        std::printf("[ figures  ] %s: %llu bytes for a blank A3 page at 1200 dpi\n", c.name,
                    static_cast<unsigned long long>(bytes));
        ASSERT_EQ(pages.size(), 1u) << log;
        EXPECT_EQ(log.find("[bxdrv][Error]"), std::string::npos) << log;
        const std::uint64_t line = c.page.kind == Kind::Mono ? (w + 7) / 8 : w;
        // The length is taken from the file system because the page is large: 1754 x 19843 =
        // 34,804,622 bytes in mono and 278,436,976 in grey.
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("blank-0.dat").c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), line * h);
        ::unlink(dir.file("blank-0.dat").c_str());
    }
}

// Checks that the budget limits how many pages are in memory without changing the result: every
// page must still match the reference and keep its place in the list.
TEST_F(TiffSplit, PagesDecodedAtOnceShareOneBudget)
{
    // Eight colour pages of 300 x 200: 240,000 bytes of raster each, with a row and a strip 249,900.
    std::vector<TestPage> source;
    for (unsigned i = 0; i < 8; ++i) {
        source.push_back(colourPage(300, 200, i));
        // Strips of 10 rows add 9,000 bytes and a row adds 900 to the 240,000 of the raster, which
        // gives the 249,900 above.
        source.back().rowsPerStrip = 10;
    }
    const std::string path = dir.file("budget.tif");
    ASSERT_TRUE(writeTiff(path, source));
    std::string why;
    const auto reference = referenceRgb(path, &why);
    ASSERT_EQ(reference.size(), 8u) << why;
    struct Case {
        const char* name;
        std::uint64_t budget;
        unsigned mostPages;  // held at once
    };
    // Two pages take 499,800 bytes and fit into 600,000; a third would bring them to 749,700. At
    // 100,000 not even one fits, so each has to run alone.
    const Case cases[] = {
        {"room for two pages", 600000, 2},
        {"each page larger than the whole budget: one at a time", 100000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new budget for each case, so the peaks of one do not carry over into the next.
        bxdrv::PageBudget budget(c.budget);
        DavFileList pages;
        captured([&] { pages = bxdrv::tiff2RGB(downloaded(path, BX_Color), budget); });
        ASSERT_EQ(pages.size(), 8u);
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(bgrToRgb(fileBytes(dir.file("budget-" + std::to_string(i) + ".dat"))), reference[i]) << i;
        // Zero would mean that the pages were decoded without taking a share.
        EXPECT_GE(budget.peakPages(), 1u);
        EXPECT_LE(budget.peakPages(), c.mostPages);
        // A page larger than the budget is let in when it is alone, so the byte peak must then
        // exceed the budget; otherwise the budget is a hard limit.
        if (c.mostPages > 1)
            EXPECT_LE(budget.peakBytes(), c.budget);
        else
            EXPECT_GT(budget.peakBytes(), c.budget);  // the page decoded all the same
    }
}

// Walks one budget of 100 bytes through a fixed order of takers. Each step waits until the takers
// are known to be queued before the next begins, so the order of arrival does not depend on thread
// timing.
TEST(PageBudget, TakersAreServedInTurnAndALargePageWaitsUntilItIsAlone)
{
    using Share = bxdrv::PageBudget::Share;
    bxdrv::PageBudget budget(100);
    auto taker = [&budget](std::uint64_t bytes) {
        // The Share is constructed on a thread of its own because that call blocks until there is
        // room. launch::async matters: a deferred task would not start until get. The finished
        // share stays held inside the future until it is taken out and reset.
        return std::async(std::launch::async, [&budget, bytes] { return std::make_unique<Share>(budget, bytes); });
    };
    // Whether f has its share within ms (scaled) of the time the test could run.
    auto served = [](std::future<std::unique_ptr<Share>>& f, int ms) {
        return static_cast<bool>(kovrel_testing::waitForReady("the taker served", f, ms));
    };
    // Until n takers wait for their turn or for room (at most 10 s, scaled).
    auto waiting = [&budget](unsigned n) {
        kovrel_testing::waitForState(std::to_string(n) + " takers waiting", [&] { return budget.waiting() >= n; },
                                     10000, 10);
        // The wait ends at n or more; the exact comparison then also rejects a taker too many.
        return budget.waiting() == n;
    };
    // Taken on the test's own thread, which cannot block here as the budget is still unused.
    auto a = std::make_unique<Share>(budget, 60);
    auto b = taker(60);
    ASSERT_TRUE(waiting(1));  // 120 would be beyond the budget
    auto c = taker(10);
    ASSERT_TRUE(waiting(2));  // 70 would fit, but b came first
    // Letting c pass b would be the easy mistake: small takers could then keep a large one waiting
    // without end.
    EXPECT_FALSE(served(c, 200));
    // With the 60 bytes of a given back, b and c together need 70 and both get in.
    a.reset();
    ASSERT_TRUE(served(b, 10000));
    ASSERT_TRUE(served(c, 10000));
    auto large = taker(150);
    ASSERT_TRUE(waiting(1));
    // get moves the share out of the future; the reset after it returns 60 bytes and leaves c with
    // its 10.
    auto bShare = b.get();
    bShare.reset();
    // 150 exceeds the budget in any case, so the rule for it is an empty budget, not enough free
    // bytes.
    EXPECT_FALSE(served(large, 200));  // c still holds its share
    auto cShare = c.get();
    cShare.reset();
    ASSERT_TRUE(served(large, 10000));  // alone, above the budget
    EXPECT_EQ(budget.peakBytes(), 150u);
    // The two pages are b and c; large ran alone.
    EXPECT_EQ(budget.peakPages(), 2u);
    large.get().reset();
    // All given back: a page that fits is served at once.
    auto d = taker(100);
    EXPECT_TRUE(served(d, 10000));
}
