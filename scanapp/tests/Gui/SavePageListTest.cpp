// The save dialog's page list: ticks by click, row painting, and refusal of foreign drags.
// Drags of its own rows run under Xvfb with a real pointer (SavePageListDragTest).
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include "Common/ImageInfo.h"
#include "Gui/CustomWidget/ImgItemDelegatae.h"
#include "Gui/CustomWidget/ImgListView.h"
#include "GuiTestUtil.h"

namespace {

// The model is declared before the view and so is destroyed after it; the view does not own the
// model it shows. Mouse events go to the viewport, because an item view handles them there and
// visualRect() uses its coordinates.
struct SaveListFixture : ::testing::Test {
    QStandardItemModel model;
    ImgListView view;

    void SetUp() override
    {
        for (int i = 1; i <= 3; ++i) {
            kovrel::ImageInfo info;
            info.name = QString("page%1").arg(i);
            // The row carries its data by role: the name as text, the full ImageInfo under
            // UserRole and the thumbnail under DecorationRole. appendRow() hands the item to the
            // model, so it is not deleted here.
            auto* item = new QStandardItem(info.name);
            item->setData(QVariant::fromValue(info), Qt::UserRole);
            QImage thumb(40, 30, QImage::Format_RGB32);
            thumb.fill(Qt::red);
            item->setData(thumb, Qt::DecorationRole);
            model.appendRow(item);
        }
        view.setModel(&model);
        view.resize(340, 300);
        ASSERT_TRUE(guitest::showAndWait(&view));
    }
    QPoint rowPoint(int row) const { return view.visualRect(model.index(row, 0)).center(); }
    // A tick is nothing more than the row's selection state; no separate check state is kept in
    // the model.
    bool ticked(int row) const { return view.selectionModel()->isSelected(model.index(row, 0)); }
    // Press and release points are separate, so that a test can set the distance which decides
    // between a click and a move.
    void click(QPoint press, QPoint release, Qt::MouseButton releaseButton = Qt::LeftButton)
    {
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, press);
        QTest::mouseRelease(view.viewport(), releaseButton, Qt::NoModifier, release);
    }
};

TEST_F(SaveListFixture, RowsAreAsWideAsTheViewAnd75High)
{
    EXPECT_EQ(view.visualRect(model.index(1, 0)).height(), 75);
    // Row 1 starts exactly where row 0 ends, so there is no spacing between rows.
    EXPECT_EQ(view.visualRect(model.index(1, 0)).top(), 75);
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::MultiSelection);
}

TEST_F(SaveListFixture, ClickTogglesTheTickOfOneRow)
{
    QSignalSpy clicked(&view, &ImgListView::itemClickSign);
    click(rowPoint(1), rowPoint(1));
    EXPECT_TRUE(ticked(1));
    // The distance is the sum of both axes, 2 + 3 = 5, and 5 still counts as a click.
    click(rowPoint(2), rowPoint(2) + QPoint(2, 3));  // 5 pixels apart: still a click
    EXPECT_TRUE(ticked(2));
    // Ticking row 2 must not clear row 1, as it would in a single-selection list.
    EXPECT_TRUE(ticked(1));
    click(rowPoint(1), rowPoint(1));
    EXPECT_FALSE(ticked(1));
    ASSERT_EQ(clicked.count(), 3);
    // The signal carries the state after the click: true when the row has just been ticked, false
    // when it was unticked.
    EXPECT_TRUE(clicked.at(0).at(0).toBool());
    EXPECT_TRUE(clicked.at(1).at(0).toBool());
    EXPECT_FALSE(clicked.at(2).at(0).toBool());
    EXPECT_FALSE(ticked(0));
}

TEST_F(SaveListFixture, MovesOfMoreThanFivePixelsAreNoClick)
{
    QSignalSpy clicked(&view, &ImgListView::itemClickSign);
    // 3 + 3 = 6 is over the limit, although the straight distance is just 4.2. The release is
    // still over row 1, so it is the distance that prevents the tick.
    click(rowPoint(1), rowPoint(1) + QPoint(3, 3));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(ticked(1));
}

TEST_F(SaveListFixture, RightReleaseNearTheLeftPressIsAClick)
{
    QSignalSpy clicked(&view, &ImgListView::itemClickSign);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(0));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(0));
    // No new press comes before this release. It is measured against the earlier left press, whose
    // position outlives the first release, and therefore toggles the row a second time.
    QTest::mouseRelease(view.viewport(), Qt::RightButton, Qt::NoModifier, rowPoint(0) + QPoint(1, 1));
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_FALSE(ticked(0));  // ticked by the first, unticked by the right release
}

TEST_F(SaveListFixture, ReleaseOverEmptySpaceChangesNoTick)
{
    click(rowPoint(0), rowPoint(0));
    QSignalSpy clicked(&view, &ImgListView::itemClickSign);
    // Three rows end at y = 225, so 255 is below them but still within the 300-pixel view.
    const QPoint empty(20, 3 * 75 + 30);
    click(empty, empty);
    // The signal is sent even when no row was hit, with false. A receiver cannot conclude from
    // false alone that a tick was cleared.
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_FALSE(clicked.at(0).at(0).toBool());
    EXPECT_TRUE(ticked(0));
}

TEST_F(SaveListFixture, ForeignDragsAreRefused)
{
    // The data looks like ours, but the drag does not come from this view.
    auto* mime = new QMimeData();
    mime->setData(IMG_MIME_TYPE, QByteArray("anything"));
    // The event is built by hand with no drag in progress, so it has no source widget, and a
    // matching MIME type must not be enough to be let in.
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(view.getDragStatus());
    // Sent although the enter was refused, so the drop handler has to do its own check. y = 100 is
    // over row 1, a place where a row could be inserted.
    QDropEvent drop(QPointF(10, 100), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0, 0).data().toString(), "page1");
    // The events only borrow the MIME data, and both use the same object, so it is freed after the
    // last of them.
    delete mime;
}

TEST_F(SaveListFixture, RowPainting)
{
    ImgItemDelegatae delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 340, 75);
    option.widget = &view;
    // Paints one row onto a fresh white canvas, so nothing from an earlier call can show through.
    // The option is shared and its state is overwritten on each call.
    auto paint = [&](int row, QStyle::State state) {
        option.state = state;
        QImage canvas(340, 75, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        delegate.paint(&painter, option, model.index(row, 0));
        return canvas;
    };
    const QImage plain = paint(0, QStyle::State_Enabled);
    const QImage selected = paint(0, QStyle::State_Enabled | QStyle::State_Selected);
    // x = 200 is well to the right of the thumbnail, which ends at 83, so this samples the row
    // background.
    EXPECT_EQ(QColor(selected.pixel(200, 5)), QColor(217, 228, 255));
    EXPECT_EQ(QColor(plain.pixel(200, 5)), QColor(Qt::white));
    // A wide thumbnail fills the landscape box (40, 14, 44 x 29).
    EXPECT_EQ(guitest::colourBox(plain, Qt::red), QRect(40, 14, 44, 29));
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), QSize(view.width(), 75));
}

}  // namespace
