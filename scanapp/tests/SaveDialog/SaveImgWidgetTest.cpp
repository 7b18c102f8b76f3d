// The save dialog offscreen: its form, format rows, selection, checks and messages, overwrite
// questions, the real save job on the pool, settings, auto-delete and the push fast save.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/FileExistMsgBox.h"
#include "Gui/CustomWidget/ImgListView.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "SaveDialogSupport.h"
#include "SaveImgProcess/SaveImgProcess.h"
#include "Util/AppPaths.h"
#include "testing/ModalAnswerer.h"
#include "testing/QtWaits.h"

using kovrel_testing::ModalAnswerer;
using savedlg_test::SaveDialogTest;

namespace {

// Time for a real save job of a few small pages, with room for a loaded machine.
constexpr int kJobLimitMs = 120000;

// Runs the events until the answerer has no step left (bounded by its own limit), and the last dialog
// has closed.
void waitForSteps(const ModalAnswerer& answerer, int limitMs = kJobLimitMs)
{
    // The result of the wait isn't checked here, so a timeout passes silently. Callers look at the
    // answerer's pending or answered steps afterwards to tell whether the expected dialogs came.
    kovrel_testing::waitForQtState("every dialog step answered", [&answerer] { return answerer.pending() == 0; },
                                   limitMs);
    kovrel_testing::deliverPendingEvents();
}

bool fileExists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

// Answers a FileExistMsgBox with overwrite, the apply-to-all box set as given.
ModalAnswerer::Action overwrite(bool applyAll)
{
    // The flag is captured by value because the action runs after this function has returned. The
    // cast relies on the step being registered with the class name "FileExistMsgBox", as the
    // callers do.
    return [applyAll](QWidget* dialog) {
        auto* box = static_cast<FileExistMsgBox*>(dialog);
        // The box is set before done, which ends the question; the dialog's code reads the box
        // once it has its answer.
        box->m_applyAllBox->setChecked(applyAll);
        box->done(1);
    };
}

}  // namespace

// The expected values are those of a dialog without stored settings: SetUp has cleared g_Settings
// before makeDialog builds it, so quality 75 and the BMP format are the fallbacks.
TEST_F(SaveDialogTest, FormHasItsTextsSizesAndStartState)
{
    makeDialog();
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"saveTipsLabel", "可通过拖动调整顺序"}, {"checkNumLab", "已选0个"}, {"formatLabel", "格式"},
        {"qualityLabel", "品质（0-100）"},       {"langLabel", "OCR识别语言"}, {"pathLabel", "路径"},
    };
    for (const auto& label : labels)
        EXPECT_EQ(child<QLabel>(label.first)->text(), QString::fromUtf8(label.second)) << label.first;
    // The merge text names BMP because that is the format at the start; it changes with the
    // format, as EachFormatShowsItsRows checks.
    const std::vector<std::pair<const char*, const char*>> boxes = {
        {"checkAllChx", "全选"},
        {"mergeChx", "将所有图片合并到一个BMP文件"},
        {"autoOpenCbx", "保存后自动打开文件夹"},
        {"autoDelCbx", "保存后自动删除临时图像文件"},
    };
    for (const auto& box : boxes)
        EXPECT_EQ(child<QCheckBox>(box.first)->text(), QString::fromUtf8(box.second)) << box.first;
    EXPECT_EQ(child<QPushButton>("cdBtn")->text(), "更改");
    EXPECT_EQ(child<QCheckBox>("checkAllChx")->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(child<QLabel>("titleLabel")->text(), "保存图片");

    EXPECT_EQ(child<QFrame>("frame")->size(), QSize(744, 602));
    QWidget* form = child<QWidget>("SaveImgWidget");  // the content area the form is set up in
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->minimumSize(), QSize(742, 488));
    EXPECT_TRUE(m_dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(m_dialog->windowModality(), Qt::ApplicationModal);

    QSpinBox* quality = child<QSpinBox>("qualitySpinBox");
    EXPECT_EQ(quality->minimum(), 0);
    EXPECT_EQ(quality->maximum(), 100);
    EXPECT_EQ(quality->value(), 75);
    EXPECT_FALSE(quality->hasFrame());
    QLineEdit* mergeEdit = child<QLineEdit>("mergeEdit");
    EXPECT_FALSE(mergeEdit->isEnabled());
    EXPECT_EQ(mergeEdit->maxLength(), 200);
    // isHidden is asked instead of isVisible, since the dialog isn't shown in this test and
    // isVisible would be false for its rows whatever their own state.
    EXPECT_TRUE(child<QWidget>("langWidget")->isHidden());
    EXPECT_TRUE(child<QWidget>("mergeWidget")->isHidden());
    EXPECT_FALSE(child<QCheckBox>("autoOpenCbx")->isChecked());

    // The confirm button reads "保存" and waits for a selection.
    QPushButton* save = nullptr;
    // findChildren also descends into child windows such as the progress, so the window check
    // keeps just the button that belongs to the dialog itself.
    for (QPushButton* button : m_dialog->findChildren<QPushButton*>())
        if (button->text() == "保存" && button->window() == m_dialog.get())
            save = button;
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(m_dialog->progressWidget()->findChild<QLabel*>("titleLabel")->text(), "保存进度");
    EXPECT_EQ(m_dialog->progressWidget()->widgetType(), SaveProgress);

    Combobox* formats = child<Combobox>("formatCbx");
    const QStringList texts = {"BMP", "JPEG", "PNG", "PDF", "TIFF", "OFD", "TXT(OCR)", "可搜索PDF"};
    // Positions and format numbers part at index 6: number 6 is left out, so "TXT(OCR)" at index 6
    // carries 7 and the searchable PDF at index 7 carries 8.
    const QList<int> data = {0, 1, 2, 3, 4, 5, 7, 8};
    ASSERT_EQ(formats->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(formats->itemText(i), texts[i]);
        EXPECT_EQ(formats->model()->item(i)->data(Qt::UserRole).toInt(), data[i]);
    }
    Combobox* langs = child<Combobox>("langCbx");
    ASSERT_EQ(langs->count(), 3);
    EXPECT_EQ(langs->itemText(0), "中文");
    EXPECT_EQ(langs->itemText(1), "英语");
    EXPECT_EQ(langs->itemText(2), "英语和中文");
}

// The suffix function knows more formats than the dialog offers: numbers 0 to 11 have a suffix,
// and some share one, such as 3 and 8 with ".pdf" or 5 and 9 with ".ofd".
TEST(SaveFmtSuffix, EveryFormatAndUnknownOnes)
{
    const QStringList suffixes = {".bmp", ".jpeg", ".png", ".pdf", ".tiff", ".ofd",
                                  ".xps", ".txt",  ".pdf", ".ofd", ".xls",  ".rtf"};
    for (int f = 0; f < suffixes.size(); ++f)
        EXPECT_EQ(GetSaveFmtSuffix(f), suffixes[f]) << f;
    // The numbers just outside both ends of the table give an empty suffix instead of reading past
    // it.
    EXPECT_TRUE(GetSaveFmtSuffix(-1).isEmpty());
    EXPECT_TRUE(GetSaveFmtSuffix(12).isEmpty());
}

// Walks through the offered formats and checks which option rows show for each, then what becomes
// of a ticked merge box when its row disappears.
TEST_F(SaveDialogTest, EachFormatShowsItsRows)
{
    makeDialog();
    struct Row {
        int format;
        bool merge, quality, lang;
        const char* text;
    };
    // Each entry holds the format number, whether the merge, quality and language rows show, and
    // the name put into the merge text. Quality and language don't appear together for any of
    // these formats.
    const std::vector<Row> rows = {
        {0, false, false, false, "BMP"},  {1, false, true, false, "JPEG"},    {2, false, true, false, "PNG"},
        {3, true, true, false, "PDF"},    {4, true, false, false, "TIFF"},    {5, true, true, false, "OFD"},
        {7, true, false, true, "TXT(OCR)"}, {8, true, false, true, "可搜索PDF"},
    };
    QWidget* quality = child<QWidget>("qualityWidget");
    // A hidden quality row still takes up its space, so the rest of the form doesn't move when the
    // format changes.
    EXPECT_TRUE(quality->sizePolicy().retainSizeWhenHidden());
    for (const Row& row : rows) {
        setFormat(row.format);
        EXPECT_EQ(!child<QWidget>("mergeWidget")->isHidden(), row.merge) << row.format;
        EXPECT_EQ(!quality->isHidden(), row.quality) << row.format;
        EXPECT_EQ(!child<QWidget>("langWidget")->isHidden(), row.lang) << row.format;
        EXPECT_EQ(child<QCheckBox>("mergeChx")->text(),
                  QString::fromUtf8("将所有图片合并到一个%1文件").arg(QString::fromUtf8(row.text)));
    }
    // Hiding the merge row keeps the box checked.
    setFormat(3);
    child<QCheckBox>("mergeChx")->setChecked(true);
    setFormat(0);
    // A ticked box under a hidden row is therefore a state that a save can meet;
    // ImageFormatsNeverMergeAndAskAboutEveryPageFile checks that it has no effect there.
    EXPECT_TRUE(child<QWidget>("mergeWidget")->isHidden());
    EXPECT_TRUE(child<QCheckBox>("mergeChx")->isChecked());
}

TEST_F(SaveDialogTest, MergeNameComesFromFirstSelectedPageOrFirstRow)
{
    makeDialog();
    // Changes just the display text; the page record under Qt::UserRole still says "page0". That
    // shows which of the two the merge name is taken from.
    m_model.item(0)->setText("first row");
    setFormat(3);
    QCheckBox* merge = child<QCheckBox>("mergeChx");
    QLineEdit* name = child<QLineEdit>("mergeEdit");

    merge->setChecked(true);  // nothing selected: the first row's display text
    EXPECT_TRUE(name->isEnabled());
    EXPECT_EQ(name->text(), "first row");
    merge->setChecked(false);
    // Unticking empties the edit as well as disabling it, so the next tick can fill in a name that
    // fits the selection of that moment.
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_FALSE(name->isEnabled());

    select({3, 1});
    merge->setChecked(true);
    // Row 3 was selected before row 1, so it gives the name: the order of selection counts here,
    // unlike the order of the saved pages, which follows the list.
    EXPECT_EQ(name->text(), "page3");
    // A name already typed stays.
    merge->setChecked(false);
    // setText works on a disabled edit too. With text already there, ticking the box must not
    // replace it by a page name.
    name->setText("typed");
    merge->setChecked(true);
    EXPECT_EQ(name->text(), "typed");
}

TEST_F(SaveDialogTest, SelectionCountAndSelectAll)
{
    makeDialog();
    QLabel* count = child<QLabel>("checkNumLab");
    QCheckBox* all = child<QCheckBox>("checkAllChx");
    ImgListView* list = child<ImgListView>("imgListView");

    // The count label follows the selection model on its own; no onItemClicked call is needed for
    // it.
    select({1, 2});
    EXPECT_EQ(count->text(), "已选2个");
    all->click();  // checked: everything
    EXPECT_EQ(count->text(), "已选5个");
    EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 5);

    // A page unselected by the user unchecks the box without clearing the rest.
    list->selectionModel()->select(m_model.index(0, 0), QItemSelectionModel::Deselect);
    // Called directly in place of a click in the list. The argument matches what the row has just
    // become: false after the deselection, true after the selection further down.
    m_dialog->onItemClicked(false);
    // The box has to lose its tick without running the "select nothing" path that a click on it
    // takes; otherwise the count would drop to 0 instead of 4.
    EXPECT_FALSE(all->isChecked());
    EXPECT_EQ(count->text(), "已选4个");
    // Selecting the last one checks the box again.
    list->selectionModel()->select(m_model.index(0, 0), QItemSelectionModel::Select);
    m_dialog->onItemClicked(true);
    EXPECT_TRUE(all->isChecked());
    EXPECT_EQ(count->text(), "已选5个");

    all->click();  // unchecked: nothing
    EXPECT_EQ(count->text(), "已选0个");
}

TEST_F(SaveDialogTest, QualityKeysFilter)
{
    makeDialog();
    QSpinBox* spin = child<QSpinBox>("qualitySpinBox");
    struct Case {
        int value;
        int key;
        QEvent::Type type;
        bool swallowed;
    };
    // Plus and minus presses are swallowed, and so is 0 while the value is already 0, which keeps
    // further zeros from being typed. A 0 after 50, a 5 after 0 and a key release pass through.
    const std::vector<Case> cases = {
        {50, Qt::Key_Plus, QEvent::KeyPress, true},    {50, Qt::Key_Minus, QEvent::KeyPress, true},
        {0, Qt::Key_0, QEvent::KeyPress, true},        {50, Qt::Key_0, QEvent::KeyPress, false},
        {0, Qt::Key_5, QEvent::KeyPress, false},       {50, Qt::Key_Plus, QEvent::KeyRelease, false},
    };
    // The call goes through the QObject type, whose eventFilter is public, and returns the
    // filter's decision without the spin box handling the key.
    QObject* filter = m_dialog.get();
    for (const Case& c : cases) {
        spin->setValue(c.value);
        // For these keys the Qt key code equals the character code, for example Qt::Key_Plus is 43
        // and so is "+", so the text can be made from the key.
        QKeyEvent event(c.type, c.key, Qt::NoModifier, QString(QChar(c.key)));
        EXPECT_EQ(filter->eventFilter(spin, &event), c.swallowed) << c.value << " " << c.key;
    }
    // Through the spin box itself: "+" never reaches it.
    spin->setValue(50);
    QTest::keyClick(spin, Qt::Key_Plus);
    EXPECT_EQ(spin->value(), 50);
}

// Replaces the folder chooser with a function that records its title and start folder and returns
// a prepared answer, so no real file dialog opens.
TEST_F(SaveDialogTest, FolderChooserAnswerReplacesTheFolder)
{
    makeDialog();
    QString title;
    QString start;
    QString answer = "/chosen/folder";
    SaveImgWidget::setFolderChooser([&](QWidget*, const QString& t, const QString& s) {
        title = t;
        start = s;
        return answer;
    });
    QLineEdit* path = child<QLineEdit>("pathEdit");
    path->setText("/start/here");
    child<QPushButton>("cdBtn")->click();
    EXPECT_EQ(title, "选择保存路径");
    EXPECT_EQ(start, "/start/here");
    EXPECT_EQ(path->text(), "/chosen/folder");
    // The cursor goes to the start so that a long folder shows from its beginning.
    EXPECT_EQ(path->cursorPosition(), 0);
    answer.clear();  // a cancelled chooser keeps the folder
    child<QPushButton>("cdBtn")->click();
    EXPECT_EQ(path->text(), "/chosen/folder");
    // The chooser is set on the class, not on this dialog, and holds references to this test's
    // local variables. It has to be taken out before they go, or a later test could call into
    // them.
    SaveImgWidget::setFolderChooser(nullptr);
}

TEST_F(SaveDialogTest, PagesGoToTheJobInListOrder)
{
    makeDialog();
    // Selected against the list order on purpose, so that the order in the output tells which of
    // the two the job follows.
    select({4, 2});
    setFormat(4);
    child<QCheckBox>("mergeChx")->setChecked(true);
    child<QLineEdit>("mergeEdit")->setText("order");
    ModalAnswerer answerer(kJobLimitMs);
    // The answer is lined up before saveImg, because a dialog may open and wait inside that call.
    answerer.thenDone(1, "MessageBox");
    m_dialog->saveImg();
    waitForSteps(answerer);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("保存成功"));
    // The widths identify the pages: row 2 is 40 + 20 = 60 pixels wide and row 4 is 80, so 60
    // before 80 means list order although row 4 was selected first.
    EXPECT_EQ(savedlg_test::tiffWidths(outFile("order.tiff")), (QList<int>{60, 80}));
    EXPECT_TRUE(m_dialog->progressWidget()->isHidden());
}

// Three pages whose output files exist are saved twice, once answering each question separately
// and once with the apply-to-all box ticked on the first question.
TEST_F(SaveDialogTest, ExistingOutputsAskOncePerFileOrOnceForAll)
{
    struct Case {
        bool applyAllOnFirst;
        int questions;
    };
    for (const Case& c : {Case{false, 3}, Case{true, 1}}) {
        SCOPED_TRACE(c.applyAllOnFirst);
        // Without this the second round would append to the first round's rows and have six pages.
        m_model.clear();
        makeDialog(3);
        // The text "old" is a marker: a file that still reads "old" afterwards wasn't written by
        // the job.
        for (int r = 0; r < 3; ++r)
            ASSERT_TRUE(kovrel_testing::writeFile(outFile("page" + std::to_string(r) + ".png"), "old"));
        setFormat(2);
        select({0, 1, 2});
        ModalAnswerer answerer(kJobLimitMs);
        answerer.then(overwrite(c.applyAllOnFirst), "FileExistMsgBox");
        // Starts at 1 because the first answer is already lined up: three questions add two more
        // answers, one question adds none.
        for (int q = 1; q < c.questions; ++q)
            answerer.then(overwrite(false), "FileExistMsgBox");
        answerer.thenDone(1, "MessageBox");
        m_dialog->saveImg();
        waitForSteps(answerer);
        ASSERT_EQ(answerer.pending(), 0);
        EXPECT_EQ(answerer.answered().count("FileExistMsgBox"), c.questions);
        // The first question is about the first page of the list and names its full path.
        EXPECT_TRUE(answerer.answeredTexts().at(0).contains(
            QString("文件%1已存在").arg(QString::fromStdString(outFile("page0.png")))));
        // Files covered by the apply-to-all answer must be replaced as well, though no question
        // named them.
        for (int r = 0; r < 3; ++r)
            EXPECT_NE(kovrel_testing::readFile(outFile("page" + std::to_string(r) + ".png")), "old");
    }
}

TEST_F(SaveDialogTest, MergedSaveAsksOnceAndRejectStopsSilently)
{
    makeDialog(3);
    ASSERT_TRUE(kovrel_testing::writeFile(outFile("doc.pdf"), "old"));
    setFormat(3);
    select({0, 1, 2});
    child<QCheckBox>("mergeChx")->setChecked(true);
    child<QLineEdit>("mergeEdit")->setText("doc");
    {
        // The inner block ends this answerer before the second one is made, so that just one of
        // them answers at a time.
        ModalAnswerer answerer(10000);
        answerer.thenDone(0, "FileExistMsgBox");
        m_dialog->saveImg();
        waitForSteps(answerer, 10000);
        kovrel_testing::deliverPendingEvents();  // nothing more may open
        // The whole list is compared, not just its first entry: after the refusal neither a
        // success nor a failure message may follow.
        EXPECT_EQ(answerer.answered(), QStringList{"FileExistMsgBox"});
        EXPECT_EQ(kovrel_testing::readFile(outFile("doc.pdf")), "old");
    }
    ModalAnswerer answerer(kJobLimitMs);
    // The apply-to-all flag has no bearing here, because a merged save has a single output and so
    // a single question.
    answerer.then(overwrite(false), "FileExistMsgBox").thenDone(1, "MessageBox");
    m_dialog->saveImg();
    waitForSteps(answerer);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_EQ(answerer.answered(), (QStringList{"FileExistMsgBox", "MessageBox"}));
    // Three pages show that the old file was replaced by the merged document.
    EXPECT_EQ(savedlg_test::pdfPages(outFile("doc.pdf")), 3);
}

// A merge box left checked under PDF merges nothing once BMP, JPEG or PNG is chosen: the job writes
// each page's own file, the questions are about those files (never about "<merge name><suffix>"),
// and no existing one is replaced without its question.
TEST_F(SaveDialogTest, ImageFormatsNeverMergeAndAskAboutEveryPageFile)
{
    struct Case {
        int format;
        const char* suffix;
        const char* mergeName;
    };
    // The last case carries a name with "/", one of the characters that the merge name check
    // refuses. Under BMP the save must go through all the same, since the leftover name is neither
    // checked nor used.
    const Case cases[] = {{0, ".bmp", "doc"}, {1, ".jpeg", "doc"}, {2, ".png", "doc"}, {0, ".bmp", "../up"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " " + c.mergeName);
        m_model.clear();
        // Empties the output folder between rounds, so that the file count at the end isn't raised
        // by files with another suffix. removeRecursively takes the folder away too, hence the
        // mkpath.
        QDir(QString::fromStdString(m_out.path())).removeRecursively();
        QDir().mkpath(QString::fromStdString(m_out.path()));
        makeDialog(2);
        // Entry 0 is the file a merged save named "doc" would write; entries 1 and 2 are the
        // pages' own files. The checks below rely on this order.
        const std::vector<std::string> outputs = {outFile(std::string("doc") + c.suffix),
                                                  outFile(std::string("page0") + c.suffix),
                                                  outFile(std::string("page1") + c.suffix)};
        for (const std::string& file : outputs)
            ASSERT_TRUE(kovrel_testing::writeFile(file, "old"));
        // PDF comes first so that the merge box is ticked while it is offered; the switch to the
        // image format further down then leaves it ticked behind a hidden row.
        setFormat(3);
        select({0, 1});
        child<QCheckBox>("mergeChx")->setChecked(true);
        child<QLineEdit>("mergeEdit")->setText(QString::fromUtf8(c.mergeName));
        setFormat(c.format);
        {
            // Declining the first question saves nothing.
            ModalAnswerer answerer(10000);
            answerer.thenDone(0, "FileExistMsgBox");
            m_dialog->saveImg();
            waitForSteps(answerer, 10000);
            kovrel_testing::deliverPendingEvents();  // nothing more may open
            ASSERT_EQ(answerer.answered(), QStringList{"FileExistMsgBox"});
            // The first question names the file of page 0, not the one with the merge name.
            EXPECT_TRUE(answerer.answeredTexts().at(0).contains(QString::fromStdString(outputs[1])))
                << answerer.answeredTexts().at(0).toStdString();
            for (const std::string& file : outputs)
                EXPECT_EQ(kovrel_testing::readFile(file), "old") << file;
        }
        // One question per page file, then the pages' files and only they are written.
        ModalAnswerer answerer(kJobLimitMs);
        // Neither answer ticks apply-to-all, so page 1 has to ask its own question before the
        // success message comes.
        answerer.then(overwrite(false), "FileExistMsgBox")
            .then(overwrite(false), "FileExistMsgBox")
            .thenDone(1, "MessageBox");
        m_dialog->saveImg();
        waitForSteps(answerer);
        ASSERT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().at(1).contains(QString::fromStdString(outputs[2])));
        EXPECT_TRUE(answerer.answeredTexts().at(2).contains("保存成功"));
        // The file with the merge name keeps its marker while both page files lose theirs.
        EXPECT_EQ(kovrel_testing::readFile(outputs[0]), "old");
        EXPECT_NE(kovrel_testing::readFile(outputs[1]), "old");
        EXPECT_NE(kovrel_testing::readFile(outputs[2]), "old");
        // Hidden files are counted too, so an unexpected extra output or a leftover temporary file
        // in this folder would make the number larger than 3.
        EXPECT_EQ(QDir(QString::fromStdString(m_out.path())).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }
}

TEST_F(SaveDialogTest, QuestionNamesTheFileTheJobWrites)
{
    makeDialog(1);
    kovrel::ImageInfo page = m_model.item(0)->data(Qt::UserRole).value<kovrel::ImageInfo>();
    // A dot inside the page name shows that the suffix is appended, giving "a.b.jpeg". Taking ".b"
    // for an old suffix would give "a.jpeg", and the question would miss the existing file.
    page.name = "a.b";
    m_model.item(0)->setData(QVariant::fromValue(page), Qt::UserRole);
    ASSERT_TRUE(kovrel_testing::writeFile(outFile("a.b.jpeg"), "old"));
    setFormat(1);
    select({0});
    ModalAnswerer answerer(10000);
    // Declining is enough here: the test needs the path in the question, and the file must stay as
    // it was.
    answerer.thenDone(0, "FileExistMsgBox");
    m_dialog->saveImg();
    waitForSteps(answerer, 10000);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains(QString::fromStdString(outFile("a.b.jpeg"))));
    EXPECT_EQ(kovrel_testing::readFile(outFile("a.b.jpeg")), "old");
}

TEST_F(SaveDialogTest, InvalidRequestsShowTheirMessageAndStartNothing)
{
    struct Case {
        const char* what;
        // Gets the fixture as a pointer to the base class. The lambdas can call its members that
        // way because SaveDialogTest declares them public; protected ones would not be reachable
        // through this pointer.
        std::function<void(SaveDialogTest*)> setUp;
        const char* message;
    };
    // Each setUp spoils one thing in a request that is otherwise complete, with two selected pages
    // and an existing folder, so the message can be traced to that one cause.
    const std::vector<Case> cases = {
        {"empty folder", [](SaveDialogTest* t) { t->child<QLineEdit>("pathEdit")->clear(); }, "保存路径不允许为空"},
        {"missing folder",
         [](SaveDialogTest* t) { t->child<QLineEdit>("pathEdit")->setText(QString::fromStdString(t->outFile("none"))); },
         "保存路径不存在"},
        {"empty merge name",
         [](SaveDialogTest* t) {
             t->setFormat(3);
             t->child<QCheckBox>("mergeChx")->setChecked(true);
             // Cleared after the tick, because ticking the box fills an empty edit with the name
             // of the first selected page.
             t->child<QLineEdit>("mergeEdit")->clear();
         },
         "合并文件名不允许为空"},
        {"merge name with a blank",
         [](SaveDialogTest* t) {
             t->setFormat(3);
             t->child<QCheckBox>("mergeChx")->setChecked(true);
             t->child<QLineEdit>("mergeEdit")->setText("two words");
         },
         "输入的名称不合法,字符中不能包含下列字符：\\/:*?\"<>|空格，请更改后重试！"},
        {"no pages", [](SaveDialogTest* t) { t->child<ImgListView>("imgListView")->clearSelection(); },
         "请选择图片进行保存"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_model.clear();
        makeDialog(2);
        select({0, 1});
        c.setUp(this);
        ModalAnswerer answerer(10000);
        answerer.thenDone(1, "MessageBox");
        m_dialog->saveImg();
        waitForSteps(answerer, 10000);
        ASSERT_EQ(answerer.pending(), 0);
        // The text is split at line breaks, so the message has to be a whole line of the dialog; a
        // longer sentence that merely contains it would not pass.
        EXPECT_TRUE(answerer.answeredTexts().at(0).split("\n").contains(QString::fromUtf8(c.message)))
            << answerer.answeredTexts().at(0).toStdString();
        EXPECT_TRUE(m_dialog->progressWidget()->isHidden());
        kovrel_testing::deliverPendingEvents();
        EXPECT_TRUE(QDir(QString::fromStdString(m_out.path())).entryList(QDir::Files).isEmpty());
    }
    // A request without pages, as the push fast save could send.
    kovrel::SaveImageInfo empty;
    empty.savePath = QString::fromStdString(m_out.path());
    ModalAnswerer answerer(10000);
    answerer.thenDone(1, "MessageBox");
    // This overload takes the request as given instead of reading the form, so it needs its own
    // check for an empty page list; its message differs from the form's.
    m_dialog->saveImg(empty);
    waitForSteps(answerer, 10000);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("保存的图像列表为空"));
}

// The folder exists but can't be written to. Root gets a read-only mount and other users a mode
// without write permission, since permission bits don't hold root back.
TEST_F(SaveDialogTest, FolderWithoutWritePermissionIsRefused)
{
    makeDialog(1);
    const std::string folder = m_out.file("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    bool mounted = false;
    if (geteuid() == 0) {
        // Root writes everywhere: a read-only mount of the folder, in the program's own namespace.
        if (!savedlg_test::privateMounts())
            GTEST_SKIP() << "no private mount namespace for a read-only folder";
        // Linux ignores the read-only flag while making a bind mount, so two calls are needed: the
        // first binds the folder to itself, the second remounts that bind read-only.
        ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        mounted = true;
    } else {
        // Mode 0500 leaves reading and entering, so the folder is still found and just the write
        // check can fail.
        ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    }
    child<QLineEdit>("pathEdit")->setText(QString::fromStdString(folder));
    select({0});
    ModalAnswerer answerer(10000);
    answerer.thenDone(1, "MessageBox");
    m_dialog->saveImg();
    waitForSteps(answerer, 10000);
    // Undone before the assertions, because a failed ASSERT leaves the test at once and would
    // leave a folder behind that can't be cleaned up. MNT_DETACH also works while something still
    // uses the mount.
    if (mounted)
        umount2(folder.c_str(), MNT_DETACH);
    else
        chmod(folder.c_str(), 0700);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("选择的路径没有写入权限，请选择其它路径。"));
}

TEST_F(SaveDialogTest, ResultCodesShowTheirMessages)
{
    makeDialog(1);
    // Code 42 stands for a number the dialog has no message for; it gets the same general text as
    // 4 and 7.
    const std::vector<std::pair<int, const char*>> results = {
        {3, "选择了不存在的图片, 请重新选择"}, {4, "创建保存文件失败"}, {5, "磁盘空间不足"},
        {6, "OCR识别环境损坏"},                {7, "创建保存文件失败"}, {42, "创建保存文件失败"},
    };
    for (const auto& result : results) {
        ModalAnswerer answerer(10000);
        answerer.thenDone(1, "MessageBox");
        // Hands the result straight to the dialog, with no job run. The pending check follows
        // without a wait, so the message has to open and be answered inside this call.
        m_dialog->onSaveFinished(result.first);
        ASSERT_EQ(answerer.pending(), 0) << result.first;
        EXPECT_TRUE(answerer.answeredTexts().at(0).contains(QString::fromUtf8(result.second))) << result.first;
    }
    // A cancelled job shows nothing and writes no settings (the answerer guards against any dialog).
    ModalAnswerer guard(2000);
    m_dialog->onSaveFinished(2);
    kovrel_testing::deliverPendingEvents();
    // Checked after the failing codes and the cancelled one, so it covers them together: none of
    // them may store settings or open a folder.
    EXPECT_FALSE(g_Settings->contains(SET_SAVEIMG_SAVEPATH));
    EXPECT_TRUE(m_urls.urls.isEmpty());
}

TEST_F(SaveDialogTest, SuccessfulSaveWritesSettingsAndOpensTheFolder)
{
    makeDialog(3);
    setFormat(1);
    child<QSpinBox>("qualitySpinBox")->setValue(60);
    // The language is set although its row is hidden under JPEG; the check below expects it to be
    // stored all the same.
    child<Combobox>("langCbx")->setCurrentIndex(1);
    child<QCheckBox>("autoOpenCbx")->setChecked(true);
    // Row 1 is left out so that the test can see that unselected pages are not written.
    select({0, 2});
    ModalAnswerer answerer(kJobLimitMs);
    answerer.thenDone(1, "MessageBox");
    m_dialog->saveImg();
    waitForSteps(answerer);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("保存成功"));
    EXPECT_TRUE(fileExists(outFile("page0.jpeg")));
    EXPECT_TRUE(fileExists(outFile("page2.jpeg")));
    EXPECT_FALSE(fileExists(outFile("page1.jpeg")));

    EXPECT_EQ(g_Settings->value(SET_SAVEIMG_SAVEPATH).toString(), QString::fromStdString(m_out.path()));
    EXPECT_EQ(g_Settings->value(SET_SAVEIMG_SAVEFMT).toInt(), 1);
    EXPECT_EQ(g_Settings->value(SET_SAVEIMG_SAVELANG).toInt(), 1);
    // Compared as text, the form in which an INI settings file keeps its values.
    EXPECT_EQ(g_Settings->value(SET_SAVEIMG_SAVEQUALITY).toString(), "60");
    EXPECT_TRUE(g_Settings->value(SET_SAVEIMG_AUTOOPEN).toBool());
    EXPECT_FALSE(g_Settings->value(SET_SAVEIMG_AUTODEL).toBool());

    ASSERT_EQ(m_urls.urls.size(), 1);
    EXPECT_TRUE(m_urls.urls[0].isLocalFile());
    // A save from the form opens the folder with a slash at the end; the push save in a later test
    // opens the path exactly as it was given.
    EXPECT_EQ(m_urls.urls[0].toLocalFile(), QString::fromStdString(m_out.path()) + "/");
    // The widgets keep the saved choices; the rows stay without auto-delete.
    EXPECT_EQ(m_model.rowCount(), 3);
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(SaveDialogTest, StoredSettingsLoadWithTheirFallbacks)
{
    kovrel_testing::TempDir home("savedlg-home");
    const QByteArray savedHome = qgetenv("HOME");
    // The last fallback for the folder is the home folder, which Qt takes from HOME, so the
    // variable points to a private folder during this test.
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    struct Case {
        QVariant savePath, pushPath, quality, format;
        QString expectPath;
        int expectQuality;
        int expectFormatIndex;
    };
    const QString homePath = QString::fromStdString(home.path());
    // The saved path wins, then the push path, then home. A quality of "0", "many" or "-3" falls
    // back to 75, while "55" is kept. Format 8 is found at index 7; 6 and "x" match no entry and
    // give index 0.
    const std::vector<Case> cases = {
        {"/own", "/push", "0", 2, "/own", 75, 2},
        {"", "/push", "55", 8, "/push", 55, 7},
        {QVariant(), QVariant(), "many", 6, homePath, 75, 0},  // XPS is not offered
        {"", "", "-3", "x", homePath, 75, 0},
    };
    for (const Case& c : cases) {
        g_Settings->clear();
        // An invalid QVariant leaves the key out, whereas an empty string stores it without
        // content; both must lead on to the next fallback.
        if (c.savePath.isValid())
            g_Settings->setValue(SET_SAVEIMG_SAVEPATH, c.savePath);
        if (c.pushPath.isValid())
            g_Settings->setValue("PushSettingDlg/SavePath", c.pushPath);
        g_Settings->setValue(SET_SAVEIMG_SAVEQUALITY, c.quality);
        g_Settings->setValue(SET_SAVEIMG_SAVEFMT, c.format);
        g_Settings->setValue(SET_SAVEIMG_AUTODEL, true);
        // Built after the settings are written, because the constructor is what reads them. It is
        // a local dialog, so each case starts with a new one.
        SaveImgWidget dialog;
        EXPECT_EQ(dialog.findChild<QLineEdit*>("pathEdit")->text(), c.expectPath);
        EXPECT_EQ(dialog.findChild<QSpinBox*>("qualitySpinBox")->value(), c.expectQuality);
        Combobox* formats = dialog.findChild<Combobox*>("formatCbx");
        EXPECT_EQ(formats->currentIndex(), c.expectFormatIndex);
        // The rows follow the loaded format.
        EXPECT_EQ(dialog.findChild<QWidget*>("langWidget")->isHidden(), c.expectFormatIndex != 7);
        EXPECT_TRUE(dialog.findChild<QCheckBox*>("autoDelCbx")->isChecked());
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("autoOpenCbx")->isChecked());
    }
    // Other tests share this process, so the earlier home folder is put back.
    qputenv("HOME", savedHome);
}

TEST_F(SaveDialogTest, AutoDeleteRemovesRowsFromTheLastUp)
{
    makeDialog(5);
    setFormat(0);
    child<QCheckBox>("autoDelCbx")->setChecked(true);
    // setChecked doesn't send the clicked signal, so the box gets its tick without the rows being
    // selected. The three rows selected next are then the whole selection, and the tick is there
    // to be cleared by the save.
    child<QCheckBox>("checkAllChx")->setChecked(true);
    select({3, 1, 4});
    std::vector<int> removed;
    // Records the first row of each removal in the order the dialog makes them; the final row
    // count alone would not show the order.
    QObject::connect(&m_model, &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&removed](const QModelIndex&, int first, int) { removed.push_back(first); });
    ModalAnswerer answerer(kJobLimitMs);
    answerer.thenDone(1, "MessageBox");
    m_dialog->saveImg();
    waitForSteps(answerer);
    ASSERT_EQ(answerer.pending(), 0);
    // The highest row goes first so that the numbers of the rows still to go stay right. Removing
    // row 1 first would turn row 3 into 2 and row 4 into 3.
    EXPECT_EQ(removed, (std::vector<int>{4, 3, 1}));
    ASSERT_EQ(m_model.rowCount(), 2);
    EXPECT_EQ(m_model.item(0)->text(), "page0");
    EXPECT_EQ(m_model.item(1)->text(), "page2");
    // The temporary page files are gone, but their saved copies exist.
    for (int r : {1, 3, 4}) {
        EXPECT_FALSE(fileExists(pageFile(r))) << r;
        EXPECT_TRUE(fileExists(outFile("page" + std::to_string(r) + ".bmp"))) << r;
    }
    // A page that wasn't selected keeps its row and its file.
    EXPECT_TRUE(fileExists(pageFile(0)));
    EXPECT_FALSE(child<QCheckBox>("checkAllChx")->isChecked());
    EXPECT_EQ(child<QLabel>("checkNumLab")->text(), "已选0个");
}

TEST_F(SaveDialogTest, CancelDropsUnsavedChoices)
{
    // Stored before makeDialog, whose constructor call loads them. makeDialog then puts the output
    // folder into the path edit, so finding "/kept" again later proves that the settings were
    // loaded anew.
    g_Settings->setValue(SET_SAVEIMG_SAVEFMT, 2);
    g_Settings->setValue(SET_SAVEIMG_SAVEPATH, "/kept");
    makeDialog(3);
    m_dialog->show();
    setFormat(3);
    child<QCheckBox>("mergeChx")->setChecked(true);
    child<QCheckBox>("checkAllChx")->click();
    child<QSpinBox>("qualitySpinBox")->setValue(10);
    // Cancelling hides the dialog and throws away the choices made since the last save, by loading
    // the stored settings again and resetting what isn't stored.
    m_dialog->onCancelClicked();
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(child<Combobox>("formatCbx")->currentData().toInt(), 2);
    EXPECT_EQ(child<QLineEdit>("pathEdit")->text(), "/kept");
    // No quality was stored, so the reload gives the fallback of 75 rather than the 10 set above.
    EXPECT_EQ(child<QSpinBox>("qualitySpinBox")->value(), 75);
    // The merge box, its name and the selection go back to their start state, so the next showing
    // doesn't begin with leftovers.
    EXPECT_FALSE(child<QCheckBox>("mergeChx")->isChecked());
    EXPECT_FALSE(child<QLineEdit>("mergeEdit")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("mergeEdit")->text().isEmpty());
    EXPECT_FALSE(child<QCheckBox>("checkAllChx")->isChecked());
    EXPECT_EQ(child<QLabel>("checkNumLab")->text(), "已选0个");
}

// Builds the request by hand, as a push save does, and checks where it differs from a save through
// the form: the pages' files go, but the list rows stay and the settings aren't written.
TEST_F(SaveDialogTest, PushFastSaveOpensTheKeptFolderAndRemovesThePageFiles)
{
    makeDialog(3);
    kovrel::SaveImageInfo push;
    push.savePath = QString::fromStdString(m_out.path());
    push.mergeName = "20261214_010203";
    push.format = 3;
    push.quality = 90;
    push.merge = true;
    push.autoOpen = true;
    push.pushSave = true;
    // Just pages 0 and 1 are in the request; page 2 stays out to show that its file is left alone.
    for (int r = 0; r < 2; ++r)
        push.images << m_model.item(r)->data(Qt::UserRole).value<kovrel::ImageInfo>();
    ModalAnswerer answerer(kJobLimitMs);
    answerer.thenDone(1, "MessageBox");
    m_dialog->saveImg(push);
    waitForSteps(answerer);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("保存成功"));
    EXPECT_EQ(savedlg_test::pdfPages(outFile("20261214_010203.pdf")), 2);
    ASSERT_EQ(m_urls.urls.size(), 1);
    // The opened path has no slash added at the end, unlike the one from a save through the form.
    EXPECT_EQ(m_urls.urls[0].toLocalFile(), QString::fromStdString(m_out.path()));
    EXPECT_FALSE(fileExists(pageFile(0)));
    EXPECT_FALSE(fileExists(pageFile(1)));
    EXPECT_TRUE(fileExists(pageFile(2)));
    // The rows of the sent pages remain in the list although their files have been removed.
    EXPECT_EQ(m_model.rowCount(), 3);
    EXPECT_FALSE(g_Settings->contains(SET_SAVEIMG_SAVEPATH));
}

TEST_F(SaveDialogTest, AutoSaveSelectsTheRowsAndSaves)
{
    makeDialog(4);
    setFormat(2);
    ModalAnswerer answerer(kJobLimitMs);
    answerer.thenDone(1, "MessageBox");
    // Nothing is selected beforehand, so the call has to select the rows itself. Of the four
    // pages, those in rows 1 and 2 are written and one on either side is not.
    m_dialog->autoSave(1, 2);
    waitForSteps(answerer);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_FALSE(fileExists(outFile("page0.png")));
    EXPECT_TRUE(fileExists(outFile("page1.png")));
    EXPECT_TRUE(fileExists(outFile("page2.png")));
    EXPECT_FALSE(fileExists(outFile("page3.png")));
}

TEST_F(SaveDialogTest, ProgressShowsPagesOrAnUndeterminedBar)
{
    makeDialog(3);
    ProgressWidget* progress = m_dialog->progressWidget();
    {
        // Per page: the page count and the current-page label.
        savedlg_test::PoolGate gate;
        // The gate taken above holds the pool's workers, so the job stays queued and the progress
        // can be looked at before any page is done.
        setFormat(2);
        select({0, 1, 2});
        ModalAnswerer answerer(kJobLimitMs);
        answerer.thenDone(1, "MessageBox");
        m_dialog->saveImg();
        EXPECT_TRUE(progress->isVisible());
        EXPECT_FALSE(progress->pageLabel()->isHidden());
        // The label ends with the total number of pages, 3 here.
        EXPECT_TRUE(progress->pageLabel()->text().endsWith("3"));
        // Must come before the wait: while the gate is held the job can't run, and the message the
        // answerer expects would not open.
        gate.release();
        waitForSteps(answerer);
        ASSERT_EQ(answerer.pending(), 0);
        EXPECT_FALSE(progress->isVisible());
    }
    // Merged OCR text: one engine run, no page progress.
    savedlg_test::PoolGate gate;
    // Format 7 with merge is the OCR text written to one file. The request is built by hand, so
    // the form still set to PNG plays no part.
    kovrel::SaveImageInfo info;
    info.savePath = QString::fromStdString(m_out.path());
    info.format = 7;
    info.merge = true;
    info.mergeName = "text";
    info.images << m_model.item(0)->data(Qt::UserRole).value<kovrel::ImageInfo>();
    ModalAnswerer answerer(kJobLimitMs);
    answerer.thenDone(1, "MessageBox");  // whatever the engine here gives
    m_dialog->saveImg(info);
    EXPECT_TRUE(progress->isVisible());
    // There is no page count to show for this kind of job, so the label is hidden and the state
    // text alone tells that a save is running.
    EXPECT_TRUE(progress->pageLabel()->isHidden());
    EXPECT_EQ(progress->stateLabel()->text(), "正在保存中:");
    gate.release();
    waitForSteps(answerer);
    ASSERT_EQ(answerer.pending(), 0);
    EXPECT_FALSE(progress->isVisible());
}

TEST_F(SaveDialogTest, CancelFromTheProgressStopsTheJobSilently)
{
    makeDialog(3);
    setFormat(2);
    select({0, 1, 2});
    ProgressWidget* progress = m_dialog->progressWidget();
    // No message may open; the progress itself stays up until the cancelled job has ended.
    ModalAnswerer guard(5000);
    // The guard has no steps, so a dialog that opens counts as unexpected; this exempts the
    // progress window, recognised by its class and title.
    guard.passing("ProgressWidget", "保存进度");
    {
        savedlg_test::PoolGate gate;
        // The job is queued behind the gate, so the cancel click reaches it before it has written
        // a page. Leaving the block lets the workers go, and the job then finds itself cancelled.
        m_dialog->saveImg();
        ASSERT_TRUE(progress->isVisible());
        progress->cancelButton()->click();
    }
    // Hiding the progress is the sign that the cancelled job has ended, since no message comes
    // that could be waited for.
    ASSERT_TRUE(kovrel_testing::waitForQtState("the cancelled save job's end, its progress hidden",
                                               [&]() { return !progress->isVisible(); }, kJobLimitMs));
    {
        PoolGate drained;  // every worker in a task of its own: the cancelled job's tasks have ended
    }
    kovrel_testing::deliverPendingEvents();
    // With the workers drained and the events delivered, a late write or a late result would
    // already have shown up in these checks.
    EXPECT_FALSE(fileExists(outFile("page0.png")));
    EXPECT_FALSE(g_Settings->contains(SET_SAVEIMG_SAVEPATH));
}

TEST_F(SaveDialogTest, ShowingPutsTheEditCursorsAtTheStart)
{
    makeDialog(1);
    QLineEdit* path = child<QLineEdit>("pathEdit");
    path->setText("/a/rather/long/folder/name");
    // Moved away from the start first; otherwise the check after show could pass without the
    // dialog doing anything.
    path->setCursorPosition(5);
    setFormat(3);
    // Ticking the box fills in "page0", five characters, so the cursor position 3 set next exists
    // in the text.
    child<QCheckBox>("mergeChx")->setChecked(true);
    child<QLineEdit>("mergeEdit")->setCursorPosition(3);
    m_dialog->show();
    EXPECT_EQ(path->cursorPosition(), 0);
    EXPECT_EQ(child<QLineEdit>("mergeEdit")->cursorPosition(), 0);
    m_dialog->onCloseClicked();
    EXPECT_FALSE(m_dialog->isVisible());
}
