// A picture-adjustment control: caption and number box above a Slider, with a rate between the two.
#pragma once

#include <QWidget>

#include "Common/ScanOptions.h"

class DoubleSpinBox;
class QGridLayout;
class QLabel;
class QSpacerItem;
class Slider;

// The slider holds whole numbers; the number box shows slider value ÷ rate.
class CustomSlider : public QWidget {
    Q_OBJECT

public:
    explicit CustomSlider(QWidget* parent = nullptr);

    void setTitle(QString title);
    void setType(kovrel::AdjustItem type) { m_type = type; }
    kovrel::AdjustItem type() const { return m_type; }
    // Slider units per shown unit; 0 counts as 1. Call it before setRange.
    void setRate(unsigned int rate);
    void setRange(int min, int max);
    // Sets the slider (the number box follows) without valueChanged.
    void setValue(int value);
    int value() const;
    void setSpinBoxRange(double min, double max);
    // Sets the number box as a user would: the slider follows and valueChanged is emitted.
    void setSpinBoxValue(double value);

    Slider* slider() const { return m_slider; }
    DoubleSpinBox* spinBox() const { return m_spinBox; }

signals:
    void valueChanged(int value);

protected:
    // Gamma and threshold refuse + and -, the other kinds only +.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void sliderValueChanged(int value);
    void spinBoxValueChanged(double value);

private:
    QGridLayout* m_layout = nullptr;
    QLabel* m_label = nullptr;
    QSpacerItem* m_spacer = nullptr;
    DoubleSpinBox* m_spinBox = nullptr;
    Slider* m_slider = nullptr;
    double m_rate = 1.0;
    kovrel::AdjustItem m_type = kovrel::AdjustItem::Gamma;
};
