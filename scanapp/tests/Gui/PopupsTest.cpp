// Message, About, progress and file-exists dialogs.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Gui/CustomWidget/AboutDlg.h"
#include "Gui/CustomWidget/FileExistMsgBox.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/ProgressBar.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "GuiTestUtil.h"
#include "testing/ModalAnswerer.h"

namespace {

// A text of n lines.
QString lines(int n)
{
    QStringList parts;
    for (int i = 1; i <= n; ++i)
        parts << QString::fromUtf8("第%1行：扫描仪忙。").arg(i);
    // The separator goes only between parts, so lines(3) holds two line breaks, lines(1) none, and
    // n = 0 gives an empty string.
    return parts.join("\n");
}

// The visible push buttons of a dialog's button bar, left to right.
QStringList visibleButtons(QWidget* dialog)
{
    // The search covers all descendants, and the width of 120 pixels is what marks a button as
    // part of the bar; a push button of another width is left out. Width and position come from
    // the current geometry, so callers show the dialog first.
    QList<QPushButton*> buttons;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (!button->isHidden() && button->width() == 120)
            buttons << button;
    // x() is relative to a button's own parent, so this order is left to right only while the
    // bar's buttons share one parent widget.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QStringList texts;
    for (QPushButton* button : buttons)
        texts << button->text();
    return texts;
}

TEST(Message, ButtonsShownByTheirTexts)
{
    const QString cancel = QString::fromUtf8("取消");
    const QString set = QString::fromUtf8("设置");
    const QString ok = QString::fromUtf8("确定");
    struct Case {
        QString cancel, set, confirm;
        QStringList shown;
    };
    // An empty text leaves its button out and the others keep their order, which is also the
    // argument order: cancel, set, confirm. With three empty texts the bar has no button.
    const Case cases[] = {
        {"", "", ok, {ok}},
        {cancel, "", ok, {cancel, ok}},
        {cancel, set, ok, {cancel, set, ok}},
        {"", "", "", {}},
    };
    for (const Case& c : cases) {
        MessageBox box("", "text", c.cancel, c.set, c.confirm);
        ASSERT_TRUE(guitest::showAndWait(&box));
        EXPECT_EQ(visibleButtons(&box), c.shown) << c.shown.join(",").toStdString();
    }
}

TEST(Message, AButtonlessBoxEndsByCloseOrEscape)
{
    MessageBox box("", "text", "", "", "");
    // exec() does not return until the dialog has ended, so the answer has to be registered before
    // the call. The result 0 equals QDialog::Rejected.
    kovrel_testing::ModalAnswerer answerer;
    answerer.then([](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_EQ(box.exec(), 0);
}

TEST(Message, FrameGrowsWithTheText)
{
    // Baseline for the growth checks below: an empty box has a frame of 186 pixels, and one line
    // still fits the label's 66 pixels, so the frame keeps that height.
    MessageBox box;
    EXPECT_EQ(box.frameHeight(), 186);
    QString one = lines(1);
    box.setContentText(one);
    EXPECT_LE(box.textLabel()->height(), 66);
    EXPECT_EQ(box.frameHeight(), 186);

    // Three lines are taller than the label's 66 pixels: the frame grows by the difference.
    for (int n : {3, 5}) {
        // Each text gets a new box because growth adds up within one box; a reused one would carry
        // the three-line growth into the five-line case.
        MessageBox grown;
        QString text = lines(n);
        grown.setContentText(text);
        const int label = grown.textLabel()->height();
        // Without this guard a label of 66 pixels or less would make the expected growth zero or
        // negative, and the checks below would no longer be about growing.
        ASSERT_GT(label, 66) << n;
        EXPECT_EQ(grown.frameHeight(), 186 + label - 66) << n;
        // Another text grows it again from there; it never shrinks.
        QString shorter = lines(1);
        // Growth is added to the current height, not worked out afresh from 186. With a label of
        // 90 pixels the frame goes from 186 to 210, stays at 210 for the short text, and reaches
        // 186 + 2 * 24 = 234 when the long text returns.
        grown.setContentText(shorter);
        EXPECT_EQ(grown.frameHeight(), 186 + label - 66) << n;
        grown.setContentText(text);
        EXPECT_EQ(grown.frameHeight(), 186 + 2 * (label - 66)) << n;
    }
}

TEST(Message, FilledKinds)
{
    const QString ok = QString::fromUtf8("确定");
    const QString cancel = QString::fromUtf8("取消");
    {
        MessageBox box;
        box.TipsInfo("delete?", MessageBox::Delete);
        box.show();
        EXPECT_EQ(visibleButtons(&box), (QStringList{cancel, QString::fromUtf8("删除")}));
    }
    {
        MessageBox box;
        // Role -1 gets the general confirm text, and a warning has no cancel button, unlike the
        // question filled in by TipsInfo() above.
        box.WarningInfo("failed", MessageBox::BtnRoleText(-1));
        box.show();
        EXPECT_EQ(visibleButtons(&box), (QStringList{ok}));
    }
    {
        MessageBox box;
        box.TipsInfoOK("done");
        box.show();
        EXPECT_EQ(visibleButtons(&box), (QStringList{ok}));
        EXPECT_EQ(box.textLabel()->text(), "done");
    }
    {
        MessageBox box;
        box.TipsInfoSet("scan now?");
        box.show();
        EXPECT_EQ(visibleButtons(&box), (QStringList{cancel, QString::fromUtf8("设置"), ok}));
        // The box whose buttons were just read is now run modally. Its middle button ends it with
        // 2, which callers can tell from 1 for confirm and 0 for Escape.
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenClick(QString::fromUtf8("设置"));
        EXPECT_EQ(box.exec(), 2);
    }
}

TEST(Message, TextsAndIconsOfTheRoles)
{
    struct Role {
        int role;
        const char* text;
    };
    // Roles 0 to 2 have their own wording; -1 and 9 lie on either side of that range and both fall
    // back to the general confirm text.
    const Role roles[] = {{0, "删除"}, {1, "全部删除"}, {2, "去保存"}, {-1, "确定"}, {9, "确定"}};
    for (const Role& r : roles)
        EXPECT_EQ(MessageBox::getOKbtnText(MessageBox::BtnRoleText(r.role)), QString::fromUtf8(r.text)) << r.role;
    EXPECT_EQ(MessageBox::getIconUrl(MessageBox::Tips), ":/res/res/tips.png");
    EXPECT_EQ(MessageBox::getIconUrl(MessageBox::Warning), ":/res/res/warning.png");
    EXPECT_EQ(MessageBox::getIconUrl(MessageBox::About), ":/res/res/about_pressed.png");
    // A value outside the icon types used above falls back to the About picture.
    EXPECT_EQ(MessageBox::getIconUrl(MessageBox::IconType(5)), ":/res/res/about_pressed.png");
}

TEST(Message, KeysOfTheBox)
{
    struct Case {
        Qt::Key key;
        int result;
    };
    // Qt has separate codes for the main Return key and the keypad's Enter, so both are tried.
    const Case cases[] = {{Qt::Key_Return, 1}, {Qt::Key_Enter, 1}, {Qt::Key_Escape, 0}};
    for (const Case& c : cases) {
        MessageBox box;
        box.TipsInfo("question", MessageBox::BtnRoleText(-1));
        kovrel_testing::ModalAnswerer answerer;
        // Capturing c by reference is fine here: the step runs inside exec(), while this loop pass
        // is still active.
        answerer.then([&](QWidget* d) {
            QTest::keyClick(d, Qt::Key_Tab);  // swallowed: the box stays
            QTest::keyClick(d, c.key);
        });
        EXPECT_EQ(box.exec(), c.result) << c.key;
    }
}

TEST(Message, StaticOkBoxWaitsForTheAnswer)
{
    // The test holds no pointer to the box that the static call shows, so the answer finds it by
    // class name and the text is read from the answerer's record. No pending answer after the call
    // means that the call waited for the click.
    kovrel_testing::ModalAnswerer answerer;
    answerer.thenClick(QString::fromUtf8("确定"), "MessageBox");
    MessageBox::MessageBoxOk("", "saved", nullptr);
    EXPECT_EQ(answerer.pending(), 0);
    ASSERT_EQ(answerer.answeredTexts().size(), 1);
    EXPECT_TRUE(answerer.answeredTexts().at(0).contains("saved"));
}

TEST(About, ThreeLinesAndOneButton)
{
    AboutDlg about("");
    about.setInfomation("", QString::fromUtf8("版本：1.1.0"), "notice");
    about.show();
    EXPECT_EQ(about.secondLabel()->text(), QString::fromUtf8("版本：1.1.0"));
    EXPECT_EQ(about.thirdLabel()->text(), "notice");
    EXPECT_TRUE(about.thirdLabel()->wordWrap());
    EXPECT_EQ(visibleButtons(&about), (QStringList{QString::fromUtf8("确定")}));
}

// The version line is shown whole, however long it is; a short one leaves the panel as it is.
TEST(About, TheVersionLineIsShownWhole)
{
    enum class Panel { Stays, Grows, Either };  // its own 428 pixels, or wider
    struct Case {
        const char* version;
        Panel panel;
    };
    const Case cases[] = {
        {"版本：1.1.0", Panel::Stays},
        // As the build writes it: whether it needs more room depends on the fonts at hand.
        {"版本：1.1.0 | 0702479 | 2024-12-15-06:01:23-UTC", Panel::Either},
        {"版本：1.1.0 | 0702479 | 2024-12-15-06:01:23-Asia/Shanghai-CST-+0800", Panel::Grows},
        {"版本：1.1.0 | 0702479 | 二〇二四年十二月十五日六时一分二十三秒中国标准时间", Panel::Grows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        AboutDlg about("");
        about.setInfomation("", QString::fromUtf8(c.version), QString::fromUtf8("本软件用于凯沃扫描仪的扫描、图像处理和保存。"));
        ASSERT_TRUE(guitest::showAndWait(&about));
        QLabel* line = about.secondLabel();
        EXPECT_TRUE(line->font().bold());
        // The text is measured with the label's own bold font against the room inside its margins,
        // so a line cut off at the edge fails. The dialog has been shown by now, so the label has
        // its final width.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->contentsRect().width());
        // QLabel derives from QFrame too, so the object name and the limit to direct children make
        // sure that the panel itself is found.
        QFrame* panel = about.findChild<QFrame*>("frame", Qt::FindDirectChildrenOnly);
        ASSERT_NE(panel, nullptr);
        EXPECT_GE(panel->width(), 428);
        // Together with the lower bound above, Stays means exactly 428 pixels and Grows means
        // more. For Either only the lower bound counts.
        if (c.panel != Panel::Either) {
            EXPECT_EQ(panel->width() > 428, c.panel == Panel::Grows) << panel->width();
        }
        EXPECT_EQ(visibleButtons(&about), (QStringList{QString::fromUtf8("确定")}));
    }
}

TEST(Progress, CancelAsksAndTheDialogStays)
{
    ProgressWidget progress(QString::fromUtf8("扫描进度"));
    ASSERT_TRUE(guitest::showAndWait(&progress));
    EXPECT_EQ(visibleButtons(&progress), (QStringList{QString::fromUtf8("取消")}));
    // Escape, the close button and the cancel button each emit the signal once and leave the
    // dialog open; ending it is up to whoever receives the signal.
    QSignalSpy cancel(&progress, &ProgressWidget::cancel_sig);
    QTest::keyClick(&progress, Qt::Key_Escape);
    progress.closeButton()->click();
    progress.cancelButton()->click();
    EXPECT_EQ(cancel.count(), 3);
    EXPECT_TRUE(progress.isVisible());
}

TEST(Progress, ScanProgressFollowsTheBar)
{
    ProgressWidget progress("");
    progress.setRange(0, 10);
    // The percentage is the value's share of the range: 5 in 0 to 10 gives 50%.
    progress.setValue(5);
    EXPECT_EQ(progress.stateLabel()->text(), QString::fromUtf8("正在扫描中: 50%"));
    progress.setPages(3);
    EXPECT_EQ(progress.pageLabel()->text(), QString::fromUtf8("已扫描页数: 3"));
    progress.hideCurPageLabel();
    // isHidden() is asked because this dialog is never shown: isVisible() would be false in both
    // states, as a child of an unshown window is not visible.
    EXPECT_TRUE(progress.pageLabel()->isHidden());
    progress.showCurPageLabel();
    EXPECT_FALSE(progress.pageLabel()->isHidden());
}

TEST(Progress, SaveProgressOfFivePages)
{
    ProgressWidget progress("");
    // The type is set before the page count, because in the default mode setPages() writes the
    // scanned-page text instead of the total.
    progress.setWidgetType(SaveProgress);
    progress.setPages(5);
    EXPECT_EQ(progress.progressBar()->minimum(), 0);
    // The maximum is one more than the page count and the value starts at page 1, so with the
    // value following the page number, page 5 stands at 5 of 6 and the bar is not yet full.
    EXPECT_EQ(progress.progressBar()->maximum(), 6);
    EXPECT_EQ(progress.progressBar()->value(), 1);
    EXPECT_EQ(progress.stateLabel()->text(), QString::fromUtf8("当前保存页: 1"));
    EXPECT_EQ(progress.pageLabel()->text(), QString::fromUtf8("总页数: 5"));

    // The save job's page moves the bar; the bar no longer rewrites the state text.
    progress.onCurrSavePage(3);
    EXPECT_EQ(progress.progressBar()->value(), 3);
    progress.setValue(4);
    EXPECT_EQ(progress.stateLabel()->text(), QString::fromUtf8("当前保存页: 3"));

    // A negative page count keeps the bar where it is.
    progress.setPages(-1);
    progress.onCurrSavePage(2);
    EXPECT_EQ(progress.stateLabel()->text(), QString::fromUtf8("当前保存页: 2"));
    EXPECT_NE(progress.progressBar()->value(), 2);
}

TEST(FileExists, AnswerAndApplyToAll)
{
    {
        FileExistMsgBox box(QString::fromUtf8("文件/tmp/a.pdf已存在"));
        EXPECT_EQ(box.frameHeight(), 186);
        EXPECT_EQ(box.m_applyAllBox->text(), QString::fromUtf8("将此操作应用到所有文件"));
        kovrel_testing::ModalAnswerer answerer;
        answerer.then([&](QWidget*) {
            box.m_applyAllBox->setChecked(true);
        }).thenClick(QString::fromUtf8("确定"), "FileExistMsgBox");
        // Two steps on one dialog: the second names its class.
        EXPECT_EQ(box.exec(), 1);
        // The check box is read after exec() has returned, so a caller gets two separate answers:
        // the result code and whether it applies to all files.
        EXPECT_TRUE(box.m_applyAllBox->isChecked());
    }
    {
        FileExistMsgBox box("exists");
        kovrel_testing::ModalAnswerer answerer;
        answerer.then([](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
        EXPECT_EQ(box.exec(), 0);
    }
    {
        // A long text grows the frame beyond the 32-pixel text row.
        FileExistMsgBox box(lines(3));
        // The text row here is 32 pixels high, not 66 as in MessageBox. A label of 80 pixels gives
        // 186 + 80 - 32 = 234.
        EXPECT_EQ(box.frameHeight(), 186 + box.textLabel()->height() - 32);
    }
}

}  // namespace
