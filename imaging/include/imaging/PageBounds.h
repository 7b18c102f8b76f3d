// Bounds on the pages that programs decode from files a device or a peer sends (the mailbox scan driver, the scan
// receiver and its JPEG tool), in one place: the largest page, the pages of one file, and what a JPEG frame's data
// can expand to. The expansion of a TIFF page's codecs is in TiffPageBounds.h.
//
// Every check here works on what a header claims and on the size of the data that is there, before a page's
// pixels are decoded or allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovrel {
namespace imaging {

// The most pixels a page may have: the largest page a device scans, A3 (297 x 420 mm) at its highest
// resolution, 1200 dpi, with a tenth more on each side for larger sheets (Ledger is 279 x 432 mm) and
// overscan: 15435 x 21827 pixels, in any shape, so that long pages fit as well.
inline constexpr std::uint64_t kMaxPageSideShort = (297 * 11 * 1200 + 253) / 254;
inline constexpr std::uint64_t kMaxPageSideLong = (420 * 11 * 1200 + 253) / 254;
inline constexpr std::uint64_t kMaxPagePixels = kMaxPageSideShort * kMaxPageSideLong;

// Pages of one received file (a multi-page TIFF or PDF, a list of pages).
inline constexpr int kMaxPagesPerFile = 1000;

// The pixels that all pages of one file may have together: one page of the largest size, and beyond it this
// many pixels per byte of the file. Scanned pages stay far below it (a text page in Group 4 at a few hundred
// pixels a byte, JPEG pages at a few dozen); the codecs' own bounds let a file of many tiny pages that claim
// large sizes make thousands of pixels a byte.
inline constexpr std::uint64_t kMostFilePixelsPerByte = 1024;

// The most bytes deflate data can expand to per byte: its longest match, 258 bytes, takes at least 2 bits.
inline constexpr std::uint64_t kDeflateMostPerByte = 1032;

// a x b, or the largest value where that does not fit 64 bits: the sizes a header claims are held so.
constexpr std::uint64_t timesOrMost(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// Whether a page of width x height pixels may be decoded: both sides above 0 and no more pixels than the
// largest page a device scans.
constexpr bool withinLargestPage(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && static_cast<std::uint64_t>(width) <= kMaxPagePixels &&
           static_cast<std::uint64_t>(height) <= kMaxPagePixels / static_cast<std::uint64_t>(width);
}

// Whether the pages of a file of fileBytes bytes may have `pixels` pixels together (see kMostFilePixelsPerByte).
constexpr bool filePixelsWithinBounds(std::uint64_t pixels, std::uint64_t fileBytes)
{
    return pixels <= kMaxPagePixels || pixels - kMaxPagePixels <= timesOrMost(fileBytes, kMostFilePixelsPerByte);
}

// What a JPEG frame header and the first scan's header say, and the bytes of the file from the first scan's
// data on.
struct JpegFrame {
    struct Component {
        int h = 1;  // sampling factors, 1 to 4
        int v = 1;
    };
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<Component> components;
    // Arithmetic coding: its data has no bound on what a byte can expand to.
    bool arithmetic = false;
    // A sequential frame whose first scan holds every component: its only scan, which must hold every block.
    bool oneScan = false;
    std::uint64_t dataBytes = 0;
};

// Why a JPEG frame cannot be decoded within bounds: more pixels than the largest page a device scans, more
// than its data can hold, or arithmetic coding. Empty when it can be decoded.
std::string jpegFrameRefusal(const JpegFrame& frame);

}  // namespace imaging
}  // namespace kovrel
