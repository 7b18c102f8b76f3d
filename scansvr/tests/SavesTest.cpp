// Saves write what their names say and replace nothing unasked: a table of names saved in every kind, read back by
// independent readers, and saves over files already there, answered no and yes, on each road of the receiver.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>

#include <map>

#include "BrowserSupport.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Common/WorkNames.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "TestSupport.h"
#include "testing/ModalAnswerer.h"
#include "testing/Screenshot.h"

using scansvr_test::makeJpeg;
using scansvr_test::makePdf;
using scansvr_test::makeTiff;
using scansvr_test::readAll;
using scansvr_test::run;
using scansvr_test::SaveType;
using scansvr_test::str;
using scansvr_test::waitFor;

namespace {

// The kind of the file at path as independent readers find it: "PDF" (qpdf), "OFD" (a zip package holding
// OFD.xml), else ImageMagick's name of its image format ("JPEG", "TIFF", "BMP", "PNG"); "" when none reads it.
std::string kindRead(const QString& path)
{
    std::string out;
    if (run({"qpdf", "--check", str(path)}, &out) == 0)
        return "PDF";
    if (run({"unzip", "-l", str(path)}, &out) == 0)
        return out.find("OFD.xml") != std::string::npos ? "OFD" : "zip";
    if (run({"identify", "-format", "%m\n", str(path)}, &out) != 0)
        return "";
    const std::string first = out.substr(0, out.find('\n'));
    return first == "BMP3" ? "BMP" : first;
}

// A name of 255 bytes with a capital suffix: a suffix added must not take it past the file system's limit.
const QString kLongName = QString(251, QLatin1Char('n')) + ".JPG";

TEST(SavedNames, EveryFileEndsInTheSuffixOfItsKindAndIsOfThatKind)
{
    scansvr_test::DocFolders folders;
    ASSERT_TRUE(makeJpeg(folders.in("one.jpg"), 60, 40, false, 100));
    ASSERT_TRUE(makeTiff(folders.in("two.tif"), 2, 50, 30));
    ImageProcess one;
    ImageProcess two;
    ASSERT_EQ(one.OpenExistFile(folders.in("one.jpg"), "JPG", false), 1);
    ASSERT_EQ(two.OpenExistFile(folders.in("two.tif"), "TIF", false), 2);
    struct Kind {
        const char* format;
        const char* read;      // as kindRead finds it
        QStringList suffixes;  // the suffixes of the kind, in lower case
        bool pageFiles;        // several pages give a file each
    };
    const Kind kinds[] = {
        {"PDF", "PDF", {"pdf"}, false},          {"OFD", "OFD", {"ofd"}, false},
        {"JPG", "JPEG", {"jpg", "jpeg"}, true},  {"TIF", "TIFF", {"tif", "tiff"}, false},
        {"TIFF", "TIFF", {"tif", "tiff"}, false}, {"BMP", "BMP", {"bmp"}, true},
        {"PNG", "PNG", {"png"}, true},
    };
    const QStringList names = {"A.JPG", "B.PDF", "C.Tiff", "a.pdf.jpg", "scan.pdfx", "noext", kLongName};
    const QString out = folders.in("out");
    // The files each save wrote, by pages, name and kind.
    std::map<std::tuple<int, QString, QString>, QStringList> written;
    for (ImageProcess* doc : {&one, &two}) {
        const int pages = doc->GetPageNumber();
        for (const QString& name : names) {
            for (const Kind& kind : kinds) {
                SCOPED_TRACE(str(QString("%1 page(s) saved as %2 under %3").arg(pages).arg(kind.format).arg(name)));
                QDir(out).removeRecursively();
                ASSERT_TRUE(QDir().mkpath(out));
                ASSERT_TRUE(doc->saveFile(out + "/" + name, kind.format));
                const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
                EXPECT_EQ(files.size(), kind.pageFiles ? pages : 1) << files.join(' ');
                for (const QString& file : files) {
                    EXPECT_TRUE(kind.suffixes.contains(fileSuffix(file).toLower())) << file;
                    EXPECT_LE(QFile::encodeName(file).size(), 255) << file;
                    EXPECT_EQ(kindRead(out + "/" + file), kind.read) << file;
                }
                written[{pages, name, kind.format}] = files;
            }
        }
    }
    // A suffix of the kind stays, in any case; any other gets the kind's added; several pages are numbered.
    struct Named {
        int pages;
        QString name;
        QString format;
        QStringList files;
    };
    const Named named[] = {
        {1, "A.JPG", "JPG", {"A.JPG"}},
        {2, "A.JPG", "JPG", {"A_0.jpg", "A_1.jpg"}},
        {1, "A.JPG", "PDF", {"A.JPG.pdf"}},
        {2, "B.PDF", "JPG", {"B.PDF_0.jpg", "B.PDF_1.jpg"}},
        {2, "B.PDF", "PDF", {"B.PDF"}},
        {1, "C.Tiff", "TIF", {"C.Tiff"}},
        {2, "C.Tiff", "PNG", {"C.Tiff_0.png", "C.Tiff_1.png"}},
        {1, "a.pdf.jpg", "PDF", {"a.pdf.jpg.pdf"}},
        {1, "a.pdf.jpg", "JPG", {"a.pdf.jpg"}},
        {2, "scan.pdfx", "BMP", {"scan.pdfx_0.bmp", "scan.pdfx_1.bmp"}},
        {1, "scan.pdfx", "TIFF", {"scan.pdfx.tiff"}},
        {1, "noext", "OFD", {"noext.ofd"}},
        {2, "noext", "JPG", {"noext_0.jpg", "noext_1.jpg"}},
        // The name gives way at its end.
        {1, kLongName, "PDF", {QString(251, QLatin1Char('n')) + ".pdf"}},
    };
    for (const Named& n : named)
        EXPECT_EQ(written[std::make_tuple(n.pages, n.name, n.format)], n.files) << n.name << " as " << n.format;
}

// A file at a name the save writes that the user did not agree to replace (one that came after the question) stops
// the save before it writes anything.
TEST(SavedNames, AFileNobodyAgreedToReplaceStopsTheSaveBeforeItWrites)
{
    scansvr_test::DocFolders folders;
    ASSERT_TRUE(makeTiff(folders.in("two.tif"), 2, 50, 30));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(folders.in("two.tif"), "TIF", false), 2);
    const QString out = folders.in("out");
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(scansvr_test::writeAll(out + "/a_1.jpg", "old"));
    const QStringList none;
    EXPECT_FALSE(doc.saveFile(out + "/a.jpg", "JPG", &none));
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList({"a_1.jpg"}));
    EXPECT_EQ(readAll(out + "/a_1.jpg"), "old");
    const QStringList agreed = {out + "/a_1.jpg"};
    EXPECT_TRUE(doc.saveFile(out + "/a.jpg", "JPG", &agreed));
    EXPECT_EQ(kindRead(out + "/a_0.jpg"), "JPEG");
    EXPECT_EQ(kindRead(out + "/a_1.jpg"), "JPEG");
}

class SavesOverFiles : public scansvr_test::ReceiverTest {
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        if (r)
            QDir().mkpath(out());
    }

    QString out(const QString& name = QString()) const { return name.isEmpty() ? r->in("out") : r->in("out/" + name); }
    QStringList outFiles() const { return QDir(out()).entryList(QDir::Files, QDir::Name); }

    // The window's save command with the file dialog answered (the type chosen, path typed), and the answer
    // to the question before files are replaced when one is to come (button: 1 yes, 2 no; 0: no question); the
    // message at the end confirmed. The texts of the boxes answered after the file dialog.
    QStringList save(const QString& path, SaveType type, int button)
    {
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.passing("ProgressDlg", GetString(55));
        answerer.then(scansvr_test::fileDialogSaving(path, type), "FileDialog");
        if (button != 0) {
            answerer.then(
                [button](QWidget* box) {
                    kovrel_testing::grabWidget(box, "scansvr", "replace_question");
                    for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
                        if (b->text() == GetString(button))
                            b->click();
                    }
                },
                "QMessageBox");
        }
        if (button != 2)
            answerer.thenClick(GetString(1), "QMessageBox");
        window()->OnFileSave();
        EXPECT_TRUE(waitFor([&answerer]() { return answerer.pending() == 0; }, 120000));
        EXPECT_TRUE(r->idle());
        return answerer.answeredTexts().mid(1);
    }

    // The question of text 124 for files, as the box shows it.
    static QString question(const QStringList& files)
    {
        return GetString(124).arg(QString::number(files.size()), files.join('\n'));
    }

    // The files of each row's file, in the order of the rows: the order a save of the checked rows writes them.
    QStringList inRowOrder(const QMap<QString, QStringList>& byRow) const
    {
        QStringList files;
        for (const QString& row : r->rows())
            files += byRow.value(row);
        return files;
    }

    // Puts a stand-in that no reader takes for any kind at each of files in the output folder.
    void putOld(const QStringList& files) const
    {
        for (const QString& file : files)
            ASSERT_TRUE(scansvr_test::writeAll(out(file), "old"));
    }
};

// Checked rows with capital suffixes saved to a folder as PDF, then as JPG: each file is named by the kind written.
// Saved once more, the files already there are replaced only after a yes to one question naming them; after a no
// nothing is written.
TEST_F(SavesOverFiles, SeveralFilesIntoAFolderAreNamedByKindAndAskOnceBeforeReplacing)
{
    ASSERT_TRUE(makeJpeg(r->root("SCAN0001.JPG"), 300, 400, false, 200));
    ASSERT_TRUE(makePdf(r->root("DOC0002.PDF"), {"One", "Two"}));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(r->rows().size(), 2);
    browser()->CheckAll(true);
    g_strLastPath = out();

    EXPECT_EQ(save(out(), SaveType::Pdf, 0), QStringList({GetString(118)}));
    EXPECT_EQ(save(out(), SaveType::Jpg, 0), QStringList({GetString(118)}));
    const QStringList pdfs = inRowOrder({{"DOC0002.PDF", {"DOC0002.PDF"}}, {"SCAN0001.JPG", {"SCAN0001.JPG.pdf"}}});
    const QStringList jpegs =
        inRowOrder({{"DOC0002.PDF", {"DOC0002.PDF_0.jpg", "DOC0002.PDF_1.jpg"}}, {"SCAN0001.JPG", {"SCAN0001.JPG"}}});
    QStringList all = pdfs + jpegs;
    all.sort();
    QStringList files = outFiles();
    files.sort();
    ASSERT_EQ(files, all);
    for (const QString& file : pdfs)
        EXPECT_EQ(kindRead(out(file)), "PDF") << file;
    for (const QString& file : jpegs)
        EXPECT_EQ(kindRead(out(file)), "JPEG") << file;

    // Once more as JPG over stand-ins: one question for the three files; no writes nothing, yes replaces them.
    putOld(jpegs);
    QSignalSpy ended(browser(), &FileListWidget::SaveEnd_sig);
    EXPECT_EQ(save(out(), SaveType::Jpg, 2), QStringList({question(jpegs)}));
    EXPECT_EQ(ended.size(), 0);
    EXPECT_EQ(browser()->progressDialog(), nullptr);
    for (const QString& file : jpegs)
        EXPECT_EQ(readAll(out(file)), "old") << file;
    EXPECT_EQ(save(out(), SaveType::Jpg, 1), QStringList({question(jpegs), GetString(118)}));
    for (const QString& file : jpegs)
        EXPECT_EQ(kindRead(out(file)), "JPEG") << file;
    // PDF: the received PDF as it came and the JPEG's page, each over its stand-in.
    putOld(pdfs);
    EXPECT_EQ(save(out(), SaveType::Pdf, 1), QStringList({question(pdfs), GetString(118)}));
    EXPECT_EQ(readAll(out("DOC0002.PDF")), readAll(r->root("DOC0002.PDF")));
    EXPECT_EQ(kindRead(out("SCAN0001.JPG.pdf")), "PDF");
    g_strLastPath.clear();
}

// A file saved under a typed name, two files whose names meet in one, a file saved as itself, and the recognised
// text saved under a chosen name: each asks before it replaces a file, and only then.
TEST_F(SavesOverFiles, ATypedNameTwoNamesThatMeetAndTheOcrSaveAskToo)
{
    ASSERT_TRUE(makePdf(r->root("a.pdf"), {"4711 1848 3690"}));
    ASSERT_TRUE(makeJpeg(r->root("x.jpg"), 300, 400, false, 200));
    ASSERT_TRUE(makePdf(r->root("x.pdf"), {"X"}));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(r->rows().size(), 3);
    g_strLastPath = out();

    // A name typed with the suffix of another kind gets the chosen kind's.
    r->check("a.pdf");
    EXPECT_EQ(save(out("kept.pdf"), SaveType::Jpg, 0), QStringList({GetString(118)}));
    EXPECT_EQ(outFiles(), QStringList({"kept.pdf.jpg"}));
    EXPECT_EQ(kindRead(out("kept.pdf.jpg")), "JPEG");
    putOld({"kept.pdf.jpg"});
    EXPECT_EQ(save(out("kept.pdf"), SaveType::Jpg, 2), QStringList({question({"kept.pdf.jpg"})}));
    EXPECT_EQ(readAll(out("kept.pdf.jpg")), "old");
    EXPECT_EQ(save(out("kept.pdf"), SaveType::Jpg, 1), QStringList({question({"kept.pdf.jpg"}), GetString(118)}));
    EXPECT_EQ(kindRead(out("kept.pdf.jpg")), "JPEG");

    // Saved as itself in its own folder, the file is not written: nothing to ask.
    const QByteArray received = readAll(r->root("a.pdf"));
    EXPECT_EQ(save(r->root("a.pdf"), SaveType::Pdf, 0), QStringList({GetString(118)}));
    EXPECT_EQ(readAll(r->root("a.pdf")), received);
    r->check("a.pdf", false);

    // x.jpg and x.pdf saved as TIFF both make x.tiff: the second would replace the first.
    QDir(out()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(out()));
    r->check("x.jpg");
    r->check("x.pdf");
    EXPECT_EQ(save(out(), SaveType::Tiff, 2), QStringList({question({"x.tiff"})}));
    EXPECT_EQ(outFiles(), QStringList());
    r->check("x.jpg", false);
    r->check("x.pdf", false);

    // The text of a.pdf saved over a file: no leaves it and recognises nothing, yes recognises into it.
    browser()->CellClicked(r->rows().indexOf("a.pdf"), 1);
    putOld({"text.txt"});
    for (const int button : {2, 1}) {
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.passing("ProgressDlg", GetString(56));
        answerer.then(scansvr_test::ocrSaveDialogSaving(out("text"), false), "SaveDialog");
        answerer.thenClick(GetString(button), "QMessageBox");
        browser()->OnPressSave();
        EXPECT_TRUE(waitFor([&answerer]() { return answerer.pending() == 0; }, 120000));
        EXPECT_EQ(answerer.answeredTexts().value(1), question({"text.txt"}));
        if (button == 2) {
            EXPECT_EQ(browser()->progressDialog(), nullptr);
        }
        ASSERT_TRUE(r->idle(180000));
    }
    const QString text = QString::fromUtf8(readAll(out("text.txt")));
    EXPECT_TRUE(text.simplified().remove(' ').contains("471118483690")) << text;
    g_strLastPath.clear();
}

}  // namespace
