// An on/off switch: a rounded track with a sliding white knob.
#pragma once

#include <QColor>
#include <QWidget>

class StripeRadioSW : public QWidget {
    Q_OBJECT

public:
    explicit StripeRadioSW(QWidget* parent = nullptr);

    // Sets the state from code; no signal.
    void setChecked(bool on);
    bool isChecked() const { return m_on; }
    // Flips the state and emits buttonToggled with the new one.
    void clicked();

    double knobX() const { return m_knobX; }
    QColor trackColor() const { return m_color; }

signals:
    void buttonToggled(bool on);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Every release on the switch, of any button, toggles it.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double m_knobX = 3.5;
    double m_knobY = 2.5;
    QColor m_color{226, 236, 252};
    bool m_on = false;
};
