// Number box of the scan settings: click focus only, no wheel, no context menu, and a pause for animations.
#pragma once

#include <QDoubleSpinBox>

class DoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit DoubleSpinBox(QWidget* parent = nullptr);

    // While true, clicks on the box neither focus nor step it (the settings form animates it).
    void setIsAnimation(bool on);
    bool isAnimation() const { return m_isAnimation; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // The wheel changes nothing and is passed on to the widgets behind.
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_isAnimation = false;
    Qt::FocusPolicy m_focusPolicy = Qt::ClickFocus;
};
