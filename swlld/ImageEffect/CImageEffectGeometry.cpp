// Page geometry of the engine: band-wise rescaling, turns and the paper-size lookups.
#include <cstdlib>
#include <cstring>

#include "CImageEffect.h"
#include "EngineRefusal.h"
#include "MyScale.h"
#include "PaperSizeList.h"
#include "scani_debug.h"

namespace {
constexpr UINT64 kScaleBandBudget = 104857600;  // bytes handed to the scaler at once (100 MiB)
// A source row turns into a destination column, so a plain row walk would jump a whole destination
// row per pixel; tiles keep those jumps within 64 rows at a time.
constexpr UINT64 kTile = 64;                    // quarter turns copy 64 x 64 pixel tiles
}  // namespace

// Scales an unpadded page by handing it to myScale in bands of rows, with offsets and row counts
// carried from band to band. outSize is read as the capacity of out and is not written back.
UINT8 CImageEffect::ScaleFullImage(UINT8* in, UINT64 inLen, UINT8* out, UINT64* outSize, UINT8 bytesPerPixel,
                                   UINT32 inWidth, UINT32 inHeight, UINT32 outWidth, UINT32 outHeight)
{
    scani_debug_msg("-->CImageEffect::ScaleFullImage(inWidth=%u, inHeight=%u, outWidth=%u, outHeight=%u)\n", inWidth,
                    inHeight, outWidth, outHeight);
    if (in == nullptr || out == nullptr || outSize == nullptr)
        return refuseNullPointer("ScaleFullImage");
    // Empty sizes would divide by zero below; only 1 and 3 bytes per pixel scale.
    if (inWidth == 0 || inHeight == 0 || outWidth == 0 || outHeight == 0 ||
        (bytesPerPixel != 1 && bytesPerPixel != 3))
        return refuseInvalidParameter("ScaleFullImage");
    const UINT64 inLB = static_cast<UINT64>(bytesPerPixel) * inWidth;
    const UINT64 outLB = static_cast<UINT64>(bytesPerPixel) * outWidth;
    if (inLen < inLB * inHeight || *outSize < outLB * outHeight) {
        scani_debug_msg("<--CImageEffect::ScaleFullImage() with ERROR_NoEnoughMemory\n");
        return ERROR_NoEnoughMemory;
    }
    // One band's sizes travel in 32-bit fields.
    if (inLB > 0xFFFFFFFFull || outLB > 0xFFFFFFFFull)
        return refuseInvalidParameter("ScaleFullImage");

    MY_SCALE_IMG_INFO band;
    // Clears the fields that are not set here. Widths, strides and channel data stay the same for
    // the whole page; the loop fills in just the heights and byte sizes.
    memset(&band, 0, sizeof(band));
    band.inputImgW = inWidth;
    band.outputImgW = outWidth;
    band.inChannels = bytesPerPixel;
    band.colorMode = bytesPerPixel == 1 ? 0 : 1;
    band.inDataLineByte = static_cast<UINT32>(inLB);
    band.outDataLineByte = static_cast<UINT32>(outLB);
    scani_debug_msg("CImageEffect::ScaleFullImage: inDataLineByte=%d, outDataLineByte=%d, inChannels=%d, colorMode=%d\n",
                    band.inDataLineByte, band.outDataLineByte, band.inChannels, band.colorMode);

    // The vertical ratio converts between input and output rows in the loop: vs above 1 enlarges,
    // below 1 shrinks.
    const float vs = static_cast<float>(outHeight) / static_cast<float>(inHeight);
    const float hs = static_cast<float>(outWidth) / static_cast<float>(inWidth);
    const UINT64 budget = kScaleBandBudget;

    UINT64 inOff = 0, outOff = 0, inDone = 0, outDone = 0;
    int ret = 0;
    int bandNo = 0;
    while (inDone < inHeight && outDone < outHeight) {
        const UINT64 remain = outLB * outHeight - outOff;
        UINT64 n, m;
        if (remain > budget) {
            // Picks input rows n first and derives output rows m from them. With both ratios 2 and
            // 20000 output bytes per row, n is 104857600 / 2 / 20000 / 2 = 1310 and m is 2620.
            n = static_cast<UINT64>(budget / vs / outLB / hs);
            m = static_cast<UINT64>(n * vs);
        } else {
            // The remaining output fits the budget, so the band aims at all of it and works back
            // to the input rows needed.
            m = remain / outLB;
            n = static_cast<UINT64>(m / vs);
        }
        // The input side has its own limit, which matters when shrinking, where a small output can
        // need a large input.
        if (inLB * n > budget) {
            n = budget / inLB;
            m = static_cast<UINT64>(n * vs);
            // When shrinking, n is taken back to what m whole output rows stand for. At 30000
            // input bytes per row and vs 0.5, n = 3495 gives m = 1747, and n becomes 3494, leaving
            // the odd row for the next band.
            if (vs < 1)
                n = static_cast<UINT64>(m / vs);
        }
        // Never read past the last input row; m follows the shortened band.
        if (n > inHeight - inDone) {
            n = inHeight - inDone;
            m = static_cast<UINT64>(n * vs);
        }
        // Keep every band within the output that is left, and stop rather
        // than loop when a band would produce nothing.
        if (m > outHeight - outDone)
            m = outHeight - outDone;
        if (n == 0 || m == 0)
            break;
        // A band whose output does not fit its 32-bit size field cannot be
        // scaled; it fails the page rather than being cut short.
        if (outLB * m > 0xFFFFFFFFull) {
            ret = -1;
            break;
        }
        band.inputImgH = static_cast<UINT32>(n);
        band.inDataByteSize = static_cast<UINT32>(inLB * n);
        band.outputImgH = static_cast<UINT32>(m);
        band.outDataByteSize = static_cast<UINT32>(outLB * m);
        ret = myScale(in + inOff, out + outOff, &band);
        scani_debug_msg("CImageEffect::ScaleFullImage: myScale(i=%d)(ret=%d) end ......\n", ++bandNo, ret);
        // A failed band fails the page: a later good band must not hide it.
        if (ret < 0)
            break;
        // Offsets and row counts move together and only after a good band, so inOff stays inLB *
        // inDone and outOff stays outLB * outDone.
        inOff += inLB * n;
        outOff += outLB * m;
        inDone += n;
        outDone += m;
        scani_debug_msg("CImageEffect::ScaleFullImage: inLinesCnt=%d, OutLinesCnt=%d, inDataOffset=%d, outDataOffset=%d\n",
                        static_cast<int>(inDone), static_cast<int>(outDone), static_cast<int>(inOff),
                        static_cast<int>(outOff));
    }
    if (ret < 0) {
        scani_debug_msg("<--CImageEffect::ScaleFullImage() with ERROR_ImageProcessFailed\n");
        return ERROR_ImageProcessFailed;
    }
    return ERROR_None;
}

// Turns an unpadded page in place. Note that height comes before width in the rotation calls, and
// that a failed allocation is reported as ERROR_NULL_Point.
UINT8 CImageEffect::Rotate180(UINT64 height, UINT64 width, UINT8 bitsPerPixel, UINT8* buf)
{
    scani_debug_msg("CImageEffect::Rotate_180(): start with height=%d, width=%d, depth=%d\n", static_cast<int>(height),
                    static_cast<int>(width), bitsPerPixel);
    if (buf == nullptr) {
        scani_debug_msg("CImageEffect::Rotate_180(): buf is NULL\n");
        return ERROR_NULL_Point;
    }
    // 1-bit rows must hold whole bytes, as for the quarter turns; a ragged
    // width would put the last pixels past the buffer.
    if (bitsPerPixel == 1 && width % 8 != 0)
        return refuseInvalidParameter("Rotate180");
    const UINT64 size = height * width * bitsPerPixel / 8;
    if (bitsPerPixel == 1) {
        // Bits cannot be swapped as easily as bytes, so a second page is built. It starts zeroed,
        // which lets the loop write set bits alone.
        UINT8* dst = static_cast<UINT8*>(calloc(size > 0 ? size : 1, 1));
        if (dst == nullptr) {
            scani_debug_msg("CImageEffect::Rotate_180(): pDstBits is NULL\n");
            return ERROR_NULL_Point;
        }
        const UINT64 rowBytes = width / 8;
        for (UINT64 r = 0; r < height; ++r) {
            for (UINT64 c = 0; c < width; ++c) {
                const UINT64 si = r * rowBytes * 8 + c;
                if (buf[si >> 3] & (0x80 >> (si & 7))) {
                    // Bit indexes count from the leftmost pixel, which is the top bit of a byte.
                    // On a page 2 high and 16 wide, pixel (0, 3) goes to bit 1 * 16 + 12 = 28,
                    // which is byte 3, mask 0x08.
                    const UINT64 di = (height - 1 - r) * rowBytes * 8 + (width - 1 - c);
                    dst[di >> 3] |= static_cast<UINT8>(0x80 >> (di & 7));
                }
            }
        }
        memcpy(buf, dst, size);
        free(dst);
    } else {
        // Depths other than 1, 24 and 32 are handled as single-byte pixels.
        const UINT64 px = bitsPerPixel == 24 ? 3 : (bitsPerPixel == 32 ? 4 : 1);
        const UINT64 count = size / px;
        // Reversing the pixel order of the whole buffer equals a half turn, as long as rows have
        // no padding. j is one past the end, so an empty page ends at once and the middle pixel of
        // an odd count stays.
        for (UINT64 i = 0, j = count; i + 1 < j; ++i, --j) {
            UINT8* a = buf + i * px;
            UINT8* b = buf + (j - 1) * px;
            for (UINT64 k = 0; k < px; ++k) {
                const UINT8 t = a[k];
                a[k] = b[k];
                b[k] = t;
            }
        }
    }
    scani_debug_msg("CImageEffect::Rotate_180(): completely\n");
    return ERROR_None;
}

namespace {

// Quarter turn of an unpadded page into dst. Counter-clockwise: source (r, c)
// lands at row width-1-c, column r; clockwise: at row c, column height-1-r.
void quarterTurn(const UINT8* src, UINT8* dst, UINT64 height, UINT64 width, UINT8 bits, bool clockwise)
{
    if (bits == 1) {
        // The destination is height pixels wide, so its row length comes from the source height.
        const UINT64 srcRow = width / 8;
        const UINT64 dstRow = height / 8;
        for (UINT64 r = 0; r < height; ++r) {
            for (UINT64 c = 0; c < width; ++c) {
                // Clear bits need no write because the caller passes a zeroed page.
                if (!(src[r * srcRow + (c >> 3)] & (0x80 >> (c & 7))))
                    continue;
                const UINT64 dr = clockwise ? c : width - 1 - c;
                const UINT64 dc = clockwise ? height - 1 - r : r;
                dst[dr * dstRow + (dc >> 3)] |= static_cast<UINT8>(0x80 >> (dc & 7));
            }
        }
        return;
    }
    const UINT64 px = bits / 8;
    for (UINT64 r0 = 0; r0 < height; r0 += kTile) {
        // Tiles at the right and bottom edges are cut to what is left of the page.
        const UINT64 r1 = r0 + kTile < height ? r0 + kTile : height;
        for (UINT64 c0 = 0; c0 < width; c0 += kTile) {
            const UINT64 c1 = c0 + kTile < width ? c0 + kTile : width;
            for (UINT64 r = r0; r < r1; ++r) {
                const UINT8* s = src + (r * width + c0) * px;
                for (UINT64 c = c0; c < c1; ++c, s += px) {
                    const UINT64 dr = clockwise ? c : width - 1 - c;
                    const UINT64 dc = clockwise ? height - 1 - r : r;
                    // For a page 2 high and 3 wide turned counter-clockwise, the top right pixel
                    // (0, 2) lands at row 0, column 0; turned clockwise, the top left pixel (0, 0)
                    // lands at row 0, column 1.
                    memcpy(dst + (dr * height + dc) * px, s, px);
                }
            }
        }
    }
}

// Shared body of both quarter turns: builds the turned page in scratch memory and copies it back
// over buf. The sizes are passed by value, so the caller has to exchange its own width and height
// afterwards.
UINT8 rotateQuarter(UINT64 height, UINT64 width, UINT8 bits, UINT8* buf, bool clockwise, const char* name)
{
    scani_debug_msg("CImageEffect::%s(): start with height=%d, width=%d, depth=%d\n", name, static_cast<int>(height),
                    static_cast<int>(width), bits);
    if (buf == nullptr) {
        scani_debug_msg("CImageEffect::%s(): buf is NULL\n", name);
        return ERROR_NULL_Point;
    }
    // Other depths are returned unchanged and reported as success.
    if (bits != 1 && bits != 8 && bits != 24 && bits != 32)
        return ERROR_None;
    // 1-bit rows must hold whole bytes both ways; such pages are refused.
    if (bits == 1 && (height % 8 != 0 || width % 8 != 0))
        return refuseInvalidParameter(name);
    const UINT64 size = height * width * bits / 8;
    UINT8* dst = static_cast<UINT8*>(calloc(size > 0 ? size : 1, 1));
    if (dst == nullptr) {
        scani_debug_msg("CImageEffect::%s(): pDstBits is NULL\n", name);
        return ERROR_NULL_Point;
    }
    quarterTurn(buf, dst, height, width, bits, clockwise);
    // Both orientations take the same number of bytes, so the turned page fits the original buffer
    // exactly.
    memcpy(buf, dst, size);
    free(dst);
    scani_debug_msg("CImageEffect::%s(): completely\n", name);
    return ERROR_None;
}

}  // namespace

// Turns counter-clockwise: the right edge of the page becomes its top.
UINT8 CImageEffect::Rotate90(UINT64 height, UINT64 width, UINT8 bitsPerPixel, UINT8* buf)
{
    return rotateQuarter(height, width, bitsPerPixel, buf, false, "Rotate90");
}

// Turns clockwise: the left edge of the page becomes its top.
UINT8 CImageEffect::Rotate270(UINT64 height, UINT64 width, UINT8 bitsPerPixel, UINT8* buf)
{
    return rotateQuarter(height, width, bitsPerPixel, buf, true, "Rotate270");
}

// Converts the pixel size to hundredths of a millimetre and looks it up in g_PaperSizeList. The
// orientation counts, since width is compared with width and height with height.
int CImageEffect::GetPaperSize(int widthPx, int heightPx, int dpi)
{
    scani_debug_msg("-->CImageEffect::GetPaperSize(imageWidth=%d, imageHeight=%d, imageRes=%d)\n", widthPx, heightPx,
                    dpi);
    // Without a resolution there is no size to match.
    if (dpi <= 0) {
        scani_debug_msg("<--CImageEffect::GetPaperSize(%d)\n", 0);
        return 0;
    }
    // An inch is 2540 units: 2480 pixels at 300 dpi give 20997. The product is formed in 64 bits
    // because an int would overflow above about 845000 pixels.
    const long long w = static_cast<long long>(widthPx) * 2540 / dpi;
    const long long h = static_cast<long long>(heightPx) * 2540 / dpi;
    int code = 0;
    for (const PaperSizeEntry& e : g_PaperSizeList) {
        // Both sides must differ by less than 2 mm. The loop does not stop at a match, so the last
        // matching entry decides; 0 means that none matched.
        if (llabs(w - e.width) < 200 && llabs(h - e.height) < 200)
            code = e.code;
    }
    scani_debug_msg("<--CImageEffect::GetPaperSize(%d)\n", code);
    return code;
}

// The reverse lookup. It returns 0 when the code is found and 1 when it is not, in which case
// width and height keep the caller's values. The sizes are in the table's hundredths of a
// millimetre, not in pixels.
int CImageEffect::GetPaperSize2(int code, int& width, int& height)
{
    scani_debug_msg("-->CImageEffect::GetPaperSize2(PaperSizeIdx=%d)\n", code);
    int found = 1;
    for (const PaperSizeEntry& e : g_PaperSizeList) {
        if (e.code == code) {
            width = e.width;
            height = e.height;
            found = 0;
        }
    }
    if (found == 0)
        scani_debug_msg("<--CImageEffect::GetPaperSize2(PaperWidth=%d, PaperHeight=%d)\n", width, height);
    return found;
}
