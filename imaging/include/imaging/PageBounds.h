// Bounds on the pages that programs decode from files a device or a peer sends (the mailbox scan driver, the scan
// receiver and its JPEG tool), in one place: the largest page, the pages of one file and their page images
// together, and what a JPEG frame's data can expand to. The expansion of a TIFF page's codecs is in TiffPageBounds.h.
//
// Every check here works on what a header claims and on the size of the data that is there, before a page's
// pixels are decoded or allocated.
#pragma once

#include <cstddef>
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

// The page images that the pages of one file make together, in bytes as they are written: BMP files of a bit a
// pixel for black and white, a byte for grey, three for colour, each with its headers and palette and its rows
// padded to whole 4-byte words (Bmp.h, fileBytes). Each page is bounded by what its own data can expand to
// (TiffPageBounds.h), but a blank page costs its codec little (a fax-coded row one bit): a file of many pages may
// make this much and no more. 1000 black-and-white A4 pages at 600 dpi make 4.4 GB, 300 colour A4 pages at 300 dpi
// 7.8 GB, the largest page in colour 1 GB; a page a pixel wide takes 4 bytes a row.
inline constexpr std::uint64_t kMaxFileImageBytes = std::uint64_t(8) << 30;

// The most bytes a genuine received file of each kind holds, so that nothing larger is copied for work. A JPEG
// holds one page, whose data stays below its page image at 24 bits. A TIFF holds pages whose page images stay
// within kMaxFileImageBytes; stored at up to 16 bits a sample that is twice as much. A PDF of scanned pages holds
// their images compressed, at most as many bytes as their page images. Any other image (BMP, PNG) holds one page
// at up to 8 bytes a pixel (16-bit RGBA).
inline constexpr std::uint64_t kMaxJpegFileBytes = kMaxPagePixels * 3;
inline constexpr std::uint64_t kMaxTiffFileBytes = 2 * kMaxFileImageBytes;
inline constexpr std::uint64_t kMaxPdfFileBytes = kMaxFileImageBytes;
inline constexpr std::uint64_t kMaxImageFileBytes = kMaxPagePixels * 8;

// The separate pieces of data (runs of bytes that no strip or tile links to the next) that the pages of one TIFF
// file may lie in: each page of a genuine file lies in one piece, or in one a strip when its writer leaves gaps
// between strips, so that 1000 pages of 4000 strips fit. Pieces are counted by keeping them (16 bytes each), so
// that the data the pages share is counted once.
inline constexpr std::size_t kMaxDataPieces = std::size_t(1) << 22;

// The strips and tiles the pages of one TIFF file may have together, a table that several pages share counted
// once: 1000 A4 pages at 600 dpi in strips of a row each fit. Checking a file reads no more table entries than
// this, whatever the file's size.
inline constexpr std::uint64_t kMaxFileStriles = std::uint64_t(1) << 23;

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

// Whether the pages of one file may make page images of `bytes` bytes together (see kMaxFileImageBytes).
constexpr bool fileImagesWithinBounds(std::uint64_t bytes)
{
    return bytes <= kMaxFileImageBytes;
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
