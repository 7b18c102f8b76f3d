// Image-only PDF writer and the Ghostscript runner, checked with qpdf, pdfinfo, pdfimages, pdftotext and Ghostscript itself.
#include <gtest/gtest.h>

#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include "Common/Globals.h"
#include "DocSupport.h"
#include "Document/GhostScript.h"
#include "Document/ImageProcess.h"
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "testing/ModalAnswerer.h"
#include "testing/StubPrograms.h"
#include "testing/Waits.h"
#include "Writers/ImagePdf.h"

using namespace scansvr_test;

namespace {

// Writes a one-page document of the JPEG at path; the result code.
int writeOnePage(const QString& jpeg, unsigned long w, unsigned long h, unsigned long dpi, COLORMODE mode,
                 const QString& pdf)
{
    _ST_PDF* doc = PDF_BeginDocument(w, h);
    const QByteArray path = QFile::encodeName(jpeg);
    int result = PDF_AddJpeg(doc, w, h, dpi, static_cast<unsigned long>(QFileInfo(jpeg).size()), path.constData(), mode);
    if (result != PDF_OK) {
        PDF_Free(doc);
        return result;
    }
    unsigned long length = 0;
    result = PDF_EndDocument(doc, &length);
    if (result != PDF_OK) {
        PDF_Free(doc);
        return result;
    }
    EXPECT_GT(length, 0ul);
    return PDF_ToFile(doc, length, QFile::encodeName(pdf).constData());
}

// Every cross-reference entry n points at "<n> 0 obj" (after the CR LF of an image object).
void expectXrefPointsAtObjects(const QByteArray& pdf)
{
    const int xref = pdf.lastIndexOf("\nxref\r\n") + 1;
    ASSERT_GT(xref, 0);
    const QList<QByteArray> lines = pdf.mid(xref).split('\n');
    ASSERT_GT(lines.size(), 2);
    const int count = lines.at(1).trimmed().split(' ').value(1).toInt();
    ASSERT_GT(lines.size(), count + 2);
    for (int obj = 1; obj < count; ++obj) {
        const QByteArray entry = lines.at(2 + obj);
        ASSERT_EQ(entry.size(), 19) << obj;  // 20 characters with the CR, the LF cut by split
        int at = entry.left(10).toInt();
        if (pdf.mid(at, 2) == "\r\n")
            at += 2;
        EXPECT_TRUE(pdf.mid(at).startsWith(QByteArray::number(obj) + " 0 obj")) << obj;
    }
    const int startxref = pdf.lastIndexOf("startxref\r\n");
    EXPECT_EQ(pdf.mid(startxref + 11).split('\r').first().toInt(), xref);
}

class PdfWriter : public ::testing::Test {
protected:
    DocFolders folders;
    QString in(const char* name) const { return folders.in(name); }
};

TEST_F(PdfWriter, ColourPageAt200Dpi)
{
    const QString jpeg = in("colour.jpg");
    ASSERT_TRUE(makeJpeg(jpeg, 1700, 2200, false));
    const QString pdf = in("colour.pdf");
    ASSERT_EQ(writeOnePage(jpeg, 1700, 2200, 200, PDF_COLOR, pdf), PDF_OK);
    const QByteArray bytes = readAll(pdf);
    EXPECT_TRUE(bytes.startsWith(QByteArray("%PDF-1.3\r\n%\xFF---\xFF\r\n")));
    EXPECT_TRUE(bytes.contains("/MediaBox[0 0 612 792]"));
    EXPECT_TRUE(bytes.contains("/ColorSpace/DeviceRGB/Width 1700/Height 2200/Length " +
                               QByteArray::number(QFileInfo(jpeg).size()) + ">>"));
    EXPECT_TRUE(bytes.contains("/ProcSet[/PDF/ImageC]/XObject<</I0 2 0 R>>"));
    EXPECT_TRUE(bytes.contains("q\r\n 612.00 0 0 792.00 0 0 cm \r\n/I0 Do\r\nQ\r\n"));
    EXPECT_TRUE(bytes.contains("7 0 obj\r\n<</Type/Catalog/Pages 1 0 R>>"));
    EXPECT_TRUE(bytes.contains("1 0 obj\r\n<</Type /Pages /Kids [3 0 R] /Count 1>>"));
    EXPECT_TRUE(bytes.contains("xref\r\n0 8\r\n0000000000 65535 f\r\n"));
    EXPECT_TRUE(bytes.contains("trailer\r\n<</Root 7 0 R /Size 8>>\r\n"));
    EXPECT_TRUE(bytes.endsWith("%%EOF\r\n"));
    expectXrefPointsAtObjects(bytes);
    // The JPEG bytes are embedded unchanged.
    EXPECT_TRUE(bytes.contains(readAll(jpeg)));

    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", str(pdf)}, &out), 0) << out;
    EXPECT_NE(out.find("No syntax or stream encoding errors"), std::string::npos) << out;
    ASSERT_EQ(run({"pdfimages", "-list", str(pdf)}, &out), 0);
    EXPECT_TRUE(QString::fromStdString(out).contains(QRegularExpression("image\\s+1700\\s+2200\\s+rgb\\s+3\\s+8\\s+jpeg")))
        << out;
    ASSERT_EQ(run({"pdfinfo", str(pdf)}, &out), 0);
    EXPECT_NE(out.find("612 x 792 pts (letter)"), std::string::npos) << out;
}

TEST_F(PdfWriter, GreyA4PageAt300Dpi)
{
    const QString jpeg = in("grey.jpg");
    ASSERT_TRUE(makeJpeg(jpeg, 2480, 3508, true));
    const QString pdf = in("grey.pdf");
    ASSERT_EQ(writeOnePage(jpeg, 2480, 3508, 300, PDF_GRAY, pdf), PDF_OK);
    const QByteArray bytes = readAll(pdf);
    EXPECT_TRUE(bytes.contains("/MediaBox[0 0 595 841]"));
    EXPECT_TRUE(bytes.contains("595.20 0 0 841.92 0 0 cm"));
    EXPECT_TRUE(bytes.contains("/ColorSpace/DeviceGray/"));
    EXPECT_TRUE(bytes.contains("/ProcSet[/PDF/ImageB]"));
    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", str(pdf)}, &out), 0) << out;
    ASSERT_EQ(run({"pdfimages", "-list", str(pdf)}, &out), 0);
    EXPECT_TRUE(QString::fromStdString(out).contains(QRegularExpression("image\\s+2480\\s+3508\\s+gray\\s+1\\s+8\\s+jpeg")))
        << out;
}

TEST_F(PdfWriter, ThousandPagesAndTheRefusals)
{
    const QString jpeg = in("small.jpg");
    ASSERT_TRUE(makeJpeg(jpeg, 40, 30, false));
    const QByteArray path = QFile::encodeName(jpeg);
    const unsigned long size = static_cast<unsigned long>(QFileInfo(jpeg).size());

    _ST_PDF* doc = PDF_BeginDocument(40, 30);
    ASSERT_NE(doc, nullptr);
    for (unsigned long i = 0; i < PDF_MAX_PAGES; ++i)
        ASSERT_EQ(PDF_AddJpeg(doc, 40, 30, 100, size, path.constData(), i % 2 ? PDF_GRAY : PDF_COLOR), PDF_OK) << i;
    EXPECT_EQ(PDF_AddJpeg(doc, 40, 30, 100, size, path.constData(), PDF_COLOR), PDF_ERR_REFUSED);
    EXPECT_EQ(doc->count, 1000ul);
    unsigned long length = 0;
    ASSERT_EQ(PDF_EndDocument(doc, &length), PDF_OK);
    const QString pdf = in("thousand.pdf");
    ASSERT_EQ(PDF_ToFile(doc, length, QFile::encodeName(pdf).constData()), PDF_OK);
    EXPECT_EQ(static_cast<unsigned long>(QFileInfo(pdf).size()), length);
    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", str(pdf)}, &out), 0) << out.substr(0, 2000);
    ASSERT_EQ(run({"pdfinfo", str(pdf)}, &out), 0);
    EXPECT_TRUE(QString::fromStdString(out).contains(QRegularExpression("Pages:\\s+1000\n"))) << out;
    expectXrefPointsAtObjects(readAll(pdf));

    // Refused, the document unchanged.
    doc = PDF_BeginDocument(40, 30);
    const std::string longPath(264, 'a');
    struct Case {
        const char* name;
        unsigned long dpi;
        unsigned long length;
        const char* path;
    };
    const Case cases[] = {
        {"dpi 0", 0, size, path.constData()},
        {"path of 264 characters", 100, size, longPath.c_str()},
        {"JPEG of 2 GiB", 100, 0x80000000ul, path.constData()},
        {"no path", 100, size, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PDF_AddJpeg(doc, 40, 30, c.dpi, c.length, c.path, PDF_COLOR), PDF_ERR_REFUSED) << c.name;
        EXPECT_EQ(doc->count, 0ul) << c.name;
        EXPECT_EQ(doc->objNum, 2ul) << c.name;
        EXPECT_EQ(doc->offset, 18ul) << c.name;
    }
    EXPECT_EQ(PDF_EndDocument(doc, &length), PDF_ERR_REFUSED);  // no pages
    PDF_Free(doc);
    EXPECT_EQ(PDF_AddJpeg(nullptr, 40, 30, 100, size, path.constData(), PDF_COLOR), PDF_ERR_REFUSED);
    EXPECT_EQ(PDF_EndDocument(nullptr, &length), PDF_ERR_REFUSED);
    EXPECT_EQ(PDF_ToFile(nullptr, 0, "x"), PDF_ERR_REFUSED);
}

TEST_F(PdfWriter, JpegGoneOrChangedAndWriteErrorsFailTheSave)
{
    const QString jpeg = in("page.jpg");
    ASSERT_TRUE(makeJpeg(jpeg, 64, 48, false));
    const QByteArray path = QFile::encodeName(jpeg);
    const unsigned long size = static_cast<unsigned long>(QFileInfo(jpeg).size());
    struct Case {
        const char* name;
        std::function<void()> change;
        QString output;
        int result;
    };
    const QByteArray original = readAll(jpeg);
    const Case cases[] = {
        {"JPEG removed", [&] { QFile::remove(jpeg); }, in("gone.pdf"), PDF_ERR_READ},
        {"JPEG grown", [&] { writeAll(jpeg, original + "extra"); }, in("grown.pdf"), PDF_ERR_READ},
        {"JPEG shrunk", [&] { writeAll(jpeg, original.left(10)); }, in("shrunk.pdf"), PDF_ERR_READ},
        {"output device full", [&] { writeAll(jpeg, original); }, "/dev/full", PDF_ERR_WRITE},
        {"output folder missing", [&] { writeAll(jpeg, original); }, in("no/such/out.pdf"), PDF_ERR_CREATE},
    };
    for (const Case& c : cases) {
        writeAll(jpeg, original);
        _ST_PDF* doc = PDF_BeginDocument(64, 48);
        ASSERT_EQ(PDF_AddJpeg(doc, 64, 48, 100, size, path.constData(), PDF_COLOR), PDF_OK);
        unsigned long length = 0;
        ASSERT_EQ(PDF_EndDocument(doc, &length), PDF_OK);
        c.change();
        EXPECT_EQ(PDF_ToFile(doc, length, QFile::encodeName(c.output).constData()), c.result) << c.name;
        if (c.output != "/dev/full") {
            EXPECT_FALSE(QFileInfo::exists(c.output)) << c.name;
        }
    }
    EXPECT_TRUE(QFileInfo("/dev/full").exists());
}

class Ghostscript : public ::testing::Test {
protected:
    DocFolders folders;
};

TEST_F(Ghostscript, PageCountsRenderingAndMerging)
{
    // Names with blanks, quotes and shell characters reach Ghostscript as they are.
    const QString a = folders.in("a $(touch pwned) 'x'.pdf");
    const QString b = folders.in("b;\"y\" %d.pdf");
    ASSERT_TRUE(makePdf(a, {"PageA1", "PageA2", "PageA3"}));
    ASSERT_TRUE(makePdf(b, {"PageB1", "PageB2"}, true));

    GhostScript gs;
    EXPECT_EQ(gs.OpenDocument(a), 3);
    // One page: Ghostscript's note on the font it loads follows the page's line.
    const QString one = folders.in("one.pdf");
    ASSERT_TRUE(makePdf(one, {"Only"}));
    EXPECT_EQ(gs.OpenDocument(one), 1);
    EXPECT_EQ(gs.OpenDocument(folders.in("missing.pdf")), 0);
    writeAll(folders.in("broken.pdf"), "%PDF-1.4\nthis is not a document\n");
    EXPECT_EQ(gs.OpenDocument(folders.in("broken.pdf")), 0);
    EXPECT_FALSE(QFileInfo::exists("pwned"));

    // A landscape page is rendered into a portrait 1400 x 1920 image.
    EXPECT_EQ(gs.OpenDocument(b), 2);
    ASSERT_TRUE(gs.StartConvert(folders.data() + "/b %x_%d.png"));
    QString image;
    QSize size;
    ASSERT_TRUE(gs.ConvertPageToImg(image, 2, 2, size));
    EXPECT_EQ(image, folders.data() + "/b %x_2.png");
    EXPECT_EQ(size, QSize(1400, 1920));
    EXPECT_EQ(QImageReader(image).size(), QSize(1400, 1920));
    // A page that does not exist: rendered twice without an image, the page's own failure (its document tells it).
    EXPECT_FALSE(gs.ConvertPageToImg(image, 9, 9, size));
    EXPECT_EQ(gs.cause(), OpenCause::NotValid);
    EXPECT_FALSE(QFileInfo::exists(folders.data() + "/b %x_9.png"));

    // Merging honours each entry's pages and the order of the list.
    const QString out = folders.in("merged 100%.pdf");
    ASSERT_TRUE(gs.MergePDF({{a, "1,3"}, {b, "2"}, {a, ""}}, out));
    std::string text;
    ASSERT_EQ(run({"pdftotext", str(out), "-"}, &text), 0);
    const QStringList pages = QString::fromStdString(text).split('\f', Qt::SkipEmptyParts);
    QStringList seen;
    for (const QString& page : pages) {
        if (!page.trimmed().isEmpty())
            seen << page.trimmed();
    }
    EXPECT_EQ(seen, QStringList({"PageA1", "PageA3", "PageB2", "PageA1", "PageA2", "PageA3"}));
    EXPECT_FALSE(gs.MergePDF({}, out));
    // A failed merge leaves the earlier file.
    const QByteArray before = readAll(out);
    EXPECT_FALSE(gs.MergePDF({{folders.in("missing.pdf"), "1"}}, out));
    EXPECT_EQ(readAll(out), before);
}

TEST_F(Ghostscript, ImageToOnePagePdf)
{
    const QString jpeg = folders.in("photo.jpg");
    ASSERT_TRUE(makeJpeg(jpeg, 850, 1100, false, 100));
    const QString pdf = folders.in("photo.pdf");
    GhostScript gs;
    ASSERT_TRUE(gs.SaveImgToPDF({jpeg}, pdf));
    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", str(pdf)}, &out), 0) << out;
    EXPECT_TRUE(readAll(pdf).contains("/MediaBox[0 0 612 792]"));
    EXPECT_TRUE(folders.log().contains("SaveImageToPdf end."));

    // Only JPEG data are embedded: a BMP is refused and nothing is written.
    QImage bmp(20, 20, QImage::Format_RGB32);
    bmp.fill(Qt::white);
    ASSERT_TRUE(bmp.save(folders.in("page.jpg"), "BMP"));
    EXPECT_FALSE(gs.SaveImgToPDF({folders.in("page.jpg")}, folders.in("bmp.pdf")));
    EXPECT_FALSE(QFileInfo::exists(folders.in("bmp.pdf")));
    // No resolution in the JPEG that Qt knows of: dpi from Qt's default, still a valid page.
    EXPECT_FALSE(gs.SaveImgToPDF({folders.in("missing.jpg")}, folders.in("m.pdf")));
}

// Page counts come from the PDF reader, never from what a document prints:
// PostScript sent as a PDF, a file with PostScript before its PDF header and
// a PDF beyond the page bound are beyond the bounds; an unreadable PDF is not
// a valid one, and a missing file gives no working file.
TEST_F(Ghostscript, PageCountsComeFromThePdfReader)
{
    const QString three = folders.in("three.pdf");
    ASSERT_TRUE(makePdf(three, {"One", "Two", "Three"}));
    const QString many = folders.in("many.pdf");
    writeAll(folders.in("many.ps"), "1001 { showpage } repeat\n");
    ASSERT_EQ(run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", str(many),
                   str(folders.in("many.ps"))}),
              0);
    writeAll(folders.in("print.pdf"), "%!PS\n(Page 1000000\n) print quit\n");
    writeAll(folders.in("prefixed.pdf"), "%!PS\n(Page 42\n) print flush\n" + readAll(three));
    writeAll(folders.in("broken.pdf"), "%PDF-1.4\nthis is not a document\n");
    struct Case {
        const char* name;
        QString file;
        int pages;
        OpenCause cause;
    };
    const Case cases[] = {
        {"three pages", three, 3, OpenCause::Done},
        {"PostScript printing Page 1000000", folders.in("print.pdf"), 0, OpenCause::BeyondBounds},
        {"PostScript before the PDF header", folders.in("prefixed.pdf"), 0, OpenCause::BeyondBounds},
        {"1001 pages", many, 0, OpenCause::BeyondBounds},
        {"broken PDF", folders.in("broken.pdf"), 0, OpenCause::NotValid},
        {"missing", folders.in("missing.pdf"), 0, OpenCause::WorkFileFailed},
    };
    GhostScript gs;
    for (const Case& c : cases) {
        EXPECT_EQ(gs.OpenDocument(c.file), c.pages) << c.name;
        EXPECT_EQ(gs.cause(), c.cause) << c.name;
    }
}

// Every outside program on a received file runs within its time: a reader or
// a Ghostscript that does not end is stopped. A document whose pages all
// hang is refused out of time, a passing failure, each page having cost its
// own time once.
TEST_F(Ghostscript, OutsideProgramsAreStoppedAtTheirTime)
{
    // Each case shortens only the limit of the program it stubs: the real programs
    // keep their own limits, which a loaded machine must not run into.
    const ProgramTimeLimits limits = g_timeLimits;
    const QString pdf = folders.in("three.pdf");
    ASSERT_TRUE(makePdf(pdf, {"One", "Two", "Three"}));
    {
        g_timeLimits.pageCount = 1000;
        scansvr_test::ProgramRoot programs;
        kovrel_testing::StubPrograms stubs;
        stubs.add(kovrel::Program::Qpdf, "exec sleep 30\n");
        GhostScript gs;
        kovrel_testing::RunnableTime took;
        EXPECT_EQ(gs.OpenDocument(pdf), 0);
        EXPECT_EQ(gs.cause(), OpenCause::OutOfTime);
        EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(10000));
    }
    g_timeLimits.pageCount = limits.pageCount;
    {
        g_timeLimits.pageRender = 1000;
        scansvr_test::ProgramRoot programs;
        kovrel_testing::StubPrograms stubs;
        stubs.add(kovrel::Program::Ghostscript, "exec sleep 30\n");
        GhostScript gs;
        ASSERT_EQ(gs.OpenDocument(pdf), 3);
        ASSERT_TRUE(gs.StartConvert(folders.data() + "/t_%d.png"));
        QString image;
        QSize size;
        {
            kovrel_testing::RunnableTime took;
            EXPECT_FALSE(gs.ConvertPageToImg(image, 1, 1, size));
            EXPECT_EQ(gs.cause(), OpenCause::OutOfTime);
            EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(10000));
        }

        // The document of a received PDF whose every page hangs: out of time, no pages.
        ImageProcess doc;
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(0, "QMessageBox");
        kovrel_testing::RunnableTime opening;
        EXPECT_EQ(doc.OpenExistFile(pdf, "PDF", false), 0);
        EXPECT_EQ(doc.openCause(), OpenCause::OutOfTime);
        EXPECT_TRUE(doc.m_listImages.isEmpty());
        EXPECT_LT(opening.runnableMs(), kovrel_testing::scaledMs(10000));
        EXPECT_EQ(answerer.answeredTexts(), QStringList{QString::fromUtf8("文件打开失败！")});
    }
    {
        // Pages that each end in time, but not all of them within the document's time.
        scansvr_test::ProgramRoot programs;
        kovrel_testing::StubPrograms stubs;
        stubs.add(kovrel::Program::Ghostscript, "sleep 0.4\nexec /usr/bin/gs \"$@\"\n");
        g_timeLimits.pageRender = 20000;
        g_timeLimits.documentOpen = 500;
        ImageProcess doc;
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(0, "QMessageBox");
        EXPECT_EQ(doc.OpenExistFile(pdf, "PDF", false), 0);
        EXPECT_EQ(doc.openCause(), OpenCause::OutOfTime);
        EXPECT_EQ(answerer.answeredTexts(), QStringList{QString::fromUtf8("文件打开失败！")});
    }
    g_timeLimits = limits;
}


// How a page that does not render ends tells whether it costs that page alone. A page Ghostscript hangs on is
// stopped at its time once (never run again in the same rendering) and is the page's own, as is one that ends it on
// a signal twice, floods its output, or that it runs through twice without an image. A run that says nothing of the
// page fails the whole opening: Ghostscript not there to start, or unable to make its own output (the real one
// writing into a folder that is not there or onto a folder, "Could not open the file" with status 0; its device not
// opened).
TEST_F(Ghostscript, APageThatDoesNotRenderCostsThePageAloneUnlessGhostscriptCouldNotWorkAtAll)
{
    const ProgramTimeLimits limits = g_timeLimits;
    const QString pdf = folders.in("three.pdf");
    ASSERT_TRUE(makePdf(pdf, {"One", "Two", "Three"}));
    ASSERT_TRUE(QDir().mkpath(folders.data() + "/a folder_2.png"));
    const struct Case {
        const char* what;
        const char* body;    // the stand-in's, none: the real Ghostscript
        const char* pages;   // the page images' template in the data folder, without "_%d.png"
        OpenCause cause;
        bool pageAlone;
        int runs;  // of Ghostscript
    } cases[] = {
        {"hangs", "exec sleep 60\n", "/p", OpenCause::OutOfTime, true, 1},
        {"ends it on a signal every time", "kill -SEGV $$\n", "/p", OpenCause::ProgramFailed, true, 2},
        {"ends it on a signal once",
         "[ -e \"$FAKE_DIR/crashed\" ] || { touch \"$FAKE_DIR/crashed\"; kill -KILL $$; }\nexec /usr/bin/gs \"$@\"\n",
         "/p", OpenCause::Done, false, 2},
        {"floods its output", "head -c 2000000 /dev/zero\nexec sleep 60\n", "/p", OpenCause::NotValid, true, 1},
        {"run through without an image", "exit 1\n", "/p", OpenCause::NotValid, true, 2},
        {"said it could not draw", "echo 'Could not draw this page at all, page will be missing in the output.'\n",
         "/p", OpenCause::ProgramFailed, true, 2},
        {"Ghostscript not there", nullptr, "/p", OpenCause::ProgramFailed, false, 0},
        {"its page image in a folder not there", "exec /usr/bin/gs \"$@\"\n", "/not there/p",
         OpenCause::WorkFileFailed, false, 2},
        {"its page image onto a folder", "exec /usr/bin/gs \"$@\"\n", "/a folder", OpenCause::WorkFileFailed, false,
         2},
        {"its device not opened", "echo '**** Unable to open the initial device, quitting.' >&2\nexit 1\n", "/p",
         OpenCause::ProgramFailed, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRoot programs;
        kovrel_testing::StubPrograms stubs;
        stubs.add(kovrel::Program::Ghostscript, c.body != nullptr ? c.body : "exit 0\n");
        if (c.body == nullptr) {
            ASSERT_TRUE(QFile::remove(QString::fromStdString(kovrel::programPath(kovrel::Program::Ghostscript))));
        }
        // A page that hangs has a short time; the real Ghostscript keeps its own.
        g_timeLimits = limits;
        if (c.cause == OpenCause::OutOfTime)
            g_timeLimits.pageRender = 1000;
        GhostScript gs;
        ASSERT_EQ(gs.OpenDocument(pdf), 3);
        ASSERT_TRUE(gs.StartConvert(folders.data() + c.pages + "_%d.png"));
        QString image;
        QSize size;
        EXPECT_EQ(gs.ConvertPageToImg(image, 2, 2, size), c.cause == OpenCause::Done);
        EXPECT_EQ(gs.cause(), c.cause);
        EXPECT_EQ(gs.pageAlone(), c.pageAlone);
        EXPECT_EQ(QString::fromStdString(stubs.calls()).split('\n', Qt::SkipEmptyParts).size(), c.runs);
        if (c.cause != OpenCause::Done) {
            EXPECT_FALSE(QFileInfo(folders.data() + c.pages + "_2.png").isFile());
        }
    }
    g_timeLimits = limits;
}

}  // namespace
