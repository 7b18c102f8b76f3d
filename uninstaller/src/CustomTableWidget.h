// The queue table: wheel turns are passed on as a signal instead of scrolling the table
// (widgets/WheelStepped.h); dx is the row that wheel scrolling has reached.
#pragma once

#include <QTableWidget>

#include "widgets/WheelStepped.h"

class CustomTableWidget : public kovrel::widgets::WheelStepped<QTableWidget> {
    Q_OBJECT
public:
    explicit CustomTableWidget(QWidget* parent = nullptr);

signals:
    void mouseWheelRolled(int delta);

protected:
    void wheelRolled(int delta) override;
};
