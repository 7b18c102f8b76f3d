// OCR save jobs with the real Tesseract (and a recording stand-in for the edge cases), orientation check, runOCR.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTransform>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Common/Utils.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "Document/SaveImageThread.h"
#include "TestSupport.h"
#include "testing/TestEnv.h"

using namespace scansvr_test;

namespace {

const char* const kDigits = "2718 2818 2845 9045";

// Fixed paths under a private KOVREL_ROOT: the OCR program and its data are
// Debian's, the JPEG tool is the build's.
class OcrRoot {
public:
    OcrRoot()
    {
        const std::string root = m_root.path();
        QDir().mkpath(QString::fromStdString(root + "/opt/kovrel/com.kovrel.kovrel/share"));
        QDir().mkpath(QString::fromStdString(root + "/opt/apps/com.kovrel.kovrel/files/bin"));
        QFile::link("/usr/bin/tesseract", QString::fromStdString(root + "/opt/kovrel/com.kovrel.kovrel/share/tesseract"));
        QFile::link(tessdata(), QString::fromStdString(root + "/opt/kovrel/com.kovrel.kovrel/share/tessdata"));
        QFile::link(QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool")),
                    QString::fromStdString(root + "/opt/apps/com.kovrel.kovrel/files/bin/kovrel_jpegtool"));
        setenv("KOVREL_ROOT", root.c_str(), 1);
        ConfigurePath();
    }
    ~OcrRoot()
    {
        unsetenv("KOVREL_ROOT");
        g_strtoolname = QString::fromStdString(kovrel_testing::programPath("kovrel_jpegtool"));
    }
    static QString tessdata()
    {
        for (const char* folder : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"}) {
            if (QFileInfo(folder).isDir())
                return folder;
        }
        return "/usr/share/tesseract-ocr/5/tessdata";
    }

private:
    kovrel_testing::TempDir m_root{"kovrel-root"};
};

class Ocr : public ::testing::Test {
protected:
    void TearDown() override { g_bSaveImageCancle = false; }

    // A 24-bit page image with a line of digits and a line of words, rendered by Ghostscript at 300 dpi.
    tagTImageInfo textPage(const QString& name, int turn = 0)
    {
        const QString ps = folders.in(name + ".ps");
        writeAll(ps, QByteArray("%!PS\n/Helvetica findfont 40 scalefont setfont 30 60 moveto (") + kDigits +
                         ") show 30 20 moveto (Receipt number 7531) show showpage\n");
        const QString png = folders.in(name + ".png");
        EXPECT_EQ(run({"gs", "-q", "-dSAFER", "-sDEVICE=png16m", "-r300", "-g1800x500", "-o", str(png), str(ps)}), 0);
        QImage image = QImage(png).convertToFormat(QImage::Format_RGB888);
        if (turn != 0)
            image = image.transformed(QTransform().rotate(turn));
        return pageOf(image, name);
    }
    tagTImageInfo pageOf(const QImage& image, const QString& name)
    {
        tagTImageInfo page;
        EnsureWorkPath();
        page.strImagePath = g_strWorkPath + "/" + name + ".bmp";
        EXPECT_TRUE(image.save(page.strImagePath, "BMP"));
        page.strPrevPath = page.strImagePath;
        page.nDpi = 300;
        page.nPage = 1;
        page.nPageCount = 1;
        return page;
    }
    tagTImageInfo whitePage(const QString& name)
    {
        QImage image(600, 400, QImage::Format_RGB888);
        image.fill(Qt::white);
        return pageOf(image, name);
    }
    std::unique_ptr<SaveImageThread> job(const tagTImageInfo& page, const QString& out, const char* format)
    {
        tagSaveImagePara para;
        para.nPageCount = 1;
        para.strOutPath = out;
        para.strFormat = format;
        para.ocrPage = page;
        para.listImages = {page};
        auto thread = std::make_unique<SaveImageThread>();
        thread->SetSaveInfo(para);
        return thread;
    }
    QStringList workFiles() const { return QDir(g_strWorkPath).entryList(QDir::Files); }

    DocFolders folders;
    OcrRoot root;
};

TEST_F(Ocr, TextAndSearchablePdfOfOnePage)
{
    const tagTImageInfo page = textPage("page");
    const QString text = folders.in("result.txt");
    auto textJob = job(page, text, "txt");
    ASSERT_EQ(textJob->saveAsText(text, kOcrLanguage), 1) << str(folders.log());
    EXPECT_TRUE(QString::fromUtf8(readAll(text)).contains(kDigits)) << str(QString::fromUtf8(readAll(text)));
    // The program got the TIFF copy of the gray copy and the output base without ".txt".
    EXPECT_TRUE(folders.log().contains(g_strWorkPath + "/page_tmp.tiff " + folders.in("result") + " -l chi_sim"))
        << str(folders.log());
    EXPECT_EQ(workFiles(), QStringList{"page.bmp"});

    const QString pdf = folders.in("search able.pdf");
    auto pdfJob = job(page, pdf, "search pdf");
    ASSERT_EQ(pdfJob->saveAsTesseractPdf(kOcrLanguage, pdf), 1);
    std::string found;
    ASSERT_EQ(run({"pdftotext", str(pdf), "-"}, &found), 0);
    EXPECT_NE(found.find(kDigits), std::string::npos) << found;
    EXPECT_EQ(workFiles(), QStringList{"page.bmp"});
}

TEST_F(Ocr, BlankPageCancelAndOrientation)
{
    const tagTImageInfo white = whitePage("white");
    kovrel_testing::StubPrograms stubs;
    stubs.add("tesseract", "exit 0\n");
    const QString realOcr = g_tesseractPath;
    g_tesseractPath = QString::fromStdString(stubs.folder() + "/tesseract");
    auto blank = job(white, folders.in("w.txt"), "txt");
    EXPECT_EQ(blank->saveAsText(folders.in("w.txt"), kOcrLanguage), 0);
    EXPECT_EQ(blank->saveAsTesseractPdf(kOcrLanguage, folders.in("w.pdf")), 0);
    EXPECT_TRUE(stubs.calls().empty());

    const tagTImageInfo page = textPage("cancel");
    g_bSaveImageCancle = true;
    auto cancelled = job(page, folders.in("c.txt"), "txt");
    EXPECT_EQ(cancelled->saveAsText(folders.in("c.txt"), kOcrLanguage), -1);
    EXPECT_EQ(cancelled->saveAsTesseractPdf(kOcrLanguage, folders.in("c.pdf")), -1);
    EXPECT_TRUE(stubs.calls().empty());
    g_bSaveImageCancle = false;

    // A failing program: -1, the copies gone all the same.
    stubs.add("tesseract", "exit 3\n");
    EXPECT_EQ(cancelled->saveAsText(folders.in("c.txt"), kOcrLanguage), -1);
    EXPECT_EQ(workFiles().filter("_tmp").size(), 0);

    // The orientation report, as the program writes it, gives the turn.
    struct Case {
        const char* report;
        int status;
        int result;
    };
    const Case cases[] = {
        {"Page number: 0\nOrientation in degrees: 90\nRotate: 270\n", 0, 270},
        {"Orientation in degrees: 270\n", 0, 90},
        {"Orientation in degrees: 180\n", 0, 180},
        {"Orientation in degrees: 0\n", 0, 1},
        {"Orientation in degrees:  45 \n", 0, 45},
        {"Script: Latin\n", 0, 1},
        {"orientation in degrees: 90\n", 0, 1},
        {"", 0, 0},
        {"Orientation in degrees: 90\n", 1, 0},
    };
    for (const Case& c : cases) {
        writeAll(folders.in("report"), c.report);
        stubs.add("tesseract", "cp \"" + str(folders.in("report")) + "\" \"$2.osd\"\necho noise >&2\nexit " +
                                   std::to_string(c.status) + "\n");
        EXPECT_EQ(cancelled->CheckTextOrientation(page.strImagePath), c.result) << c.report;
    }
    EXPECT_EQ(cancelled->CheckTextOrientation(folders.in("missing.bmp")), 0);
    // No report, error file or TIFF copy stays.
    EXPECT_EQ(workFiles(), QStringList({"cancel.bmp", "white.bmp"}));

    // The real program on a page turned a quarter clockwise reports 90, which gives 270.
    g_tesseractPath = realOcr;
    const tagTImageInfo turned = textPage("turned", 90);
    EXPECT_EQ(cancelled->CheckTextOrientation(turned.strImagePath), 270) << str(folders.log());
}

// Every run of the OCR program, whatever the job, has one thread: several runs already go side by side, and the
// desktop's own limit (or none) is not what a run gets.
TEST_F(Ocr, EveryRunGetsOneThread)
{
    const char* const desktop = getenv("OMP_THREAD_LIMIT");
    const std::string kept = desktop != nullptr ? desktop : "";
    setenv("OMP_THREAD_LIMIT", "8", 1);
    kovrel_testing::StubPrograms stubs;
    stubs.add("tesseract", "echo \"limit=${OMP_THREAD_LIMIT-unset}\" >> \"$FAKE_DIR/limits\"\necho x > \"$2.txt\"\n");
    g_tesseractPath = QString::fromStdString(stubs.folder() + "/tesseract");
    const tagTImageInfo a = textPage("a"), b = textPage("b");
    const auto one = job(a, folders.in("one.txt"), "txt");
    EXPECT_EQ(one->saveAsText(folders.in("one.txt"), kOcrLanguage), 1);
    EXPECT_EQ(one->saveAsTesseractPdf(kOcrLanguage, folders.in("one.pdf")), 1);
    tagSaveImagePara para;
    para.nPageCount = 2;
    para.strOutPath = folders.in("all.txt");
    para.strFormat = "txt";
    para.listImages = {a, b};
    SaveImageThread all;
    all.SetSaveInfo(para);
    EXPECT_EQ(all.saveAllToText(kOcrLanguage), 1);
    EXPECT_EQ(one->CheckTextOrientation(a.strImagePath), 0);
    if (desktop != nullptr)
        setenv("OMP_THREAD_LIMIT", kept.c_str(), 1);
    else
        unsetenv("OMP_THREAD_LIMIT");
    // Text, searchable PDF, all pages in one run, orientation.
    EXPECT_EQ(readAll(QString::fromStdString(stubs.folder() + "/limits")), QByteArray("limit=1\n").repeated(4));
}

TEST_F(Ocr, MultiPageJobsReportEveryPage)
{
    kovrel_testing::StubPrograms stubs;
    stubs.add("tesseract", "cp \"$1\" \"$FAKE_DIR/list.copy\"\necho text > \"$2.txt\"\n");
    g_tesseractPath = QString::fromStdString(stubs.folder() + "/tesseract");
    const tagTImageInfo a = textPage("a"), b = whitePage("b"), c = textPage("c");

    tagSaveImagePara para;
    para.nPageCount = 3;
    para.strOutPath = folders.in("all.txt");
    para.strFormat = "txt";
    para.listImages = {a, b, c};
    auto* thread = new SaveImageThread;
    thread->SetSaveInfo(para);
    QSignalSpy reports(thread, &SaveImageThread::saveProgressReady);
    thread->start();
    ASSERT_TRUE(thread->wait(60000));
    ASSERT_EQ(reports.size(), 3);
    for (const QList<QVariant>& report : reports) {
        EXPECT_EQ(report.at(0).toInt(), 0);
        EXPECT_EQ(report.at(1).toInt(), 3);
        EXPECT_EQ(report.at(2).toInt(), 1);
        EXPECT_EQ(report.at(3).toString(), folders.in("all.txt"));
    }
    delete thread;
    // The blank page is left out: two lines and an empty last line.
    const QStringList lines = QString::fromUtf8(readAll(QString::fromStdString(stubs.folder() + "/list.copy"))).split('\n');
    ASSERT_EQ(lines.size(), 4) << str(lines.join('|'));
    EXPECT_EQ(lines.at(0), g_strWorkPath + "/a_tmp.tiff");
    EXPECT_EQ(lines.at(1), g_strWorkPath + "/c_tmp.tiff");
    EXPECT_TRUE(lines.at(2).isEmpty());
    EXPECT_EQ(workFiles(), QStringList({"a.bmp", "b.bmp", "c.bmp"}));
    EXPECT_TRUE(stubs.calls().find("-c tessedit_create_txt=true") != std::string::npos);

    // Six one-page jobs: at most four programs at once, every job reports.
    stubs.add("tesseract", "echo \"S $(date +%s%3N)\" >> \"$FAKE_DIR/times\"\nsleep 1\n"
                           "echo \"E $(date +%s%3N)\" >> \"$FAKE_DIR/times\"\necho x > \"$2.txt\"\n");
    std::vector<std::unique_ptr<SaveImageThread>> jobs;
    std::atomic<int> finished{0};
    for (int i = 0; i < 6; ++i) {
        jobs.push_back(job(a, folders.in(QString("six%1.txt").arg(i).toLatin1()), "txt"));
        QObject::connect(jobs.back().get(), &SaveImageThread::saveProgressReady,
                         [&finished](int, int total, int ret, QString) {
                             EXPECT_EQ(total, 1);
                             EXPECT_EQ(ret, 1);
                             ++finished;
                         });
    }
    for (auto& j : jobs)
        j->start();
    for (auto& j : jobs)
        ASSERT_TRUE(j->wait(60000));
    EXPECT_EQ(finished.load(), 6);
    const int most = mostAtOnce(QString::fromUtf8(readAll(QString::fromStdString(stubs.folder() + "/times"))));
    EXPECT_LE(most, 4);
    EXPECT_GE(most, 2);
    EXPECT_TRUE(folders.log().contains("msleep(500)"));
    EXPECT_EQ(g_nSaveImgThreadNum.load(), 0);
    // Two runs on one page never shared a copy: nothing is left over.
    EXPECT_EQ(workFiles(), QStringList({"a.bmp", "b.bmp", "c.bmp"}));
}

TEST_F(Ocr, RunOcrOnADocumentPage)
{
    // A received JPEG with the line of digits.
    const tagTImageInfo page = textPage("source");
    const QString jpeg = folders.in("receipt.jpg");
    ASSERT_TRUE(QImage(page.strImagePath).save(jpeg, "JPEG", 95));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(jpeg, "JPG", false), 1);
    QSignalSpy ended(&doc, &ImageProcess::OCREnd_sig);

    doc.runOCR(0, folders.in("receipt.txt"), 5);  // no such page: nothing starts
    kovrel_testing::deliverPendingEvents();
    EXPECT_EQ(ended.size(), 0);

    doc.runOCR(0, folders.in("receipt.txt"), 0);
    ASSERT_TRUE(waitFor("the OCR run's end", [&] { return ended.size() == 1; }, 120000));
    EXPECT_EQ(ended.at(0).at(0).toString(), jpeg);
    EXPECT_EQ(ended.at(0).at(1).toString(), folders.in("receipt.txt"));
    EXPECT_TRUE(QString::fromUtf8(readAll(folders.in("receipt.txt"))).contains(kDigits));
    EXPECT_TRUE(folders.log().contains("finish 1, total 1"));
}

}  // namespace
// A page of a PDF (a PNG page image) is read as a bitmap by the OCR job on its own thread: while the job waits for
// its turn, the window has written nothing; the page is recognised, and the job's copies go with it.
TEST_F(Ocr, APdfPageIsReadAsABitmapOnTheJobsThread)
{
    const QString pdf = folders.in("receipt.pdf");
    ASSERT_TRUE(makePdf(pdf, {kDigits}));
    ImageProcess doc;
    {
        // Ghostscript and qpdf, Debian's, for the opening.
        scansvr_test::ProgramRoot programs;
        ASSERT_EQ(doc.OpenExistFile(pdf, "PDF", false), 1);
    }
    const QStringList pages = workFiles();
    ASSERT_TRUE(doc.m_listImages.at(0).strImagePath.endsWith(".png")) << str(doc.m_listImages.at(0).strImagePath);
    QSignalSpy ended(&doc, &ImageProcess::OCREnd_sig);

    // Every turn taken: the job waits for one.
    g_nSaveImgThreadNum = 4;
    doc.runOCR(0, folders.in("receipt.txt"), 0);
    ASSERT_TRUE(waitFor("the OCR job waiting for a turn", [] { return WaitingWorkers(g_nSaveImgThreadNum) == 1; }));
    EXPECT_EQ(workFiles(), pages);
    g_nSaveImgThreadNum = 0;

    ASSERT_TRUE(waitFor("the OCR run's end", [&] { return ended.size() == 1; }, 120000));
    EXPECT_EQ(ended.at(0).at(1).toString(), folders.in("receipt.txt"));
    // The digits' last group is read (the rendered page's spaces and strokes come out in more than one way).
    EXPECT_TRUE(QString::fromUtf8(readAll(folders.in("receipt.txt"))).contains("9045"))
        << str(QString::fromUtf8(readAll(folders.in("receipt.txt"))));
    EXPECT_EQ(workFiles(), pages);
}


