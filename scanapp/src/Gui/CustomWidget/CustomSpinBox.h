// A titled whole-number box without arrow buttons (the scaling percentage).
#pragma once

#include <QWidget>

// Wraps a SpinBox and its caption in one widget; the value and limits live in the box, not in
// fields here.
class QHBoxLayout;
class QLabel;
class SpinBox;

class CustomSpinBox : public QWidget {
    Q_OBJECT

public:
    explicit CustomSpinBox(QWidget* parent = nullptr);

    int minimum() const;
    void setMinimum(int min);
    int maximum() const;
    void setMaximum(int max);
    void setRange(int min, int max);
    void setValue(int value);
    int value() const;
    void setTitle(QString const& title);
    void setSuffix(QString const& suffix);
    SpinBox* spinBox() const { return m_spinBox; }

signals:
    // Carries no value, so a listener reads value(); it can also fire when the number is
    // unchanged.
    void editingFinished();

private:
    QHBoxLayout* m_layout = nullptr;
    QLabel* m_label = nullptr;
    SpinBox* m_spinBox = nullptr;
};
