// A row with a text, an optional tips icon with its balloon, and an on/off switch.
#pragma once

#include <QRect>
#include <QWidget>

class QLabel;
class QTimer;
class StripeRadioSW;
class TipsWidget;

class StripeRadioButton : public QWidget {
    Q_OBJECT

public:
    explicit StripeRadioButton(QWidget* parent = nullptr);
    StripeRadioButton(QString text, QWidget* parent = nullptr);
    ~StripeRadioButton() override;

    void setText(QString text);
    // Makes the balloon on the first call (a top-level window owned by this row), then sets its text.
    void setTips(QString text);
    // Shows the tips icon; without it the icon stays empty.
    void showIcon();
    // Shows the balloon with its arrow on the icon's top edge, if it exists and is hidden.
    void showTips();
    // Starts the 100 ms check that hides the balloon once the pointer is on neither it nor the icon.
    void hideTips();

    StripeRadioSW* m_switch = nullptr;

    TipsWidget* tips() const { return m_tips; }
    QLabel* tipIcon() const { return m_tipIcon; }
    QTimer* timer() const { return m_timer; }

signals:
    void buttonToggled(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void OnTimer();

private:
    void initUI();
    void setIcon(const char* path);

    QLabel* m_textLabel = nullptr;
    TipsWidget* m_tips = nullptr;
    QLabel* m_tipIcon = nullptr;
    QString m_text;
    QTimer* m_timer = nullptr;
    // The icon's place on the screen when the balloon was shown.
    QRect m_iconPlace;
};
