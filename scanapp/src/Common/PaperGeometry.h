// Paper geometry: the paper-size table, size queries in mm/inch/pixel, the scan-area record and window centring.
#pragma once

#include <QMap>
#include <QMetaType>
#include <QSizeF>

#include "Common/ScanTypes.h"

class QWidget;

namespace kovrel {

// Width x height in millimetres of the 37 papers that have a size. Built once,
// never changed. Read it through the size queries below.
extern const QMap<PaperType, QSizeF>& PaperMap;

// The large flatbed (297 x 432 mm, 11.69 x 17 in) and the long feeder page (297 x 1000 mm).
constexpr double LargeFlatbedWidthMM = 297.0;
constexpr double LargeFlatbedHeightMM = 432.0;
constexpr double LargeFlatbedWidthInch = 11.69;
constexpr double LargeFlatbedHeightInch = 17.0;
constexpr double LongFeederPageHeightMM = 1000.0;

// Size queries. A paper without a table entry answers -1 mm in each dimension
// (-1/25.4 inch, -1 x dpi / 25.4 truncated pixels); callers treat negative sizes as none.
// largeFlatbed: the profile's m_isSupportA3 (a 297 x 432 mm flatbed); false without a profile.

// Size in millimetres; Flatbed with largeFlatbed gives 297 x 432.
QSizeF getMM(PaperType paper, bool largeFlatbed, ScanSrc source);
// Size in inches; Flatbed with largeFlatbed gives exactly 11.69 x 17.
QSizeF getInch(PaperType paper, bool largeFlatbed, ScanSrc source);
// Size in whole pixels at the horizontal dpi (both dimensions). Flatbed with largeFlatbed
// uses 297 x 432 mm; Manual with a feeder source (1, 2, 3) uses 297 x 1000 mm.
QSizeF getPixel(Resolution resolution, PaperType paper, bool largeFlatbed, ScanSrc source);
// getMM, getInch or getPixel by unit; any other unit gives (-1, -1).
QSizeF getSize(PaperUnit unit, Resolution resolution, PaperType paper, bool largeFlatbed, ScanSrc source);
// getSize with Custom1/Custom2 replaced by their largest areas (Custom1Max/Custom2Max).
QSizeF getMaxSize(PaperUnit unit, Resolution resolution, PaperType paper, bool largeFlatbed, ScanSrc source);
// Whether the paper's area in mm (no large flatbed) is strictly larger than A4's (62370 mm^2).
bool isPassA4(PaperType paper);

// A scan rectangle in one unit, with the paper it stands for and the resolution
// that gives pixel values their meaning.
struct ScanArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    PaperUnit unit = PaperUnit::Millimetre;
    PaperType paper = PaperType::A3;
    Resolution resolution;

    ScanArea() = default;
    ScanArea(double x_, double y_, double w, double h, PaperUnit u, PaperType p, Resolution r)
        : x(x_), y(y_), width(w), height(h), unit(u), paper(p), resolution(r) {}

    // Converts x, y, width, height to the unit (through millimetres, not rounded); returns *this.
    ScanArea& setUnit(PaperUnit newUnit);
    // Moves the area to another resolution: a pixel area's width and height are rescaled.
    ScanArea& setResolution(Resolution newResolution);
};

// Manual areas compare their rectangles (fuzzy); other areas compare paper and resolution only.
bool operator==(const ScanArea& a, const ScanArea& b);
inline bool operator!=(const ScanArea& a, const ScanArea& b) { return !(a == b); }
// Compares the areas (width x height) after bringing b to a's resolution and unit.
bool operator<(const ScanArea& a, const ScanArea& b);

// Whether GetScanArea has an entry for the paper.
bool hasScanArea(PaperType paper);

// The scan area of a paper, at the given resolution and in the given unit.
// Flatbed with largeFlatbed gives 297 x 432 mm (paper A3); Manual with source Adf gives
// 297 x 1200 mm. A paper outside the table gives a 0 x 0 area of that paper and sets
// *ok to false (and logs), instead of throwing; *ok is true otherwise.
ScanArea GetScanArea(PaperType paper, PaperUnit unit, const Resolution& resolution,
                     bool largeFlatbed, ScanSrc source, bool* ok = nullptr);

// Moves the widget to the centre of the primary screen (the screen's origin is not added).
void moveToScreenCenter(QWidget& widget);

}  // namespace kovrel

Q_DECLARE_METATYPE(kovrel::ScanArea)
