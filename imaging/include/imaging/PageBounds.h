// Bounds on what one received file may make (the scan receiver and the JPEG tool): pages per file and pixels per decoded page.
#pragma once

#include <cstdint>

// An A3 sheet (297 x 420 mm) at 1200 dpi, the largest page a device scans:
// 14032 x 19843 pixels.
constexpr int64_t kMaxPageSideA = (297 * 1200 * 10 + 253) / 254;
constexpr int64_t kMaxPageSideB = (420 * 1200 * 10 + 253) / 254;

// Pages of one received file (a multi-page TIFF or PDF, a list of pages).
constexpr int kMaxPagesPerFile = 1000;

// Whether a page of width x height pixels may be decoded: both sides above 0
// and the page no larger than an A3 page at 1200 dpi, upright or turned.
constexpr bool pageWithinBounds(int64_t width, int64_t height)
{
    const int64_t longer = width > height ? width : height;
    const int64_t shorter = width > height ? height : width;
    return shorter > 0 && longer <= kMaxPageSideB && shorter <= kMaxPageSideA;
}
