// The image effect engine: construction, device line converters and small helpers.
#include "CImageEffect.h"
#include "EngineRefusal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scani_debug.h"

CImageEffect::CImageEffect()
    : m_bIDscan(false), m_iDevicePlatform(11), m_GammaBits(24), m_Gamma(1.0)
{
    buildPreCurves();
    CreateGammaTable();
    resetRGBAccess();
}

CImageEffect::~CImageEffect() = default;

void CImageEffect::resetRGBAccess()
{
    for (int i = 0; i < 256; ++i) {
        m_RAccess[i] = static_cast<UINT8>(i);
        m_GAccess[i] = static_cast<UINT8>(i);
        m_BAccess[i] = static_cast<UINT8>(i);
    }
}

// The number selects the platform facts from which DetectBlankPage, AutoCrop and IDCardScan take
// thresholds, so it has to be set before those calls. They cast it to UINT8, so values that differ
// by 256 select the same facts.
void CImageEffect::SetDevicePlatform(int platform)
{
    scani_debug_msg("-->CImageEffect::SetDevicePlatform(%d)\n", platform);
    m_iDevicePlatform = platform;
}

UINT8 CImageEffect::ConvertBGRPackedData(UINT32 lineBytes, UINT32 dataLen, UINT8* data)
{
    scani_debug_msg("-->CImageEffect::ConvertBGRPackedData(lineBytes=%u, dataLen=%u)\n", lineBytes, dataLen);
    if (data == nullptr)
        return refuseNullPointer("ConvertBGRPackedData");
    if (lineBytes == 0)
        return refuseInvalidParameter("ConvertBGRPackedData");
    // Integer division drops an incomplete last row: 100 bytes at 30 per row give 3 rows, and the
    // last 10 bytes stay as they are.
    const UINT32 rows = dataLen / lineBytes;
    for (UINT32 y = 0; y < rows; ++y) {
        UINT8* p = data + static_cast<size_t>(y) * lineBytes;
        for (UINT32 x = 0; x < lineBytes / 3; ++x, p += 3) {
            const UINT8 t = p[0];
            p[0] = p[2];
            p[2] = t;
        }
    }
    return ERROR_None;
}

// Drops the fourth byte of each pixel and reverses the other three, packing the rows together
// without padding. With 8 bytes per row and 2 rows, 16 bytes become 12 and *outLen is 12; the 4
// bytes behind them keep their old contents.
UINT8 CImageEffect::ConvertXRGBData(UINT32 lineBytes, UINT32 dataLen, UINT8* data, UINT32* outLen)
{
    scani_debug_msg("-->CImageEffect::ConvertXRGBData(lineBytes=%u, dataLen=%u)\n", lineBytes, dataLen);
    if (data == nullptr || outLen == nullptr)
        return refuseNullPointer("ConvertXRGBData");
    if (lineBytes == 0)
        return refuseInvalidParameter("ConvertXRGBData");
    const UINT32 rows = dataLen / lineBytes;
    const UINT32 pixels = lineBytes / 4;
    size_t w = 0;
    // Writing never overtakes reading: each 4-byte pixel shrinks to 3 bytes.
    for (UINT32 y = 0; y < rows; ++y) {
        const UINT8* src = data + static_cast<size_t>(y) * lineBytes;
        for (UINT32 x = 0; x < pixels; ++x, src += 4) {
            // All three bytes are read before one is written, because the ranges overlap: at the
            // first pixel both positions are 0, and storing b2 would destroy b0.
            const UINT8 b0 = src[0], b1 = src[1], b2 = src[2];
            data[w++] = b2;
            data[w++] = b1;
            data[w++] = b0;
        }
    }
    *outLen = rows * pixels * 3;
    return ERROR_None;
}

namespace {

// Rewrites plane-ordered rows as 3-byte pixels (plane 1, plane 2, plane 0),
// in reverse pixel order when mirrored.
UINT8 convertInterlace(UINT32 lineBytes, UINT32 dataLen, UINT8* data, bool mirrored, const char* name)
{
    scani_debug_msg("-->CImageEffect::%s(lineBytes=%u, dataLen=%u)\n", name, lineBytes, dataLen);
    if (data == nullptr)
        return refuseNullPointer(name);
    if (lineBytes == 0)
        return refuseInvalidParameter(name);
    UINT8* scratch = static_cast<UINT8*>(malloc(lineBytes));
    if (scratch == nullptr) {
        scani_debug_msg("<--CImageEffect::%s(scratch) with ERROR_NULL_Point\n", name);
        return ERROR_NULL_Point;
    }
    const UINT32 rows = dataLen / lineBytes;
    // Each row holds three planes of n bytes one after the other. With 6 bytes per row n is 2, and
    // the first pixel takes bytes 2, 4 and 0, or 3, 5 and 1 when mirrored.
    const UINT32 n = lineBytes / 3;
    for (UINT32 y = 0; y < rows; ++y) {
        UINT8* row = data + static_cast<size_t>(y) * lineBytes;
        // The planes are read from a copy, since the first pixel written already overwrites bytes
        // of plane 0 that later pixels need.
        memcpy(scratch, row, lineBytes);
        for (UINT32 m = 0; m < n; ++m) {
            const UINT32 j = mirrored ? n - 1 - m : m;
            row[3 * m] = scratch[n + j];
            row[3 * m + 1] = scratch[2 * n + j];
            row[3 * m + 2] = scratch[j];
        }
    }
    CImageEffect::ClearMemoryWithFree(scratch, lineBytes);
    return ERROR_None;
}

}  // namespace

UINT8 CImageEffect::ConvertInterlaceData(UINT32 lineBytes, UINT32 dataLen, UINT8* data)
{
    return convertInterlace(lineBytes, dataLen, data, false, "ConvertInterlaceData");
}

UINT8 CImageEffect::ConvertInterlaceMirroredData(UINT32 lineBytes, UINT32 dataLen, UINT8* data)
{
    return convertInterlace(lineBytes, dataLen, data, true, "ConvertInterlaceMirroredData");
}

namespace {
// Overwrites a buffer with ones, then zeros, through a volatile pointer so the
// writes are not dropped before the buffer is released.
void wipe(UINT8* buf, UINT32 len)
{
    volatile UINT8* p = buf;
    for (UINT32 i = 0; i < len; ++i)
        p[i] = 0xFF;
    for (UINT32 i = 0; i < len; ++i)
        p[i] = 0x00;
}
}  // namespace

// For malloc buffers only, as it ends in free; ClearMemoryWithDelete is the counterpart for new[].
// len must not exceed the allocation, and bytes past len are released without being wiped.
void CImageEffect::ClearMemoryWithFree(UINT8* buf, UINT32 len)
{
    if (buf == nullptr)
        return;
    wipe(buf, len);
    free(buf);
}

void CImageEffect::ClearMemoryWithDelete(UINT8* buf, UINT32 len)
{
    if (buf == nullptr)
        return;
    wipe(buf, len);
    delete[] buf;
}

namespace {
void putU16(char* p, unsigned v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
}
// Shifting stores the lowest byte first on every host, as the BMP format requires: 1078 (0x436)
// becomes 36 04 00 00.
void putU32(char* p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

int CImageEffect::GetBMPheader(int width, int height, int bitsPerPixel, int dpi, char* buf, UINT32 bufSize,
                               UINT32* headerSize)
{
    // The header size follows from the palette: 54 + 1024 = 1078 bytes at 8 bits, 62 at 1 bit and
    // 54 at 24 bits.
    const UINT32 entries = bitsPerPixel == 8 ? 256 : (bitsPerPixel < 8 ? 2 : 0);
    const UINT32 hdr = 54 + 4 * entries;
    if (bufSize < hdr || buf == nullptr) {
        printf("ulHeaderSize > nBufferSize");
        return 0;
    }
    // BMP rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, which round up to 8 words
    // or 32 bytes. The image data written after the header needs this same stride.
    const UINT32 rowBytes = static_cast<UINT32>(((width * bitsPerPixel + 31) / 32) * 4);
    const UINT32 imageSize = static_cast<UINT32>(height) * rowBytes;
    const UINT32 ppm = static_cast<UINT32>(static_cast<int>(39.374 * dpi));

    memset(buf, 0, hdr);
    // BITMAPFILEHEADER (14 bytes)
    buf[0] = 'B';
    buf[1] = 'M';
    putU32(buf + 2, hdr + imageSize);  // file size
    putU32(buf + 10, hdr);             // data offset
    // BITMAPINFOHEADER (40 bytes)
    putU32(buf + 14, 40);
    putU32(buf + 18, static_cast<UINT32>(width));
    putU32(buf + 22, static_cast<UINT32>(-height));  // negative: rows top-down
    putU16(buf + 26, 1);                             // planes
    putU16(buf + 28, static_cast<unsigned>(bitsPerPixel));
    putU32(buf + 30, 0);  // no compression
    putU32(buf + 34, imageSize);
    putU32(buf + 38, ppm);
    putU32(buf + 42, ppm);
    putU32(buf + 46, entries);
    putU32(buf + 50, 0);
    // Grey palette: entry i = i * 255 / (entries - 1) in blue, green, red.
    for (UINT32 i = 0; i < entries; ++i) {
        // With 2 entries this gives 0 and 255, black and white; with 256 it gives i itself. The
        // loop does not run when entries is 0, so the divisor is never 0 or below.
        const UINT8 g = static_cast<UINT8>(i * 255 / (entries - 1));
        buf[54 + 4 * i] = static_cast<char>(g);
        buf[54 + 4 * i + 1] = static_cast<char>(g);
        buf[54 + 4 * i + 2] = static_cast<char>(g);
        buf[54 + 4 * i + 3] = 0;
    }
    if (headerSize != nullptr)
        *headerSize = hdr;
    return 1;
}
