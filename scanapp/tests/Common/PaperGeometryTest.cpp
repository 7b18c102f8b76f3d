// Paper table, size queries in each unit, scan areas, their comparison and window centring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

#include "Common/PaperGeometry.h"

using namespace kovrel;

namespace {

// A paper without a size is -1 by -1 in millimetres, and the conversion to inches divides that
// marker too, giving about -0.039. Callers should test for a negative value, not for -1.
constexpr double kNoInch = -1 / 25.4;

// Shared by the millimetre and inch tables; width and height are in the unit of the table that
// uses them.
struct SizeCase {
    PaperType paper;
    bool largeFlatbed;
    ScanSrc source;
    double width;
    double height;
};

}  // namespace

TEST(PaperMap, HoldsExactlyTheSizedPapers)
{
    // The exact count makes any added or removed paper visible here, even one that no other check
    // names.
    EXPECT_EQ(PaperMap.size(), 37);
    EXPECT_EQ(PaperMap.value(PaperType::Flatbed), QSizeF(216, 297));
    EXPECT_EQ(PaperMap.value(PaperType::Auto), QSizeF(0, 0));
    EXPECT_EQ(PaperMap.value(PaperType::Custom2Max), QSizeF(297, 1000));
    EXPECT_FALSE(PaperMap.contains(PaperType::JisB6LongEdge));
    // QMap::value() returns a default QSizeF for a missing key, and that is -1 by -1. Auto is
    // different: it is in the table with size 0 by 0, so a zero size means known and a negative
    // one means unknown.
    EXPECT_EQ(PaperMap.value(PaperType::JisB6LongEdge), QSizeF(-1, -1));
    EXPECT_FALSE(PaperMap.contains(PaperType::Keep));
}

TEST(PaperGeometry, Millimetres)
{
    // The large flatbed switch changes only the Flatbed rows, from 216 by 297 to 297 by 432. The
    // last three rows have no size, including a value made by a cast, and must give the negative
    // marker.
    const SizeCase cases[] = {
        {PaperType::A4, false, ScanSrc::Flatbed, 210, 297},
        {PaperType::A4LongEdge, false, ScanSrc::Adf, 297, 210},
        {PaperType::Flatbed, true, ScanSrc::Flatbed, 297, 432},
        {PaperType::Flatbed, false, ScanSrc::Flatbed, 216, 297},
        {PaperType::Executive, false, ScanSrc::Flatbed, 184.2, 266.7},
        {PaperType::K16, false, ScanSrc::Flatbed, 185, 260},
        {PaperType::Manual, false, ScanSrc::Adf, 90, 139.7},  // source does not count here
        {PaperType::Auto, false, ScanSrc::Flatbed, 0, 0},
        {PaperType::JisB6LongEdge, false, ScanSrc::Flatbed, -1, -1},
        {PaperType::Keep, true, ScanSrc::Flatbed, -1, -1},
        {PaperType(59), false, ScanSrc::Flatbed, -1, -1},
    };
    for (const SizeCase& c : cases) {
        const QSizeF s = getMM(c.paper, c.largeFlatbed, c.source);
        EXPECT_DOUBLE_EQ(s.width(), c.width) << int(c.paper);
        EXPECT_DOUBLE_EQ(s.height(), c.height) << int(c.paper);
    }
}

TEST(PaperGeometry, Inches)
{
    // The large flatbed is expected as exactly 11.69 by 17, not as the converted 297 / 25.4 =
    // 11.693 and 432 / 25.4 = 17.008. The other rows agree with plain conversion.
    const SizeCase cases[] = {
        {PaperType::Flatbed, true, ScanSrc::Flatbed, 11.69, 17},
        {PaperType::Flatbed, false, ScanSrc::Flatbed, 216 / 25.4, 297 / 25.4},
        {PaperType::Letter, false, ScanSrc::Flatbed, 8.5, 11},
        {PaperType::A4, true, ScanSrc::Flatbed, 210 / 25.4, 297 / 25.4},
        {PaperType::Sra3, false, ScanSrc::Flatbed, kNoInch, kNoInch},
    };
    for (const SizeCase& c : cases) {
        const QSizeF s = getInch(c.paper, c.largeFlatbed, c.source);
        EXPECT_DOUBLE_EQ(s.width(), c.width) << int(c.paper);
        EXPECT_DOUBLE_EQ(s.height(), c.height) << int(c.paper);
    }
    EXPECT_DOUBLE_EQ(kNoInch, -0.03937007874015748);
}

TEST(PaperGeometry, Pixels)
{
    // Pixels are cut towards zero: A4 height is 3507.87 and gives 3507, and the missing size is
    // -11.8 and gives -11, where rounding down would give -12. The large flatbed height comes from
    // millimetres, 432 / 25.4 * 300 = 5102, and not from the 17 inches above, which would give
    // 5100.
    struct Case {
        Resolution res;
        PaperType paper;
        bool largeFlatbed;
        ScanSrc source;
        double width, height;
    } cases[] = {
        {DPI_300, PaperType::A4, false, ScanSrc::Flatbed, 2480, 3507},
        {DPI_300, PaperType::Sra3, false, ScanSrc::Flatbed, -11, -11},
        {DPI_300, PaperType::Flatbed, true, ScanSrc::Flatbed, 3507, 5102},
        {DPI_300, PaperType::Flatbed, false, ScanSrc::Flatbed, 2551, 3507},
        // The feeder sources 1, 2, 3 give a manual area the long page.
        {DPI_300, PaperType::Manual, false, ScanSrc::Adf, 3507, 11811},
        {DPI_300, PaperType::Manual, false, ScanSrc::AdfDuplex, 3507, 11811},
        {DPI_300, PaperType::Manual, false, ScanSrc::AdfManualDuplex, 3507, 11811},
        {DPI_300, PaperType::Manual, false, ScanSrc::Flatbed, 1062, 1650},
        {DPI_300, PaperType::Manual, false, ScanSrc::Auto, 1062, 1650},
        // Only the horizontal dpi counts.
        {Resolution(300, 600), PaperType::A4, false, ScanSrc::Flatbed, 2480, 3507},
        {Resolution(0, 0), PaperType::A4, false, ScanSrc::Flatbed, 0, 0},
        {DPI_600, PaperType::Letter, false, ScanSrc::Flatbed, 5100, 6600},
    };
    for (const Case& c : cases) {
        const QSizeF s = getPixel(c.res, c.paper, c.largeFlatbed, c.source);
        // Exact comparison of doubles works because the results are whole numbers.
        EXPECT_EQ(s.width(), c.width) << int(c.paper) << " src " << int(c.source);
        EXPECT_EQ(s.height(), c.height) << int(c.paper) << " src " << int(c.source);
    }
}

TEST(PaperGeometry, SizeByUnitAndMaximumSize)
{
    EXPECT_EQ(getSize(PaperUnit::Millimetre, DPI_300, PaperType::Custom2, false, ScanSrc::Flatbed), QSizeF(210, 432));
    // Only the custom papers have a separate maximum: Custom2 grows from 210 by 432 to 297 by
    // 1000, while A4 below keeps its normal size.
    EXPECT_EQ(getMaxSize(PaperUnit::Millimetre, DPI_300, PaperType::Custom2, false, ScanSrc::Flatbed),
              QSizeF(297, 1000));
    EXPECT_EQ(getMaxSize(PaperUnit::Millimetre, DPI_300, PaperType::Custom1, false, ScanSrc::Flatbed),
              QSizeF(297, 432));
    EXPECT_EQ(getMaxSize(PaperUnit::Millimetre, DPI_300, PaperType::A4, false, ScanSrc::Flatbed), QSizeF(210, 297));
    EXPECT_EQ(getSize(PaperUnit::Pixel, DPI_300, PaperType::A4, false, ScanSrc::Flatbed), QSizeF(2480, 3507));
    EXPECT_EQ(getSize(PaperUnit::Inch, DPI_300, PaperType::Flatbed, true, ScanSrc::Flatbed), QSizeF(11.69, 17));
    // A unit outside the enumeration gives the same negative size as an unknown paper, so the two
    // cannot be told apart by the result.
    EXPECT_EQ(getSize(PaperUnit(3), DPI_300, PaperType::A4, false, ScanSrc::Flatbed), QSizeF(-1, -1));
}

TEST(PaperGeometry, LargerThanA4)
{
    // Width alone does not decide: Letter is wider than A4 but shorter and counts as not larger,
    // and A4 turned to its long edge is not larger either. Papers without a fixed size, such as
    // Auto, give false.
    const struct {
        PaperType paper;
        bool larger;
    } cases[] = {
        {PaperType::Flatbed, true}, {PaperType::Legal, true},   {PaperType::Folio, true},
        {PaperType::Oficio, true},  {PaperType::Custom2, true}, {PaperType::A3, true},
        {PaperType::A4, false},     {PaperType::Letter, false}, {PaperType::Auto, false},
        {PaperType::Manual, false}, {PaperType::Sra3, false},   {PaperType::A4LongEdge, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPassA4(c.paper), c.larger) << int(c.paper);
}

TEST(ScanArea, UnitConversionGoesThroughMillimetres)
{
    ScanArea a(0, 0, 210, 297, PaperUnit::Millimetre, PaperType::A4, DPI_300);
    a.setUnit(PaperUnit::Pixel);
    EXPECT_EQ(a.unit, PaperUnit::Pixel);
    // Converting an area keeps the fraction, here 2480.315, whereas getPixel() gives 2480 for the
    // same paper. Comparing the two for equality therefore fails.
    EXPECT_DOUBLE_EQ(a.width, 210 * 300 / 25.4);
    EXPECT_DOUBLE_EQ(a.height, 297 * 300 / 25.4);
    EXPECT_GT(a.width, 2480.31);
    EXPECT_LT(a.width, 2480.32);
    a.setUnit(PaperUnit::Millimetre);
    // A tolerance is needed because the way there and back multiplies and divides by 25.4 and the
    // dpi, which can leave a tiny rounding error.
    EXPECT_NEAR(a.width, 210, 1e-9);
    EXPECT_NEAR(a.height, 297, 1e-9);

    // Separate horizontal and vertical dpi for x/width and y/height.
    ScanArea b(25.4, 25.4, 25.4, 50.8, PaperUnit::Millimetre, PaperType::Manual, Resolution(100, 200));
    // 25.4 mm is one inch, so x becomes 100 at 100 dpi and y becomes 200 at 200 dpi; the height of
    // two inches becomes 400. Swapped dpi values would show at once.
    b.setUnit(PaperUnit::Pixel);
    EXPECT_DOUBLE_EQ(b.x, 100);
    EXPECT_DOUBLE_EQ(b.width, 100);
    EXPECT_DOUBLE_EQ(b.y, 200);
    EXPECT_DOUBLE_EQ(b.height, 400);
    // The way back has to divide by the same pair: 400 / 200 = 2 inches, where the horizontal dpi
    // would give 4.
    b.setUnit(PaperUnit::Inch);
    EXPECT_DOUBLE_EQ(b.x, 1);
    EXPECT_DOUBLE_EQ(b.height, 2);
    b.setUnit(PaperUnit::Inch);  // same unit: unchanged
    EXPECT_DOUBLE_EQ(b.height, 2);
}

TEST(ScanArea, ScanAreaTable)
{
    // Scan areas have sizes of their own: K16 is 195 by 270 here but 185 by 260 in getMM().
    // Flatbed is returned as A4 or, when large, as A3, so the paper of the result can differ from
    // the one asked for. Manual with the duplex feeder succeeds with an area of 0 by 0, so success
    // does not promise a usable size.
    struct Case {
        PaperType paper;
        PaperUnit unit;
        Resolution res;
        bool largeFlatbed;
        ScanSrc source;
        double width, height;
        PaperType areaPaper;
    } cases[] = {
        {PaperType::A4, PaperUnit::Millimetre, DPI_300, false, ScanSrc::Flatbed, 210, 297, PaperType::A4},
        {PaperType::K16, PaperUnit::Millimetre, DPI_300, false, ScanSrc::Flatbed, 195, 270, PaperType::K16},
        {PaperType::Letter, PaperUnit::Millimetre, DPI_300, false, ScanSrc::Flatbed, 216, 279, PaperType::Letter},
        {PaperType::Legal, PaperUnit::Millimetre, DPI_300, false, ScanSrc::Flatbed, 216, 356, PaperType::Legal},
        {PaperType::Flatbed, PaperUnit::Millimetre, DPI_300, false, ScanSrc::Flatbed, 216, 297, PaperType::A4},
        {PaperType::Flatbed, PaperUnit::Millimetre, DPI_300, true, ScanSrc::Flatbed, 297, 432, PaperType::A3},
        {PaperType::Manual, PaperUnit::Millimetre, DPI_300, false, ScanSrc::Adf, 297, 1200, PaperType::Manual},
        {PaperType::Manual, PaperUnit::Millimetre, DPI_300, false, ScanSrc::AdfDuplex, 0, 0, PaperType::Manual},
        {PaperType::A4LongEdge, PaperUnit::Pixel, DPI_300, false, ScanSrc::Flatbed, 297 * 300 / 25.4,
         210 * 300 / 25.4, PaperType::A4LongEdge},
        {PaperType::A4, PaperUnit::Inch, DPI_300, false, ScanSrc::Flatbed, 210 / 25.4, 297 / 25.4, PaperType::A4},
    };
    for (const Case& c : cases) {
        // Starts as false so that the call has to write it; the failure test below starts from
        // true for the same reason.
        bool ok = false;
        const ScanArea a = GetScanArea(c.paper, c.unit, c.res, c.largeFlatbed, c.source, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(a.x, 0);
        EXPECT_EQ(a.y, 0);
        EXPECT_DOUBLE_EQ(a.width, c.width) << int(c.paper);
        EXPECT_DOUBLE_EQ(a.height, c.height) << int(c.paper);
        EXPECT_EQ(a.paper, c.areaPaper) << int(c.paper);
        EXPECT_EQ(a.unit, c.unit);
        EXPECT_EQ(a.resolution, c.res);
    }
}

TEST(ScanArea, PaperOutsideTheTableIsAClearFailure)
{
    // Custom1 is among these although getMaxSize() knows it, so having a maximum size does not
    // imply having a scan area.
    for (PaperType paper : {PaperType::A6LongEdge, PaperType::Sra3, PaperType::Custom1, PaperType::Keep, PaperType(59)}) {
        EXPECT_FALSE(hasScanArea(paper));
        bool ok = true;
        ScanArea a;
        EXPECT_NO_THROW(a = GetScanArea(paper, PaperUnit::Pixel, DPI_300, false, ScanSrc::Flatbed, &ok));
        EXPECT_FALSE(ok) << int(paper);
        // On failure the area is empty but keeps the requested paper, which lets a caller report
        // what was refused.
        EXPECT_EQ(a.width, 0);
        EXPECT_EQ(a.height, 0);
        EXPECT_EQ(a.paper, paper);
    }
    // The result flag may be left out, and failure is still silent. Such callers have to ask
    // hasScanArea() first or check for a zero size.
    EXPECT_NO_THROW(GetScanArea(PaperType::Sra3, PaperUnit::Pixel, DPI_300, false, ScanSrc::Flatbed));
    EXPECT_TRUE(hasScanArea(PaperType::Invoice));
}

TEST(ScanArea, EqualityByPaperOrByRectangle)
{
    // Manual areas compare rectangles only, whatever their resolutions.
    const ScanArea m300(10, 10, 100, 100, PaperUnit::Millimetre, PaperType::Manual, DPI_300);
    const ScanArea m600(10, 10, 100, 100, PaperUnit::Millimetre, PaperType::Manual, DPI_600);
    EXPECT_TRUE(m300 == m600);
    ScanArea moved = m600;
    // A change of one part in a hundred million must count, so the tolerance has to be tighter
    // than that.
    moved.width += 1e-6;
    EXPECT_FALSE(m300 == moved);
    ScanArea tiny = m600;
    tiny.x = 1e-13;  // against 10: differs
    EXPECT_FALSE(m300 == tiny);
    // A purely relative tolerance breaks down when one side is 0, since no difference is small
    // compared with zero. This pair covers that case.
    ScanArea zeroA(0, 0, 1, 1, PaperUnit::Millimetre, PaperType::Manual, DPI_300);
    ScanArea zeroB = zeroA;
    zeroB.x = 1e-13;  // near zero: absolute tolerance
    EXPECT_TRUE(zeroA == zeroB);

    // Other papers compare paper and resolution only.
    const ScanArea a1(0, 0, 210, 297, PaperUnit::Millimetre, PaperType::A4, DPI_300);
    // Position, size and unit all differ and the areas are still equal, so equality cannot be used
    // to notice a changed rectangle unless the paper is Manual.
    const ScanArea a2(5, 5, 10, 10, PaperUnit::Pixel, PaperType::A4, DPI_300);
    EXPECT_TRUE(a1 == a2);
    // The vertical dpi alone makes the areas unequal, although getPixel() ignores it.
    EXPECT_FALSE(a1 == ScanArea(0, 0, 210, 297, PaperUnit::Millimetre, PaperType::A4, Resolution(300, 600)));
    EXPECT_FALSE(a1 == ScanArea(0, 0, 210, 297, PaperUnit::Millimetre, PaperType::A5, DPI_300));
}

TEST(ScanArea, OrderingComparesAreasInOneUnit)
{
    const ScanArea a4mm(0, 0, 210, 297, PaperUnit::Millimetre, PaperType::A4, DPI_300);
    const ScanArea a3px = GetScanArea(PaperType::A3, PaperUnit::Pixel, DPI_600, false, ScanSrc::Flatbed);
    EXPECT_TRUE(a4mm < a3px);
    EXPECT_FALSE(a3px < a4mm);
    // A pixel area moved to another resolution is rescaled before comparing.
    const ScanArea a4px300 = GetScanArea(PaperType::A4, PaperUnit::Pixel, DPI_300, false, ScanSrc::Flatbed);
    // The same sheet is twice as wide in pixels at 600 dpi, 4960.6 against 2480.3, so comparing
    // raw numbers would call one smaller. Neither is smaller here, yet == calls them different
    // because of the resolution, so the two operators do not agree on what is equal.
    const ScanArea a4px600 = GetScanArea(PaperType::A4, PaperUnit::Pixel, DPI_600, false, ScanSrc::Flatbed);
    EXPECT_FALSE(a4px300 < a4px600);
    EXPECT_FALSE(a4px600 < a4px300);
}

TEST(Window, MovedToTheCentreOfThePrimaryScreen)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Qt needs the application object before any widget exists, and it keeps using argc and argv,
    // so both are declared before it and outlive it. The widget comes after and is destroyed
    // first.
    QApplication app(argc, argv);
    QWidget w;
    // Odd sizes make the integer division matter: on a screen 1920 wide, (1920 - 301) / 2 gives
    // 809 and not 809.5.
    w.resize(301, 101);
    moveToScreenCenter(w);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The size is read back from the window instead of repeating 301 by 101, so the check still
    // holds if the platform adjusted it. The full screen geometry is used, without subtracting
    // task bars.
    EXPECT_EQ(w.pos(), QPoint((screen.width() - w.geometry().width()) / 2, (screen.height() - w.geometry().height()) / 2));
}
