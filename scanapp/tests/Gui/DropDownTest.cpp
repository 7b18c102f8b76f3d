// Drop-down controls: Combobox, ButtonWithMenu, CustomComboBox and OrientWidget.
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <memory>

#include "Common/ScanOptions.h"
#include "Gui/CustomWidget/ButtonWithMenu.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/CustomComboBox.h"
#include "Gui/CustomWidget/OrientWidget.h"
#include "GuiTestUtil.h"

namespace {

// A drop-down on a window, as the dialogs place it; the control is 32 pixels high.
struct DropDownFixture : ::testing::Test {
    // Declared before the control, which becomes its child: the window's destructor deletes box,
    // so no test deletes it.
    QWidget window;
    Combobox* box = new Combobox(&window);

    // Appends rows whose data is ten times their number, so row 3 reads "item 3" and carries 30.
    // Index and data differ from row 1 on, and a test that mixes them up fails. A second call
    // without clear() would add to the old rows and start again at "item 0".
    void fill(int rows)
    {
        for (int i = 0; i < rows; ++i)
            box->addItem(QString("item %1").arg(i), i * 10);
    }
    // visualRect answers in viewport coordinates, which is what the events below need, as they go
    // to the viewport and not to the list view.
    QPoint rowCentre(int row) const
    {
        return box->listview()->visualRect(box->model()->index(row, 0)).center();
    }
    // A hover without a held button. The event goes straight to the viewport and leaves the real
    // pointer where it is.
    void moveOver(int row)
    {
        QMouseEvent move(QEvent::MouseMove, rowCentre(row), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box->listview()->viewport(), &move);
    }
    // Sends a release with no press before it, so a choice made here hangs on the release alone.
    void releaseAt(QPoint pos)
    {
        QMouseEvent release(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box->listview()->viewport(), &release);
    }
};

// The spy is attached while the box is still empty, so its count of 0 covers the step from index
// -1 to 0 that the first addItem makes. The second item leaves the current one alone.
TEST_F(DropDownFixture, FirstItemBecomesCurrentWithoutSignal)
{
    QSignalSpy changed(box, &Combobox::currentIndexChanged);
    EXPECT_EQ(box->button()->height(), 32);
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_FALSE(box->currentData().isValid());

    box->addItem("first", 7);
    box->addItem("second", 8);
    EXPECT_EQ(box->currentText(), "first");
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(box->currentData().toInt(), 7);
    EXPECT_EQ(changed.count(), 0);

    // The list form behaves the same; an empty list changes nothing.
    Combobox other(&window);
    other.addItems({});
    EXPECT_EQ(other.count(), 0);
    other.addItems({"x", "y"});
    EXPECT_EQ(other.currentText(), "x");
    EXPECT_EQ(other.currentIndex(), 0);
}

TEST_F(DropDownFixture, SetCurrentIndexAnnouncesOnlyNewIndexes)
{
    fill(3);
    QSignalSpy changed(box, &Combobox::currentIndexChanged);
    struct Case {
        int index;
        QString text;
        int emitted;
    };
    // The rows build on each other, as each starts from the index the previous one left: 0 to 2
    // emits, 2 to 2 does not, 2 to 5 emits although there are only three rows, and 5 to 1 emits
    // again. Reordering them changes the expected counts.
    const Case cases[] = {
        {0, "item 0", 0},  // already announced by the first addItem
        {2, "item 2", 1},
        {2, "item 2", 0},
        {5, "", 1},  // past the end: empty text, announced
        {1, "item 1", 1},
    };
    for (const Case& c : cases) {
        // Without this the counts would add up over the cases, and at(0) would show an old signal.
        changed.clear();
        box->setCurrentIndex(c.index);
        EXPECT_EQ(box->currentText(), c.text) << c.index;
        EXPECT_EQ(changed.count(), c.emitted) << c.index;
        if (c.emitted == 1) {
            EXPECT_EQ(changed.at(0).at(0).toInt(), c.index);
        }
    }
}

// Pins down re-entrance: when a listener is called with 2, setting 2 again still counts as new, so
// the nested call emits once more. A listener that sets the index unconditionally would therefore
// call itself again.
TEST_F(DropDownFixture, ListenerSettingTheSameIndexSeesASecondSignal)
{
    fill(3);
    QList<int> seen;
    QObject::connect(box, &Combobox::currentIndexChanged, [&](int i) {
        seen << i;
        // Only the first signal triggers the nested call; the second finds two entries in seen and
        // ends the recursion.
        if (seen.size() == 1)
            box->setCurrentIndex(i);
    });
    box->setCurrentIndex(2);
    EXPECT_EQ(seen, (QList<int>{2, 2}));
}

// The frame grows with the rows up to five and then stays: seven rows give the height of five.
// Both directions carry 8 extra pixels, so a box 200 wide gets a frame 208 wide.
TEST_F(DropDownFixture, PopupHeightFollowsTheRows)
{
    struct Case {
        int rows;
        int visibleRows;  // 0: the empty list's 100 pixels
    };
    const Case cases[] = {{0, 0}, {1, 1}, {5, 5}, {7, 5}};
    for (const Case& c : cases) {
        // The box is shared by all cases; without clearing it, the third case would hold 0 + 1 + 5
        // = 6 rows.
        box->clear();
        fill(c.rows);
        box->resize(200, box->height());
        box->adjustSize();
        // The row height depends on font and style, so it is measured. An empty model has no index
        // (0, 0) to measure.
        const int rowHeight = c.rows > 0 ? box->listview()->visualRect(box->model()->index(0, 0)).height() : 0;
        if (c.rows > 0) {
            // A height of zero would reduce the expected value to the bare 8 pixels and make the
            // comparison below worthless.
            EXPECT_GT(rowHeight, 0);
        }
        const int expected = c.visibleRows == 0 ? 100 : rowHeight * c.visibleRows + 8;
        EXPECT_EQ(box->frame()->height(), expected) << c.rows;
        EXPECT_EQ(box->frame()->width(), 208) << c.rows;
    }
}

// While the pop-up is open, hovering moves the current index and its data, but the button text
// stays and nothing is announced. Code that reads currentData() at that time gets the hovered row,
// not the chosen one.
TEST_F(DropDownFixture, HoverMovesTheItemAndClosingWithoutChoiceRestoresIt)
{
    fill(7);
    ASSERT_TRUE(guitest::showAndWait(&window));
    QSignalSpy changed(box, &Combobox::currentIndexChanged);
    box->showPopup();
    ASSERT_TRUE(box->frame()->isVisible());

    moveOver(3);
    // Index and data come from the hovered row 3 (3 * 10 = 30), while the text is still that of
    // the button.
    EXPECT_EQ(box->currentIndex(), 3);
    EXPECT_EQ(box->currentData().toInt(), 30);
    EXPECT_EQ(box->currentText(), "item 0");

    // Closed as a click outside closes it: the announced item is current again.
    box->frame()->close();
    EXPECT_FALSE(box->frame()->isVisible());
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(box->currentData().toInt(), 0);
    EXPECT_EQ(box->currentText(), "item 0");
    EXPECT_EQ(changed.count(), 0);
    // The button must not stay drawn as hovered after the pop-up is gone.
    EXPECT_FALSE(box->button()->testAttribute(Qt::WA_UnderMouse));

    // The button toggles the pop-up; closing it that way restores too.
    box->btnClicked();
    EXPECT_TRUE(box->frame()->isVisible());
    moveOver(4);
    box->btnClicked();
    EXPECT_FALSE(box->frame()->isVisible());
    EXPECT_EQ(box->currentData().toInt(), 0);
}

// The counterpart to closing without a choice: the release makes the hovered index permanent,
// updates the button and emits once.
TEST_F(DropDownFixture, ReleaseOverTheListChoosesTheHoveredRow)
{
    fill(3);
    ASSERT_TRUE(guitest::showAndWait(&window));
    QSignalSpy changed(box, &Combobox::currentIndexChanged);
    box->showPopup();
    moveOver(2);
    // Released below the last item: still the current (hovered) row.
    releaseAt(QPoint(5, box->listview()->viewport()->height() - 2));
    EXPECT_FALSE(box->frame()->isVisible());
    // Row 2 was hovered before, and the release point lies on no row, so the choice comes from the
    // current index and not from the release position.
    EXPECT_EQ(box->currentText(), "item 2");
    EXPECT_EQ(box->currentData().toInt(), 20);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);

    // The chosen row stays when the pop-up is opened and closed again.
    box->showPopup();
    box->hidePopup();
    EXPECT_EQ(box->currentIndex(), 2);
}

// The button text is a copy that follows the current row only at certain moments: on
// setCurrentIndex, on renaming the current row and on the first item of an empty box. removeItem
// and clear leave it as it was.
TEST_F(DropDownFixture, ClearRemoveAndRename)
{
    fill(3);
    box->setCurrentIndex(1);
    box->removeItem(1);
    EXPECT_EQ(box->currentText(), "item 1");  // the removed row's text stays on the button
    EXPECT_EQ(box->count(), 2);

    // After the removal row 1 is the former "item 2".
    box->setItemText(1, "renamed");  // not the current row
    EXPECT_EQ(box->itemText(1), "renamed");
    box->setCurrentIndex(0);
    box->setItemText(0, "current renamed");
    EXPECT_EQ(box->currentText(), "current renamed");
    // A row past the end gives an empty text.
    EXPECT_EQ(box->itemText(9), "");

    box->clear();
    EXPECT_EQ(box->currentText(), "current renamed");
    QSignalSpy changed(box, &Combobox::currentIndexChanged);
    // An empty box takes its first item as current, again without a signal, even after clear()
    // left an old text on the button.
    box->addItem("fresh");
    EXPECT_EQ(box->currentText(), "fresh");
    EXPECT_EQ(changed.count(), 0);
}

// Strings are compared whole and with case: "ABC" skips the "abc" in row 0, and the prefix "ab"
// finds nothing. Numbers and strings may be mixed in one box.
TEST_F(DropDownFixture, FindDataMatchesExactly)
{
    box->addItem("a", QString("abc"));
    box->addItem("b", QString("ABC"));
    box->addItem("c", 3);
    EXPECT_EQ(box->findData(QString("ABC")), 1);
    EXPECT_EQ(box->findData(QString("ab")), -1);
    EXPECT_EQ(box->findData(3), 2);
    EXPECT_EQ(box->findData(4), -1);
    Combobox empty(&window);
    EXPECT_EQ(empty.findData(1), -1);
}

TEST_F(DropDownFixture, PopupOpensAboveNearTheScreenBottom)
{
    fill(7);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window leaves 50 pixels of screen above and below, which gives the control room to move
    // from the top to the bottom edge.
    window.setGeometry(screen.left() + 50, screen.top() + 50, 220, screen.height() - 100);
    box->setGeometry(0, 0, 200, 32);
    ASSERT_TRUE(guitest::showAndWait(&window));
    // Puts the pointer on the primary screen, the one the expected positions are computed from.
    QCursor::setPos(screen.center());

    // Near the top the pop-up opens below, one pixel under the control.
    const QPoint top = box->mapToGlobal(QPoint(0, 0));
    box->showPopup();
    // The frame is 8 pixels wider than the control, hence 4 to the left; 32 is the control's
    // height and 1 the distance.
    EXPECT_EQ(box->frame()->pos(), QPoint(top.x() - 4, top.y() + 32 + 1));
    box->hidePopup();
    const int popupHeight = box->frame()->height();

    // Near the bottom it opens above, by the height of its previous opening.
    box->move(0, window.height() - 40);
    // The control now ends 8 pixels above the window's edge, which lies 50 above the screen's, so
    // only 58 pixels are free below it.
    const QPoint low = box->mapToGlobal(QPoint(0, 0));
    box->showPopup();
    EXPECT_EQ(box->frame()->pos(), QPoint(low.x() - 4, low.y() - popupHeight - 1));
    box->hidePopup();
}

// Whether the pop-up fits below is decided with the height the frame has before opening, and the
// rows set the real height only afterwards. The first opening can therefore go below where the
// second, with unchanged rows, goes above.
TEST_F(DropDownFixture, FirstOpeningDecidesWithTheInitialHeight)
{
    fill(7);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window starts at the top of the screen and is as tall as it is, so the y computed below
    // counts as a screen position.
    window.setGeometry(screen.left(), screen.top(), 220, screen.height());
    const int initialHeight = box->frame()->height();
    // Room below for the initial height but not for five rows.
    const int y = screen.height() - 32 - 1 - initialHeight - 10;
    // With this y the frame's initial height would end at y + 32 + 1 + initialHeight =
    // screen.height() - 10, ten pixels above the edge.
    box->setGeometry(0, y, 200, 32);
    ASSERT_TRUE(guitest::showAndWait(&window));
    QCursor::setPos(screen.center());
    const QPoint corner = box->mapToGlobal(QPoint(0, 0));
    box->showPopup();
    EXPECT_EQ(box->frame()->y(), corner.y() + 32 + 1);
    box->hidePopup();
    // Now the frame has the five-row height from the first opening, which no longer fits below.
    box->showPopup();
    EXPECT_LT(box->frame()->y(), corner.y());
    box->hidePopup();
}

TEST(DropDown, ModelIsDeletedWithTheControl)
{
    auto* box = new Combobox(nullptr);
    // QPointer does not keep the model alive; it turns null when the model is destroyed.
    QPointer<QStandardItemModel> model = box->model();
    box->addItem("a");
    delete box;
    EXPECT_TRUE(model.isNull());
}

// With caption and data given, addItem neither changes the button nor selects a row. A choice is
// reported through triggered with the row's model index, and currentIndexChanged stays silent.
TEST(ButtonMenu, ItemsAreAMenuAndKeepTheCaption)
{
    QWidget window;
    // On the stack after its parent: it is destroyed first and leaves the window's child list, so
    // it is not deleted twice.
    ButtonWithMenu menu(&window);
    menu.button()->setText("rotate all");
    QSignalSpy triggered(&menu, &ButtonWithMenu::triggered);
    QSignalSpy changed(&menu, &Combobox::currentIndexChanged);
    menu.addItem("90", 0);
    menu.addItem("180", 1);
    EXPECT_EQ(menu.currentText(), "rotate all");
    EXPECT_EQ(menu.currentIndex(), -1);

    ASSERT_TRUE(guitest::showAndWait(&window));
    menu.showPopup();
    // Taken after showPopup, once the rows are laid out in the open frame.
    const QRect row1 = menu.listview()->visualRect(menu.model()->index(1, 0));
    QMouseEvent move(QEvent::MouseMove, row1.center(), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(menu.listview()->viewport(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, row1.center(), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(menu.listview()->viewport(), &release);

    EXPECT_FALSE(menu.frame()->isVisible());
    ASSERT_EQ(triggered.count(), 1);  // once, though the view and its viewport both see releases
    // The receiver identifies the entry by its user data, here 1 for "180".
    EXPECT_EQ(triggered.at(0).at(0).value<QModelIndex>().data(Qt::UserRole).toInt(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(menu.currentText(), "rotate all");

    // Renaming a row leaves the caption; the owner's width stays.
    menu.setItemText(1, "half turn");
    EXPECT_EQ(menu.currentText(), "rotate all");
    menu.frame()->setFixedWidth(150);
    menu.adjustSize();
    EXPECT_EQ(menu.frame()->width(), 150);

    // The one-argument form still puts the first item on an empty menu's button.
    ButtonWithMenu plain(&window);
    plain.addItem("only");
    EXPECT_EQ(plain.currentText(), "only");
}

// Setting an index emits once in any case and a second time if the index is new: 0 to 1 gives two
// signals, 1 to 1 gives one. Listeners must cope with repeated values.
TEST(TitledDropDown, NewIndexReachesListenersTwice)
{
    QWidget window;
    CustomComboBox box(&window);
    box.setTitle("caption");
    box.addItem("a", 1);
    box.addItem("b", 2);
    EXPECT_EQ(box.height(), 56);
    EXPECT_EQ(box.findData(2), 1);
    QSignalSpy changed(&box, &CustomComboBox::curIndexChanged);
    box.setCurrentIndex(1);
    EXPECT_EQ(changed.count(), 2);
    changed.clear();
    box.setCurrentIndex(1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(box.currentData().toInt(), 2);
}

TEST(PageOrder, PictureFollowsTheOrderAndNewIndexesEmitTwice)
{
    OrientWidget orient;
    QStringList titles;
    // The labels come in no order the test relies on, so it only asks whether the title is among
    // them.
    for (QLabel* label : orient.findChildren<QLabel*>())
        titles << label->text();
    EXPECT_TRUE(titles.contains(QString::fromUtf8("原文档页面顺序")));

    struct Row {
        QVariant data;
        QString style;
    };
    // The first four rows map each order to its picture. Value 7 is none of them and clears the
    // style, while a variant that holds no order gets the same picture as RightToLeft.
    const Row rows[] = {
        {QVariant::fromValue(kovrel::OriDocSeq::RightToLeft), "image: url(:/res/res/right2Left.png);"},
        {QVariant::fromValue(kovrel::OriDocSeq::LeftToRight), "image: url(:/res/res/left2Right.png);"},
        {QVariant::fromValue(kovrel::OriDocSeq::BottomToTop), "image: url(:/res/res/down2Up.png);"},
        {QVariant::fromValue(kovrel::OriDocSeq::TopToBottom), "image: url(:/res/res/up2Down.png);"},
        {QVariant::fromValue(static_cast<kovrel::OriDocSeq>(7)), ""},
        {QVariant(QString("not an order")), "image: url(:/res/res/right2Left.png);"},
    };
    // The texts are all equal, so a difference in the picture can only come from the data.
    for (const Row& row : rows)
        orient.addItem("order", row.data);

    QSignalSpy changed(&orient, &OrientWidget::curIndexChanged);
    for (int i = 0; i < 6; ++i) {
        changed.clear();
        orient.setCurrentIndex(i);
        EXPECT_EQ(orient.picture()->styleSheet(), rows[i].style) << i;
        // Row 0 is already current since the first addItem, so it gives one signal; the other rows
        // are new and give two.
        EXPECT_EQ(changed.count(), i == 0 ? 1 : 2) << i;
    }
}

}  // namespace
