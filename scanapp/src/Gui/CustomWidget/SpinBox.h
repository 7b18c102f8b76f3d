// Whole-number box: click focus only; the mouse wheel changes nothing.
#pragma once

#include <QSpinBox>

class SpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit SpinBox(QWidget* parent = nullptr);

protected:
    // The wheel is passed on to the widgets behind.
    void wheelEvent(QWheelEvent* event) override;
};
