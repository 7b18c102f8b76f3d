// The wheel-stepped list and table: wheel turns reported instead of scrolled, one row per step within
// the rows, the view and its outside scroll bar following, and the way back from the scroll bar.
#include <QCoreApplication>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "widgets/WheelStepped.h"

namespace {

using kovrel::widgets::WheelStepped;

template <class View>
class Recorder : public WheelStepped<View> {
public:
    using WheelStepped<View>::WheelStepped;
    std::vector<int> rolled;

protected:
    void wheelRolled(int delta) override { rolled.push_back(delta); }
};

// A list and a table of 20 rows 20 pixels high in a view 100 pixels high, with an outside bar 0 .. 19.
struct Views {
    QStandardItemModel model;
    Recorder<QListView> list;
    Recorder<QTableWidget> table;
    QScrollBar bar;

    Views()
    {
        for (int r = 0; r < 20; ++r)
            model.appendRow(new QStandardItem(QString("row %1").arg(r)));
        list.setModel(&model);
        list.resize(200, 100);
        table.setColumnCount(1);
        table.setRowCount(20);
        table.resize(200, 100);
        for (int r = 0; r < 20; ++r) {
            table.setItem(r, 0, new QTableWidgetItem(QString("row %1").arg(r)));
            table.setRowHeight(r, 20);
        }
        bar.setRange(0, 19);
    }
};

template <class View>
void checkSteps(Recorder<View>& view, QScrollBar& bar)
{
    struct Case {
        int start;
        int delta;
        int dx;
        int barValue;  // -1: the bar is left alone
    };
    const Case cases[] = {
        {5, -120, 6, 6},  {5, 120, 4, 4},   {5, -1, 6, 6},   {5, 480, 4, 4},  // one row whatever the size
        {0, 120, 0, -1},  {19, -120, 19, -1},                                   // ends: stays, nothing scrolls
        {5, 0, 5, -1},                                                          // no turn
    };
    for (const Case& c : cases) {
        view.setDx(c.start);
        bar.setValue(-1 == c.barValue ? 3 : 0);
        const int before = bar.value();
        view.stepByWheel(c.delta, &bar);
        EXPECT_EQ(view.dx(), c.dx) << c.start << " " << c.delta;
        EXPECT_EQ(bar.value(), c.barValue < 0 ? before : c.barValue) << c.start << " " << c.delta;
    }
    // With a current index the view shows the row in its column.
    view.setCurrentIndex(view.model()->index(0, 0));
    view.setDx(14);
    view.stepByWheel(-120, &bar);
    EXPECT_FALSE(view.viewport()->rect().intersected(view.visualRect(view.model()->index(15, 0))).isEmpty());
    // The way back: the bar's value becomes the position and is shown.
    view.showRow(2);
    EXPECT_EQ(view.dx(), 2);
    EXPECT_FALSE(view.viewport()->rect().intersected(view.visualRect(view.model()->index(2, 0))).isEmpty());
}

TEST(WheelStepped, StepsOneRowWithinTheRows)
{
    Views views;
    views.list.show();
    views.table.show();
    {
        SCOPED_TRACE("list");
        checkSteps(views.list, views.bar);
    }
    {
        SCOPED_TRACE("table");
        checkSteps(views.table, views.bar);
    }
}

TEST(WheelStepped, TurnsAreReportedAndOnlyAZeroDeltaScrolls)
{
    Views views;
    views.list.show();
    const auto wheel = [&views](int delta) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(views.list.viewport(), &event);
    };
    wheel(-120);
    wheel(240);
    EXPECT_EQ(views.list.rolled, (std::vector<int>{-120, 240}));
    EXPECT_EQ(views.list.verticalScrollBar()->value(), 0);
    EXPECT_EQ(views.list.dx(), 0);  // the report moves nothing by itself
    wheel(0);
    EXPECT_EQ(views.list.rolled.size(), 2u);
}

}  // namespace
