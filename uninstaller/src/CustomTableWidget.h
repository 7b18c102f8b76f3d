// The queue table: wheel turns are passed on as a signal instead of scrolling the table.
#pragma once

#include <QTableWidget>

class CustomTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit CustomTableWidget(QWidget* parent = nullptr);

    // The row that wheel scrolling has reached.
    int dx() const { return m_dx; }
    void setDx(int dx) { m_dx = dx; }
    void setDxForward() { ++m_dx; }
    void setDxBackward() { --m_dx; }

signals:
    void mouseWheelRolled(int delta);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_dx = 0;
};
