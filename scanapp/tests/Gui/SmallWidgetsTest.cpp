// Switch, tip balloons, tooltip button, icon button and progress bar.
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <gtest/gtest.h>

#include "Gui/CustomWidget/ButtonWithTooltip.h"
#include "Gui/CustomWidget/IconButton.h"
#include "Gui/CustomWidget/ProgressBar.h"
#include "Gui/CustomWidget/StripeRadioButton.h"
#include "Gui/CustomWidget/StripeRadioSW.h"
#include "Gui/CustomWidget/TipsWidget.h"
#include "GuiTestUtil.h"

namespace {

// Drives small custom widgets with hand-made events and setters, then compares their state,
// geometry and painted pixels with fixed numbers. The tests build their own widgets and share just
// these colours and modeIcon(). Looks are read through grab(), which also paints a widget that was
// never shown, while tests of screen positions or animation first show a window with
// showAndWait(). Where a timer decides the outcome, waitFor() waits for a condition rather than a
// set time.
const QColor OffTrack(226, 236, 252);
const QColor OnTrack(122, 167, 255);
const QColor DisabledTrack(219, 222, 228);

TEST(Switch, EveryReleaseTogglesAndReports)
{
    StripeRadioSW sw;
    sw.setFixedSize(32, 20);
    QSignalSpy toggled(&sw, &StripeRadioSW::buttonToggled);
    struct Release {
        Qt::MouseButton button;
        bool state;
    };
    const Release releases[] = {{Qt::LeftButton, true}, {Qt::RightButton, false}, {Qt::MiddleButton, true}};
    for (const Release& r : releases) {
        // A release without a press on the switch counts too.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), r.button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&sw, &release);
        EXPECT_EQ(sw.isChecked(), r.state);
        ASSERT_FALSE(toggled.isEmpty());
        EXPECT_EQ(toggled.last().at(0).toBool(), r.state);
    }
    EXPECT_EQ(toggled.count(), 3);
}

TEST(Switch, StateFromCodeIsSilentAndMovesTheKnob)
{
    StripeRadioSW sw;
    sw.setFixedSize(32, 20);
    QSignalSpy toggled(&sw, &StripeRadioSW::buttonToggled);
    sw.setChecked(true);
    // The knob travels 10 pixels on this 32-pixel switch, from 3.5 when off to 13.5 when on.
    EXPECT_DOUBLE_EQ(sw.knobX(), 13.5);
    EXPECT_EQ(sw.trackColor(), OnTrack);
    sw.setChecked(false);
    EXPECT_DOUBLE_EQ(sw.knobX(), 3.5);
    EXPECT_EQ(sw.trackColor(), OffTrack);
    EXPECT_EQ(toggled.count(), 0);

    // Disabled greys the track; enabled again shows the state's colour.
    sw.setChecked(true);
    sw.setEnabled(false);
    EXPECT_EQ(sw.trackColor(), DisabledTrack);
    sw.setEnabled(true);
    EXPECT_EQ(sw.trackColor(), OnTrack);

    const QImage picture = sw.grab().toImage();
    // With the knob starting at 13.5, x = 2 lies on bare track and x = 21 inside the knob; row 10
    // is the middle of the 20-pixel height.
    EXPECT_EQ(QColor(picture.pixel(2, 10)), OnTrack);   // track left of the knob
    EXPECT_EQ(QColor(picture.pixel(21, 10)), QColor(Qt::white));  // knob
}

TEST(Tips, BalloonSizeAndArrow)
{
    TipsWidget tips;
    QString wide("a tip text that is wide enough");
    tips.setTips(wide);
    const QSize label = tips.label()->size();
    // The 30 extra pixels of height include 6 for the arrow. The arrow's place uses integer
    // division: a label 101 pixels wide gives 101 / 4 + 6 = 31.
    EXPECT_EQ(tips.size(), QSize(label.width() + 12 + 20, label.height() + 12 + 6 + 12));
    EXPECT_EQ(tips.triangleX(), label.width() / 4 + 6);
    EXPECT_EQ(tips.triangleHalfWidth(), 6);

    // A text of 20 pixels or less: arrow at the shadow edge, 3-pixel arrows from then on.
    QString narrow(".");
    tips.setTips(narrow);
    ASSERT_LE(tips.label()->width(), 20);
    EXPECT_EQ(tips.triangleX(), 6);
    EXPECT_EQ(tips.triangleHalfWidth(), 3);
    EXPECT_EQ(tips.triangleHeight(), 3);
    // This size still used the 6-pixel arrow; the next one uses 3.
    EXPECT_EQ(tips.height(), tips.label()->height() + 12 + 6 + 12);
    // The same text again: setTips() takes the height from the arrow the previous call left and
    // adapts the arrow afterwards, so the repeat comes out 3 pixels lower.
    tips.setTips(narrow);
    EXPECT_EQ(tips.height(), tips.label()->height() + 12 + 3 + 12);
}

TEST(Tips, RowShowsTheBalloonOverTheIconAndHidesItLater)
{
    QWidget window;
    window.resize(300, 200);
    auto* row = new StripeRadioButton("push scan", &window);
    row->setGeometry(10, 150, 280, 24);
    // tips() is null until setTips() has been called, so callers must check it on a row without a
    // tip. The icon is separate and stays blank until showIcon().
    EXPECT_EQ(row->tips(), nullptr);
    row->setTips("explanation of the option");
    ASSERT_NE(row->tips(), nullptr);
    EXPECT_FALSE(row->tips()->isVisible());
    EXPECT_TRUE(row->tipIcon()->pixmap(Qt::ReturnByValue).isNull());
    row->showIcon();
    ASSERT_FALSE(row->tipIcon()->pixmap(Qt::ReturnByValue).isNull());
    ASSERT_TRUE(guitest::showAndWait(&window));

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(row->tipIcon(), &enter);
    TipsWidget* tips = row->tips();
    EXPECT_TRUE(tips->isVisible());
    const QPoint icon = row->tipIcon()->mapToGlobal(QPoint(0, 0));
    // The balloon starts left of the icon by triangleX less half the arrow, e.g. 31 - 6 = 25
    // pixels, and its lower edge reaches shadowMargin pixels below the icon's top, so the two
    // overlap.
    EXPECT_EQ(tips->pos(), QPoint(icon.x() - tips->triangleX() + tips->triangleHalfWidth(),
                                  icon.y() - tips->height() + tips->shadowMargin()));

    // Leaving the icon starts the check; over the balloon the balloon stays.
    QCursor::setPos(tips->geometry().center());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row->tipIcon(), &leave);
    EXPECT_TRUE(row->timer()->isActive());
    // Two timeouts, because surviving a single check would not show that the balloon stays while
    // the checks go on.
    QSignalSpy checked(row->timer(), &QTimer::timeout);
    EXPECT_TRUE(guitest::waitFor("two checks of the tip's timer", [&] { return checked.count() >= 2; }))
        << "two checks made";
    EXPECT_TRUE(tips->isVisible());
    // Elsewhere it closes at the next check.
    QCursor::setPos(window.mapToGlobal(QPoint(5, 5)));
    EXPECT_TRUE(guitest::waitFor("the tip closed", [&] { return !tips->isVisible(); }));
    EXPECT_FALSE(row->timer()->isActive());
}

TEST(TooltipButton, ShowsItsOwnBalloonLeftOfTheParent)
{
    QWidget column;
    column.setGeometry(400, 100, 60, 300);
    auto* button = new ButtonWithTooltip(&column);
    button->setGeometry(14, 40, 32, 32);
    button->setToolTip("zoom in");
    EXPECT_EQ(button->tipLabel()->text(), "zoom in");
    ASSERT_TRUE(guitest::showAndWait(&column));
    EXPECT_FALSE(button->tipWindow()->isVisible());

    // Qt sends this event itself once the pointer has rested on a widget; building it here skips
    // that delay.
    QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(button, &tip);
    ASSERT_TRUE(button->tipWindow()->isVisible());
    const QPoint corner = button->mapToGlobal(QPoint(0, 0));
    // The 14 is the button's x inside the column, so the balloon starts one label width left of
    // the column: with a 50-pixel label, 414 - 50 - 14 = 350.
    EXPECT_EQ(button->tipWindow()->pos(), QPoint(corner.x() - button->tipLabel()->width() - 14, corner.y()));

    QEvent leave(QEvent::HoverLeave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->tipWindow()->isVisible());
}

// One colour per icon mode, so the painted button shows which mode it chose.
QIcon modeIcon()
{
    // All four modes are filled in, because QIcon falls back on another mode's pixmap for a
    // missing one. The darkGray must match the reference pixmap in the test below.
    const std::pair<QIcon::Mode, QColor> modes[] = {{QIcon::Normal, Qt::red},
                                                    {QIcon::Active, Qt::green},
                                                    {QIcon::Selected, Qt::blue},
                                                    {QIcon::Disabled, Qt::darkGray}};
    QIcon icon;
    for (const auto& mode : modes) {
        QPixmap pixmap(16, 16);
        pixmap.fill(mode.second);
        icon.addPixmap(pixmap, mode.first, QIcon::Off);
    }
    return icon;
}

TEST(IconButtonLook, IconFollowsTheButtonState)
{
    IconButton button;
    button.setIcon(modeIcon());
    button.setIconSize(QSize(16, 16));
    button.setFixedSize(40, 40);
    button.setStyleSheet("QPushButton{border:none;background:white;}");
    // The 16-pixel icon is centred in 40 pixels and covers about 12 to 27, so (20, 20) is inside
    // it. The white background cannot be mistaken for a mode colour.
    auto centre = [&] { return QColor(button.grab().toImage().pixel(20, 20)); };

    EXPECT_EQ(centre(), QColor(Qt::red));
    button.setAttribute(Qt::WA_UnderMouse, true);
    EXPECT_EQ(centre(), QColor(Qt::green));
    // The button still counts as under the mouse here, so this also checks that pressed wins over
    // hovered.
    button.setDown(true);
    EXPECT_EQ(centre(), QColor(Qt::blue));
    button.setDown(false);
    button.setAttribute(Qt::WA_UnderMouse, false);
    // Disabled: the Disabled image, which the style then draws in its own disabled look.
    button.setEnabled(false);
    QPixmap grey(16, 16);
    grey.fill(Qt::darkGray);
    QStyleOption option;
    option.initFrom(&button);
    // The expected colour comes from the button's own style, because styles differ in how they
    // grey a disabled icon.
    const QPixmap greyed = button.style()->generatedIconPixmap(QIcon::Disabled, grey, &option);
    EXPECT_EQ(centre(), QColor(greyed.toImage().pixel(8, 8)));
}

TEST(Progress, TextIsThePercentage)
{
    struct Case {
        int max;
        int value;
        QString text;
    };
    // A maximum of 0 must give 0% rather than a division by zero, even with a value of 7. One of
    // three is 33.3, shown without the fraction.
    const Case cases[] = {{0, 0, "0%"}, {10, 5, "50%"}, {100, 40, "40%"}, {3, 1, "33%"}, {0, 7, "0%"}};
    for (const Case& c : cases) {
        ProgressBar bar;
        bar.setRange(0, c.max);
        bar.setValue(c.value);
        EXPECT_EQ(bar.text(), c.text) << c.max << " " << c.value;
    }
    ProgressBar custom;
    custom.setFormat("done %1 percent");
    custom.setValue(20);
    EXPECT_EQ(custom.text(), "done 20 percent");
}

TEST(Progress, BusyModeRunsWhileShown)
{
    QWidget window;
    window.resize(500, 50);
    auto* bar = new ProgressBar(&window);
    bar->setGeometry(0, 0, 400, 8);
    QSignalSpy value(bar, &ProgressBar::valueChanged);
    bar->setValue(3);
    EXPECT_EQ(value.count(), 1);

    bar->setRange(0, 0);
    ASSERT_TRUE(guitest::showAndWait(&window));
    // The step is the width divided by 200 in whole pixels: 400 / 200 = 2, and 150 / 200 = 0
    // further down.
    EXPECT_EQ(bar->step(), 2);
    bar->show();
    EXPECT_TRUE(bar->isBusyRunning());
    const int start = bar->chunkPos();
    EXPECT_TRUE(guitest::waitFor("the busy bar's chunk moved", [&] { return bar->chunkPos() > start; }));

    bar->setRange(0, 10);
    EXPECT_FALSE(bar->isBusyRunning());
    // The 3 set before busy mode is not restored.
    EXPECT_EQ(bar->value(), 0);

    // Narrower than 200 pixels: a step of 0, so the chunk stays.
    bar->setGeometry(0, 0, 150, 8);
    EXPECT_EQ(bar->step(), 0);
    // Equal bounds select busy mode whatever the number, not just 0 and 0.
    bar->setRange(5, 5);
    const int pos = bar->chunkPos();
    // Counting the timer's own ticks proves that the animation runs; a chunk that stays put would
    // look the same with a stopped timer.
    QSignalSpy ticks(bar->findChild<QTimer*>(), &QTimer::timeout);
    EXPECT_TRUE(guitest::waitFor("two ticks of the animation", [&] { return ticks.count() >= 2; }))
        << "two ticks of the animation";
    EXPECT_EQ(bar->chunkPos(), pos);
    bar->hide();
    EXPECT_FALSE(bar->isBusyRunning());
}

TEST(Progress, FillIsProportional)
{
    ProgressBar bar;
    bar.setFixedSize(200, 8);
    bar.setRange(0, 4);
    bar.setValue(2);
    const QImage half = bar.grab().toImage();
    // 2 of 4 fills 100 of the 200 pixels, so x = 50 is amid the filled part and x = 150 amid the
    // empty one.
    EXPECT_EQ(QColor(half.pixel(50, 4)), QColor(89, 136, 255));
    EXPECT_EQ(QColor(half.pixel(150, 4)), QColor(236, 241, 250));
}

}  // namespace
