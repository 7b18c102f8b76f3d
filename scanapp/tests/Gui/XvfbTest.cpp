// Widget tests on a private X server with a real pointer (xdotool): drags of the save dialog's page
// list (QDrag runs its own loop), the drop-down's pop-up, the mouse wheel, and screenshots.
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "Common/ImageInfo.h"
#include "Common/MetaTypes.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/DoubleSpinBox.h"
#include "Gui/CustomWidget/ImageListView.h"
#include "Gui/CustomWidget/ImgListView.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "Gui/CustomWidget/RulerWidget.h"
#include "GuiTestUtil.h"
#include "Util/Logger.h"
#include "testing/Screenshot.h"
#include "testing/TestEnv.h"
#include "testing/QtWaits.h"
#include "testing/WindowWaits.h"
#include "testing/Xvfb.h"

namespace {

kovrel_testing::Xvfb* g_xvfb = nullptr;

#define REQUIRE_X()                                                   \
    do {                                                              \
        if (g_xvfb == nullptr)                                        \
            GTEST_SKIP() << "Xvfb, xdotool or import is not installed"; \
    } while (0)

// A window of this test that is shown, for the mark behind the X events (nullptr when none is).
QWidget* shownWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

// Runs xdotool while the event loop goes on (drags run their own loop meanwhile); bounded. Then until
// this process has handled every event that xdotool made.
bool xdo(const QStringList& args, int limitMs = 15000)
{
    QProcess process;
    process.start("xdotool", args);
    if (!kovrel_testing::waitForProgramStarted(process, 5000))
        return false;
    const ::testing::AssertionResult ended =
        kovrel_testing::waitForQtState("xdotool " + args.join(' ').toStdString() + " ended",
                                       [&process] { return process.state() == QProcess::NotRunning; }, limitMs);
    if (!ended) {
        ADD_FAILURE() << ended.message();
        process.kill();
        kovrel_testing::waitForProgramEnd(process, 2000);
        return false;
    }
    QWidget* window = shownWindow();
    EXPECT_TRUE(window == nullptr || kovrel_testing::waitForXEventsHandled(window));
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList at(QPoint global)
{
    return {"mousemove", QString::number(global.x()), QString::number(global.y())};
}

// Moves the real pointer to a widget point and clicks there.
bool clickAt(QWidget* widget, QPoint local)
{
    return xdo(at(widget->mapToGlobal(local)) + QStringList{"sleep", "0.1", "click", "1"});
}

std::string shot(const std::string& name)
{
    QWidget* window = shownWindow();
    EXPECT_TRUE(window == nullptr || kovrel_testing::waitForXEventsHandled(window)) << name;
    const std::string path = kovrel_testing::screenshotDir("xvfb") + "/" + name + ".png";
    return g_xvfb->screenshot(path) ? path : std::string();
}

// A save-dialog page list of three pages at a fixed place on the screen.
struct SaveListOnScreen {
    QWidget window;
    QStandardItemModel model;
    ImgListView* view = nullptr;

    SaveListOnScreen()
    {
        window.setGeometry(100, 100, 360, 320);
        view = new ImgListView(&window);
        view->setGeometry(10, 10, 340, 300);
        view->setModel(&model);
        for (int i = 1; i <= 3; ++i) {
            kovrel::ImageInfo info;
            info.name = QString("page%1").arg(i);
            info.index = i;
            auto* item = new QStandardItem(info.name);
            item->setData(QVariant::fromValue(info), Qt::UserRole);
            QImage thumb(60, 80, QImage::Format_RGB32);
            thumb.fill(QColor(60 * i, 90, 160));
            item->setData(thumb, Qt::DecorationRole);
            model.appendRow(item);
        }
    }
    QStringList order() const
    {
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names << model.index(row, 0).data(Qt::UserRole).value<kovrel::ImageInfo>().name;
        return names;
    }
    QPoint global(int row, int dy) const
    {
        const QRect rect = view->visualRect(model.index(row, 0));
        return view->viewport()->mapToGlobal(QPoint(rect.left() + 150, rect.top() + dy));
    }
    // Presses on a row, drags to the target point and drops there.
    bool dragRowTo(int row, QPoint target)
    {
        const QPoint start = global(row, 37);
        QStringList args = at(start);
        args << "mousedown" << "1" << "sleep" << "0.2";
        args << at(start + QPoint(0, 6)) << "sleep" << "0.2";
        args << at(start + QPoint(0, 20)) << "sleep" << "0.3";
        args << at(target - QPoint(0, 3)) << "sleep" << "0.3";
        args << at(target) << "sleep" << "0.3";
        args << "mouseup" << "1";
        return xdo(args);
    }
};

// Grabs the list's viewport once, during a drag, while the drop marker stands below `markerRow`.
struct MarkerWatch {
    QTimer timer;
    QImage picture;

    MarkerWatch(ImgListView* view, int markerRow)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, view, markerRow] {
            if (picture.isNull() && view->getDragStatus() && view->getHighlightedRow() == markerRow) {
                kovrel_testing::deliverPendingEvents();  // the marker's repaint first
                picture = view->viewport()->grab().toImage();
            }
        });
        timer.start();
    }
};

TEST(XSavePageList, DropOnTheLowerHalfOfTheNextPageMovesIt)
{
    REQUIRE_X();
    SaveListOnScreen list;
    ASSERT_TRUE(guitest::showAndWait(&list.window));
    // Tick page1 first: it stays ticked after the move.
    ASSERT_TRUE(clickAt(list.view->viewport(), list.view->visualRect(list.model.index(0, 0)).center()));
    ASSERT_TRUE(list.view->selectionModel()->isSelected(list.model.index(0, 0)));

    MarkerWatch watch(list.view, 1);
    ASSERT_TRUE(list.dragRowTo(0, list.global(1, 60)));
    EXPECT_EQ(list.order(), (QStringList{"page2", "page1", "page3"}));
    // While over it, a blue line marked the boundary between the second and the third page.
    ASSERT_FALSE(watch.picture.isNull());
    watch.picture.save(QString::fromStdString(kovrel_testing::screenshotDir("xvfb") + "/drop-marker.png"));
    // (The next row's hairline separator, painted after it, tints the lower half's pixel row.)
    const QColor lower(watch.picture.pixel(150, 149));
    EXPECT_GT(lower.blue() - lower.red(), 100);
    EXPECT_EQ(QColor(watch.picture.pixel(150, 150)), QColor(66, 133, 244));
    EXPECT_NE(QColor(watch.picture.pixel(150, 148)), QColor(66, 133, 244));
    EXPECT_TRUE(list.view->selectionModel()->isSelected(list.model.index(1, 0)));
    EXPECT_FALSE(list.view->selectionModel()->isSelected(list.model.index(0, 0)));
    EXPECT_FALSE(list.view->getDragStatus());
    EXPECT_FALSE(list.view->isAutoScrolling());
}

TEST(XSavePageList, DropOnTheUpperHalfOfTheNextPageKeepsTheOrder)
{
    REQUIRE_X();
    SaveListOnScreen list;
    ASSERT_TRUE(guitest::showAndWait(&list.window));
    MarkerWatch watch(list.view, 0);
    ASSERT_TRUE(list.dragRowTo(0, list.global(1, 15)));
    EXPECT_EQ(list.order(), (QStringList{"page1", "page2", "page3"}));
    // A place that moves nothing showed the pale marker on the dragged page itself.
    ASSERT_FALSE(watch.picture.isNull());
    EXPECT_EQ(QColor(watch.picture.pixel(150, 73)), QColor(245, 245, 247));
    EXPECT_NE(QColor(watch.picture.pixel(150, 75)), QColor(66, 133, 244));
}

TEST(XSavePageList, DropFarBelowTheLastPageMovesItToTheEnd)
{
    REQUIRE_X();
    SaveListOnScreen list;
    ASSERT_TRUE(guitest::showAndWait(&list.window));
    // 3 rows end at 225; 270 is more than 37 pixels below them.
    ASSERT_TRUE(list.dragRowTo(0, list.view->viewport()->mapToGlobal(QPoint(150, 270))));
    EXPECT_EQ(list.order(), (QStringList{"page2", "page3", "page1"}));
    // And the last page dragged to the top zone goes first.
    ASSERT_TRUE(list.dragRowTo(2, list.view->viewport()->mapToGlobal(QPoint(150, 20))));
    EXPECT_EQ(list.order(), (QStringList{"page1", "page2", "page3"}));
}

// A drop-down of seven items on a window at the given screen place.
struct DropDownOnScreen {
    QWidget window;
    Combobox* box = nullptr;

    explicit DropDownOnScreen(QPoint where)
    {
        window.setGeometry(where.x(), where.y(), 300, 120);
        box = new Combobox(&window);
        box->setGeometry(20, 40, 220, 32);
        for (int i = 0; i < 7; ++i)
            box->addItem(QString("item %1").arg(i), i * 10);
    }
    QPoint rowGlobal(int row) const
    {
        return box->listview()->viewport()->mapToGlobal(
            box->listview()->visualRect(box->model()->index(row, 0)).center());
    }
    bool open()
    {
        return clickAt(box->button(), QPoint(40, 16)) &&
               guitest::waitFor("the drop-down open", [&] { return box->frame()->isVisible(); });
    }
};

TEST(XDropDown, DismissedPopupKeepsTheChosenValue)
{
    REQUIRE_X();
    DropDownOnScreen drop(QPoint(200, 200));
    ASSERT_TRUE(guitest::showAndWait(&drop.window));
    QSignalSpy changed(drop.box, &Combobox::currentIndexChanged);

    ASSERT_TRUE(drop.open());
    ASSERT_TRUE(xdo(at(drop.rowGlobal(3))));
    EXPECT_EQ(drop.box->currentIndex(), 3);  // hovering moves the current row
    // A click outside the pop-up closes it without a choice.
    ASSERT_TRUE(xdo(at(drop.window.mapToGlobal(QPoint(280, 110))) + QStringList{"click", "1"}));
    ASSERT_TRUE(guitest::waitFor("the drop-down closed", [&] { return !drop.box->frame()->isVisible(); }));
    EXPECT_EQ(drop.box->currentIndex(), 0);
    EXPECT_EQ(drop.box->currentData().toInt(), 0);
    EXPECT_EQ(drop.box->currentText(), "item 0");
    EXPECT_EQ(changed.count(), 0);

    // A choice, then a pop-up hovered and dismissed: the choice stays.
    ASSERT_TRUE(drop.open());
    ASSERT_TRUE(xdo(at(drop.rowGlobal(2)) + QStringList{"sleep", "0.1", "click", "1"}));
    ASSERT_TRUE(guitest::waitFor("the drop-down closed", [&] { return !drop.box->frame()->isVisible(); }));
    EXPECT_EQ(drop.box->currentText(), "item 2");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    ASSERT_TRUE(drop.open());
    ASSERT_TRUE(xdo(at(drop.rowGlobal(4))));
    EXPECT_EQ(drop.box->currentIndex(), 4);
    ASSERT_TRUE(xdo(at(drop.window.mapToGlobal(QPoint(280, 110))) + QStringList{"click", "1"}));
    ASSERT_TRUE(guitest::waitFor("the drop-down closed", [&] { return !drop.box->frame()->isVisible(); }));
    EXPECT_EQ(drop.box->currentData().toInt(), 20);
    EXPECT_EQ(drop.box->currentText(), "item 2");
    EXPECT_EQ(changed.count(), 1);
}

TEST(XDropDown, OpensAboveNearTheScreenBottom)
{
    REQUIRE_X();
    DropDownOnScreen drop(QPoint(600, 1024 - 120));
    ASSERT_TRUE(guitest::showAndWait(&drop.window));
    // The first opening decides with the pop-up's initial height, which fits below; the
    // second decides with the five rows of the first and opens above.
    for (int opening = 0; opening < 2; ++opening) {
        ASSERT_TRUE(drop.open());
        const int top = drop.box->mapToGlobal(QPoint(0, 0)).y();
        if (opening == 0) {
            EXPECT_EQ(drop.box->frame()->geometry().top(), top + 32 + 1);
        } else {
            EXPECT_EQ(drop.box->frame()->geometry().bottom(), top - 2);
            shot("dropdown-above");
        }
        ASSERT_TRUE(xdo(at(drop.window.mapToGlobal(QPoint(280, 110))) + QStringList{"click", "1"}));
        ASSERT_TRUE(guitest::waitFor("the drop-down closed", [&] { return !drop.box->frame()->isVisible(); }));
    }
}

TEST(XNumberBoxes, WheelOverABoxScrollsThePanelBehind)
{
    REQUIRE_X();
    QScrollArea area;
    area.setGeometry(100, 100, 300, 200);
    auto* content = new QWidget();
    content->setFixedSize(280, 1000);
    auto* box = new CustomDoubleSpinBox(content);
    box->setGeometry(10, 50, 200, 32);
    box->setRange(0, 100);
    box->setValue(40);
    area.setWidget(content);
    ASSERT_TRUE(guitest::showAndWait(&area));
    ASSERT_EQ(area.verticalScrollBar()->value(), 0);
    const QPoint over = box->getDoubleSpinBox()->mapToGlobal(QPoint(20, 16));
    ASSERT_TRUE(xdo(at(over) + QStringList{"sleep", "0.1", "click", "5", "sleep", "0.1", "click", "5"}));
    EXPECT_TRUE(guitest::waitFor("the area scrolled", [&] { return area.verticalScrollBar()->value() > 0; }));
    EXPECT_DOUBLE_EQ(box->value(), 40);
}

TEST(XScreens, MessageProgressPagesAndRulers)
{
    REQUIRE_X();
    // A three-line message beside a save progress dialog.
    MessageBox message;
    QString text = QString::fromUtf8("第一行：扫描仪忙。\n第二行：请稍后重试。\n第三行：内存或磁盘空间不足。");
    message.TipsInfo(text, MessageBox::BtnRoleText(-1));
    message.move(40, 40);
    ProgressWidget progress(QString::fromUtf8("保存进度"));
    progress.setWidgetType(SaveProgress);
    progress.setPages(5);
    progress.onCurrSavePage(3);
    progress.move(520, 40);
    ASSERT_TRUE(guitest::showAndWait(&message));
    ASSERT_TRUE(guitest::showAndWait(&progress));
    EXPECT_FALSE(shot("message-and-progress").empty());
    message.hide();
    progress.hide();

    // The main window's page list with three cards, the second hovered.
    QStandardItemModel pages;
    for (int i = 1; i <= 3; ++i) {
        auto* item = new QStandardItem(QString::fromUtf8("扫描页%1").arg(i));
        QImage thumb(i == 2 ? 2000 : 1000, i == 2 ? 1000 : 1400, QImage::Format_RGB32);
        thumb.fill(QColor(90 + 40 * i, 140, 200));
        item->setData(thumb, Qt::DecorationRole);
        pages.appendRow(item);
    }
    ImageListView list;
    list.setModel(&pages);
    list.setMouseTracking(true);
    list.setGeometry(40, 40, 200, 500);
    ASSERT_TRUE(guitest::showAndWait(&list));
    ASSERT_TRUE(xdo(at(list.viewport()->mapToGlobal(list.visualRect(pages.index(1, 0)).center()))));
    EXPECT_FALSE(shot("page-list").empty());
    list.hide();

    // The ruler canvas in pixels, millimetres and inches, each with a preview page.
    auto info = std::make_shared<kovrel::ImageInfo>();
    info->width = 60;
    info->height = 80;
    info->bytesPerLine = 60;
    info->colorMode = kovrel::ColorMode::Gray;
    auto bytes = std::make_shared<QByteArray>(60 * 80, '\0');
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 60; ++x)
            (*bytes)[y * 60 + x] = static_cast<char>((x * 4 + y * 2) & 0xff);
    std::vector<std::unique_ptr<RulerWidget>> rulers;
    const kovrel::PaperUnit units[] = {kovrel::PaperUnit::Pixel, kovrel::PaperUnit::Millimetre,
                                       kovrel::PaperUnit::Inch};
    for (int i = 0; i < 3; ++i) {
        auto ruler = std::make_unique<RulerWidget>();
        ruler->move(40 + 400 * i, 40);
        ASSERT_TRUE(guitest::showAndWait(ruler.get()));
        ruler->setIsSupportA3(i == 2);
        RulerWidget::PreviewData value;
        value.unit = units[i];
        value.src = kovrel::ScanSrc::Flatbed;
        value.status = RulerWidget::Select;
        ruler->setValue(value);
        ruler->setSelectRect(QPointF(50, 60), QPointF(260, 380));
        ruler->updatePreviewImage(bytes, info);
        rulers.push_back(std::move(ruler));
    }
    EXPECT_FALSE(shot("rulers").empty());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Logger::getLogger()->setSyslogSink([](const char*) {});
    const std::unique_ptr<kovrel_testing::Xvfb> xvfb = kovrel_testing::startXvfbForQt({"xdotool", "import"});
    g_xvfb = xvfb.get();
    int result = 0;
    {
        QApplication app(argc, argv);
        kovrel::registerMetaTypes();
        result = RUN_ALL_TESTS();
    }
    return result;
}
