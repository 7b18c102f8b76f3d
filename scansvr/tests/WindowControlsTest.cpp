// The main window: enabled states, page navigation, view scale, show mode, help, dialogs, closing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include "BrowserSupport.h"
#include "Common/Config.h"
#include "Common/Startup.h"
#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Document/ImageInfo.h"
#include "Document/ImageProcess.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileListWidget.h"
#include "Gui/MainWindow.h"
#include "Gui/OCRText.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/ModalAnswerer.h"
#include "testing/QtWaits.h"
#include "testing/Screenshot.h"
#include "testing/StubPrograms.h"
#include "testing/TestEnv.h"

using scansvr_test::makePdf;
using scansvr_test::waitFor;

namespace {

// Finds an action by the text it shows now, given as its number in the string table. An action
// that changes its text is no longer found under the old number, and the result is then nullptr.
QAction* actionNamed(QWidget* window, int text)
{
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == GetString(text))
            return action;
    }
    return nullptr;
}

// The tip alone is not enough: a button counts only if it sits directly in a tool bar, so one with
// the same tip elsewhere in the window is passed over.
QToolButton* pageButton(QWidget* window, int tip)
{
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        if (button->toolTip() == GetString(tip) && button->parent() != nullptr
            && qobject_cast<QToolBar*>(button->parentWidget()) != nullptr)
            return button;
    }
    return nullptr;
}

class Window : public scansvr_test::ReceiverTest {
protected:
    QAction* action(int text) const { return actionNamed(window(), text); }
    // The text must belong to an action of the window, as the result of the search is used without
    // a check.
    bool enabled(int text) const { return action(text)->isEnabled(); }
    // first/back, next/last: actions and buttons agree; the state of each pair.
    std::pair<bool, bool> pagePairs() const
    {
        // A pair counts as on only when both its actions and both its buttons are on; one of the
        // four being off makes it false.
        const bool fb = enabled(47) && enabled(50) && pageButton(window(), 47)->isEnabled()
            && pageButton(window(), 50)->isEnabled();
        const bool nl = enabled(49) && enabled(48) && pageButton(window(), 49)->isEnabled()
            && pageButton(window(), 48)->isEnabled();
        // Without these two checks an action and its button that disagree would look just like a
        // pair that is off.
        EXPECT_EQ(enabled(47), pageButton(window(), 47)->isEnabled());
        EXPECT_EQ(enabled(49), pageButton(window(), 49)->isEnabled());
        return {fb, nl};
    }
};

TEST_F(Window, ToolBarMenusAndStatesWithoutAFile)
{
    // The bar is written out as one line, so that a changed order, a lost separator or an extra
    // entry all show in one comparison. Separators are asked for first, since they can have an
    // empty text too and would otherwise be written as a star.
    QStringList bar;
    for (QAction* a : window()->findChild<QToolBar*>("toolBar")->actions()) {
        if (a->isSeparator())
            bar << "|";
        else if (!a->text().isEmpty())
            bar << a->text();
        else
            bar << "*";
    }
    EXPECT_EQ(bar.join(" "), QStringLiteral("* | 保存 删除 设置 重启服务 | 缩略图 * | * * * | * * * * * | 文字识别 左旋 右旋 "
                                            "放大 缩小 适合大小 * * | | 日志 帮助 关于"));
    QStringList menus;
    for (QAction* menu : window()->findChild<QMenuBar*>("menuBar")->actions()) {
        QStringList entries;
        // Each entry of the menu bar must open a menu, as its menu is used here without a check.
        for (QAction* a : menu->menu()->actions())
            entries << (a->isSeparator() ? QString("|") : a->text());
        menus << menu->text() + ": " + entries.join(" ");
    }
    EXPECT_EQ(menus, QStringList({"文件: 保存 删除 文字识别 设置 | 重启服务 | 退出",
                                  "图片: 左旋 右旋 | 放大 缩小 适合大小 | 第一张 上一张 下一张 最后一张",
                                  "帮助: 日志 关于 帮助"}));
    // Compared with the platform's own quit key, not with a fixed combination.
    EXPECT_EQ(action(4)->shortcut(), QKeySequence(QKeySequence::Quit));
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("凯沃扫描工具"));

    // No file: save, OCR, turning, zoom, fit and the scale box are off; the rest on.
    for (int text : {25, 101, 12, 13, 37, 38, 14})
        EXPECT_FALSE(enabled(text)) << text;
    EXPECT_FALSE(window()->scaleBox()->isEnabled());
    for (int text : {6, 88, 35, 112, 26, 27, 99})
        EXPECT_TRUE(enabled(text)) << text;
    EXPECT_EQ(pagePairs(), std::make_pair(false, false));
    EXPECT_FALSE(window()->pageBox()->isEnabled());
    EXPECT_EQ(window()->scaleBox()->currentText(), "100");
    kovrel_testing::grabWidget(window(), "scansvr", "window_empty");
}

TEST_F(Window, PageNavigationFollowsTheTable)
{
    // The slot is called directly with a made-up path: the page count it is given is enough to set
    // up the page box and the buttons. One page leaves nowhere to go, so both pairs stay off.
    window()->OnOpenFileEnd("/x/one.jpg", 1);
    EXPECT_EQ(window()->pageBox()->count(), 1);
    EXPECT_EQ(window()->pageBox()->itemText(0), "1");
    EXPECT_EQ(pagePairs(), std::make_pair(false, false));
    EXPECT_TRUE(enabled(25));
    EXPECT_TRUE(window()->scaleBox()->isEnabled());

    // Just after opening, both pairs are expected on although the first page is current; the first
    // step then brings them in line with the page.
    window()->OnOpenFileEnd("/x/three.pdf", 3);
    EXPECT_EQ(window()->pageBox()->count(), 3);
    EXPECT_TRUE(window()->pageBox()->isEnabled());
    EXPECT_EQ(pagePairs(), std::make_pair(true, true));
    struct Step {
        void (MainWindow::*slot)();
        int page;
        bool firstBack, nextLast;
    };
    // Each step starts where the one before ended, so the order matters. Counted from 0, the pages
    // run 1, 2, 2, 1, 0, 0, 2, 0: next on the last page and back on the first stay where they are,
    // and the pair that leads nowhere goes off.
    const Step steps[] = {
        {&MainWindow::OnNextPage, 1, true, true},  {&MainWindow::OnNextPage, 2, true, false},
        {&MainWindow::OnNextPage, 2, true, false}, {&MainWindow::OnBackPage, 1, true, true},
        {&MainWindow::OnBackPage, 0, false, true}, {&MainWindow::OnBackPage, 0, false, true},
        {&MainWindow::OnLastPage, 2, true, false}, {&MainWindow::OnFirstPage, 0, false, true},
    };
    for (const Step& s : steps) {
        (window()->*s.slot)();
        EXPECT_EQ(window()->currentPage(), s.page);
        EXPECT_EQ(window()->pageBox()->currentIndex(), s.page);
        EXPECT_EQ(pagePairs(), std::make_pair(s.firstBack, s.nextLast)) << s.page;
    }
    // Choosing a page in the box must have the same effect as the slots: the current page moves
    // and the pairs follow.
    window()->pageBox()->setCurrentIndex(1);
    EXPECT_EQ(window()->currentPage(), 1);
    EXPECT_EQ(pagePairs(), std::make_pair(true, true));
    window()->pageBox()->setCurrentIndex(2);
    EXPECT_EQ(pagePairs(), std::make_pair(true, false));

    // An empty path with 0 pages stands for no file: the window returns to its state without one,
    // and the page box is emptied.
    window()->OnOpenFileEnd(QString(), 0);
    EXPECT_FALSE(window()->fileOpen());
    EXPECT_FALSE(enabled(25));
    EXPECT_EQ(window()->pageBox()->count(), 0);
    EXPECT_EQ(pagePairs(), std::make_pair(false, false));
}

TEST_F(Window, NextOnTheLastPageAsksForItAgain)
{
    // A real document is needed here, because the pages asked for are seen through the signal of
    // its own ImageProcess.
    ASSERT_TRUE(makePdf(r->root("three.pdf"), {"One", "Two", "Three"}));
    window()->fileListWidget()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(window()->pageCount(), 3);
    const _tag_TScanileInfo record = window()->fileListWidget()->model()->GetFileInfo(r->root("three.pdf"));
    ASSERT_NE(record.pProcess, nullptr);
    // The spy is set up after the listing, so the page shown on opening is not counted among the
    // two expected below.
    QSignalSpy shown(record.pProcess, &ImageProcess::SetImage_sig);
    window()->OnLastPage();
    window()->OnNextPage();
    // One signal comes from going to the last page, the other from next, which cannot move on but
    // asks again. The signal counts pages from 1, so page index 2 arrives as 3.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0][0].value<tagTImageInfo>().nPage, 3);
    EXPECT_EQ(shown[1][0].value<tagTImageInfo>().nPage, 3);
    // The page view shows what the document sends.
    EXPECT_TRUE(waitFor("the third page in the page view",
                        [&] { return !window()->displayWidget()->imageLabel()->pixmap(Qt::ReturnByValue).isNull(); }));
}

// A genuine A3 scan at 1200 dpi (14032 x 19843, above the 16384 rows Qt's BMP reader takes) is shown by the
// browser's page view: its drawing frame (1 pt at 28 pt from each edge) where it belongs, fitted and at 100 %.
TEST_F(Window, A3PageAt1200DpiIsShown)
{
    ASSERT_TRUE(scansvr_test::makeScan(r->root("sheet.tif"), scansvr_test::Scan::A3Sheet));
    DisplayImageWidget* view = window()->displayWidget();
    // The window is made larger before the file opens, since the height of the view decides the
    // size of the fitted picture.
    window()->resize(1400, 1000);
    window()->fileListWidget()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_EQ(window()->pageCount(), 1);
    ASSERT_TRUE(waitFor("the A3 page fitted in the page view",
                        [&] { return !view->imageLabel()->pixmap(Qt::ReturnByValue).isNull(); }));
    const QImage fitted = view->imageLabel()->pixmap(Qt::ReturnByValue).toImage();
    // A fitted page is as high as the view but is not enlarged, hence the smaller of the two
    // heights.
    EXPECT_EQ(fitted.height(), std::min(19843, view->height()));
    kovrel_testing::grabWidget(window(), "pageview", "receiver_a3_1200dpi_fitted");
    // The frame's left edge, 467 page pixels in, below the notes (row 15000); beside it the paper is white.
    const double scale = double(fitted.height()) / 19843;
    // With a fitted height of 900, for example, the scale is about 0.0454, which puts the row at
    // 680 and the edge at column 21.
    const int mid = int(15000 * scale);
    // The frame's line is centred 28 pt in: 28 * 1200 / 72 is 466.7, so page pixel 467.
    const int edge = int(467 * scale);
    // The line is 17 page pixels wide but less than one pixel at the scale above, so it is blended
    // with the paper and rounding may move it by a column. The darkest of three neighbouring
    // columns is taken, and it need only be darker than 200, not black.
    int darkest = 255;
    for (int x = edge - 1; x <= edge + 1; ++x)
        darkest = std::min(darkest, qGray(fitted.pixel(x, mid)));
    EXPECT_LT(darkest, 200) << "no frame at x " << edge;
    EXPECT_EQ(qGray(fitted.pixel(edge + 20, mid)), 255);
    // The column is kept from going below 0, which a very small fitted picture could cause.
    EXPECT_EQ(qGray(fitted.pixel(std::max(0, edge - 6), mid)), 255);

    // At 100 %: the frame's top left corner, a line of 17 pixels, with white paper outside and inside it.
    view->ScaleValueChanged(100);
    // At 100 % the label takes the full height of the page; the view shows only a part of it.
    EXPECT_EQ(view->imageLabel()->height(), 19843);
    // The part in view is drawn by a worker; a stretched preview stands in until then.
    QImage corner;
    EXPECT_TRUE(waitFor("the frame's corner drawn at 100 %", [&]() {
        // Grabbed anew at each look, since the preview is replaced at some later time. The size is
        // compared before the pixels, so that none is read outside the picture. The grab starts at
        // 430, so its pixel 37 is page pixel 467.
        corner = view->imageLabel()->grab(QRect(430, 430, 80, 80)).toImage();
        return corner.size() == QSize(80, 80) && qGray(corner.pixel(37, 37)) == 0 &&
               qGray(corner.pixel(2, 2)) == 255 && qGray(corner.pixel(70, 70)) == 255;
    }));
    // The last grab is kept outside the wait, so after a timeout these checks still tell which of
    // the three pixels was wrong.
    ASSERT_EQ(corner.size(), QSize(80, 80));
    EXPECT_EQ(qGray(corner.pixel(37, 37)), 0);    // page pixel 467, 467
    EXPECT_EQ(qGray(corner.pixel(2, 2)), 255);    // outside the frame
    EXPECT_EQ(qGray(corner.pixel(70, 70)), 255);  // inside it
    QScrollArea* area = view->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // Scrolls only for the screenshot; nothing is checked after it.
    area->ensureVisible(467, 467, 150, 150);
    kovrel_testing::deliverPendingEvents();
    kovrel_testing::grabWidget(window(), "pageview", "receiver_a3_1200dpi_at_100");
}

TEST_F(Window, ScaleBoxTakesTypedValuesWithinRange)
{
    // The scale box is off while no file is open, so one is reported open before anything is
    // typed.
    window()->OnOpenFileEnd("/x/a.jpg", 1);
    QSignalSpy sent(window(), &MainWindow::ScaleValueChanged_sig);
    QComboBox* box = window()->scaleBox();
    auto type = [box](const QString& text) {
        // The old text is selected first so that the keys replace it; Return ends the entry.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), text);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    };
    type("120");
    EXPECT_EQ(window()->scale(), 120);
    // The entries the box comes with end at index 7, so an accepted value is added after them, at
    // 8.
    EXPECT_EQ(box->findText("120"), 8);
    EXPECT_EQ(sent.last()[0].toInt(), 120);
    // Out of range: the scale stays, the box goes back to the last good text, and the value must
    // not remain as an entry. By default an editable QComboBox adds whatever is typed when Return
    // is pressed.
    type("500");
    EXPECT_EQ(window()->scale(), 120);
    EXPECT_EQ(box->findText("500"), -1);
    EXPECT_EQ(box->currentText(), "120");
    type("abc");
    EXPECT_EQ(window()->scale(), 120);
    EXPECT_EQ(box->findText("abc"), -1);
    box->setCurrentIndex(1);
    EXPECT_EQ(window()->scale(), 50);
    EXPECT_EQ(sent.last()[0].toInt(), 50);
    EXPECT_EQ(MainWindow::ScaleToIndex(400), 7);
    // 120 was added to the box at 8 above, yet it maps to 3: the function is static and knows
    // nothing of the entries of this box.
    EXPECT_EQ(MainWindow::ScaleToIndex(120), 3);
    EXPECT_EQ(MainWindow::ScaleToIndex(25), 0);
}

TEST_F(Window, ZoomSteps)
{
    struct Case {
        int from;
        void (MainWindow::*slot)();
        QList<int> seen;
    };
    // Each row gives a start and the scale after each click. Going up, steps are 5 below 100 and
    // 50 from 100 on, ending at 400; only the start at 10 jumps by 50 first. Going down, 150 drops
    // by 50 to 100, which then drops by 5, so both ways pass through the same values there. Down
    // ends at 25.
    const Case cases[] = {
        {100, &MainWindow::OnZoomIn, {150, 200, 250, 300, 350, 400, 400}},
        {350, &MainWindow::OnZoomIn, {400}},
        {10, &MainWindow::OnZoomIn, {60, 65}},
        {90, &MainWindow::OnZoomIn, {95, 100, 150}},
        {100, &MainWindow::OnZoomOut, {95, 90, 85}},
        {35, &MainWindow::OnZoomOut, {30, 25, 25}},
        {25, &MainWindow::OnZoomOut, {25}},
        {150, &MainWindow::OnZoomOut, {100}},
        {500, &MainWindow::OnZoomOut, {495}},
        {450, &MainWindow::OnZoomOut, {400}},
    };
    for (const Case& c : cases) {
        window()->SetScaleValue(c.from);
        // Made after the starting scale is set, so that only the clicks are counted.
        QSignalSpy sent(window(), &MainWindow::ScaleValueChanged_sig);
        for (int expected : c.seen) {
            (window()->*c.slot)();
            EXPECT_EQ(window()->scale(), expected) << c.from;
            EXPECT_EQ(window()->scaleBox()->currentText(), QString::number(expected)) << c.from;
            EXPECT_EQ(window()->displayWidget()->scale(), expected) << c.from;
        }
        // A click that changes nothing is sent too: the first row has seven clicks and seven
        // signals, though the last two both give 400.
        EXPECT_EQ(sent.size(), c.seen.size());
    }
}

TEST_F(Window, FitAndWheelAndShowMode)
{
    // A page taller than the view is fitted; fit leaves the box's text.
    QImage page(1000, 3000, QImage::Format_RGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(page.save(r->in("tall.png")));
    DisplayImageWidget* view = window()->displayWidget();
    // The size is fixed here because the expected scale depends on it.
    view->resize(1200, 800);
    tagTImageInfo record;
    record.strImagePath = r->in("tall.png");
    // The page is fitted by a worker: shown, and its scale reported, when its picture is ready.
    QSignalSpy fitted(view, &DisplayImageWidget::ScaleValueChanged_sig);
    view->SetImage(QVariant::fromValue(record));
    ASSERT_TRUE(waitFor("the tall page fitted", [&]() { return fitted.size() == 1; }));
    // 800 / 3000 is 26.67 %, cut to the whole number 26. The picture itself uses the exact ratio:
    // it is 800 high, not the 780 that 26 % would give.
    EXPECT_EQ(view->GetFitScaleValue(), 26);
    EXPECT_EQ(view->imageLabel()->pixmap(Qt::ReturnByValue).height(), 800);
    EXPECT_EQ(window()->scale(), 26);
    EXPECT_EQ(window()->scaleBox()->currentText(), "26");
    window()->OnZoomIn();
    // Zooming goes on from the fitted scale, not from the nearest entry of the box: 26 + 5.
    EXPECT_EQ(window()->scale(), 31);
    window()->OnFit();
    EXPECT_EQ(window()->scale(), 26);
    EXPECT_EQ(window()->scaleBox()->currentText(), "31");

    // A small page is shown at its own size; a page without image clears, the scale stays.
    QImage small(200, 100, QImage::Format_RGB32);
    small.fill(Qt::gray);
    ASSERT_TRUE(small.save(r->in("small.png")));
    record.strImagePath = r->in("small.png");
    view->SetImage(QVariant::fromValue(record));
    // The same spy counts on, so the second page is ready when it holds two reports.
    ASSERT_TRUE(waitFor("the small page shown", [&]() { return fitted.size() == 2; }));
    // The view has room for more, but a page smaller than the view is not enlarged.
    EXPECT_EQ(fitted.last()[0].toInt(), 100);
    EXPECT_EQ(view->scale(), 100);
    EXPECT_EQ(view->imageLabel()->pixmap(Qt::ReturnByValue).size(), QSize(200, 100));
    record.strImagePath.clear();
    // With no path there is no picture to wait for: the view must be clear as soon as the call
    // returns.
    view->SetImage(QVariant::fromValue(record));
    EXPECT_EQ(view->scale(), 100);
    EXPECT_TRUE(view->imageLabel()->pixmap(Qt::ReturnByValue).isNull());

    // Ctrl + wheel within 5..400; the window follows without sending back.
    QSignalSpy sent(window(), &MainWindow::ScaleValueChanged_sig);
    struct Case {
        int from, delta, to;
    };
    // Each start lies at a limit or within 2 of it, so what is seen is the stop at 5 and at 400,
    // not the size of a step.
    for (const Case& c : {Case{7, -120, 5}, Case{5, -120, 5}, Case{398, 120, 400}, Case{400, 120, 400}}) {
        view->ScaleValueChanged(c.from);
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        // Sent straight to the view and handled before the call returns, so the scales can be
        // compared at once.
        QApplication::sendEvent(view, &wheel);
        EXPECT_EQ(view->scale(), c.to);
        EXPECT_EQ(window()->scale(), c.to);
    }
    QWheelEvent plain(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &plain);
    // Without Ctrl the wheel is not a zoom, and the scale stays as the last case left it.
    EXPECT_EQ(view->scale(), 400);
    // Had the window sent the scale on, the view that just reported it would be told its own value
    // again.
    EXPECT_EQ(sent.size(), 0);

    // The show-mode action names the view it switches to.
    QAction* mode = action(99);
    ASSERT_NE(mode, nullptr);
    // The pointer found above is kept for both clicks: after the first one the text is another,
    // and a search for 99 would no longer find this action.
    mode->trigger();
    EXPECT_EQ(mode->text(), GetString(98));
    EXPECT_FALSE(window()->fileListWidget()->tableMode());
    mode->trigger();
    EXPECT_EQ(mode->text(), GetString(99));
    EXPECT_TRUE(window()->fileListWidget()->tableMode());
}

TEST_F(Window, TextPanelShowsAFileAndStaysWhenItIsMissing)
{
    DisplayImageWidget* view = window()->displayWidget();
    // Text outside ASCII and a line break, so that both the decoding and the lines are checked.
    scansvr_test::writeAll(r->in("t.txt"), "识别的文字\n12345");
    view->ReadText(r->in("t.txt"));
    EXPECT_TRUE(view->m_bShowText);
    EXPECT_FALSE(view->textPanel()->isHidden());
    EXPECT_EQ(view->textPanel()->text(), QStringLiteral("识别的文字\n12345"));
    // Panel and flag are put back by hand; otherwise the state left by the first file would hide
    // whether the missing one opens the panel.
    view->textPanel()->hide();
    view->m_bShowText = false;
    view->ReadText(r->in("missing.txt"));
    EXPECT_FALSE(view->m_bShowText);
    EXPECT_TRUE(view->textPanel()->isHidden());
    // An empty path empties the panel's text.
    view->ReadText(QString());
    EXPECT_EQ(view->textPanel()->text(), QString());
}

TEST_F(Window, HelpRunsXdgOpenWithTheDocumentAsOneArgument)
{
    // The doubled slash and the characters outside ASCII must reach the program unchanged.
    g_strHelpDoc = "/opt/apps/com.kovrel.kovrel/files//doc/凯沃扫描工具帮助.pdf";
    for (int status : {0, 1}) {
        // Made anew for each status, so that the call and the arguments recorded in the first
        // round cannot satisfy the checks of the second.
        scansvr_test::ProgramRoot programs;
        kovrel_testing::StubPrograms stubs;
        // The stub writes the number of its arguments, then the first one without a line end. A
        // path that was split or given along with something else would show a count other than 1.
        stubs.add(kovrel::Program::XdgOpen,
                  "printf '%s\\n' \"$#\" > \"$FAKE_DIR/args\"; printf '%s' \"$1\" >> \"$FAKE_DIR/args\"; exit "
                      + std::to_string(status) + "\n");
        kovrel_testing::ModalAnswerer answerer;
        // The answer is set up before the help is asked for, as the box waits for a click. With
        // status 0 none is set up, because no box is expected.
        if (status != 0)
            answerer.thenClick(GetString(2), "QMessageBox");
        window()->OnHelp();
        ASSERT_TRUE(waitFor("xdg-open run", [&stubs]() { return !stubs.calls().empty(); }, 20000));
        if (status != 0) {
            // Once xdg-open has ended and the window has heard of it, the box can come no more.
            ASSERT_TRUE(answerer.waitAnswered([]() { return !kovrel_testing::childNamed("xdg-open"); }, 20000));
        }
        // The window has taken in how xdg-open ended.
        ASSERT_TRUE(waitFor("xdg-open's end taken in by the window",
                            [] { return !kovrel_testing::childNamed("xdg-open"); }));
        // Anything the window still has queued is handled before the answers are compared, so a
        // late box would be noticed.
        kovrel_testing::deliverPendingEvents();
        const std::string args = kovrel_testing::readFile(stubs.folder() + "/args");
        EXPECT_EQ(args, "1\n" + g_strHelpDoc.toStdString());
        EXPECT_EQ(answerer.answeredTexts(), status == 0 ? QStringList() : QStringList{GetString(51)});
    }
    // The path is a global and would otherwise carry over into later tests.
    g_strHelpDoc.clear();
}

TEST_F(Window, AboutLogAndSettingsOpenModally)
{
    kovrel_testing::ModalAnswerer answerer;
    // The answers are queued in the order in which the dialogs open. They must be there
    // beforehand: each call below returns only once its dialog has been closed.
    answerer.thenClick(GetString(1), "AboutDialog")
        .thenDone(0, "LogDialog")
        .thenClick(GetString(2), "SettingsDialog")
        .thenClick(GetString(1), "QMessageBox")
        .thenClick(GetString(1), "QMessageBox");
    window()->OnAbout();
    window()->OnLog();
    window()->OnSetting();
    // Save and delete with nothing checked: text 82.
    window()->OnFileSave();
    window()->OnDelete();
    EXPECT_EQ(answerer.answered(),
              QStringList({"AboutDialog", "LogDialog", "SettingsDialog", "QMessageBox", "QMessageBox"}));
    // The texts of the first three dialogs are skipped; only the two message boxes are compared.
    EXPECT_EQ(answerer.answeredTexts().mid(3), QStringList({GetString(82), GetString(82)}));
}

TEST_F(Window, ClosingRemovesOnlyTheWorkingFolderAndTheDebugLog)
{
    // A document is opened first so that the working folder holds files: its removal must work on
    // a folder that is not empty.
    ASSERT_TRUE(makePdf(r->root("doc.pdf"), {"One"}));
    window()->fileListWidget()->model()->Refresh(true);
    ASSERT_TRUE(r->idle());
    ASSERT_FALSE(QDir(r->work()).entryList(QDir::Files).isEmpty());
    // These two files have names close to those the program uses and must survive, so the removal
    // has to go by exact names.
    scansvr_test::writeAll(r->data("kovrel_scanapp.conf"), "[MainWindow]\n");
    scansvr_test::writeAll(r->data("kzScanServerLog.log"), QByteArray(4, '\0'));
    // The log must exist before closing, or its absence afterwards would prove nothing.
    ASSERT_TRUE(QFile::exists(r->data("KovrelScanServerLog.txt")));
    // Changed only in memory; the check at the end finds it in the configuration if closing has
    // saved it.
    g_strUserName = "closing-user";
    window()->close();
    EXPECT_FALSE(QFileInfo::exists(r->work()));
    EXPECT_FALSE(QFile::exists(r->data("KovrelScanServerLog.txt")));
    for (const char* kept : {"Config.dat", "kovrelscanserver.conf", "kzScanServerLog.log", "kovrel_scanapp.conf"})
        EXPECT_TRUE(QFile::exists(r->data(kept))) << kept;
    EXPECT_TRUE(QFile::exists(r->root("doc.pdf")));
    EXPECT_TRUE(window()->fileListWidget()->model()->records().isEmpty());
    // Cleared first, so that the name found after loading can only have come from the saved
    // configuration.
    g_strUserName.clear();
    EXPECT_TRUE(LoadConfig());
    EXPECT_EQ(g_strUserName, "closing-user");
    // Closing removed the working folder. This comes last so that it cannot disturb the check that
    // the folder is gone.
    EnsureWorkPath();
}

}  // namespace
