// The frames: the panel's results and keys, the flat dialog's close button, keys and dragging, the flat
// main window's dragging, title buttons and refused closes, and the drag rule itself.
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "testing/ModalAnswerer.h"
#include "widgets/FramelessDialog.h"
#include "widgets/FramelessMainWindow.h"
#include "widgets/WindowDrag.h"

namespace {

using kovrel::widgets::FramelessDialog;

// The frame's buttons, for the test.
class Probe : public FramelessDialog {
public:
    explicit Probe(Kind kind) : FramelessDialog("probe", kind, nullptr) {}
    QPushButton* closeButton() const { return m_closeBtn; }
    // Null for the TitleOnly kind, as a test below checks, so only a WithButtons dialog may have
    // this button clicked.
    QPushButton* cancelButton() const { return m_cancelBtn; }
    QPushButton* setButton() const { return m_setBtn; }
    QPushButton* confirmButton() const { return m_confirmBtn; }
};

// Delivers the event synchronously, so its effect can be checked on the next line. The local
// position is (5, 5) in every event while the global one varies, so a drag can only be followed
// through the global position.
void sendMouse(QWidget* to, QEvent::Type type, Qt::MouseButton button, QPoint global)
{
    // A release reports no button as still held; a press or a move reports the given one. Passing
    // NoButton with a move therefore makes it a plain hover.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(5, 5), QPointF(global), QPointF(global), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
}

TEST(Panel, ResultsOfItsButtonsAndEscape)
{
    struct Case {
        const char* name;
        std::function<void(Probe*)> answer;
        int result;
    };
    const Case cases[] = {
        {"confirm", [](Probe* d) { d->confirmButton()->click(); }, 1},
        {"cancel", [](Probe* d) { d->cancelButton()->click(); }, 0},
        {"set", [](Probe* d) { d->setButton()->click(); }, 2},
        {"close", [](Probe* d) { d->closeButton()->click(); }, 0},
        {"escape", [](Probe* d) { QTest::keyClick(d, Qt::Key_Escape); }, 0},
    };
    // Each case gets a new dialog, since an answer ends the one it was given to.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe dialog(FramelessDialog::Kind::WithButtons);
        EXPECT_EQ(dialog.cancelButton()->text(), QString::fromUtf8("取消"));
        EXPECT_EQ(dialog.setButton()->text(), QString::fromUtf8("设置"));
        EXPECT_EQ(dialog.confirmButton()->text(), QString::fromUtf8("确定"));
        dialog.setButton()->show();
        // exec() blocks until the dialog ends, so the answer has to be handed over before it is
        // called.
        kovrel_testing::ModalAnswerer answerer;
        answerer.then([&c](QWidget* d) { c.answer(static_cast<Probe*>(d)); });
        EXPECT_EQ(dialog.exec(), c.result);
    }
}

TEST(Panel, TitleOnlyIgnoresEscapeAndClosesByItsButton)
{
    Probe dialog(FramelessDialog::Kind::TitleOnly);
    EXPECT_EQ(dialog.cancelButton(), nullptr);
    kovrel_testing::ModalAnswerer answerer;
    answerer.then([](QWidget* d) {
        QTest::keyClick(d, Qt::Key_Escape);
        // Checked while exec() still runs: the close button also gives 0, so the result alone
        // could not tell whether Escape had already ended the dialog.
        EXPECT_TRUE(d->isVisible());
        static_cast<Probe*>(d)->closeButton()->click();
    });
    EXPECT_EQ(dialog.exec(), 0);
}

TEST(Flat, CloseButtonGivesItsResultAndNoKeyCloses)
{
    FramelessDialog dialog(QString(), FramelessDialog::Kind::Flat, nullptr);
    dialog.resize(200, 100);
    auto* close = new QPushButton(&dialog);
    // 7 is neither QDialog::Rejected (0) nor QDialog::Accepted (1), so getting it back shows that
    // the button's own number came through.
    dialog.setFlatCloseButton(close, 7);
    kovrel_testing::ModalAnswerer answerer;
    answerer.then([close](QWidget* d) {
        // In a plain QDialog, Escape rejects, and Return or Enter clicks the default button, which
        // an auto-default push button such as this one can become.
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
            QTest::keyClick(d, static_cast<Qt::Key>(key));
        EXPECT_TRUE(d->isVisible());
        close->click();
    });
    EXPECT_EQ(dialog.exec(), 7);
}

TEST(Flat, TheLeftButtonDragsTheDialog)
{
    FramelessDialog dialog(QString(), FramelessDialog::Kind::Flat, nullptr);
    dialog.resize(200, 100);
    dialog.move(100, 100);
    dialog.show();
    // Read back after show() and used as the base, so the checks depend on distances and not on
    // where the window was really placed.
    const QPoint start = dialog.pos();
    sendMouse(&dialog, QEvent::MouseButtonPress, Qt::RightButton, {110, 110});
    sendMouse(&dialog, QEvent::MouseMove, Qt::RightButton, {150, 150});
    EXPECT_EQ(dialog.pos(), start);
    sendMouse(&dialog, QEvent::MouseButtonRelease, Qt::RightButton, {150, 150});

    sendMouse(&dialog, QEvent::MouseButtonPress, Qt::LeftButton, {110, 110});
    sendMouse(&dialog, QEvent::MouseMove, Qt::LeftButton, {130, 125});
    // The pointer is now (30, 40) from the press. A drag that added the whole distance since the
    // press at each move would end at (50, 55) instead.
    sendMouse(&dialog, QEvent::MouseMove, Qt::LeftButton, {140, 150});
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 40));
    sendMouse(&dialog, QEvent::MouseButtonRelease, Qt::LeftButton, {140, 150});
    // Without the release having ended the grab, this move would carry the dialog to start + (190,
    // 190).
    sendMouse(&dialog, QEvent::MouseMove, Qt::NoButton, {300, 300});
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 40));
}

// A title button that counts the mouse moves reaching it.
class CountingButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Counts only the moves that get as far as the button's own handler; one filtered out earlier
    // leaves it unchanged.
    int moves = 0;

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        ++moves;
        QPushButton::mouseMoveEvent(event);
    }
};

// A main window whose form is two title buttons over a page, closing only when allowed.
class Window : public kovrel::widgets::FramelessMainWindow {
public:
    Window()
    {
        setFixedSize(300, 200);
        setCentralWidget(new QWidget(this));
        minimise = new CountingButton(centralWidget());
        close = new CountingButton(centralWidget());
        minimise->setGeometry(230, 4, 24, 24);
        close->setGeometry(260, 4, 24, 24);
        setTitleButtons(minimise, close);
        // Comes after setFixedSize(), because the centred position depends on the size: on an 800
        // x 600 screen a 300 x 200 window goes to (250, 200).
        centreOnScreen();
    }
    bool mayClose() override { return allowed; }
    // Starts false, so a close is refused until the test sets it.
    bool allowed = false;
    CountingButton* minimise;
    // Hides QWidget::close(), which is why the test calls that one by its qualified name.
    CountingButton* close;
};

TEST(FlatMainWindow, FrameCentreDragAndClosing)
{
    Window window;
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window.pos(), QPoint((screen.width() - 300) / 2, (screen.height() - 200) / 2));
    // The constructor above sets neither icons nor an icon size, so both come from the base class;
    // the size equals the button's 24 x 24.
    EXPECT_EQ(window.close->iconSize(), QSize(24, 24));
    EXPECT_FALSE(window.close->icon().isNull());
    EXPECT_FALSE(window.minimise->icon().isNull());
    window.show();

    const QPoint start = window.pos();
    sendMouse(&window, QEvent::MouseButtonPress, Qt::LeftButton, {start.x() + 10, start.y() + 10});
    sendMouse(&window, QEvent::MouseMove, Qt::LeftButton, {start.x() + 60, start.y() + 30});
    EXPECT_EQ(window.pos(), start + QPoint(50, 20));
    sendMouse(&window, QEvent::MouseButtonRelease, Qt::LeftButton, {start.x() + 60, start.y() + 30});

    // A move with the left button held does not reach a title button; one without it does.
    sendMouse(window.close, QEvent::MouseMove, Qt::LeftButton, {10, 10});
    EXPECT_EQ(window.close->moves, 0);
    sendMouse(window.close, QEvent::MouseMove, Qt::NoButton, {10, 10});
    EXPECT_EQ(window.close->moves, 1);

    // A refused close returns false and must leave the window shown; the same call succeeds once
    // allowed is true.
    EXPECT_FALSE(window.QWidget::close());
    EXPECT_TRUE(window.isVisible());
    window.allowed = true;
    EXPECT_TRUE(window.QWidget::close());
}

TEST(WindowDrag, FollowsThePointerFromWhereItGrabbed)
{
    QWidget window;
    window.move(40, 50);
    kovrel::widgets::WindowDrag drag(&window);
    drag.move({500, 500});
    EXPECT_EQ(window.pos(), QPoint(40, 50));  // not grabbed
    // Grabs 5 right of and 10 below the window's corner at (40, 50). The drag keeps that offset,
    // so a pointer at (145, 160) puts the corner at (140, 150).
    drag.press({45, 60});
    EXPECT_TRUE(drag.grabbed());
    drag.move({145, 160});
    EXPECT_EQ(window.pos(), QPoint(140, 150));
    drag.release();
    // Still grabbed, the window would go to (-5, -10).
    drag.move({0, 0});
    EXPECT_EQ(window.pos(), QPoint(140, 150));
}

}  // namespace
