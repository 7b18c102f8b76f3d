// OFD writer: the package's entries and parts, both ways of working, and its private working folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>

#include "SaveImgProcess/OfdHelper.h"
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

// The tests compare the XML byte for byte with what the package holds, so a changed space or line
// end in these strings fails them. kOfdXml further down is built from these two at program start;
// globals of one source file are initialized in order of definition, so both must stay above it.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kNs = " xmlns:ofd=\"http://www.ofdspec.org/2016\"";

// Sets the path alone, so the helper has to take the page's size and resolution from the image
// file.
kovrel::ImageInfo page(const std::string& path)
{
    kovrel::ImageInfo info;
    info.filePath = q(path);
    return info;
}

// Takes the zero-based page index and the page size in whole millimetres. Layer, image object and
// resource share the ID n + 1, which must match the ID documentResXml gives the same image: page 0
// uses 1, page 2 uses 3. The CTM stretches the picture over the whole page, for example "209 0 0
// 297 0 0".
std::string contentXml(int n, int w, int h)
{
    const std::string id = std::to_string(n + 1);
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    return kDecl + "<ofd:Page" + kNs + "><ofd:Area><ofd:PhysicalBox>0 0 " + size +
           "</ofd:PhysicalBox></ofd:Area><ofd:Content><ofd:Layer ID=\"" + id + "\" Type=\"Body\"><ofd:ImageObject ID=\"" +
           id + "\" CTM=\"" + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0\" Boundary=\"0 0 " + size +
           "\" ResourceID=\"" + id + "\"/></ofd:Layer></ofd:Content></ofd:Page>";
}

// MaxUnitID is one above the last page ID: three pages have the IDs 1 to 3 and a maximum of 4. The
// page area here stays 210 x 297 whatever the pages measure; the real size stands in the page's
// own Content.xml.
std::string documentXml(int pages)
{
    std::string list;
    for (int n = 0; n < pages; ++n)
        list += "<ofd:Page ID=\"" + std::to_string(n + 1) + "\" BaseLoc=\"Pages/Page_" + std::to_string(n) +
                "/Content.xml\"/>\n";
    return kDecl + "<ofd:Document" + kNs + "><ofd:CommonData><ofd:MaxUnitID>" + std::to_string(pages + 1) +
           "</ofd:MaxUnitID>\n<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>\n</ofd:PageArea>"
           "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData><ofd:Pages>" +
           list + "</ofd:Pages></ofd:Document>\n";
}

// The names go in as given, so a caller whose name holds XML special characters passes it already
// escaped. The position in the list becomes the ID, so names must come in page order.
std::string documentResXml(const std::vector<std::string>& files)
{
    std::string list;
    for (size_t n = 0; n < files.size(); ++n)
        list += "<ofd:MultiMedia ID=\"" + std::to_string(n + 1) + "\" Type=\"Image\" Format=\"jpg\"><ofd:MediaFile>" +
                files[n] + "</ofd:MediaFile></ofd:MultiMedia>\n";
    return kDecl + "<ofd:Res" + kNs + " BaseLoc=\"Res\"><ofd:MultiMedias>" + list + "</ofd:MultiMedias></ofd:Res>";
}

const std::string kOfdXml = kDecl + "<ofd:OFD" + kNs +
                            " Version=\"1.1\" DocType=\"OFD\"><ofd:DocBody><ofd:DocInfo><ofd:Creator>KovrelOFDCreator"
                            "</ofd:Creator><ofd:CreatorVersion>1.0.1</ofd:CreatorVersion></ofd:DocInfo><ofd:DocRoot>"
                            "Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>";

// The source images are written once for the suite and shared, so a test has to leave them as they
// are; one that lets the helper delete its source works on a copy.
class OfdHelperTest : public writers_test::PackageTest {
protected:
    OfdHelperTest() : PackageTest("kovrel-ofd-") {}

    static void SetUpTestSuite()
    {
        s_dir = new TempDir("kovrel-ofd");
        // The names p1.jpg to p3.jpg come back as resource names under Doc_0/Res, and pixels and
        // dpi decide the millimetres expected in Content.xml. Changing any of them means changing
        // the expectations too.
        s_a4 = writers_test::saveImage(writers_test::flatImage(2480, 3508, QImage::Format_Grayscale8, qRgb(200, 200, 200)),
                                       s_dir->file("p1.jpg"), 300);
        s_a4At200 = writers_test::saveImage(writers_test::flatImage(1654, 2339, QImage::Format_RGB888, qRgb(10, 90, 200)),
                                            s_dir->file("p2.jpg"), 200);
        s_small = writers_test::saveImage(writers_test::patternImage(300, 200, QImage::Format_RGB888, 5),
                                          s_dir->file("p3.jpg"), 100);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static TempDir* s_dir;
    static std::string s_a4, s_a4At200, s_small;
};

TempDir* OfdHelperTest::s_dir = nullptr;
std::string OfdHelperTest::s_a4, OfdHelperTest::s_a4At200, OfdHelperTest::s_small;

}  // namespace

// One A4 page at 300 dpi, saved where the user has a folder of the document's name.
TEST_F(OfdHelperTest, OnePageDocument)
{
    const std::string base = m_save.file("doc");
    ASSERT_TRUE(QDir().mkpath(q(base)));
    ASSERT_TRUE(writeFile(base + "/mine.txt", "the user's file"));
    {
        // The inner block ends the helper's life before the package is opened, so the checks below
        // also cover what its destructor does.
        OfdHelper ofd(q(base), false);
        ASSERT_TRUE(ofd.MakeOfd({page(s_a4)}));
        EXPECT_TRUE(ofd.workFolder().isEmpty());
    }
    const std::string zip = base + ".ofd";
    const auto test = tool({"unzip", "-t", zip});
    EXPECT_EQ(test.status, 0) << test.out;
    const std::vector<std::string> names = {"OFD.xml", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml",
                                            "Doc_0/Pages/Page_0/Content.xml", "Doc_0/Res/p1.jpg"};
    // The order counts as well as the names: first the three document parts, then for a page its
    // Content.xml followed by its image.
    EXPECT_EQ(zipEntries(zip), names);
    EXPECT_EQ(zipEntry(zip, "OFD.xml"), kOfdXml);
    // Guards the expected text itself: 38 bytes of XML declaration, 40 of namespace and 235 for
    // the rest.
    EXPECT_EQ(kOfdXml.size(), 313u);
    EXPECT_EQ(zipEntry(zip, "Doc_0/Document.xml"), documentXml(1));
    EXPECT_EQ(zipEntry(zip, "Doc_0/DocumentRes.xml"), documentResXml({"p1.jpg"}));
    // 2480 pixels at 300 dpi are 209.97 mm and 3508 are 297.01 mm. The fraction is cut off, not
    // rounded, hence 209.
    EXPECT_EQ(zipEntry(zip, "Doc_0/Pages/Page_0/Content.xml"), contentXml(0, 209, 297));
    // The image goes in byte for byte; encoding it again would change it and lose quality.
    EXPECT_EQ(zipEntry(zip, "Doc_0/Res/p1.jpg"), readFile(s_a4));
    expectWellFormed(zip);
    // The user's folder is untouched, the source kept.
    EXPECT_EQ(readFile(base + "/mine.txt"), "the user's file");
    EXPECT_TRUE(QFile::exists(q(s_a4)));
}

// Three pages in one call and page by page give the same package.
TEST_F(OfdHelperTest, ThreePagesBothWays)
{
    const QList<kovrel::ImageInfo> pages = {page(s_a4), page(s_a4At200), page(s_small)};
    const std::string oneCall = m_save.file("one");
    ASSERT_TRUE(OfdHelper(q(oneCall), false).MakeOfd(pages));
    const std::string byPage = m_save.file("bypage");
    {
        OfdHelper ofd(q(byPage), false);
        // PreMerge takes the whole page list first, AddImg then adds the pages by index from 0,
        // and EndMerge writes the package. The destructor runs after that at the end of the block
        // and must leave the finished package alone, which the checks below would show.
        ASSERT_TRUE(ofd.PreMerge(pages));
        for (int n = 0; n < 3; ++n)
            ASSERT_TRUE(ofd.AddImg(n)) << n;
        EXPECT_TRUE(ofd.EndMerge());
        EXPECT_TRUE(ofd.workFolder().isEmpty());
    }
    const std::vector<std::string> names = {"OFD.xml",
                                            "Doc_0/Document.xml",
                                            "Doc_0/DocumentRes.xml",
                                            "Doc_0/Pages/Page_0/Content.xml",
                                            "Doc_0/Res/p1.jpg",
                                            "Doc_0/Pages/Page_1/Content.xml",
                                            "Doc_0/Res/p2.jpg",
                                            "Doc_0/Pages/Page_2/Content.xml",
                                            "Doc_0/Res/p3.jpg"};
    // Both packages are held against the same names and texts, which proves them alike part by
    // part. Whole archives are not compared.
    for (const std::string& base : {oneCall, byPage}) {
        const std::string zip = base + ".ofd";
        EXPECT_EQ(tool({"unzip", "-t", zip}).status, 0);
        ASSERT_EQ(zipEntries(zip), names) << base;
        EXPECT_EQ(zipEntry(zip, "Doc_0/Document.xml"), documentXml(3)) << base;
        EXPECT_EQ(zipEntry(zip, "Doc_0/DocumentRes.xml"), documentResXml({"p1.jpg", "p2.jpg", "p3.jpg"})) << base;
        EXPECT_EQ(zipEntry(zip, "Doc_0/Pages/Page_0/Content.xml"), contentXml(0, 209, 297));
        // 1654 x 2339 at 200 dpi and 300 x 200 at 100 dpi.
        EXPECT_EQ(zipEntry(zip, "Doc_0/Pages/Page_1/Content.xml"), contentXml(1, 210, 297));
        // 300 pixels at 100 dpi are 76.2 mm and 200 are 50.8 mm, cut to 76 and 50.
        EXPECT_EQ(zipEntry(zip, "Doc_0/Pages/Page_2/Content.xml"), contentXml(2, 76, 50));
        EXPECT_EQ(zipEntry(zip, "Doc_0/Res/p3.jpg"), readFile(s_small));
        expectWellFormed(zip);
    }
}

// A document ended after two of three pages holds and lists two pages.
TEST_F(OfdHelperTest, EndedEarlyListsPagesHeld)
{
    const std::string base = m_save.file("cancelled");
    {
        OfdHelper ofd(q(base), false);
        ASSERT_TRUE(ofd.PreMerge({page(s_a4), page(s_a4At200), page(s_small)}));
        // The refused index 2 must leave the document unharmed: page 1 is still the next one and
        // is accepted. EndMerge is left out on purpose, so that the destructor has to finish the
        // package.
        ASSERT_TRUE(ofd.AddImg(0));
        EXPECT_FALSE(ofd.AddImg(2));  // pages come in order
        ASSERT_TRUE(ofd.AddImg(1));
    }  // destruction finishes the package
    const std::string zip = base + ".ofd";
    EXPECT_EQ(tool({"unzip", "-t", zip}).status, 0);
    EXPECT_EQ(zipEntries(zip), (std::vector<std::string>{"OFD.xml", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml",
                                                         "Doc_0/Pages/Page_0/Content.xml", "Doc_0/Res/p1.jpg",
                                                         "Doc_0/Pages/Page_1/Content.xml", "Doc_0/Res/p2.jpg"}));
    // PreMerge was told of three pages, yet the list and MaxUnitID (3 here) follow the two pages
    // added.
    EXPECT_EQ(zipEntry(zip, "Doc_0/Document.xml"), documentXml(2));
    EXPECT_EQ(zipEntry(zip, "Doc_0/DocumentRes.xml"), documentResXml({"p1.jpg", "p2.jpg"}));

    // Nothing added: no package.
    const std::string none = m_save.file("none");
    {
        OfdHelper ofd(q(none), false);
        ASSERT_TRUE(ofd.PreMerge({page(s_a4)}));
        // After EndMerge the document is closed even when it failed, so AddImg refuses index 0,
        // which would otherwise be the next page.
        EXPECT_FALSE(ofd.EndMerge());
        EXPECT_FALSE(ofd.AddImg(0));
    }
    // Checked after the block, so that the destructor is shown not to write an empty package
    // either.
    EXPECT_FALSE(QFile::exists(q(none + ".ofd")));
}

// Pages whose size or resolution cannot be read, and images that cannot be copied, fail the document.
TEST_F(OfdHelperTest, PagesRefused)
{
    // A JFIF header with density 0.
    QImage noDensity = writers_test::flatImage(64, 64, QImage::Format_RGB888, qRgb(1, 2, 3));
    const std::string zeroDpi = m_save.file("zero.jpg");
    ASSERT_TRUE(writeFile(zeroDpi, writers_test::setJfifDensity(readFile(s_small), 0, 0)));
    const std::string png = m_save.file("page.png");
    // A readable picture, so this case rests on the kind of file and not on damaged content.
    ASSERT_TRUE(noDensity.save(q(png), "png"));
    struct Case {
        const char* what;
        std::string image;
    };
    // The table stores paths alone; fake.jpg is written just below and has to exist before the
    // loop starts, while missing.jpg is not created.
    const Case cases[] = {
        {"resolution 0", zeroDpi},
        {"unknown suffix", png},
        {"missing image", m_save.file("missing.jpg")},
        {"not a JPEG", m_save.file("fake.jpg")},
    };
    ASSERT_TRUE(writeFile(m_save.file("fake.jpg"), "not a picture"));
    for (const Case& c : cases) {
        const std::string base = m_save.file("bad");
        // A good page comes before the bad one and the delete-sources flag is set. If a failed
        // document deleted its sources, the shared s_small would vanish, which the check after the
        // loop would catch.
        EXPECT_FALSE(OfdHelper(q(base), true).MakeOfd({page(s_small), page(c.image)})) << c.what;
        OfdHelper merged(q(base + "2"), false);
        // Working page by page, the bad image is refused at PreMerge already, and AddImg after a
        // failed PreMerge must fail too.
        EXPECT_FALSE(merged.PreMerge({page(c.image)})) << c.what;
        EXPECT_FALSE(merged.AddImg(0)) << c.what;
        EXPECT_FALSE(QFile::exists(q(base + "2.ofd"))) << c.what;
    }
    // Sources stay when the document failed before packing.
    EXPECT_TRUE(QFile::exists(q(s_small)));
    // Two images of one name cannot both be resources.
    EXPECT_FALSE(OfdHelper(q(m_save.file("twice")), false).MakeOfd({page(s_small), page(s_small)}));
    // No folder for the package.
    EXPECT_FALSE(OfdHelper(q(m_save.file("no/folder/doc")), false).MakeOfd({page(s_small)}));
}

// With the delete-sources flag the images are gone once the package is written.
TEST_F(OfdHelperTest, DeletesSourcesAfterPacking)
{
    // The helper deletes this file, so it gets a copy; the shared s_small is needed by other tests
    // and serves below as the reference for the stored bytes.
    const std::string copy = m_save.file("copy.jpg");
    ASSERT_TRUE(writeFile(copy, readFile(s_small)));
    ASSERT_TRUE(OfdHelper(q(m_save.file("deleting")), true).MakeOfd({page(copy)}));
    EXPECT_FALSE(QFile::exists(q(copy)));
    EXPECT_EQ(zipEntry(m_save.file("deleting.ofd"), "Doc_0/Res/copy.jpg"), readFile(s_small));
}

// File names are escaped in the XML and stored in UTF-8.
TEST_F(OfdHelperTest, NamesAreEscapedAndUtf8)
{
    // Holds the five characters XML has entities for. A hex escape in C++ runs on as long as hex
    // digits follow, so the last one may be followed by the dot but not by a letter from a to f or
    // a digit.
    const std::string name = "a&b'<c>\"\xE9\xA1\xB5\xE9\x9D\xA2.jpg";  // ends in two CJK characters
    const std::string image = m_save.file(name);
    ASSERT_TRUE(writeFile(image, readFile(s_small)));
    const std::string base = m_save.file("escaped");
    ASSERT_TRUE(OfdHelper(q(base), false).MakeOfd({page(image)}));
    const std::string zip = base + ".ofd";
    const auto names = zipEntries(zip);
    ASSERT_EQ(names.size(), 5u);
    // The name is flagged as UTF-8 in the archive.
    const auto utf8Names = writers_test::zipEntriesUtf8(zip);
    ASSERT_EQ(utf8Names.size(), 5u);
    // A one-page package has its image as the fifth and last entry, index 4.
    EXPECT_EQ(utf8Names[4], "Doc_0/Res/" + name);
    // The ampersands of the entities are not escaped a second time, and the CJK bytes stand
    // unchanged.
    EXPECT_EQ(zipEntry(zip, "Doc_0/DocumentRes.xml"),
              documentResXml({"a&amp;b&apos;&lt;c&gt;&quot;\xE9\xA1\xB5\xE9\x9D\xA2.jpg"}));
    expectWellFormed(zip);
}

// An empty path makes the package /tmp/scanappOfd.ofd (under the test's root).
TEST_F(OfdHelperTest, DefaultPackagePath)
{
    TempDir root("kovrel-ofd-root");
    // The helper does not create the folder a package goes into, so tmp must exist under the new
    // root.
    ASSERT_TRUE(QDir().mkpath(q(root.file("tmp"))));
    const QByteArray saved = qgetenv("KOVREL_ROOT");
    // Set before the helper is constructed and restored after MakeOfd, so that both the default
    // path and the writing fall under this root. The checks in between are EXPECT, not ASSERT: an
    // ASSERT that failed would return at once and leave the changed root to later tests.
    qputenv("KOVREL_ROOT", QByteArray::fromStdString(root.path()));
    OfdHelper ofd(QString(), false);
    EXPECT_EQ(ofd.packagePath().toStdString(), root.file("tmp/scanappOfd.ofd"));
    EXPECT_TRUE(ofd.MakeOfd({page(s_small)}));
    qputenv("KOVREL_ROOT", saved);
    EXPECT_EQ(tool({"unzip", "-t", root.file("tmp/scanappOfd.ofd")}).status, 0);
    // No folder named after the package may remain beside it.
    EXPECT_FALSE(QFile::exists(q(root.file("tmp/scanappOfd"))));
}

// A part that cannot go into the package fails the document.
TEST_F(OfdHelperTest, MissingPartFailsThePackage)
{
    OfdHelper ofd(q(m_save.file("lost")), false);
    ASSERT_TRUE(ofd.PreMerge({page(s_small), page(s_a4At200)}));
    ASSERT_TRUE(ofd.AddImg(0));
    ASSERT_TRUE(ofd.AddImg(1));
    // AddImg has copied the image into the working folder, which is laid out like the package, and
    // packing waits for EndMerge. The ASSERT also proves that the copy was there. p2.jpg belongs
    // to the second page.
    ASSERT_TRUE(QFile::remove(ofd.workFolder() + QStringLiteral("/Doc_0/Res/p2.jpg")));
    EXPECT_FALSE(ofd.EndMerge());
    // The working folder is given up after a failure just as after a success.
    EXPECT_TRUE(ofd.workFolder().isEmpty());
}
