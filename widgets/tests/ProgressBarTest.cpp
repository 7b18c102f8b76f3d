// The painted progress bar in both kinds of look: the busy block's way along the bar, the fill and
// the percentage, the timer following the range and the bar's visibility.
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "widgets/ProgressBar.h"
#include "testing/WindowWaits.h"

namespace {

using kovrel::widgets::ProgressBar;

const QColor kTrack(10, 20, 30);
const QColor kFill(200, 100, 50);

// A rounded bar whose 50-pixel block enters from the left, stepping a 10th of the width.
const ProgressBar::Look kRounded{kTrack, kFill, 1000, true, false, 50, 10, true};
// A square outlined bar with its percentage whose block (a sixth) starts again at 0, stepping a 4th.
const ProgressBar::Look kSquare{kTrack, kFill, 1000, false, true, 0, 4, false};

TEST(ProgressBar, BusyBlockWalksTheBarAndStartsAgain)
{
    struct Case {
        const char* name;
        ProgressBar::Look look;
        int start;                 // the block's place once the bar has its size
        std::vector<int> places;   // after each tick
    };
    // 200 pixels wide: the rounded block steps 20 and comes back at -50; the square one steps 50 and
    // comes back at 0.
    const Case cases[] = {
        {"rounded", kRounded, -50, {-30, -10, 10, 30, 50, 70, 90, 110, 130, 150, 170, 190, 210, -50, -30}},
        {"square", kSquare, 0, {50, 100, 150, 200, 0, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressBar bar(c.look, nullptr);
        bar.resize(200, 10);
        bar.setRange(0, 0);
        EXPECT_TRUE(bar.timerActive());
        bar.OnTimer();  // hidden: the block stays
        EXPECT_EQ(bar.blockPos(), 0);
        bar.show();
        ASSERT_TRUE(kovrel_testing::waitForWindowExposed(&bar));
        EXPECT_EQ(bar.blockPos(), c.start);
        EXPECT_EQ(bar.blockStep(), 200 / c.look.blockStepDivisor);
        for (int place : c.places) {
            bar.OnTimer();
            EXPECT_EQ(bar.blockPos(), place);
        }
        bar.hide();
        EXPECT_FALSE(bar.timerActive());
    }
}

TEST(ProgressBar, RangeValueAndTimer)
{
    ProgressBar bar(kRounded, nullptr);
    QSignalSpy values(&bar, &ProgressBar::valueChanged);
    bar.setValue(7);
    EXPECT_EQ(values.count(), 1);
    EXPECT_FALSE(bar.busy());
    bar.setMinimum(100);
    EXPECT_TRUE(bar.busy());
    EXPECT_TRUE(bar.timerActive());
    EXPECT_EQ(bar.value(), 0);
    bar.setMaximum(300);
    EXPECT_FALSE(bar.timerActive());
    EXPECT_EQ(bar.minimum(), 100);
    EXPECT_EQ(bar.maximum(), 300);
}

TEST(ProgressBar, FillAndPercentage)
{
    struct Case {
        const char* name;
        ProgressBar::Look look;
        int value;       // of 0 .. 4 on a 200-pixel bar: the fill ends at 50 x value
        bool blackText;  // the square look's percentage: black before the middle, white past it
    };
    const Case cases[] = {{"rounded", kRounded, 1, false}, {"square quarter", kSquare, 1, true},
                          {"square three quarters", kSquare, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressBar bar(c.look, nullptr);
        bar.resize(200, 20);
        bar.setRange(0, 4);
        bar.setValue(c.value);
        const QImage image = bar.grab().toImage();
        const int end = 50 * c.value;
        EXPECT_EQ(QColor(image.pixel(end - 5, 3)), kFill);
        EXPECT_EQ(QColor(image.pixel(end + 5, 3)), kTrack);
        int black = 0;
        int white = 0;
        for (int x = 80; x < 120; ++x)
            for (int y = 5; y < 15; ++y) {
                const QColor colour(image.pixel(x, y));
                black += colour == Qt::black ? 1 : 0;
                white += colour == Qt::white ? 1 : 0;
            }
        if (!c.look.showsPercent) {
            EXPECT_EQ(black + white, 0);
            continue;
        }
        EXPECT_GT(c.blackText ? black : white, 5);
        // The square look's outline: the default black pen around the track.
        EXPECT_EQ(QColor(image.pixel(199, 0)), QColor(Qt::black));
    }
}

}  // namespace
