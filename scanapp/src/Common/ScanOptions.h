// Scan option enumerations (compression, multi-stream, merge, split, page order, ...), push-scan paper codes and value ranges.
#pragma once

#include <QMetaType>

#include "Common/ScanTypes.h"

namespace kovrel {

// JPEG compression level of the scan (ScanParams::comprLevel).
enum class CompressLevel : int {
    None = 0,
    Draft = 1,
    Good = 2,
    Better = 3,
    Best = 4,
    Advanced = 5,
};

// Multi-stream output (ImgProcParams::multiOutput).
enum class MultiType : int {
    Single = 0,
    ColorGray = 1,
    ColorBlackWhite = 2,
    GrayBlackWhite = 3,
    ColorGrayBlackWhite = 4,
};

// Several pages merged onto one sheet (ImgProcParams::imgMerge).
enum class ImgMerge : int {
    None = 0,
    TwoInOne = 1,
    FourInOne = 2,
    NineInOne = 3,
};

// One page split into several (ImgProcParams::imgSplit).
enum class ImgSplit : int {
    None = 0,
    TwoPages = 1,
    ThreePages = 2,
    Booklet = 3,
};

// Page order (ImgProcParams::imgSplitOrient).
enum class OriDocSeq : int {
    RightToLeft = 0,
    LeftToRight = 1,
    BottomToTop = 2,
    TopToBottom = 3,
};

// Colour-correction mode (ImgProcParams::colorCorrection); 0 occurs in templates but has no member.
enum class ColorCorrect : int {
    Image = 1,
    ImageText = 2,
    Text = 3,
};

// Image filter; no scan parameter stores it.
enum class FilterType : int {
    None = 0,
    Blur = 1,
    MoreBlur = 2,
    Sharp = 3,
    Sharper = 4,
    EdgeEmphasis = 5,
};

// Mass-conversion quality; no scan parameter stores it.
enum class MassConvert : int {
    Best = 0,
    Normal = 1,
    Draft = 2,
};

// Under-colour (background) removal (ImgProcParams::wipeColorType).
enum class UnderColorRemoval : int {
    None = 0,
    Main = 1,
};

// Noise removal switch (ImgProcParams::noiseSize).
enum class NoiseOPT : int {
    Off = 0,
    On = 1,
};

// Automatic or manual tone adjustment (ImgProcParams::manualAdj).
enum class AdjustMode : int {
    Auto = 0,
    Manual = 1,
};

// Which adjustment a slider control edits; a slider never given a kind edits gamma.
enum class AdjustItem : int {
    Gamma = 0,
    Contrast = 1,
    Brightness = 2,
    Threshold = 3,
};

// Paper code of byte 3 of the push-scan command.
enum class PushScanPaper : int {
    A4 = 0,
    A5 = 1,
    A5Long = 2,
    JisB5 = 3,
    FullFlatbed = 4,
    Letter = 5,
    Car = 6,
    Legal = 7,
    Folio = 8,
    IsoB5 = 9,
    A3 = 10,
    JisB4 = 11,
    JisB5Long = 12,
    A6 = 13,
    A6Long = 14,
    Statement = 15,
    StatementLong = 16,
    Executive = 17,
    Manual = 18,
    LetterLong = 19,
    Ledger = 20,
    K8 = 21,
    K16 = 22,
    K16Long = 23,
    Big16KLong = 24,
    A4Long = 25,
    Sra3 = 26,
    IsoB5Long = 27,
    Oficio = 28,
    AutoSize = 29,
    ExecutiveLong = 30,
    Big16K = 31,
    Code32 = 32,
    Code33 = 33,
    JisB6 = 34,
    JisB6Long = 35,
    K32 = 36,
    K32Long = 37,
    Big32K = 38,
    Big32KLong = 39,
    Postcard = 40,
    PostcardLong = 41,
    Inch4x6 = 42,
    Inch4x6Long = 43,
    Inch4x6LongAlt = 44,
    Quarto = 45,
    QuartoLong = 46,
    EnvMonarch = 47,
    EnvMonarchLong = 48,
    EnvDl = 49,
    EnvDlLong = 50,
    EnvC5 = 51,
    EnvC5Long = 52,
    EnvC6 = 53,
    EnvC6Long = 54,
    Env10 = 55,
    Env10Long = 56,
    EnvLongSize = 57,
};

// Number of push-scan paper codes (0..57).
constexpr int PushScanPaperCount = 58;

// Paper size of each push-scan paper code, indexed by the code.
// Codes 32 and 33 stand for the unnamed paper value 59; code 44 for 40, not 39.
constexpr int PushScanPaperSizes[PushScanPaperCount] = {
    1,  3,  4,  10, 57, 29, 23, 28, 26, 7,   // codes 0..9
    0,  9,  11, 5,  6,  33, 34, 24, 58, 30,  // codes 10..19
    27, 14, 15, 16, 18, 2,  32, 8,  31, 56,  // codes 20..29
    25, 17, 59, 59, 12, 13, 19, 20, 21, 22,  // codes 30..39
    36, 37, 38, 39, 40, 41, 42, 43, 44, 45,  // codes 40..49
    46, 47, 48, 49, 50, 51, 52, 53,          // codes 50..57
};

// Value range of one adjustment: minimum, maximum and the family's default value.
struct RangValue {
    int min = 0;
    int max = 0;
    int defValue = 0;
};

inline bool operator==(const RangValue& a, const RangValue& b)
{
    return a.min == b.min && a.max == b.max && a.defValue == b.defValue;
}
inline bool operator!=(const RangValue& a, const RangValue& b) { return !(a == b); }

}  // namespace kovrel

Q_DECLARE_METATYPE(kovrel::AdjustMode)
Q_DECLARE_METATYPE(kovrel::ColorCorrect)
Q_DECLARE_METATYPE(kovrel::CompressLevel)
Q_DECLARE_METATYPE(kovrel::ImgMerge)
Q_DECLARE_METATYPE(kovrel::ImgSplit)
Q_DECLARE_METATYPE(kovrel::MultiType)
Q_DECLARE_METATYPE(kovrel::NoiseOPT)
Q_DECLARE_METATYPE(kovrel::OriDocSeq)
Q_DECLARE_METATYPE(kovrel::UnderColorRemoval)
Q_DECLARE_METATYPE(kovrel::RangValue)
