// The scan log dialog and its entries.
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include "Gui/CustomWidget/ScanLogWidget.h"
#include "Gui/CustomWidget/ShowLogDelegate.h"
#include "GuiTestUtil.h"
#include "testing/Screenshot.h"

namespace {

// The status is a plain number so that tests can also pass one without a title. The two
// resolutions differ, so swapped axes would show up in the text. No job number is set here;
// appendLog() supplies it.
LOG::LogDetailInfo record(int status, int width, int height)
{
    LOG::LogDetailInfo info;
    info.m_status = static_cast<kovrel::ScanStatus>(status);
    info.m_startTime = QDateTime(QDate(2024, 3, 5), QTime(9, 8, 7));
    info.m_endTime = QDateTime(QDate(2024, 3, 5), QTime(9, 9, 1));
    info.m_deviceName = "RV470LQN";
    info.m_pages = 3;
    info.m_resolution = kovrel::Resolution(300, 600);
    info.m_colorMode = kovrel::ColorMode::Gray;
    info.m_source = kovrel::ScanSrc::Flatbed;
    info.m_paper = kovrel::PaperType::A4;
    info.m_width = width;
    info.m_height = height;
    return info;
}

TEST(ScanLog, EmptyUntilTheFirstRecord)
{
    ScanLogWidget log;
    // isHidden() and not isVisible(): the dialog has not been shown yet, and a child of a closed
    // window is never visible, whatever its own state is.
    EXPECT_FALSE(log.emptyLabel()->isHidden());
    EXPECT_EQ(log.emptyLabel()->text(), QString::fromUtf8("暂无日志内容"));
    log.setScannerName("RV470LQN");
    EXPECT_EQ(log.deviceLabel()->text(), QString::fromUtf8("扫描仪型号：RV470LQN"));

    // Records arrive while the dialog is closed.
    log.appendLog(record(4, 2480, 3508));
    // The same record again on purpose: equal records are kept as two entries and are told apart
    // by their number.
    log.appendLog(record(4, 2480, 3508));
    EXPECT_TRUE(log.emptyLabel()->isHidden());
    ASSERT_EQ(log.model()->rowCount(), 2);
    const QModelIndex second = log.model()->index(1, 0);
    EXPECT_EQ(ShowLogDelegate::entryTexts(log.model()->index(0, 0)).at(0), QString::fromUtf8("第1个扫描作业"));
    EXPECT_EQ(ShowLogDelegate::entryTexts(second).at(0), QString::fromUtf8("第2个扫描作业"));
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 10);
    // The width comes from the option and the height is fixed at 272, so the 10 given above is
    // ignored.
    EXPECT_EQ(log.listView()->itemDelegate()->sizeHint(option, second), QSize(300, 272));
    ASSERT_TRUE(guitest::showAndWait(&log));
    kovrel_testing::grabWidget(&log, "scanlog", "two-entries");
    log.hide();
}

TEST(ScanLog, EntryTexts)
{
    QStandardItemModel model;
    // Puts a record into a model directly, without appendLog(), and returns its index, since
    // entryTexts() reads the record through the index.
    auto add = [&](const LOG::LogDetailInfo& info) {
        auto* item = new QStandardItem();
        item->setData(QVariant::fromValue(info), ShowLogDelegate::RecordRole);
        model.appendRow(item);
        return model.index(model.rowCount() - 1, 0);
    };
    const QStringList done = ShowLogDelegate::entryTexts(add(record(4, 2480, 3508)));
    // The texts in the order in which they are drawn. The job number is 0 because these records
    // did not pass through appendLog().
    const QStringList expected = {
        QString::fromUtf8("第0个扫描作业"),
        QString::fromUtf8("扫描结果：完成"),
        QString::fromUtf8("开始时间：2024-03-05 09:08:07"),
        QString::fromUtf8("结束时间：2024-03-05 09:09:01"),
        QString::fromUtf8("设备型号：RV470LQN"),
        QString::fromUtf8("扫描页数：3"),
        QString::fromUtf8("扫描设置"),
        QString::fromUtf8("分辨率：300 x 600 dpi"),
        QString::fromUtf8("色彩模式：灰度"),
        QString::fromUtf8("文档来源：稿台"),
        QString::fromUtf8("扫描区域：A4"),
        QString::fromUtf8("扫描尺寸：2480px * 3508px"),
    };
    EXPECT_EQ(done, expected);

    // No short title, no size, no times.
    LOG::LogDetailInfo odd = record(5, 0, 3508);
    odd.m_startTime = QDateTime();
    odd.m_endTime = QDateTime();
    const QStringList texts = ShowLogDelegate::entryTexts(add(odd));
    EXPECT_EQ(texts.at(1), QString::fromUtf8("扫描结果："));
    EXPECT_EQ(texts.at(2), QString::fromUtf8("开始时间："));
    EXPECT_EQ(texts.at(3), QString::fromUtf8("结束时间："));
    // Without a usable width the size line falls back to the paper name, even though the height is
    // valid. The check below shows the same for a negative width.
    EXPECT_EQ(texts.at(11), QString::fromUtf8("扫描尺寸：A4"));
    EXPECT_EQ(ShowLogDelegate::entryTexts(add(record(4, -1, 10))).at(11), QString::fromUtf8("扫描尺寸：A4"));
}

TEST(ScanLog, EntryLayoutAndPainting)
{
    // The entry starts at y = 272, as the second row of a list would, so positions that forgot the
    // entry's own top would fail.
    const QVector<QRect> rects = ShowLogDelegate::getRects(QRect(0, 272, 340, 272));
    // One rect for the marker and then one for each of the 12 texts, so text i is drawn in rect i
    // + 1.
    ASSERT_EQ(rects.size(), 13);
    EXPECT_EQ(rects[0], QRect(0, 284, 4, 14));
    EXPECT_EQ(rects[1], QRect(19, 280, 337, 22));
    // Lines are 21 apart: the title starts at 8, and five lines later this one is at 8 + 5 * 21 =
    // 113. From rect 8 on, the settings are indented from 19 to 37 under their heading in rect 7.
    EXPECT_EQ(rects[6], QRect(19, 272 + 113, 337, 22));
    EXPECT_EQ(rects[7], QRect(19, 272 + 134, 337, 22));
    EXPECT_EQ(rects[8], QRect(37, 272 + 155, 337, 22));
    EXPECT_EQ(rects[12], QRect(37, 272 + 239, 337, 22));

    // The marker is red; an entry without a record draws nothing.
    QStandardItemModel model;
    auto* item = new QStandardItem();
    item->setData(QVariant::fromValue(record(4, 1, 1)), ShowLogDelegate::RecordRole);
    model.appendRow(item);
    model.appendRow(new QStandardItem("no record"));
    ShowLogDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 340, 272);
    QImage canvas(340, 272, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        delegate.paint(&painter, option, model.index(1, 0));
    }
    EXPECT_TRUE(guitest::colourBox(canvas, Qt::black).isNull());
    {
        QPainter painter(&canvas);
        delegate.paint(&painter, option, model.index(0, 0));
    }
    // The marker covers x 0 to 3 and y 12 to 25 in an entry at the top, so (2, 19) is inside it.
    EXPECT_EQ(QColor(canvas.pixel(2, 19)), QColor("#D2212B"));
    // 271 is the last pixel row of the 272-high entry, so the line belongs to this entry and not
    // to the next one.
    EXPECT_EQ(QColor(canvas.pixel(100, 271)), QColor("#dbdee4"));  // separator line at the bottom
}

}  // namespace
