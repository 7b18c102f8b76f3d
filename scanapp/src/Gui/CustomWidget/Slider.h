// Horizontal slider of the picture adjustments; the mouse wheel moves nothing.
#pragma once

#include <QSlider>

class Slider : public QSlider {
    Q_OBJECT

public:
    using QSlider::QSlider;

protected:
    // The wheel is passed on to the widgets behind.
    void wheelEvent(QWheelEvent* event) override;
};
