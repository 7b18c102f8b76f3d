// The image effect engine that the scanner driver runs over every raw page.
#pragma once

#include "lld_types.h"

// Page record of the driver layer: describes one raw page buffer (or one band
// of a page). Callers clear the whole record before filling it.
//
// Buffer layout: rows top to bottom, row y at byte y * ImageLineBytes, bytes
// past the pixels are padding. 24-bit pixels are three bytes in device order
// (R, G, B unless isBGR), 8-bit pixels one grey byte (0 black), 1-bit pixels
// packed eight to a byte, leftmost pixel in the top bit, a set bit white.
// Byte 0xFF is white in every depth.
struct ImageInfo {
    UINT8 BitsPerPixel;    // 1, 8 or 24
    UINT8 isBGR;           // 1: R and B adjustments are exchanged
    UINT8 isAlign32;       // 1: 1-bit conversion and crop pad to multiples of 32
    UINT32 ImageWidth;     // pixels per row
    UINT32 ImageHeight;    // rows
    UINT32 ImageLineBytes; // row stride in bytes
    UINT32 StartLine;      // page row of this buffer's first row (bands)
    UINT32 iResolution;    // dpi
    UINT16 Threshold;      // 0..255 black-and-white threshold; above 255: none
};

// Per-channel values: All applies to every channel (and alone to grey pages).
struct ST_BrightParam {
    int All, R, G, B;  // -100..100, 0 no change
};
struct ST_ContrastParam {
    int All, R, G, B;  // -100..100, 0 no change
};
// Curve choice per channel: 0 none, 1 exposure up, 2 exposure down,
// 3 high contrast, 4 inversion.
struct Color_Accoss {
    int All, R, G, B;
};

// The tone settings of a scan, applied by ColorAdjustAll.
struct AdjustParameter {
    ST_BrightParam Bright;
    ST_ContrastParam Contrast;
    Color_Accoss ColorCurve;
    int Gamma;         // tenths; 10 means no change
    int Threshold;     // 0..255; -1 chooses halftoning
    int Descreen;      // non-zero: descreen
    int ProcessLever;  // fading correction level 0..3
    int Opposite;      // non-zero: invert last
};

// Margin widths in pixels of the page.
struct St_EdgeEraseLen {
    int Left, Right, Top, Bottom;
};

// A point of a tone curve.
struct tag_POINT {
    INT64 x;
    INT64 y;
};

// Colour modes as the driver passes them to ColorAdjustAll.
enum {
    IMGEFFECT_MODE_BW = 0,
    IMGEFFECT_MODE_GRAY = 2,
    IMGEFFECT_MODE_COLOR = 4,
    IMGEFFECT_MODE_AUTOCOLOR = 8,
};

// Works in place on one page buffer at a time. Every operation returns a
// driver status code: ERROR_None (0), ERROR_ParameterInvalid (4),
// ERROR_NoEnoughMemory (14), ERROR_NULL_Point (20) or
// ERROR_ImageProcessFailed (32), and throws nothing. An engine has no locks:
// it belongs to one thread.
class CImageEffect {
public:
    CImageEffect();
    virtual ~CImageEffect();

    void resetRGBAccess();
    void SetDevicePlatform(int platform);

    // --- geometry -------------------------------------------------------
    // Scales an unpadded inWidth x inHeight page of 1 or 3 bytes per pixel
    // into out as outWidth x outHeight pixels, in bands of about 100 MiB.
    // *outSize is the capacity of out; it is read only.
    UINT8 ScaleFullImage(UINT8* in, UINT64 inLen, UINT8* out, UINT64* outSize, UINT8 bytesPerPixel,
                         UINT32 inWidth, UINT32 inHeight, UINT32 outWidth, UINT32 outHeight);
    // Turns an unpadded page in place; depths 1, 8, 24, 32. After a quarter
    // turn the page has width rows of height pixels.
    UINT8 Rotate90(UINT64 height, UINT64 width, UINT8 bitsPerPixel, UINT8* buf);   // counter-clockwise
    UINT8 Rotate180(UINT64 height, UINT64 width, UINT8 bitsPerPixel, UINT8* buf);
    UINT8 Rotate270(UINT64 height, UINT64 width, UINT8 bitsPerPixel, UINT8* buf);  // clockwise
    // Paper code of a page of the given pixels and dpi; 0 when none matches.
    static int GetPaperSize(int widthPx, int heightPx, int dpi);
    // Size of a paper code in hundredths of a millimetre; 0 found, 1 not.
    static int GetPaperSize2(int code, int& width, int& height);

    // --- tone and colour ------------------------------------------------
    UINT8 ConvertRGBtoGray(UINT8* data, ImageInfo& info, UINT64 len, UINT64* outLen);
    UINT8 ConvertGraytoBW(UINT8* data, ImageInfo& info, UINT64 len, UINT8 threshold, UINT64* outLen);
    UINT8 ConvertGraytoBWwithHalftone(UINT8* data, ImageInfo& info, UINT64 len, UINT64* outLen);
    UINT8 ConvertRGBtoBW(UINT8* data, ImageInfo& info, UINT64 len, int threshold, UINT64* outLen);
    void CreateGammaTable(UINT8 bits, double gamma);
    void CreateGammaTable();
    UINT8 GammaCorretion(UINT8* data, UINT64 len, UINT8 bits, double gamma);
    static void Bezier_Curve2(tag_POINT p0, tag_POINT p1, tag_POINT p2, tag_POINT& q);
    static void GetBrightTable(UINT8* table, int value);
    static void GetContrastTable(UINT8* table, int value);
    static void GetBrightAndContrastTable(UINT8* table, int bright, int contrast);
    static void swap_pix(UINT8* table, const UINT8* map);
    UINT8 DoBrightAndContrast(UINT8* data, UINT64 len, ImageInfo& info, ST_BrightParam bright,
                              ST_ContrastParam contrast);
    UINT8 DoBrightAndContrast(UINT8* data, UINT64 len, UINT32 lineBytes, UINT8 bits, int bright, int contrast);
    static void GetHighConsentTable(UINT8* table);
    static void GetExposureTable(double direction, UINT8* table);
    static void GetOppositeTable(UINT8* table);
    UINT8 ColorCurse_Ajust(UINT8* data, UINT64 len, ImageInfo& info, Color_Accoss curve);
    UINT8 ColorAdjustAll(int colourMode, ImageInfo& info, UINT8* data, AdjustParameter p);

    // --- page clean-up --------------------------------------------------
    UINT8 RemoveBackGround(ImageInfo& info, UINT8* data, char removeAuto, int specRGB, char tolerance,
                           char channelFlags);
    UINT8 ImgEdgeErase(UINT8* data, ImageInfo& info, St_EdgeEraseLen margins, int startLine, int pageHeight);
    UINT8 Denoise(UINT8* data, UINT64 len, ImageInfo& info, int level);
    UINT8 Descreen(UINT8* data, UINT64 len, ImageInfo& info);
    UINT8 CorrectFading(UINT8* data, UINT64 len, ImageInfo& info, int level);
    static void swapRGB(double& a, double& b);
    UINT8 ImgOpposite(UINT8* data, UINT64 len, UINT8 bitsPerPixel);

    // --- page algorithms ------------------------------------------------
    UINT8 DetectBlankPage(ImageInfo& info, UINT8* data, UINT32* isBlank);
    UINT8 DetectColor(ImageInfo& info, UINT8* data, int* isColor);
    UINT8 AutoCrop(ImageInfo& info, UINT8* data, UINT64* outLen);
    UINT8 AutoRotate(ImageInfo& info, UINT8* data, UINT64* outLen);
    UINT8 FillHole(ImageInfo& info, UINT8* data, UINT64* outLen);
    UINT8 IDCardScan(ImageInfo& info, UINT8* data, UINT64* outLen);
    UINT8 ColorCorrection(ImageInfo& info, UINT8* data, UINT64* outLen, int mode);
    UINT8 RemoveNoise(ImageInfo& info, UINT8* data, UINT64* outLen, int noiseSize, UINT8 threshold);

    // --- device line converters and helpers -----------------------------
    static UINT8 ConvertBGRPackedData(UINT32 lineBytes, UINT32 dataLen, UINT8* data);
    static UINT8 ConvertXRGBData(UINT32 lineBytes, UINT32 dataLen, UINT8* data, UINT32* outLen);
    static UINT8 ConvertInterlaceData(UINT32 lineBytes, UINT32 dataLen, UINT8* data);
    static UINT8 ConvertInterlaceMirroredData(UINT32 lineBytes, UINT32 dataLen, UINT8* data);
    static void ClearMemoryWithFree(UINT8* buf, UINT32 len);
    static void ClearMemoryWithDelete(UINT8* buf, UINT32 len);
    // Writes a top-down BMP file and information header (with a grey palette
    // for depths of 8 bits or less); 1 done, 0 when bufSize is too small.
    int GetBMPheader(int width, int height, int bitsPerPixel, int dpi, char* buf, UINT32 bufSize,
                     UINT32* headerSize);

    // State, public so that the driver and tests can inspect it.
    bool m_bIDscan;
    int m_iDevicePlatform;
    UINT8 m_PreCurveColor[256];
    UINT8 m_PreCurveGray[256];
    UINT8 m_GammaTable[256];
    UINT8 m_GammaBits;
    double m_Gamma;
    UINT8 m_RAccess[256];
    UINT8 m_GAccess[256];
    UINT8 m_BAccess[256];

private:
    void buildPreCurves();
    // Output geometry of a 1-bit conversion; false when the page is unusable.
    bool bwOutputSize(const ImageInfo& info, UINT64 len, UINT32& outW, UINT32& outH, UINT32& rowBytes) const;
};
