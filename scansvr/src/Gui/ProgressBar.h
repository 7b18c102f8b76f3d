// A self-painted progress bar: a filled part with the percentage, or a moving block while the range is empty.
#pragma once

#include <QBrush>
#include <QWidget>

class QTimer;

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    // Equal bounds make the bar busy (a moving block); value and block offset start again from 0.
    void setRange(int min, int max);
    void setMinimum(int min);
    void setMaximum(int max);
    // Stores the value and repaints at once.
    void setValue(int value);
    // show and hide also start and stop the busy block's timer.
    void show();
    void hide();

    int minimum() const { return m_nMin; }
    int maximum() const { return m_nMax; }
    int value() const { return m_nValue; }
    bool busy() const { return m_nMin == m_nMax; }
    int busyOffset() const { return m_nBusyOffset; }
    bool timerRunning() const;

public slots:
    // Advances the busy block by a twelfth of the width (back to the left after the right edge).
    void OnTimer();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    int m_nBusyOffset = 0;
    QTimer* m_pTimer;
    QBrush m_backBrush;
    QBrush m_barBrush;
};
