// The OCR text panel, the about box, the painted progress bar and the progress window.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "Common/Globals.h"
#include "Common/StringTable.h"
#include "Gui/AboutDialog.h"
#include "Gui/OCRText.h"
#include "Gui/ProgressBar.h"
#include "Gui/ProgressDlg.h"
#include "TestSupport.h"
#include "testing/ModalAnswerer.h"
#include "testing/Screenshot.h"

namespace {

// Exercises the OCR panel, the about box, the progress bar and the progress window through their
// public calls, and checks the resulting texts, signals, visibility and single pixels. The fixture
// makes the application before each test, since no widget can exist without one. Painted results
// are grabbed into an image and compared with the two colours here, the filled part and the
// background. Dialogs are either answered by a step queued beforehand or closed by the test
// itself.
const QColor kBar(70, 163, 255);
const QColor kBack(246, 241, 240);

// Searches all descendants, not just direct children, for an exact match of the text; null when no
// button carries it.
QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Pixels of exactly that colour in the rectangle.
int countColour(const QImage& image, const QRect& area, QRgb colour)
{
    // The bounds are inclusive, as QRect's bottom() and right() name the last row and column:
    // QRect(90, 4, 60, 17) covers columns 90 to 149 and rows 4 to 20. The mask drops the alpha
    // byte, so only red, green and blue count.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    }
    return n;
}

class SmallWidgets : public ::testing::Test {
protected:
    void SetUp() override { scansvr_test::ensureApp(); }
};

TEST_F(SmallWidgets, OcrTextShowsTextUpToTheFirstNul)
{
    OCRText panel;
    panel.resize(400, 200);
    panel.show();
    QTextEdit* inner = panel.findChild<QTextEdit*>("ocrText");
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->isReadOnly());

    struct Case {
        QByteArray data;
        QString shown;
    };
    // The data with a NUL inside needs its length spelled out, or QByteArray would stop at the NUL
    // by itself and the panel would never see the rest: "before", the NUL and "after" make 6 + 1 +
    // 5 = 12 bytes.
    const Case cases[] = {
        {QByteArray("12345 识别的文字"), QStringLiteral("12345 识别的文字")},
        {QByteArray("before\0after", 12), QStringLiteral("before")},
        {QByteArray("line one\nline two"), QStringLiteral("line one\nline two")},
        {QByteArray("\0hidden", 7), QString()},
        {QByteArray(), QString()},
    };
    for (const Case& c : cases) {
        // Old text goes in first, so that the cases expecting an empty panel prove that it was
        // cleared.
        panel.UpdateText("old text");
        panel.UpdateText(c.data);
        EXPECT_EQ(panel.text(), c.shown);
    }

    QSignalSpy saved(&panel, &OCRText::SaveBtnClicked_sig);
    buttonWithText(&panel, GetString(102))->click();
    EXPECT_EQ(saved.count(), 1);
    // The button of string 117 empties the text but leaves the panel open; the one of string 10
    // hides it.
    panel.UpdateText("text");
    buttonWithText(&panel, GetString(117))->click();
    EXPECT_EQ(panel.text(), QString());
    EXPECT_TRUE(panel.isVisible());
    buttonWithText(&panel, GetString(10))->click();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(SmallWidgets, AboutBoxShowsTitleAndVersion)
{
    AboutDialog about(nullptr);
    EXPECT_TRUE(about.isModal());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于"));
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    // The whole list is compared, so one more label, or the same two in another order, fails too.
    EXPECT_EQ(texts, QStringList({QStringLiteral("凯沃扫描工具"), QStringLiteral("版本：1.0.7")}));
    kovrel_testing::ModalAnswerer answerer;
    // The answer is queued before exec(), which does not return until the dialog has been closed.
    answerer.thenClick(QStringLiteral("确定"), "AboutDialog");
    EXPECT_EQ(about.exec(), QDialog::Accepted);
    kovrel_testing::grabWidget(&about, "scansvr", "about");
}

TEST_F(SmallWidgets, ProgressBarFillsToTheValueWithItsPercentage)
{
    struct Case {
        int value;
        int end;          // last filled column
        QRgb textColour;  // the percentage's pen
    };
    // The end is width times value over range: 240 * 60 / 100 = 144 and 240 * 40 / 100 = 96. The
    // text sits around column 120, so it lies on the filled part at 60 (white pen) and on the
    // background at 40 (black pen).
    const Case cases[] = {{60, 144, qRgb(255, 255, 255)}, {40, 96, qRgb(0, 0, 0)}};
    for (const Case& c : cases) {
        ProgressBar bar;
        bar.resize(240, 25);
        bar.setRange(0, 100);
        EXPECT_FALSE(bar.busy());
        bar.setValue(c.value);
        const QImage image = bar.grab().toImage();
        // Along the second row, away from the text: bar up to the end, background after it.
        EXPECT_EQ(QColor(image.pixel(1, 2)), kBar) << c.value;
        EXPECT_EQ(QColor(image.pixel(c.end - 1, 2)), kBar) << c.value;
        EXPECT_EQ(QColor(image.pixel(c.end + 2, 2)), kBack) << c.value;
        // The outline of the background: the default black pen.
        EXPECT_EQ(QColor(image.pixel(c.end + 2, 0)), QColor(Qt::black)) << c.value;
        // The text "60%" / "40%" sits in the middle.
        const QRect middle(90, 4, 60, 17);
        // Neither the bar nor the background is pure white or black, and the rectangle keeps clear
        // of the outline, so the pixels counted belong to the text. A low threshold leaves room
        // for fonts and smoothed edges.
        EXPECT_GT(countColour(image, middle, c.textColour), 10) << c.value;
    }
}

TEST_F(SmallWidgets, BusyBarMovesABlockOfASixth)
{
    ProgressBar bar;
    bar.resize(240, 25);
    // An empty range (minimum equal to maximum) is what makes the bar busy; its timer starts even
    // before it is shown.
    bar.setRange(0, 0);
    EXPECT_TRUE(bar.busy());
    EXPECT_TRUE(bar.timerRunning());
    // Hidden: the block stays.
    bar.OnTimer();
    EXPECT_EQ(bar.busyOffset(), 0);

    bar.show();
    EXPECT_TRUE(bar.timerRunning());
    // A step is 20 pixels, so the twelfth puts the block at 240, the full width, and the next tick
    // has to wrap.
    for (int step = 1; step <= 12; ++step) {
        bar.OnTimer();
        EXPECT_EQ(bar.busyOffset(), 20 * step);
    }
    bar.OnTimer();  // at the right edge: back to the left
    EXPECT_EQ(bar.busyOffset(), 0);
    bar.OnTimer();
    const QImage image = bar.grab().toImage();
    // At offset 20 a block of 240 / 6 = 40 pixels covers columns 20 to 59: column 40 is inside it,
    // 62 just past it and 10 before it.
    EXPECT_EQ(QColor(image.pixel(20 + 20, 12)), kBar);
    EXPECT_EQ(QColor(image.pixel(20 + 42, 12)), kBack);
    EXPECT_EQ(QColor(image.pixel(10, 12)), kBack);

    bar.hide();
    EXPECT_FALSE(bar.timerRunning());
    bar.show();
    EXPECT_TRUE(bar.timerRunning());
    // A range that is not empty stops the timer and starts again from 0.
    bar.setValue(30);
    bar.setMaximum(10);
    EXPECT_FALSE(bar.timerRunning());
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 10);
    // Minimum and maximum are both 10 now, so the range is empty again although it is not 0 to 0.
    bar.setMinimum(10);
    EXPECT_TRUE(bar.busy());
}

TEST_F(SmallWidgets, ProgressWindowReportsEveryCloseAsCancel)
{
    {
        ProgressDlg dialog(false, nullptr);
        EXPECT_EQ(dialog.size(), QSize(300, 80));
        EXPECT_EQ(dialog.cancelButton(), nullptr);
        EXPECT_TRUE(dialog.isModal());
        EXPECT_EQ(dialog.windowTitle(), g_strTitle);
        EXPECT_EQ(dialog.labelText(), GetString(2));
        QSignalSpy cancelled(&dialog, &ProgressDlg::OnBtnCancel_sig);
        dialog.show();
        // Closing the window by itself counts as a cancel, even in the form that has no button.
        dialog.close();
        EXPECT_EQ(cancelled.count(), 1);
        EXPECT_FALSE(dialog.isVisible());
    }
    ProgressDlg dialog(nullptr);
    EXPECT_EQ(dialog.size(), QSize(300, 120));
    ASSERT_NE(dialog.cancelButton(), nullptr);
    EXPECT_EQ(dialog.cancelButton()->geometry(), QRect(200, 80, 70, 25));
    EXPECT_EQ(dialog.bar()->geometry(), QRect(30, 40, 240, 25));
    dialog.setLabelText(QStringLiteral("保存中，请稍候！"));
    dialog.setRange(0, 4);
    dialog.setValue(2);
    EXPECT_EQ(dialog.bar()->value(), 2);
    QSignalSpy cancelled(&dialog, &ProgressDlg::OnBtnCancel_sig);
    dialog.show();
    kovrel_testing::grabWidget(&dialog, "scansvr", "progress");
    dialog.cancelButton()->click();
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(dialog.isVisible());  // the button only reports; its owner closes
    // Escape reports like the button, hence the second signal, but also hides the window.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 2);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
