// Saving checked documents and recognising text from the browser, read back with independent tools.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include "BrowserSupport.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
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
using scansvr_test::str;
using scansvr_test::waitFor;

namespace {

const char* const kDigits = "4711 1848 3690";

// A file dialog step: the type of that index, the name typed, OK.
kovrel_testing::ModalAnswerer::Action chooseIn(const QString& folder, int type, const QString& name)
{
    return scansvr_test::fileDialogSaving(name.isEmpty() ? folder : folder + "/" + name, type);
}

enum Type { Bmp = 0, Tiff = 1, Jpg = 2, Ofd = 3, Pdf = 4 };

class SaveAndOcr : public scansvr_test::ReceiverTest {
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        if (r)
            QDir().mkpath(r->in("out"));
    }

    QString out(const QString& name = QString()) const { return name.isEmpty() ? r->in("out") : r->in("out/" + name); }
};

TEST_F(SaveAndOcr, OneCheckedFileIsSavedNotTheOneOnDisplay)
{
    ASSERT_TRUE(makeJpeg(r->root("small.jpg"), 300, 400, false, 100));
    ASSERT_TRUE(makeJpeg(r->root("large.jpg"), 600, 800, false, 100));
    browser()->Refresh(true);
    ASSERT_TRUE(r->idle());
    browser()->CellClicked(r->rows().indexOf("large.jpg"), 1);
    ASSERT_EQ(window()->currentFile(), r->root("large.jpg"));
    r->check("small.jpg");
    g_strLastPath = out();
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.then(chooseIn(out(), Pdf, "saved"), "FileDialog").thenClick(GetString(1), "QMessageBox");
        window()->OnFileSave();
        EXPECT_EQ(answerer.answeredTexts().value(1), GetString(118));
    }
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
    browser()->Refresh(true);
    ASSERT_TRUE(r->idle());
    struct Case {
        int type;
        QStringList names;
    };
    const Case cases[] = {
        {Tiff, {"scan_tiff.tiff", "two.tiff"}},
        {Ofd, {"scan_ofd.ofd", "two.ofd"}},
        {Pdf, {"scan_pdf.pdf", "two.pdf"}},
    };
    for (const Case& c : cases) {
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        browser()->CheckAll(true);
        g_strLastPath = out();
        kovrel_testing::ModalAnswerer answerer;
        answerer.then(chooseIn(out(), c.type, QString()), "FileDialog").thenClick(GetString(1), "QMessageBox");
        window()->OnFileSave();
        EXPECT_EQ(answerer.answeredTexts().value(1), GetString(118));
        QStringList written = QDir(out()).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(written, c.names) << c.type;
        for (const QString& name : written) {
            std::string text;
            if (c.type == Tiff) {
                EXPECT_EQ(run({"tiffinfo", str(out(name))}, &text), 0) << text;
            } else if (c.type == Ofd) {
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

TEST_F(SaveAndOcr, RecognisedTextIsShownKeptAndSaved)
{
    ASSERT_TRUE(makePdf(r->root("a.pdf"), {kDigits}));
    browser()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(window()->currentFile(), r->root("a.pdf"));
    DisplayImageWidget* view = window()->displayWidget();

    window()->OnOCR();
    ASSERT_NE(browser()->progressDialog(), nullptr);
    EXPECT_EQ(browser()->progressDialog()->labelText(), GetString(56));
    ASSERT_TRUE(r->idle(180000));
    const QString textFile = r->work("a.txt");
    ASSERT_TRUE(QFile::exists(textFile));
    const QString recognised = QString::fromUtf8(scansvr_test::readAll(textFile));
    EXPECT_TRUE(recognised.simplified().remove(' ').contains("471118483690")) << recognised;
    EXPECT_TRUE(view->m_bShowText);
    EXPECT_FALSE(view->textPanel()->isHidden());
    EXPECT_EQ(view->textPanel()->text().simplified(), recognised.simplified());
    EXPECT_EQ(browser()->GetFileInfo(r->root("a.pdf")).strTextPath, textFile);
    EXPECT_FALSE(g_bSaveImageCancle);

    // Clicking the file again shows its text; as text the file is copied.
    browser()->CellClicked(0, 1);
    EXPECT_FALSE(view->textPanel()->isHidden());
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.then(scansvr_test::ocrSaveDialogSaving(out("copy"), false), "SaveDialog");
        emit view->textPanel()->SaveBtnClicked_sig();
    }
    EXPECT_EQ(scansvr_test::readAll(out("copy.txt")), scansvr_test::readAll(textFile));
    EXPECT_EQ(browser()->progressDialog(), nullptr);

    // As a searchable PDF the page is recognised again.
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.then(scansvr_test::ocrSaveDialogSaving(out("searchable"), true), "SaveDialog");
        browser()->OnPressSave();
    }
    ASSERT_NE(browser()->progressDialog(), nullptr);
    ASSERT_TRUE(r->idle(180000));
    std::string text;
    ASSERT_EQ(run({"pdftotext", str(out("searchable.pdf")), "-"}, &text), 0);
    EXPECT_NE(QString::fromStdString(text).simplified().remove(QLatin1Char(' ')).indexOf("471118483690"), -1) << text;
}

}  // namespace
