// TIFF writer: tags as tiffinfo reads them and pixels as netpbm decodes them, against the source BMP files.
#include <gtest/gtest.h>

#include <QString>

#include <tiffio.h>

#include <regex>

#include "SaveImgProcess/TiffHelper.h"
#include "Util/ImageFiles.h"
#include "WriterFixtures.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::readFile;
using kovrel_testing::writeFile;
using writers_test::decode;
using writers_test::q;
using writers_test::tool;

namespace {

// The directories of a TIFF file as tiffinfo prints them, one text each.
std::vector<std::string> directories(const std::string& tiff)
{
    // Runs the external tool on the finished file, so the file must be closed first. Each returned
    // text starts at one marker and ends just before the next, and the last runs to the end of the
    // output. Output without a marker gives an empty vector, which is why callers assert the size
    // before indexing.
    const auto info = tool({"tiffinfo", tiff});
    std::vector<std::string> parts;
    const std::string marker = "TIFF Directory at offset";
    size_t pos = info.out.find(marker);
    while (pos != std::string::npos) {
        const size_t next = info.out.find(marker, pos + 1);
        parts.push_back(info.out.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        pos = next;
    }
    return parts;
}

// The pattern may match anywhere in the text, so callers escape literal parentheses and end short
// values with a newline: "Bits/Sample: 1\n" cannot match a line that reads 16.
bool has(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern));
}

// The source bitmaps are made once and shared by the tests, which only read them. Whatever a test
// writes goes into its own m_out.
class TiffHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir("kovrel-tiff");
        // The widths are chosen so that BMP rows, padded to four bytes, are longer than the packed
        // TIFF rows: 10 one-bit pixels need 2 bytes but take 4 in the BMP, 61 grey pixels take 64,
        // and 57 colour pixels need 171 and take 172. A writer that ignored the padding would
        // shear the picture.
        s_bw = writers_test::saveImage(writers_test::patternImage(10, 7, QImage::Format_Mono, 1), s_dir->file("bw.bmp"), 300);
        s_grey = writers_test::saveImage(writers_test::patternImage(61, 43, QImage::Format_Grayscale8, 2),
                                         s_dir->file("grey.bmp"), 300);
        s_colour = writers_test::saveImage(writers_test::patternImage(57, 39, QImage::Format_RGB888, 3),
                                           s_dir->file("colour.bmp"), 300);
        // Saved at 200 where the others use 300, so a resolution that was fixed instead of taken
        // from the bitmap would show.
        s_wideBw = writers_test::saveImage(writers_test::patternImage(203, 150, QImage::Format_Mono, 4),
                                           s_dir->file("widebw.bmp"), 200);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static TempDir* s_dir;
    static std::string s_bw, s_grey, s_colour, s_wideBw;
    // Not static: gtest builds a new fixture object for each test, so each one starts with its own
    // output folder and file names cannot collide between tests.
    TempDir m_out{"kovrel-tiff-out"};
};

TempDir* TiffHelperTest::s_dir = nullptr;
std::string TiffHelperTest::s_bw, TiffHelperTest::s_grey, TiffHelperTest::s_colour, TiffHelperTest::s_wideBw;

}  // namespace

// The save job's multi-page file: black and white, grey and colour pages.
TEST_F(TiffHelperTest, ThreePageFile)
{
    const std::vector<std::string> sources = {s_bw, s_grey, s_colour};
    const std::string out = m_out.file("three.tiff");
    TIFF* tif = TIFFOpen(out.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (int i = 0; i < 3; ++i) {
        kovrel::ImageInfo info;
        // The buffer belongs to the caller and is released with delete[] once the page has been
        // added. ReadBMP also fills info, which has to describe the same bitmap when both are
        // passed on.
        char* data = ReadBMP(q(sources[i]), info);
        ASSERT_NE(data, nullptr);
        // Unequal values on the grey page reveal swapped horizontal and vertical resolutions; the
        // other pages could not show that.
        if (i == 1)
            info.resolution = kovrel::Resolution(300, 600);
        EXPECT_TRUE(AddRawBmp2Tiff(tif, int(i), 3, reinterpret_cast<unsigned char*>(data), info));
        delete[] data;
    }
    // Closing flushes what libtiff still holds, so it has to come before tiffinfo and tiffsplit
    // open the file.
    TIFFClose(tif);

    const auto dirs = directories(out);
    ASSERT_EQ(dirs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string& d = dirs[i];
        EXPECT_TRUE(has(d, "Subfile Type: multi-page document \\(2 = 0x2\\)")) << d;
        // Page numbers count from zero while the second number is the total, so the pages read
        // 0-3, 1-3 and 2-3.
        EXPECT_TRUE(has(d, "Page Number: " + std::to_string(i) + "-3")) << d;
        EXPECT_TRUE(has(d, "Software: kovrel_scanapp\\n")) << d;
        EXPECT_TRUE(has(d, "DateTime: \\d{4}:\\d{2}:\\d{2} \\d{2}:\\d{2}:\\d{2}\\n")) << d;
        EXPECT_TRUE(has(d, "Compression Scheme: None")) << d;
        EXPECT_TRUE(has(d, "Orientation: row 0 top, col 0 lhs")) << d;
        EXPECT_TRUE(has(d, "Planar Configuration: single image plane")) << d;
    }
    EXPECT_TRUE(has(dirs[0], "Image Width: 10 Image Length: 7")) << dirs[0];
    EXPECT_TRUE(has(dirs[0], "Bits/Sample: 1\\n")) << dirs[0];
    EXPECT_TRUE(has(dirs[0], "Samples/Pixel: 1\\n")) << dirs[0];
    EXPECT_TRUE(has(dirs[0], "Photometric Interpretation: min-is-black")) << dirs[0];
    EXPECT_TRUE(has(dirs[0], "Resolution: 300, 300 pixels/inch")) << dirs[0];
    EXPECT_TRUE(has(dirs[1], "Bits/Sample: 8\\n")) << dirs[1];
    EXPECT_TRUE(has(dirs[1], "Samples/Pixel: 1\\n")) << dirs[1];
    EXPECT_TRUE(has(dirs[1], "Photometric Interpretation: min-is-black")) << dirs[1];
    EXPECT_TRUE(has(dirs[1], "Resolution: 300, 600 pixels/inch")) << dirs[1];
    EXPECT_TRUE(has(dirs[2], "Bits/Sample: 8\\n")) << dirs[2];
    EXPECT_TRUE(has(dirs[2], "Samples/Pixel: 3\\n")) << dirs[2];
    EXPECT_TRUE(has(dirs[2], "Photometric Interpretation: RGB color")) << dirs[2];

    // The date-time text is 19 characters.
    TIFF* in = TIFFOpen(out.c_str(), "r");
    // Opening for reading lands on the first directory, so the checks below concern the
    // black-and-white page.
    ASSERT_NE(in, nullptr);
    char* dateTime = nullptr;
    // The returned text is owned by libtiff and is valid only while the file is open; it must not
    // be freed here.
    ASSERT_EQ(TIFFGetField(in, TIFFTAG_DATETIME, &dateTime), 1);
    EXPECT_EQ(std::string(dateTime).size(), 19u);
    // The black-and-white page of width 10 has rows of 2 bytes.
    EXPECT_EQ(TIFFScanlineSize(in), 2);
    TIFFClose(in);

    // Pixels: each page against its BMP, both through outside decoders.
    const std::string prefix = m_out.file("page");
    // tiffsplit writes one file per directory and appends aaa, aab, aac to the prefix in page
    // order, which fixes the names below.
    ASSERT_EQ(tool({"tiffsplit", out, prefix}).status, 0);
    const char* parts[] = {"aaa.tif", "aab.tif", "aac.tif"};
    for (int i = 0; i < 3; ++i) {
        const auto page = decode("tifftopnm", prefix + parts[i]);
        const auto source = decode("bmptopnm", sources[i]);
        // Stops if the source did not decode, so that two empty pictures cannot pass as equal.
        ASSERT_GT(source.width, 0);
        EXPECT_TRUE(page == source) << "page " << i + 1;
    }
}

// Pages of several strips, the last one short, in one file: every row of
// every page in its place (the strips are written straight from the bitmap).
TEST_F(TiffHelperTest, PagesOfSeveralStrips)
{
    // The row count is kept as text because it goes straight into a search pattern.
    struct Case {
        const char* name;
        QImage::Format format;
        int width;
        int height;
        const char* rowsPerStrip;  // libtiff's default for the row length
    };
    // The defaults follow from libtiff's strip target of 8192 bytes divided by the row length:
    // 8192 / 376 gives 21 rows, 8192 / 501 gives 16 and 8192 / 903 gives 9. The heights leave a
    // short last strip: 47 is 21 + 21 + 5, 50 is three times 16 plus 2, and 40 is four times 9
    // plus 4. Changing a width or height means working these out again.
    const Case cases[] = {
        {"bw", QImage::Format_Mono, 3001, 47, "21"},  // 376 bytes a row: 3 strips
        {"grey", QImage::Format_Grayscale8, 501, 50, "16"},  // 4 strips
        {"colour", QImage::Format_RGB888, 301, 40, "9"},  // 903 bytes a row: 5 strips
    };
    const std::string out = m_out.file("strips.tiff");
    TIFF* tif = TIFFOpen(out.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        sources.push_back(writers_test::saveImage(writers_test::patternImage(c.width, c.height, c.format, 10 + i),
                                                  m_out.file(std::string(c.name) + ".bmp"), 300));
        kovrel::ImageInfo info;
        char* data = ReadBMP(q(sources.back()), info);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(AddRawBmp2Tiff(tif, int(i), 3, reinterpret_cast<unsigned char*>(data), info)) << c.name;
        delete[] data;
    }
    TIFFClose(tif);

    const auto dirs = directories(out);
    ASSERT_EQ(dirs.size(), 3u);
    const std::string prefix = m_out.file("strip");
    ASSERT_EQ(tool({"tiffsplit", out, prefix}).status, 0);
    const char* parts[] = {"aaa.tif", "aab.tif", "aac.tif"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(has(dirs[i], std::string("Rows/Strip: ") + cases[i].rowsPerStrip + "\\n")) << dirs[i];
        const auto page = decode("tifftopnm", prefix + parts[i]);
        const auto source = decode("bmptopnm", sources[i]);
        // Confirms that the bitmap really has the width on which the strip arithmetic rests.
        ASSERT_EQ(source.width, cases[i].width);
        EXPECT_TRUE(page == source) << cases[i].name;
    }
}

// A one-page file has no page tags; every colour mode keeps its pixels.
TEST_F(TiffHelperTest, SinglePageFiles)
{
    // The source is a pointer to the fixture's static path, which is filled in before any test
    // body runs.
    struct Case {
        const char* name;
        std::string* source;
        const char* photometric;
        const char* bits;
    };
    const Case cases[] = {
        {"bw", &s_bw, "min-is-black", "1"},
        {"widebw", &s_wideBw, "min-is-black", "1"},
        {"grey", &s_grey, "min-is-black", "8"},
        {"colour", &s_colour, "RGB color", "8"},
    };
    for (const Case& c : cases) {
        const std::string out = m_out.file(std::string(c.name) + ".tiff");
        // The destination comes first and the source second, in this call and in Bmp2CompressTiff.
        ASSERT_TRUE(Bmp2Tiff(q(out), q(*c.source))) << c.name;
        const auto dirs = directories(out);
        ASSERT_EQ(dirs.size(), 1u) << c.name;
        EXPECT_EQ(dirs[0].find("Subfile Type"), std::string::npos) << dirs[0];
        EXPECT_EQ(dirs[0].find("Page Number"), std::string::npos) << dirs[0];
        EXPECT_TRUE(has(dirs[0], std::string("Photometric Interpretation: ") + c.photometric)) << dirs[0];
        EXPECT_TRUE(has(dirs[0], std::string("Bits/Sample: ") + c.bits + "\\n")) << dirs[0];
        EXPECT_TRUE(decode("tifftopnm", out) == decode("bmptopnm", *c.source)) << c.name;
    }
    EXPECT_TRUE(has(directories(m_out.file("widebw.tiff"))[0], "Resolution: 200, 200 pixels/inch"));
}

// Compressed pages: JPEG colour in one strip, LZW grey in one strip, Group 4 black and white.
TEST_F(TiffHelperTest, CompressedSinglePages)
{
    // The exact flag separates lossless schemes, whose pixels must match the bitmap completely,
    // from JPEG, which may only come close.
    struct Case {
        const char* name;
        std::string* source;
        const char* scheme;
        bool exact;
    };
    const Case cases[] = {
        {"bw", &s_wideBw, "CCITT Group 4", true},
        {"grey", &s_grey, "LZW", true},
        {"colour", &s_colour, "JPEG", false},
    };
    for (const Case& c : cases) {
        // The prefix gives names such as cgrey.tiff, which the strip checks after the loop rely
        // on.
        const std::string out = m_out.file(std::string("c") + c.name + ".tiff");
        ASSERT_TRUE(Bmp2CompressTiff(q(out), q(*c.source))) << c.name;
        const auto dirs = directories(out);
        ASSERT_EQ(dirs.size(), 1u);
        EXPECT_TRUE(has(dirs[0], std::string("Compression Scheme: ") + c.scheme)) << dirs[0];
        const auto page = decode("tifftopnm", out);
        const auto source = decode("bmptopnm", *c.source);
        // Equal dimensions are required before the loop below, which runs over the page's samples
        // and uses the same index into the source.
        ASSERT_EQ(page.width, source.width) << c.name;
        ASSERT_EQ(page.height, source.height) << c.name;
        if (c.exact) {
            EXPECT_TRUE(page == source) << c.name;
        } else {
            // Mean absolute difference per sample, on a scale of 0 to 255. It tolerates JPEG loss,
            // while a wrong colour order or shifted rows should push it up. With no samples the
            // division gives NaN, which also fails the comparison.
            double diff = 0;
            for (size_t i = 0; i < page.rgb.size(); ++i)
                diff += std::abs(int(page.rgb[i]) - int(source.rgb[i]));
            EXPECT_LT(diff / page.rgb.size(), 12.0) << c.name;
        }
    }
    // Rows per strip equal to the image height, 43 here and 39 for colour, means that the whole
    // picture lies in one strip.
    EXPECT_TRUE(has(directories(m_out.file("cgrey.tiff"))[0], "Rows/Strip: 43\\n"));
    EXPECT_TRUE(has(directories(m_out.file("ccolour.tiff"))[0], "Rows/Strip: 39\\n"));
}

TEST_F(TiffHelperTest, Failures)
{
    // No BMP to read.
    ASSERT_TRUE(writeFile(m_out.file("fake.bmp"), "not a bitmap"));
    // Covers a file that exists but holds no bitmap; the next two calls cover a path that does not
    // exist.
    EXPECT_FALSE(Bmp2Tiff(q(m_out.file("a.tiff")), q(m_out.file("fake.bmp"))));
    EXPECT_FALSE(Bmp2Tiff(q(m_out.file("b.tiff")), q(m_out.file("missing.bmp"))));
    EXPECT_FALSE(Bmp2CompressTiff(q(m_out.file("c.tiff")), q(m_out.file("missing.bmp"))));
    // No TIFF to write.
    EXPECT_FALSE(Bmp2Tiff(q(m_out.file("no/folder.tiff")), q(s_grey)));
    // Rows that cannot be written: a file opened for reading.
    const std::string out = m_out.file("read.tiff");
    // A valid file has to exist first, since opening for reading would otherwise fail before the
    // page is tried.
    ASSERT_TRUE(Bmp2Tiff(q(out), q(s_grey)));
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    kovrel::ImageInfo info;
    char* data = ReadBMP(q(s_grey), info);
    ASSERT_NE(data, nullptr);
    // The pixels and info are good, so the read-only handle is what makes the call fail. The
    // buffer and the handle still belong to the test afterwards and are released below.
    EXPECT_FALSE(AddRawBmp2Tiff(tif, 0, 0, reinterpret_cast<unsigned char*>(data), info));
    delete[] data;
    TIFFClose(tif);
}
