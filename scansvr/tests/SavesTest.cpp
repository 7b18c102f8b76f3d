// Saves write what their names say and replace nothing unasked: a table of names saved in every kind, read back by
// independent readers, and saves over files already there, answered no and yes, on each road of the receiver.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMessageBox>
#include <QSignalSpy>

#include <sys/mount.h>

#include <algorithm>
#include <map>

#include "BrowserSupport.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Common/WorkNames.h"
#include "DocSupport.h"
#include "Document/ImageProcess.h"
#include "Document/SaveReport.h"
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
    EXPECT_FALSE(doc.saveFile(out + "/a.jpg", "JPG", &none, &report));
    EXPECT_EQ(readAll(out + "/a_1.jpg"), "old");
    EXPECT_EQ(kindRead(out + "/a_0.jpg"), "JPEG");
    EXPECT_EQ(report.written, QStringList({out + "/a_0.jpg"}));
    ASSERT_EQ(report.failed.size(), 1);
    EXPECT_EQ(report.failed[0].file, out + "/a_1.jpg");
    EXPECT_EQ(report.failed[0].fault, SaveFault::FileInTheWay);
    const QStringList agreed = {out + "/a_0.jpg", out + "/a_1.jpg"};
    EXPECT_TRUE(doc.saveFile(out + "/a.jpg", "JPG", &agreed));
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

    // How a save is answered: the question before files are replaced (1 yes, 2 no; 0: no question is to come), and
    // the box at its end (text 118 "保存成功！" confirmed, else a failure box of that text, closed).
    struct Answers {
        int replace = 0;
        QString failure;  // empty: success
    };

    // The window's save command with the file dialog answered (the type chosen, path typed) and the boxes that are
    // to follow answered; each box waited for is named, and one that never comes fails the test at once. The texts
    // of the boxes answered after the file dialog.
    QStringList save(const QString& path, SaveType type, const Answers& answers, const QStringList& replaced = {})
    {
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.passing("ProgressDlg", GetString(55));
        answerer.then(scansvr_test::fileDialogSaving(path, type), "FileDialog");
        if (answers.replace != 0) {
            const int button = answers.replace;
            answerer
                .then(
                    [button](QWidget* box) {
                        kovrel_testing::grabWidget(box, "scansvr", "replace_question");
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
        window()->OnFileSave();
        EXPECT_TRUE(r->answered(answerer));
        EXPECT_TRUE(r->idle());
        return answerer.answeredTexts().mid(1);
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

// A received file of the table below: its name and the colour of each of its pages.
struct Received {
    QString name;
    QList<QColor> pages;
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
    QStringList names;
    for (const Received& file : received) {
        ASSERT_TRUE(makeColoured(r->root(file.name), file.pages)) << file.name;
        r->arrive({r->root(file.name)});
        ASSERT_TRUE(r->idle());
        names << file.name;
    }
    ASSERT_EQ(r->rows(), names);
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
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.passing("ProgressDlg", GetString(56));
        answerer.then(scansvr_test::ocrSaveDialogSaving(out(o.typed), o.pdf), "SaveDialog");
        browser()->OnPressSave();
        EXPECT_TRUE(r->answered(answerer));
        ASSERT_TRUE(r->idle(180000));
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
    for (const int button : {2, 1}) {
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.passing("ProgressDlg", GetString(56));
        answerer.then(scansvr_test::ocrSaveDialogSaving(out("text"), false), "SaveDialog");
        answerer.thenClick(GetString(button), "QMessageBox")
            .showing(question({"text.txt"}))
            .named("the question before the text replaces a file");
        browser()->OnPressSave();
        EXPECT_TRUE(r->answered(answerer));
        EXPECT_EQ(browser()->progressDialog(), nullptr);
        ASSERT_TRUE(r->idle(180000));
    }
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

}  // namespace
