// Image-only PDF writer: exact bytes of a small document, and real PDF readers on larger ones.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <cstdio>
#include <regex>

#include "../Util/LogCapture.h"
#include "SaveImgProcess/PdfHelper.h"
#include "Util/ImageFiles.h"
#include "WriterFixtures.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::readFile;
using kovrel_testing::writeFile;
using writers_test::q;
using writers_test::tool;

namespace {

// The page's record as the save job takes it from the JPEG.
kovrel::ImageInfo jpegInfo(const std::string& path, long* length)
{
    return GetJpegInfo(q(path), length);
}

// Reads the record in a statement of its own, so that length is filled in before it is passed on.
// The document keeps the path, not the picture: writePdfFile opens the JPEG again, so the file
// must stay unchanged until then.
bool addPage(PdfHelper& pdf, const std::string& jpeg)
{
    long length = 0;
    kovrel::ImageInfo info = jpegInfo(jpeg, &length);
    return pdf.addJpeg(std::move(info), length, jpeg.c_str());
}

// The source pictures are made once and shared by the tests, which must not alter them. m_out
// belongs to the single test, as gtest builds a new fixture object for each, so output names may
// repeat between tests.
class PdfHelperTest : public ::testing::Test {
protected:
    // A4 pages at 300 dpi: flat pictures keep the files small.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir("kovrel-pdf");
        s_red = writers_test::saveImage(writers_test::flatImage(2480, 3508, QImage::Format_RGB888, qRgb(220, 30, 30)),
                                        s_dir->file("red.jpg"), 300);
        s_grey = writers_test::saveImage(writers_test::flatImage(2480, 3508, QImage::Format_Grayscale8, qRgb(90, 90, 90)),
                                         s_dir->file("grey.jpg"), 300);
        // 640 x 480 at 150 dpi gives a page that is not A4, so a page size taken from the wrong
        // image would show.
        s_pattern = writers_test::saveImage(writers_test::patternImage(640, 480, QImage::Format_RGB888, 3),
                                            s_dir->file("pattern.jpg"), 150);
        // Tiny on purpose: the test of the page limit adds this file a thousand times.
        s_tiny = writers_test::saveImage(writers_test::patternImage(16, 16, QImage::Format_Grayscale8, 4),
                                         s_dir->file("tiny.jpg"), 72);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static TempDir* s_dir;
    static std::string s_red, s_grey, s_pattern, s_tiny;
    TempDir m_out{"kovrel-pdf-out"};
};

TempDir* PdfHelperTest::s_dir = nullptr;
std::string PdfHelperTest::s_red, PdfHelperTest::s_grey, PdfHelperTest::s_pattern, PdfHelperTest::s_tiny;

// A cross-reference entry is exactly 20 bytes, because readers find entry n by multiplying: 10
// digits, a space, 5 digits, a space, the letter n and CR LF. Offset 20 gives "0000000020 00000
// n". Even a 20-digit number would fit the buffer, with 30 characters and the terminator.
std::string xrefEntry(unsigned long offset)
{
    char text[32];
    std::snprintf(text, sizeof text, "%010lu 00000 n\r\n", offset);
    return text;
}

}  // namespace

// One grey page, byte for byte: header, five page objects, catalog, page
// tree, eight cross-reference entries, trailer.
TEST_F(PdfHelperTest, OneGreyPageByteForByte)
{
    const std::string jpeg = readFile(s_grey);
    ASSERT_FALSE(jpeg.empty());
    const std::string out = m_out.file("grey.pdf");
    ASSERT_TRUE(PdfHelper().MakePdf(q(out), q(s_grey)));

    std::string expected = "%PDF-1.3\r\n%\xFF---\xFF\r\n";
    ASSERT_EQ(expected.size(), 18u);
    // Indexed by object number. Slot 0 stays unused, since entry 0 of the table is the fixed head
    // of the free list. Offsets are taken just before an object is appended; adding text in
    // between would make them wrong.
    std::vector<size_t> offsets(8, 0);
    expected += "\r\n";
    offsets[2] = expected.size();
    expected += "2 0 obj\r\n<</Type/XObject/Subtype/Image/Filter/DCTDecode/BitsPerComponent 8/ColorSpace/DeviceGray"
                "/Width 2480/Height 3508/Length " + std::to_string(jpeg.size()) + ">>\r\nstream\r\n";
    // The JPEG is the stream as it stands. The line end before endstream is not counted in Length.
    expected += jpeg + "\r\nendstream\r\nendobj\r\n";
    offsets[3] = expected.size();
    // 2480 pixels at 300 dpi are 595.2 points and 3508 are 841.92. The page box has them cut to
    // whole points, while the matrix in the content stream keeps two decimals.
    expected += "3 0 obj\r\n<</Type/Page/Parent 1 0 R/MediaBox[0 0 595 841]/Contents 4 0 R/Resources 6 0 R>>\r\nendobj\r\n";
    offsets[4] = expected.size();
    const std::string body = "q\r\n 595.20 0 0 841.92 0 0 cm \r\n/I0 Do\r\nQ\r\n";
    // The 42 comes back as the value of object 5, to which the Length of object 4 refers. A change
    // to the body has to change both numbers: 3 + 28 + 8 + 3 bytes for its four lines.
    ASSERT_EQ(body.size(), 42u);
    expected += "4 0 obj\r\n<</Length 5 0 R>>stream\r\n" + body + "endstream\r\nendobj\r\n";
    offsets[5] = expected.size();
    expected += "5 0 obj\r\n42\r\nendobj\r\n";
    offsets[6] = expected.size();
    expected += "6 0 obj\r\n<</ProcSet[/PDF/ImageB]/XObject<</I0 2 0 R>>>>\r\nendobj\r\n";
    offsets[7] = expected.size();
    expected += "7 0 obj\r\n<</Type/Catalog/Pages 1 0 R>>\r\nendobj\r\n";
    // Object 1, the page tree, is written last although the pages name it as parent from the
    // start. Its list of pages is complete by then.
    offsets[1] = expected.size();
    expected += "1 0 obj\r\n<</Type /Pages /Kids [3 0 R] /Count 1>>\r\nendobj\r\n";
    const size_t xref = expected.size();
    // Eight entries for objects 0 to 7. They go in by object number and not by place in the file,
    // so the last object written comes first after the free entry.
    expected += "xref\r\n0 8\r\n0000000000 65535 f\r\n";
    for (int i = 1; i < 8; ++i)
        expected += xrefEntry(offsets[i]);
    // startxref holds the offset of the word xref, the point from which a reader opens the file.
    expected += "trailer\r\n<</Root 7 0 R /Size 8>>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";

    // 18 bytes of header and an empty line of 2.
    EXPECT_EQ(offsets[2], 20u);
    EXPECT_EQ(readFile(out), expected);
    const auto check = tool({"qpdf", "--check", out});
    EXPECT_EQ(check.status, 0) << check.out;
}

// Colour and grey pages: what PDF readers find, and the JPEG bytes unchanged.
TEST_F(PdfHelperTest, ThreePagesPassReaders)
{
    const std::vector<std::string> pages = {s_red, s_grey, s_pattern};
    PdfHelper pdf;
    // The order the writer needs: begin, add the pages, end, and then write to a path.
    pdf.beginDocument();
    for (const std::string& page : pages)
        ASSERT_TRUE(addPage(pdf, page));
    ASSERT_TRUE(pdf.endDocument());
    const std::string out = m_out.file("three.pdf");
    ASSERT_TRUE(pdf.writePdfFile(out.c_str()));

    const auto check = tool({"qpdf", "--check", out});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

    const auto info = tool({"pdfinfo", "-f", "1", "-l", "3", out});
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages:\\s+3\\b"))) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Page\\s+1 size:\\s+595 x 841 pts"))) << info.out;
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Page\\s+2 size:\\s+595 x 841 pts"))) << info.out;
    // 640 x 480 at 150 dpi: 307 x 230 points.
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Page\\s+3 size:\\s+307 x 230 pts"))) << info.out;

    const auto list = tool({"pdfimages", "-list", out});
    ASSERT_EQ(list.status, 0) << list.out;
    // The columns are page, image number from 0, width, height, colour space, components, bits and
    // encoding. A grey JPEG has to be listed with one component, or its colours would be read
    // wrongly.
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\\n\\s+1\\s+0 image\\s+2480\\s+3508\\s+rgb\\s+3\\s+8\\s+jpeg"))) << list.out;
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\\n\\s+2\\s+1 image\\s+2480\\s+3508\\s+gray\\s+1\\s+8\\s+jpeg"))) << list.out;
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\\n\\s+3\\s+2 image\\s+640\\s+480\\s+rgb\\s+3\\s+8\\s+jpeg"))) << list.out;

    const std::string root = m_out.file("img");
    // With -j the tool saves JPEG streams undecoded, so the files can be compared with the
    // sources. It numbers images from 000 through the document; with one image on a page, that is
    // the page index.
    ASSERT_EQ(tool({"pdfimages", "-j", out, root}).status, 0);
    for (size_t i = 0; i < pages.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "-%03zu.jpg", i);
        EXPECT_EQ(readFile(root + name), readFile(pages[i])) << "page " << i + 1;
    }

    // The first page looks red, the second grey.
    const std::string shot = m_out.file("shot");
    ASSERT_EQ(tool({"pdftoppm", "-r", "10", "-f", "1", "-l", "2", out, shot}).status, 0);
    const auto red = writers_test::parsePnm(readFile(shot + "-1.ppm"));
    ASSERT_GT(red.width, 0);
    // Three bytes per pixel, row by row. An 83 x 117 picture has its middle at (58 * 83 + 41) * 3
    // = 14565. The tolerances below leave room for JPEG loss and colour conversion.
    const size_t middle = (static_cast<size_t>(red.height / 2) * red.width + red.width / 2) * 3;
    EXPECT_NEAR(red.rgb[middle], 220, 8);
    EXPECT_NEAR(red.rgb[middle + 1], 30, 8);
    EXPECT_NEAR(red.rgb[middle + 2], 30, 8);
    const auto grey = writers_test::parsePnm(readFile(shot + "-2.ppm"));
    ASSERT_GT(grey.width, 0);
    EXPECT_NEAR(writers_test::meanValue(grey), 90, 4);
}

// 1,000 pages fit; the 1,001st is refused and the document stays writable.
TEST_F(PdfHelperTest, ThousandPagesAndNoMore)
{
    LogCapture log;
    PdfHelper pdf;
    pdf.beginDocument();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(addPage(pdf, s_tiny)) << "page " << i + 1;
    // The refusal must not mark the document as failed: endDocument and the write below still
    // succeed with the first 1,000 pages.
    EXPECT_FALSE(addPage(pdf, s_tiny));
    EXPECT_NE(log.text().find("over pdf page"), std::string::npos);
    ASSERT_TRUE(pdf.endDocument());
    const std::string out = m_out.file("thousand.pdf");
    ASSERT_TRUE(pdf.writePdfFile(out.c_str()));
    const std::string text = readFile(out);
    // A page takes five objects, so 1,000 pages use 2 to 5001. With the page tree as 1 and the
    // catalog as 5002, entry 0 brings the table to 5003.
    EXPECT_NE(text.find("xref\r\n0 5003\r\n"), std::string::npos);
    EXPECT_NE(text.find("trailer\r\n<</Root 5002 0 R /Size 5003>>"), std::string::npos);
    EXPECT_NE(text.find("/Count 1000>>"), std::string::npos);
    const auto check = tool({"qpdf", "--check", out});
    EXPECT_EQ(check.status, 0) << check.out;
    const auto info = tool({"pdfinfo", out});
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages:\\s+1000\\b"))) << info.out;
}

// Documents that cannot be made give false and leave no file.
TEST_F(PdfHelperTest, NothingWrittenWithoutPages)
{
    const std::string out = m_out.file("none.pdf");
    // Without beginDocument the object refuses ending, writing and adding alike.
    PdfHelper empty;
    EXPECT_FALSE(empty.endDocument());
    EXPECT_FALSE(empty.writePdfFile(out.c_str()));
    long length = 0;
    EXPECT_FALSE(empty.addJpeg(jpegInfo(s_tiny, &length), length, s_tiny.c_str()));

    PdfHelper pdf;
    pdf.beginDocument();
    // Begun but without a page: ending fails, and so does the write after it.
    EXPECT_FALSE(pdf.endDocument());
    EXPECT_FALSE(pdf.writePdfFile(out.c_str()));
    EXPECT_FALSE(QFile::exists(q(out)));

    // Not a JPEG: height 0, so no page and no file.
    ASSERT_TRUE(writeFile(m_out.file("fake.jpg"), "not a picture"));
    EXPECT_FALSE(PdfHelper().MakePdf(q(out), q(m_out.file("fake.jpg"))));
    EXPECT_FALSE(PdfHelper().MakePdf(q(out), q(m_out.file("missing.jpg"))));
    // An empty list fails, as does one whose single file cannot be read: skipping bad files must
    // leave at least one page.
    EXPECT_FALSE(PdfHelper().MakePdf(out.c_str(), std::deque<std::string>{}));
    EXPECT_FALSE(PdfHelper().MakePdf(out.c_str(), std::deque<std::string>{m_out.file("fake.jpg")}));
    EXPECT_FALSE(QFile::exists(q(out)));
}

// Pages without a size or with a path that does not fit are refused; the document goes on.
TEST_F(PdfHelperTest, PagesRefused)
{
    struct Case {
        const char* what;
        unsigned short xDpi, yDpi;
        size_t pathLength;  // 0: the real path
        bool accepted;
    };
    const Case cases[] = {
        {"x resolution 0", 0, 300, 0, false},
        {"y resolution 0", 300, 0, 0, false},
        {"path of 4,096 bytes", 300, 300, 4096, false},
        {"path of 4,095 bytes", 300, 300, 4095, true},
        {"good page", 300, 300, 0, true},
    };
    PdfHelper pdf;
    pdf.beginDocument();
    // All cases go into one document, so the accepted ones after a refusal show that it carries
    // on.
    for (const Case& c : cases) {
        long length = 0;
        kovrel::ImageInfo info = jpegInfo(s_tiny, &length);
        // Replaces the resolution read from the file, so that zero can be tried without a special
        // JPEG. Zero in either direction leaves the page without a size.
        info.resolution = kovrel::Resolution(c.xDpi, c.yDpi);
        const std::string path = c.pathLength == 0 ? s_tiny : std::string(c.pathLength, 'a');
        EXPECT_EQ(pdf.addJpeg(std::move(info), length, path.c_str()), c.accepted) << c.what;
    }
    ASSERT_TRUE(pdf.endDocument());
    const std::string text = [&] {
        // The 4,095-byte path names no file, so the write fails; the tail says two pages.
        const std::string out = m_out.file("refused.pdf");
        EXPECT_FALSE(pdf.writePdfFile(out.c_str()));
        return readFile(out);
    }();
    // The page tree with /Count comes after the page objects, so a write that fails at a page does
    // not get that far.
    EXPECT_EQ(text.find("/Count"), std::string::npos);
}

// A JPEG that is gone or changed by the time the file is written fails the write.
TEST_F(PdfHelperTest, PageLoopFailureFailsTheWrite)
{
    // A copy of its own, because the cases remove or rewrite it between endDocument and the write.
    const std::string jpeg = m_out.file("page.jpg");
    ASSERT_TRUE(writeFile(jpeg, readFile(s_pattern)));
    struct Case {
        const char* what;
        std::string replacement;  // empty: the file is removed
    };
    // The length noted when the page was added has to match when the file is written. Both
    // directions are tried: cut to 1,000 bytes and two bytes too many.
    const Case cases[] = {
        {"removed", ""},
        {"shorter", readFile(s_pattern).substr(0, 1000)},
        {"longer", readFile(s_pattern) + "xx"},
    };
    for (const Case& c : cases) {
        // Restored for each case, since the one before has removed or changed it.
        ASSERT_TRUE(writeFile(jpeg, readFile(s_pattern)));
        PdfHelper pdf;
        pdf.beginDocument();
        // A good page goes first, so the failure comes when part of the output has already been
        // produced.
        ASSERT_TRUE(addPage(pdf, s_tiny));
        ASSERT_TRUE(addPage(pdf, jpeg));
        ASSERT_TRUE(pdf.endDocument());
        if (c.replacement.empty())
            std::remove(jpeg.c_str());
        else
            ASSERT_TRUE(writeFile(jpeg, c.replacement));
        EXPECT_FALSE(pdf.writePdfFile(m_out.file("loop.pdf").c_str())) << c.what;
    }
    PdfHelper pdf;
    pdf.beginDocument();
    ASSERT_TRUE(addPage(pdf, s_tiny));
    ASSERT_TRUE(pdf.endDocument());
    EXPECT_FALSE(pdf.writePdfFile(m_out.file("no/folder.pdf").c_str()));
    // On Linux this device opens normally but refuses data as if the disk were full. A document
    // this small may sit in a buffer until it is flushed, so errors at that late point have to
    // count too.
    EXPECT_FALSE(pdf.writePdfFile("/dev/full"));
}

// The list form skips JPEGs that cannot be read and keeps the order of the rest.
TEST_F(PdfHelperTest, ListSkipsUnreadableFiles)
{
    ASSERT_TRUE(writeFile(m_out.file("fake.jpg"), "not a picture"));
    const std::string out = m_out.file("list.pdf");
    // The bad file stands in the middle, so the skip has to close the gap: the images come out as
    // 000 and 001, and there is no 002.
    ASSERT_TRUE(PdfHelper().MakePdf(out.c_str(), {s_pattern, m_out.file("fake.jpg"), s_tiny}));
    const auto check = tool({"qpdf", "--check", out});
    EXPECT_EQ(check.status, 0) << check.out;
    const std::string root = m_out.file("img");
    ASSERT_EQ(tool({"pdfimages", "-j", out, root}).status, 0);
    EXPECT_EQ(readFile(root + "-000.jpg"), readFile(s_pattern));
    EXPECT_EQ(readFile(root + "-001.jpg"), readFile(s_tiny));
    EXPECT_FALSE(QFile::exists(q(root + "-002.jpg")));
}
