// Saving checked documents and recognising text from the browser, read back with independent tools.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "BrowserSupport.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Document/ImageProcess.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "Gui/OCRText.h"
#include "Gui/ProgressDlg.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/ModalAnswerer.h"

using scansvr_test::makeJpeg;
using scansvr_test::makePdf;
using scansvr_test::run;
using scansvr_test::SaveType;
using scansvr_test::str;
using scansvr_test::waitFor;

namespace {

const char* const kDigits = "4711 1848 3690";

// A file dialog step: the type chosen, the name typed, OK.
kovrel_testing::ModalAnswerer::Action chooseIn(const QString& folder, SaveType type, const QString& name)
{
    return scansvr_test::fileDialogSaving(name.isEmpty() ? folder : folder + "/" + name, type);
}

class SaveAndOcr : public scansvr_test::ReceiverTest {
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        if (r)
            QDir().mkpath(r->in("out"));
    }

    QString out(const QString& name = QString()) const { return name.isEmpty() ? r->in("out") : r->in("out/" + name); }

    // The window's save command, the file dialog answered by choose and the message box at the end confirmed; the
    // save runs aside with the progress window up, and is waited for. The texts of the dialogs answered.
    QStringList saveThroughWindow(const kovrel_testing::ModalAnswerer::Action& choose)
    {
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.passing("ProgressDlg", GetString(55));
        answerer.then(choose, "FileDialog").thenClick(GetString(1), "QMessageBox");
        window()->OnFileSave();
        EXPECT_TRUE(r->answered(answerer));
        EXPECT_TRUE(r->idle());
        return answerer.answeredTexts();
    }
};

TEST_F(SaveAndOcr, OneCheckedFileIsSavedNotTheOneOnDisplay)
{
    ASSERT_TRUE(makeJpeg(r->root("small.jpg"), 300, 400, false, 100));
    ASSERT_TRUE(makeJpeg(r->root("large.jpg"), 600, 800, false, 100));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    browser()->CellClicked(r->rows().indexOf("large.jpg"), 1);
    ASSERT_EQ(window()->currentFile(), r->root("large.jpg"));
    r->check("small.jpg");
    g_strLastPath = out();
    EXPECT_EQ(saveThroughWindow(chooseIn(out(), SaveType::Pdf, "saved")).value(1), GetString(118));
    std::string text;
    ASSERT_EQ(run({"qpdf", "--check", str(out("saved.pdf"))}, &text), 0) << text;
    ASSERT_EQ(run({"pdfinfo", str(out("saved.pdf"))}, &text), 0);
    // 300 x 400 pixels at 100 dpi: 216 x 288 points.
    EXPECT_NE(text.find("216 x 288 pts"), std::string::npos) << text;

    // Without a document for the name, or cancelled: false and no box.
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.then([](QWidget* d) { d->findChild<QPushButton*>("cancel")->click(); }, "FileDialog");
        window()->OnFileSave();
    }
}

TEST_F(SaveAndOcr, SeveralCheckedFilesGoToAFolderInTheChosenType)
{
    ASSERT_TRUE(makeJpeg(r->root("scan_jpg.jpg"), 300, 400, false, 200));
    ASSERT_TRUE(makePdf(r->root("two.pdf"), {"One", "Two"}));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    struct Case {
        SaveType type;
        QStringList names;
    };
    const Case cases[] = {
        // Only the last suffix changes: the letters of one inside the name stay.
        {SaveType::Tiff, {"scan_jpg.tiff", "two.tiff"}},
        {SaveType::Ofd, {"scan_jpg.ofd", "two.ofd"}},
        {SaveType::Pdf, {"scan_jpg.pdf", "two.pdf"}},
    };
    for (const Case& c : cases) {
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        browser()->CheckAll(true);
        g_strLastPath = out();
        EXPECT_EQ(saveThroughWindow(chooseIn(out(), c.type, QString())).value(1), GetString(118));
        QStringList written = QDir(out()).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(written, c.names) << static_cast<int>(c.type);
        for (const QString& name : written) {
            std::string text;
            if (c.type == SaveType::Tiff) {
                EXPECT_EQ(run({"tiffinfo", str(out(name))}, &text), 0) << text;
            } else if (c.type == SaveType::Ofd) {
                EXPECT_EQ(run({"unzip", "-t", str(out(name))}, &text), 0) << text;
            } else {
                EXPECT_EQ(run({"qpdf", "--check", str(out(name))}, &text), 0) << text;
                EXPECT_EQ(run({"pdfinfo", str(out(name))}, &text), 0);
                EXPECT_NE(text.find(name.startsWith("two") ? "Pages:           2" : "Pages:           1"),
                          std::string::npos)
                    << text;
            }
        }
        EXPECT_EQ(browser()->progressDialog(), nullptr);
    }
    // Nothing checked: false at once, no dialog.
    browser()->CheckAll(false);
    EXPECT_FALSE(browser()->SaveFile(QString()));
}

// Holds the first save or turn that runs after hold() on its own thread, before its work, until release() (its end
// releases it too); notes the thread of every one.
class HeldJobs {
public:
    explicit HeldJobs(FileListWidget* browser)
        : m_browser(browser)
    {
        browser->model()->setJobHook([this]() { run(); });
    }
    ~HeldJobs()
    {
        release();
        m_browser->model()->setJobHook({});
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
        m_held = false;
        m_go = false;
        m_thread = nullptr;
    }
    bool held() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_go = true;
        m_released.notify_all();
    }
    // The thread of the first job since forget(); null when none ran.
    QThread* thread() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_thread = nullptr;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_thread == nullptr)
            m_thread = QThread::currentThread();
        if (!m_hold)
            return;
        m_hold = false;
        m_held = true;
        m_released.wait(lock, [this]() { return m_go; });
    }

    FileListWidget* m_browser;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_hold = false;
    bool m_held = false;
    bool m_go = false;
    QThread* m_thread = nullptr;
};

// A save of one file, of several files (and one cancelled between them) and a turn run on a thread of their own:
// while the JPEG tool or the turn is held there, the window's thread handles events under the progress window, and a
// turn asked meanwhile waits for the job on its document; afterwards the files are as a save writes them, the
// message comes and the turned page is shown.
TEST_F(SaveAndOcr, SavesAndTurnsRunAsideWhileTheWindowAnswers)
{
    ASSERT_TRUE(makeJpeg(r->root("a.jpg"), 300, 400, false, 100));
    ASSERT_TRUE(makePdf(r->root("b.pdf"), {"One", "Two"}));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(r->rows(), QStringList({"a.jpg", "b.pdf"}));
    const QString a = r->root("a.jpg");
    const auto documentOf = [this](const QString& path) { return browser()->model()->GetFileInfo(path).pProcess; };
    const auto pdfPages = [](const QString& path) {
        std::string text;
        return run({"qpdf", "--check", str(path)}, &text) == 0 && run({"pdfinfo", str(path)}, &text) == 0
            ? text
            : std::string("not a PDF: ") + text;
    };
    scansvr_test::HeldTool tool;
    HeldJobs jobs(browser());
    QSignalSpy ended(browser(), &FileListWidget::SaveEnd_sig);
    std::unique_ptr<kovrel_testing::ModalAnswerer> answerer;
    // The file dialog answered by choose, the message box at the end with its button of that text (0: no box comes).
    const auto answering = [&answerer](const kovrel_testing::ModalAnswerer::Action& choose, int button = 1) {
        answerer = std::make_unique<kovrel_testing::ModalAnswerer>(120000);
        answerer->passing("ProgressDlg", GetString(55)).passing("ProgressDlg", GetString(56));
        answerer->then(choose, "FileDialog");
        if (button != 0)
            answerer->thenClick(GetString(button), "QMessageBox");
    };
    // Every file checked, saved as TIFF into the output folder, the box at the end answered with button (0: none).
    const auto saveAllAsTiff = [&](int button) {
        browser()->CheckAll(true);
        answering(chooseIn(out(), SaveType::Tiff, QString()), button);
        window()->OnFileSave();
    };
    const auto turnA = [this]() {
        browser()->table()->setCurrentCell(0, 1);
        browser()->Rotate(r->root("a.jpg"), 2, 0);
    };
    struct Road {
        const char* what;
        int label;  // of the progress window
        bool byTool;  // held in the JPEG tool, else before the work
        bool saves;   // a save, whose end comes with SaveEnd_sig
        std::function<void()> ask;
        std::function<void()> meanwhile;  // while it is held
        std::function<void()> after;      // once it has ended
    };
    const Road roads[] = {
        {"a save of one file", 55, true, true,
         [&]() {
             r->check("a.jpg");
             answering(chooseIn(out(), SaveType::Pdf, "one"));
             window()->OnFileSave();
         },
         // A turn of the document being saved waits for the save.
         [&]() {
             turnA();
             EXPECT_EQ(browser()->model()->pendingRuns(), 1);
             EXPECT_FALSE(documentOf(a)->IsFileChange());
         },
         [&]() {
             // Saved as it was (300 x 400 pixels at 100 dpi), then turned.
             EXPECT_NE(pdfPages(out("one.pdf")).find("216 x 288 pts"), std::string::npos) << pdfPages(out("one.pdf"));
             ASSERT_NE(documentOf(a), nullptr);
             EXPECT_EQ(documentOf(a)->m_listImages.at(0).nRotate, 90);
             EXPECT_EQ(answerer->answeredTexts().value(1), GetString(118));
         }},
        {"a save of several files", 55, true, true,
         [&]() { saveAllAsTiff(1); },
         {},
         [&]() {
             EXPECT_EQ(QDir(out()).entryList(QDir::Files, QDir::Name), QStringList({"a.tiff", "b.tiff"}));
             std::string text;
             EXPECT_EQ(run({"tiffinfo", str(out("b.tiff"))}, &text), 0);
             EXPECT_EQ(QString::fromStdString(text).count("Image Width"), 2) << text;
             EXPECT_EQ(answerer->answeredTexts().value(1), GetString(118));
         }},
        // Not every file was saved: no "保存成功！", and nothing else to tell.
        {"a save of several files, cancelled", 55, true, true,
         [&]() { saveAllAsTiff(0); },
         [&]() {
             if (ProgressDlg* progress = browser()->progressDialog())
                 progress->cancelButton()->click();
         },
         [&]() {
             // The file being saved is written, the next one not.
             EXPECT_EQ(QDir(out()).entryList(QDir::Files, QDir::Name), QStringList({"a.tiff"}));
             EXPECT_EQ(answerer->answeredTexts().size(), 1);
             ASSERT_EQ(ended.size(), 1);
             EXPECT_FALSE(ended[0][0].toBool());
         }},
        // The save's end, found on its thread, is told by the window's.
        {"a save into a folder removed meanwhile", 55, false, true,
         [&]() {
             r->check("a.jpg");
             answering(chooseIn(out(), SaveType::Pdf, "gone"), 2);
             window()->OnFileSave();
         },
         [&]() { QDir(out()).removeRecursively(); },
         [&]() {
             EXPECT_EQ(answerer->answeredTexts().value(1),
                       GetString(125).arg("1", GetString(126).arg("gone.pdf", GetString(130))));
             ASSERT_EQ(ended.size(), 1);
             EXPECT_FALSE(ended[0][0].toBool());
             EXPECT_FALSE(QFileInfo::exists(out()));
         }},
        {"a turn", 56, false, false, turnA,
         // Another turn of the same page waits for the first.
         [&]() {
             turnA();
             EXPECT_EQ(browser()->model()->pendingRuns(), 1);
         },
         [&]() {
             const tagTImageInfo page = documentOf(a)->m_listImages.at(0);
             EXPECT_EQ(page.nRotate, 180);
             EXPECT_EQ(page.nWidth, 300);
             EXPECT_EQ(browser()->model()->shownDocument(), documentOf(a));
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        g_strLastPath = out();
        browser()->CheckAll(false);
        // The document of a.jpg as it arrived, shown.
        browser()->model()->Refresh(true);
        ASSERT_TRUE(r->idle());
        browser()->CellClicked(0, 1);
        ASSERT_NE(documentOf(a), nullptr);
        ended.clear();
        tool.reset();
        if (road.byTool)
            tool.hold();
        else
            jobs.hold();
        jobs.forget();
        QSignalSpy shown(documentOf(a), &ImageProcess::SetImage_sig);
        road.ask();
        ASSERT_TRUE(waitFor(road.byTool ? "the JPEG tool's run held" : "the save or turn held on its thread",
                            [&]() { return road.byTool ? tool.held() : jobs.held(); }));
        EXPECT_TRUE(scansvr_test::handlesEvents());
        // Still held: nothing has ended.
        EXPECT_EQ(ended.size(), 0);
        EXPECT_EQ(browser()->model()->pendingRuns(), 1);
        EXPECT_NE(jobs.thread(), nullptr);
        EXPECT_NE(jobs.thread(), QCoreApplication::instance()->thread());
        const ProgressDlg* progress = browser()->progressDialog();
        EXPECT_NE(progress, nullptr);
        if (progress != nullptr) {
            EXPECT_TRUE(progress->isVisible());
            EXPECT_TRUE(progress->isModal());
            EXPECT_EQ(progress->labelText(), GetString(road.label));
        }
        if (road.meanwhile)
            road.meanwhile();
        tool.release();
        jobs.release();
        if (answerer != nullptr) {
            EXPECT_TRUE(r->answered(*answerer));
        }
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(ended.size(), road.saves ? 1 : 0);
        road.after();
        // A turn's page is put up in the page view once it is turned.
        if (documentOf(a)->IsFileChange()) {
            ASSERT_FALSE(shown.isEmpty());
            EXPECT_EQ(shown.last()[0].value<tagTImageInfo>().strImagePath, documentOf(a)->m_listImages.at(0).strImagePath);
        }
        answerer.reset();
        g_bSaveImageCancle = false;
    }
}

TEST_F(SaveAndOcr, RecognisedTextIsShownKeptAndSaved)
{
    ASSERT_TRUE(makePdf(r->root("a.pdf"), {kDigits}));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(window()->currentFile(), r->root("a.pdf"));
    DisplayImageWidget* view = window()->displayWidget();

    window()->OnOCR();
    ASSERT_NE(browser()->progressDialog(), nullptr);
    EXPECT_EQ(browser()->progressDialog()->labelText(), GetString(56));
    ASSERT_TRUE(r->idle(180000));
    // The text is kept beside the document's page images, named after them.
    const QString textFile = browser()->model()->GetFileInfo(r->root("a.pdf")).strTextPath;
    EXPECT_TRUE(textFile.startsWith(r->work("pdf_"))) << str(textFile);
    EXPECT_TRUE(textFile.endsWith("_ocr.txt")) << str(textFile);
    ASSERT_TRUE(QFile::exists(textFile));
    const QString recognised = QString::fromUtf8(scansvr_test::readAll(textFile));
    EXPECT_TRUE(recognised.simplified().remove(' ').contains("471118483690")) << recognised;
    EXPECT_TRUE(view->m_bShowText);
    EXPECT_FALSE(view->textPanel()->isHidden());
    EXPECT_EQ(view->textPanel()->text().simplified(), recognised.simplified());
    EXPECT_FALSE(g_bSaveImageCancle);

    // Clicking the file again shows its text; as text the file is copied.
    browser()->CellClicked(0, 1);
    EXPECT_FALSE(view->textPanel()->isHidden());
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.then(scansvr_test::ocrSaveDialogSaving(out("copy"), false), "SaveDialog");
        answerer.thenClick(GetString(1), "QMessageBox").showing(GetString(118)).named("the save's success");
        emit view->textPanel()->SaveBtnClicked_sig();
    }
    EXPECT_EQ(scansvr_test::readAll(out("copy.txt")), scansvr_test::readAll(textFile));
    EXPECT_EQ(browser()->progressDialog(), nullptr);

    // As a searchable PDF the page is recognised again.
    {
        kovrel_testing::ModalAnswerer answerer(180000);
        answerer.passing("ProgressDlg", GetString(56));
        answerer.then(scansvr_test::ocrSaveDialogSaving(out("searchable"), true), "SaveDialog");
        answerer.thenClick(GetString(1), "QMessageBox").showing(GetString(118)).named("the save's success");
        browser()->OnPressSave();
        ASSERT_NE(browser()->progressDialog(), nullptr);
        EXPECT_TRUE(r->answered(answerer, 180000));
    }
    ASSERT_TRUE(r->idle(180000));
    std::string text;
    ASSERT_EQ(run({"pdftotext", str(out("searchable.pdf")), "-"}, &text), 0);
    EXPECT_NE(QString::fromStdString(text).simplified().remove(QLatin1Char(' ')).indexOf("471118483690"), -1) << text;
}

}  // namespace
