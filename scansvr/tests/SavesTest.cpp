// Saves write what their names say and replace nothing unasked: a table of names saved in every kind, read back by
// independent readers, and saves over files already there, answered no and yes, on each road of the receiver.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include "BrowserSupport.h"
#include "Common/Globals.h"
#include "Common/ScanLog.h"
#include "Common/StringTable.h"
#include "Common/WorkNames.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "Document/SaveReport.h"
#include "Gui/FileListWidget.h"
#include "Gui/LogDialog.h"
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
    // A suffix of the chosen kind stays, in any case; a suffix of another kind becomes the chosen kind's; an ending
    // that names no kind is part of the name and gets the kind's added; several pages are numbered.
    struct Named {
        int pages;
        QString name;
        QString format;
        QStringList files;
    };
    const Named named[] = {
        {1, "A.JPG", "JPG", {"A.JPG"}},
        {2, "A.JPG", "JPG", {"A_0.jpg", "A_1.jpg"}},
        {1, "A.JPG", "PDF", {"A.pdf"}},
        {2, "B.PDF", "JPG", {"B_0.jpg", "B_1.jpg"}},
        {2, "B.PDF", "PDF", {"B.PDF"}},
        {1, "C.Tiff", "TIF", {"C.Tiff"}},
        {2, "C.Tiff", "PNG", {"C_0.png", "C_1.png"}},
        // Only the last suffix is the kind's; the letters of a suffix inside the name stay.
        {1, "a.pdf.jpg", "PDF", {"a.pdf.pdf"}},
        {1, "a.pdf.jpg", "JPG", {"a.pdf.jpg"}},
        // A dotted ending of no kind is part of the name.
        {2, "scan.pdfx", "BMP", {"scan.pdfx_0.bmp", "scan.pdfx_1.bmp"}},
        {1, "scan.pdfx", "TIFF", {"scan.pdfx.tiff"}},
        {1, "noext", "OFD", {"noext.ofd"}},
        {2, "noext", "JPG", {"noext_0.jpg", "noext_1.jpg"}},
        // The name gives way at its end.
        {1, kLongName, "PDF", {QString(251, QLatin1Char('n')) + ".pdf"}},
        {1, kLongName, "TIFF", {QString(250, QLatin1Char('n')) + ".tiff"}},
    };
    for (const Named& n : named)
        EXPECT_EQ(written[std::make_tuple(n.pages, n.name, n.format)], n.files) << n.name << " as " << n.format;
}

// A file at a name the save writes that the user did not agree to replace (one that came after the question) stays,
// and the save says so; the other files of the save are written.
TEST(SavedNames, AFileNobodyAgreedToReplaceStaysAndIsReported)
{
    scansvr_test::DocFolders folders;
    ASSERT_TRUE(makeTiff(folders.in("two.tif"), 2, 50, 30));
    ImageProcess doc;
    ASSERT_EQ(doc.OpenExistFile(folders.in("two.tif"), "TIF", false), 2);
    const QString out = folders.in("out");
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(scansvr_test::writeAll(out + "/a_1.jpg", "old"));
    const QStringList none;
    SaveReport report;
    EXPECT_FALSE(doc.saveFile(out + "/a.jpg", "JPG", nullptr, &none, &report));
    EXPECT_EQ(readAll(out + "/a_1.jpg"), "old");
    EXPECT_EQ(kindRead(out + "/a_0.jpg"), "JPEG");
    EXPECT_EQ(report.written, QStringList({out + "/a_0.jpg"}));
    ASSERT_EQ(report.failed.size(), 1);
    EXPECT_EQ(report.failed[0].file, out + "/a_1.jpg");
    EXPECT_EQ(report.failed[0].fault, SaveFault::FileInTheWay);
    const QStringList agreed = {out + "/a_0.jpg", out + "/a_1.jpg"};
    EXPECT_TRUE(doc.saveFile(out + "/a.jpg", "JPG", nullptr, &agreed));
    EXPECT_EQ(kindRead(out + "/a_0.jpg"), "JPEG");
    EXPECT_EQ(kindRead(out + "/a_1.jpg"), "JPEG");
}

// A page of one colour, that every reader finds again: a JPEG or TIFF file (ImageMagick) or a PDF (Ghostscript) of a
// page a colour, or of one page a colour.
bool makeColoured(const QString& path, const QList<QColor>& pages)
{
    if (fileSuffix(path).toLower() != "pdf")
        return run({"convert", "-size", "200x150", "xc:" + str(pages.first().name()), "-density", "100",
                    "-units", "PixelsPerInch", str(path)}) == 0;
    QByteArray ps = "%!PS\n";
    for (const QColor& c : pages) {
        ps += "<< /PageSize [144 108] >> setpagedevice " + QByteArray::number(c.redF()) + " " +
              QByteArray::number(c.greenF()) + " " + QByteArray::number(c.blueF()) +
              " setrgbcolor 0 0 144 108 rectfill showpage\n";
    }
    // The program beside the file, under a short name: the file's own may take 255 bytes.
    const QString program = QFileInfo(path).absolutePath() + "/.pages.ps";
    if (!scansvr_test::writeAll(program, ps))
        return false;
    const int status = run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o",
                            str(QString(path).replace("%", "%%")), str(program)});
    QFile::remove(program);
    return status == 0;
}

// The mean colour of each page of the file at path of the kind read (kindRead), as independent readers draw it:
// poppler for a PDF, ImageMagick for the images of an OFD package's resources and for an image file.
QList<QColor> pageColours(const QString& path, const std::string& kind, const QString& scratch)
{
    QStringList images{path};
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    if (kind == "PDF") {
        run({"pdftoppm", "-r", "20", "-png", str(path), str(scratch + "/page")});
        images = QStringList();
        for (const QString& name : QDir(scratch).entryList({"page*.png"}, QDir::Files, QDir::Name))
            images << scratch + "/" + name;
    } else if (kind == "OFD") {
        run({"unzip", "-q", "-o", str(path), "-d", str(scratch)});
        images = QStringList();
        for (const QString& name : QDir(scratch + "/Doc_0/Res").entryList(QDir::Files, QDir::Name))
            images << scratch + "/Doc_0/Res/" + name;
    }
    QList<QColor> colours;
    for (const QString& image : images) {
        std::string out;
        const char* const meanRgb = "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]\n";
        run({"convert", str(image), "-resize", "1x1!", "-format", meanRgb, "info:"}, &out);
        for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
            const QStringList rgb = line.split(' ');
            if (rgb.size() == 3)
                colours << QColor(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt());
        }
    }
    return colours;
}

// Whether two colours are one page's, through lossy coding.
bool sameColour(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 48 && qAbs(a.green() - b.green()) < 48 && qAbs(a.blue() - b.blue()) < 48;
}

// A received file of the tables below: its name and the colour of each of its pages.
struct Received {
    QString name;
    QList<QColor> pages;
};

class SavesOverFiles : public scansvr_test::ReceiverTest {
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        if (r)
            QDir().mkpath(out());
    }

    QString out(const QString& name = QString()) const { return name.isEmpty() ? r->in("out") : r->in("out/" + name); }

    // The files received arrived in the root in their order, each once the one before is shown.
    void arriveInOrder(const QList<Received>& received)
    {
        QStringList names;
        for (const Received& file : received) {
            ASSERT_TRUE(makeColoured(r->root(file.name), file.pages)) << file.name;
            r->arrive({r->root(file.name)});
            ASSERT_TRUE(r->idle());
            names << file.name;
        }
        ASSERT_EQ(r->rows(), names);
    }

    // a.pdf and b.jpg arrived in the root, each once its own run ended, and a.pdf's text recognised.
    void arriveTwoScansTheFirstRecognised()
    {
        ASSERT_TRUE(makePdf(r->root("a.pdf"), {"4711 1848 3690"}));
        ASSERT_TRUE(makeColoured(r->root("b.jpg"), {Qt::red}));
        for (const char* name : {"a.pdf", "b.jpg"}) {
            r->arrive({r->root(name)});
            ASSERT_TRUE(r->idle());
        }
        browser()->CellClicked(r->rows().indexOf("a.pdf"), 1);
        window()->OnOCR();
        ASSERT_TRUE(r->idle(180000));
    }
    QStringList outFiles() const { return QDir(out()).entryList(QDir::Files, QDir::Name); }

    // How a save is answered: the question before files are replaced (1 yes, 2 no; 0: no question is to come), and
    // the box at its end (text 118 "保存成功！" confirmed, else a failure box of that text, closed).
    struct Answers {
        int replace = 0;
        QString failure;  // empty: success
    };

    // The window's save command with the file dialog answered (the type chosen, path typed) and the boxes that are
    // to follow answered; each box waited for is named, and one that never comes fails the test at once. The texts
    // of the boxes answered after the file dialog.
    QStringList save(const QString& path, SaveType type, const Answers& answers, const QStringList& replaced = {},
                     const std::function<void()>& whileAsked = {})
    {
        return answeredSave(120000, GetString(55), scansvr_test::fileDialogSaving(path, type), "FileDialog", answers,
                            replaced, whileAsked, [this]() { window()->OnFileSave(); });
    }

    // The OCR text panel's save of the current row's document: the save dialog answered with path (pdf: a
    // searchable PDF), the boxes after it as for save(). The texts of the boxes after the save dialog.
    QStringList saveText(const QString& path, bool pdf, const Answers& answers, const QStringList& replaced = {},
                         const std::function<void()>& whileAsked = {})
    {
        return answeredSave(180000, GetString(56), scansvr_test::ocrSaveDialogSaving(path, pdf), "SaveDialog",
                            answers, replaced, whileAsked, [this]() { browser()->OnPressSave(); });
    }

    // A save command with its progress window (text progress) let pass, its dialog (of class dialogClass) answered
    // by dialog, and the boxes after it as for save(), within limitMs. The texts of the boxes after the dialog.
    template <typename Dialog>
    QStringList answeredSave(int limitMs, const QString& progress, Dialog dialog, const char* dialogClass,
                             const Answers& answers, const QStringList& replaced,
                             const std::function<void()>& whileAsked, const std::function<void()>& command)
    {
        kovrel_testing::ModalAnswerer answerer(limitMs);
        answerer.passing("ProgressDlg", progress);
        answerer.then(dialog, dialogClass);
        answerAfter(answerer, answers, replaced, whileAsked);
        command();
        EXPECT_TRUE(r->answered(answerer, limitMs));
        EXPECT_TRUE(r->idle(limitMs));
        return answerer.answeredTexts().mid(1);
    }

    // The record viewer's save of its text: the file dialog answered with path, the boxes after it as for save(),
    // then the viewer closed. The texts of the boxes after the file dialog.
    QStringList saveRecords(const QString& path, const Answers& answers, const QStringList& replaced = {},
                            const std::function<void()>& whileAsked = {})
    {
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.then([](QWidget* d) { d->findChild<QPushButton*>("save")->click(); }, "LogDialog")
            .then(
                [path](QWidget* d) {
                    d->findChild<QLineEdit*>("fileName")->setText(path);
                    d->findChild<QPushButton*>("ok")->click();
                },
                "FileDialog");
        answerAfter(answerer, answers, replaced, whileAsked);
        answerer.then([](QWidget* d) { qobject_cast<QDialog*>(d)->close(); }, "LogDialog");
        LogDialog viewer(nullptr);
        viewer.exec();
        EXPECT_TRUE(r->answered(answerer));
        const QStringList texts = answerer.answeredTexts();
        return texts.mid(2, texts.size() - 3);
    }

    // The boxes that follow a save's dialog, answered as answers says; each waited for is named, and one that never
    // comes fails the test at once. whileAsked runs in the question's answer, before its button is clicked.
    static void answerAfter(kovrel_testing::ModalAnswerer& answerer, const Answers& answers,
                            const QStringList& replaced, const std::function<void()>& whileAsked)
    {
        if (answers.replace != 0) {
            const int button = answers.replace;
            answerer
                .then(
                    [button, whileAsked](QWidget* box) {
                        kovrel_testing::grabWidget(box, "scansvr", "replace_question");
                        if (whileAsked)
                            whileAsked();
                        for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
                            if (b->text() == GetString(button))
                                b->click();
                        }
                    },
                    "QMessageBox")
                .showing(question(replaced))
                .named("the question before files are replaced");
        }
        if (answers.replace != 2 && answers.failure.isEmpty())
            answerer.thenClick(GetString(1), "QMessageBox").showing(GetString(118)).named("the save's success");
        if (!answers.failure.isEmpty()) {
            answerer
                .then(
                    [](QWidget* box) {
                        kovrel_testing::grabWidget(box, "scansvr", "save_failure");
                        qobject_cast<QMessageBox*>(box)->reject();
                    },
                    "QMessageBox")
                .showing(answers.failure)
                .named("the box naming the files not written");
        }
    }

    // The question of text 124 for files in the output folder, as the box shows it: ten names at most.
    static QString question(const QStringList& files)
    {
        QStringList listed = files.mid(0, 10);
        if (files.size() > 10)
            listed << QStringLiteral("……");
        return GetString(124).arg(QString::number(files.size()), listed.join('\n'));
    }

    // Puts a stand-in that no reader takes for any kind at each of files in the output folder.
    void putOld(const QStringList& files) const
    {
        for (const QString& file : files)
            ASSERT_TRUE(scansvr_test::writeAll(out(file), "old"));
    }
};

// Names that meet when a suffix's letters are replaced anywhere in them, or when their suffixes are replaced, and
// names of 255 bytes: every row checked, saved into a folder as each kind, gets files of its own, named by its
// name with the last suffix the kind's (the later of two rows that would meet numbered); the files are of the kind
// and hold the row's pages. Saved again over stand-ins, one question names exactly the files on disk; a no writes
// nothing, a yes replaces them all.
TEST_F(SavesOverFiles, EveryRowIsSavedToFilesOfItsOwnNamedByItsNameAndTheKind)
{
    const QString z(251, QLatin1Char('z'));
    const QList<Received> received = {
        {"a_jpg.jpg", {Qt::red}},
        {"a_pdf.jpg", {Qt::green}},
        {"jpg_1.jpg", {Qt::blue}},
        {"jpg_scan.jpg", {Qt::yellow}},
        {"motif.tif", {Qt::magenta}},
        {"pdf.pdf", {Qt::cyan, QColor(255, 128, 0)}},
        {"pdf_1.jpg", {Qt::darkRed}},
        {"SCAN0001.JPG", {Qt::darkGreen}},
        {"x.jpg", {Qt::darkBlue}},
        {"x.pdf", {Qt::darkYellow}},
        {z + ".jpg", {Qt::darkMagenta}},
        {z + ".pdf", {Qt::darkCyan}},
    };
    // The rows in this order, each arriving once the one before is shown: of two that meet, the later is numbered.
    ASSERT_NO_FATAL_FAILURE(arriveInOrder(received));
    browser()->CheckAll(true);
    g_strLastPath = out();

    struct Kind {
        SaveType type;
        std::string read;  // as kindRead finds it
        QList<QStringList> files;  // of each row, in the rows' order
    };
    const QString z250(250, QLatin1Char('z'));
    const QString z247(247, QLatin1Char('z'));
    const QString z246(246, QLatin1Char('z'));
    const Kind kinds[] = {
        {SaveType::Pdf, "PDF",
         {{"a_jpg.pdf"}, {"a_pdf.pdf"}, {"jpg_1.pdf"}, {"jpg_scan.pdf"}, {"motif.pdf"}, {"pdf.pdf"}, {"pdf_1.pdf"},
          {"SCAN0001.pdf"}, {"x.pdf"}, {"x (2).pdf"}, {z + ".pdf"}, {z247 + " (2).pdf"}}},
        {SaveType::Jpg, "JPEG",
         {{"a_jpg.jpg"}, {"a_pdf.jpg"}, {"jpg_1.jpg"}, {"jpg_scan.jpg"}, {"motif.jpg"}, {"pdf_0.jpg", "pdf_1.jpg"},
          {"pdf_1 (2).jpg"}, {"SCAN0001.JPG"}, {"x.jpg"}, {"x (2).jpg"}, {z + ".jpg"}, {z247 + " (2).jpg"}}},
        {SaveType::Tiff, "TIFF",
         {{"a_jpg.tiff"}, {"a_pdf.tiff"}, {"jpg_1.tiff"}, {"jpg_scan.tiff"}, {"motif.tif"}, {"pdf.tiff"},
          {"pdf_1.tiff"}, {"SCAN0001.tiff"}, {"x.tiff"}, {"x (2).tiff"}, {z250 + ".tiff"}, {z246 + " (2).tiff"}}},
        {SaveType::Bmp, "BMP",
         {{"a_jpg.bmp"}, {"a_pdf.bmp"}, {"jpg_1.bmp"}, {"jpg_scan.bmp"}, {"motif.bmp"}, {"pdf_0.bmp", "pdf_1.bmp"},
          {"pdf_1 (2).bmp"}, {"SCAN0001.bmp"}, {"x.bmp"}, {"x (2).bmp"}, {z + ".bmp"}, {z247 + " (2).bmp"}}},
        {SaveType::Ofd, "OFD",
         {{"a_jpg.ofd"}, {"a_pdf.ofd"}, {"jpg_1.ofd"}, {"jpg_scan.ofd"}, {"motif.ofd"}, {"pdf.ofd"}, {"pdf_1.ofd"},
          {"SCAN0001.ofd"}, {"x.ofd"}, {"x (2).ofd"}, {z + ".ofd"}, {z247 + " (2).ofd"}}},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.read);
        QStringList all;
        for (const QStringList& files : kind.files)
            all += files;
        QDir(out()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out()));
        // Into an empty folder: no question, every file written.
        QSignalSpy ended(browser(), &FileListWidget::SaveEnd_sig);
        EXPECT_EQ(save(out(), kind.type, {}), QStringList({GetString(118)}));
        QStringList sorted = all;
        sorted.sort();
        EXPECT_EQ(outFiles(), sorted);
        // Each file of its kind, holding the pages of its row and no other's.
        for (int row = 0; row < received.size(); ++row) {
            QList<QColor> found;
            for (const QString& file : kind.files[row]) {
                EXPECT_LE(QFile::encodeName(file).size(), 255) << file;
                EXPECT_EQ(kindRead(out(file)), kind.read) << file;
                found += pageColours(out(file), kind.read, r->in("scratch"));
            }
            ASSERT_EQ(found.size(), received[row].pages.size()) << received[row].name;
            for (const QColor& page : received[row].pages) {
                const auto same = [&page](const QColor& c) { return sameColour(c, page); };
                EXPECT_TRUE(std::any_of(found.begin(), found.end(), same))
                    << received[row].name << ": no page of " << page.name() << " in " << kind.files[row].join(", ");
            }
        }
        // Over stand-ins at every name: one question names them all; no writes nothing, yes replaces them.
        putOld(all);
        EXPECT_EQ(save(out(), kind.type, {2, {}}, all), QStringList({question(all)}));
        for (const QString& file : all)
            EXPECT_EQ(readAll(out(file)), "old") << file;
        EXPECT_EQ(save(out(), kind.type, {1, {}}, all), QStringList({question(all), GetString(118)}));
        for (const QString& file : all)
            EXPECT_EQ(kindRead(out(file)), kind.read) << file;
        EXPECT_EQ(outFiles(), sorted);
        ASSERT_EQ(ended.size(), 2);
        EXPECT_TRUE(ended[0][0].toBool());
        EXPECT_TRUE(ended[1][0].toBool());
    }
    g_strLastPath.clear();
}

// A file saved under a typed name and the recognised text saved under a chosen name are named by one rule with the
// rows saved into a folder: the last suffix, of a kind, becomes the chosen kind's; a file already there is replaced
// only after a yes.
TEST_F(SavesOverFiles, ATypedNameAndTheOcrSaveFollowTheSameRule)
{
    ASSERT_TRUE(makePdf(r->root("a.pdf"), {"4711 1848 3690"}));
    browser()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(r->rows().size(), 1);
    g_strLastPath = out();
    r->check("a.pdf");

    // The file dialog adds the type's suffix to a name without one; the save replaces a suffix of another kind.
    struct Typed {
        QString typed;
        SaveType type;
        QString written;
    };
    const Typed typed[] = {
        {"SCAN0001.JPG", SaveType::Pdf, "SCAN0001.pdf"}, {"motif.tif", SaveType::Pdf, "motif.pdf"},
        {"report.v2", SaveType::Pdf, "report.v2.pdf"},   {"scan", SaveType::Pdf, "scan.pdf"},
        {"A.JPG", SaveType::Jpg, "A.JPG"},               {"kept.pdf", SaveType::Jpg, "kept.jpg"},
        {"x.TIF", SaveType::Tiff, "x.TIF"},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(str(t.typed));
        QDir(out()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out()));
        EXPECT_EQ(save(out(t.typed), t.type, {}), QStringList({GetString(118)}));
        EXPECT_EQ(outFiles(), QStringList({t.written}));
    }
    putOld({"kept.jpg"});
    EXPECT_EQ(save(out("kept.pdf"), SaveType::Jpg, {2, {}}, {"kept.jpg"}), QStringList({question({"kept.jpg"})}));
    EXPECT_EQ(readAll(out("kept.jpg")), "old");
    EXPECT_EQ(save(out("kept.pdf"), SaveType::Jpg, {1, {}}, {"kept.jpg"}),
              QStringList({question({"kept.jpg"}), GetString(118)}));
    EXPECT_EQ(kindRead(out("kept.jpg")), "JPEG");

    // Saved as itself in its own folder, the file is not written: nothing to ask.
    const QByteArray before = readAll(r->root("a.pdf"));
    EXPECT_EQ(save(r->root("a.pdf"), SaveType::Pdf, {}), QStringList({GetString(118)}));
    EXPECT_EQ(readAll(r->root("a.pdf")), before);

    // The recognised text, and the searchable PDF, under the same rule.
    browser()->CellClicked(r->rows().indexOf("a.pdf"), 1);
    struct Ocr {
        QString typed;
        bool pdf;
        QString written;
    };
    const Ocr ocr[] = {
        {"SCAN0001.JPG", false, "SCAN0001.txt"},
        {"report.v2", false, "report.v2.txt"},
        {"result", false, "result.txt"},
        {"SCAN0001.JPG", true, "SCAN0001.pdf"},
    };
    for (const Ocr& o : ocr) {
        SCOPED_TRACE(str(o.typed));
        QDir(out()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out()));
        EXPECT_EQ(saveText(out(o.typed), o.pdf, {}), QStringList({GetString(118)}));
        EXPECT_EQ(outFiles(), QStringList({o.written}));
        if (o.pdf) {
            std::string text;
            EXPECT_EQ(run({"pdftotext", str(out(o.written)), "-"}, &text), 0);
            EXPECT_TRUE(QString::fromStdString(text).simplified().remove(' ').contains("471118483690")) << text;
        } else {
            const QString text = QString::fromUtf8(readAll(out(o.written)));
            EXPECT_TRUE(text.simplified().remove(' ').contains("471118483690")) << text;
        }
    }

    // The text saved over a file: no leaves it, yes writes it.
    putOld({"text.txt"});
    EXPECT_EQ(saveText(out("text"), false, {2, {}}, {"text.txt"}), QStringList({question({"text.txt"})}));
    EXPECT_EQ(readAll(out("text.txt")), "old");
    EXPECT_EQ(saveText(out("text"), false, {1, {}}, {"text.txt"}),
              QStringList({question({"text.txt"}), GetString(118)}));
    EXPECT_EQ(browser()->progressDialog(), nullptr);
    const QString text = QString::fromUtf8(readAll(out("text.txt")));
    EXPECT_TRUE(text.simplified().remove(' ').contains("471118483690")) << text;
    g_strLastPath.clear();
}

// A save that cannot write a file says which and why, on every road, in one box and without "保存成功！"; what it
// could write stays written.
TEST_F(SavesOverFiles, ASaveThatCannotWriteSaysWhichFilesAndWhy)
{
    ASSERT_TRUE(makePdf(r->root("a.pdf"), {"4711 1848 3690"}));
    ASSERT_TRUE(makeJpeg(r->root("b.jpg"), 300, 400, false, 200));
    for (const char* name : {"a.pdf", "b.jpg"}) {
        r->arrive({r->root(name)});
        ASSERT_TRUE(r->idle());
    }
    ASSERT_EQ(r->rows(), QStringList({"a.pdf", "b.jpg"}));
    const auto notSaved = [](const QStringList& lines) {
        return GetString(125).arg(QString::number(lines.size()), lines.join('\n'));
    };
    const auto line = [](const QString& name, int reason) { return GetString(126).arg(name, GetString(reason)); };
    // A read-only file system under the output folder, holding b.pdf: no right to write there.
    const QString readOnly = r->in("readonly");
    scansvr_test::Tmpfs readOnlyDisk(readOnly, "size=1m");
    ASSERT_TRUE(readOnlyDisk.mounted());
    ASSERT_TRUE(scansvr_test::writeAll(readOnly + "/b.pdf", "old"));
    ASSERT_EQ(mount(nullptr, QFile::encodeName(readOnly).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    struct Road {
        const char* what;
        QStringList checked;
        QString folder;        // saved into
        QString path;          // typed (empty: the folder, several rows)
        QStringList folders;   // folders in the way, in folder
        Answers answers;
        QStringList replaced;  // named by the question
        QStringList written;   // files of the save found written in folder
    };
    const Road roads[] = {
        {"several rows, a folder in the way", {"a.pdf", "b.jpg"}, out(), QString(), {"a.pdf"},
         {0, notSaved({line("a.pdf", 127)})}, {}, {"b.pdf"}},
        {"several rows beneath the root, a folder in the way", {"a.pdf", "b.jpg"}, r->root("sub"), QString(),
         {"b.tiff"}, {0, notSaved({line("b.tiff", 127)})}, {}, {"a.tiff"}},
        {"a typed name, a folder in the way", {"b.jpg"}, out(), out("kept.jpg"), {"kept.pdf"},
         {0, notSaved({line("kept.pdf", 127)})}, {}, {}},
        {"a file that cannot be written, answered yes", {"a.pdf", "b.jpg"}, readOnly, QString(), {},
         {1, notSaved({line("a.pdf", 128), line("b.pdf", 128)})}, {"b.pdf"}, {}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        if (road.folder != readOnly) {
            QDir(road.folder).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(road.folder));
        }
        for (const QString& folder : road.folders)
            ASSERT_TRUE(QDir().mkpath(road.folder + "/" + folder));
        browser()->CheckAll(false);
        for (const QString& name : road.checked)
            r->check(name);
        g_strLastPath = road.folder;
        const SaveType type = road.folder == r->root("sub") ? SaveType::Tiff : SaveType::Pdf;
        QSignalSpy ended(browser(), &FileListWidget::SaveEnd_sig);
        QStringList boxes = save(road.path.isEmpty() ? road.folder : road.path, type, road.answers, road.replaced);
        QStringList expected = {road.answers.failure};
        if (road.answers.replace != 0)
            expected.prepend(question(road.replaced));
        EXPECT_EQ(boxes, expected);
        ASSERT_EQ(ended.size(), 1);
        EXPECT_FALSE(ended[0][0].toBool());
        for (const QString& file : road.written)
            EXPECT_EQ(kindRead(road.folder + "/" + file), type == SaveType::Tiff ? "TIFF" : "PDF") << file;
        for (const QString& folder : road.folders)
            EXPECT_TRUE(QFileInfo(road.folder + "/" + folder).isDir()) << folder;
    }
    EXPECT_EQ(readAll(readOnly + "/b.pdf"), "old");
    readOnlyDisk.unmount();

    // The recognised text saved onto a folder in the way.
    QDir(out()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(out("text.txt")));
    browser()->CellClicked(r->rows().indexOf("a.pdf"), 1);
    kovrel_testing::ModalAnswerer answerer(120000);
    answerer.passing("ProgressDlg", GetString(56));
    answerer.then(scansvr_test::ocrSaveDialogSaving(out("text"), false), "SaveDialog");
    answerer.thenClick(GetString(2), "QMessageBox")
        .showing(notSaved({line("text.txt", 127)}))
        .named("the box naming the text not written");
    browser()->OnPressSave();
    EXPECT_TRUE(r->answered(answerer));
    ASSERT_TRUE(r->idle(180000));
    EXPECT_TRUE(QFileInfo(out("text.txt")).isDir());
    g_strLastPath.clear();
}

// What may stand at a name a save writes.
enum class Thing {
    LinkToFile,    // a link to a file in another folder
    LinkToFolder,  // a link to a folder elsewhere
    Dangling,      // a link to a name in a folder that is not there
    Fifo,          // a FIFO: nothing may open it (it would wait for a reader)
};

// Another folder, that links at the names of a save lead to: a file and a folder that must stay as they are.
class Elsewhere {
public:
    explicit Elsewhere(const QString& folder)
        : m_folder(folder)
    {
        QDir().mkpath(folder + "/dir");
        scansvr_test::writeAll(folder + "/victim.txt", "the other file");
        scansvr_test::writeAll(folder + "/dir/kept.txt", "kept");
        m_state = state();
    }

    // Puts thing at path.
    ::testing::AssertionResult put(Thing thing, const QString& path) const
    {
        QFile::remove(path);
        const QByteArray at = QFile::encodeName(path);
        int done = -1;
        switch (thing) {
        case Thing::LinkToFile:
            done = symlink(QFile::encodeName(m_folder + "/victim.txt").constData(), at.constData());
            break;
        case Thing::LinkToFolder:
            done = symlink(QFile::encodeName(m_folder + "/dir").constData(), at.constData());
            break;
        case Thing::Dangling:
            done = symlink(QFile::encodeName(m_folder + "/gone/none").constData(), at.constData());
            break;
        case Thing::Fifo:
            done = mkfifo(at.constData(), 0600);
            break;
        }
        if (done != 0)
            return ::testing::AssertionFailure() << "cannot make " << str(path) << ": " << strerror(errno);
        return ::testing::AssertionSuccess();
    }

    // Whether the other folder is as it was made: its file, its folder, nothing where the dangling link leads.
    ::testing::AssertionResult untouched() const
    {
        const std::string now = state();
        if (now == m_state)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the other folder changed: " << now << "\nwas: " << m_state;
    }

private:
    std::string state() const
    {
        std::string all;
        for (const char* name : {"/victim.txt", "/dir", "/dir/kept.txt", "/gone", "/gone/none"})
            all += std::string(name) + ": " + scansvr_test::fileState(str(m_folder + name)) + "\n";
        return all + str(QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' '));
    }

    QString m_folder;
    std::string m_state;
};

// Whether path is a regular file of its own (not a link, not a FIFO).
bool regularFile(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whatever stands at a name a save writes (a link to a file or a folder elsewhere, a dangling link, a FIFO) is named
// by the question and, after a yes, replaced by the saved file, on every road of saving rows, beneath the FTP root
// and elsewhere: nothing is written through a link, no FIFO is opened, the other folder stays as it was.
TEST_F(SavesOverFiles, WhatStandsAtANameIsReplacedNeverFollowed)
{
    const QList<Received> received = {
        {"a.jpg", {Qt::red}}, {"b.pdf", {Qt::green, Qt::blue}}, {"b.jpg", {Qt::yellow}}, {"c.jpg", {Qt::magenta}}};
    for (const Received& file : received) {
        ASSERT_TRUE(makeColoured(r->root(file.name), file.pages)) << file.name;
        r->arrive({r->root(file.name)});
        ASSERT_TRUE(r->idle());
    }
    const Elsewhere elsewhere(r->in("elsewhere"));
    struct Road {
        const char* what;
        QStringList checked;
        QString folder;  // saved into
        QString typed;   // the name typed for one row (empty: several rows into the folder)
        SaveType type;
        std::string read;
        QList<QPair<QString, Thing>> things;  // in the save's order
        QStringList files;                    // every file the save writes
    };
    const QStringList all = {"a.jpg", "b.pdf", "b.jpg", "c.jpg"};
    const Road roads[] = {
        {"rows as PDF into a folder elsewhere", all, out(), QString(), SaveType::Pdf, "PDF",
         {{"a.pdf", Thing::LinkToFile}, {"b.pdf", Thing::LinkToFolder}, {"b (2).pdf", Thing::Dangling},
          {"c.pdf", Thing::Fifo}},
         {"a.pdf", "b.pdf", "b (2).pdf", "c.pdf"}},
        {"rows as pages of JPEG beneath the root", all, r->root("sub"), QString(), SaveType::Jpg, "JPEG",
         {{"a.jpg", Thing::LinkToFile}, {"b_0.jpg", Thing::LinkToFolder}, {"b_1.jpg", Thing::Dangling},
          {"c.jpg", Thing::Fifo}},
         {"a.jpg", "b_0.jpg", "b_1.jpg", "b.jpg", "c.jpg"}},
        {"a typed name, the pages as BMP elsewhere", {"b.pdf"}, out(), "p.bmp", SaveType::Bmp, "BMP",
         {{"p_0.bmp", Thing::Dangling}, {"p_1.bmp", Thing::LinkToFile}}, {"p_0.bmp", "p_1.bmp"}},
        {"a typed name as TIFF elsewhere", {"b.pdf"}, out(), "t.tiff", SaveType::Tiff, "TIFF",
         {{"t.tiff", Thing::LinkToFolder}}, {"t.tiff"}},
        {"a typed name as OFD beneath the root", {"c.jpg"}, r->root("sub"), "o.ofd", SaveType::Ofd, "OFD",
         {{"o.ofd", Thing::Fifo}}, {"o.ofd"}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        QDir(road.folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(road.folder));
        QStringList named;
        for (const auto& thing : road.things) {
            ASSERT_TRUE(elsewhere.put(thing.second, road.folder + "/" + thing.first));
            named << thing.first;
        }
        browser()->CheckAll(false);
        for (const QString& name : road.checked)
            r->check(name);
        g_strLastPath = road.folder;
        const QString path = road.typed.isEmpty() ? road.folder : road.folder + "/" + road.typed;
        EXPECT_EQ(save(path, road.type, {1, {}}, named), QStringList({question(named), GetString(118)}));
        QStringList files = road.files;
        files.sort();
        EXPECT_EQ(QDir(road.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                  files);
        for (const QString& file : road.files) {
            EXPECT_TRUE(regularFile(road.folder + "/" + file)) << file;
            EXPECT_EQ(kindRead(road.folder + "/" + file), road.read) << file;
        }
        EXPECT_TRUE(elsewhere.untouched());
    }
    g_strLastPath.clear();
}

// The recognised text, a searchable PDF and the record viewer's text replace what stands at their name as every
// save does, and say so: "保存成功！".
TEST_F(SavesOverFiles, TheTextSavesReplaceWhatStandsAtTheirNameNeverFollowed)
{
    ASSERT_TRUE(makePdf(r->root("a.pdf"), {"4711 1848 3690"}));
    r->arrive({r->root("a.pdf")});
    ASSERT_TRUE(r->idle());
    browser()->CellClicked(r->rows().indexOf("a.pdf"), 1);
    window()->OnOCR();
    ASSERT_TRUE(r->idle(180000));
    ASSERT_FALSE(browser()->model()->GetFileInfo(r->root("a.pdf")).strTextPath.isEmpty());
    ASSERT_TRUE(AppendLogRecord(ScanLogPath(), EmptyLogInfo()));
    const Elsewhere elsewhere(r->in("elsewhere"));
    struct Road {
        const char* what;
        std::function<QStringList(const QString&)> save;  // of the file typed, its question answered yes
        QString typed;
        QString written;
        Thing thing;
        QString holds;  // a text the file holds (pdftotext for a PDF)
    };
    const Road roads[] = {
        {"the recognised text over a link to a file",
         [this](const QString& path) { return saveText(path, false, {1, {}}, {"text.txt"}); }, "text", "text.txt",
         Thing::LinkToFile, "471118483690"},
        {"the recognised text over a FIFO",
         [this](const QString& path) { return saveText(path, false, {1, {}}, {"fifo.txt"}); }, "fifo.txt",
         "fifo.txt", Thing::Fifo, "471118483690"},
        {"a searchable PDF over a dangling link",
         [this](const QString& path) { return saveText(path, true, {1, {}}, {"found.pdf"}); }, "found", "found.pdf",
         Thing::Dangling, "471118483690"},
        {"the record viewer's text over a link to a folder",
         [this](const QString& path) { return saveRecords(path, {1, {}}, {"records.txt"}); }, "records",
         "records.txt", Thing::LinkToFolder, "第1个扫描任务"},
        {"the record viewer's text over a FIFO",
         [this](const QString& path) { return saveRecords(path, {1, {}}, {"fifo.txt"}); }, "fifo", "fifo.txt",
         Thing::Fifo, "第1个扫描任务"},
    };
    g_strLastPath = out();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        QDir(out()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out()));
        ASSERT_TRUE(elsewhere.put(road.thing, out(road.written)));
        EXPECT_EQ(road.save(out(road.typed)), QStringList({question({road.written}), GetString(118)}));
        EXPECT_EQ(outFiles(), QStringList({road.written}));
        EXPECT_TRUE(regularFile(out(road.written)));
        std::string text = readAll(out(road.written)).toStdString();
        if (road.written.endsWith(".pdf")) {
            EXPECT_EQ(run({"pdftotext", str(out(road.written)), "-"}, &text), 0);
        }
        EXPECT_TRUE(QString::fromStdString(text).simplified().remove(' ').contains(road.holds)) << text;
        EXPECT_TRUE(elsewhere.untouched());
    }
    g_strLastPath.clear();
}

// The folder a save asks about is the folder it writes into: reached through a link that is turned to another
// folder while the question is up, every road still writes into the folder it asked about, and nothing into the
// other.
TEST_F(SavesOverFiles, ASaveWritesIntoTheFolderItAskedAbout)
{
    ASSERT_NO_FATAL_FAILURE(arriveTwoScansTheFirstRecognised());
    const QString asked = r->in("asked");
    const QString other = r->in("other");
    const QString link = r->in("link");
    // The link leads to the folder asked about, or (turned) to the other one.
    const auto lead = [&link](const QString& to) {
        const QString made = link + ".new";
        QFile::remove(made);
        return symlink(QFile::encodeName(to).constData(), QFile::encodeName(made).constData()) == 0 &&
               rename(QFile::encodeName(made).constData(), QFile::encodeName(link).constData()) == 0;
    };
    const auto turn = [&]() { EXPECT_TRUE(lead(other)); };
    struct Road {
        const char* what;
        std::function<QStringList()> save;
        QStringList written;
        std::string read;
    };
    const Road roads[] = {
        {"several rows",
         [&]() {
             browser()->CheckAll(true);
             return save(link, SaveType::Pdf, {1, {}}, {"a.pdf", "b.pdf"}, turn);
         },
         {"a.pdf", "b.pdf"}, "PDF"},
        {"a typed name",
         [&]() {
             browser()->CheckAll(false);
             r->check("b.jpg");
             return save(link + "/b.jpg", SaveType::Jpg, {1, {}}, {"b.jpg"}, turn);
         },
         {"b.jpg"}, "JPEG"},
        {"the recognised text",
         [&]() {
             browser()->CellClicked(r->rows().indexOf("a.pdf"), 1);
             return saveText(link + "/a.txt", false, {1, {}}, {"a.txt"}, turn);
         },
         {"a.txt"}, ""},
        {"the record viewer's text",
         [&]() { return saveRecords(link + "/log.txt", {1, {}}, {"log.txt"}, turn); }, {"log.txt"}, ""},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        for (const QString& folder : {asked, other}) {
            QDir(folder).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        ASSERT_TRUE(lead(asked));
        g_strLastPath = link;
        // Stand-ins in the folder asked about: the question comes, and the link is turned while it is up.
        for (const QString& file : road.written)
            ASSERT_TRUE(scansvr_test::writeAll(asked + "/" + file, "old"));
        EXPECT_EQ(road.save(), QStringList({question(road.written), GetString(118)}));
        EXPECT_EQ(QDir(asked).entryList(QDir::Files | QDir::Hidden, QDir::Name), road.written);
        for (const QString& file : road.written) {
            EXPECT_NE(readAll(asked + "/" + file), "old") << file;
            if (!road.read.empty()) {
                EXPECT_EQ(kindRead(asked + "/" + file), road.read) << file;
            }
        }
        EXPECT_EQ(QDir(other).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    g_strLastPath.clear();
}

// No row of a save writes over the file another row of it was received as: saved into the folder the received
// files live in, a row whose name would be another checked row's received file (in any case of letters) is
// numbered; the received file stays, and no question comes.
TEST_F(SavesOverFiles, NoRowWritesOverAnotherRowsReceivedFile)
{
    const QList<Received> received = {
        {"x.jpg", {Qt::red}}, {"x.tiff", {Qt::green}}, {"y.jpg", {Qt::blue}}, {"y.pdf", {Qt::yellow}},
        {"Z.jpg", {Qt::magenta}}, {"z.pdf", {Qt::cyan}}};
    // The rows in this order, each arriving once the one before is shown: of two that meet, the later is numbered.
    ASSERT_NO_FATAL_FAILURE(arriveInOrder(received));
    QMap<QString, QByteArray> before;
    for (const Received& file : received)
        before[file.name] = readAll(r->root(file.name));
    struct Kind {
        SaveType type;
        std::string read;
        QList<QPair<QString, QString>> made;  // the files made, each with the row whose pages it holds
    };
    const Kind kinds[] = {
        {SaveType::Tiff, "TIFF",
         {{"x (2).tiff", "x.jpg"}, {"y.tiff", "y.jpg"}, {"y (2).tiff", "y.pdf"}, {"Z.tiff", "Z.jpg"},
          {"z (2).tiff", "z.pdf"}}},
        {SaveType::Pdf, "PDF",
         {{"x.pdf", "x.jpg"}, {"x (2).pdf", "x.tiff"}, {"y (2).pdf", "y.jpg"}, {"Z (2).pdf", "Z.jpg"}}},
    };
    g_strLastPath = r->root();
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.read);
        QStringList names;
        for (const Received& file : received)
            names << file.name;
        ASSERT_EQ(r->rows(), names);
        browser()->CheckAll(false);
        for (const Received& file : received)
            r->check(file.name);
        EXPECT_EQ(save(r->root(), kind.type, {}), QStringList({GetString(118)}));
        for (const Received& file : received)
            EXPECT_EQ(readAll(r->root(file.name)), before[file.name]) << file.name;
        for (const auto& made : kind.made) {
            EXPECT_EQ(kindRead(r->root(made.first)), kind.read) << made.first;
            const QList<QColor> pages = pageColours(r->root(made.first), kind.read, r->in("scratch"));
            QColor colour;
            for (const Received& file : received) {
                if (file.name == made.second)
                    colour = file.pages.first();
            }
            ASSERT_EQ(pages.size(), 1) << made.first;
            EXPECT_TRUE(sameColour(pages.first(), colour)) << made.first << " holds " << pages.first().name();
        }
        // The rows stay in the order they arrived (a refresh would list them as their runs end).
        for (const auto& made : kind.made)
            QFile::remove(r->root(made.first));
    }
    g_strLastPath.clear();
}

// A save whose job did not run (its thread ended before its work) tells every file of it as not written, and why;
// the save goes on with the next row.
TEST_F(SavesOverFiles, ASaveJobThatDidNotRunTellsEveryFileNotWritten)
{
    ASSERT_TRUE(makeColoured(r->root("a.jpg"), {Qt::red}));
    ASSERT_TRUE(makeColoured(r->root("b.pdf"), {Qt::green, Qt::blue}));
    for (const char* name : {"a.jpg", "b.pdf"}) {
        r->arrive({r->root(name)});
        ASSERT_TRUE(r->idle());
    }
    const auto notSaved = [](const QStringList& names) {
        QStringList lines;
        for (const QString& name : names)
            lines << GetString(126).arg(name, GetString(133));
        return GetString(125).arg(QString::number(lines.size()), lines.join('\n'));
    };
    struct Road {
        const char* what;
        QStringList checked;
        QString path;
        QStringList lost;     // the files of the job that does not run
        QStringList written;  // what the save writes all the same
    };
    const Road roads[] = {
        {"a typed name, the pages as JPEG", {"b.pdf"}, out("p.jpg"), {"p_0.jpg", "p_1.jpg"}, {}},
        {"several rows, the first one's job not run", {"a.jpg", "b.pdf"}, out(), {"a.jpg"}, {"b_0.jpg", "b_1.jpg"}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        QDir(out()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out()));
        browser()->CheckAll(false);
        for (const QString& name : road.checked)
            r->check(name);
        g_strLastPath = out();
        // The first job's thread ends before its work, as a job that cannot run.
        std::atomic<bool> ended{false};
        browser()->model()->setJobHook([&ended]() {
            if (!ended.exchange(true))
                pthread_exit(nullptr);
        });
        QSignalSpy end(browser(), &FileListWidget::SaveEnd_sig);
        EXPECT_EQ(save(road.path, SaveType::Jpg, {0, notSaved(road.lost)}), QStringList({notSaved(road.lost)}));
        browser()->model()->setJobHook({});
        ASSERT_EQ(end.size(), 1);
        EXPECT_FALSE(end[0][0].toBool());
        EXPECT_EQ(outFiles(), road.written);
        for (const QString& file : road.written)
            EXPECT_EQ(kindRead(out(file)), "JPEG") << file;
    }
    g_strLastPath.clear();
}

// Fills the file system of folder to its last byte.
::testing::AssertionResult fill(const QString& folder)
{
    QFile filler(folder + "/.filler");
    if (!filler.open(QIODevice::WriteOnly))
        return ::testing::AssertionFailure() << "cannot make " << str(filler.fileName());
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    struct statvfs room;
    if (statvfs(QFile::encodeName(folder).constData(), &room) != 0 || room.f_bavail != 0)
        return ::testing::AssertionFailure() << str(folder) << " is not full";
    return ::testing::AssertionSuccess();
}

// A save onto a full disk tells each file not written as "磁盘空间不足", on every road, beneath the FTP root and
// elsewhere.
TEST_F(SavesOverFiles, AFullDiskIsToldAsSuch)
{
    ASSERT_NO_FATAL_FAILURE(arriveTwoScansTheFirstRecognised());
    ASSERT_TRUE(AppendLogRecord(ScanLogPath(), EmptyLogInfo()));
    const QString elsewhere = out("full");
    const QString beneath = r->root("full");
    scansvr_test::Tmpfs elsewhereDisk(elsewhere, "size=256k");
    scansvr_test::Tmpfs beneathDisk(beneath, "size=256k");
    ASSERT_TRUE(elsewhereDisk.mounted());
    ASSERT_TRUE(beneathDisk.mounted());
    ASSERT_TRUE(fill(elsewhere));
    ASSERT_TRUE(fill(beneath));
    const auto notSaved = [](const QStringList& names) {
        QStringList lines;
        for (const QString& name : names)
            lines << GetString(126).arg(name, GetString(129));
        return GetString(125).arg(QString::number(lines.size()), lines.join('\n'));
    };
    struct Road {
        const char* what;
        std::function<QStringList(const Answers&)> save;
        QStringList lost;
    };
    const Road roads[] = {
        {"several rows elsewhere",
         [&](const Answers& a) {
             browser()->CheckAll(true);
             return save(elsewhere, SaveType::Pdf, a);
         },
         {"a.pdf", "b.pdf"}},
        {"several rows beneath the root",
         [&](const Answers& a) {
             browser()->CheckAll(true);
             return save(beneath, SaveType::Tiff, a);
         },
         {"a.tiff", "b.tiff"}},
        {"a typed name",
         [&](const Answers& a) {
             browser()->CheckAll(false);
             r->check("b.jpg");
             return save(elsewhere + "/b.bmp", SaveType::Bmp, a);
         },
         {"b.bmp"}},
        {"the recognised text",
         [&](const Answers& a) {
             browser()->CellClicked(r->rows().indexOf("a.pdf"), 1);
             return saveText(beneath + "/a", false, a);
         },
         {"a.txt"}},
        {"the record viewer's text", [&](const Answers& a) { return saveRecords(elsewhere + "/log", a); },
         {"log.txt"}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        g_strLastPath = elsewhere;
        EXPECT_EQ(road.save({0, notSaved(road.lost)}), QStringList({notSaved(road.lost)}));
        for (const QString& folder : {elsewhere, beneath}) {
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList({".filler"}));
        }
    }
    g_strLastPath.clear();
}

// The save of the recognised text says how it ended: "保存成功！", or the file not written and why: a blank page gives
// no text, a page the document does not have none either, a folder that is not there takes nothing.
TEST_F(SavesOverFiles, TheOcrSaveSaysHowItEnded)
{
    ASSERT_TRUE(makePdf(r->root("a.pdf"), {"One", "4711 1848 3690"}));
    ASSERT_TRUE(makeColoured(r->root("blank.jpg"), {Qt::white}));
    ASSERT_TRUE(makeColoured(r->root("one.jpg"), {Qt::red}));
    for (const char* name : {"a.pdf", "blank.jpg", "one.jpg"}) {
        r->arrive({r->root(name)});
        ASSERT_TRUE(r->idle());
    }
    const auto notSaved = [](const QString& name, int why) {
        return GetString(125).arg("1", GetString(126).arg(name, GetString(why)));
    };
    struct Road {
        const char* what;
        QString row;  // shown
        int recognised;  // the page recognised first (-1: none)
        QString typed;
        bool pdf;
        QString failure;  // empty: "保存成功！"
        QStringList written;
    };
    const Road roads[] = {
        {"a blank page", "blank.jpg", -1, out("blank"), false, notSaved("blank.txt", 133), {}},
        {"the text of the second page", "a.pdf", 1, out("second"), false, QString(), {"second.txt"}},
        {"the page of the last recognition, which this document does not have", "one.jpg", -1, out("one"), true,
         notSaved("one.pdf", 133), {}},
        {"into a folder that is not there", "one.jpg", -1, out("gone/x"), false, notSaved("x.txt", 130), {}},
    };
    g_strLastPath = out();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        QDir(out()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out()));
        browser()->CellClicked(r->rows().indexOf(road.row), 1);
        if (road.recognised >= 0) {
            browser()->ExecuteOCR(r->root(road.row), road.recognised);
            ASSERT_TRUE(r->idle(180000));
        }
        EXPECT_EQ(saveText(road.typed, road.pdf, {0, road.failure}),
                  QStringList({road.failure.isEmpty() ? GetString(118) : road.failure}));
        EXPECT_EQ(browser()->progressDialog(), nullptr);
        EXPECT_EQ(outFiles(), road.written);
        for (const QString& file : road.written) {
            const QString text = QString::fromUtf8(readAll(out(file)));
            EXPECT_TRUE(text.simplified().remove(' ').contains("471118483690")) << file << ": " << text;
        }
    }
    g_strLastPath.clear();
}

}  // namespace
