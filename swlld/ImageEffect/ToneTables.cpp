// The halftone matrices and the low-resolution tone curve.
//
// The matrix is an ordered (Bayer) dither of 128 x 128 ranks mapped evenly
// onto the levels 1..255; its first row is then brought to the calibrated
// start by exchanging each of its first sixteen entries with the nearest
// other cell that holds the wanted level, which keeps every level's count.
#include "ToneTables.h"

#include <algorithm>
#include <cstdlib>

namespace {

const uint8_t kFirstRowStart[16] = {15, 200, 37, 128, 8, 199, 48, 112, 253, 75, 193, 13, 106, 149, 129, 203};

struct Matrix {
    uint8_t v[kHalftoneSize][kHalftoneSize];
};

// Rank of a cell in the recursive Bayer order of a 2^bits square: the finest
// 2 x 2 position gives the most significant digit, so neighbours differ most.
int bayerRank(int x, int y, int bits)
{
    int rank = 0;
    for (int b = 0; b < bits; ++b) {
        const int xb = (x >> b) & 1;
        const int yb = (y >> b) & 1;
        // 2 x 2 pattern: (0,0)=0, (1,1)=1, (1,0)=2, (0,1)=3
        const int q = (xb == yb) ? (xb ? 1 : 0) : (xb ? 2 : 3);
        rank = rank * 4 + q;
    }
    return rank;
}

Matrix buildHalftone()
{
    Matrix m;
    constexpr int cells = kHalftoneSize * kHalftoneSize;
    for (int y = 0; y < kHalftoneSize; ++y)
        for (int x = 0; x < kHalftoneSize; ++x)
            m.v[y][x] = static_cast<uint8_t>(1 + bayerRank(x, y, 7) * 255 / cells);

    for (int j = 0; j < 16; ++j) {
        const uint8_t want = kFirstRowStart[j];
        if (m.v[0][j] == want)
            continue;
        // Nearest cell (wrapping around, as the pattern repeats) that holds
        // the wanted level, outside the part of the first row already fixed.
        int best = -1, bestY = 0, bestX = 0;
        for (int y = 0; y < kHalftoneSize; ++y) {
            for (int x = 0; x < kHalftoneSize; ++x) {
                if (m.v[y][x] != want || (y == 0 && x < 16))
                    continue;
                const int dy = std::min(y, kHalftoneSize - y);
                const int ddx = std::abs(x - j);
                const int dx = std::min(ddx, kHalftoneSize - ddx);
                const int d = dx * dx + dy * dy;
                if (best < 0 || d < best) {
                    best = d;
                    bestY = y;
                    bestX = x;
                }
            }
        }
        m.v[bestY][bestX] = m.v[0][j];
        m.v[0][j] = want;
    }
    return m;
}

Matrix lowerTo253(const Matrix& in)
{
    Matrix m = in;
    for (auto& row : m.v)
        for (auto& e : row)
            if (e > 253)
                e = 253;
    return m;
}

const Matrix& halftone()
{
    static const Matrix m = buildHalftone();
    return m;
}

const Matrix& halftone9086()
{
    static const Matrix m = lowerTo253(halftone());
    return m;
}

}  // namespace

const uint8_t (&halftoneTable)[kHalftoneSize][kHalftoneSize] = halftone().v;
const uint8_t (&halftoneTable_9086)[kHalftoneSize][kHalftoneSize] = halftone9086().v;

const uint8_t LUT[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   2,   2,   2,
    2,   2,   3,   3,   3,   4,   4,   4,   4,   5,   5,   6,   6,   6,   7,   7,
    8,   8,   8,   9,   9,   10,  10,  11,  12,  12,  13,  13,  14,  15,  15,  16,
    17,  17,  18,  19,  20,  20,  21,  22,  23,  24,  25,  26,  26,  27,  28,  29,
    30,  31,  32,  33,  34,  35,  36,  37,  39,  40,  41,  42,  43,  44,  45,  47,
    48,  49,  50,  52,  53,  54,  55,  57,  58,  59,  61,  62,  63,  65,  66,  67,
    69,  70,  72,  73,  75,  76,  78,  79,  81,  82,  84,  85,  87,  88,  90,  91,
    93,  95,  96,  98,  100, 101, 103, 104, 106, 108, 109, 111, 113, 115, 116, 118,
    120, 122, 123, 125, 127, 129, 130, 132, 134, 136, 138, 139, 141, 143, 145, 147,
    149, 150, 152, 154, 156, 158, 160, 162, 164, 166, 167, 169, 171, 173, 175, 177,
    179, 181, 183, 185, 187, 189, 191, 193, 195, 197, 199, 201, 203, 205, 207, 209,
    211, 213, 215, 217, 219, 221, 223, 225, 227, 229, 231, 233, 235, 237, 239, 241,
    243, 245, 247, 249, 251, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};
