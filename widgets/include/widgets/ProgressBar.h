// The painted progress bar of the desktop programs: a filled part for a value in a range, or, while the
// range is empty (minimum equal to maximum), a block that a timer moves along the bar. How it looks and
// how the block moves is its Look, which each program gives (its face names the look and the accessors).
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace kovrel::widgets {

class ProgressBar : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QColor track;     // the bar's background
        QColor fill;      // the filled part and the busy block
        int tickMs;       // how often the busy block moves
        // true: a rounded track and fill (radius 4, antialiased), no outline; false: a square track
        // outlined with a one-pixel black line, filled from its second row to its bottom.
        bool rounded;
        // The percentage reached, value x 100 / (maximum - minimum), drawn in the middle: white once
        // the fill ends right of the middle, black before.
        bool showsPercent;
        int blockWidth;          // the busy block's width in pixels; 0: a sixth of the bar's width
        int blockStepDivisor;    // each tick the block moves the bar's width divided by this
        // true: past the right edge the block starts again just left of the bar, where every resize
        // also puts it; false: it starts again at 0 and a resize leaves it.
        bool blockEntersFromLeft;
    };

    ProgressBar(const Look& look, QWidget* parent);

    // Stores both bounds and sets the value and the block's place to 0; equal bounds start the
    // block's timer, others stop it.
    void setRange(int min, int max);
    void setMinimum(int min);
    void setMaximum(int max);
    // Stores the value, reports it and repaints at once.
    void setValue(int value);
    int value() const { return m_value; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    bool busy() const { return m_minimum == m_maximum; }
    // show and hide also start (while busy) and stop the block's timer.
    void show();
    void hide();

    // The left edge of the busy block, and how far it moves per tick at the current width.
    int blockPos() const { return m_blockPos; }
    int blockStep() const;
    bool timerActive() const;

public slots:
    // One tick of the busy block, only while the bar is visible.
    void OnTimer();

signals:
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A look whose block enters from the left puts it there again.
    void resizeEvent(QResizeEvent* event) override;

private:
    int blockWidth() const;
    // Where the block starts again after the right edge.
    int blockStart() const;

    Look m_look;
    QTimer* m_timer;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_value = 0;
    int m_blockPos = 0;
};

}  // namespace kovrel::widgets
