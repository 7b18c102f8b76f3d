// Opened documents: the openers with the real JPEG tool and Ghostscript, turning pages, saving in every format, OFD packages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSignalSpy>

#include "Common/Globals.h"
#include "Common/RootFolder.h"
#include "Common/StringTable.h"
#include "Common/WorkNames.h"
#include "DocSupport.h"
#include "Document/ImageInfo.h"
#include "Document/ImageProcess.h"
#include "Document/ImageProcessThread.h"
#include "Document/SaveReport.h"
#include "ModalAnswer.h"
#include "RenumberedInodes.h"
#include "TestSupport.h"
#include "testing/Waits.h"
#include "testing/StubPrograms.h"
#include "testing/TestEnv.h"

using namespace scansvr_test;

namespace {

QStringList workFiles()
{
    return QDir(g_strWorkPath).entryList(QDir::Files, QDir::Name);
}

// A PDF of three pages whose second page names a content stream the file does not hold: Ghostscript draws that page
// as far as the file gives it and says "Page drawing error occurred. Output may be incorrect." (status 0).
QByteArray pdfWithADamagedPage()
{
    const QByteArray text = "BT /F1 24 Tf 72 700 Td (Page) Tj ET";
    const QByteArray content = "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream";
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 9 0 R >> "
                            ">> /Contents ";
    const QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>",
                                    page + "4 0 R >>",
                                    content,
                                    page + "99 0 R >>",
                                    content,
                                    page + "8 0 R >>",
                                    content,
                                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QByteArray xref = "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int i = 0; i < objects.size(); ++i) {
        xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    return pdf + xref + "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(pdf.size()) + "\n%%EOF\n";
}

class Document : public ::testing::Test {
protected:
    QString in(const char* name) const { return folders.in(name); }
    DocFolders folders;
};

TEST_F(Document, JpegOpensIntoAStampedBitmapAndNoCopyStays)
{
    const QString scan = in("scan.JPG");
    ASSERT_TRUE(makeJpeg(scan, 1700, 2200, false, 300));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(scan, "JPG", false), 1);
    ASSERT_EQ(doc.m_listImages.size(), 1);
    const tagTImageInfo page = doc.m_listImages.first();
    // Named by its kind and the time, not by the received file.
    EXPECT_TRUE(QRegularExpression("^page_\\d{14}(-\\d+)?\\.bmp$").match(QFileInfo(page.strImagePath).fileName()).hasMatch())
        << page.strImagePath;
    EXPECT_EQ(QFileInfo(page.strImagePath).path(), g_strWorkPath);
    EXPECT_EQ(page.strPrevPath, page.strImagePath);
    EXPECT_EQ(page.strFilePath, scan);
    EXPECT_EQ(page.strFileName, "scan.JPG");
    EXPECT_EQ(page.strType, "JPG");
    EXPECT_EQ(page.nWidth, 1700);
    EXPECT_EQ(page.nHeight, 2200);
    EXPECT_EQ(page.nDpi, 300);
    EXPECT_EQ(page.nWidthMM, 143);   // 1700 x 25.4 / 300 = 143.9
    EXPECT_EQ(page.nHeightMM, 186);  // 186.2
    EXPECT_EQ(page.nPage, 1);
    EXPECT_EQ(page.nPageCount, 1);
    EXPECT_EQ(page.nPercent, 100);
    EXPECT_EQ(page.nColorType, 0);
    EXPECT_EQ(doc.m_strFilePath, scan);
    EXPECT_EQ(workFiles().filter(".jpg").size(), 0);
    int colorType = -1, dpi = -1;
    EXPECT_EQ(doc.GetImageSize(colorType, dpi), QSize(143, 186));
    EXPECT_EQ(dpi, 300);

    // The same name again in the same second, from another folder: its own page image.
    const QString other = in("again/scan.JPG");
    QDir().mkpath(QFileInfo(other).path());
    ASSERT_TRUE(makeJpeg(other, 100, 80, true, 200));
    ImageProcess second;
    ASSERT_EQ(second.OpenExistFile(other, "JPG", false), 1);
    EXPECT_NE(second.m_listImages.first().strImagePath, page.strImagePath);
    EXPECT_EQ(QImage(page.strImagePath).size(), QSize(1700, 2200));
    EXPECT_EQ(QImage(second.m_listImages.first().strImagePath).size(), QSize(100, 80));

    doc.ClearFile();
    EXPECT_EQ(doc.GetPageNumber(), 0);
    EXPECT_FALSE(QFileInfo::exists(page.strImagePath));
    colorType = dpi = -7;
    EXPECT_EQ(doc.GetImageSize(colorType, dpi), QSize(0, 0));
    EXPECT_EQ(colorType, -7);
    EXPECT_EQ(dpi, -7);
}

// The page record's numbers of a page image: read from the header of the bitmaps the
// JPEG tool writes, they must be those a decode of the file gives.
TEST_F(Document, PageImageFactsAreThoseOfTheDecode)
{
    const auto tool = [this](const QString& input, const char* name) {
        const QString out = in(name);
        EXPECT_EQ(run({str(g_strtoolname), str(folders.data()), "BMP", str(input), str(out)}), 1) << name;
        return out;
    };
    QStringList files;
    ASSERT_TRUE(makeJpeg(in("colour.jpg"), 301, 421, false, 300));
    files << tool(in("colour.jpg"), "colour.bmp");
    ASSERT_TRUE(makeJpeg(in("grey.jpg"), 250, 170, true));
    files << tool(in("grey.jpg"), "grey.bmp");
    ASSERT_TRUE(makeJpeg(in("low.jpg"), 33, 20, false, 72));
    files << tool(in("low.jpg"), "low.bmp");
    QImage mono(37, 50, QImage::Format_Mono);
    mono.fill(1);
    mono.setDotsPerMeterX(23622);
    mono.setDotsPerMeterY(23622);
    ASSERT_TRUE(mono.save(in("mono.png")));
    files << tool(in("mono.png"), "mono.bmp");
    // Bitmaps written by Qt and a cut one: decoded when the header alone does not tell.
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_Indexed8, QImage::Format_Mono}) {
        QImage image = QImage(17, 9, QImage::Format_RGB32).convertToFormat(format);
        const QString path = in(QString("qt%1.bmp").arg(static_cast<int>(format)).toUtf8().constData());
        ASSERT_TRUE(image.save(path, "BMP"));
        files << path;
    }
    QByteArray cut = readAll(files.first());
    cut.chop(5000);
    ASSERT_TRUE(writeAll(in("cut.bmp"), cut));
    ASSERT_TRUE(QImage(40, 30, QImage::Format_RGB32).save(in("page.png")));
    ASSERT_TRUE(writeAll(in("empty.bmp"), QByteArray()));
    files << in("cut.bmp") << in("page.png") << in("empty.bmp") << in("none.bmp");

    for (const QString& file : files) {
        const PageImageFacts header = pageImageFacts(file);
        const PageImageFacts decoded = pageImageFacts(QImage(file));
        EXPECT_EQ(header.ok, decoded.ok) << file;
        EXPECT_EQ(header.width, decoded.width) << file;
        EXPECT_EQ(header.height, decoded.height) << file;
        EXPECT_EQ(header.dotsPerMeterX, decoded.dotsPerMeterX) << file;
        EXPECT_EQ(header.bytesPerLine, decoded.bytesPerLine) << file;
    }
    EXPECT_TRUE(pageImageFacts(files.first()).ok);
    EXPECT_FALSE(pageImageFacts(in("none.bmp")).ok);
}

TEST_F(Document, OtherImagesResolutionAndColourType)
{
    struct Case {
        const char* name;
        int width;
        QImage::Format format;
        int dotsPerMetre;
        int dpi;
        int colorType;
    };
    const Case cases[] = {
        {"_abc.bmp", 120, QImage::Format_RGB32, 11811, 300, 0},
        {"no resolution.bmp", 120, QImage::Format_RGB32, 0, 100, 0},
        {"2400 dpi.png", 120, QImage::Format_RGB32, 94488, 100, 0},
        {"mono10.bmp", 10, QImage::Format_Mono, 7874, 200, 0},
        {"mono100.bmp", 100, QImage::Format_Mono, 7874, 200, 1},
    };
    for (const Case& c : cases) {
        QImage image(c.width, 50, c.format);
        image.fill(0);
        if (c.dotsPerMetre > 0) {
            image.setDotsPerMeterX(c.dotsPerMetre);
            image.setDotsPerMeterY(c.dotsPerMetre);
        }
        const QString path = in(c.name);
        ASSERT_TRUE(image.save(path)) << c.name;
        if (c.dotsPerMetre == 0) {
            // Qt always writes a resolution: clear it in the header (pixels per metre at 38 and 42).
            QByteArray bytes = readAll(path);
            for (int i = 38; i < 46; ++i)
                bytes[i] = 0;
            writeAll(path, bytes);
        }
        ImageProcess doc;
        const QString type = QFileInfo(path).suffix().toUpper();
        ASSERT_EQ(doc.OpenExistFile(path, type, false), 1) << c.name;
        const tagTImageInfo& page = doc.m_listImages.first();
        EXPECT_EQ(page.nDpi, c.dpi) << c.name;
        EXPECT_EQ(page.nColorType, c.colorType) << c.name;
        EXPECT_EQ(page.nPercent, 100) << c.name;
        EXPECT_TRUE(QRegularExpression("/page_\\d{14}(-\\d+)?\\.bmp$").match(page.strImagePath).hasMatch())
            << str(page.strImagePath);
    }
    ImageProcess doc;
    // Nothing loadable: no page and no work file, and the refusal box.
    writeAll(in("junk.png"), "junk");
    const QStringList before = workFiles();
    ModalAnswer answer;
    EXPECT_EQ(doc.OpenExistFile(in("junk.png"), "PNG", false), 0);
    EXPECT_EQ(workFiles(), before);
    EXPECT_EQ(answer.texts, QStringList{QString::fromUtf8("文件打开失败！")});
}

TEST_F(Document, TiffPagesAndFailedOpens)
{
    const QString tiff = in("three.tiff");
    ASSERT_TRUE(makeTiff(tiff, 3, 80, 60));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(tiff, "TIFF", false), 3);
    EXPECT_EQ(doc.m_strFilePath, tiff);
    for (int i = 0; i < 3; ++i) {
        const tagTImageInfo& page = doc.m_listImages.at(i);
        EXPECT_TRUE(page.strImagePath.endsWith(QString("_%1.bmp").arg(i + 1))) << page.strImagePath;
        EXPECT_EQ(page.nPage, i + 1);
        EXPECT_EQ(page.nPageCount, 3);
        EXPECT_EQ(page.nDpi, 300);
        EXPECT_TRUE(page.strType.isEmpty());
    }
    EXPECT_EQ(workFiles().filter(".tif").size(), 0);

    // A single-page TIFF becomes one stamped bitmap.
    ASSERT_TRUE(makeTiff(in("one.tif"), 1, 30, 20));
    ImageProcess single;
    ASSERT_EQ(single.OpenExistFile(in("one.tif"), "TIF", false), 1);
    EXPECT_TRUE(QRegularExpression("^page_\\d{14}(-\\d+)?\\.bmp$")
                    .match(QFileInfo(single.m_listImages.first().strImagePath).fileName())
                    .hasMatch());

    // The tool fails on a broken file: no page, the work files are gone, and the refusal box.
    const QStringList before = workFiles();
    writeAll(in("broken.jpg"), "\xFF\xD8\xFF garbage");
    ImageProcess broken;
    ModalAnswer answer;
    EXPECT_EQ(broken.OpenExistFile(in("broken.jpg"), "JPG", false), 0);
    EXPECT_EQ(workFiles(), before);
    EXPECT_EQ(answer.texts, QStringList{QString::fromUtf8("文件打开失败！")});
}

// Genuine scans open page by page on the receiver's road (the JPEG tool in BMP mode), none refused and no
// message shown: duplex letters with their nearly blank backs, the backs alone, 100 sparse pages, an A3 sheet at
// 1200 dpi.
TEST_F(Document, GenuineScansOpenPageByPage)
{
    for (const Scan scan : {Scan::DuplexLetters, Scan::BlankBacks, Scan::SparseForms, Scan::A3Sheet}) {
        const ScanFacts f = scanFacts(scan);
        const QString tiff = in("scan.tif");
        ASSERT_TRUE(makeScan(tiff, scan)) << f.name;
        ModalAnswer answer;
        ImageProcess doc;
        EXPECT_EQ(doc.OpenExistFile(tiff, "TIFF", false), f.pages) << f.name;
        EXPECT_FALSE(doc.failureHasBox()) << f.name;
        EXPECT_EQ(answer.texts, QStringList()) << f.name;
        EXPECT_EQ(doc.m_strFilePath, tiff) << f.name;
        for (int i = 0; i < doc.m_listImages.size(); ++i) {
            const tagTImageInfo& page = doc.m_listImages.at(i);
            EXPECT_EQ(page.nPage, i + 1) << f.name;
            EXPECT_EQ(page.nPageCount, f.pages) << f.name;
            EXPECT_EQ(QSize(page.nWidth, page.nHeight), QSize(f.width, f.height)) << f.name << ", page " << i + 1;
            EXPECT_EQ(page.nDpi, f.dpi) << f.name << ", page " << i + 1;
            EXPECT_TRUE(QFileInfo::exists(page.strImagePath)) << f.name << ", page " << i + 1;
        }
        doc.ClearFile();
    }
    EXPECT_EQ(workFiles().filter(".bmp").size(), 0);
}

// A page the JPEG tool converted is listed or refused with the message, never dropped without a word: a page
// image nothing can read refuses its file.
TEST_F(Document, AConvertedPageThatCannotBeReadIsRefused)
{
    ASSERT_TRUE(makeJpeg(in("p.jpg"), 200, 100, false, 100));
    kovrel_testing::StubPrograms stubs;
    stubs.add("unreadable", "printf 'BM not a page' > \"$4\"\nexit 1\n");
    g_strtoolname = QString::fromStdString(stubs.folder() + "/unreadable");
    const QStringList before = workFiles();
    ModalAnswer answer;
    ImageProcess doc;
    EXPECT_EQ(doc.OpenExistFile(in("p.jpg"), "JPG", false), 0);
    g_strtoolname = QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool"));
    EXPECT_TRUE(doc.failureHasBox());
    EXPECT_EQ(answer.texts, QStringList{QString::fromUtf8("文件打开失败！")});
    EXPECT_EQ(workFiles(), before);
}

TEST_F(Document, PdfPagesSkipOneThatFailsToRender)
{
    const QString pdf = in("three pages.pdf");
    ASSERT_TRUE(makePdf(pdf, {"One", "Two", "Three"}));
    scansvr_test::ProgramRoot programs;
    kovrel_testing::StubPrograms stubs;
    // Ghostscript fails on page 2 only.
    stubs.add(kovrel::Program::Ghostscript,
              "for a in \"$@\"; do [ \"$a\" = -dFirstPage=2 ] && exit 1; done\nexec /usr/bin/gs \"$@\"\n");
    ModalAnswer answer;
    ImageProcess doc;
    QSignalSpy shown(&doc, &ImageProcess::SetImage_sig);
    ASSERT_EQ(doc.OpenExistFile(pdf, "PDF", false), 2);
    // The warning names the file and the page.
    EXPECT_EQ(answer.texts, QStringList{QString::fromUtf8("警告\nthree pages.pdf\n页面 2")});
    ASSERT_EQ(doc.m_listImages.size(), 2);
    EXPECT_EQ(doc.m_listImages.at(0).nPage, 1);
    EXPECT_EQ(doc.m_listImages.at(1).nPage, 3);
    for (const tagTImageInfo& page : doc.m_listImages) {
        EXPECT_EQ(page.nPageCount, 3);
        EXPECT_EQ(page.nWidth, 1400);
        EXPECT_EQ(page.nHeight, 1920);
        EXPECT_EQ(page.nDpi, 200);
        EXPECT_EQ(page.nWidthMM, 177);
        EXPECT_TRUE(page.strType.isEmpty());
        EXPECT_TRUE(QRegularExpression(QString("/pdf_\\d{14}(-\\d+)?_%1\\.png$").arg(page.nPage))
                        .match(page.strImagePath)
                        .hasMatch())
            << page.strImagePath;
    }
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(doc.m_nTotalPages, 2);
    EXPECT_EQ(doc.m_strFilePath, pdf);
    EXPECT_FALSE(g_bSaveImageCancle);

    // A file Ghostscript cannot count: the open fails with the message.
    writeAll(in("bad.pdf"), "%PDF-1.4\nnothing\n");
    ImageProcess bad;
    EXPECT_EQ(bad.OpenExistFile(in("bad.pdf"), "PDF", false), 0);
    EXPECT_EQ(answer.texts.last(), QString::fromUtf8("文件打开失败！"));
}

// Every failure of an opening is told as its cause says, whichever road the file takes: each ends with its cause
// and with the refusal box "文件打开失败！" (a cancel alone has none), a crashed tool as a timed-out one, a
// damaged file of each kind, a file gone from its name; a quiet document (a try again) shows none of them. A page
// Ghostscript draws with an error of the file's own ("Output may be incorrect") is no failure. A page it hangs on, or
// that ends it on a signal, or that it says it could not draw ("page will be missing" with status 0, a VMerror with
// status 255) costs that page alone: the document opens with the others and one warning names the pages left out;
// when no page is drawn the opening fails. When Ghostscript could not make its own output, on one page or all (real
// Ghostscript writing into a folder that is not there; its device not opened), the whole opening fails for that.
TEST_F(Document, EveryFailureIsToldAsItsCauseSaysOnEveryRoad)
{
    ASSERT_TRUE(makeJpeg(in("scan.jpg"), 200, 100, false, 100));
    ASSERT_TRUE(makePdf(in("three.pdf"), {"One", "Two", "Three"}));
    writeAll(in("broken.pdf"), "%PDF-1.4\nnothing\n");
    writeAll(in("damaged.bmp"), "BM not a bitmap at all");
    writeAll(in("damaged page.pdf"), pdfWithADamagedPage());
    scansvr_test::ProgramRoot programs;
    kovrel_testing::StubPrograms stubs;
    // Each stand-in does what the file "how" tells it, else it is the real program.
    const std::string how = "case $(cat \"$FAKE_DIR/how\" 2>/dev/null) in\n";
    const std::string tool = kovrel_testing::programPath("kovrel_jpegtool");
    stubs.add("kovrel_jpegtool", how + "  tool-crash) kill -SEGV $$;;\n  tool-slow) exec sleep 60;;\n"
                                       "  tool-damaged) exit 2;;\n  tool-bounds) exit 3;;\n"
                                       "  tool-room) echo needed 4096; exit 4;;\n"
                                       "  tool-never) echo needed 4611686018427387904; exit 4;;\n"
                                       "  tool-memory) exit 4;;\nesac\nexec \"" + tool + "\" \"$@\"\n");
    stubs.add(kovrel::Program::Qpdf,
              how + "  count-killed) kill -KILL $$;;\n  count-slow) exec sleep 60;;\nesac\nexec /usr/bin/qpdf \"$@\"\n");
    // "missing" does what Ghostscript does when it cannot draw a page: a blank page image, its words, status 0.
    const std::string missing =
        "missing() {\n  out=; prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
        "  /usr/bin/gs -q -dSAFER -dBATCH -dNOPAUSE -g1400x1920 -sDEVICE=png16m -o \"$out\" -c showpage\n"
        "  echo '   **** Error: Page drawing error occurred.'\n"
        "  echo '               Could not draw this page at all, page will be missing in the output.'\n"
        "  exit 0\n}\n";
    // "noFile" has the real Ghostscript write its page image into a folder that is not there.
    const std::string noFile = "prev=; for a in \"$@\"; do shift; if [ \"$prev\" = -o ]; then "
                               "set -- \"$@\" /nonexistent/page.png; else set -- \"$@\" \"$a\"; fi; prev=$a; done";
    stubs.add(kovrel::Program::Ghostscript,
              missing + how +
                  "  render-killed) case \" $* \" in *\" -dFirstPage=2 \"*) kill -KILL $$;; esac;;\n"
                  "  render-slow) case \" $* \" in *\" -dFirstPage=2 \"*) exec sleep 60;; esac;;\n"
                  "  render-missing) case \" $* \" in *\" -dFirstPage=2 \"*) missing \"$@\";; esac;;\n"
                  "  render-vmerror) case \" $* \" in *\" -dFirstPage=2 \"*) "
                  "echo 'Unrecoverable error: VMerror in --runpdf--'; exit 255;; esac;;\n"
                  "  render-missing-1-3) case \" $* \" in\n"
                  "    *\" -dFirstPage=1 \"*|*\" -dFirstPage=3 \"*) missing \"$@\";;\n  esac;;\n"
                  "  render-missing-all) missing \"$@\";;\n"
                  "  render-no-file) " + noFile + ";;\n"
                  "  render-no-file-2) case \" $* \" in *\" -dFirstPage=2 \"*) " + noFile + ";; esac;;\n"
                  "  render-device-2) case \" $* \" in *\" -dFirstPage=2 \"*) "
                  "echo '**** Unable to open the initial device, quitting.' >&2; exit 1;; esac;;\n"
                  "esac\nexec /usr/bin/gs \"$@\"\n");
    g_strtoolname = QString::fromStdString(stubs.folder() + "/kovrel_jpegtool");
    const ProgramTimeLimits limits = g_timeLimits;
    const auto byThread = [](ImageProcess& doc, const QString& path, bool quiet) {
        ImageProcessThread thread;
        thread.SetInfo(&doc, path, false, false);
        thread.m_bRetry = quiet;
        return thread.ProcessScanFile() ? doc.GetPageNumber() : 0;
    };
    const struct Case {
        const char* how;
        const char* file;
        const char* type;
        OpenCause cause;
        bool box;                       // the refusal box
        int pages = -1;                 // the pages opened (-1: all of a file that opens, else none)
        const char* leftOut = nullptr;  // the pages the warning names
    } cases[] = {
        {"", "scan.jpg", "JPG", OpenCause::Done, false},
        {"tool-crash", "scan.jpg", "JPG", OpenCause::ProgramFailed, true},
        {"tool-slow", "scan.jpg", "JPG", OpenCause::OutOfTime, true},
        {"tool-damaged", "scan.jpg", "JPG", OpenCause::NotValid, true},
        {"tool-bounds", "scan.jpg", "JPG", OpenCause::BeyondBounds, true},
        {"tool-room", "scan.jpg", "JPG", OpenCause::NoRoomNow, true},
        {"tool-never", "scan.jpg", "JPG", OpenCause::NeverFits, true},
        {"tool-memory", "scan.jpg", "JPG", OpenCause::OutOfMemory, true},
        {"", "three.pdf", "PDF", OpenCause::Done, false},
        {"count-killed", "three.pdf", "PDF", OpenCause::ProgramFailed, true},
        {"count-slow", "three.pdf", "PDF", OpenCause::OutOfTime, true},
        {"render-killed", "three.pdf", "PDF", OpenCause::Done, false, 2, "2"},  // page 2's only, every time
        {"render-slow", "three.pdf", "PDF", OpenCause::Done, false, 2, "2"},    // page 2 never ends
        {"render-missing", "three.pdf", "PDF", OpenCause::Done, false, 2, "2"},  // page 2 never drawn
        {"render-vmerror", "three.pdf", "PDF", OpenCause::Done, false, 2, "2"},
        {"render-missing-1-3", "three.pdf", "PDF", OpenCause::Done, false, 1, "1, 3"},
        {"render-missing-all", "three.pdf", "PDF", OpenCause::ProgramFailed, true},
        {"render-no-file", "three.pdf", "PDF", OpenCause::WorkFileFailed, true},
        {"render-no-file-2", "three.pdf", "PDF", OpenCause::WorkFileFailed, true},
        {"render-device-2", "three.pdf", "PDF", OpenCause::ProgramFailed, true},
        {"", "damaged page.pdf", "PDF", OpenCause::Done, false},
        {"", "broken.pdf", "PDF", OpenCause::NotValid, true},
        {"", "damaged.bmp", "BMP", OpenCause::NotValid, true},
        {"", "gone.jpg", "JPG", OpenCause::FileGone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.how);
        kovrel_testing::writeFile(stubs.folder() + "/how", c.how);
        // Only the program that is to run out of time has a short limit.
        g_timeLimits = limits;
        if (std::string(c.how) == "tool-slow")
            g_timeLimits.jpegTool = 1000;
        if (std::string(c.how) == "count-slow")
            g_timeLimits.pageCount = 1000;
        // The pages that do render must within it, whatever the machine's load: grown by the slowdown.
        if (std::string(c.how) == "render-slow")
            g_timeLimits.pageRender = kovrel_testing::grownMs(2000);
        const int pages = c.pages >= 0 ? c.pages : c.cause == OpenCause::Done ? QString(c.type) == "PDF" ? 3 : 1 : 0;
        QStringList boxes;
        if (c.box)
            boxes = QStringList({GetString(51), GetString(51)});
        if (c.leftOut != nullptr) {
            const QString warning = QString::fromUtf8("警告\n%1\n页面 %2").arg(c.file, c.leftOut);
            boxes = QStringList({warning, warning});
        }
        for (bool quiet : {false, true}) {
            // The opening itself, and the processing thread's road, where a file gone from its name is found first.
            ModalAnswer answer;
            ImageProcess doc;
            doc.setQuiet(quiet);
            EXPECT_EQ(doc.OpenExistFile(in(c.file), c.type, false), pages);
            EXPECT_EQ(doc.openCause(), c.cause);
            doc.ClearFile();
            ImageProcess threadDoc;
            EXPECT_EQ(byThread(threadDoc, in(c.file), quiet), pages);
            EXPECT_EQ(threadDoc.openCause(), c.cause);
            threadDoc.ClearFile();
            EXPECT_EQ(answer.texts, quiet ? QStringList() : boxes) << quiet;
        }
    }
    g_timeLimits = limits;
    g_strtoolname = QString::fromStdString(tool);
}

TEST_F(Document, TurningPages)
{
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    ASSERT_TRUE(image.save(in("turn.bmp")));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(in("turn.bmp"), "BMP", false), 1);
    const tagTImageInfo opened = doc.m_listImages.first();
    QSignalSpy shown(&doc, &ImageProcess::SetImage_sig);

    doc.RotateCurrent(2, 0);
    tagTImageInfo page = doc.m_listImages.first();
    EXPECT_EQ(page.strImagePath, insertBeforeSuffix(opened.strImagePath, "_r"));
    EXPECT_EQ(page.strPrevPath, opened.strImagePath);
    EXPECT_TRUE(page.bChanged);
    EXPECT_EQ(page.nRotate, 90);
    EXPECT_EQ(page.nWidth, 40);
    EXPECT_EQ(page.nHeight, 60);
    EXPECT_EQ(page.nWidthMM, opened.nHeightMM);
    EXPECT_EQ(shown.size(), 1);
    // Turned clockwise: the black top-left pixel goes to the top-right corner.
    EXPECT_EQ(qGray(QImage(page.strImagePath).pixel(39, 0)), 0);
    EXPECT_TRUE(doc.IsFileChange());

    // A second turn overwrites the "_r" file.
    ASSERT_TRUE(doc.Rotate(1, 0));
    page = doc.m_listImages.first();
    EXPECT_EQ(page.strImagePath, page.strPrevPath);
    EXPECT_EQ(page.nRotate, 360);
    ASSERT_TRUE(doc.Rotate(3, 0));
    EXPECT_EQ(doc.m_listImages.first().nRotate, 540);

    // A page whose image is gone keeps its record.
    QFile::remove(page.strImagePath);
    const tagTImageInfo kept = doc.m_listImages.first();
    EXPECT_FALSE(doc.Rotate(2, 0));
    EXPECT_EQ(doc.m_listImages.first().nRotate, kept.nRotate);
    EXPECT_EQ(doc.m_listImages.first().strImagePath, kept.strImagePath);
    EXPECT_FALSE(doc.Rotate(2, 5));
    doc.RotateCurrent(2, -1);
}

TEST_F(Document, SavingAsImagesAndTiff)
{
    const QString tiff = in("two.tif");
    ASSERT_TRUE(makeTiff(tiff, 2, 50, 30));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(tiff, "TIF", false), 2);
    const QString out = folders.in("out/out.bmp");
    QDir().mkpath(QFileInfo(out).path());

    ASSERT_TRUE(doc.saveFile(out, "BMP"));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(QImage(in("out/out_0.bmp")).size(), QSize(50, 30));
    EXPECT_EQ(QImage(in("out/out_1.bmp")).size(), QSize(50, 30));

    ASSERT_TRUE(doc.saveFile(in("out/a.jpg"), "JPG"));
    for (int i = 0; i < 2; ++i) {
        std::string text;
        EXPECT_EQ(run({"djpeg", "-outfile", str(in("out/check.ppm")), str(in(QString("out/a_%1.jpg").arg(i).toLatin1()))},
                      &text),
                  0)
            << text;
    }

    {
        RecordingTool tool;
        ASSERT_TRUE(doc.saveFile(in("out/all.tiff"), "TIFF"));
        const QStringList lines = tool.listCopy().split('\n');
        ASSERT_EQ(lines.size(), 3);  // two paths, each ended by a line end
        EXPECT_EQ(lines.at(0), doc.m_listImages.at(0).strImagePath);
        EXPECT_EQ(lines.at(1), doc.m_listImages.at(1).strImagePath);
        EXPECT_TRUE(lines.at(2).isEmpty());
        EXPECT_TRUE(tool.calls().contains(" TIFF " + g_strWorkPath + "/tifflist")) << str(tool.calls());
    }
    std::string info;
    ASSERT_EQ(run({"tiffinfo", str(in("out/all.tiff"))}, &info), 0);
    EXPECT_EQ(QString::fromStdString(info).count("TIFF Directory at offset"), 2);
    EXPECT_EQ(workFiles().filter("tifflist").size(), 0);

    // One page as BMP: the file itself.
    ImageProcess one;
    ASSERT_TRUE(makeJpeg(in("one.jpg"), 40, 40, false, 100));
    ASSERT_EQ(one.OpenExistFile(in("one.jpg"), "JPG", false), 1);
    ASSERT_TRUE(one.saveFile(in("out/single.bmp"), "BMP"));
    EXPECT_EQ(QImage(in("out/single.bmp")).size(), QSize(40, 40));

    // A missing folder is reported for the browser to tell; a format Qt cannot write is told at once.
    ModalAnswer answer;
    SaveReport report;
    EXPECT_FALSE(one.saveFile(in("no/such/folder/x.bmp"), "BMP", nullptr, nullptr, &report));
    ASSERT_EQ(report.failed.size(), 1);
    EXPECT_EQ(report.failed[0].file, in("no/such/folder/x.bmp"));
    EXPECT_EQ(report.failed[0].fault, SaveFault::NoFolder);
    EXPECT_FALSE(one.saveFile(in("out/x.xyz"), "XYZ"));
    EXPECT_EQ(answer.texts, QStringList({QString::fromUtf8("当前系统不支持此格式的保存")}));
}

// Saving beneath the FTP root, over the received file after a turn and as new files beside it: each file is the
// user's alone whatever the umask, and the document follows its file. A folder of the root swapped for a link to a
// private folder takes nothing.
TEST_F(Document, SavesIntoTheRootArePrivateAndStayInside)
{
    const QString root = in("root");
    const QString outside = in("private");
    ASSERT_TRUE(QDir().mkpath(root + "/d") && QDir().mkpath(outside));
    const QString scan = root + "/d/scan.jpg";
    ASSERT_TRUE(makeJpeg(scan, 300, 200, false, 200));
    ASSERT_EQ(chmod(str(scan).c_str(), 0600), 0);
    g_strRootPath = root;
    const mode_t old = umask(022);
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(scan, "JPG", false), 1);
    ASSERT_TRUE(doc.Rotate(2, 0));
    struct Case {
        QString path;
        QString format;
        QSize size;
    };
    const Case cases[] = {
        {scan, "JPG", QSize(200, 300)},
        {root + "/d/scan.bmp", "BMP", QSize(200, 300)},
        {root + "/scan.pdf", "PDF", QSize()},
        {root + "/d/scan.tiff", "TIFF", QSize()},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(doc.saveFile(c.path, c.format)) << c.path;
        struct stat st;
        ASSERT_EQ(lstat(str(c.path).c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.path;
        if (c.size.isValid()) {
            EXPECT_EQ(QImageReader(c.path).size(), c.size) << c.path;
        }
    }
    struct stat saved;
    ASSERT_EQ(stat(str(scan).c_str(), &saved), 0);
    EXPECT_EQ(doc.receivedFacts().inode, saved.st_ino);
    // Nothing of the saves stays in the working folder.
    EXPECT_EQ(QDir(g_strWorkPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

    ASSERT_EQ(rename(str(root + "/d").c_str(), str(root + "/moved").c_str()), 0);
    ASSERT_EQ(symlink(str(outside).c_str(), str(root + "/d").c_str()), 0);
    {
        // The folder's name is a link now: nothing is written through it, and the save says so.
        SaveReport report;
        EXPECT_FALSE(doc.saveFile(scan, "JPG", nullptr, nullptr, &report));
        EXPECT_FALSE(doc.saveFile(root + "/d/new.bmp", "BMP", nullptr, nullptr, &report));
        EXPECT_EQ(report.written, QStringList());
        ASSERT_EQ(report.failed.size(), 2);
        EXPECT_EQ(report.failed[0].file, scan);
        EXPECT_EQ(report.failed[1].file, root + "/d/new.bmp");
    }
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    umask(old);
    g_strRootPath = "/";
}

// A root on a file system that numbers its files anew (FAT, exFAT, FUSE): after a renumbering the document still
// knows its received file, which nothing holds: the unchanged PDF is saved as a copy of it and the file can be
// removed. A copy of the same bytes put under its name meanwhile is neither copied nor removed.
TEST_F(Document, AReceivedFileStaysTheDocumentsWhenInodesAreNumberedAnew)
{
    struct Renumbering {
        ~Renumbering() { g_strRootPath = "/"; }
        scansvr_test::RenumberedInodes inodes;
    } renumbering;
    const QString root = in("root");
    const QString pdf = root + "/d/scan.pdf";
    const QString copy = root + "/d/copy.pdf";
    g_strRootPath = root;
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "a copy under its name" : "the received file");
        QDir(root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root + "/d"));
        ASSERT_TRUE(makePdf(pdf, {"First", "Second"}));
        const QByteArray bytes = readAll(pdf);
        ImageProcess doc;
        ASSERT_EQ(doc.OpenExistFile(pdf, "PDF", false), 2);
        renumbering.inodes.renumber();
        if (swapped) {
            ASSERT_EQ(rename(str(pdf).c_str(), str(root + "/kept.pdf").c_str()), 0);
            ASSERT_TRUE(QFile::copy(root + "/kept.pdf", pdf));
        }
        {
            ModalAnswer answer;
            EXPECT_EQ(doc.saveFile(copy, "PDF"), !swapped);
        }
        EXPECT_EQ(QFileInfo::exists(copy), !swapped);
        if (!swapped) {
            EXPECT_EQ(readAll(copy), bytes);
        }
        RootFolder folder;
        ASSERT_TRUE(folder.open(root, root + "/d"));
        EXPECT_EQ(folder.removeFile("scan.pdf", doc.receivedFacts()), !swapped);
        EXPECT_EQ(QFileInfo::exists(pdf), swapped);
    }
}

TEST_F(Document, SavingAsPdf)
{
    const QString pdf = in("received.pdf");
    ASSERT_TRUE(makePdf(pdf, {"First", "Second", "Third"}));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(pdf, "PDF", false), 3);

    // Unchanged: to its own path nothing is written, elsewhere a byte-for-byte copy.
    const QDateTime before = QFileInfo(pdf).lastModified();
    ASSERT_TRUE(doc.saveFile(pdf, "PDF"));
    EXPECT_EQ(QFileInfo(pdf).lastModified(), before);
    ASSERT_TRUE(doc.saveFile(in("copy.pdf"), "PDF"));
    EXPECT_EQ(readAll(in("copy.pdf")), readAll(pdf));

    // Turned: every page is converted on its own, one image page per page.
    ASSERT_TRUE(doc.Rotate(2, 1));
    const QString mixed = in("mixed.pdf");
    ASSERT_TRUE(doc.saveFile(mixed, "PDF"));
    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", str(mixed)}, &out), 0) << out;
    ASSERT_EQ(run({"pdfimages", "-list", str(mixed)}, &out), 0);
    const QStringList rows = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(rows.size(), 3) << out;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(rows.at(i).simplified().startsWith(QString("%1 %2 image").arg(i + 1).arg(i))) << str(rows.at(i));
    EXPECT_TRUE(rows.at(1).contains(QRegularExpression("image\\s+1920\\s+1400"))) << str(rows.at(1));
    // The one-page PDFs are gone.
    EXPECT_EQ(workFiles().filter(".pdf").size(), 0);
    EXPECT_TRUE(QFileInfo::exists(pdf));

    // A JPEG document as PDF.
    ImageProcess jpeg;
    ASSERT_TRUE(makeJpeg(in("photo.jpg"), 850, 1100, false, 100));
    ASSERT_EQ(jpeg.OpenExistFile(in("photo.jpg"), "JPG", false), 1);
    ASSERT_TRUE(jpeg.saveFile(in("photo.pdf"), "PDF"));
    ASSERT_EQ(run({"pdfinfo", str(in("photo.pdf"))}, &out), 0);
    EXPECT_NE(out.find("612 x 792 pts"), std::string::npos) << out;
    ASSERT_TRUE(jpeg.SaveImageToPDF(in("first.pdf")));
    EXPECT_EQ(run({"qpdf", "--check", str(in("first.pdf"))}, &out), 0) << out;
}

TEST_F(Document, PageWhoseJpegConversionFailsIsNeverEmbeddedAsJpeg)
{
    ImageProcess doc;
    ASSERT_TRUE(makeJpeg(in("p.jpg"), 200, 100, false, 100));
    ASSERT_EQ(doc.OpenExistFile(in("p.jpg"), "JPG", false), 1);
    kovrel_testing::StubPrograms stubs;
    stubs.add("badtool", "exit 2\n");
    g_strtoolname = QString::fromStdString(stubs.folder() + "/badtool");
    // Qt's JPEG writer takes over.
    QString onePage;
    ASSERT_TRUE(doc.ConvertOnePage(doc.m_listImages.first(), onePage));
    std::string out;
    ASSERT_EQ(run({"pdfimages", "-list", str(onePage)}, &out), 0);
    EXPECT_NE(out.find("jpeg"), std::string::npos) << out;
    // A page image that no writer can turn into a JPEG fails the save.
    tagTImageInfo gone = doc.m_listImages.first();
    gone.strImagePath = in("missing.bmp");
    EXPECT_FALSE(doc.ConvertOnePage(gone, onePage));
    g_strtoolname = QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool"));
}

TEST_F(Document, OfdPackageOfTwoPages)
{
    const QString tiff = in("two & more <pages>.tif");
    ASSERT_TRUE(makeTiff(tiff, 2, 60, 40));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(tiff, "TIF", false), 2);
    // Files that must survive whatever the package is called.
    writeAll(folders.data() + "/Config.dat", "keep");
    const QString target = in("two.ofd");
    ASSERT_TRUE(doc.saveFile(target, "OFD"));

    std::string out;
    ASSERT_EQ(run({"unzip", "-t", str(target)}, &out), 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    ASSERT_EQ(run({"zipinfo", "-1", str(target)}, &out), 0);
    const QStringList entries = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
    const QString image1 = QFileInfo(doc.m_listJpegImages.at(0).strImagePath).fileName();
    const QString image2 = QFileInfo(doc.m_listJpegImages.at(1).strImagePath).fileName();
    EXPECT_EQ(entries, QStringList({"Doc_0/", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml", "Doc_0/Pages/",
                                    "Doc_0/Pages/Page_0/", "Doc_0/Pages/Page_0/Content.xml", "Doc_0/Pages/Page_1/",
                                    "Doc_0/Pages/Page_1/Content.xml", "Doc_0/Res/", "Doc_0/Res/" + image1,
                                    "Doc_0/Res/" + image2, "OFD.xml"}));
    EXPECT_TRUE(image1.endsWith(".jpeg"));

    auto part = [&](const QString& entry) {
        std::string text;
        EXPECT_EQ(run({"unzip", "-p", str(target), str(entry)}, &text), 0);
        return QString::fromStdString(text);
    };
    const QString xmlFolder = in("xml");
    QDir().mkpath(xmlFolder);
    for (const QString& entry : entries) {
        if (!entry.endsWith(".xml"))
            continue;
        const QString text = part(entry);
        EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:")) << str(entry);
        EXPECT_FALSE(text.contains('\n')) << str(entry);
        const QString copy = xmlFolder + "/" + QString(entry).replace('/', '_');
        writeAll(copy, text.toUtf8());
        std::string lint;
        EXPECT_EQ(run({"xmllint", "--noout", str(copy)}, &lint), 0) << str(entry) << lint;
    }
    const QString document = part("Doc_0/Document.xml");
    EXPECT_TRUE(document.contains("<ofd:MaxUnitID>8</ofd:MaxUnitID>"));
    EXPECT_TRUE(document.contains("<ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>"));
    EXPECT_TRUE(document.contains("<ofd:Page ID=\"3\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
                                  "<ofd:Page ID=\"4\" BaseLoc=\"Pages/Page_1/Content.xml\"/>"));
    const QString resources = part("Doc_0/DocumentRes.xml");
    EXPECT_TRUE(resources.contains("<ofd:MultiMedia ID=\"1\" Type=\"Image\" Format=\"JPG\">"));
    EXPECT_TRUE(resources.contains("<ofd:MultiMedia ID=\"2\" Type=\"Image\" Format=\"JPG\">"));
    // The images are named as the page images are, whatever the received file's name.
    EXPECT_TRUE(resources.contains("<ofd:MediaFile>" + image1 + "</ofd:MediaFile>")) << str(resources);
    EXPECT_TRUE(resources.contains("<ofd:MediaFile>" + image2 + "</ofd:MediaFile>")) << str(resources);
    const QString page1 = part("Doc_0/Pages/Page_1/Content.xml");
    EXPECT_TRUE(page1.contains("<ofd:Layer ID=\"7\" Type=\"Body\"><ofd:ImageObject ID=\"8\" CTM=\"5.00000 0 0 3.00000 0 0\" "
                               "Boundary=\"0 0 5.00000 3.00000\" ResourceID=\"2\"/>"))
        << str(page1);
    // The image resources are the JPEG renditions, byte for byte.
    std::string image;
    ASSERT_EQ(run({"unzip", "-p", str(target), str("Doc_0/Res/" + image2)}, &image), 0);
    EXPECT_EQ(QByteArray::fromStdString(image), readAll(doc.m_listJpegImages.at(1).strImagePath));

    // No working folder stays behind, the data folder keeps its files.
    EXPECT_TRUE(QDir(g_strWorkPath).entryList({"ofd-*"}, QDir::Dirs).isEmpty());
    EXPECT_EQ(readAll(folders.data() + "/Config.dat"), "keep");
}

TEST_F(Document, OfdOfOnePageAndTargetsNamedLikeFolders)
{
    const QString tiff = in("five.tif");
    ASSERT_TRUE(makeTiff(tiff, 5, 30, 20));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(tiff, "TIF", false), 5);
    ASSERT_TRUE(doc.SaveAsOfd(in("page3.ofd"), "page3", 2));
    std::string out;
    ASSERT_EQ(run({"zipinfo", "-1", str(in("page3.ofd"))}, &out), 0);
    EXPECT_NE(out.find("Doc_0/Pages/Page_0/Content.xml"), std::string::npos);
    EXPECT_EQ(out.find("Page_1"), std::string::npos);
    std::string document;
    ASSERT_EQ(run({"unzip", "-p", str(in("page3.ofd")), "Doc_0/Document.xml"}, &document), 0);
    EXPECT_NE(document.find("<ofd:MaxUnitID>4</ofd:MaxUnitID>"), std::string::npos);
    EXPECT_NE(document.find("<ofd:Page ID=\"2\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"), std::string::npos);
    EXPECT_NE(out.find(QFileInfo(doc.m_listJpegImages.at(2).strImagePath).fileName().toStdString()), std::string::npos);

    // Targets named ".ofd" and "...ofd" inside the data folder wipe nothing.
    writeAll(folders.data() + "/Config.dat", "keep");
    for (const char* name : {"/.ofd", "/...ofd"}) {
        ASSERT_TRUE(doc.saveFile(folders.data() + name, "OFD")) << name;
        EXPECT_EQ(readAll(folders.data() + "/Config.dat"), "keep") << name;
        EXPECT_TRUE(QFileInfo(g_strWorkPath).isDir()) << name;
        EXPECT_EQ(doc.GetPageNumber(), 5);
        EXPECT_TRUE(QFileInfo::exists(doc.m_listImages.at(4).strImagePath));
    }
    EXPECT_FALSE(doc.SaveAsOfd(in("x.ofd"), "x", 7));
}

TEST_F(Document, TheMergeOfUnchangedPages)
{
    const QString a = in("a.pdf");
    ASSERT_TRUE(makePdf(a, {"AlphaOne", "AlphaTwo", "AlphaThree"}));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(a, "PDF", false), 3);
    QStringList files;
    doc.GetFileList(files, {2, 9, 1});
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files.at(0).endsWith("_2.png")) << files.at(0);
    EXPECT_EQ(QImageReader(files.at(1)).size(), QSize(1400, 1920));

    // Unchanged pages come from their file, a turned one is left out.
    ASSERT_TRUE(doc.Rotate(3, 1));
    ASSERT_TRUE(doc.MergePDFFile(in("merged.pdf")));
    std::string text;
    ASSERT_EQ(run({"pdftotext", str(in("merged.pdf")), "-"}, &text), 0);
    EXPECT_EQ(QString::fromStdString(text).simplified(), "AlphaOne AlphaThree");
    EXPECT_FALSE(doc.MergePDFFile(QString()));
}

}  // namespace
