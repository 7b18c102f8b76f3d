// A painted progress bar with a determinate mode and a moving busy chunk (minimum equal to maximum).
#pragma once

#include <QBrush>
#include <QWidget>

class QTimer;

class ProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit ProgressBar(QWidget* parent = nullptr);

    // Stores the range and sets the value to 0; equal bounds start the busy animation.
    void setRange(int min, int max);
    void setMinimum(int min);
    void setMaximum(int max);
    void setValue(int value);
    int value() const { return m_value; }
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    void show();
    void hide();
    void setFormat(QString const& format);
    // The format with the percentage reached (0 when the maximum is 0).
    QString text() const;

    int chunkPos() const { return m_chunkPos; }
    int step() const { return m_step; }
    bool isBusyRunning() const;

signals:
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void OnTimer();

private:
    QTimer* m_timer = nullptr;
    QBrush m_bgBrush{QColor(236, 241, 250)};
    QBrush m_chunkBrush{QColor(89, 136, 255)};
    int m_minimum = 0;
    int m_maximum = 100;
    int m_value = 0;
    int m_width = 0;
    int m_step = 0;
    int m_chunkWidth = 202;
    int m_chunkPos = -202;
    QString m_format = "%1%";
};
