// The main window's page preview: fitting, the whitening selection and panning.
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Gui/CustomWidget/MainPreviewWidget.h"
#include "GuiTestUtil.h"
#include "testing/Screenshot.h"
#include "testing/TempDir.h"

namespace {

// All three channels are 200, so the shade test can compare red alone and has room for a drop of
// more than 40.
const QColor Paper(200, 200, 200);

struct PreviewFixture : ::testing::Test {
    MainPreviewWidget preview;

    // A 2480 x 3508 page (A4 at 300 dpi) in a 600 x 400 widget.
    void SetUp() override
    {
        preview.setVisibleSize(QSize(600, 400));
        QImage page(2480, 3508, QImage::Format_RGB32);
        page.fill(Paper);
        preview.updateImage_slot(page);
        // A fatal failure in SetUp() makes googletest skip the test body, so the tests can rely on
        // a shown widget that has its page.
        ASSERT_TRUE(guitest::showAndWait(&preview));
    }
    // The selection 15 mm inside every edge of the page, in page pixels.
    void startClip()
    {
        // 15 mm is 15 / 25.4 * 300, about 177 page pixels, which leaves a selection of about 2126
        // x 3154. At the fitted scale the inset is about 20 screen pixels, enough to hold the
        // points that the tests place outside the selection.
        const double inset = 15 / 25.4 * 300;
        preview.setSelectRect(QRectF(inset, inset, 2480 - 2 * inset, 3508 - 2 * inset));
        preview.setStatus(MainPreviewWidget::Clip);
        preview.update();
    }
    void press(QPoint p) { QTest::mousePress(&preview, Qt::LeftButton, Qt::NoModifier, p); }
    void release(QPoint p) { QTest::mouseRelease(&preview, Qt::LeftButton, Qt::NoModifier, p); }
    void hover(QPoint p)
    {
        // No button is held in this event, which sets it apart from drag(). sendEvent() delivers
        // it before returning and does not take ownership, so an event on the stack works and the
        // hover region can be read at once.
        QMouseEvent move(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&preview, &move);
    }
    void drag(QPoint p)
    {
        QMouseEvent move(QEvent::MouseMove, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&preview, &move);
    }
    QRectF sel() const { return preview.screenSelection(); }
};

TEST_F(PreviewFixture, PageIsFittedAndCentred)
{
    EXPECT_EQ(preview.size(), QSize(600, 400));
    // The height decides the fit: 400 / 3508 * 2480 is about 282.8, cut to 282. The scale is then
    // taken from that whole width, so it is 282 / 2480 and not 400 / 3508.
    EXPECT_EQ(preview.displayImage().size(), QSize(282, 400));
    EXPECT_DOUBLE_EQ(preview.scale(), 282.0 / 2480);
    // Centring gives (600 - 282) / 2 = 159 and (400 - 400) / 2 = 0, and the offset is one less on
    // both axes. Adding the image size gives the far corner, 158 + 282 = 440 and -1 + 400 = 399.
    // These are the limits that the drag tests run into.
    EXPECT_EQ(preview.imageOffset(), QPoint(158, -1));
    EXPECT_EQ(preview.imageArea(), QRect(QPoint(158, -1), QPoint(440, 399)));

    // Zoom doubles the widget around the same visible size.
    preview.resize(2.0);
    EXPECT_EQ(preview.size(), QSize(1200, 800));
}

TEST_F(PreviewFixture, ShadeAroundTheSelectionOnlyWhileClipping)
{
    // The plain view is grabbed before clipping starts, so the same points can be compared with
    // and without the shade.
    const QImage view = preview.grab().toImage();
    startClip();
    const QImage clip = preview.grab().toImage();
    kovrel_testing::grabWidget(&preview, "preview", "clip");
    const QRectF s = sel();
    // Points in the band between the page edge and the selection, on all four sides, and inside.
    const QPoint band[] = {QPoint(static_cast<int>(s.left()) - 4, 200), QPoint(static_cast<int>(s.right()) + 4, 200),
                           QPoint(300, static_cast<int>(s.top()) - 4), QPoint(300, static_cast<int>(s.bottom()) + 4)};
    for (const QPoint& p : band) {
        // This also proves that the point lies on the page; beside it, a dark pixel would say
        // nothing about the shade.
        EXPECT_EQ(QColor(view.pixel(p)), Paper) << p.x() << "," << p.y();
        EXPECT_LT(QColor(clip.pixel(p)).red(), Paper.red() - 40) << p.x() << "," << p.y();
    }
    EXPECT_EQ(QColor(clip.pixel(300, 200)), Paper);
}

TEST_F(PreviewFixture, EdgeDragsKeepFiftyPixelsAndStayOnTheImage)
{
    startClip();
    const QRectF start = sel();
    // Left edge dragged far right: stops 50 pixels before the right edge.
    const QPoint left(static_cast<int>(start.left()), static_cast<int>(start.center().y()));
    hover(left);
    ASSERT_EQ(preview.hoverRegion(), MainPreviewWidget::LeftEdge);
    press(left);
    drag(QPoint(590, left.y()));
    // The right edge stays put while the left one is dragged, so the minimum width of 50 is
    // measured from it.
    EXPECT_DOUBLE_EQ(sel().width(), 50);
    EXPECT_DOUBLE_EQ(sel().right(), start.right());
    // ...and far left: stops at the image area's left edge.
    drag(QPoint(5, left.y()));
    EXPECT_DOUBLE_EQ(sel().left(), 158);
    release(QPoint(5, left.y()));

    // Bottom edge dragged up: stops 50 pixels below the top.
    const QRectF now = sel();
    const QPoint bottom(static_cast<int>(now.center().x()), static_cast<int>(now.bottom()));
    hover(bottom);
    ASSERT_EQ(preview.hoverRegion(), MainPreviewWidget::BottomEdge);
    press(bottom);
    drag(QPoint(bottom.x(), 0));
    EXPECT_DOUBLE_EQ(sel().height(), 50);
    drag(QPoint(bottom.x(), 500));
    EXPECT_DOUBLE_EQ(sel().bottom(), 399);
    release(QPoint(bottom.x(), 500));
}

TEST_F(PreviewFixture, MovingStopsPerAxisAtTheImageEdge)
{
    preview.setSelectRect(QRectF(100, 1000, 800, 800));
    preview.setStatus(MainPreviewWidget::Clip);
    const QRectF start = sel();
    const QPoint inside = start.center().toPoint();
    hover(inside);
    ASSERT_EQ(preview.hoverRegion(), MainPreviewWidget::Inside);
    press(inside);
    // Each step goes 5 left and 10 down; the left edge is 158 + 100 x scale, about 11 pixels in.
    QPoint p = inside;
    for (int i = 0; i < 5; ++i) {
        p += QPoint(-5, 10);
        drag(p);
    }
    // The start is about 11.4 pixels from the image edge. Two steps of 5 fit and leave about 1.4;
    // a third would cross 158. The vertical part still counts in all five steps, hence the full 50
    // pixels.
    EXPECT_GE(sel().left(), 158);
    EXPECT_LT(sel().left(), 158 + 5);
    EXPECT_DOUBLE_EQ(sel().top(), start.top() + 50);
    release(p);
}

TEST_F(PreviewFixture, NewSelectionFromThePressPoint)
{
    startClip();
    const QRectF start = sel();
    const QPoint outside(170, 10);  // on the image, outside the selection
    hover(outside);
    ASSERT_EQ(preview.hoverRegion(), MainPreviewWidget::Nowhere);
    press(outside);
    drag(outside + QPoint(5, 5));
    EXPECT_EQ(sel(), start);  // 5 pixels: nothing yet
    // The rectangle starts at the press point, not where the movement became large enough, so its
    // size is the whole 6 x 20.
    drag(outside + QPoint(6, 20));
    EXPECT_EQ(sel(), QRectF(170, 10, 6, 20));
    // Back across the press point: the rectangle flips to the other side (clamped to the image).
    drag(QPoint(100, 5));
    // x = 100 is held at the image edge 158, so the width is 170 - 158 = 12; y = 5 is on the
    // image, so the height is 10 - 5 = 5.
    EXPECT_EQ(sel(), QRectF(158, 5, 12, 5));
    release(QPoint(100, 5));
}

TEST_F(PreviewFixture, ConfirmReportsPagePixelsAndCancelReturnsToView)
{
    preview.setSelectRect(QRectF(248, 351, 1240, 1754));
    preview.setStatus(MainPreviewWidget::Clip);
    QSignalSpy accepted(&preview, &MainPreviewWidget::accept);
    QSignalSpy cancelled(&preview, &MainPreviewWidget::cancel);
    const QRectF s = sel();
    // The aim is 16 pixels into a button that starts 8 pixels right of the selection. A right edge
    // near 327 gives 335 + 16 = 351. The cancel button below is reached with 32 more in y.
    const QPoint confirm(static_cast<int>(s.right() + 8) + 16, static_cast<int>(s.top()) + 16);
    hover(confirm);
    ASSERT_EQ(preview.hoverRegion(), MainPreviewWidget::ConfirmButton);
    press(confirm);
    release(confirm);
    ASSERT_EQ(accepted.count(), 1);
    const QRect area = accepted.at(0).at(0).toRect();
    // The screen selection divided by the scale, edges rounded: close to the page rectangle.
    EXPECT_NEAR(area.left(), 248, 1);
    EXPECT_NEAR(area.top(), 351, 1);
    EXPECT_NEAR(area.width(), 1240, 2);
    EXPECT_NEAR(area.height(), 1754, 2);
    EXPECT_EQ(preview.status(), MainPreviewWidget::View);

    // Confirming went back to View, so clipping is switched on again to reach the cancel button.
    preview.setStatus(MainPreviewWidget::Clip);
    const QPoint cancel(static_cast<int>(s.right() + 8) + 16, static_cast<int>(s.top() + 32) + 16);
    hover(cancel);
    ASSERT_EQ(preview.hoverRegion(), MainPreviewWidget::CancelButton);
    press(cancel);
    release(cancel);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(preview.status(), MainPreviewWidget::View);
}

TEST(Preview, DraggingInViewPansTheScrollArea)
{
    QScrollArea area;
    area.resize(300, 300);
    auto* preview = new MainPreviewWidget();
    preview->setVisibleSize(QSize(280, 280));
    preview->setScaleFactor(3.0);
    // setWidget() takes ownership, so the preview is not deleted here. The preview is also given
    // the area, because it moves the scroll bars itself.
    area.setWidget(preview);
    preview->setScrollAreaWidget(&area);
    QImage page(1000, 1000, QImage::Format_RGB32);
    page.fill(Qt::gray);
    preview->updateImage_slot(page);
    ASSERT_TRUE(guitest::showAndWait(&area));
    // A scroll bar clamps its value to its range, so this comes after the area is shown and laid
    // out. With factor 3 the content is much wider than the view, which leaves room for 200.
    area.horizontalScrollBar()->setValue(200);
    QSignalSpy moved(preview, &MainPreviewWidget::moveToSign);
    QTest::mousePress(preview, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
    QMouseEvent move(QEvent::MouseMove, QPointF(430, 400), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(preview, &move);
    // The page follows the pointer: 30 pixels to the right lowers the bar from 200 to 170, while
    // the signal carries the pointer's own movement, (30, 0).
    EXPECT_EQ(area.horizontalScrollBar()->value(), 170);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).toPoint(), QPoint(30, 0));
    QTest::mouseRelease(preview, Qt::LeftButton, Qt::NoModifier, QPoint(430, 400));
}

TEST(Preview, FilesThatAreNoImageClearThePicture)
{
    kovrel_testing::TempDir dir;
    const std::string good = dir.file("page.png");
    QImage page(50, 80, QImage::Format_RGB32);
    page.fill(Qt::blue);
    ASSERT_TRUE(page.save(QString::fromStdString(good)));
    ASSERT_TRUE(kovrel_testing::writeFile(dir.file("page.txt"), "not an image"));

    MainPreviewWidget preview;
    preview.setVisibleSize(QSize(100, 100));
    preview.updateImage_slot(QString::fromStdString(good));
    EXPECT_EQ(preview.pageImage().size(), QSize(50, 80));
    preview.updateImage_slot(QString::fromStdString(dir.file("page.txt")));
    EXPECT_TRUE(preview.pageImage().isNull());
    // The picture is loaded again so that reset() has something to clear.
    preview.updateImage_slot(QString::fromStdString(good));
    preview.reset();
    EXPECT_TRUE(preview.pageImage().isNull());

    // The queued signal reaches the slot from the event loop.
    emit preview.updateImage(page);
    // Checked before the event loop runs: with a direct connection the page would already be
    // there.
    EXPECT_TRUE(preview.pageImage().isNull());
    EXPECT_TRUE(guitest::waitFor("the page image shown", [&] { return !preview.pageImage().isNull(); }));
}

}  // namespace
