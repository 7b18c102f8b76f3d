// The preview ruler canvas: extents, ticks, selection editing, reports in scan units, zoom and preview pages.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Gui/CustomWidget/RulerWidget.h"
#include "GuiTestUtil.h"
#include "testing/Screenshot.h"

namespace {

using Unit = kovrel::PaperUnit;

// Builds the whole settings record that setValue() takes in one call. The resolution is narrowed
// to unsigned short, so a dpi above 65535 would wrap before it reaches the widget.
RulerWidget::PreviewData data(int dpi, Unit unit, QRectF rect, RulerWidget::PreViewStatus status,
                              kovrel::ScanSrc src = kovrel::ScanSrc::Flatbed)
{
    RulerWidget::PreviewData value;
    value.dpi = kovrel::Resolution(static_cast<unsigned short>(dpi));
    value.unit = unit;
    value.src = src;
    value.rect = rect;
    value.status = status;
    return value;
}

// Pointer positions in these tests are canvas pixels, while the rect given to setUp() and the
// rects carried by the signals are in the current scan unit. The canvas has a 19-pixel ruler
// margin at the top and left, so at 334 x 440 the scan area is 315 x 421 and scan position 0 lies
// at canvas 19.
struct RulerFixture : ::testing::Test {
    RulerWidget ruler;

    // Shown at its unzoomed 334 x 440, then set up as the settings panel does.
    void SetUp() override { ASSERT_TRUE(guitest::showAndWait(&ruler)); }
    // The paper size is chosen before the value is set, because the selection rect is converted
    // with the extents in force. At 300 dpi in millimetres, 216 mm span 315 canvas pixels, so x =
    // 50 lands at 50 / 216 * 315 + 19, about 91.9.
    void setUp(int dpi, Unit unit, QRectF rect, RulerWidget::PreViewStatus status = RulerWidget::Select)
    {
        ruler.setIsSupportA3(false);
        ruler.setValue(data(dpi, unit, rect, status));
    }
    // A move with no button held, sent straight to the widget, so the handler has run by the time
    // this returns and no real cursor is involved.
    void hover(QPoint p)
    {
        QMouseEvent move(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&ruler, &move);
    }
    // Hovers first, so the widget has already seen the pointer at this position when the button
    // goes down.
    void press(QPoint p)
    {
        hover(p);
        QTest::mousePress(&ruler, Qt::LeftButton, Qt::NoModifier, p);
    }
    // Unlike hover(), this move carries the left button in its button state, which is how a
    // handler tells a drag from a plain move. It needs an earlier press(), since offsets and new
    // selections are measured from the press point.
    void drag(QPoint p)
    {
        QMouseEvent move(QEvent::MouseMove, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&ruler, &move);
    }
    void release(QPoint p) { QTest::mouseRelease(&ruler, Qt::LeftButton, Qt::NoModifier, p); }
    // The selection in canvas pixels with the margin included; getScanArea() is the counterpart in
    // scan units.
    QRectF sel() const { return ruler.selectRect(); }
};

TEST_F(RulerFixture, ExtentsPerUnitAndPaper)
{
    EXPECT_EQ(ruler.size(), QSize(334, 440));
    struct Case {
        bool a3;
        Unit unit;
        double hori, vert;
    };
    // Pixel extents follow from the millimetre ones, cut to whole pixels: 216 / 25.4 * 300 =
    // 2551.18 gives 2551, and 297 / 25.4 * 300 = 3507.87 gives 3507, not 3508.
    const Case cases[] = {
        {false, Unit::Pixel, 2551, 3507},   {true, Unit::Pixel, 3507, 5102},   {false, Unit::Millimetre, 216, 297},
        {true, Unit::Millimetre, 297, 432}, {false, Unit::Inch, 8.27, 11.69}, {true, Unit::Inch, 11.69, 17.0},
    };
    for (const Case& c : cases) {
        ruler.setIsSupportA3(c.a3);
        ruler.setValue(data(300, c.unit, QRectF(0, 0, 10, 10), RulerWidget::Select));
        EXPECT_DOUBLE_EQ(ruler.getMaxHori(), c.hori) << c.a3 << static_cast<int>(c.unit);
        EXPECT_DOUBLE_EQ(ruler.getMaxVert(), c.vert) << c.a3 << static_cast<int>(c.unit);
    }
    // The last case left the ruler on A3 in inches, yet the pixel and millimetre getters still
    // answer for their own unit.
    EXPECT_DOUBLE_EQ(ruler.getMaxPixel_hori(), 3507);
    EXPECT_DOUBLE_EQ(ruler.getMaxMM_vert(), 432);
    EXPECT_DOUBLE_EQ(ruler.getMaxInch_hori(), 11.69);
}

TEST_F(RulerFixture, TickLabelsPerUnit)
{
    struct Case {
        Unit unit;
        QStringList firstLabels;
    };
    const Case cases[] = {
        {Unit::Pixel, {"600", "1200", "1800"}},
        {Unit::Millimetre, {"50", "100", "150"}},
        {Unit::Inch, {"1", "2", "3"}},
    };
    for (const Case& c : cases) {
        setUp(300, c.unit, QRectF(0, 0, 1, 1));
        QStringList labels;
        // Ticks without a number have an empty label, so these are skipped to compare just the
        // numbered ones.
        for (const QString& label : ruler.horiLabels())
            if (!label.isEmpty())
                labels << label;
        // Stops here if there are too few labels, before mid() compares a shorter list.
        ASSERT_GE(labels.size(), 3) << static_cast<int>(c.unit);
        EXPECT_EQ(labels.mid(0, 3), c.firstLabels) << static_cast<int>(c.unit);
        // The first tick is one step in, 15 long; the second 13.
        ASSERT_GE(ruler.horiPoints().size(), 2);
        // Canvas x of 19 is the scan origin, which gets no tick of its own. For a horizontal tick,
        // y is the end of the line and so its length; for a vertical one, x plays that part.
        EXPECT_GT(ruler.horiPoints().at(0).x(), 19);
        EXPECT_DOUBLE_EQ(ruler.horiPoints().at(0).y(), 15);
        EXPECT_DOUBLE_EQ(ruler.horiPoints().at(1).y(), 13);
        EXPECT_LT(ruler.horiPoints().last().x(), ruler.width() + 1);
        EXPECT_DOUBLE_EQ(ruler.vertPoints().at(0).x(), 15);
    }
    setUp(300, Unit::Millimetre, QRectF(0, 0, 1, 1));
    // The offset shifts the horizontal ruler down with a scrolled canvas: 15 + 30 = 45.
    ruler.setScaleOffset_Y(30);
    EXPECT_DOUBLE_EQ(ruler.horiPoints().at(0).y(), 45);
}

TEST_F(RulerFixture, NothingIsConvertedBeforeExtentsAreKnown)
{
    QSignalSpy moved(&ruler, &RulerWidget::moveSelectRectSign);
    QSignalSpy resized(&ruler, &RulerWidget::resizeSelectRectSign);
    // Setting the status alone leaves the extents at 0; they come from the A3 flag and the value,
    // neither of which has been set yet.
    ruler.setStatus(RulerWidget::Select);
    EXPECT_DOUBLE_EQ(ruler.getMaxHori(), 0);
    EXPECT_TRUE(ruler.horiPoints().isEmpty());
    // This overload takes scan units and has to convert them. The overload with two points takes
    // canvas corners and needs no extents.
    ruler.setSelectRect(QRectF(10, 10, 100, 100));
    EXPECT_EQ(sel(), QRectF(19, 19, 200, 300));  // unchanged: no extents to convert with
    EXPECT_TRUE(ruler.getScanArea().isNull());
    // Drawing and moving still work on the canvas; no report is sent.
    press(QPoint(250, 380));
    drag(QPoint(300, 420));
    release(QPoint(300, 420));
    // The centre is read again at each step, because the selection moves along with the drag.
    press(sel().center().toPoint());
    drag(sel().center().toPoint() + QPoint(2, 2));
    release(sel().center().toPoint());
    EXPECT_EQ(moved.count() + resized.count(), 0);
    EXPECT_FALSE(ruler.grab().isNull());

    // A resolution of 0 likewise: painted, no ticks, no reports.
    ruler.setIsSupportA3(false);
    // Manual paper is the type whose selection is reported again on a new resolution, which makes
    // it the stricter choice for checking that no report goes out.
    ruler.setPaper(kovrel::PaperType::Manual);
    ruler.setValue(data(0, Unit::Pixel, QRectF(0, 0, 100, 100), RulerWidget::Select));
    EXPECT_TRUE(ruler.horiPoints().isEmpty());
    press(QPoint(250, 380));
    drag(QPoint(300, 420));
    release(QPoint(300, 420));
    EXPECT_EQ(moved.count() + resized.count(), 0);
    EXPECT_FALSE(ruler.grab().isNull());
    // With 0 dpi the pixel extents are 0, and dividing by them would leave infinity or NaN in the
    // selection, which would then spoil later geometry.
    for (double v : {sel().x(), sel().y(), sel().width(), sel().height()})
        EXPECT_TRUE(std::isfinite(v));
}

TEST_F(RulerFixture, ConversionBetweenCanvasAndScanUnits)
{
    // Written backwards from the wanted canvas result: 10 and 20 canvas pixels from the origin,
    // 100 wide and 50 high. Adding the margin of 19 gives x = 29 and y = 39. The two axes have
    // their own scale, 2551 / 315 and 3507 / 421.
    setUp(300, Unit::Pixel, QRectF(2551.0 / 315 * 10, 3507.0 / 421 * 20, 2551.0 / 315 * 100, 3507.0 / 421 * 50));
    EXPECT_NEAR(sel().x(), 29, 1e-9);
    EXPECT_NEAR(sel().y(), 39, 1e-9);
    EXPECT_NEAR(sel().width(), 100, 1e-9);
    EXPECT_NEAR(sel().height(), 50, 1e-9);
    const QRectF area = ruler.getScanArea();
    EXPECT_NEAR(area.x(), 2551.0 / 315 * 10, 1e-6);
    EXPECT_NEAR(area.width(), 2551.0 / 315 * 100, 1e-6);

    // One edge at a time; the right and bottom setters take lengths.
    ruler.setSelectRectLeft(0);
    EXPECT_NEAR(sel().x(), 19, 1e-9);
    EXPECT_NEAR(sel().width(), 100, 1e-9);
    // 3507 is the full scan height, so as a length it becomes the full 421 canvas pixels, whatever
    // the top is.
    ruler.setSelectRectBottom(3507);
    EXPECT_NEAR(sel().height(), 421, 1e-9);
}

TEST_F(RulerFixture, MovedSelectionReportsRoundedPixels)
{
    // 2 dpi: 17 pixels across 340 canvas pixels, so one canvas pixel is 0.05 scan pixels.
    ruler.resize(QSize(359, 440));
    setUp(2, Unit::Pixel, QRectF(0, 0, 5, 5));
    ASSERT_DOUBLE_EQ(ruler.getMaxHori(), 17);
    QSignalSpy moved(&ruler, &RulerWidget::moveSelectRectSign);
    struct Case {
        int canvasX;
        double reported;
    };
    // 200 canvas pixels are exactly 10 and stay 10; 201 are 10.05 and still give 10; 202 are 10.10
    // and already give 11. The report therefore rounds up, except for a very small excess, and
    // does not go to the nearest pixel.
    const Case cases[] = {{19 + 201, 10}, {19 + 202, 11}, {19 + 200, 10}};
    for (const Case& c : cases) {
        ruler.setSelectRect(QPointF(c.canvasX, 30), QPointF(c.canvasX + 100, 130));
        const QPoint inside(c.canvasX + 50, 80);
        // Pressing and releasing inside the selection without any drag is enough to send the move
        // report.
        press(inside);
        release(inside);
        ASSERT_FALSE(moved.isEmpty());
        // The spy keeps the reports of earlier cases, so the newest one is read.
        EXPECT_DOUBLE_EQ(moved.last().at(0).toPointF().x(), c.reported) << c.canvasX;
    }
}

TEST_F(RulerFixture, TinySelectionGrowsToOneInch)
{
    setUp(300, Unit::Pixel, QRectF(0, 0, 600, 600));
    QSignalSpy resized(&ruler, &RulerWidget::resizeSelectRectSign);
    // The 600-pixel selection ends at about canvas (93, 91), so this press is outside it. The drag
    // of 10 pixels passes the threshold for a new selection but covers far less than an inch.
    press(QPoint(100, 300));
    drag(QPoint(110, 310));
    release(QPoint(110, 310));
    // One report for the whole gesture, already carrying the enlarged size.
    ASSERT_EQ(resized.count(), 1);
    const QRectF rect = resized.at(0).at(0).toRectF();
    EXPECT_DOUBLE_EQ(rect.width(), 300);   // one inch at 300 dpi
    EXPECT_DOUBLE_EQ(rect.height(), 300);
    EXPECT_NEAR(sel().width(), RulerWidget::minWidth, 1e-9);

    // At the right edge it grows leftwards and ends at the edge.
    press(QPoint(325, 100));
    drag(QPoint(333, 110));
    release(QPoint(333, 110));
    EXPECT_NEAR(sel().right(), ruler.width(), 1e-9);
    EXPECT_NEAR(sel().width(), RulerWidget::minWidth, 1e-9);
}

TEST_F(RulerFixture, NewSelectionNeedsMoreThanFivePixels)
{
    setUp(300, Unit::Millimetre, QRectF(10, 10, 50, 50));
    const QRectF start = sel();
    press(QPoint(250, 300));
    // Exactly 5 on both axes does not start a selection, while 6 on one axis with 0 on the other
    // does. The threshold is thus tested per axis and not on the summed distance, which would be
    // 10 here.
    drag(QPoint(255, 305));
    EXPECT_EQ(sel(), start);
    drag(QPoint(256, 300));
    EXPECT_EQ(sel(), QRectF(QPointF(250, 300), QPointF(256, 300)));
    // Up and to the left of the press point, then back down and to the right.
    drag(QPoint(200, 250));
    EXPECT_EQ(sel(), QRectF(QPointF(200, 250), QPointF(250, 300)));
    drag(QPoint(290, 380));
    EXPECT_EQ(sel(), QRectF(QPointF(250, 300), QPointF(290, 380)));
    // The pointer is held inside the canvas.
    drag(QPoint(500, 5));
    EXPECT_EQ(sel(), QRectF(QPointF(250, 19), QPointF(334, 300)));
    QSignalSpy resized(&ruler, &RulerWidget::resizeSelectRectSign);
    release(QPoint(500, 5));
    ASSERT_EQ(resized.count(), 1);
    // Canvas x of 334 is the end of the scan area and so the full 216 mm. Rounding to whole values
    // applies to pixels, not to this unit.
    EXPECT_NEAR(resized.at(0).at(0).toRectF().right(), 216, 1e-9);  // millimetres, unrounded
}

TEST_F(RulerFixture, MovingStopsPerAxisAtTheCanvasEdge)
{
    // The right edge starts at 200 / 216 * 315 + 19, about 310.7, which leaves some 23 pixels
    // before the canvas ends at 334.
    setUp(300, Unit::Millimetre, QRectF(150, 100, 50, 50));
    const QPoint inside = sel().center().toPoint();
    press(inside);
    QPoint p = inside;
    // Two steps of 10 fit and the third would pass the right edge, so x stops. y must still take
    // its ten steps of 5, which is the 50 in the expected top.
    for (int i = 0; i < 10; ++i) {
        p += QPoint(10, 5);
        drag(p);
    }
    EXPECT_LE(sel().right(), ruler.width());
    // Allows a gap smaller than one step, since a step that does not fit may be dropped instead of
    // shortened.
    EXPECT_GT(sel().right(), ruler.width() - 10);
    EXPECT_NEAR(sel().top(), 100.0 / 297 * 421 + 19 + 50, 1e-9);
    release(p);
}

TEST_F(RulerFixture, LeftEdgeKeepsOneInchAndTheOrigin)
{
    setUp(300, Unit::Millimetre, QRectF(50, 50, 100, 100));
    const QRectF start = sel();
    // The cast cuts 91.9 to 91, so the press lands just beside the edge and relies on the widget's
    // grab range around it.
    const QPoint edge(static_cast<int>(start.left()), static_cast<int>(start.center().y()));
    press(edge);
    // The pointer goes far past the right edge at about 237.8. The left edge must stop one inch
    // short of it, so the selection neither flips over nor pushes the right edge along.
    drag(QPoint(330, edge.y()));
    EXPECT_NEAR(sel().right() - sel().left(), RulerWidget::minWidth, 1e-9);
    EXPECT_NEAR(sel().right(), start.right(), 1e-9);
    // Still the same press: the edge follows back out of the limit and then stops at the margin,
    // which is scan position 0.
    drag(QPoint(2, edge.y()));
    EXPECT_DOUBLE_EQ(sel().left(), 19);
    release(QPoint(2, edge.y()));
}

TEST_F(RulerFixture, DragModeReportsOffsetsFromThePress)
{
    setUp(300, Unit::Millimetre, QRectF(10, 10, 50, 50), RulerWidget::Drag);
    QSignalSpy offsets(&ruler, &RulerWidget::moveToSign);
    const QRectF start = sel();
    // The selection spans about 34 to 106 in x and 33 to 104 in y, so this point is inside it. In
    // Select mode the same drag would move the selection; here it must stay.
    press(QPoint(100, 100));
    for (int i = 1; i <= 3; ++i)
        drag(QPoint(100 + 3 * i, 100));
    release(QPoint(109, 100));
    ASSERT_EQ(offsets.count(), 3);
    // Offsets add up from the press point: 3, 6, 9 and not 3, 3, 3. A receiver that added them
    // together would move too far.
    EXPECT_EQ(offsets.at(0).at(0).toPoint(), QPoint(3, 0));
    EXPECT_EQ(offsets.at(1).at(0).toPoint(), QPoint(6, 0));
    EXPECT_EQ(offsets.at(2).at(0).toPoint(), QPoint(9, 0));
    EXPECT_EQ(sel(), start);
}

TEST_F(RulerFixture, ManualPaperIsReportedAgainAtANewResolution)
{
    ruler.setPaper(kovrel::PaperType::Manual);
    setUp(300, Unit::Pixel, QRectF(0, 0, 600, 300));
    // Attached after setUp(), so that what the first setup may report is not counted.
    QSignalSpy resized(&ruler, &RulerWidget::resizeSelectRectSign);
    ruler.setDpi(600);
    ASSERT_EQ(resized.count(), 1);
    const QRectF rect = resized.at(0).at(0).toRectF();
    // The selection keeps its physical size: 600 pixels at 300 dpi are 2 inches and so 1200 at 600
    // dpi. The tolerance of 1 covers the cut extents, as 300 * 7015 / 3507 is 600.09 and may be
    // rounded up.
    EXPECT_NEAR(rect.width(), 1200, 1);
    EXPECT_NEAR(rect.height(), 600, 1);
    EXPECT_DOUBLE_EQ(ruler.getMaxHori(), 5102);

    // Another paper type: nothing is reported.
    ruler.setPaper(kovrel::PaperType::A4);
    ruler.setDpi(300);
    EXPECT_EQ(resized.count(), 1);
}

TEST_F(RulerFixture, ZoomAndShow)
{
    setUp(300, Unit::Millimetre, QRectF(0, 0, 108, 148.5));
    const QRectF before = sel();
    // This overload takes a zoom factor relative to 334 x 440, not a size.
    ruler.resize(2.0);
    EXPECT_EQ(ruler.size(), QSize(668, 880));
    EXPECT_DOUBLE_EQ(ruler.areaSize().width(), 648);
    // The selection scales with the scan area and not with the canvas, because the margin stays 19
    // at any zoom tested here. The factor is 648 / 315, about 2.06, and half the paper width goes
    // from 157.5 to 324 canvas pixels.
    EXPECT_NEAR(sel().width(), before.width() / 315 * 648, 1e-9);
    EXPECT_NEAR(sel().left(), 19, 1e-9);
    // Showing the canvas again brings it back to 334 x 440.
    ruler.hide();
    ruler.show();
    EXPECT_EQ(ruler.size(), QSize(334, 440));
}

TEST_F(RulerFixture, PreviewPagesAndBackground)
{
    setUp(300, Unit::Pixel, QRectF(100, 100, 1000, 1500));
    QSignalSpy previewing(&ruler, &RulerWidget::isPreviewing);
    auto info = std::make_shared<kovrel::ImageInfo>();
    info->width = 40;
    info->height = 30;
    // 40 pixels of 3 bytes make a row of 120, and 30 rows need 3600 bytes. Both size checks below
    // break one of these figures.
    info->bytesPerLine = 120;
    info->colorMode = kovrel::ColorMode::Color;
    // One value for the three channels gives the same grey whatever the channel order is.
    auto bytes = std::make_shared<QByteArray>(120 * 30, '\x40');

    // Too few bytes for the rows it claims: no picture.
    ruler.updatePreviewImage(std::make_shared<QByteArray>(100, '\0'), info);
    EXPECT_FALSE(ruler.getIsPreview());
    EXPECT_EQ(previewing.count(), 0);
    // A copy, so that info stays valid for the good page. 60 bytes cannot hold 40 colour pixels,
    // although the buffer itself is large enough.
    auto narrow = std::make_shared<kovrel::ImageInfo>(*info);
    narrow->bytesPerLine = 60;
    ruler.updatePreviewImage(bytes, narrow);
    EXPECT_FALSE(ruler.getIsPreview());
    ruler.updatePreviewImage(nullptr, info);
    EXPECT_FALSE(ruler.getIsPreview());

    ruler.updatePreviewImage(bytes, info);
    EXPECT_TRUE(ruler.getIsPreview());
    // A count of 1 also shows that the refused pages sent no signal.
    ASSERT_EQ(previewing.count(), 1);
    EXPECT_TRUE(previewing.at(0).at(0).toBool());
    const QImage shown = ruler.grab().toImage();
    // The middle of the selection keeps the sample clear of its frame and of the rulers.
    const QPoint middle = sel().center().toPoint();
    EXPECT_EQ(QColor(shown.pixel(middle)), QColor(0x40, 0x40, 0x40));
    kovrel_testing::grabWidget(&ruler, "ruler", "preview-page");

    ruler.resetBgImage();
    EXPECT_FALSE(ruler.getIsPreview());
    EXPECT_FALSE(previewing.last().at(0).toBool());
}

TEST_F(RulerFixture, ScreenshotsOfTheUnits)
{
    for (Unit unit : {Unit::Pixel, Unit::Millimetre, Unit::Inch}) {
        setUp(300, unit, QRectF(), RulerWidget::Select);
        // Canvas corners instead of scan units, so the frame is in the same place in the three
        // pictures and they differ by their rulers.
        ruler.setSelectRect(QPointF(60, 80), QPointF(250, 360));
        // The file name uses the number of the enum value, so reordering the enum would rename the
        // pictures.
        kovrel_testing::grabWidget(&ruler, "ruler", "unit-" + std::to_string(static_cast<int>(unit)));
    }
    ruler.setValue(data(300, Unit::Millimetre, QRectF(20, 20, 100, 100), RulerWidget::Select, kovrel::ScanSrc::Adf));
    kovrel_testing::grabWidget(&ruler, "ruler", "no-preview");
}

}  // namespace
