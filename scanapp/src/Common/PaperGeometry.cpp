// Paper-size table, size queries, scan-area conversion and ordering, window centring.
#include "Common/PaperGeometry.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <map>

#include "Util/Logger.h"

namespace kovrel {

namespace {

// Turns a paper, a unit and a resolution into page dimensions or a scan rectangle. Two constant
// row lists in millimetres feed two lookup tables, each built on first use: one answers the size
// queries, the other GetScanArea. Special cases for the large flatbed and for manual paper from a
// feeder replace the table value before any unit conversion. Conversions go through millimetres,
// so a pixel value has meaning only together with the resolution it was made for.
constexpr double MM_PER_INCH = 25.4;

struct PaperSizeRow {
    PaperType paper;
    double width;
    double height;
};

// Paper sizes in millimetres, in the order of the paper value.
constexpr PaperSizeRow PaperSizeRows[] = {
    {PaperType::A3, 297, 420},
    {PaperType::A4, 210, 297},
    {PaperType::A4LongEdge, 297, 210},
    {PaperType::A5, 148, 210},
    {PaperType::A5LongEdge, 210, 148},
    {PaperType::A6, 105, 148},
    {PaperType::A6LongEdge, 148, 105},
    {PaperType::IsoB5, 176, 250},
    {PaperType::IsoB5LongEdge, 250, 176},
    {PaperType::JisB4, 257, 364},
    {PaperType::JisB5, 182, 257},
    {PaperType::JisB5LongEdge, 257, 182},
    {PaperType::JisB6, 128, 182},
    {PaperType::K8, 270, 390},
    {PaperType::K16, 185, 260},
    {PaperType::K16LongEdge, 260, 185},
    {PaperType::Big16K, 195, 270},
    {PaperType::Big16KLongEdge, 270, 195},
    {PaperType::Executive, 184.2, 266.7},
    {PaperType::ExecutiveLongEdge, 266.7, 184.2},
    {PaperType::Folio, 216, 330},
    {PaperType::Ledger, 279, 432},
    {PaperType::Legal, 215.9, 355.6},
    {PaperType::Letter, 215.9, 279.4},
    {PaperType::LetterLongEdge, 279.4, 215.9},
    {PaperType::Oficio, 216, 343},
    {PaperType::Statement, 139.7, 215.9},
    {PaperType::StatementLongEdge, 215.9, 139.7},
    {PaperType::Tabloid, 279, 432},
    {PaperType::Invoice, 139.7, 215.9},
    {PaperType::Auto, 0, 0},
    {PaperType::Flatbed, 216, 297},
    {PaperType::Manual, 90, 139.7},
    {PaperType::Custom1, 90, 139.7},
    {PaperType::Custom2, 210, 432},
    {PaperType::Custom1Max, 297, 432},
    {PaperType::Custom2Max, 297, 1000},
};

// The local static is built on the first call and is thread-safe, so the table is ready even for
// callers that run during static initialisation. insert() overwrites, so if a paper were listed
// twice the later row would win.
const QMap<PaperType, QSizeF>& paperTable()
{
    static const QMap<PaperType, QSizeF> table = [] {
        QMap<PaperType, QSizeF> map;
        for (const PaperSizeRow& row : PaperSizeRows)
            map.insert(row.paper, QSizeF(row.width, row.height));
        return map;
    }();
    return table;
}

// Size in mm from the table; (-1, -1) for a paper without an entry.
QSizeF lookupMM(PaperType paper)
{
    return paperTable().value(paper, QSizeF(-1, -1));
}

// The sources that draw pages through the feeder; getPixel uses this to give manual paper the long
// page instead of its table size.
bool isFeederSource(ScanSrc source)
{
    return source == ScanSrc::Adf || source == ScanSrc::AdfDuplex || source == ScanSrc::AdfManualDuplex;
}

// The paper field is the lookup key, while areaPaper is what the resulting area reports. They
// differ for Flatbed, whose area calls itself A4.
struct AreaRow {
    PaperType paper;
    double width;
    double height;
    PaperType areaPaper;
};

// Scan areas per paper in millimetres (x = y = 0). Differs from the paper table in places
// (16K, Letter, Legal); each table keeps its own values.
constexpr AreaRow ScanAreaRows[] = {
    {PaperType::A3, 297, 420, PaperType::A3},
    {PaperType::A4, 210, 297, PaperType::A4},
    {PaperType::A4LongEdge, 297, 210, PaperType::A4LongEdge},
    {PaperType::A5, 148, 210, PaperType::A5},
    {PaperType::A5LongEdge, 210, 148, PaperType::A5LongEdge},
    {PaperType::A6, 105, 148, PaperType::A6},
    {PaperType::IsoB5, 176, 250, PaperType::IsoB5},
    {PaperType::JisB4, 257, 364, PaperType::JisB4},
    {PaperType::JisB5, 182, 257, PaperType::JisB5},
    {PaperType::JisB6, 128, 182, PaperType::JisB6},
    {PaperType::K8, 270, 390, PaperType::K8},
    {PaperType::Auto, 0, 0, PaperType::Auto},
    {PaperType::Flatbed, 216, 297, PaperType::A4},
    {PaperType::K16, 195, 270, PaperType::K16},
    {PaperType::K16LongEdge, 270, 195, PaperType::K16LongEdge},
    {PaperType::Big16K, 195, 270, PaperType::Big16K},
    {PaperType::Big16KLongEdge, 270, 195, PaperType::Big16KLongEdge},
    {PaperType::Folio, 216, 330, PaperType::Folio},
    {PaperType::Ledger, 279, 432, PaperType::Ledger},
    {PaperType::Legal, 216, 356, PaperType::Legal},
    {PaperType::Letter, 216, 279, PaperType::Letter},
    {PaperType::Statement, 139.7, 215.9, PaperType::Statement},
    {PaperType::Tabloid, 279, 432, PaperType::Tabloid},
    {PaperType::Invoice, 139.7, 215.9, PaperType::Invoice},
    {PaperType::Manual, 0, 0, PaperType::Manual},
};

// Built once like paperTable(), but emplace() keeps the first row of a repeated paper, not the
// last. The DPI_300 stored here is only a starting value, which GetScanArea replaces with the
// caller's resolution.
const std::map<PaperType, ScanArea>& scanAreaTable()
{
    static const std::map<PaperType, ScanArea> table = [] {
        std::map<PaperType, ScanArea> map;
        for (const AreaRow& row : ScanAreaRows)
            map.emplace(row.paper, ScanArea(0, 0, row.width, row.height, PaperUnit::Millimetre,
                                            row.areaPaper, DPI_300));
        return map;
    }();
    return table;
}

// Two numbers match when nearly equal (relative 1e-12; absolute 1e-12 when either is 0).
bool fuzzyEqual(double p, double q)
{
    // A relative test against 0 would accept nothing but an exact 0, so this case uses an absolute
    // limit: 0 and 1e-13 match.
    if (p == 0.0 || q == 0.0)
        return std::fabs(p - q) <= 1e-12;
    // For 297 and 297.0000000001 the left side is about 100, below 297, so they match; a
    // difference of 1e-9 gives about 1000 and fails.
    return std::fabs(p - q) * 1e12 <= std::min(std::fabs(p), std::fabs(q));
}

// Pixels need a non-zero dpi: 600 pixels at 300 dpi give 600 / (300 / 25.4) = 50.8 mm. Millimetres
// and unknown units pass through unchanged.
double toMM(double value, PaperUnit from, double dpi)
{
    switch (from) {
    case PaperUnit::Inch:
        return value * MM_PER_INCH;
    case PaperUnit::Pixel:
        return value / (dpi / MM_PER_INCH);
    default:
        return value;
    }
}

// The inverse of toMM when given the same dpi: 50.8 mm at 300 dpi gives 600 pixels. The result is
// not rounded.
double fromMM(double mm, PaperUnit to, double dpi)
{
    switch (to) {
    case PaperUnit::Inch:
        return mm / MM_PER_INCH;
    case PaperUnit::Pixel:
        return mm * dpi / MM_PER_INCH;
    default:
        return mm;
    }
}

}  // namespace

// This reference is bound during static initialisation. The size queries call paperTable()
// directly, so they do not depend on when that happens.
const QMap<PaperType, QSizeF>& PaperMap = paperTable();

QSizeF getMM(PaperType paper, bool largeFlatbed, ScanSrc /*source*/)
{
    if (paper == PaperType::Flatbed && largeFlatbed)
        return QSizeF(LargeFlatbedWidthMM, LargeFlatbedHeightMM);
    return lookupMM(paper);
}

QSizeF getInch(PaperType paper, bool largeFlatbed, ScanSrc /*source*/)
{
    // The inch size is a fixed pair because conversion would give about 11.693 x 17.008 instead of
    // 11.69 x 17.
    if (paper == PaperType::Flatbed && largeFlatbed)
        return QSizeF(LargeFlatbedWidthInch, LargeFlatbedHeightInch);
    const QSizeF mm = lookupMM(paper);
    return QSizeF(mm.width() / MM_PER_INCH, mm.height() / MM_PER_INCH);
}

QSizeF getPixel(Resolution resolution, PaperType paper, bool largeFlatbed, ScanSrc source)
{
    QSizeF mm = lookupMM(paper);
    if (paper == PaperType::Flatbed && largeFlatbed)
        mm = QSizeF(LargeFlatbedWidthMM, LargeFlatbedHeightMM);
    else if (isFeederSource(source) && paper == PaperType::Manual)
        mm = QSizeF(LargeFlatbedWidthMM, LongFeederPageHeightMM);
    // The horizontal dpi serves both dimensions, and fractions are cut off, not rounded: A4 at 300
    // dpi is 2480.31 x 3507.87 and gives 2480 x 3507. A paper without an entry gives -11 x -11 at
    // that dpi.
    const double dpi = resolution.x;
    return QSizeF(std::trunc(mm.width() * dpi / MM_PER_INCH), std::trunc(mm.height() * dpi / MM_PER_INCH));
}

QSizeF getSize(PaperUnit unit, Resolution resolution, PaperType paper, bool largeFlatbed, ScanSrc source)
{
    switch (unit) {
    case PaperUnit::Millimetre:
        return getMM(paper, largeFlatbed, source);
    case PaperUnit::Inch:
        return getInch(paper, largeFlatbed, source);
    case PaperUnit::Pixel:
        return getPixel(resolution, paper, largeFlatbed, source);
    }
    // Reached by a unit value that was cast from a number and matches no enumerator.
    return QSizeF(-1, -1);
}

// Gives the limits for a custom paper: Custom1 is 90 x 139.7 mm in the table, but this answers 297
// x 432 mm. Other papers get their normal size.
QSizeF getMaxSize(PaperUnit unit, Resolution resolution, PaperType paper, bool largeFlatbed, ScanSrc source)
{
    if (paper == PaperType::Custom1)
        paper = PaperType::Custom1Max;
    else if (paper == PaperType::Custom2)
        paper = PaperType::Custom2Max;
    return getSize(unit, resolution, paper, largeFlatbed, source);
}

// A4 itself is not larger than A4, and Letter at about 60322 mm^2 is not either, but Flatbed at
// 216 x 297 = 64152 mm^2 is. A paper without an entry multiplies -1 by -1 to 1 and so answers
// false.
bool isPassA4(PaperType paper)
{
    const QSizeF size = getMM(paper, false, ScanSrc::Flatbed);
    return size.width() * size.height() > 210.0 * 297.0;
}

ScanArea& ScanArea::setUnit(PaperUnit newUnit)
{
    if (newUnit == unit)
        return *this;
    // Horizontal values use the x dpi and vertical values the y dpi. The unit field is still the
    // old one during the four conversions and may change only after them.
    const double dpiX = resolution.x;
    const double dpiY = resolution.y;
    x = fromMM(toMM(x, unit, dpiX), newUnit, dpiX);
    width = fromMM(toMM(width, unit, dpiX), newUnit, dpiX);
    y = fromMM(toMM(y, unit, dpiY), newUnit, dpiY);
    height = fromMM(toMM(height, unit, dpiY), newUnit, dpiY);
    unit = newUnit;
    return *this;
}

ScanArea& ScanArea::setResolution(Resolution newResolution)
{
    // Only pixel values depend on the dpi; millimetres and inches stay as they are. The scaling
    // divides by the old resolution, so it has to run before that is overwritten: a width of 2480
    // at 300 dpi becomes 4960 at 600.
    if (newResolution != resolution && unit == PaperUnit::Pixel) {
        width = width / resolution.x * newResolution.x;
        height = height / resolution.y * newResolution.y;
    }
    resolution = newResolution;
    return *this;
}

bool operator==(const ScanArea& a, const ScanArea& b)
{
    if (a.paper == PaperType::Manual) {
        return fuzzyEqual(a.x, b.x) && fuzzyEqual(a.y, b.y) &&
               fuzzyEqual(a.x + a.width, b.x + b.width) && fuzzyEqual(a.y + a.height, b.y + b.height);
    }
    return a.paper == b.paper && a.resolution == b.resolution;
}

// Only the product counts, so A4 and A4LongEdge are neither smaller than the other, although
// operator== tells them apart. A container ordered by this operator would treat them as the same
// key.
bool operator<(const ScanArea& a, const ScanArea& b)
{
    ScanArea copy = b;
    copy.setResolution(a.resolution);
    copy.setUnit(a.unit);
    return a.width * a.height < copy.width * copy.height;
}

bool hasScanArea(PaperType paper)
{
    return scanAreaTable().count(paper) != 0;
}

ScanArea GetScanArea(PaperType paper, PaperUnit unit, const Resolution& resolution, bool largeFlatbed,
                     ScanSrc source, bool* ok)
{
    const auto& table = scanAreaTable();
    const auto it = table.find(paper);
    if (it == table.end()) {
        KLOG_ERROR("no scan area for paper %d", static_cast<int>(paper));
        if (ok)
            *ok = false;
        // Zero is the same in every unit, so the empty area takes the caller's unit and resolution
        // directly, without conversion.
        ScanArea none(0, 0, 0, 0, unit, paper, resolution);
        return none;
    }
    ScanArea area = it->second;
    // Both replacements are in millimetres, like the table rows, so the conversion below treats
    // them alike. Manual paper from a source other than Adf keeps the row's 0 x 0.
    if (paper == PaperType::Flatbed && largeFlatbed)
        area = ScanArea(0, 0, LargeFlatbedWidthMM, LargeFlatbedHeightMM, PaperUnit::Millimetre, PaperType::A3,
                        area.resolution);
    else if (source == ScanSrc::Adf && paper == PaperType::Manual)
        area = ScanArea(0, 0, 297, 1200, PaperUnit::Millimetre, PaperType::Manual, area.resolution);
    // The area is still in millimetres, so this only stores the resolution, and setUnit then
    // converts with it: A4 in pixels at 600 dpi becomes about 4960.6 x 7015.7. Unlike getPixel,
    // the fractions stay.
    area.setResolution(resolution);
    area.setUnit(unit);
    if (ok)
        *ok = true;
    return area;
}

void moveToScreenCenter(QWidget& widget)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect screenRect = screen->geometry();
    const QRect rect = widget.geometry();
    // On a 1920 x 1080 screen an 800 x 600 widget moves to (560, 240). A widget larger than the
    // screen gets negative coordinates.
    widget.move((screenRect.width() - rect.width()) / 2, (screenRect.height() - rect.height()) / 2);
}

}  // namespace kovrel
