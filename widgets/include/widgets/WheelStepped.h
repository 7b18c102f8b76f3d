// A list or table that keeps a row position of its own (dx) and reports wheel turns instead of scrolling
// itself: a turn with a non-zero delta (eighths of a degree) goes to wheelRolled, where the face emits
// its signal; a zero delta scrolls the view as usual. stepByWheel is the one rule by which the pages
// turn such a report into a step: one row per turn whatever its size, bounded by the rows, with the
// view and its scroll bar outside the view following; showRow is the way back from that scroll bar.
// View is QListView or QTableWidget.
#pragma once

#include <QAbstractItemModel>
#include <QScrollBar>
#include <QWheelEvent>

namespace kovrel::widgets {

template <class View>
class WheelStepped : public View {
public:
    using View::View;

    int dx() const { return m_dx; }
    void setDx(int dx) { m_dx = dx; }
    void setDxForward() { ++m_dx; }
    void setDxBackward() { --m_dx; }

    // delta > 0 (turned away from the user) one row up, delta < 0 one row down, 0 nothing. Beyond the
    // first or last row the position stays there and nothing scrolls; otherwise the view shows the row
    // (in the current index's column, when there is a current index) and the bar takes the position.
    void stepByWheel(int delta, QScrollBar* bar)
    {
        const int rows = this->model() != nullptr ? this->model()->rowCount() : 0;
        if (delta == 0)
            return;
        if (delta > 0 && --m_dx < 0) {
            m_dx = 0;
            return;
        }
        if (delta < 0 && ++m_dx >= rows) {
            m_dx = rows - 1;
            return;
        }
        const QModelIndex current = this->currentIndex();
        if (current.isValid())
            this->scrollTo(this->model()->index(m_dx, current.column()), QAbstractItemView::EnsureVisible);
        bar->setValue(m_dx);
    }

    // The row an outside scroll bar asks for: the view shows it (its first column) and it becomes the position.
    void showRow(int row)
    {
        if (this->model() != nullptr)
            this->scrollTo(this->model()->index(row, 0), QAbstractItemView::EnsureVisible);
        m_dx = row;
    }

protected:
    // A wheel turn with a non-zero delta.
    virtual void wheelRolled(int delta) = 0;

    void wheelEvent(QWheelEvent* event) override
    {
        const int delta = event->angleDelta().y();
        if (delta == 0) {
            View::wheelEvent(event);
            return;
        }
        wheelRolled(delta);
        event->accept();
    }

private:
    int m_dx = 0;
};

}  // namespace kovrel::widgets
