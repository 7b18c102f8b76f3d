// The driver's paper-size table.
#pragma once

struct PaperSizeEntry {
    int code;
    int width;   // hundredths of a millimetre
    int height;  // hundredths of a millimetre
};

constexpr int kPaperSizeCount = 33;
extern const PaperSizeEntry g_PaperSizeList[kPaperSizeCount];
