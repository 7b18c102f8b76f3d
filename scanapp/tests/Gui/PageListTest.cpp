// The main window's page list: card sizes, thumbnails, drawn row buttons and their signals.
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <stdexcept>

#include "Gui/CustomWidget/ImageListDelegate.h"
#include "Gui/CustomWidget/ImageListView.h"
#include "GuiTestUtil.h"
#include "testing/Screenshot.h"

namespace {

// A single colour lets a test find the painted thumbnail again by its pixels.
QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A null image leaves the decoration role unset, which gives a card without a thumbnail. The
// caller passes the new item to a model, which then owns it.
QStandardItem* page(const QString& name, const QImage& thumbnail)
{
    auto* item = new QStandardItem(name);
    if (!thumbnail.isNull())
        item->setData(thumbnail, Qt::DecorationRole);
    return item;
}

// A row without stored button data yields a default-constructed Data, since value() does not fail
// on an empty variant.
ImageListDelegate::Data buttons(const QModelIndex& index)
{
    return index.data(ImageListDelegate::ButtonDataRole).value<ImageListDelegate::Data>();
}

// Part rectangles are relative to an anchor at the card's horizontal centre, just below the row's
// gap. Negative x therefore means left of the centre: the buttons span -29 to -5 and 5 to 29,
// symmetric with 10 pixels between them.
TEST(PageCards, PartsGapsAndRowHeights)
{
    ImageListDelegate delegate;
    EXPECT_EQ(delegate.getItemWidth(), 160);
    EXPECT_EQ(delegate.getGap(0), 8);
    EXPECT_EQ(delegate.getGap(1), 12);
    EXPECT_EQ(delegate.getGap(7), 12);
    EXPECT_EQ(delegate.getWidgetRect(ImageListDelegate::EditButton), QRect(-29, 80, 24, 24));
    EXPECT_EQ(delegate.getWidgetRect(ImageListDelegate::DeleteButton), QRect(5, 80, 24, 24));
    EXPECT_EQ(delegate.getWidgetRect(ImageListDelegate::Thumbnail).size(), QSize(105, 102));
    EXPECT_EQ(delegate.getWidgetRect(ImageListDelegate::Title), QRect(-70, 110, 140, 20));
    // 9 names no part; asking for it throws instead of returning an empty rectangle.
    EXPECT_THROW(delegate.getWidgetRect(static_cast<ImageListDelegate::Widget>(9)), std::out_of_range);

    QStandardItemModel model;
    model.appendRow(page("page1", QImage()));
    model.appendRow(page("page2", QImage()));
    model.appendRow(page("a name far too long for one line of the card", QImage()));
    model.appendRow(page("", QImage()));
    QStyleOptionViewItem option;
    // Height is gap + 114 + title: 8 + 114 + 20 = 142 in the first row and 12 + 114 + 20 = 146 in
    // the next. A long name takes two lines, 40 pixels, and an empty one none.
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), QSize(160, 8 + 114 + 20));
    EXPECT_EQ(delegate.sizeHint(option, model.index(1, 0)), QSize(160, 12 + 114 + 20));
    EXPECT_EQ(delegate.sizeHint(option, model.index(2, 0)).height(), 12 + 114 + 40);
    EXPECT_EQ(delegate.sizeHint(option, model.index(3, 0)).height(), 12 + 114);
}

// The image is scaled to touch the 105 x 102 box in one direction and keeps its proportions.
TEST(PageCards, ThumbnailFitsTheBox)
{
    struct Case {
        QSize image;
        QRect drawn;  // relative to the box's top-left
    };
    // 2000 x 1000 at width 105 is 52.5 high, cut to 52, and starts at (102 - 52.5) / 2 = 24.75,
    // cut to 24. 1000 x 2000 at height 102 is 51 wide and starts at (105 - 51) / 2 = 27.
    const Case cases[] = {
        {QSize(2000, 1000), QRect(0, 24, 105, 52)},   // wide: full width, centred vertically
        {QSize(1000, 2000), QRect(27, 0, 51, 102)},   // tall: full height, centred horizontally
        {QSize(105, 102), QRect(0, 0, 105, 102)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageListDelegate::thumbnailRect(QPoint(0, 0), c.image), c.drawn) << c.image.width();

    // Painted: the thumbnail's pixels cover exactly that rectangle, inside the card.
    ImageListDelegate delegate;
    QStandardItemModel model;
    model.appendRow(page("page1", filled(2000, 1000, Qt::red)));
    QStyleOptionViewItem option;
    // The size that sizeHint gives a first row with a one-line title.
    option.rect = QRect(0, 0, 160, 142);
    QImage canvas(160, 142, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        delegate.paint(&painter, option, model.index(0, 0));
    }
    // Box at anchor x 80 - 52 = 28, top 8 + 6 = 14.
    EXPECT_EQ(guitest::colourBox(canvas, Qt::red), QRect(28, 14 + 24, 105, 52));
}

TEST(PageCards, ButtonsOnlyOnHoveredOrSelectedCards)
{
    ImageListDelegate delegate;
    QStandardItemModel model;
    model.appendRow(page("page1", QImage()));
    // Every state is drawn on a fresh white canvas, so nothing is left from an earlier call and
    // white means unpainted.
    auto paint = [&](QStyle::State state) {
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 160, 142);
        option.state = state;
        QImage canvas(160, 142, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        delegate.paint(&painter, option, model.index(0, 0));
        return canvas;
    };
    // The edit button's middle: anchor (80, 8) plus the part's rectangle (-29, 80, 24 x 24).
    const QPoint edit(80 - 29 + 12, 8 + 80 + 12);
    const QImage plain = paint(QStyle::State_Enabled);
    const QImage hovered = paint(QStyle::State_Enabled | QStyle::State_MouseOver);
    const QImage selected = paint(QStyle::State_Enabled | QStyle::State_Selected);
    EXPECT_EQ(QColor(plain.pixel(edit)), QColor(Qt::white));
    // The comparison is with the hovered card's own fill: a card without a button would show that
    // colour here.
    EXPECT_NE(QColor(hovered.pixel(edit)), QColor(228, 232, 242));  // covered by the button
    EXPECT_NE(QColor(selected.pixel(edit)), QColor(209, 220, 245));
    // Card fills: hovered and selected.
    EXPECT_EQ(QColor(hovered.pixel(5, 60)), QColor(228, 232, 242));
    // x = 5 lies left of every part, as the title starts at 80 - 70 = 10 and the thumbnail at 28,
    // so only the fill can colour this pixel.
    EXPECT_EQ(QColor(selected.pixel(5, 60)), QColor(209, 220, 245));
    EXPECT_EQ(QColor(plain.pixel(5, 60)), QColor(Qt::white));
}

// The model is declared before the view and so outlives it; setModel does not pass ownership.
struct PageListFixture : ::testing::Test {
    QStandardItemModel model;
    ImageListView view;

    void SetUp() override
    {
        for (int i = 1; i <= 3; ++i)
            model.appendRow(page(QString("page%1").arg(i), filled(300, 400, QColor(50 * i, 100, 150))));
        view.setModel(&model);
        // Without tracking a widget gets move events only while a button is held.
        view.setMouseTracking(true);
        // The three rows need 142 + 146 + 146 = 434 pixels, so nothing has to scroll into view.
        view.resize(200, 600);
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(guitest::showAndWait(&view));
    }
    // The middle of a row's part, in viewport coordinates.
    QPoint partCentre(int row, ImageListDelegate::Widget part) const
    {
        // widgetRect counts from the view's corner, so the margins are taken off to get viewport
        // coordinates.
        const QRect rect = view.widgetRect(model.index(row, 0), part);
        return rect.center() - QPoint(view.contentsMargins().left(), view.contentsMargins().top());
    }
    void pressAt(QPoint pos)
    {
        // Pointer and event position are kept equal, so a handler sees the same place whichever of
        // the two it reads.
        guitest::pointAt(view.viewport(), pos);
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, pos);
    }
    void releaseAt(QPoint pos)
    {
        guitest::pointAt(view.viewport(), pos);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, pos);
    }
    void moveTo(QPoint pos)
    {
        guitest::pointAt(view.viewport(), pos);
        // No button is held, so this is plain hovering and not a drag.
        QMouseEvent move(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &move);
    }
};

// The gap belongs to the row it precedes: the first rectangle starts at 0 and includes its 8
// pixels, and the next follows at 142 with no space between.
TEST_F(PageListFixture, CardsStartBelowTheirGaps)
{
    EXPECT_EQ(view.visualRect(model.index(0, 0)).top(), 0);
    EXPECT_EQ(view.visualRect(model.index(0, 0)).height(), 8 + 114 + 20);
    EXPECT_EQ(view.visualRect(model.index(1, 0)).top(), 142);
    EXPECT_EQ(view.visualRect(model.index(1, 0)).height(), 12 + 114 + 20);
}

// The button's look is kept in the model under ButtonDataRole. A press sets it to Selected, and
// the release emits the signal and sets it back to Normal.
TEST_F(PageListFixture, PressAndClickOnTheEditButton)
{
    QSignalSpy edit(&view, &ImageListView::editButtonClicked);
    QSignalSpy del(&view, &ImageListView::deleteButtonClicked);
    const QPoint button = partCentre(1, ImageListDelegate::EditButton);
    pressAt(button);
    EXPECT_EQ(buttons(model.index(1, 0)).editMode, QIcon::Selected);
    EXPECT_EQ(buttons(model.index(1, 0)).deleteMode, QIcon::Normal);
    releaseAt(button);
    ASSERT_EQ(edit.count(), 1);
    // The signal carries the index of the clicked row, so the receiver needs no selection.
    EXPECT_EQ(edit.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(del.count(), 0);
    EXPECT_EQ(buttons(model.index(1, 0)).editMode, QIcon::Normal);
}

TEST_F(PageListFixture, ClickOnTheDeleteButtonAndOutsideTheButtons)
{
    // Both signals are watched, so a click that reaches the wrong button is noticed as well.
    QSignalSpy edit(&view, &ImageListView::editButtonClicked);
    QSignalSpy del(&view, &ImageListView::deleteButtonClicked);
    const QPoint button = partCentre(2, ImageListDelegate::DeleteButton);
    pressAt(button);
    EXPECT_EQ(buttons(model.index(2, 0)).deleteMode, QIcon::Selected);
    releaseAt(button);
    EXPECT_EQ(del.count(), 1);

    // On the card but beside the buttons: no signal.
    const QPoint title = partCentre(0, ImageListDelegate::Title);
    pressAt(title);
    releaseAt(title);
    EXPECT_EQ(edit.count(), 0);
    // Still the one signal of the delete click above.
    EXPECT_EQ(del.count(), 1);
}

// The receiver deletes the row while the view is still handling the release. The index is no
// longer valid afterwards, and resetting the button by row number would write to the row that
// moved up.
TEST_F(PageListFixture, ClickedRowThatTheReceiverRemovesIsLeftAlone)
{
    // A direct connection: the row is gone before the emitting code continues.
    QObject::connect(&view, &ImageListView::deleteButtonClicked,
                     [&](const QModelIndex& index) { model.removeRow(index.row()); });
    const QPoint button = partCentre(0, ImageListDelegate::DeleteButton);
    // Row 1 becomes row 0 after the removal, so its state is recorded under the old number and
    // compared under the new one.
    const QVariant before = model.index(1, 0).data(ImageListDelegate::ButtonDataRole);
    pressAt(button);
    releaseAt(button);
    EXPECT_EQ(model.rowCount(), 2);
    // The row that moved up was not given the removed row's button state.
    EXPECT_EQ(model.index(0, 0).data(ImageListDelegate::ButtonDataRole), before);
}

// At most one button of a card is Active, and moving from one to the other resets the first.
TEST_F(PageListFixture, HoverLightsTheButtonUnderThePointer)
{
    moveTo(partCentre(1, ImageListDelegate::DeleteButton));
    EXPECT_EQ(buttons(model.index(1, 0)).deleteMode, QIcon::Active);
    EXPECT_EQ(buttons(model.index(1, 0)).editMode, QIcon::Normal);
    moveTo(partCentre(1, ImageListDelegate::EditButton));
    EXPECT_EQ(buttons(model.index(1, 0)).editMode, QIcon::Active);
    EXPECT_EQ(buttons(model.index(1, 0)).deleteMode, QIcon::Normal);
    // Elsewhere on the card both return to normal; the row left keeps its state.
    moveTo(partCentre(1, ImageListDelegate::Title));
    EXPECT_EQ(buttons(model.index(1, 0)).editMode, QIcon::Normal);
    moveTo(partCentre(2, ImageListDelegate::EditButton));
    EXPECT_EQ(buttons(model.index(2, 0)).editMode, QIcon::Active);
    // Row 1 was already Normal from the move over its title, so leaving the card had nothing to
    // reset.
    EXPECT_EQ(buttons(model.index(1, 0)).editMode, QIcon::Normal);
}

TEST_F(PageListFixture, ButtonDataStreamsAsTwoIntegers)
{
    QByteArray bytes;
    {
        // The writing stream is closed by the block before the bytes are read back.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << ImageListDelegate::Data{QIcon::Active, QIcon::Selected};
    }
    // Two 32-bit integers of 4 bytes each; a changed layout would no longer read bytes written
    // earlier.
    EXPECT_EQ(bytes.size(), 8);
    QDataStream in(bytes);
    ImageListDelegate::Data back;
    in >> back;
    EXPECT_EQ(back.editMode, QIcon::Active);
    EXPECT_EQ(back.deleteMode, QIcon::Selected);
    // QMetaType::type finds only types registered under that name, which queued signals and
    // variants in streams need.
    EXPECT_EQ(QMetaType::type("ImageListDelegate::Data"), qMetaTypeId<ImageListDelegate::Data>());

    // Selecting the middle row puts a selected card between two others in the picture.
    view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select);
    kovrel_testing::grabWidget(&view, "pagelist", "three-cards");
}

}  // namespace
