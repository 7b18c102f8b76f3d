// The shared image-only PDF writer: object layout, the two programs' layouts, refusals, a JPEG changed before writing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/ImagePdf.h"
#include "testing/TempDir.h"

using kovrel::imaging::ImagePdf;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the caller goes on. Opening truncates, so a second call replaces the old content.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Not a decodable JPEG: the writer copies the bytes without reading them.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'j') + std::string("\xFF\xD9", 2);

// The length comes from kJpeg whatever the path is, so write() succeeds only if the file at that
// path holds as many bytes, 106.
ImagePdf::Page page(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint32_t dpi, bool colour)
{
    ImagePdf::Page p;
    p.path = path;
    p.length = static_cast<std::int64_t>(kJpeg.size());
    p.width = w;
    p.height = h;
    p.xDpi = p.yDpi = dpi;
    p.colour = colour;
    return p;
}

// Needs a document already closed by end(). The file is closed before it is read back, as stdio
// may still hold the last bytes in its buffer.
std::string written(ImagePdf& pdf, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(pdf.write(file), ImagePdf::Written::Ok);
    std::fclose(file);
    return readAll(path);
}

}  // namespace

// The two layouts differ in the image object's entry and in rounding a scale factor of exactly n.xx5.
TEST(ImagePdf, TheTwoLayoutsOfTheSameTwoPages)
{
    kovrel_testing::TempDir dir;
    const std::string jpeg = dir.path() + "/p.jpg";
    writeAll(jpeg, kJpeg);
    ImagePdf::Layout receiver;
    receiver.imageEntryAfterBreak = false;
    receiver.printfDecimals = false;
    struct Case {
        const char* name;
        ImagePdf::Layout layout;
        const char* firstEntry;
        // 931.125 and 4.125 are exact in binary, so they are true ties: the application's layout
        // gives the even digit, 931.12 and 4.12, and the receiver's rounds up to 931.13 and 4.13.
        const char* scale;
    } const cases[] = {{"application", ImagePdf::Layout(), "0000000020 00000 n\r\n", " 931.12 0 0 4.12 0 0 cm "},
                       {"receiver", receiver, "0000000018 00000 n\r\n", " 931.13 0 0 4.13 0 0 cm "}};
    for (const Case& c : cases) {
        ImagePdf pdf(c.layout);
        pdf.begin();
        ASSERT_EQ(pdf.addJpeg(page(jpeg, 2480, 3508, 300, true)), ImagePdf::Added::Ok);
        ASSERT_EQ(pdf.addJpeg(page(jpeg, 2483, 11, 192, false)), ImagePdf::Added::Ok);  // 931.125 x 4.125 points
        ASSERT_TRUE(pdf.end());
        const std::string bytes = written(pdf, dir.path() + "/" + c.name + ".pdf");
        EXPECT_EQ(bytes.size(), pdf.size()) << c.name;
        EXPECT_EQ(bytes.compare(0, 18, std::string("%PDF-1.3\r\n%\xFF---\xFF\r\n")), 0) << c.name;
        // 2480 x 3508 pixels at 300 dpi are 595.2 x 841.92 points: the page box drops the
        // fractions, while the image's scale keeps two decimals.
        EXPECT_NE(bytes.find("/MediaBox[0 0 595 841]"), std::string::npos) << c.name;
        EXPECT_NE(bytes.find(" 595.20 0 0 841.92 0 0 cm \r\n/I0 Do"), std::string::npos) << c.name;
        EXPECT_NE(bytes.find(std::string(c.scale) + "\r\n/I1 Do"), std::string::npos) << c.name;
        EXPECT_NE(bytes.find("/ColorSpace/DeviceGray/Width 2483/Height 11/Length 106>>"), std::string::npos);
        EXPECT_NE(bytes.find("<</ProcSet[/PDF/ImageB]/XObject<</I1 7 0 R>>>>"), std::string::npos);
        EXPECT_NE(bytes.find("1 0 obj\r\n<</Type /Pages /Kids [3 0 R 8 0 R] /Count 2>>"), std::string::npos);
        // Object 1 is the page list, each page takes five objects (2 to 6, 7 to 11) and the root
        // is 12. Size is one more, for the free entry 0.
        EXPECT_NE(bytes.find("trailer\r\n<</Root 12 0 R /Size 13>>"), std::string::npos) << c.name;
        const std::size_t xref = bytes.find("xref\r\n");
        ASSERT_EQ(bytes.compare(xref, 32, "xref\r\n0 13\r\n0000000000 65535 f\r\n"), 0) << c.name;
        // The table's two heading lines take 12 bytes and each entry 20, so object 2's entry
        // starts 52 bytes in. The header is 18 bytes long: the receiver's entry points right after
        // it, the application's past a two-byte line break, at 20.
        EXPECT_EQ(bytes.substr(xref + 12 + 20 * 2, 20), c.firstEntry) << c.name;  // the first image object
        EXPECT_NE(bytes.find("startxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n"), std::string::npos) << c.name;
        // Every entry but the image objects' points at its object's line.
        for (int obj : {1, 3, 4, 5, 6, 8, 12}) {
            const std::size_t at = std::stoul(bytes.substr(xref + 12 + 20 * obj, 10));
            // The 6 is the length of " 0 obj", added to the digits of the object's number.
            EXPECT_EQ(bytes.compare(at, std::to_string(obj).size() + 6, std::to_string(obj) + " 0 obj"), 0)
                << c.name << " " << obj;
        }
    }
}

TEST(ImagePdf, RefusalsLeaveTheDocumentAsItWas)
{
    kovrel_testing::TempDir dir;
    const std::string jpeg = dir.path() + "/p.jpg";
    writeAll(jpeg, kJpeg);
    ImagePdf pdf;
    EXPECT_EQ(pdf.addJpeg(page(jpeg, 10, 10, 100, true)), ImagePdf::Added::NoDocument);
    EXPECT_FALSE(pdf.end());
    pdf.begin();
    // This failed end() leaves the document open: the pages below are still accepted.
    EXPECT_FALSE(pdf.end());  // no pages
    ImagePdf::Page noDpi = page(jpeg, 10, 10, 100, true);
    noDpi.yDpi = 0;
    ImagePdf::Page longPath = page(std::string(ImagePdf::kMaxPath + 1, 'a'), 10, 10, 100, true);
    ImagePdf::Page negative = page(jpeg, 10, 10, 100, true);
    negative.length = -1;
    EXPECT_EQ(pdf.addJpeg(noDpi), ImagePdf::Added::NoResolution);
    EXPECT_EQ(pdf.addJpeg(longPath), ImagePdf::Added::BadPath);
    EXPECT_EQ(pdf.addJpeg(negative), ImagePdf::Added::BadLength);
    EXPECT_EQ(pdf.pageCount(), 0u);
    // Only the 18 bytes of the header are counted, so the refused pages added nothing.
    EXPECT_EQ(pdf.size(), 18u);
    for (std::uint32_t i = 0; i < ImagePdf::kMaxPages; ++i)
        ASSERT_EQ(pdf.addJpeg(page(jpeg, 10, 10, 100, i % 2 == 0)), ImagePdf::Added::Ok);
    const std::uint64_t size = pdf.size();
    EXPECT_EQ(pdf.addJpeg(page(jpeg, 10, 10, 100, true)), ImagePdf::Added::TooManyPages);
    EXPECT_EQ(pdf.size(), size);
    ASSERT_TRUE(pdf.end());
    // Five objects a page, with the page list and the root: 5 * 1000 + 2 = 5002.
    EXPECT_NE(written(pdf, dir.path() + "/full.pdf").find("trailer\r\n<</Root 5002 0 R /Size 5003>>"),
              std::string::npos);
}

// The JPEG's length is fixed when its page is added: a file that changed since fails the write.
TEST(ImagePdf, AJpegChangedBeforeWritingFailsTheWrite)
{
    kovrel_testing::TempDir dir;
    const std::string jpeg = dir.path() + "/p.jpg";
    struct Case {
        const char* name;
        bool keep;
        std::string bytes;
        ImagePdf::Written result;
    } const cases[] = {{"removed", false, "", ImagePdf::Written::JpegMissing},
                       {"grown", true, kJpeg + "x", ImagePdf::Written::JpegMissing},
                       {"same", true, kJpeg, ImagePdf::Written::Ok}};
    for (const Case& c : cases) {
        // Restores the JPEG at the start of each case, since the case before may have removed or
        // lengthened it.
        writeAll(jpeg, kJpeg);
        ImagePdf pdf;
        pdf.begin();
        ASSERT_EQ(pdf.addJpeg(page(jpeg, 40, 30, 100, true)), ImagePdf::Added::Ok);
        ASSERT_TRUE(pdf.end());
        // The change comes after end(), so only write() can notice it. The "same" case rewrites
        // identical bytes, which must still be accepted.
        if (c.keep)
            writeAll(jpeg, c.bytes);
        else
            std::remove(jpeg.c_str());
        std::FILE* file = std::fopen((dir.path() + "/out.pdf").c_str(), "wb");
        EXPECT_EQ(pdf.write(file), c.result) << c.name;
        std::fclose(file);
    }
    // begin() alone is not enough for write(), which reports the missing end() as a result of its
    // own.
    ImagePdf notEnded;
    notEnded.begin();
    std::FILE* file = std::fopen("/dev/null", "wb");
    EXPECT_EQ(notEnded.write(file), ImagePdf::Written::NotEnded);
    std::fclose(file);
}
