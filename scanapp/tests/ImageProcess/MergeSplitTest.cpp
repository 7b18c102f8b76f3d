// Merging and splitting on their own: sheet geometry, cells, ID-card placement, strips, booklet halves, older forms.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cstring>

#include "ImageTestSupport.h"
#include "ScanDriver/ScanException.h"
#include "TempSpace.h"
#include "Util/ImageFiles.h"
#include "Util/ImageProcessUtils.h"
#include "testing/TempDir.h"

using image_test::qpath;
using image_test::spath;
using kovrel::ColorMode;
using kovrel::PaperType;
using PageResult = ImageProcessUtils::PageResult;

namespace {

// Builds the smallest set of parameters the merge tests need. The area is given in millimetres
// because unit says so, and dpi turns it into pixels, so 210 mm at 300 dpi is 2480.3 pixels. In
// these tests merge 1 puts two pages on a sheet, 2 four, 3 nine, and 0 is refused. The cast of dpi
// to unsigned short limits it to 65535.
kovrel::ScanParams mergeParams(int merge, PaperType sheet, double widthMM, double heightMM, int dpi = 300)
{
    kovrel::ScanParams p;
    p.source = kovrel::ScanSrc::Flatbed;
    p.resolution = kovrel::Resolution(static_cast<unsigned short>(dpi));
    p.unit = kovrel::PaperUnit::Millimetre;
    p.width = widthMM;
    p.height = heightMM;
    p.imgProc.imgMerge = merge;
    p.imgProc.imgMergeSize = static_cast<int>(sheet);
    return p;
}

// gtest builds a new fixture for each test, so every test starts with its own folder. Calling
// pages() twice within one test writes the same names again, page1.bmp onwards, so whatever was
// made from the first group must be read before the second group is merged.
class Merge : public ::testing::Test {
protected:
    // Page files of one grey value each (30, 60, 90, ...), w x h pixels.
    std::vector<kovrel::ImageInfo> pages(int count, int w, int h, ColorMode mode = ColorMode::Gray, int dpi = 300)
    {
        std::vector<kovrel::ImageInfo> out;
        // Counting starts at 1 because i also gives the page index and the grey value. The value
        // fits a byte up to page 8 (240), while page 9 wraps from 270 to 14. Black-and-white pages
        // come out black for each of these values, as only 255 means white there.
        for (int i = 1; i <= count; ++i) {
            const std::string path = dir.file("page" + std::to_string(i) + ".bmp");
            // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a
            // function returning void.
            EXPECT_TRUE(image_test::writePageFile(path, mode, w, h, static_cast<std::uint8_t>(30 * i), dpi));
            out.push_back(image_test::pageRecord(mode, w, h, dpi, qpath(path), i));
        }
        return out;
    }
    kovrel_testing::TempDir dir;
};

TEST_F(Merge, TwoInOneKeepOnA4At300)
{
    // 210 x 297 mm at 300 dpi: pages of 2480.3 x 3507.9 pixels, the sheet 4960 x 3507.
    std::vector<kovrel::ImageInfo> group = pages(2, 2480, 3507);
    const PageResult r = ImageProcessUtils::mergeImage2(group, mergeParams(1, PaperType::Keep, 210, 297));
    EXPECT_EQ(r.first.width, 4960u);
    EXPECT_EQ(r.first.height, 3507u);
    EXPECT_EQ(r.first.paperType, PaperType::Keep);
    EXPECT_EQ(r.first.scanSource, kovrel::ScanSrc::Flatbed);
    EXPECT_EQ(r.first.name, group[0].name + "_merge");
    EXPECT_EQ(r.first.index, 1);
    EXPECT_EQ(r.first.dataFormat, 0);
    EXPECT_TRUE(r.first.oldFilePath.isEmpty());
    // The sheet takes its name from the first page: the .bmp ending is replaced by m.bmp, in the
    // same folder.
    EXPECT_EQ(spath(r.first.filePath), dir.file("page1m.bmp"));
    const image_test::Pixels px = image_test::readWithBmptopnm(dir.file("page1m.bmp"));
    ASSERT_EQ(px.width, 4960);
    // Columns 2479 and 2480 are the two sides of the seam, so a shift of one pixel shows. The last
    // pixel of the sheet checks that the second page reaches the corner.
    EXPECT_EQ(px.at(2479, 100), 30);
    EXPECT_EQ(px.at(2480, 100), 60);
    EXPECT_EQ(px.at(4959, 3506), 60);
    // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre, stored as a whole number.
    EXPECT_EQ(image_test::bmpPpmX(dir.file("page1m.bmp")), 11811u);
    // The preview keeps the sheet's proportions: at 105 wide its height is 105 x 3507 / 4960 =
    // 74.2.
    EXPECT_EQ(r.second.size(), QSize(105, 74));
    // A successful merge consumes its pages. The tests further down that make it fail check the
    // opposite, that the pages are still there.
    EXPECT_FALSE(QFile::exists(group[0].filePath));
    EXPECT_FALSE(QFile::exists(group[1].filePath));
}

// One row of the table below. The page size is the scan area in pixels, and the sheet size is A4
// turned the way the layout needs.
struct SheetCase {
    const char* what;
    int merge;
    double areaW, areaH;  // mm
    int pageW, pageH;     // pixels at 100 dpi
    int sheetW, sheetH;
    QPoint second;        // where the second page starts
};

// Takes pages() and the folder from Merge and GetParam() from the parameter interface. Merge
// already derives from ::testing::Test, so the full TestWithParam would bring in that base a
// second time.
class MergeSheets : public Merge, public ::testing::WithParamInterface<SheetCase> {};

// Two pages are enough even for the four-page layout, since the start of the second cell tells the
// orientation of the sheet and the size of its cells. In the first case the landscape sheet is
// 1169 wide and the second page starts at 1169 / 2 = 584.
TEST_P(MergeSheets, SheetOrientationAndCells)
{
    const SheetCase c = GetParam();
    std::vector<kovrel::ImageInfo> group = pages(2, c.pageW, c.pageH, ColorMode::Gray, 100);
    const PageResult r = ImageProcessUtils::mergeImage2(group, mergeParams(c.merge, PaperType::A4, c.areaW, c.areaH, 100));
    EXPECT_EQ(static_cast<int>(r.first.width), c.sheetW);
    EXPECT_EQ(static_cast<int>(r.first.height), c.sheetH);
    EXPECT_EQ(r.first.paperType, PaperType::A4);
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r.first.filePath));
    ASSERT_EQ(px.width, c.sheetW);
    // Five pixels inside the cell, so that the check does not depend on how scaling treats the
    // very edge of a page.
    EXPECT_EQ(px.at(c.second.x() + 5, c.second.y() + 5), 60);
    EXPECT_EQ(px.at(5, 5), 30);
}

// A4 at 100 dpi is 826 x 1169 pixels.
INSTANTIATE_TEST_SUITE_P(
    A4, MergeSheets,
    ::testing::Values(SheetCase{"upright pages side by side on landscape A4", 1, 210, 297, 826, 1169, 1169, 826, {584, 0}},
                      SheetCase{"landscape pages one above the other", 1, 297, 210, 1169, 826, 826, 1169, {0, 584}},
                      SheetCase{"four upright pages on upright A4", 2, 210, 297, 826, 1169, 826, 1169, {413, 0}},
                      SheetCase{"four landscape pages on landscape A4", 2, 297, 210, 1169, 826, 1169, 826, {584, 0}}),
    [](const ::testing::TestParamInfo<SheetCase>& info) { return std::to_string(info.index); });

// The sample points lie near the bottom right corner of each 584 x 826 cell. A page scaled too
// small or left unscaled in its cell would show there as white or as the wrong page.
TEST_F(Merge, UprightPagesAreScaledIntoHalfALandscapeSheet)
{
    // Pages scaled to fit 584 x 826 with their aspect ratio: 584 x 826 of 826 x 1169 (ratio kept).
    std::vector<kovrel::ImageInfo> group = pages(2, 826, 1169, ColorMode::Gray, 100);
    const PageResult r = ImageProcessUtils::mergeImage2(group, mergeParams(1, PaperType::A4, 210, 297, 100));
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r.first.filePath));
    EXPECT_EQ(px.at(580, 820), 30);
    EXPECT_EQ(px.at(584 + 580, 820), 60);
}

// Cells are filled row by row: page 3 goes to column 0 of row 1, and the cell at column 1 of row 1
// has no page and must show the white ground.
TEST_F(Merge, FourInOneWithThreePagesLeavesTheFourthCellWhite)
{
    std::vector<kovrel::ImageInfo> group = pages(3, 100, 140);
    // The area is worked out backwards from the pixel size. The extra 0.01 mm is 0.12 pixel at 300
    // dpi, which keeps rounding in the division from giving 99.99 and a cell one pixel short after
    // truncation.
    const PageResult r = ImageProcessUtils::mergeImage2(
        group, mergeParams(2, PaperType::Keep, 100 * 25.4 / 300 + 0.01, 140 * 25.4 / 300 + 0.01));
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r.first.filePath));
    ASSERT_EQ(px.width, 200);  // 2 x 100.12, truncated
    EXPECT_EQ(px.at(10, 10), 30);
    EXPECT_EQ(px.at(110, 10), 60);
    EXPECT_EQ(px.at(10, 150), 90);
    EXPECT_EQ(px.at(150, 200), 255);
}

// Three columns of 60.12 pixels make 180.35, so the small addition to the area still leaves the
// truncated width at 180. The three samples are the centres of their cells, and they tell row
// order from column order: by columns, pages 3 and 7 would change places.
TEST_F(Merge, NineInOnePutsPageFiveInTheCentre)
{
    std::vector<kovrel::ImageInfo> group = pages(9, 60, 60);
    const PageResult r = ImageProcessUtils::mergeImage2(group, mergeParams(3, PaperType::Keep, 60 * 25.4 / 300 + 0.01, 60 * 25.4 / 300 + 0.01));
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r.first.filePath));
    ASSERT_EQ(px.width, 180);
    EXPECT_EQ(px.at(90, 90), 150);  // page 5 at column 1, row 1
    EXPECT_EQ(px.at(150, 30), 90);  // page 3 at column 2, row 0
    EXPECT_EQ(px.at(30, 150), 210);  // page 7 at column 0, row 2
}

TEST_F(Merge, BlackWhiteAndColourSheetsKeepTheFirstPagesMode)
{
    std::vector<kovrel::ImageInfo> mono = pages(2, 64, 64, ColorMode::BlackWhite);
    const PageResult m = ImageProcessUtils::mergeImage2(mono, mergeParams(1, PaperType::Keep, 64 * 25.4 / 300 + 0.01, 64 * 25.4 / 300 + 0.01));
    EXPECT_EQ(m.first.colorMode, ColorMode::BlackWhite);
    // This sheet has to be read here, before the colour merge: both groups start with page1.bmp,
    // so both sheets are written to page1m.bmp.
    EXPECT_TRUE(image_test::readWithBmptopnm(spath(m.first.filePath)).bilevel);
    std::vector<kovrel::ImageInfo> colour = pages(2, 64, 64, ColorMode::Color);
    const PageResult c = ImageProcessUtils::mergeImage2(colour, mergeParams(1, PaperType::Keep, 64 * 25.4 / 300 + 0.01, 64 * 25.4 / 300 + 0.01));
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(c.first.filePath));
    EXPECT_EQ(px.channels, 3);
    // Column 70 lies in the second cell, which starts at 64. Checking the third channel shows that
    // the colour pixels are placed whole and not as grey bytes.
    EXPECT_EQ(px.at(70, 10, 2), 60);
}

// Each call breaks one rule alone: the first has a valid merge type but no pages, the second has
// valid pages but type 0.
TEST_F(Merge, RefusesNoPagesAndMergeTypeNone)
{
    std::vector<kovrel::ImageInfo> none;
    EXPECT_THROW(ImageProcessUtils::mergeImage2(none, mergeParams(1, PaperType::Keep, 10, 10)), std::invalid_argument);
    std::vector<kovrel::ImageInfo> group = pages(2, 10, 10);
    EXPECT_THROW(ImageProcessUtils::mergeImage2(group, mergeParams(0, PaperType::Keep, 10, 10)), std::invalid_argument);
    // The refusal has to come before the step that removes the merged pages.
    EXPECT_TRUE(QFile::exists(group[0].filePath));
}

// Each page takes 252 x 250 bytes plus its header, about 64 KB, so two fit into 160 KiB. The sheet
// of 500 x 250 pixels needs another 125 KB, which is more than what remains.
TEST_F(Merge, SheetThatCannotBeWrittenKeepsThePages)
{
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "needs a private mount namespace";
    job_test::Tmpfs small(160);
    ASSERT_TRUE(small.mounted()) << small.why();
    // The pages are written by hand because pages() puts its files in the fixture's folder, and
    // here pages and sheet must share the small file system.
    std::vector<kovrel::ImageInfo> group;
    for (int i = 1; i <= 2; ++i) {
        const std::string path = small.path() + "/p" + std::to_string(i) + ".bmp";
        ASSERT_TRUE(image_test::writePageFile(path, ColorMode::Gray, 250, 250, 40));
        group.push_back(image_test::pageRecord(ColorMode::Gray, 250, 250, 300, qpath(path), i));
    }
    try {
        ImageProcessUtils::mergeImage2(group, mergeParams(1, PaperType::Keep, 250 * 25.4 / 300 + 0.01, 250 * 25.4 / 300 + 0.01));
        // Reached when the merge returns normally. An exception of another type is not caught
        // below and fails the test too.
        FAIL() << "no exception";
    } catch (const ScanException& e) {
        EXPECT_EQ(e.status, kovrel::ScanStatus::NoDiskSpace);
    }
    // Pages may be removed only once the sheet is safely on disk, otherwise a full disk would lose
    // the scan.
    EXPECT_TRUE(QFile::exists(group[0].filePath));
    EXPECT_TRUE(QFile::exists(group[1].filePath));
    // The partly written sheet must be gone as well, so that nobody takes it for a finished page.
    EXPECT_FALSE(QFile::exists(qpath(small.path() + "/p1m.bmp")));
}

// --- ID card ---

TEST_F(Merge, IdCardFrontSitsCentredInTheUpperHalf)
{
    // The ID-card merge is run with the temporary directory set to the test's own folder, and the
    // override has to exist before the call.
    job_test::TmpDirOverride tmp(dir.path());
    std::vector<kovrel::ImageInfo> sides;
    ASSERT_TRUE(image_test::writePageFile(dir.file("front.bmp"), ColorMode::Gray, 1000, 630, 50));
    ASSERT_TRUE(image_test::writePageFile(dir.file("back.bmp"), ColorMode::Gray, 1000, 630, 150));
    sides.push_back(image_test::pageRecord(ColorMode::Gray, 1000, 630, 300, qpath(dir.file("front.bmp")), 1));
    sides.push_back(image_test::pageRecord(ColorMode::Gray, 1000, 630, 300, qpath(dir.file("back.bmp")), 2));
    // The vector is handed over with std::move and is not used again afterwards.
    const PageResult r = ImageProcessUtils::mergeIdScanImage2(std::move(sides));
    ASSERT_FALSE(r.second.isNull());
    // A4 at 300 dpi, truncated to whole pixels. Each side gets half the height, 3507 / 2 = 1753
    // rows.
    EXPECT_EQ(r.first.width, 2480u);
    EXPECT_EQ(r.first.height, 3507u);
    EXPECT_EQ(r.first.index, 1);
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r.first.filePath));
    // x 740, y (1753 - 630) / 2 = 561.
    EXPECT_EQ(px.at(739, 600), 255);
    // Columns 739 and 740 enclose the left edge, (2480 - 1000) / 2 = 740, and rows 560 and 561
    // below do the same for the top edge.
    EXPECT_EQ(px.at(740, 600), 50);
    EXPECT_EQ(px.at(740, 561), 50);
    EXPECT_EQ(px.at(740, 560), 255);
    // The back uses the same offset within the lower half, so its first row is 1753 + 561 = 2314.
    EXPECT_EQ(px.at(740, 1753 + 561), 150);
    EXPECT_TRUE(QFile::exists(qpath(dir.file("front.bmp"))));  // the sides stay
}

// Sides larger than their half get negative offsets and lose what lies outside the sheet. The row
// offset is -123.5, and integer division cuts it to -123, so the back starts at 1753 - 123 = 1630.
// Rounding down instead would start it at 1629.
TEST_F(Merge, IdCardLargerThanHalfASheetIsClipped)
{
    job_test::TmpDirOverride tmp(dir.path());
    ASSERT_TRUE(image_test::writePageFile(dir.file("f.bmp"), ColorMode::Color, 2600, 2000, 10));
    ASSERT_TRUE(image_test::writePageFile(dir.file("b.bmp"), ColorMode::Color, 2600, 2000, 20));
    const PageResult r = ImageProcessUtils::mergeIdScanImage2(
        {image_test::pageRecord(ColorMode::Color, 2600, 2000, 300, qpath(dir.file("f.bmp"))),
         image_test::pageRecord(ColorMode::Color, 2600, 2000, 300, qpath(dir.file("b.bmp")))});
    ASSERT_FALSE(r.second.isNull());
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r.first.filePath));
    // Offsets (2480 - 2600) / 2 = -60 and (1753 - 2000) / 2 = -123: the back covers from 1630 down.
    EXPECT_EQ(px.at(0, 0, 0), 10);
    EXPECT_EQ(px.at(0, 1629, 0), 10);
    // The front would reach down to row 1876, but the back is drawn after it and wins where they
    // overlap.
    EXPECT_EQ(px.at(0, 1630, 0), 20);
}

// The merge takes exactly two sides, both readable. Any other input gives a null preview and an
// empty record without throwing, so callers have to test the result.
TEST_F(Merge, IdCardWithoutTwoReadableSidesIsEmpty)
{
    job_test::TmpDirOverride tmp(dir.path());
    ASSERT_TRUE(image_test::writePageFile(dir.file("f.bmp"), ColorMode::Gray, 100, 60, 10));
    const kovrel::ImageInfo front = image_test::pageRecord(ColorMode::Gray, 100, 60, 300, qpath(dir.file("f.bmp")));
    // A copy of the valid record with another path, so the unreadable file is the one reason for
    // the refusal. It is tried in both positions, since the second side may fail after the first
    // has been loaded.
    kovrel::ImageInfo missing = front;
    missing.filePath = qpath(dir.file("missing.bmp"));
    const std::vector<std::vector<kovrel::ImageInfo>> cases = {
        {}, {front}, {front, front, front}, {front, missing}, {missing, front}};
    for (const auto& c : cases) {
        std::vector<kovrel::ImageInfo> sides = c;
        const PageResult r = ImageProcessUtils::mergeIdScanImage2(std::move(sides));
        EXPECT_TRUE(r.second.isNull());
        EXPECT_TRUE(r.first.filePath.isEmpty());
        EXPECT_EQ(r.first.width, 0u);
    }
    // The single file is f.bmp. This count would also catch a sheet left in the temporary
    // directory, which is this folder here.
    EXPECT_EQ(QDir(qpath(dir.path())).entryList(QDir::Files).size(), 1);  // nothing written
}

// --- strips ---

TEST(Split, ThreeStripsOf1169RowsFromA4)
{
    // 3508 rows divided by 3 give strips of 1169, and the one row left over is dropped. The strips
    // come from the raw data in memory, so page.bmp is named in the record but does not exist at
    // any point.
    kovrel_testing::TempDir dir;
    kovrel::ImageInfo page = image_test::pageRecord(ColorMode::Gray, 2480, 3508, 300, qpath(dir.file("page.bmp")));
    QByteArray data = image_test::rawPage(ColorMode::Gray, 2480, 3508);
    const ImageProcessUtils::PageResults strips = ImageProcessUtils::split2(page, data, 3);
    ASSERT_EQ(strips.size(), 3u);
    for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(e);
        const kovrel::ImageInfo& s = strips[e].first;
        // The file suffix counts from 0 while the page name counts from 1, so the first strip is
        // page_split0.bmp with a name ending in _split_1.
        EXPECT_EQ(spath(s.filePath), dir.file("page_split" + std::to_string(e) + ".bmp"));
        EXPECT_EQ(s.name, page.name + "_split_" + QString::number(e + 1));
        EXPECT_EQ(s.height, 1169u);
        // A strip no longer has the size of a standard sheet, so its record changes to Manual. The
        // width and the row length stay as they were, because the cut is made between rows.
        EXPECT_EQ(s.paperType, PaperType::Manual);
        EXPECT_EQ(s.dataFormat, 0);
        EXPECT_EQ(s.bytesPerLine, page.bytesPerLine);
        const image_test::Pixels px = image_test::readWithBmptopnm(spath(s.filePath));
        ASSERT_EQ(px.width, 2480);
        ASSERT_EQ(px.height, 1169);
        // The first and last rows are compared with the test pattern at their place in the page:
        // strip 2 runs from row 2338 to row 3506. A strip cut one row off would show another part
        // of the pattern.
        EXPECT_EQ(px.at(7, 0), image_test::patternValue(ColorMode::Gray, 7, e * 1169, 0));
        EXPECT_EQ(px.at(2479, 1168), image_test::patternValue(ColorMode::Gray, 2479, e * 1169 + 1168, 0));
        EXPECT_EQ(image_test::bmpPpmY(spath(s.filePath)), 11811u);
        // The same preview width as for a full sheet: 105 x 1169 / 2480 = 49.5, cut to 49.
        EXPECT_EQ(strips[e].second.size(), QSize(105, 49));
    }
    EXPECT_FALSE(QFile::exists(qpath(dir.file("page.bmp"))));
}

// A raw row here is 2481 x 3 = 7443 bytes, while BMP rows are padded to a multiple of 4, here
// 7444. The padding must stay out of the pixel width.
TEST(Split, StripsKeepThePagesOwnWidth)
{
    kovrel_testing::TempDir dir;
    kovrel::ImageInfo page = image_test::pageRecord(ColorMode::Color, 2481, 10, 300, qpath(dir.file("p.bmp")));
    QByteArray data = image_test::rawPage(ColorMode::Color, 2481, 10);
    const ImageProcessUtils::PageResults strips = ImageProcessUtils::split2(page, data, 2);
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(image_test::readWithBmptopnm(spath(strips[1].first.filePath)).width, 2481);
}

// The folder itself is called scans.bmp. Replacing .bmp anywhere in the path would point the
// strips at a folder that does not exist.
TEST(Split, DerivedNamesTouchOnlyTheFileName)
{
    kovrel_testing::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(qpath(dir.file("scans.bmp"))));
    kovrel::ImageInfo page = image_test::pageRecord(ColorMode::Gray, 8, 8, 300, qpath(dir.file("scans.bmp/p.bmp")));
    QByteArray data = image_test::rawPage(ColorMode::Gray, 8, 8);
    const ImageProcessUtils::PageResults strips = ImageProcessUtils::split2(page, data, 2);
    EXPECT_EQ(spath(strips[0].first.filePath), dir.file("scans.bmp/p_split0.bmp"));
    EXPECT_TRUE(QFile::exists(strips[0].first.filePath));
    // Three rules of the name: without a .bmp ending the suffix is simply appended, a similar text
    // in a folder name is left alone, and of two endings just the last one is replaced.
    EXPECT_EQ(ImageProcessUtils::derivedPath("/tmp/a.bmp/page", "m.bmp"), "/tmp/a.bmp/pagem.bmp");
    EXPECT_EQ(ImageProcessUtils::derivedPath("/tmp/a.bmpx/x.bmp", "gray.bmp"), "/tmp/a.bmpx/xgray.bmp");
    EXPECT_EQ(ImageProcessUtils::derivedPath("x.bmp.bmp", "_1.bmp"), "x.bmp_1.bmp");
}

// One strip with its header takes about 101 KB of the 150 KiB, so the failure comes after a
// complete strip has been written.
TEST(Split, StripThatCannotBeWrittenFailsAndLeavesNoStrips)
{
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "needs a private mount namespace";
    job_test::Tmpfs small(150);
    ASSERT_TRUE(small.mounted()) << small.why();
    // Three strips of 100 KB each: the second does not fit.
    kovrel::ImageInfo page = image_test::pageRecord(ColorMode::Gray, 400, 750, 300, qpath(small.path() + "/p.bmp"));
    QByteArray data = image_test::rawPage(ColorMode::Gray, 400, 750);
    try {
        ImageProcessUtils::split2(page, data, 3);
        FAIL() << "no exception";
    } catch (const ScanException& e) {
        EXPECT_EQ(e.status, kovrel::ScanStatus::NoDiskSpace);
    }
    // Both the unfinished second strip and the complete first one must be removed. A split either
    // delivers its whole set or leaves no files.
    EXPECT_TRUE(QDir(qpath(small.path())).entryList(QDir::Files).isEmpty());
}

// --- booklet halves ---

struct BookletCase {
    const char* what;
    kovrel::OriDocSeq order;
    // The parity of index matters when the page has to be turned: it chooses the direction.
    int width, height, index;
    // Size of each half in pixels, measured after any turn.
    int halfW, halfH;
    // The grey value expected at the first half's top left, given a page whose
    // top left quarter is black and the rest white.
    int firstTopLeft;
    // The same reading for the second half. Together the two values tell which way the page was
    // turned and which half came first.
    int secondTopLeft;
};

class Booklet : public ::testing::TestWithParam<BookletCase> {};

// Left and right orders need a landscape page and cut it into columns, top and bottom orders need
// an upright one and cut it into rows. For 400 x 600 with index 2, the clockwise turn gives 600 x
// 400 with the black quarter at the top right, so the second half starts black at its top left.
TEST_P(Booklet, TurnsAndCuts)
{
    const BookletCase c = GetParam();
    kovrel_testing::TempDir dir;
    kovrel::ImageInfo page =
        image_test::pageRecord(ColorMode::Gray, c.width, c.height, 300, qpath(dir.file("b.bmp")), c.index);
    QByteArray data = image_test::uniformPage(ColorMode::Gray, c.width, c.height, 255);
    // Blackens the top left quarter. Grey raw rows have no padding, so row y starts at byte y *
    // width.
    for (int y = 0; y < c.height / 2; ++y)
        std::memset(data.data() + y * c.width, 0, c.width / 2);
    const kovrel::ScanParams params = image_test::bookletParams(static_cast<int>(c.order));
    const QVector<PageResult> halves = ImageProcessUtils::splitToBooklet2(page, data, params);
    ASSERT_EQ(halves.size(), 2);
    EXPECT_EQ(spath(halves[0].first.filePath), dir.file("b_1.bmp"));
    EXPECT_EQ(spath(halves[1].first.filePath), dir.file("b_2.bmp"));
    EXPECT_EQ(halves[0].first.name, "b_1");
    EXPECT_EQ(halves[1].first.name, "b_2");
    // Both halves keep the number of their page, and the minus sign marks the second one.
    EXPECT_EQ(halves[0].first.index, c.index);
    EXPECT_EQ(halves[1].first.index, -c.index);
    EXPECT_EQ(page.filePath, halves[1].first.filePath);  // the record passed in keeps the second half's values
    const image_test::Pixels first = image_test::readWithBmptopnm(dir.file("b_1.bmp"));
    const image_test::Pixels second = image_test::readWithBmptopnm(dir.file("b_2.bmp"));
    EXPECT_EQ(first.width, c.halfW);
    EXPECT_EQ(first.height, c.halfH);
    EXPECT_EQ(second.width, c.halfW);
    EXPECT_EQ(second.height, c.halfH);
    // One pixel in from the corner, well inside the quarter that decides the value.
    EXPECT_EQ(first.at(1, 1), c.firstTopLeft);
    EXPECT_EQ(second.at(1, 1), c.secondTopLeft);
    EXPECT_EQ(image_test::bmpPpmX(dir.file("b_2.bmp")), 11811u);
}

// A 400 x 600 upright page (black top left quarter): odd pages turn counter-clockwise
// (the black quarter goes to the bottom left), even ones clockwise (to the top right).
INSTANTIATE_TEST_SUITE_P(
    Orders, Booklet,
    ::testing::Values(BookletCase{"left to right, odd", kovrel::OriDocSeq::LeftToRight, 400, 600, 1, 300, 400, 255, 255},
                      BookletCase{"left to right, even", kovrel::OriDocSeq::LeftToRight, 400, 600, 2, 300, 400, 255, 0},
                      BookletCase{"right to left, landscape stays", kovrel::OriDocSeq::RightToLeft, 600, 400, 1, 300, 400, 0, 255},
                      BookletCase{"right to left, wide landscape", kovrel::OriDocSeq::RightToLeft, 604, 400, 2, 302, 400, 0, 255},
                      BookletCase{"top to bottom, landscape turns", kovrel::OriDocSeq::TopToBottom, 600, 400, 1, 400, 300, 255, 0},
                      BookletCase{"bottom to top, upright even turns over", kovrel::OriDocSeq::BottomToTop, 400, 600, 2, 400, 300, 255, 255},
                      BookletCase{"bottom to top, upright odd stays", kovrel::OriDocSeq::BottomToTop, 400, 600, 3, 400, 300, 0, 255}),
    [](const ::testing::TestParamInfo<BookletCase>& info) { return std::to_string(info.index); });

// Integer division of 601 gives 300 columns for each half, so column 600 belongs to neither.
TEST(Booklet, OddTurnedWidthLosesItsLastColumnInTheSecondHalf)
{
    kovrel_testing::TempDir dir;
    // Upright 400 x 601, odd: turned counter-clockwise to 601 x 400; halves of 300 columns.
    kovrel::ImageInfo page = image_test::pageRecord(ColorMode::Gray, 400, 601, 300, qpath(dir.file("b.bmp")), 1);
    QByteArray data = image_test::uniformPage(ColorMode::Gray, 400, 601, 128);
    const kovrel::ScanParams params = image_test::bookletParams(static_cast<int>(kovrel::OriDocSeq::LeftToRight));
    const QVector<PageResult> halves = ImageProcessUtils::splitToBooklet2(page, data, params);
    ASSERT_EQ(halves.size(), 2);
    EXPECT_EQ(image_test::readWithBmptopnm(dir.file("b_2.bmp")).width, 300);
    // The halves' records do not describe the size of their files: anyone who needs the real width
    // has to read it from the BMP.
    EXPECT_EQ(halves[0].first.width, 601u);  // records carry the turned page's size
    EXPECT_EQ(halves[0].first.height, 400u);
}

// The valid orders are 0 to 3, and a negative one is refused as well. The check must come before
// any output, hence the empty folder at the end.
TEST(Booklet, PageOrderAboveThreeIsAParameterError)
{
    kovrel_testing::TempDir dir;
    for (int order : {4, 7, -1}) {
        kovrel::ImageInfo page = image_test::pageRecord(ColorMode::Gray, 40, 60, 300, qpath(dir.file("b.bmp")), 1);
        QByteArray data = image_test::uniformPage(ColorMode::Gray, 40, 60, 0);
        const kovrel::ScanParams params = image_test::bookletParams(order);
        try {
            ImageProcessUtils::splitToBooklet2(page, data, params);
            FAIL() << "no exception for " << order;
        } catch (const ScanException& e) {
            EXPECT_EQ(e.status, kovrel::ScanStatus::ParameterError);
        }
    }
    EXPECT_TRUE(QDir(qpath(dir.path())).entryList(QDir::Files).isEmpty());
}

// --- older forms ---

TEST_F(Merge, OlderMergeFitsPagesByAspectRatioAndKeepUsesTheLargestPage)
{
    std::vector<kovrel::ImageInfo> group = pages(2, 100, 150);
    // The second file is replaced while its record still says 100 x 150. The expected width of 240
    // = 2 x 120 therefore shows that this form takes sizes from the image files. The height is the
    // larger of 150 and 140, and the area of 1 x 1 mm plays no part under Keep.
    ASSERT_TRUE(image_test::writePageFile(group[1].filePath.toStdString(), ColorMode::Gray, 120, 140, 60));
    const PageResult keep = ImageProcessUtils::mergeImage(group, mergeParams(1, PaperType::Keep, 1, 1));
    EXPECT_EQ(keep.first.width, 240u);  // 2 x the largest width
    EXPECT_EQ(keep.first.height, 150u);
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(keep.first.filePath));
    ASSERT_EQ(px.width, 240);
    // Points near the middle of each page, inside it wherever the smaller page sits in its 120 x
    // 150 cell.
    EXPECT_EQ(px.at(50, 75), 30);
    EXPECT_EQ(px.at(180, 70), 60);
    EXPECT_FALSE(QFile::exists(group[0].filePath));

    // This writes page1.bmp and page2.bmp again, which is possible because the first sheet has
    // already been checked.
    std::vector<kovrel::ImageInfo> onA4 = pages(2, 826, 1169, ColorMode::Gray, 100);
    const PageResult a4 = ImageProcessUtils::mergeImage(onA4, mergeParams(1, PaperType::A4, 210, 297, 100));
    EXPECT_EQ(a4.first.width, 1169u);
    EXPECT_EQ(a4.first.height, 826u);
    const image_test::Pixels pa = image_test::readWithBmptopnm(spath(a4.first.filePath));
    EXPECT_EQ(pa.at(580, 820), 30);
    EXPECT_EQ(pa.at(584 + 580, 820), 60);
}

// The call with one side must leave that side's file in place, since the full pair is merged next.
// The edges are the same as in the newer form: column 740, and row 561 of each half.
TEST_F(Merge, OlderIdMergeNeedsTwoPages)
{
    job_test::TmpDirOverride tmp(dir.path());
    std::vector<kovrel::ImageInfo> sides = pages(2, 1000, 630);
    EXPECT_TRUE(ImageProcessUtils::mergeIdScanImage({sides[0]}).second.isNull());
    const PageResult r = ImageProcessUtils::mergeIdScanImage(std::move(sides));
    ASSERT_FALSE(r.second.isNull());
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r.first.filePath));
    EXPECT_EQ(px.at(739, 600), 255);
    EXPECT_EQ(px.at(740, 600), 30);
    EXPECT_EQ(px.at(740, 1753 + 561), 60);
}

// 21 one-bit pixels take 3 bytes, so the page is 27 bytes long. Row 1 of the third strip is row 2
// x 3 + 1 = 7 of the page.
TEST(Split, OlderSplitCutsTheRawDataAndChecksItsLength)
{
    kovrel_testing::TempDir dir;
    kovrel::ImageInfo page = image_test::pageRecord(ColorMode::BlackWhite, 21, 9, 300, qpath(dir.file("p.bmp")));
    QByteArray data = image_test::rawPage(ColorMode::BlackWhite, 21, 9);
    const ImageProcessUtils::PageResults strips = ImageProcessUtils::split(page, data, 3);
    ASSERT_EQ(strips.size(), 3u);
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(strips[2].first.filePath));
    ASSERT_EQ(px.width, 21);
    ASSERT_EQ(px.height, 3);
    for (int x = 0; x < 21; ++x)
        EXPECT_EQ(px.at(x, 1), image_test::patternValue(ColorMode::BlackWhite, x, 7, 0)) << x;
    // One byte less than bytesPerLine x height must be refused, or the last strip would read past
    // the end of the data.
    QByteArray shortData = data.left(data.size() - 1);
    try {
        ImageProcessUtils::split(page, shortData, 3);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "split: image data length is invalid.");
    }
}

// This form cuts the page as it lies: a landscape page in top to bottom order, which the newer
// form would turn first, becomes two halves of 50 x 15. The suffix goes after the whole name, so
// the files no longer end in .bmp.
TEST(Booklet, OlderFormCutsUnturnedHalvesIntoDotOneAndDotTwo)
{
    kovrel_testing::TempDir dir;
    kovrel::ImageInfo page = image_test::pageRecord(ColorMode::Color, 50, 30, 300, qpath(dir.file("p.bmp")), 1);
    QByteArray data = image_test::uniformPage(ColorMode::Color, 50, 30, 90);
    const kovrel::ScanParams params = image_test::bookletParams(static_cast<int>(kovrel::OriDocSeq::TopToBottom));
    const QVector<PageResult> halves = ImageProcessUtils::splitToBooklet(page, data, params);
    ASSERT_EQ(halves.size(), 2);
    EXPECT_EQ(spath(halves[0].first.filePath), dir.file("p.bmp.1"));
    EXPECT_EQ(spath(halves[1].first.filePath), dir.file("p.bmp.2"));
    const image_test::Pixels px = image_test::readWithBmptopnm(dir.file("p.bmp.2"));
    EXPECT_EQ(px.width, 50);
    EXPECT_EQ(px.height, 15);
    EXPECT_EQ(px.at(3, 3, 1), 90);
}

}  // namespace
