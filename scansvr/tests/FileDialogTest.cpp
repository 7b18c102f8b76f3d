// The receiver's own file dialog (open, save, folder; places, history, types, name checks) and the OCR save dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Gui/FileDialog.h"
#include "Gui/SaveDialog.h"
#include "ShownNames.h"
#include "TestSupport.h"
#include "testing/ModalAnswerer.h"
#include "testing/Screenshot.h"
#include "testing/TempDir.h"

using kovrel_testing::ModalAnswerer;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// The extension comes from the part in parentheses: with this filter a typed "report" is saved as
// "report.txt". The label before it is free text. The PDF string is also compared whole with the
// type box in the last test, so it must match what the OCR save dialog passes on, letter for
// letter.
const char* const kTxt = "TXT files(*.txt)";
const char* const kPdf = "PDF files(*.pdf)";
const char* const kJpg = "JPG Image(*.jpg)";

// The helpers find widgets by object name, so these names are part of what the dialog has to keep.
// findChild gives null for an unknown name, and the callers use the result without a check.
QListWidget* fileList(QWidget* dialog)
{
    return dialog->findChild<QListWidget*>("fileList");
}

QLineEdit* nameField(QWidget* dialog)
{
    return dialog->findChild<QLineEdit*>("fileName");
}

QPushButton* okButton(QWidget* dialog)
{
    return dialog->findChild<QPushButton*>("ok");
}

// Gives the row texts from top to bottom. Most tests compare the order as well as the names, so
// nothing is sorted here.
QStringList listed(QWidget* dialog)
{
    QStringList texts;
    // The list widget is looked up on each call, so the texts are those at the moment of the call,
    // after whatever navigation the test has just done.
    QListWidget* list = fileList(dialog);
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Gives null when no row has this text, and the first row when several have it.
QListWidgetItem* itemNamed(QWidget* dialog, const QString& text)
{
    const QList<QListWidgetItem*> found = fileList(dialog)->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// The hint is recognised by its text from the string table, not by an object name. It is found
// even while hidden, since findChildren does not look at visibility; the tests use that to check
// both states.
QLabel* hintLabel(QWidget* dialog)
{
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == GetString(111))
            return label;
    }
    return nullptr;
}

// The back, up and forward buttons by their tool tips.
QToolButton* toolButton(QWidget* dialog, int tip)
{
    // The number is a string table id, not a position: in these tests 19 is back, 20 is up and 21
    // is forward. Two buttons with the same tip would give the first one found.
    for (QToolButton* button : dialog->findChildren<QToolButton*>()) {
        if (button->toolTip() == GetString(tip))
            return button;
    }
    return nullptr;
}

// ASSERT_NE in a helper leaves the helper alone, so after a missing row the test goes on and its
// later checks fail too.
void doubleClick(QWidget* dialog, const QString& text)
{
    QListWidgetItem* item = itemNamed(dialog, text);
    ASSERT_NE(item, nullptr) << text.toStdString();
    // The signal is emitted directly, without mouse events. The helper therefore tests what the
    // dialog does on a double click, but does not itself move the current row or the selection as
    // real clicks would.
    emit fileList(dialog)->itemDoubleClicked(item);
}

// Presses OK; a dialog that stays open (the choice was not there) is cancelled, so that the test goes on.
void okOrCancel(QWidget* dialog)
{
    // A click on a disabled button does nothing, so a name that was not accepted leaves the dialog
    // visible. Cancelling makes show() return 0, and the caller's check for 1 then fails instead
    // of the test waiting for ever.
    okButton(dialog)->click();
    if (dialog->isVisible())
        dialog->findChild<QPushButton*>("cancel")->click();
}

// Types the name into the field and presses OK.
void typeAndOk(QWidget* dialog, const QString& name)
{
    // Replaces the whole field, including a name the dialog put there. Unlike okOrCancel it leaves
    // a refused dialog open, which the warning cases need to look at it again afterwards.
    nameField(dialog)->setText(name);
    okButton(dialog)->click();
}

// Gives each test its own home, data folder and empty last path below a temporary folder. The last
// path is a global that the dialog reads when it is built and writes when a choice is accepted, so
// without the reset one test would decide where the next one starts.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, as Qt needs the application object before any widget is built.
        scansvr_test::ensureApp();
        m_oldHome = qgetenv("HOME");
        // mkdir makes one level at a time, so "home" has to exist before "home/Documents". These
        // two are what the home and documents places point at once HOME is changed.
        mkdir(m_dir.file("home").c_str(), 0700);
        mkdir(m_dir.file("home/Documents").c_str(), 0700);
        qputenv("HOME", m_dir.file("home").c_str());
        mkdir(m_dir.file("data").c_str(), 0700);
        scansvr_test::useDataFolder(m_dir.file("data"));
        g_strLastPath.clear();
    }

    void TearDown() override
    {
        // The environment belongs to the whole process, so the old home is put back for tests that
        // run later in the same program.
        qputenv("HOME", m_oldHome);
        g_strLastPath.clear();
    }

    // Reads the name as UTF-8, which suits the plain names used in most tests. Names with other
    // bytes go through a separate helper in the test that needs them.
    QString path(const std::string& name) const { return QString::fromStdString(m_dir.file(name)); }
    // Makes one level and ignores the result, so tests create the outer folder before the inner
    // one.
    void folder(const std::string& name) const { mkdir(m_dir.file(name).c_str(), 0755); }
    // The content does not matter, since the dialog lists files by their names. The folder has to
    // be there already.
    void file(const std::string& name) const { writeFile(m_dir.file(name), "x"); }

    TempDir m_dir;
    QByteArray m_oldHome;
};

// Runs one dialog per typed name and checks the path handed back, or the warning and the state
// after it.
TEST_F(FileDialogTest, SaveModeCompletesTheTypedName)
{
    folder("out");
    struct Case {
        QString typed;
        QString chosen;  // "" : the dialog stays open with this warning
        int warning;
    };
    // A bare name is trimmed and put below the shown folder, and a missing extension comes from
    // the filter. "report.pdf" keeps its own extension although the filter is TXT, and "report."
    // does not become "report..txt". A name with a slash is not joined to the shown folder:
    // "sub/name" comes back as "sub/name.txt". Warning 54 stands for forbidden characters, 53 for
    // an empty name, which includes blanks and a path that ends in a slash.
    const Case cases[] = {
        {"report", path("out/report.txt"), 0},
        {"  report  ", path("out/report.txt"), 0},
        {"report.pdf", path("out/report.pdf"), 0},
        {"report.", path("out/report.txt"), 0},
        {"/tmp/x", "/tmp/x.txt", 0},
        {"sub/name", "sub/name.txt", 0},
        {"a:b", "", 54},
        {"a*b", "", 54},
        {"a\"b", "", 54},
        {"   ", "", 53},
        {path("out") + "/", "", 53},
    };
    for (const Case& c : cases) {
        // Set before the dialog is built, because the constructor takes its start folder from
        // here.
        g_strLastPath = path("out");
        FileDialog dialog;
        dialog.setMode(FileDialog::SaveMode, false, QString());
        dialog.setFilter(kTxt);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("保存"));
        EXPECT_EQ(okButton(&dialog)->text(), QStringLiteral("保存"));
        ModalAnswerer answerer;
        QString shownAfterWarning;
        if (c.warning == 0) {
            // The step runs inside show(), so the case captured by reference is still alive when
            // it is used.
            answerer.then([&c](QWidget* d) { typeAndOk(d, c.typed); }, "FileDialog");
        } else {
            // A refused name takes three steps: type it, confirm the warning, then look at the
            // same dialog again. The last step has to cancel, or show() would not return.
            answerer.then([&c](QWidget* d) { typeAndOk(d, c.typed); }, "FileDialog")
                .thenClick(GetString(2), "QMessageBox")
                .then(
                    [&shownAfterWarning](QWidget* d) {
                        shownAfterWarning = nameField(d)->text();
                        d->findChild<QPushButton*>("cancel")->click();
                    },
                    "FileDialog");
        }
        const int result = dialog.show();
        QString chosen;
        dialog.selectfile(chosen);
        if (c.warning == 0) {
            EXPECT_EQ(result, 1) << c.typed.toStdString();
            EXPECT_EQ(chosen, c.chosen) << c.typed.toStdString();
            QStringList all;
            dialog.selectfiles(all);
            EXPECT_EQ(all, QStringList{c.chosen});
            // The last path is the folder that was shown, not the folder of the chosen file: it
            // stays "out" even for the typed "/tmp/x".
            EXPECT_EQ(g_strLastPath, path("out"));
        } else {
            EXPECT_EQ(result, 0) << c.typed.toStdString();
            EXPECT_EQ(chosen, QString());
            // One text is kept for each answered window, so the message box is entry 1 of 3. The
            // assert on the size protects the index below.
            ASSERT_EQ(answerer.answeredTexts().size(), 3);
            EXPECT_EQ(answerer.answeredTexts().at(1), GetString(c.warning)) << c.typed.toStdString();
            // The field still holds the name exactly as typed, blanks included, so the user can
            // correct it.
            EXPECT_EQ(shownAfterWarning, c.typed) << c.typed.toStdString();
        }
    }
    // The loop compares the warning with the string table itself and would pass with any wording.
    // This line fixes the text, with the list of characters it names.
    EXPECT_EQ(GetString(54), QStringLiteral("输入的名称不合法,字符中不能包含下列字符：\\/:*?\"<>|，请更改后重试！"));
}

// Checks that choosing the computer view in the side list also moves the places box, and that the
// root is joined without a doubled slash: "x" gives "/x.txt", not "//x.txt".
TEST_F(FileDialogTest, ComputerViewGivesAPathAtTheRoot)
{
    FileDialog dialog;
    dialog.setMode(FileDialog::SaveMode, false, QString());
    dialog.setFilter(kTxt);
    ModalAnswerer answerer;
    answerer.then(
        [](QWidget* d) {
            // Side list row 0: the computer view with the single item "/".
            d->findChild<QListWidget*>("sideList")->setCurrentRow(0);
            EXPECT_EQ(listed(d), QStringList{"/"});
            EXPECT_EQ(d->findChild<QComboBox*>("places")->currentIndex(), 1);
            typeAndOk(d, "x");
        },
        "FileDialog");
    ASSERT_EQ(dialog.show(), 1);
    QString chosen;
    dialog.selectfile(chosen);
    EXPECT_EQ(chosen, "/x.txt");
}

// Walks A, B, C, D, then back and forward again, and records the folder after each step. The
// buttons' enabled state is checked at both ends of the history.
TEST_F(FileDialogTest, BackRetracesTheNavigationAndForwardReturns)
{
    folder("A");
    folder("A/B");
    folder("A/B/C");
    folder("A/B/C/D");
    g_strLastPath = path("A");
    FileDialog dialog;
    dialog.setMode(FileDialog::SaveMode, false, QString());
    dialog.setFilter(kTxt);
    QStringList shown;
    ModalAnswerer answerer;
    answerer.then(
        [&](QWidget* d) {
            // The pointers are fetched once and used throughout, so the dialog has to keep the
            // same buttons while it navigates.
            QToolButton* back = toolButton(d, 19);
            QToolButton* forward = toolButton(d, 21);
            EXPECT_FALSE(back->isEnabled());
            EXPECT_FALSE(forward->isEnabled());
            doubleClick(d, "B");
            doubleClick(d, "C");
            doubleClick(d, "D");
            EXPECT_EQ(dialog.currentDir(), path("A/B/C/D"));
            EXPECT_TRUE(back->isEnabled());
            EXPECT_FALSE(forward->isEnabled());
            // Three folders were entered, so three steps lead back to A. The start folder is the
            // bottom of the history, and the back button goes off there.
            for (int i = 0; i < 3; ++i) {
                back->click();
                shown << dialog.currentDir();
            }
            EXPECT_FALSE(back->isEnabled());
            EXPECT_TRUE(forward->isEnabled());
            for (int i = 0; i < 3; ++i) {
                forward->click();
                shown << dialog.currentDir();
            }
            EXPECT_FALSE(forward->isEnabled());
            EXPECT_TRUE(back->isEnabled());
            // A new way after going back drops what forward would have returned to.
            back->click();
            back->click();
            // Two steps back from D have led to B, with C and D still ahead. Going up counts as a
            // new step in the history: it drops C and D, and the next back returns to B.
            toolButton(d, 20)->click();  // up from B to A
            EXPECT_EQ(dialog.currentDir(), path("A"));
            EXPECT_FALSE(forward->isEnabled());
            back->click();
            shown << dialog.currentDir();
            d->findChild<QPushButton*>("cancel")->click();
        },
        "FileDialog");
    EXPECT_EQ(dialog.show(), 0);
    // Three steps back (C, B, A), three forward (B, C, D), then the single back after going up,
    // which gives B.
    EXPECT_EQ(shown, QStringList({path("A/B/C"), path("A/B"), path("A"), path("A/B"), path("A/B/C"),
                         path("A/B/C/D"), path("A/B")}));
    EXPECT_EQ(g_strLastPath, path("A"));  // cancel keeps the last path
}

// The folder holds one example of each thing the listing leaves out: a hidden folder, a hidden
// PDF, another type, a file without extension and a link. What remains is the folder first, then
// the PDFs by name, with "c.PDF" showing that the type ignores case.
TEST_F(FileDialogTest, OpenModeListsFoldersThenFilesOfTheType)
{
    folder("docs");
    folder("docs/sub");
    folder("docs/.hidden");
    file("docs/b.pdf");
    file("docs/a.pdf");
    file("docs/c.PDF");
    file("docs/n.txt");
    file("docs/.h.pdf");
    file("docs/noext");
    // The link points to an existing PDF and has a fitting name, so being a link is the one reason
    // left for its absence from the list.
    symlink(m_dir.file("docs/a.pdf").c_str(), m_dir.file("docs/link.pdf").c_str());
    g_strLastPath = path("docs");
    FileDialog dialog;
    // The third argument would show up in the name field if open mode used it. The check for an
    // empty field below covers that.
    dialog.setMode(FileDialog::OpenMode, false, QStringLiteral("ignored"));
    dialog.setFilter(kPdf);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打开"));
    ModalAnswerer answerer;
    answerer.then(
        [](QWidget* d) {
            EXPECT_EQ(listed(d), QStringList({"sub", "a.pdf", "b.pdf", "c.PDF"}));
            // The sub-folder is current, OK off, no name.
            EXPECT_EQ(fileList(d)->currentItem()->text(), "sub");
            EXPECT_FALSE(okButton(d)->isEnabled());
            EXPECT_EQ(nameField(d)->text(), QString());
            EXPECT_FALSE(hintLabel(d)->isVisible());
            fileList(d)->setCurrentItem(itemNamed(d, "b.pdf"));
            EXPECT_EQ(nameField(d)->text(), "b.pdf");
            EXPECT_TRUE(okButton(d)->isEnabled());
            // Back on the folder: open mode empties the name.
            fileList(d)->setCurrentItem(itemNamed(d, "sub"));
            EXPECT_EQ(nameField(d)->text(), QString());
            EXPECT_FALSE(okButton(d)->isEnabled());
            fileList(d)->setCurrentItem(itemNamed(d, "b.pdf"));
            kovrel_testing::grabWidget(d, "scansvr", "file_dialog_open");
            okButton(d)->click();
        },
        "FileDialog");
    ASSERT_EQ(dialog.show(), 1);
    QString chosen;
    dialog.selectfile(chosen);
    EXPECT_EQ(chosen, path("docs/b.pdf"));
}

// Checks that the chosen files come back in the order they were clicked, not in row order, and
// that a selected folder is left out.
TEST_F(FileDialogTest, MultiSelectionGivesTheFilesInSelectionOrder)
{
    folder("docs");
    folder("docs/sub");
    file("docs/a.pdf");
    file("docs/b.pdf");
    g_strLastPath = path("docs");
    FileDialog dialog;
    dialog.setMode(FileDialog::OpenMode, true, QString());
    dialog.setFilter(kPdf);
    bool stayedOpen = false;
    ModalAnswerer answerer;
    answerer.then(
        [&stayedOpen](QWidget* d) {
            QListWidget* list = fileList(d);
            EXPECT_TRUE(hintLabel(d)->isVisible());
            // Only the sub-folder: OK does nothing.
            list->clearSelection();
            list->setCurrentItem(itemNamed(d, "sub"), QItemSelectionModel::Select);
            // Enabled by hand because a click on a disabled button would not reach the dialog's
            // code. This way the refusal itself is tested, not just the state of the button.
            okButton(d)->setEnabled(true);
            okButton(d)->click();
            stayedOpen = d->isVisible();
            // b, the sub-folder, then a, each added with Ctrl.
            list->clearSelection();
            for (const char* name : {"b.pdf", "sub", "a.pdf"}) {
                const QRect rect = list->visualItemRect(itemNamed(d, name));
                // Real mouse events are sent to the viewport, whose coordinates visualItemRect
                // uses. With Ctrl held, each click adds one row to the selection, so the clicks
                // set the order b, sub, a.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
            }
            EXPECT_EQ(list->selectedItems().size(), 3);
            okButton(d)->click();
        },
        "FileDialog");
    ASSERT_EQ(dialog.show(), 1);
    EXPECT_TRUE(stayedOpen);
    QString first;
    dialog.selectfile(first);
    // The single-file call gives the first file selected, b, although a stands above it in the
    // list.
    EXPECT_EQ(first, path("docs/b.pdf"));
    QStringList files;
    dialog.selectfiles(files);
    EXPECT_EQ(files, QStringList({path("docs/b.pdf"), path("docs/a.pdf")}));
    // The same list is passed again. Two entries left over mean that the second call neither added
    // the files again nor emptied the list.
    dialog.selectfiles(files);
    EXPECT_EQ(files.size(), 2);  // handed out once
}

// Runs twice: way 0 enters "inner" and presses OK at once, way 1 first selects "deep" there. The
// field decides between them. Entering a folder leaves the full start path in it, and OK returns
// that path; after a click it holds a bare name, and OK returns the folder being shown.
TEST_F(FileDialogTest, FolderModeReturnsTheStartOrTheShownFolder)
{
    folder("root");
    folder("root/inner");
    folder("root/inner/deep");
    file("root/a.jpg");
    for (int way = 0; way < 2; ++way) {
        g_strLastPath = path("root");
        FileDialog dialog;
        dialog.setMode(FileDialog::FolderMode, false, QStringLiteral("ignored"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("选择文件夹"));
        ModalAnswerer answerer;
        answerer.then(
            [this, way](QWidget* d) {
                EXPECT_EQ(nameField(d)->text(), path("root"));
                EXPECT_TRUE(okButton(d)->isEnabled());
                EXPECT_EQ(listed(d), QStringList{"inner"});  // folders only
                doubleClick(d, "inner");
                EXPECT_EQ(nameField(d)->text(), path("root"));
                if (way == 1) {
                    fileList(d)->setCurrentItem(itemNamed(d, "deep"));
                    // A click puts only the row's name into the field. The result is still
                    // "root/inner", the folder shown, and not "root/inner/deep".
                    EXPECT_EQ(nameField(d)->text(), "deep");
                }
                okButton(d)->click();
            },
            "FileDialog");
        ASSERT_EQ(dialog.show(), 1);
        QString chosen;
        dialog.selectfile(chosen);
        EXPECT_EQ(chosen, way == 0 ? path("root") : path("root/inner"));
        // The same for both ways: the remembered folder follows what was shown, even when the
        // start folder was returned.
        EXPECT_EQ(g_strLastPath, path("root/inner"));
    }
}

// First checks how the places box is filled and set for different last paths, then how it follows
// navigation inside one dialog.
TEST_F(FileDialogTest, PlacesRememberTheLastFolder)
{
    folder("work");
    folder("work/empty");
    file("work/a.txt");
    struct Case {
        QString last;
        int place;
        int count;  // items of the places box
    };
    // Without a last path the box has its four fixed places and the dialog starts at home. With
    // one, a heading at 4 and the recent folder at 5 are added, making six. A last path that
    // equals a fixed place selects that place, so home gives 0 and "/" gives 2; "work" matches
    // none and gives 5.
    const Case cases[] = {
        {QString(), 0, 4},
        {path("work"), 5, 6},
        {path("home"), 0, 6},
        {"/", 2, 6},
        {path("home/Documents"), 3, 6},
    };
    for (const Case& c : cases) {
        g_strLastPath = c.last;
        FileDialog dialog;
        QComboBox* places = dialog.findChild<QComboBox*>("places");
        EXPECT_EQ(places->count(), c.count) << c.last.toStdString();
        EXPECT_EQ(places->currentIndex(), c.place) << c.last.toStdString();
        EXPECT_EQ(dialog.currentDir(), c.last.isEmpty() ? path("home") : c.last);
        if (c.count == 6) {
            EXPECT_EQ(places->itemText(4), QStringLiteral("最近使用的"));
            // The recent place shows the last part of the path. For "/" that part would be empty,
            // so the root is shown whole.
            EXPECT_EQ(places->itemText(5), c.last == "/" ? QString("/") : c.last.section('/', -1));
        }
    }

    g_strLastPath = path("work");
    FileDialog dialog;
    dialog.setMode(FileDialog::SaveMode, false, QString());
    dialog.setFilter(kTxt);
    ModalAnswerer answerer;
    answerer.then(
        [](QWidget* d) {
            QComboBox* places = d->findChild<QComboBox*>("places");
            EXPECT_EQ(listed(d), QStringList({"empty", "a.txt"}));
            // An empty folder lists nothing.
            doubleClick(d, "empty");
            EXPECT_EQ(listed(d), QStringList());
            // The recent place changes as soon as a folder is entered, not just when the dialog is
            // accepted.
            EXPECT_EQ(places->itemText(5), "empty");
            // The heading changes nothing.
            places->setCurrentIndex(4);
            EXPECT_EQ(listed(d), QStringList());
            places->setCurrentIndex(2);
            EXPECT_EQ(d->findChild<QComboBox*>("places")->currentIndex(), 2);
            // "/" has no parent; neither has a folder right under it.
            EXPECT_FALSE(toolButton(d, 20)->isEnabled());
            places->setCurrentIndex(0);
            // The temporary home holds nothing but the Documents folder made in SetUp, which is
            // why the listing can be compared exactly.
            EXPECT_EQ(listed(d), QStringList{"Documents"});
            EXPECT_TRUE(toolButton(d, 20)->isEnabled());
            typeAndOk(d, "kept");
        },
        "FileDialog");
    ASSERT_EQ(dialog.show(), 1);
    // The last path was "work" at the start; the accepted save moves it to home, the folder shown
    // when OK was pressed.
    EXPECT_EQ(g_strLastPath, path("home"));
    QString chosen;
    dialog.selectfile(chosen);
    EXPECT_EQ(chosen, path("home/kept.txt"));
}

// Names of any bytes read in the list as the browser's rows show them (a GBK name in Chinese, a control, a direction
// override or a line separator as the stand-in), and a chosen entry still gives the file's own bytes: clicked and
// OK, in save mode too, selected with others, a folder entered and a file double-clicked there; the recent place and
// the folder mode's field read as well and give the folder itself.
TEST_F(FileDialogTest, NamesReadAsTheRowsAndAChoiceGivesTheFileItself)
{
    using scansvr_test::ShownName;
    const std::vector<ShownName> names = scansvr_test::namesWithHiddenCharacters();
    // The same four are cut from the bytes and from the shown text. This gives a matching pair
    // only while both end in the same four single-byte characters.
    const QByteArray gbkFolder = scansvr_test::kGbkTiff.left(scansvr_test::kGbkTiff.size() - 4);
    const QString gbkFolderShown = scansvr_test::kGbkTiffShown.left(scansvr_test::kGbkTiffShown.size() - 4);
    // Builds the path from raw bytes with Qt's own decoding of file names. path() would read them
    // as UTF-8, and bytes that are not valid there would be replaced, so the result would no
    // longer name the file.
    const auto exact = [this](const QByteArray& relative) {
        return QFile::decodeName(QByteArray::fromStdString(m_dir.file(relative.toStdString())));
    };
    folder("names");
    folder("names/" + gbkFolder.toStdString());
    for (const ShownName& name : names)
        file("names/" + name.bytes.toStdString());
    file(("names/" + gbkFolder + "/" + scansvr_test::kGbkJpeg).toStdString());

    QStringList shown{gbkFolderShown};
    for (const ShownName& name : names)
        shown << name.shown;
    // Both sides are sorted before they are compared, here and in the step below, so this test
    // checks how the names read and leaves their order open.
    shown.sort();
    for (const int mode : {FileDialog::OpenMode, FileDialog::SaveMode}) {
        for (const ShownName& name : names) {
            SCOPED_TRACE(std::string(name.what) + (mode == FileDialog::OpenMode ? ", open" : ", save"));
            g_strLastPath = exact("names");
            FileDialog dialog;
            dialog.setMode(mode, false, QString());
            dialog.setFilter(kJpg);
            ModalAnswerer answerer;
            answerer.then(
                [&shown, &name](QWidget* d) {
                    QStringList texts = listed(d);
                    texts.sort();
                    // Joined into one string, so that a failure prints all the names in readable
                    // form side by side.
                    EXPECT_EQ(texts.join(" | ").toStdString(), shown.join(" | ").toStdString());
                    fileList(d)->setCurrentItem(itemNamed(d, name.shown));
                    EXPECT_EQ(nameField(d)->text().toStdString(), name.shown.toStdString());
                    okOrCancel(d);
                },
                "FileDialog");
            ASSERT_EQ(dialog.show(), 1);
            QString chosen;
            dialog.selectfile(chosen);
            // Compared as encoded bytes, since the point is that the choice leads to the very file
            // on disk and not to its shown name.
            EXPECT_EQ(QFile::encodeName(chosen), QFile::encodeName(exact("names/" + name.bytes)));
        }
    }

    // Several selected at once, then a folder entered and its file double-clicked.
    g_strLastPath = exact("names");
    FileDialog several;
    several.setMode(FileDialog::OpenMode, true, QString());
    several.setFilter(kJpg);
    ModalAnswerer answerer;
    answerer.then(
        [&names](QWidget* d) {
            QListWidget* list = fileList(d);
            // Starts from nothing selected, so the folder row that may be current at first does
            // not count towards the size checked below.
            list->clearSelection();
            // Each added as a click with Ctrl adds it: current and selected.
            for (const ShownName& name : names)
                list->setCurrentItem(itemNamed(d, name.shown), QItemSelectionModel::Select);
            EXPECT_EQ(list->selectedItems().size(), int(names.size()));
            okOrCancel(d);
        },
        "FileDialog");
    ASSERT_EQ(several.show(), 1);
    QStringList files;
    several.selectfiles(files);
    QStringList expected;
    for (const ShownName& name : names)
        expected << exact("names/" + name.bytes);
    // The order of a multiple selection has its own test, so sorting both lists here loses
    // nothing.
    files.sort();
    expected.sort();
    EXPECT_EQ(files, expected);

    // Starts in "names" without setting the last path again, because the accepted dialog before it
    // left that folder there.
    FileDialog entered;
    entered.setMode(FileDialog::OpenMode, false, QString());
    entered.setFilter(kJpg);
    answerer.then(
        [&](QWidget* d) {
            doubleClick(d, gbkFolderShown);
            EXPECT_EQ(qobject_cast<FileDialog*>(d)->currentDir(), exact("names/" + gbkFolder));
            EXPECT_EQ(d->findChild<QComboBox*>("places")->itemText(5).toStdString(), gbkFolderShown.toStdString());
            EXPECT_EQ(listed(d).join(" | ").toStdString(), scansvr_test::kGbkJpegShown.toStdString());
            doubleClick(d, scansvr_test::kGbkJpegShown);
            // A double click on a file should have closed the dialog. If it has not, cancelling
            // lets show() return and the check below fail.
            if (d->isVisible())
                d->findChild<QPushButton*>("cancel")->click();
        },
        "FileDialog");
    ASSERT_EQ(entered.show(), 1);
    QString chosen;
    entered.selectfile(chosen);
    EXPECT_EQ(QFile::encodeName(chosen),
              QFile::encodeName(exact("names/" + gbkFolder + "/" + scansvr_test::kGbkJpeg)));
    // The next dialog depends on this value: it takes its recent place and its folder field from
    // it.
    EXPECT_EQ(g_strLastPath, exact("names/" + gbkFolder));

    // The folder last used: the recent place and the folder mode's field read as the rows, OK gives the folder.
    FileDialog folderMode;
    // Read before setMode, so it is the constructor that has to fill in the readable name.
    EXPECT_EQ(folderMode.findChild<QComboBox*>("places")->itemText(5).toStdString(), gbkFolderShown.toStdString());
    folderMode.setMode(FileDialog::FolderMode, false, QString());
    answerer.then(
        [&](QWidget* d) {
            // The field shows the readable name, which is no path on disk. OK must therefore
            // return the folder it stands for and not the text of the field.
            EXPECT_EQ(nameField(d)->text().toStdString(), (exact("names") + "/" + gbkFolderShown).toStdString());
            okOrCancel(d);
        },
        "FileDialog");
    ASSERT_EQ(folderMode.show(), 1);
    folderMode.selectfile(chosen);
    EXPECT_EQ(QFile::encodeName(chosen), QFile::encodeName(exact("names/" + gbkFolder)));
}

// Uses the real root folder of the machine, so it takes whichever folder is listed first there and
// needs at least one. The up button stays off at "/" and also one level below it.
TEST_F(FileDialogTest, TopLevelFolderHasNoParent)
{
    FileDialog dialog;
    dialog.setMode(FileDialog::FolderMode, false, QString());
    QString entered;
    ModalAnswerer answerer;
    answerer.then(
        [&entered](QWidget* d) {
            d->findChild<QComboBox*>("places")->setCurrentIndex(2);
            EXPECT_FALSE(toolButton(d, 20)->isEnabled());
            ASSERT_FALSE(listed(d).isEmpty());
            const QString name = listed(d).first();
            doubleClick(d, name);
            entered = qobject_cast<FileDialog*>(d)->currentDir();
            EXPECT_EQ(entered, "/" + name);
            EXPECT_FALSE(toolButton(d, 20)->isEnabled());
            d->findChild<QPushButton*>("cancel")->click();
        },
        "FileDialog");
    EXPECT_EQ(dialog.show(), 0);
    // Still empty if the step ended early, for example because the root listed nothing, so this
    // shows that a folder was really entered.
    EXPECT_FALSE(entered.isEmpty());
}

// Checks that the type box drives both the listing and the extension added to a typed name, then
// how the suffix is read from a filter.
TEST_F(FileDialogTest, TypeBoxChangesTheListingAndTheExtension)
{
    folder("mix");
    file("mix/a.tiff");
    file("mix/b.pdf");
    file("mix/c.bmp");
    const QString filter = "BMP Image(*.bmp);;TIFF Image(*.tiff);;JPG Image(*.jpg);;OFD files(*.ofd);;PDF files(*.pdf)";
    g_strLastPath = path("mix");
    FileDialog dialog;
    dialog.setMode(FileDialog::SaveMode, false, QString());
    dialog.setFilter(filter);
    // The first type counts before the dialog is shown. The suffix comes back in capitals although
    // the filter has it in small letters.
    EXPECT_EQ(dialog.getSufix(), "BMP");
    ModalAnswerer answerer;
    answerer.then(
        [](QWidget* d) {
            EXPECT_EQ(listed(d), QStringList{"c.bmp"});
            QComboBox* types = d->findChild<QComboBox*>("fileType");
            EXPECT_EQ(types->count(), 5);
            // The index follows the order in the filter string: 0 is BMP, 1 is TIFF and 4 is PDF.
            types->setCurrentIndex(1);
            EXPECT_EQ(listed(d), QStringList{"a.tiff"});
            types->setCurrentIndex(4);
            EXPECT_EQ(listed(d), QStringList{"b.pdf"});
            // Save mode: a click on a file of the type takes its name, a click on nothing else changes it.
            fileList(d)->setCurrentItem(itemNamed(d, "b.pdf"));
            EXPECT_EQ(nameField(d)->text(), "b.pdf");
            typeAndOk(d, "scan");
        },
        "FileDialog");
    ASSERT_EQ(dialog.show(), 1);
    EXPECT_EQ(dialog.getSufix(), "PDF");
    QString chosen;
    dialog.selectfile(chosen);
    // "scan" has no extension of its own, so it takes that of the type chosen last, PDF, and not
    // that of the first type in the filter.
    EXPECT_EQ(chosen, path("mix/scan.pdf"));

    struct Case {
        QString filter;
        QString suffix;
    };
    // The suffix is what follows "*." in the parentheses, whatever the label says: the log file
    // filter gives "TXT". A filter without parentheses gives an empty suffix.
    const Case cases[] = {
        {"TXT files(*.txt)", "TXT"},
        {"TIFF Image(*.tiff)", "TIFF"},
        {"Kovrel Log File(*.txt)", "TXT"},
        {"no extension", ""},
    };
    for (const Case& c : cases) {
        FileDialog d;
        d.setFilter(c.filter);
        EXPECT_EQ(d.getSufix(), c.suffix) << c.filter.toStdString();
    }
}

// The OCR save dialog: the typed path checked and named as every save names its file: a last suffix of a kind of
// file becomes the chosen form's, any other dotted ending stays part of the name.
class SaveDialogTest : public FileDialogTest {};

TEST_F(SaveDialogTest, ChecksThePathAndSetsTheExtension)
{
    struct Case {
        QString typed;
        bool text;
        QString path;  // "" : the dialog stays open with this warning
        int warning;
    };
    // A known last suffix is replaced in any case: "SCAN0001.JPG" becomes "SCAN0001.txt" or
    // "SCAN0001.pdf". "doc.doc" and "r.tar.gz" keep their endings and get the new one added. The
    // dot in the folder "u.d" is no suffix. "result.txt" is refused with 53 because it has no
    // folder, as are an empty path and one that ends in a slash; forbidden characters give 54.
    const Case cases[] = {
        {"/home/u/result", true, "/home/u/result.txt", 0},
        {"/home/u/result.pdf", true, "/home/u/result.txt", 0},
        {"/home/u/SCAN0001.JPG", true, "/home/u/SCAN0001.txt", 0},
        {"/home/u/SCAN0001.JPG", false, "/home/u/SCAN0001.pdf", 0},
        {"/home/u/doc/doc.doc", false, "/home/u/doc/doc.doc.pdf", 0},
        {"/home/u.d/result", false, "/home/u.d/result.pdf", 0},
        {"/home/u/r.tar.gz", true, "/home/u/r.tar.gz.txt", 0},
        {"result.txt", true, "", 53},
        {"", true, "", 53},
        {"/home/u/", true, "", 53},
        {"/home/u/a?b", true, "", 54},
        {"/home/u/a|b", false, "", 54},
    };
    for (const Case& c : cases) {
        SaveDialog dialog(nullptr);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("保存OCR结果"));
        ModalAnswerer answerer;
        auto fill = [&c](QWidget* d) {
            // Nothing is clicked for text, so these cases also check that a new dialog starts with
            // text chosen.
            if (!c.text)
                d->findChild<QRadioButton*>("pdf")->click();
            d->findChild<QLineEdit*>("path")->setText(c.typed);
            d->findChild<QPushButton*>("ok")->click();
        };
        answerer.then(fill, "SaveDialog");
        // After the warning is confirmed the save dialog is still open, so a further step has to
        // close it for exec() to return.
        if (c.warning != 0)
            answerer.thenClick(GetString(2), "QMessageBox").thenDone(QDialog::Rejected, "SaveDialog");
        const int result = dialog.exec();
        QString path;
        // The return value tells the form, true for text and false for PDF; the path comes back
        // through the argument and stays empty after a refusal.
        const bool text = dialog.GetSaveInfo(path);
        if (c.warning == 0) {
            EXPECT_EQ(result, QDialog::Accepted) << c.typed.toStdString();
            EXPECT_EQ(path, c.path) << c.typed.toStdString();
            EXPECT_EQ(text, c.text) << c.typed.toStdString();
        } else {
            EXPECT_EQ(result, QDialog::Rejected) << c.typed.toStdString();
            ASSERT_EQ(answerer.answeredTexts().size(), 3);
            EXPECT_EQ(answerer.answeredTexts().at(1), GetString(c.warning)) << c.typed.toStdString();
            EXPECT_EQ(path, QString());
        }
    }
}

// Browses twice from one save dialog: the first time cancelled, which must keep the typed path,
// the second time with a choice, which must replace it.
TEST_F(SaveDialogTest, BrowseFillsThePathUnlessCancelled)
{
    folder("out");
    g_strLastPath = path("out");
    SaveDialog dialog(nullptr);
    QString afterCancel;
    QString afterChoice;
    QString filter;
    ModalAnswerer answerer;
    // The steps alternate between the two dialogs because pressing browse opens the file dialog on
    // top. Each step names the dialog it expects, so their order has to follow the order in which
    // the windows come up.
    answerer
        .then(
            [](QWidget* d) {
                d->findChild<QLineEdit*>("path")->setText("/typed/before");
                // PDF is chosen before browsing, since the form decides which type the file dialog
                // offers and so which extension "chosen" gets.
                d->findChild<QRadioButton*>("pdf")->click();
                d->findChild<QPushButton*>("browse")->click();
            },
            "SaveDialog")
        .then([](QWidget* d) { d->findChild<QPushButton*>("cancel")->click(); }, "FileDialog")
        .then(
            [&afterCancel](QWidget* d) {
                afterCancel = d->findChild<QLineEdit*>("path")->text();
                d->findChild<QPushButton*>("browse")->click();
            },
            "SaveDialog")
        .then(
            [&filter](QWidget* d) {
                filter = d->findChild<QComboBox*>("fileType")->currentText();
                typeAndOk(d, "chosen");
            },
            "FileDialog")
        .then(
            [&afterChoice](QWidget* d) {
                afterChoice = d->findChild<QLineEdit*>("path")->text();
                kovrel_testing::grabWidget(d, "scansvr", "save_dialog");
                d->findChild<QPushButton*>("ok")->click();
            },
            "SaveDialog");
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(afterCancel, "/typed/before");
    EXPECT_EQ(filter, kPdf);
    EXPECT_EQ(afterChoice, path("out/chosen.pdf"));
    QString chosen;
    // False stands for PDF, so the form chosen before the first browse has lasted through both
    // file dialogs.
    EXPECT_FALSE(dialog.GetSaveInfo(chosen));
    EXPECT_EQ(chosen, path("out/chosen.pdf"));
}

}  // namespace
