// Frameless dialog bases: frame, buttons, results, Escape, shadow and the disabled text colour.
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Gui/CustomWidget/BaseDialog.h"
#include "Gui/CustomWidget/BaseDialogWithBtn.h"
#include "GuiTestUtil.h"
#include "testing/ModalAnswerer.h"

namespace {

// Opens the members to the test and counts the virtual slots.
class ProbeDialog : public BaseDialogWithBtn {
public:
    // The flags choose whether a slot ends the dialog itself or calls the base. Results 7 and 9
    // differ from the base's 0, 1 and 2, so the result of exec() tells which path ran.
    explicit ProbeDialog(bool overrideClose = true, bool overrideCancel = false)
        : BaseDialogWithBtn("probe", nullptr)
        , m_overrideClose(overrideClose)
        , m_overrideCancel(overrideCancel)
    {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setWindowModality(Qt::ApplicationModal);
    }
    void onCloseClicked() override
    {
        // Counted before the branch, so a call shows up whichever way the dialog ends.
        ++closes;
        if (m_overrideClose)
            done(7);
        else
            BaseDialogWithBtn::onCloseClicked();
    }
    void onCancelClicked() override
    {
        ++cancels;
        if (m_overrideCancel)
            done(9);
        else
            BaseDialogWithBtn::onCancelClicked();
    }
    QPushButton* button(const char* which)
    {
        const QString name(which);
        if (name == "close")
            return m_closeBtn;
        if (name == "cancel")
            return m_cancelBtn;
        if (name == "set")
            return m_setBtn;
        // Any name not matched above gives the confirm button, so a misspelt name does not fail by
        // itself.
        return m_confirmBtn;
    }
    QFrame* frame() const { return m_frame; }
    QWidget* titleBar() const { return m_titleBar; }
    QWidget* confirmBar() const { return m_confirmBar; }
    QVBoxLayout* mainLayout() const { return m_mainLayout; }
    QGraphicsDropShadowEffect* shadow() const { return m_shadow; }

    int closes = 0;
    int cancels = 0;

private:
    bool m_overrideClose;
    bool m_overrideCancel;
};

TEST(DialogWithButtons, FrameAndButtons)
{
    // Passing false leaves the close slot to the base class.
    ProbeDialog dialog(false);
    EXPECT_EQ(dialog.objectName(), "BaseWidget");
    EXPECT_EQ(dialog.titleBar()->maximumHeight(), 48);
    EXPECT_EQ(dialog.confirmBar()->maximumHeight(), 64);
    EXPECT_EQ(dialog.confirmBar()->objectName(), "confirmBar");
    EXPECT_EQ(dialog.findChild<QLabel*>("titleLabel")->text(), "probe");
    struct Button {
        const char* which;
        QString text;
        bool hidden;
    };
    const Button buttons[] = {{"cancel", QString::fromUtf8("取消"), false},
                              {"set", QString::fromUtf8("设置"), true},
                              {"confirm", QString::fromUtf8("确定"), false}};
    for (const Button& b : buttons) {
        QPushButton* button = dialog.button(b.which);
        EXPECT_EQ(button->text(), b.text) << b.which;
        // The dialog is not shown yet, so isVisible() would be false for every button. isHidden()
        // singles out the one that was hidden itself.
        EXPECT_EQ(button->isHidden(), b.hidden) << b.which;
        EXPECT_EQ(button->size(), QSize(120, 32)) << b.which;
        // Buttons that take no focus cannot catch key presses ahead of the dialog.
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << b.which;
    }
    EXPECT_EQ(dialog.button("close")->size(), QSize(32, 32));

    // Buttons in the bar, left to right: cancel, set, confirm.
    dialog.button("set")->show();
    // Positions mean something only once the layout has run, so the dialog has to be on screen
    // before x() is compared.
    ASSERT_TRUE(guitest::showAndWait(&dialog));
    EXPECT_LT(dialog.button("cancel")->x(), dialog.button("set")->x());
    EXPECT_LT(dialog.button("set")->x(), dialog.button("confirm")->x());
    dialog.hide();
}

TEST(DialogWithButtons, ResultsOfTheButtons)
{
    struct Case {
        const char* button;
        int result;
    };
    // Confirm, cancel and close use QDialog's own codes for accepted and rejected; 2 is extra and
    // marks the set button.
    const Case cases[] = {{"confirm", 1}, {"cancel", 0}, {"close", 0}, {"set", 2}};
    for (const Case& c : cases) {
        ProbeDialog dialog(false);
        dialog.button("set")->show();
        kovrel_testing::ModalAnswerer answerer;
        // The click is arranged before exec(), which blocks until the dialog is finished.
        answerer.then([&](QWidget*) { dialog.button(c.button)->click(); });
        EXPECT_EQ(dialog.exec(), c.result) << c.button;
        // Qt draws a widget as hovered while this attribute is set, so a leftover would show if
        // the dialog were opened again.
        EXPECT_FALSE(dialog.button("cancel")->testAttribute(Qt::WA_UnderMouse));
    }
}

// Escape is routed through the virtual onCloseClicked, so a subclass that overrides it also
// decides what Escape returns. The 7 can come only from the override, and the cancel slot is not
// involved.
TEST(DialogWithButtons, EscapeRunsTheOverriddenClose)
{
    ProbeDialog dialog(true);
    kovrel_testing::ModalAnswerer answerer;
    answerer.then([](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), 7);
    EXPECT_EQ(dialog.closes, 1);
    EXPECT_EQ(dialog.cancels, 0);
}

// Closing does not pass through onCancelClicked. If it did, the override would end the dialog with
// 9 and raise the counter.
TEST(DialogWithButtons, CancelOverrideLeavesCloseAndEscapeToTheBase)
{
    for (const char* how : {"close", "escape"}) {
        ProbeDialog dialog(false, true);
        kovrel_testing::ModalAnswerer answerer;
        answerer.then([&](QWidget* d) {
            if (QString(how) == "close")
                dialog.button("close")->click();
            else
                QTest::keyClick(d, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.exec(), 0) << how;
        EXPECT_EQ(dialog.cancels, 0) << how;
    }
}

TEST(DialogWithButtons, ShadowOnlyAfterSetShadow)
{
    ProbeDialog dialog;
    // Without a shadow the frame fills the window to its edge.
    EXPECT_EQ(dialog.mainLayout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(dialog.frame()->graphicsEffect(), nullptr);
    dialog.setShadow();
    // The shadow is painted around the frame, inside the window, so the layout has to leave it a
    // margin.
    EXPECT_EQ(dialog.mainLayout()->contentsMargins(), QMargins(9, 9, 9, 9));
    ASSERT_EQ(dialog.frame()->graphicsEffect(), dialog.shadow());
    // An alpha of 89 out of 255 is about 35 percent opaque.
    EXPECT_EQ(dialog.shadow()->color(), QColor(48, 58, 74, 89));
    EXPECT_DOUBLE_EQ(dialog.shadow()->blurRadius(), 20.0);
    EXPECT_EQ(dialog.shadow()->offset(), QPointF(0, 0));
}

TEST(DialogWithoutButtons, EscapeDoesNothingAndCloseButtonCloses)
{
    BaseDialog dialog("panel");
    ASSERT_TRUE(guitest::showAndWait(&dialog));
    // A plain QDialog would be rejected by Escape, so staying visible shows that this base
    // swallows the key.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.findChild<QWidget*>("BaseDialog titleBar")->maximumHeight(), 48);
    QPushButton* close = nullptr;
    // Keeps the last button found, so adding another button to this dialog could change which one
    // is clicked.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        close = button;
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DialogBases, DisabledTextIsGreyEverywhere)
{
    // Resets the application palette before the dialog is built, so the grey found afterwards must
    // come from the dialog's construction. The change applies to the whole application and is not
    // undone at the end of the test.
    QApplication::setPalette(QPalette(Qt::white));
    BaseDialog dialog("panel");
    const QColor grey("#a1a5b5");
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
        EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, role), grey) << role;
    // A widget made afterwards anywhere in the application gets it.
    QLabel label("text");
    label.setEnabled(false);
    // A new widget takes its palette from the application, so the label gets the grey without
    // being a child of the dialog.
    EXPECT_EQ(label.palette().color(QPalette::Disabled, QPalette::WindowText), grey);
}

}  // namespace
