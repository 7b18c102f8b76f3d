// The message box: title, icons, the two closing buttons, no closing by key, dragging.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "MessageBox.h"
#include "testing/Waits.h"

namespace {

// Runs the box modally and lets `answer` act on it from the event loop; returns the result.
int runBox(MessageBox* box, const std::function<void(MessageBox*)>& answer)
{
    // The box is the timer's context, so the call is dropped if the box is deleted first; it fires
    // inside the event loop that exec() runs below.
    QTimer::singleShot(50, box, [box, answer]() { answer(box); });
    // A box that nobody closes must not hold the test: 10 s (scaled) of the time the test could run.
    QPointer<MessageBox> guard(box);
    // Declared before guardTimer and so destroyed after it: the timer's lambda holds a reference
    // to this object.
    kovrel_testing::RunnableLimit limit(kovrel_testing::scaled(std::chrono::seconds(10)));
    QTimer guardTimer;
    guardTimer.start(20);
    QObject::connect(&guardTimer, &QTimer::timeout, [guard, &limit]() {
        if (guard && limit.passed())
            guard->done(-5);
    });
    return box->exec();
}

TEST(MessageBox, TitleTextAndIconPerType)
{
    // 3 and 7 are types without an icon; the box must still show its title and text for them.
    struct Case {
        int type;
        bool icon;
    } cases[] = {{MSG_TIP_SUCCESS, true}, {MSG_TIP_ERROR, true}, {MSG_TIP_WARNING, true},
                 {3, false},              {MSG_TIP_QUESTION, true}, {7, false}};
    for (const Case& c : cases) {
        MessageBox box;
        // The box lives on the stack, so closing it must not delete it.
        box.setAttribute(Qt::WA_DeleteOnClose, false);
        box.setMessageBox("打印机正在打印", static_cast<MSG_TIP_TYPE>(c.type));
        EXPECT_EQ(box.findChild<QLabel*>("label_title")->text(), "凯沃卸载");
        EXPECT_EQ(box.findChild<QLabel*>("label_tips")->text(), "打印机正在打印");
        EXPECT_EQ(box.findChild<QPushButton*>("btn_confirm")->text(), "确定");
        const QLabel* icon = box.findChild<QLabel*>("label_icon");
        EXPECT_EQ(!icon->pixmap(Qt::ReturnByValue).isNull(), c.icon) << c.type;
        EXPECT_EQ(messageIconPath(c.type).isEmpty(), !c.icon);
        EXPECT_EQ(box.size(), QSize(276, 175));
        EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    }
}

TEST(MessageBox, ClosesOnlyThroughItsButtonsWithResultOne)
{
    for (const char* button : {"btn_confirm", "pushButton"}) {
        // The QPointer turns null when the box is deleted, which is how the end of the loop sees
        // the deletion without touching freed memory.
        QPointer<MessageBox> box = new MessageBox();
        box->setMessageBox("x", MSG_TIP_ERROR);
        const int result = runBox(box, [button](MessageBox* b) {
            // Keys first: none of them closes the box.
            QTest::keyClick(b, Qt::Key_Escape);
            QTest::keyClick(b, Qt::Key_Return);
            QTest::keyClick(b, Qt::Key_Enter);
            QTest::keyClick(b, Qt::Key_Space);
            EXPECT_TRUE(b->isVisible());
            b->findChild<QPushButton*>(button)->click();
        });
        // Both buttons give the same result, so a caller cannot tell them apart; 1 also differs
        // from the 0 of a rejected dialog.
        EXPECT_EQ(result, 1) << button;
        // exec() has returned and no event loop runs here, so a deletion still posted by
        // deleteLater() has to be carried out by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull()) << button;  // deleted once closed
    }
}

TEST(MessageBox, LeftButtonDragsTheBox)
{
    MessageBox box;
    box.setAttribute(Qt::WA_DeleteOnClose, false);
    box.move(100, 100);
    box.show();
    // Read after show() rather than taken as (100, 100), since the window system may place the box
    // elsewhere.
    const QPoint start = box.pos();
    QTest::mousePress(&box, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    // Built by hand to state the held button: a move has NoButton as its own button, and the one
    // kept down goes into the buttons argument.
    QMouseEvent rightMove(QEvent::MouseMove, QPoint(40, 40), box.mapToGlobal(QPoint(40, 40)), Qt::NoButton,
                          Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &rightMove);
    EXPECT_EQ(box.pos(), start);  // only the left button drags
    QTest::mouseRelease(&box, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));

    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPoint(40, 30), box.mapToGlobal(QPoint(40, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &move);
    // Pressed at (10, 10) and moved to (40, 30) inside the box: the difference is (30, 20), so a
    // box at (100, 100) ends at (130, 120).
    EXPECT_EQ(box.pos(), start + QPoint(30, 20));
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
    const QPoint after = box.pos();
    // With no button held, a drag state left over from the press would still shift the box by this
    // move.
    QMouseEvent late(QEvent::MouseMove, QPoint(80, 80), box.mapToGlobal(QPoint(80, 80)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &late);
    EXPECT_EQ(box.pos(), after);  // released: no more moving
}

}  // namespace
