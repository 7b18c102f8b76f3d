// Builds the colour lookup tables once, at load time, from their tone curves.
//
// Every table maps a node to out_k = T(x_k) - k * (T(x_k) - 127.5) * s, where
// x_k are the node's input values, T the table's grey-axis curve, s the
// node's saturation (max - min) / 255 and k the table's pull towards grey.
// Grey nodes (s = 0) therefore lie exactly on T, and the tables treat the
// three channels alike.
#include "ColorCorrectionTables.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Grey axis of the text table (node (i, i, i) gives this in all channels).
const int kWordGreyAxis[kColorLutNodes] = {0,   4,   10,  16,  22,  29,  36,  43,  51,  59,  68,
                                           76,  86,  95,  106, 116, 127, 138, 148, 158, 168, 177,
                                           186, 195, 203, 211, 218, 225, 232, 238, 244, 250, 255};

// Linear grey axis of the image and neutral tables: 8i - 1, ends at 0 and 255.
int linearAxis(int i)
{
    if (i == 0)
        return 0;
    if (i >= 32)
        return 255;
    return 8 * i - 1;
}

struct Pin {
    int a, b, c;
    int out[3];
};

std::vector<int> buildTable(const int* axis, double pull, const Pin* pins, int pinCount)
{
    std::vector<int> t(kColorLutSize);
    for (int a = 0; a < kColorLutNodes; ++a) {
        for (int b = 0; b < kColorLutNodes; ++b) {
            for (int c = 0; c < kColorLutNodes; ++c) {
                const int idx[3] = {a, b, c};
                const int hi = std::max({a, b, c});
                const int lo = std::min({a, b, c});
                const double sat = (colorLutNodeValue(hi) - colorLutNodeValue(lo)) / 255.0;
                int* node = &t[((a * kColorLutNodes + b) * kColorLutNodes + c) * 3];
                for (int k = 0; k < 3; ++k) {
                    const double tone = axis[idx[k]];
                    const double v = std::floor(tone - pull * (tone - 127.5) * sat + 0.5);
                    node[k] = static_cast<int>(std::min(255.0, std::max(0.0, v)));
                }
            }
        }
    }
    for (int p = 0; p < pinCount; ++p) {
        int* node = &t[((pins[p].a * kColorLutNodes + pins[p].b) * kColorLutNodes + pins[p].c) * 3];
        for (int k = 0; k < 3; ++k)
            node[k] = pins[p].out[k];
    }
    return t;
}

std::vector<int> linearAxisTable()
{
    std::vector<int> axis(kColorLutNodes);
    for (int i = 0; i < kColorLutNodes; ++i)
        axis[i] = linearAxis(i);
    return axis;
}

const std::vector<int>& imageTable()
{
    // Saturated primaries land at 236 / 19; the secondary (32, 32, 0) is
    // calibrated to (235, 236, 19).
    static const Pin pins[] = {{32, 32, 0, {235, 236, 19}}};
    static const std::vector<int> axis = linearAxisTable();
    static const std::vector<int> t = buildTable(axis.data(), 19.0 / 127.5, pins, 1);
    return t;
}

const std::vector<int>& neutralTable()
{
    static const std::vector<int> axis = linearAxisTable();
    static const std::vector<int> t = buildTable(axis.data(), 0.0, nullptr, 0);
    return t;
}

const std::vector<int>& wordTable()
{
    // Saturated primaries land at 241 / 14.
    static const std::vector<int> t = buildTable(kWordGreyAxis, 14.0 / 127.5, nullptr, 0);
    return t;
}

}  // namespace

const int* const rgb2srgb33_image = imageTable().data();
const int* const rgb2srgb33test = neutralTable().data();
const int* const rgb2srgb33_word = wordTable().data();
