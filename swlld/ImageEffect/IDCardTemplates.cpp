// The label-block templates, drawn once at load time at 600 dpi and reduced
// to the other resolutions, so that all four show the same block.
//
// The block holds two label words one above the other, each four glyphs of
// about 3 mm drawn from strokes, in black on white.
#include "IDCardTemplates.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int kRows600 = 266;
constexpr int kCols600 = 286;
constexpr int kGlyph = 64;        // glyph box at 600 dpi (about 2.7 mm)
constexpr int kGlyphGap = 8;
constexpr int kStroke = 6;        // stroke width at 600 dpi (0.25 mm)
constexpr int kLineTop[2] = {40, 160};
constexpr int kLeft = 3;

// Draws one glyph of strokes chosen by a small deterministic generator.
void drawGlyph(cv::Mat& img, int x0, int y0, uint32_t& seed)
{
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    const cv::Scalar ink(0);
    const int strokes = 4 + next(3);
    for (int s = 0; s < strokes; ++s) {
        const int kind = next(4);
        const int a = next(kGlyph - kStroke);
        const int b = next(kGlyph - kStroke);
        const int len = kGlyph / 3 + next(kGlyph * 2 / 3);
        if (kind == 0) {  // horizontal stroke
            cv::line(img, {x0 + b, y0 + a}, {x0 + std::min(kGlyph - 1, b + len), y0 + a}, ink, kStroke);
        } else if (kind == 1) {  // vertical stroke
            cv::line(img, {x0 + a, y0 + b}, {x0 + a, y0 + std::min(kGlyph - 1, b + len)}, ink, kStroke);
        } else if (kind == 2) {  // falling stroke
            cv::line(img, {x0 + a / 2, y0 + b / 2}, {x0 + std::min(kGlyph - 1, a / 2 + len / 2),
                                                       y0 + std::min(kGlyph - 1, b / 2 + len)}, ink, kStroke);
        } else {  // enclosing box part
            cv::rectangle(img, {x0 + a / 3, y0 + b / 3}, {x0 + kGlyph - 1 - a / 4, y0 + kGlyph - 1 - b / 4}, ink,
                          kStroke);
        }
    }
}

cv::Mat drawBlock600()
{
    cv::Mat img(kRows600, kCols600, CV_8UC1, cv::Scalar(255));
    uint32_t seed = 20240814u;
    for (int line = 0; line < 2; ++line)
        for (int g = 0; g < 4; ++g)
            drawGlyph(img, kLeft + g * (kGlyph + kGlyphGap), kLineTop[line], seed);
    return img;
}

std::vector<unsigned char> makeTemplate(int rows, int cols)
{
    static const cv::Mat block = drawBlock600();
    cv::Mat t;
    if (rows == kRows600 && cols == kCols600)
        t = block;
    else
        cv::resize(block, t, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    return std::vector<unsigned char>(t.data, t.data + static_cast<size_t>(rows) * cols);
}

const std::vector<unsigned char>& bytes75()
{
    static const std::vector<unsigned char> b = makeTemplate(33, 36);
    return b;
}
const std::vector<unsigned char>& bytes150()
{
    static const std::vector<unsigned char> b = makeTemplate(70, 75);
    return b;
}
const std::vector<unsigned char>& bytes300()
{
    static const std::vector<unsigned char> b = makeTemplate(133, 143);
    return b;
}
const std::vector<unsigned char>& bytes600()
{
    static const std::vector<unsigned char> b = makeTemplate(kRows600, kCols600);
    return b;
}

}  // namespace

const IdCardTemplate gray_75 = {33, 36, bytes75().data()};
const IdCardTemplate gray_150 = {70, 75, bytes150().data()};
const IdCardTemplate gray_300 = {133, 143, bytes300().data()};
const IdCardTemplate gray_600 = {266, 286, bytes600().data()};

const IdCardTemplate* idCardTemplateFor(int dpi)
{
    switch (dpi) {
    case 75:
        return &gray_75;
    case 150:
    case 200:
        return &gray_150;
    case 300:
        return &gray_300;
    case 600:
        return &gray_600;
    default:
        return nullptr;
    }
}
