// Bounds on what one received file may make: pages per file and pixels per decoded page.
#pragma once

#include <cstdint>

// An A3 sheet (297 x 420 mm) at 1200 dpi, the largest page a device scans:
// 14032 x 19843 pixels.
constexpr int64_t kMaxPageSideA = (297 * 1200 * 10 + 253) / 254;
constexpr int64_t kMaxPageSideB = (420 * 1200 * 10 + 253) / 254;
constexpr int64_t kMaxPagePixels = kMaxPageSideA * kMaxPageSideB;

// Pages of one received file (a multi-page TIFF or PDF, a list of pages).
constexpr int kMaxPagesPerFile = 1000;

// Whether a page of width x height pixels may be decoded: both sides above
// 0 and no more pixels than an A3 page at 1200 dpi, in either orientation.
constexpr bool pageWithinBounds(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxPagePixels && height <= kMaxPagePixels &&
           width * height <= kMaxPagePixels;
}
