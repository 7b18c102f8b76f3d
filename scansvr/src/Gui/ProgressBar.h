// The receiver's progress bar: the shared painted bar (widgets/ProgressBar.h) in the receiver's look, a
// filled part with its percentage, or a block of a sixth of the width while the range is empty.
#pragma once

#include "widgets/ProgressBar.h"

class ProgressBar : public kovrel::widgets::ProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    int busyOffset() const { return blockPos(); }
    bool timerRunning() const { return timerActive(); }
};
