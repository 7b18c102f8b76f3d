// XPS writer: the package's entries and parts, its rendering by an outside XPS reader, and its working folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <cstring>
#include <regex>

#include "SaveImgProcess/XpsHelper.h"
#include "Util/ImageFiles.h"
#include "WriterFixtures.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::readFile;
using kovrel_testing::writeFile;
using writers_test::q;
using writers_test::tool;
using writers_test::zipEntries;
using writers_test::zipEntry;

namespace {

// Saves pages through XpsHelper and checks the package from three sides: entry names and exact
// part texts, XML syntax, and the picture an outside reader renders from it. Pages take one of two
// routes, a single call of SaveAsSignleXPS, or PreMerge, then AddImg for each page, then EndMerge.
// The page files are made once for the suite and shared by the tests, while packages go to each
// test's own m_save folder. Expected names and texts are built from the page count alone, so one
// pair of functions serves documents of one, two and three pages.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kXps = "http://schemas.microsoft.com/xps/2005/06";
const std::string kRels = "http://schemas.openxmlformats.org/package/2006/relationships";

// A page record as the page list holds it: the BMP file with its size and resolution.
kovrel::ImageInfo page(const std::string& bmp)
{
    // ReadBMP fills the record and returns the pixels in an array that the caller owns. Only the
    // record is wanted, so the array is freed at once.
    kovrel::ImageInfo info;
    char* data = ReadBMP(q(bmp), info);
    delete[] data;
    info.filePath = q(bmp);
    return info;
}

// Lists the entries in stored order, which the tests compare as well as the names. The parts are
// grouped by kind, not by page: all pages, then all images, then all page relationships. That
// makes 12 fixed entries and 3 for each page, so 15 for one page and 21 for three.
std::vector<std::string> expectedEntries(int pages)
{
    std::vector<std::string> names = {"Documents/",
                                      "_rels/",
                                      "_rels/.rels",
                                      "_rels/FixedDocumentSequence.fdseq.rels",
                                      "Documents/1/",
                                      "Documents/1/FixedDocument.fdoc",
                                      "Documents/1/Pages/"};
    for (int k = 1; k <= pages; ++k)
        names.push_back("Documents/1/Pages/" + std::to_string(k) + ".fpage");
    names.push_back("Documents/1/Resources/");
    names.push_back("Documents/1/Resources/Images/");
    for (int k = 1; k <= pages; ++k)
        names.push_back("Documents/1/Resources/Images/" + std::to_string(k) + ".jpg");
    names.push_back("Documents/1/Pages/_rels/");
    for (int k = 1; k <= pages; ++k)
        names.push_back("Documents/1/Pages/_rels/" + std::to_string(k) + ".fpage.rels");
    names.push_back("[Content_Types].xml");
    names.push_back("FixedDocumentSequence.fdseq");
    return names;
}

// Gives the exact text of the part that lists the pages. Numbers start at 1 and the order of the
// list is the reading order of the document.
std::string fixedDocument(int pages)
{
    std::string list;
    for (int k = 1; k <= pages; ++k)
        list += "<PageContent Source=\"/Documents/1/Pages/" + std::to_string(k) + ".fpage\" />";
    return kDecl + "<FixedDocument xmlns=\"" + kXps + "\">" + list + "</FixedDocument>";
}

// Passes the name prefix of the XPS working folders to the base, whose TearDown fails a test that
// leaves such a folder behind. The pictures are static because they are only read, so making the
// large A4 page once is enough.
class XpsHelperTest : public writers_test::PackageTest {
protected:
    XpsHelperTest() : PackageTest("kovrel-xps-") {}

    static void SetUpTestSuite()
    {
        // Made once before the first test and kept until the last, unlike m_tmp and m_save, which
        // are new for each test.
        s_dir = new TempDir("kovrel-xps");
        // A dark A4 page with a light block in its top left quarter.
        QImage a4 = writers_test::flatImage(2480, 3508, QImage::Format_Grayscale8, qRgb(40, 40, 40));
        // Grayscale8 holds one byte a pixel, so 1240 bytes are half of the 2480 columns, and 1754
        // rows are half of the 3508.
        for (int y = 0; y < 1754; ++y)
            std::memset(a4.scanLine(y), 230, 1240);
        s_a4 = writers_test::saveImage(a4, s_dir->file("a4.bmp"), 300);
        // The grey levels are 60, 130 and 200, far enough apart to tell the pages by their mean
        // after JPEG coding and rendering.
        for (int i = 0; i < 3; ++i)
            s_levels[i] = writers_test::saveImage(
                writers_test::flatImage(850, 1100, QImage::Format_RGB888, qRgb(60 + 70 * i, 60 + 70 * i, 60 + 70 * i)),
                s_dir->file("level" + std::to_string(i) + ".bmp"), 100);
        s_pattern = writers_test::saveImage(writers_test::patternImage(200, 120, QImage::Format_RGB888, 9),
                                            s_dir->file("pattern.bmp"), 150);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // Renders the package through an outside XPS reader; the PDF's path.
    std::string render(const std::string& xps)
    {
        const std::string pdf = xps + ".pdf";
        const auto run = tool({"xpstopdf", xps, pdf});
        // An ASSERT would not compile here, since it returns without a value and this method
        // returns the path. After a failure the later checks of the PDF fail too.
        EXPECT_EQ(run.status, 0) << run.out;
        return pdf;
    }

    static TempDir* s_dir;
    static std::string s_a4, s_levels[3], s_pattern;
};

TempDir* XpsHelperTest::s_dir = nullptr;
std::string XpsHelperTest::s_a4, XpsHelperTest::s_levels[3], XpsHelperTest::s_pattern;

}  // namespace

// One A4 page at 300 dpi, saved where the user has a folder of the document's name.
TEST_F(XpsHelperTest, OnePageDocument)
{
    // The folder "doc" and the package "doc.xps" lie side by side, so a writer that used the bare
    // document name for its working files would run into the user's folder.
    const std::string base = m_save.file("doc");
    ASSERT_TRUE(QDir().mkpath(q(base)));
    ASSERT_TRUE(writeFile(base + "/mine.txt", "the user's file"));
    {
        XpsHelper xps(q(base));
        ASSERT_EQ(xps.SaveAsSignleXPS(page(s_a4), 80), 0);
        // The working folder has to be gone as soon as the save returns, not only when the helper
        // is destroyed.
        EXPECT_TRUE(xps.workFolder().isEmpty());
    }
    // Read after the helper's destructor has run, so that this last cleaning up is covered too.
    EXPECT_EQ(readFile(base + "/mine.txt"), "the user's file");
    const std::string zip = base + ".xps";
    const auto test = tool({"unzip", "-t", zip});
    EXPECT_EQ(test.status, 0) << test.out;
    const auto names = zipEntries(zip);
    EXPECT_EQ(names, expectedEntries(1));
    // A fixed number beside the built list: a slip in expectedEntries() that matched a slip in the
    // writer would still show here.
    EXPECT_EQ(names.size(), 15u);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.back() == '/'; }), 7);

    // Page sizes are in units of 1/96 inch: 2480 pixels at 300 dpi give 2480 * 96 / 300 = 793.60,
    // and 3508 give 1122.56. The text names the image 1.JPG while the entry is 1.jpg; part names
    // in such packages are compared without regard to case. The comparison is exact, down to the
    // tab after Path.Fill.
    EXPECT_EQ(zipEntry(zip, "Documents/1/Pages/1.fpage"),
              "<FixedPage Width=\"793.60\" Height=\"1122.56\" xmlns=\"" + kXps +
                  "\" xml:lang=\"und\"><Path Data=\"M 0,0 L 793.60,0 793.60,1122.56 0,1122.56 z\" ><Path.Fill>\t"
                  "<ImageBrush ImageSource=\"/Documents/1/Resources/Images/1.JPG\" Viewbox=\"0,0,793.60,1122.56\" "
                  "TileMode=\"None\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" "
                  "Viewport=\"0,0,793.60,1122.56\" /></Path.Fill></Path></FixedPage>");
    EXPECT_EQ(zipEntry(zip, "Documents/1/FixedDocument.fdoc"), fixedDocument(1));
    EXPECT_EQ(zipEntry(zip, "Documents/1/Pages/_rels/1.fpage.rels"),
              kDecl + "<Relationships xmlns=\"" + kRels +
                  "\"><Relationship Target=\"/Documents/1/Resources/Images/1.JPG\" Id=\"R0\" Type=\"" + kXps +
                  "/required-resource\" /></Relationships>");
    // For the four parts that do not depend on the picture only the length is compared; their XML
    // syntax is checked by expectWellFormed() below.
    EXPECT_EQ(zipEntry(zip, "[Content_Types].xml").size(), 547u);
    EXPECT_EQ(zipEntry(zip, "FixedDocumentSequence.fdseq").size(), 196u);
    EXPECT_EQ(zipEntry(zip, "_rels/.rels").size(), 268u);
    EXPECT_EQ(zipEntry(zip, "_rels/FixedDocumentSequence.fdseq.rels").size(), 138u);
    expectWellFormed(zip);

    // The page image is the BMP converted at the quality asked for.
    const std::string expectedJpeg = m_save.file("q80.jpg");
    // The expected file comes from the same converter, so equal bytes show that the quality
    // arrived and the image was stored undamaged. Whether the picture itself is right is left to
    // the rendering below.
    ASSERT_TRUE(Bmp2Jpeg(q(s_a4), q(expectedJpeg), 80));
    EXPECT_EQ(zipEntry(zip, "Documents/1/Resources/Images/1.jpg"), readFile(expectedJpeg));

    // An outside reader renders one A4 page showing the image.
    const std::string pdf = render(zip);
    const auto info = tool({"pdfinfo", pdf});
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages:\\s+1\\b"))) << info.out;
    // PDF points are 1/72 inch, so 793.60 * 72 / 96 = 595.2 and 1122.56 * 72 / 96 = 841.92.
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Page size:\\s+595\\.2 x 841\\.92 pts"))) << info.out;
    const std::string shot = m_save.file("shot");
    // 18 dpi makes a picture of about 149 x 211 pixels, plenty for four samples. For a document of
    // fewer than ten pages pdftoppm adds a one-digit page number, hence "-1.pgm".
    ASSERT_EQ(tool({"pdftoppm", "-r", "18", "-gray", pdf, shot}).status, 0);
    const auto pixels = writers_test::parsePnm(readFile(shot + "-1.pgm"));
    // Stops the test before at() would index an empty pixel array.
    ASSERT_GT(pixels.width, 0);
    // Takes a place as fractions of the width and height, which must stay below 1 to fall inside
    // the picture. The factor 3 steps over whole RGB pixels and reads the red byte, equal to the
    // other two in a grey picture.
    auto at = [&](double fx, double fy) {
        const int x = static_cast<int>(fx * pixels.width), y = static_cast<int>(fy * pixels.height);
        return static_cast<int>(pixels.rgb[(static_cast<size_t>(y) * pixels.width + x) * 3]);
    };
    // The samples lie in the middle of each quarter, away from the edges of the light block, where
    // scaling and JPEG coding blur the levels. A page drawn mirrored or upside down would put the
    // light value in another quarter.
    EXPECT_NEAR(at(0.25, 0.25), 230, 10);
    EXPECT_NEAR(at(0.75, 0.25), 40, 10);
    EXPECT_NEAR(at(0.25, 0.75), 40, 10);
    EXPECT_NEAR(at(0.75, 0.75), 40, 10);
}

// Three pages, one at a time, come out in their order.
TEST_F(XpsHelperTest, ThreePagesInOrder)
{
    const std::string base = m_save.file("three");
    {
        XpsHelper xps(q(base));
        const QList<kovrel::ImageInfo> pages = {page(s_levels[0]), page(s_levels[1]), page(s_levels[2])};
        // PreMerge gets the full list and the quality before any page is added; AddImg takes no
        // quality of its own.
        ASSERT_EQ(xps.PreMerge(pages, 90), 0);
        for (const kovrel::ImageInfo& p : pages)
            ASSERT_EQ(xps.AddImg(p), 0);
        ASSERT_EQ(xps.EndMerge(), 0);
    }
    const std::string zip = base + ".xps";
    EXPECT_EQ(tool({"unzip", "-t", zip}).status, 0);
    EXPECT_EQ(zipEntries(zip), expectedEntries(3));
    EXPECT_EQ(zipEntry(zip, "Documents/1/FixedDocument.fdoc"), fixedDocument(3));
    expectWellFormed(zip);
    const std::string pdf = render(zip);
    // With a page range pdfinfo prints one size line for each page, which the pattern for page 3
    // below relies on.
    const auto info = tool({"pdfinfo", "-f", "1", "-l", "3", pdf});
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages:\\s+3\\b"))) << info.out;
    // 850 x 1100 at 100 dpi: 8.5 x 11 inches.
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Page\\s+3 size:\\s+612 x 792 pts"))) << info.out;
    const std::string shot = m_save.file("shot");
    ASSERT_EQ(tool({"pdftoppm", "-r", "8", "-gray", pdf, shot}).status, 0);
    for (int i = 0; i < 3; ++i) {
        const auto pixels = writers_test::parsePnm(readFile(shot + "-" + std::to_string(i + 1) + ".pgm"));
        // The levels are 70 apart and the tolerance is 6, so two pages in swapped places fail. A
        // page that could not be parsed has the mean -1 and fails as well.
        EXPECT_NEAR(writers_test::meanValue(pixels), 60 + 70 * i, 6) << "page " << i + 1;
    }
}

// A document ended after two of three pages holds and lists two pages; none gives no package.
TEST_F(XpsHelperTest, EndedEarlyListsPagesAdded)
{
    const std::string base = m_save.file("cancelled");
    {
        XpsHelper xps(q(base));
        // Three pages are announced here but two are added, so the expected lists below follow the
        // AddImg calls and not this list.
        ASSERT_EQ(xps.PreMerge({page(s_levels[0]), page(s_levels[1]), page(s_levels[2])}, 90), 0);
        ASSERT_EQ(xps.AddImg(page(s_levels[0])), 0);
        ASSERT_EQ(xps.AddImg(page(s_levels[1])), 0);
        ASSERT_EQ(xps.EndMerge(), 0);
    }
    const std::string zip = base + ".xps";
    EXPECT_EQ(zipEntries(zip), expectedEntries(2));
    EXPECT_EQ(zipEntry(zip, "Documents/1/FixedDocument.fdoc"), fixedDocument(2));
    const auto info = tool({"pdfinfo", render(zip)});
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages:\\s+2\\b"))) << info.out;

    const std::string none = m_save.file("none");
    {
        XpsHelper xps(q(none));
        ASSERT_EQ(xps.PreMerge({page(s_levels[0])}, 90), 0);
        // With no page added, ending the document is an error, code 7, although PreMerge
        // succeeded.
        EXPECT_EQ(xps.EndMerge(), 7);
    }
    // Checked after the helper is gone, so a package written by its destructor would be noticed
    // too.
    EXPECT_FALSE(QFile::exists(q(none + ".xps")));
}

// A quality outside 0..100 leaves the one stored before (75 when none was set).
TEST_F(XpsHelperTest, QualityOutsideRangeKeepsStoredOne)
{
    struct Case {
        std::vector<int> qualities;  // one single-page save each
        int used;                    // the quality of the last save's image
    };
    // The cases take both sides of each limit: 0 and 100 are accepted and replace the stored 30,
    // while -1 and 101 are ignored. In {30, 101} the first save stores 30 and the second, still
    // successful, uses it again.
    const Case cases[] = {
        {{101}, 75},
        {{-1}, 75},
        {{30, 101}, 30},
        {{30, -1}, 30},
        {{30, 0}, 0},
        {{30, 100}, 100},
    };
    for (const Case& c : cases) {
        // A new helper for each case, so no quality is carried over from the case before. All
        // saves go to the same package, and the image read below is that of the last one.
        XpsHelper xps(q(m_save.file("quality")));
        for (int quality : c.qualities)
            ASSERT_EQ(xps.SaveAsSignleXPS(page(s_pattern), quality), 0);
        const std::string expected = m_save.file("expected.jpg");
        ASSERT_TRUE(Bmp2Jpeg(q(s_pattern), q(expected), c.used));
        // The helper still exists here, so the package must be complete when the save returns.
        EXPECT_EQ(zipEntry(m_save.file("quality.xps"), "Documents/1/Resources/Images/1.jpg"), readFile(expected))
            << "last quality " << c.qualities.back();
    }
}

// Pages without a size, images that cannot be converted, packages that cannot be made.
TEST_F(XpsHelperTest, Failures)
{
    struct Case {
        const char* what;
        kovrel::ImageInfo image;
        int code;
    };
    // Each record starts as a valid page and has one field spoilt, so a failure can be put down to
    // that field. The two resolutions are spoilt apart because width and height are each scaled by
    // their own: 200 pixels at 150 dpi make 200 * 96 / 150 = 128 units, and 0 dpi makes no size.
    kovrel::ImageInfo noXDpi = page(s_pattern);
    noXDpi.resolution = kovrel::Resolution(0, 150);
    kovrel::ImageInfo noYDpi = page(s_pattern);
    noYDpi.resolution = kovrel::Resolution(150, 0);
    kovrel::ImageInfo noWidth = page(s_pattern);
    noWidth.width = 0;
    kovrel::ImageInfo missing = page(s_pattern);
    missing.filePath = q(m_save.file("missing.bmp"));
    const Case cases[] = {
        {"x resolution 0", noXDpi, 7},
        {"y resolution 0", noYDpi, 7},
        {"width 0", noWidth, 7},
        {"missing image", missing, 7},
    };
    for (const Case& c : cases) {
        const std::string base = m_save.file("bad");
        // The temporary helper is destroyed at the end of this statement, before the package is
        // looked for.
        EXPECT_EQ(XpsHelper(q(base)).SaveAsSignleXPS(c.image, 90), c.code) << c.what;
        EXPECT_FALSE(QFile::exists(q(base + ".xps"))) << c.what;
        XpsHelper merged(q(base));
        // PreMerge accepts the list with the bad page; the error comes only when AddImg handles
        // that page. This helper is never ended, so TearDown also checks that its destructor
        // removes the working folder.
        ASSERT_EQ(merged.PreMerge({c.image}, 90), 0);
        EXPECT_EQ(merged.AddImg(c.image), c.code) << c.what;
    }
    // No folder for the package.
    EXPECT_EQ(XpsHelper(q(m_save.file("no/folder/doc"))).SaveAsSignleXPS(page(s_pattern), 90), 4);
    // A helper whose working folder was cleared does not pack.
    XpsHelper cleared(q(m_save.file("cleared")));
    ASSERT_EQ(cleared.PreMerge({page(s_pattern)}, 90), 0);
    ASSERT_EQ(cleared.AddImg(page(s_pattern)), 0);
    // Called after a page went in successfully, so the missing folder is the only reason for
    // EndMerge to fail.
    cleared.ClearCache();
    EXPECT_NE(cleared.EndMerge(), 0);
    EXPECT_FALSE(QFile::exists(q(m_save.file("cleared.xps"))));
}

// An empty path makes the package /tmp/scanappXps.xps (under the test's root).
TEST_F(XpsHelperTest, DefaultPackagePath)
{
    TempDir root("kovrel-xps-root");
    ASSERT_TRUE(QDir().mkpath(q(root.file("tmp"))));
    const QByteArray saved = qgetenv("KOVREL_ROOT");
    // Stays set over both the construction and the save, and is put back before the outside tool
    // starts.
    qputenv("KOVREL_ROOT", QByteArray::fromStdString(root.path()));
    XpsHelper xps{QString()};
    EXPECT_EQ(xps.packagePath().toStdString(), root.file("tmp/scanappXps.xps"));
    EXPECT_EQ(xps.SaveAsSignleXPS(page(s_pattern), 90), 0);
    qputenv("KOVREL_ROOT", saved);
    EXPECT_EQ(tool({"unzip", "-t", root.file("tmp/scanappXps.xps")}).status, 0);
    // The package path without its suffix must not be left behind as a folder.
    EXPECT_FALSE(QFile::exists(q(root.file("tmp/scanappXps"))));
}

// A part that cannot go into the package fails the document.
TEST_F(XpsHelperTest, MissingPartFailsThePackage)
{
    XpsHelper xps(q(m_save.file("lost")));
    ASSERT_EQ(xps.PreMerge({page(s_levels[0]), page(s_levels[1])}, 90), 0);
    ASSERT_EQ(xps.AddImg(page(s_levels[0])), 0);
    ASSERT_EQ(xps.AddImg(page(s_levels[1])), 0);
    // The image is removed after AddImg has succeeded, so the loss can only be noticed while
    // EndMerge packs the parts.
    ASSERT_TRUE(QFile::remove(xps.workFolder() + QStringLiteral("/Documents/1/Resources/Images/2.jpg")));
    EXPECT_EQ(xps.EndMerge(), 7);
    // The working folder is given up after a failed end as well, while the helper is still alive.
    EXPECT_TRUE(xps.workFolder().isEmpty());
}
