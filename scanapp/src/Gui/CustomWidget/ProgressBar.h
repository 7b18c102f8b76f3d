// The scanner application's progress bar: the shared painted bar (widgets/ProgressBar.h) in the
// application's look, a rounded bar with a busy chunk of 202 pixels, and its percentage text.
#pragma once

#include <QString>

#include "widgets/ProgressBar.h"

class ProgressBar : public kovrel::widgets::ProgressBar {
    Q_OBJECT

public:
    explicit ProgressBar(QWidget* parent = nullptr);

    void setFormat(QString const& format) { m_format = format; }
    // The format with the percentage reached, value x 100 / maximum (0 when the maximum is 0).
    QString text() const;

    int chunkPos() const { return blockPos(); }
    int step() const { return blockStep(); }
    bool isBusyRunning() const { return timerActive(); }

private:
    QString m_format = "%1%";
};
