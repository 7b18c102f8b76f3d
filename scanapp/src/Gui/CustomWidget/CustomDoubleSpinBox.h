// A titled number box of the scan area and margin dialogs: caption, divider, DoubleSpinBox.
#pragma once

#include <QWidget>

class DoubleSpinBox;
class QHBoxLayout;
class QLabel;

class CustomDoubleSpinBox : public QWidget {
    Q_OBJECT

public:
    explicit CustomDoubleSpinBox(QWidget* parent = nullptr);

    // Caption text; also the object name of the inner box.
    void setName(QString name);
    // Sets the value without any signal.
    void setValue(double value);
    double value() const;
    void setSingleStep(double step);
    void setRange(double min, double max);
    void setDecimals(int decimals);
    DoubleSpinBox* getDoubleSpinBox() const { return m_spinBox; }

signals:
    void valueChanged(double value);
    void editingFinished();

protected:
    // Refuses the keys + , and - in the box (scan-area values are never negative).
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QHBoxLayout* m_layout = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_divider = nullptr;
    DoubleSpinBox* m_spinBox = nullptr;
};
