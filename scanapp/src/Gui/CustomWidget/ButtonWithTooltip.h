// A push button that shows its tooltip text in its own balloon, left of its parent widget.
#pragma once

#include <QPushButton>

class QLabel;

class ButtonWithTooltip : public QPushButton {
    Q_OBJECT

public:
    explicit ButtonWithTooltip(QWidget* parent = nullptr);

    void showTips();
    void hideTips();

    QWidget* tipWindow() const { return m_tipWindow; }
    QLabel* tipLabel() const { return m_tipLabel; }

protected:
    bool event(QEvent* event) override;

private:
    QWidget* m_tipWindow = nullptr;
    QLabel* m_tipLabel = nullptr;
};
