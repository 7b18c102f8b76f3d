// Page processing threads: four at a time, background removal rewriting the received file, black-and-white, cancel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "Common/Globals.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "Document/ImageProcessThread.h"
#include "ModalAnswer.h"
#include "TestSupport.h"
#include "testing/QtWaits.h"
#include "testing/StubPrograms.h"

using namespace scansvr_test;

namespace {

struct Finished {
    ImageProcess* process;
    QString path;
    bool ok;
    int pages;
};

// Starts one thread per file and serves events until every one reported or the time is up.
class Runner {
public:
    ImageProcessThread* start(const QString& path, bool jpegBw, bool removeBackground)
    {
        documents.push_back(std::make_unique<ImageProcess>());
        auto* thread = new ImageProcessThread;
        thread->SetInfo(documents.back().get(), path, jpegBw, removeBackground);
        QObject::connect(thread, &ImageProcessThread::Finished_sig, thread,
                         [this](ImageProcess* p, QString file, bool ok, int pages) {
                             results.push_back({p, file, ok, pages});
                         },
                         Qt::QueuedConnection);
        QObject::connect(thread, &QThread::finished, [this]() { ++ended; });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        threads.push_back(thread);
        return thread;
    }
    ::testing::AssertionResult waitEnded(int count, int timeoutMs = 120000)
    {
        return waitFor(std::to_string(count) + " processing threads ended", [&] { return ended >= count; }, timeoutMs);
    }
    // Runs one file through a thread of its own: whether it ended with its one result.
    bool runOne(const QString& path, bool jpegBw, bool removeBackground)
    {
        start(path, jpegBw, removeBackground)->start();
        if (!waitEnded(1))
            return false;
        waitFor("the thread's result delivered", [&] { return results.size() == 1; }, 5000);
        return results.size() == 1;
    }
    std::vector<std::unique_ptr<ImageProcess>> documents;
    std::vector<ImageProcessThread*> threads;
    std::vector<Finished> results;
    int ended = 0;
};

class ProcessingThread : public ::testing::Test {
protected:
    void TearDown() override { g_bSaveImageCancle = false; }
    QString in(const char* name) const { return folders.in(name); }
    DocFolders folders;
};

TEST_F(ProcessingThread, SixFilesFourAtATime)
{
    RecordingTool tool(1.5);
    Runner runner;
    for (int i = 0; i < 6; ++i) {
        const QString path = in(QString("scan%1.jpg").arg(i).toLatin1());
        ASSERT_TRUE(makeJpeg(path, 120, 90, false, 200));
        runner.start(path, false, false);
    }
    for (ImageProcessThread* thread : runner.threads)
        thread->start();
    ASSERT_TRUE(runner.waitEnded(6));
    waitFor("the six threads' results delivered", [&] { return runner.results.size() == 6; }, 5000);
    ASSERT_EQ(runner.results.size(), 6u);
    for (const Finished& f : runner.results) {
        EXPECT_TRUE(f.ok) << f.path;
        EXPECT_EQ(f.pages, 1) << f.path;
        EXPECT_EQ(f.process->GetPageNumber(), 1);
        EXPECT_EQ(f.process->m_strFilePath, f.path);
    }
    EXPECT_LE(tool.mostAtOnce(), 4);
    EXPECT_GE(tool.mostAtOnce(), 2);
    EXPECT_TRUE(folders.log().contains("msleep(500)"));
    EXPECT_EQ(g_nImageProcessThreadNum.load(), 0);
}

TEST_F(ProcessingThread, BackgroundRemovalThenBlackAndWhiteThenOpen)
{
    const QString scan = in("scan.jpg");
    ASSERT_TRUE(makeJpeg(scan, 400, 300, false, 200));
    const QByteArray original = readAll(scan);
    RecordingTool tool;
    Runner runner;
    ASSERT_TRUE(runner.runOne(scan, true, true));
    EXPECT_TRUE(runner.results[0].ok);
    EXPECT_FALSE(QFileInfo::exists(scan + ".bak"));
    EXPECT_NE(readAll(scan), original);
    // Opened for the removal, written back as JPEG, turned black and white, opened for the browser.
    QStringList modes;
    for (const QString& line : tool.calls().split('\n', Qt::SkipEmptyParts))
        modes << line.split(' ').value(2);
    EXPECT_EQ(modes, QStringList({"BMP", "JPG", "JPEG_BW", "BMP"})) << tool.calls();
    const QImage result(scan);
    ASSERT_FALSE(result.isNull());
    EXPECT_TRUE(result.isGrayscale());
    EXPECT_GT(qGray(result.pixel(5, 5)), 200);   // the background went white
    EXPECT_LT(qGray(result.pixel(150, 90)), 60);  // the dark block stayed
}

// The removal changes no pixel of a black-and-white page: the received file is neither written nor converted
// again; a colour page is cleaned, written back and opened from what was written.
TEST_F(ProcessingThread, BackgroundRemovalThatChangesNothingWritesNothing)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        QStringList modes;  // the JPEG tool's runs
        bool written;
        int height;  // of the page (Ghostscript may widen a page to a fax width)
    };
    const ScanFacts at200 = scanFacts(Scan::TypedAt200), at600 = scanFacts(Scan::TypedAt600);
    const Case cases[] = {
        {"letter.tif", [](const QString& p) { return makeScan(p, Scan::TypedAt200); }, {"BMP"}, false, at200.height},
        {"letter600.tif", [](const QString& p) { return makeScan(p, Scan::TypedAt600); }, {"BMP"}, false, at600.height},
        {"colour.jpg", [](const QString& p) { return makeJpeg(p, 400, 300, false, 200); }, {"BMP", "JPG", "BMP"},
         true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString scan = in(c.name);
        ASSERT_TRUE(c.make(scan));
        const QByteArray original = readAll(scan);
        struct stat before;
        ASSERT_EQ(stat(scan.toLocal8Bit().constData(), &before), 0);
        RecordingTool tool;
        Runner runner;
        ASSERT_TRUE(runner.runOne(scan, false, true));
        EXPECT_TRUE(runner.results[0].ok);
        EXPECT_EQ(runner.results[0].pages, 1);
        QStringList modes;
        for (const QString& line : tool.calls().split('\n', Qt::SkipEmptyParts))
            modes << line.split(' ').value(2);
        EXPECT_EQ(modes, c.modes) << tool.calls();
        struct stat after;
        ASSERT_EQ(stat(scan.toLocal8Bit().constData(), &after), 0);
        const bool same = after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                          after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && readAll(scan) == original;
        EXPECT_EQ(same, !c.written);
        // The page shown is the page of the file as it now is.
        const ImageProcess& document = *runner.documents.front();
        ASSERT_EQ(document.GetPageNumber(), 1);
        EXPECT_FALSE(document.IsFileChange());
        const QImage page(document.m_listImages.first().strImagePath);
        EXPECT_EQ(page.height(), c.height);
        EXPECT_EQ(document.receivedFacts().inode, after.st_ino);
    }
}

// Every step that rewrites a received file leaves it the user's alone, whatever the umask, with nothing beside it.
TEST_F(ProcessingThread, RewrittenFilesStayPrivate)
{
    struct Case {
        const char* name;
        bool jpegBw;
        bool removeBackground;
    };
    const Case cases[] = {
        {"background", false, true},
        {"black and white", true, false},
        {"both", true, true},
    };
    const mode_t old = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = in(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString scan = folder + "/scan.jpg";
        ASSERT_TRUE(makeJpeg(scan, 400, 300, false, 200));
        ASSERT_EQ(chmod(scan.toLocal8Bit().constData(), 0600), 0);
        const QByteArray original = readAll(scan);
        Runner runner;
        ASSERT_TRUE(runner.runOne(scan, c.jpegBw, c.removeBackground));
        EXPECT_TRUE(runner.results[0].ok);
        EXPECT_NE(readAll(scan), original);
        struct stat st;
        ASSERT_EQ(stat(scan.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(runner.documents.front()->receivedFacts().inode, st.st_ino);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"scan.jpg"});
    }
    umask(old);
}

// Background removal writes a PDF back only whole: one with a blank page, or with a page Ghostscript could not draw
// (it says "page will be missing" every time) or hangs on, keeps its file as it came; the others open with the pages
// drawn and one warning naming the page left out. With black and white as well (which the JPEG tool does not do to a
// PDF), the document the removal opened stands: a page that hangs is stopped at its time once, not once more for a
// second opening.
TEST_F(ProcessingThread, BlankOrUndrawnPageKeepsThePdfAndCancelSilencesTheThread)
{
    const QString pdf = in("with blank.pdf");
    ASSERT_TRUE(makePdf(pdf, {"Some text on the first page of this document", ""}));
    // Three pages of text on a tinted paper, whose background the removal takes away.
    const QString undrawn = in("undrawn.pdf");
    const QString ps = in("tinted.ps");
    writeAll(ps, "%!PS\n/Helvetica findfont 36 scalefont setfont\n1 1 3 { 0.9 0.85 0.7 setrgbcolor "
                 "0 0 612 792 rectfill 0 setgray 72 700 moveto (Page ) show 3 string cvs show showpage } for\n");
    ASSERT_EQ(run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", str(undrawn), str(ps)}),
              0);
    const QString undrawnWarning = QString::fromUtf8("警告\nundrawn.pdf\n页面 2");
    const std::string missing = "echo '   **** Error: Page drawing error occurred.'\n"
                                "  echo '               Could not draw this page at all, page will be missing in the "
                                "output.'\n  exit 0";
    const struct Case {
        const char* what;
        QString file;
        const char* page2;  // what Ghostscript does on page 2 (none: it draws it)
        bool jpegBw;
        int pages;
        QStringList boxes;
        int page2Runs;
    } cases[] = {
        {"a blank page", pdf, nullptr, false, 2, {}, 1},
        {"a page Ghostscript cannot draw", undrawn, missing.c_str(), false, 2, {undrawnWarning}, 2},
        {"a page Ghostscript hangs on, black and white as well", undrawn, "exec sleep 60", true, 2, {undrawnWarning},
         1},
    };
    const ProgramTimeLimits limits = g_timeLimits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRoot programs;
        kovrel_testing::StubPrograms stubs;
        stubs.add(kovrel::Program::Ghostscript,
                  std::string("case \" $* \" in *\" -dFirstPage=2 \"*)\n  ") +
                      (c.page2 != nullptr ? c.page2 : "exec /usr/bin/gs \"$@\"") +
                      ";;\nesac\nexec /usr/bin/gs \"$@\"\n");
        // A page that hangs is stopped at a short time, long enough still for the real Ghostscript's pages beside
        // it on a busy machine.
        g_timeLimits = limits;
        if (c.page2 != nullptr && std::string(c.page2).find("sleep") != std::string::npos)
            g_timeLimits.pageRender = kovrel_testing::grownMs(3000);
        const QByteArray original = readAll(c.file);
        ModalAnswer answer;
        Runner runner;
        ASSERT_TRUE(runner.runOne(c.file, c.jpegBw, true));
        EXPECT_TRUE(runner.results[0].ok);
        EXPECT_EQ(runner.results[0].pages, c.pages);
        EXPECT_EQ(readAll(c.file), original);
        EXPECT_FALSE(QFileInfo::exists(c.file + ".bak"));
        EXPECT_TRUE(waitServed("the boxes of the opening", [&] { return answer.texts.size() >= c.boxes.size(); }));
        EXPECT_EQ(answer.texts, c.boxes);
        EXPECT_EQ(QString::fromStdString(stubs.calls()).count(" -dFirstPage=2 "), c.page2Runs);
    }
    g_timeLimits = limits;

    // Cancelled before its turn: no report at all.
    Runner cancelled;
    ImageProcessThread* thread = cancelled.start(pdf, false, false);
    g_bSaveImageCancle = true;
    thread->start();
    ASSERT_TRUE(cancelled.waitEnded(1));
    // Whatever the thread sent before it ended has been delivered.
    kovrel_testing::deliverPendingEvents();
    EXPECT_TRUE(cancelled.results.empty());
    EXPECT_EQ(cancelled.documents.front()->GetPageNumber(), 0);

    // A file that does not open: reported as failed with 0 pages, and told with the refusal box.
    writeAll(in("broken.jpg"), "broken");
    ModalAnswer answer;
    Runner failing;
    failing.start(in("broken.jpg"), false, false)->start();
    ASSERT_TRUE(failing.waitEnded(1));
    waitFor("the failed file's result and its refusal box",
            [&] { return failing.results.size() == 1 && answer.texts.size() == 1; }, 5000);
    ASSERT_EQ(failing.results.size(), 1u);
    EXPECT_FALSE(failing.results[0].ok);
    EXPECT_EQ(failing.results[0].pages, 0);
    EXPECT_EQ(answer.texts, QStringList{QString::fromUtf8("文件打开失败！")});
}

}  // namespace
