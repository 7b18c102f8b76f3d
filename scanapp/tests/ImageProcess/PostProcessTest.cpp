// Page post-processing through process() on the process-wide pool: merges, ID cards, booklets, splits,
// multi-output, reset between jobs, and full disks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <future>
#include <thread>

#include "ImageTestSupport.h"
#include "PoolGate.h"
#include "ScanDriver/ScanException.h"
#include "TempSpace.h"
#include "Util/ImageProcessUtils.h"
#include "common/ThreadPool.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using image_test::qpath;
using image_test::spath;
using kovrel::ColorMode;
using PageResults = ImageProcessUtils::PageResults;

namespace {

// Scan parameters of a job: an area in millimetres at 300 dpi and the page options.
std::shared_ptr<kovrel::ScanParams> jobParams(double widthMM, double heightMM, int merge = 0, int split = 0,
                                              int multi = 0, bool idScan = false)
{
    // The callers' numbers mean: merge 1 and 2 put two and four pages on a sheet, split 1 and 2
    // cut a page into two and three strips, split 3 makes a booklet, and multi 4 adds a grey and a
    // black-and-white copy. 0 leaves the step out.
    auto p = std::make_shared<kovrel::ScanParams>();
    p->source = kovrel::ScanSrc::Adf;
    p->resolution = kovrel::DPI_300;
    p->unit = kovrel::PaperUnit::Millimetre;
    p->width = widthMM;
    p->height = heightMM;
    p->idScan = idScan;
    p->imgProc.imgMerge = merge;
    // With Keep the sheet grows from the page area instead of a paper format: two 50 mm cells at
    // 300 dpi make a sheet 1181 pixels wide.
    p->imgProc.imgMergeSize = static_cast<int>(kovrel::PaperType::Keep);
    p->imgProc.imgSplit = split;
    p->imgProc.multiOutput = multi;
    return p;
}

// The result of a page future, waited for at most two minutes (scaled, testing/Waits.h).
PageResults take(const std::shared_future<PageResults>& f)
{
    // Waiting with a limit first keeps a stuck task from hanging the whole run in get(). On a
    // timeout the caller gets an empty result; callers that expect an empty one still fail,
    // through ADD_FAILURE.
    if (const ::testing::AssertionResult ready = kovrel_testing::waitForReady("the page task finished", f, 120000);
        !ready) {
        ADD_FAILURE() << ready.message();
        return {};
    }
    // get() rethrows what the task threw, and the tests for bad parameters and full disks rely on
    // that. A shared_future may be read more than once, so the result is returned as a copy.
    return f.get();
}

// Feeds pages of one scan to process() as the main window does.
class Scan {
public:
    // The tag keeps the files of several scans in one folder apart, since page numbers start at 1
    // again in each scan.
    Scan(std::string dir, std::shared_ptr<kovrel::ScanParams> params, ColorMode mode, std::uint32_t width,
         std::uint32_t height, std::string tag = "p")
        : m_dir(std::move(dir)), m_params(std::move(params)), m_mode(mode), m_width(width), m_height(height),
          m_tag(std::move(tag))
    {
    }

    // Page index (from 1) in one value; its file is <dir>/<tag><index>.bmp.
    std::shared_future<PageResults> page(int index, bool last, std::uint8_t value)
    {
        // The record names the file the page is to get. The pixels travel in memory beside it, so
        // no file needs to exist when the page is handed over.
        auto info = std::make_shared<kovrel::ImageInfo>(
            image_test::pageRecord(m_mode, m_width, m_height, 300, qpath(file(index)), index));
        // One value over the whole page lets a single pixel of a merged or split result tell which
        // page it came from.
        auto data = std::make_shared<QByteArray>(image_test::uniformPage(m_mode, m_width, m_height, value));
        // The last flag closes the job's open group: a half-filled sheet is then finished and a
        // booklet put in order.
        return ImageProcessUtils::instance()->process(m_params, info, data, last);
    }
    std::string file(int index) const { return m_dir + "/" + m_tag + std::to_string(index) + ".bmp"; }
    // The number is padded to four digits, so index 3 gives 20240102_140305_0003. It has to agree
    // with the name that pageRecord() puts into the record.
    QString name(int index) const { return QStringLiteral("20240102_140305_%1").arg(index, 4, 10, QChar('0')); }

private:
    std::string m_dir;
    // One object serves all pages of the scan, and the ID card test shares it between two scans as
    // well.
    std::shared_ptr<kovrel::ScanParams> m_params;
    ColorMode m_mode;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::string m_tag;
};

// Every test starts and ends a job of its own.
class PostProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The instance under test lives as long as the process, so pages held by an earlier test
        // would otherwise join this test's groups.
        ImageProcessUtils::instance()->reset();
        // Points the temporary folder at the test's own directory; the ID card sheet is written
        // there under a name the test cannot know beforehand.
        tmp = std::make_unique<job_test::TmpDirOverride>(dir.path());
    }
    // Runs before the members are destroyed, so held pages delete their files, and a running task
    // ends, while the directory still exists.
    void TearDown() override { ImageProcessUtils::instance()->reset(); }

    // Checks that the entry's file holds an image of the record's kind at 300 dpi.
    void expectFile(const ImageProcessUtils::PageResult& entry, int width, int height)
    {
        SCOPED_TRACE(spath(entry.first.filePath));
        const image_test::Pixels px = image_test::readWithBmptopnm(spath(entry.first.filePath));
        EXPECT_EQ(px.width, width);
        EXPECT_EQ(px.height, height);
        // 300 dots per inch are 300 / 0.0254 = 11811.02 pixels per metre, which the BMP header
        // stores as a whole number.
        EXPECT_EQ(image_test::bmpPpmX(spath(entry.first.filePath)), 11811u);
        EXPECT_EQ(image_test::bmpPpmY(spath(entry.first.filePath)), 11811u);
        EXPECT_FALSE(entry.second.isNull());
    }

    // A thumbnail of the page list's box.
    static void expectThumbnail(const QImage& thumb)
    {
        EXPECT_FALSE(thumb.isNull());
        EXPECT_LE(thumb.width(), ImageProcessUtils::thumbnailSize.width);
        EXPECT_LE(thumb.height(), ImageProcessUtils::thumbnailSize.height);
        // One side has to fill the box. A thumbnail smaller both ways would pass the two limits
        // above and still be scaled wrongly.
        EXPECT_TRUE(thumb.width() == ImageProcessUtils::thumbnailSize.width ||
                    thumb.height() == ImageProcessUtils::thumbnailSize.height);
    }

    kovrel_testing::TempDir dir;
    // Declared after dir and therefore destroyed before it: the override ends before the directory
    // it points to goes away.
    std::unique_ptr<job_test::TmpDirOverride> tmp;
};

// 50 x 70 mm at 300 dpi: 590.55 x 826.77 pixels; the driver delivers 590 x 826.
constexpr double kAreaW = 50;
constexpr double kAreaH = 70;
// 590 is no multiple of 4, so the tests can tell results whose rows are widened from those that
// keep the width.
constexpr std::uint32_t kPageW = 590;
constexpr std::uint32_t kPageH = 826;

// Without merge, split or copies a page's future carries just that page, under its own name and
// file.
TEST_F(PostProcess, PlainPagesGiveOneEntryEach)
{
    Scan scan(dir.path(), jobParams(kAreaW, kAreaH), ColorMode::Color, kPageW, kPageH);
    std::vector<std::shared_future<PageResults>> futures;
    for (int i = 1; i <= 3; ++i)
        futures.push_back(scan.page(i, i == 3, static_cast<std::uint8_t>(40 * i)));
    // All pages are queued before the first result is taken, so the tasks may overlap. Results are
    // matched by page number, not by the order in which they finish.
    for (int i = 1; i <= 3; ++i) {
        const PageResults r = take(futures[i - 1]);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(spath(r[0].first.filePath), scan.file(i));
        EXPECT_EQ(r[0].first.name, scan.name(i));
        // The record keeps the delivered width of 590 although the file holds 592 columns, so the
        // two checks differ on purpose.
        EXPECT_EQ(r[0].first.width, kPageW);
        expectFile(r[0], 592, kPageH);  // the page image is widened to a multiple of 4
        expectThumbnail(r[0].second);
        const image_test::Pixels px = image_test::readWithBmptopnm(scan.file(i));
        // The pages carry 40, 80 and 120, so a mix-up between tasks would show here.
        EXPECT_EQ(px.at(100, 100, 1), 40 * i);
    }
}

// An odd number of pages leaves one over: two full sheets come out, and the last flag brings out a
// third with an empty cell.
TEST_F(PostProcess, TwoInOneOfFivePages)
{
    Scan scan(dir.path(), jobParams(kAreaW, kAreaH, 1), ColorMode::Gray, kPageW, kPageH);
    std::vector<std::shared_future<PageResults>> futures;
    for (int i = 1; i <= 5; ++i)
        futures.push_back(scan.page(i, i == 5, static_cast<std::uint8_t>(40 * i)));
    std::vector<PageResults> results;
    for (auto& f : futures)
        results.push_back(take(f));
    // A sheet is delivered by the page that completes it, here pages 2 and 4. Page 5 completes its
    // sheet by being the last, and the other pages return nothing.
    const std::size_t expected[] = {0, 1, 0, 1, 1};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(results[i].size(), expected[i]) << "page " << i + 1;

    // Sheets 1+2, 3+4 and 5 alone, each named after its first page, beside it, cells 590 wide.
    const int firstOf[] = {1, 3, 5};
    // Positions in results, counted from 0, of the pages that deliver: pages 2, 4 and 5.
    const std::size_t at[] = {1, 3, 4};
    for (int k = 0; k < 3; ++k) {
        const ImageProcessUtils::PageResult& sheet = results[at[k]][0];
        SCOPED_TRACE(k);
        EXPECT_EQ(sheet.first.name, scan.name(firstOf[k]) + "_merge");
        EXPECT_EQ(spath(sheet.first.filePath), dir.path() + "/p" + std::to_string(firstOf[k]) + "m.bmp");
        // The width comes from the area and not from the pages: 2 x 590.55 = 1181.1 gives 1181,
        // while two pages of 590 would give 1180. The height of 826.77 is cut to 826.
        EXPECT_EQ(sheet.first.width, 1181u);
        EXPECT_EQ(sheet.first.height, 826u);
        // Unlike a plain page, the sheet's file keeps its exact width and is not widened to a
        // multiple of 4.
        expectFile(sheet, 1181, 826);
        expectThumbnail(sheet.second);
        const image_test::Pixels px = image_test::readWithBmptopnm(spath(sheet.first.filePath));
        EXPECT_EQ(px.at(300, 400), 40 * firstOf[k]);
        // The second cell starts at column 590, so this looks 300 pixels into it. The third sheet
        // has no second page, and its empty cell must stay white.
        EXPECT_EQ(px.at(590 + 300, 400), k < 2 ? 40 * (firstOf[k] + 1) : 255);
    }
    // The merged pages' own files are gone.
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(QFile::exists(qpath(scan.file(i)))) << i;
}

// The second group must start empty: if pages of the first sheet were still held, the last sheet
// would show the wrong four.
TEST_F(PostProcess, FourInOneOfEightEndsWithPagesFiveToEight)
{
    Scan scan(dir.path(), jobParams(kAreaW, kAreaH, 2), ColorMode::Gray, kPageW, kPageH);
    std::vector<std::shared_future<PageResults>> futures;
    for (int i = 1; i <= 8; ++i)
        futures.push_back(scan.page(i, i == 8, static_cast<std::uint8_t>(25 * i)));
    std::vector<std::size_t> counts;
    std::vector<PageResults> results;
    for (auto& f : futures) {
        results.push_back(take(f));
        counts.push_back(results.back().size());
    }
    // Pages 4 and 8 fill their groups. Page 8 is also the last one, and that must not bring out a
    // further, empty sheet.
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0, 0, 1, 0, 0, 0, 1}));
    const ImageProcessUtils::PageResult& last = results[7][0];
    EXPECT_EQ(last.first.name, scan.name(5) + "_merge");
    // Two rows of 826.77 make 1653.54, cut to 1653; two rows of 826 would give 1652.
    expectFile(last, 1181, 1653);
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(last.first.filePath));
    // Left to right, then top to bottom: pages 5, 6 / 7, 8.
    EXPECT_EQ(px.at(100, 100), 125);
    // The second column starts at 590 and the second row at 826, so 690 and 926 lie 100 pixels
    // inside their cells. Pages 5 to 8 carry 25 times their number, 125 to 200.
    EXPECT_EQ(px.at(690, 100), 150);
    EXPECT_EQ(px.at(100, 926), 175);
    EXPECT_EQ(px.at(690, 926), 200);
}

// The two sides of a card arrive as separate one-page scans and are joined on one sheet, so the
// front must outlive the end of its scan.
TEST_F(PostProcess, IdCardOverTwoScansOnA4)
{
    // Two scans of one side each, no reset between them; a 1000 x 600 card at 300 dpi.
    auto params = jobParams(100, 60, 0, 0, 0, true);
    Scan first(dir.path(), params, ColorMode::Color, 1000, 600, "front");
    // The page is flagged as last and still yields nothing: for an ID card the end of a scan does
    // not close the group, the second side does.
    EXPECT_TRUE(take(first.page(1, true, 80)).empty());
    // Both sides are page 1 of their scan. A tag of its own keeps the back from overwriting the
    // front's file.
    Scan second(dir.path(), params, ColorMode::Color, 1000, 600, "back");
    const PageResults r = take(second.page(1, true, 160));
    ASSERT_EQ(r.size(), 1u);
    // The sheet is named after the side scanned first, as merged sheets are named after their
    // first page.
    EXPECT_EQ(r[0].first.name, first.name(1) + "_idscan");
    EXPECT_EQ(r[0].first.paperType, kovrel::PaperType::A4);
    // The file is named by the time down to milliseconds, in the form 2024-01-02-14-03-05-123.bmp,
    // and not after a page.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.bmp$"))
                    .match(QFileInfo(r[0].first.filePath).fileName())
                    .hasMatch());
    EXPECT_EQ(QFileInfo(r[0].first.filePath).absolutePath(), qpath(dir.path()));  // the temporary folder
    // A4 is 210 x 297 mm, at 300 dpi 2480.3 x 3507.9 pixels; both are cut down, not rounded.
    expectFile(r[0], 2480, 3507);
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r[0].first.filePath));
    // The front at x 740, y (1753 - 600) / 2 = 576; the back at the same offsets in the lower half.
    EXPECT_EQ(px.at(739, 700, 0), 255);
    // The card is centred: (2480 - 1000) / 2 = 740, so it covers columns 740 to 1739. The pixels
    // on both sides of each edge catch a shift by one.
    EXPECT_EQ(px.at(740, 700, 0), 80);
    EXPECT_EQ(px.at(1739, 700, 0), 80);
    EXPECT_EQ(px.at(1740, 700, 0), 255);
    EXPECT_EQ(px.at(1000, 575, 0), 255);
    // Half of 3507 is 1753, and (1753 - 600) / 2 = 576.5 is cut to 576, the first row of the
    // front.
    EXPECT_EQ(px.at(1000, 576, 0), 80);
    EXPECT_EQ(px.at(1000, 1753 + 576, 0), 160);
    EXPECT_EQ(px.at(1000, 1753 + 575, 0), 255);
    // Both sides' files stay until the job is reset.
    EXPECT_TRUE(QFile::exists(qpath(first.file(1))));
    EXPECT_TRUE(QFile::exists(qpath(second.file(1))));
    // Reset deletes the files of the pages it holds but not the sheet: a result that was handed
    // out no longer belongs to the job.
    ImageProcessUtils::instance()->reset();
    EXPECT_FALSE(QFile::exists(qpath(first.file(1))));
    EXPECT_FALSE(QFile::exists(qpath(second.file(1))));
    EXPECT_TRUE(QFile::exists(r[0].first.filePath));
}

// When a job asks for both, the split wins: the single page gives its two halves at once instead
// of waiting for a second side.
TEST_F(PostProcess, IdCardWithASplitTakesTheSplitPath)
{
    Scan scan(dir.path(), jobParams(kAreaW, kAreaH, 0, 1, 0, true), ColorMode::Gray, kPageW, kPageH);
    const PageResults r = take(scan.page(1, true, 90));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].first.name, scan.name(1) + "_split_1");
    // The page is still held: reset deletes the file named in its record (never written here).
    ASSERT_TRUE(kovrel_testing::writeFile(scan.file(1), "x"));
    ImageProcessUtils::instance()->reset();
    EXPECT_FALSE(QFile::exists(qpath(scan.file(1))));
}

// A booklet is put in order at its end, so the halves come out in reading order and are numbered
// anew.
TEST_F(PostProcess, FourPageBookletLeftToRight)
{
    auto params = jobParams(kAreaW, kAreaH, 0, 3);
    params->imgProc.imgSplitOrient = static_cast<int>(kovrel::OriDocSeq::LeftToRight);
    Scan scan(dir.path(), params, ColorMode::Gray, 400, 600);
    std::vector<std::shared_future<PageResults>> futures;
    for (int i = 1; i <= 4; ++i)
        futures.push_back(scan.page(i, i == 4, static_cast<std::uint8_t>(50 * i)));
    // No page can deliver early: the second half of page 1 closes the booklet, and its place is
    // known only when the last page is in.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(take(futures[i]).empty());
    const PageResults r = take(futures[3]);
    ASSERT_EQ(r.size(), 8u);
    // The order runs forward through the pages and back again. Going forward, odd pages give half
    // 1 and even pages half 2; going back, from page 4 to page 1, each gives its other half.
    const char* order[] = {"p1_1", "p2_2", "p3_1", "p4_2", "p4_1", "p3_2", "p2_1", "p1_2"};
    // The names carry a date, a time and the place in the finished booklet, counted from 1, so
    // p4_1 as the fifth entry ends in 0005.
    const QRegularExpression stamp(QStringLiteral("^\\d{8}_\\d{6}_(\\d{4})$"));
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(QFileInfo(r[k].first.filePath).completeBaseName(), order[k]);
        const auto m = stamp.match(r[k].first.name);
        ASSERT_TRUE(m.hasMatch()) << spath(r[k].first.name);
        EXPECT_EQ(m.captured(1).toInt(), k + 1);
        // Upright 400 x 600 pages turn on their side: halves of 300 x 400.
        expectFile(r[k], 300, 400);
    }
    // The first 15 characters are date and time. First and last entry must share them, so one
    // stamp serves the whole booklet even if a second passes meanwhile.
    EXPECT_EQ(r[0].first.name.left(15), r[7].first.name.left(15));
}

TEST_F(PostProcess, BookletKeepsPageOrderWhateverOrderTheTasksRunIn)
{
    // Page tasks take the task lock in no fixed order: pages 1, 3, 2, then the last.
    auto params = jobParams(kAreaW, kAreaH, 0, 3);
    params->imgProc.imgSplitOrient = static_cast<int>(kovrel::OriDocSeq::LeftToRight);
    PageResults last;
    // The page flagged as last has to stay at the end, because it closes the booklet; the pages
    // before it may come in any order.
    for (int page : {1, 3, 2, 4}) {
        auto info = std::make_shared<kovrel::ImageInfo>(image_test::pageRecord(
            ColorMode::Gray, 400, 600, 300, qpath(dir.path() + "/p" + std::to_string(page) + ".bmp"), page));
        auto data = std::make_shared<QByteArray>(image_test::uniformPage(ColorMode::Gray, 400, 600, 100));
        // _process() runs on this thread, so the loop fixes the order that the pool leaves open.
        // The page number goes in beside the record.
        last = ImageProcessUtils::instance()->_process(page, params, info, data, page == 4);
    }
    ASSERT_EQ(last.size(), 8u);
    const char* order[] = {"p1_1", "p2_2", "p3_1", "p4_2", "p4_1", "p3_2", "p2_1", "p1_2"};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(QFileInfo(last[k].first.filePath).completeBaseName(), order[k]) << k;
}

// The smallest booklet: the way forward gives half 1 of the page and the way back half 2, with
// nothing between them.
TEST_F(PostProcess, OnePageBookletGivesItsTwoHalves)
{
    auto params = jobParams(kAreaW, kAreaH, 0, 3);
    params->imgProc.imgSplitOrient = static_cast<int>(kovrel::OriDocSeq::LeftToRight);
    Scan scan(dir.path(), params, ColorMode::Color, 400, 600);
    const PageResults r = take(scan.page(1, true, 70));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(QFileInfo(r[0].first.filePath).fileName(), "p1_1.bmp");
    EXPECT_EQ(QFileInfo(r[1].first.filePath).fileName(), "p1_2.bmp");
}

// Splitting comes first and the copies are made of each part, so the entries run part, grey,
// black-and-white, and then the next part.
TEST_F(PostProcess, SplitsWithMultiOutputGivePartsFollowedByTheirCopies)
{
    struct Case {
        int split;
        int parts;
        // The page is cut across its height: 826 / 2 = 413, and 826 / 3 = 275.33 gives 275, which
        // leaves one row over.
        std::uint32_t stripH;
    } cases[] = {{1, 2, 413}, {2, 3, 275}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        // A split page stays held after its result is delivered, so each case has to start a job
        // of its own.
        ImageProcessUtils::instance()->reset();
        Scan scan(dir.path(), jobParams(kAreaW, kAreaH, 0, c.split, 4), ColorMode::Color, kPageW, kPageH,
                  "s" + std::to_string(c.parts) + "_");
        const PageResults r = take(scan.page(1, true, 120));
        ASSERT_EQ(r.size(), static_cast<std::size_t>(3 * c.parts));
        for (int e = 0; e < c.parts; ++e) {
            // Three entries belong to a part: part 1 of a page has places 3, 4 and 5.
            const auto& part = r[3 * e];
            const auto& grey = r[3 * e + 1];
            const auto& mono = r[3 * e + 2];
            // File names count the parts from 0 and record names from 1: s2_1_split0.bmp is the
            // part named _split_1.
            const QString base = qpath(dir.path()) + "/s" + QString::number(c.parts) + "_1_split" + QString::number(e);
            EXPECT_EQ(part.first.filePath, base + ".bmp");
            EXPECT_EQ(grey.first.filePath, base + "gray.bmp");
            EXPECT_EQ(mono.first.filePath, base + "mono.bmp");
            const QString name = scan.name(1) + "_split_" + QString::number(e + 1);
            EXPECT_EQ(part.first.name, name);
            EXPECT_EQ(grey.first.name, name + "_gray");
            EXPECT_EQ(mono.first.name, name + "_mono");
            EXPECT_EQ(grey.first.colorMode, ColorMode::Gray);
            EXPECT_EQ(mono.first.colorMode, ColorMode::BlackWhite);
            EXPECT_EQ(grey.second.height(), 102);
            // The strips keep 590 columns in the file, where a plain page is widened to 592.
            for (const auto* entry : {&part, &grey, &mono})
                expectFile(*entry, static_cast<int>(kPageW), static_cast<int>(c.stripH));
            // The records' colour modes are checked above; these look at the files, which could
            // still hold colour pixels.
            EXPECT_EQ(image_test::readWithBmptopnm(spath(grey.first.filePath)).channels, 1);
            EXPECT_TRUE(image_test::readWithBmptopnm(spath(mono.first.filePath)).bilevel);
        }
        EXPECT_FALSE(QFile::exists(qpath(scan.file(1))));  // the whole page is never written
    }
}

// Calls multiOutput() directly, with a page file already on disk, to go through the type values
// without a job around them.
TEST_F(PostProcess, MultiOutputCopiesByType)
{
    // Type 1 adds grey, 2 and 3 add black-and-white, 4 adds both in that order. An unknown type
    // such as 9 gives the page without copies.
    struct Case {
        int type;
        std::vector<const char*> suffixes;  // file name endings of the entries after the page's own
    } cases[] = {{0, {}}, {1, {"gray.bmp"}}, {2, {"mono.bmp"}}, {3, {"mono.bmp"}}, {4, {"gray.bmp", "mono.bmp"}}, {9, {}}};
    const std::string page = dir.file("page.bmp");
    // The copies are made from the file and not from pixels in memory, so it has to exist first.
    ASSERT_TRUE(image_test::writePageFile(page, ColorMode::Color, 120, 80, 90));
    ImageProcessUtils::PageResult entry(image_test::pageRecord(ColorMode::Color, 120, 80, 300, qpath(page)), QImage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        kovrel::ScanParams params;
        params.imgProc.multiOutput = c.type;
        const PageResults out = ImageProcessUtils::instance()->multiOutput(entry, params);
        // Type 0 returns an empty list, without even the page itself; the other types put the page
        // first.
        if (c.type == 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1 + c.suffixes.size());
        EXPECT_EQ(out[0].first.filePath, entry.first.filePath);
        for (std::size_t k = 0; k < c.suffixes.size(); ++k) {
            EXPECT_EQ(spath(out[k + 1].first.filePath), dir.file(std::string("page") + c.suffixes[k]));
            EXPECT_EQ(out[k + 1].first.width, 120u);
            const image_test::Pixels px = image_test::readWithBmptopnm(spath(out[k + 1].first.filePath));
            EXPECT_EQ(px.width, 120);
            EXPECT_EQ(px.channels, 1);
        }
    }
    // A page whose file is gone has no copies, and nothing is written.
    ImageProcessUtils::PageResult gone = entry;
    gone.first.filePath = qpath(dir.file("gone.bmp"));
    kovrel::ScanParams params;
    params.imgProc.multiOutput = 4;
    // The page's own entry comes back although its file is missing; a failed copy is left out and
    // does not throw.
    EXPECT_EQ(ImageProcessUtils::instance()->multiOutput(gone, params).size(), 1u);
    EXPECT_FALSE(QFile::exists(qpath(dir.file("gonegray.bmp"))));
}

// Bad option values must reach the caller as an exception through the page's future instead of
// being taken for a plain page.
TEST_F(PostProcess, UnknownMergeOrSplitValuesFailThePage)
{
    Scan merge(dir.path(), jobParams(kAreaW, kAreaH, 7), ColorMode::Gray, 40, 40, "m");
    EXPECT_THROW(take(merge.page(1, true, 10)), std::out_of_range);
    ImageProcessUtils::instance()->reset();
    Scan split(dir.path(), jobParams(kAreaW, kAreaH, 0, 9), ColorMode::Gray, 40, 40, "s");
    EXPECT_THROW(take(split.page(1, true, 10)), std::out_of_range);
    ImageProcessUtils::instance()->reset();
    auto params = jobParams(kAreaW, kAreaH, 0, 3);
    // The split value is a valid booklet here and only the orientation is unknown. That is
    // reported as a ScanException, not as std::out_of_range.
    params->imgProc.imgSplitOrient = 4;
    Scan booklet(dir.path(), params, ColorMode::Gray, 40, 60, "b");
    // Written out instead of EXPECT_THROW because the status inside the exception is checked too.
    try {
        take(booklet.page(1, true, 10));
        FAIL() << "no exception";
    } catch (const ScanException& e) {
        EXPECT_EQ(e.status, kovrel::ScanStatus::ParameterError);
    }
    // The orientation is judged before the first half is written, so a refused page leaves no
    // file.
    EXPECT_FALSE(QFile::exists(qpath(dir.path() + "/b1_1.bmp")));
}

// --- reset between jobs ---

TEST_F(PostProcess, AnOldTaskNeverTakesTheNextJobsPages)
{
    // The futures outlive the gate's scope, because they can be taken only after the workers are
    // free again.
    std::vector<std::shared_future<PageResults>> oldJob, newJob;
    {
        PoolGate gate;
        // The old job's two pages wait in the queue while the job is reset and the next one starts.
        Scan old(dir.path(), jobParams(kAreaW, kAreaH, 1), ColorMode::Gray, 200, 300, "old");
        oldJob.push_back(old.page(1, false, 10));
        oldJob.push_back(old.page(2, true, 20));
        // Both old tasks are queued but not started, so reset has no running task to wait for and
        // returns while the gate is closed.
        ImageProcessUtils::instance()->reset();
        Scan next(dir.path(), jobParams(kAreaW, kAreaH, 1), ColorMode::Gray, 200, 300, "new");
        newJob.push_back(next.page(1, false, 100));
        newJob.push_back(next.page(2, true, 200));
        // The gate must open before a future is taken: behind a closed gate take() would run into
        // its time limit.
        gate.release();
    }
    // An overtaken task ends with an empty result and not with an exception, even the one whose
    // page was flagged as last.
    EXPECT_TRUE(take(oldJob[0]).empty());
    EXPECT_TRUE(take(oldJob[1]).empty());
    EXPECT_TRUE(take(newJob[0]).empty());
    const PageResults r = take(newJob[1]);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(spath(r[0].first.filePath), dir.path() + "/new1m.bmp");
    const image_test::Pixels px = image_test::readWithBmptopnm(spath(r[0].first.filePath));
    // The old pages carry 10 and 20, the new ones 100 and 200, so a page of the wrong job would
    // show at once. The small pages sit at the top left of their 590-pixel cells.
    EXPECT_EQ(px.at(50, 50), 100);
    EXPECT_EQ(px.at(590 + 50, 50), 200);
    // Nothing of the old job was written.
    EXPECT_FALSE(QFile::exists(qpath(dir.path() + "/old1.bmp")));
    EXPECT_FALSE(QFile::exists(qpath(dir.path() + "/old1m.bmp")));
}

TEST_F(PostProcess, ResetDropsHeldPagesAndBookletHalves)
{
    auto params = jobParams(kAreaW, kAreaH, 0, 3);
    params->imgProc.imgSplitOrient = static_cast<int>(kovrel::OriDocSeq::LeftToRight);
    Scan old(dir.path(), params, ColorMode::Gray, 400, 600, "old");
    EXPECT_TRUE(take(old.page(1, false, 30)).empty());
    // The halves are written as soon as their page is processed, although the result is empty
    // until the booklet ends. Reset therefore has files to remove.
    EXPECT_TRUE(QFile::exists(qpath(dir.path() + "/old1_1.bmp")));
    ImageProcessUtils::instance()->reset();
    EXPECT_FALSE(QFile::exists(qpath(dir.path() + "/old1_1.bmp")));
    EXPECT_FALSE(QFile::exists(qpath(dir.path() + "/old1_2.bmp")));

    Scan held(dir.path(), jobParams(kAreaW, kAreaH, 1), ColorMode::Gray, 200, 300, "held");
    EXPECT_TRUE(take(held.page(1, false, 30)).empty());  // a merge page waiting for its group
    EXPECT_TRUE(QFile::exists(qpath(held.file(1))));
    ImageProcessUtils::instance()->reset();
    EXPECT_FALSE(QFile::exists(qpath(held.file(1))));

    // The same booklet options again: halves left from the old job would make more than four
    // entries, or bring in names starting with old.
    Scan next(dir.path(), params, ColorMode::Gray, 400, 600, "new");
    EXPECT_TRUE(take(next.page(1, false, 60)).empty());
    const PageResults r = take(next.page(2, true, 90));
    ASSERT_EQ(r.size(), 4u);
    for (const auto& entry : r)
        EXPECT_TRUE(QFileInfo(entry.first.filePath).fileName().startsWith("new")) << spath(entry.first.filePath);
}

TEST_F(PostProcess, ResetWaitsForTheRunningTask)
{
    // The page's file is a FIFO: its task blocks in the write, holding the task
    // lock, once the pipe is full (the page is far larger than a pipe holds).
    Scan scan(dir.path(), jobParams(kAreaW, kAreaH), ColorMode::Gray, 600, 600, "fifo");
    ASSERT_EQ(mkfifo(scan.file(1).c_str(), 0600), 0);
    // The reading end has to be open before the task opens the file, since opening a FIFO for
    // writing waits for a reader. O_NONBLOCK lets this open return although there is no writer
    // yet.
    const int fd = open(scan.file(1).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto future = scan.page(1, true, 77);
    pollfd pfd{fd, POLLIN, 0};
    // The first bytes prove that the task is inside its write. Without this wait reset could come
    // first and drop the page, and nothing would be left to wait for.
    ASSERT_TRUE(kovrel_testing::waitForEvent("the task's first write", &pfd, 1, 60000));

    // A thread can be joined only without a time limit; the promise lets the test wait for the
    // reset with one.
    std::promise<void> resetDone;
    std::future<void> done = resetDone.get_future();
    std::thread resetter([&resetDone]() {
        ImageProcessUtils::instance()->reset();
        resetDone.set_value();
    });
    // While the writer is stuck (nothing read yet), reset cannot have finished.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Draining the pipe lets the stuck write go on, and with it the task and then the reset.
    std::size_t total = 0;
    char buf[65536];
    for (kovrel_testing::RunnableLimit limit(kovrel_testing::scaled(std::chrono::minutes(1))); !limit.passed();) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;  // the writer closed the file
        } else {
            // The pipe is empty but the writer still has it open: wait up to a second for more
            // data, then read again.
            pfd.revents = 0;
            poll(&pfd, 1, 1000);
        }
    }
    close(fd);
    // An 8-bit BMP has 14 + 40 bytes of headers and 256 x 4 of palette, 1078 in all. 600 is a
    // multiple of 4, so the rows need no padding.
    EXPECT_EQ(total, 1078u + 600u * 600u);
    EXPECT_TRUE(kovrel_testing::waitForReady("the reset finished", done, 60000));
    resetter.join();
    // The task's result reaches its future just after it leaves the task lock.
    EXPECT_EQ(take(future).size(), 1u);
}

// --- full disks ---

TEST_F(PostProcess, FullDiskFailsThePageAndKeepsTheGroup)
{
    if (!job_test::inPrivateMountNamespace())
        GTEST_SKIP() << "needs a private mount namespace";
    // Two grey 300 x 400 page files (121 KB each) fit into 320 KiB, their 600 x 400 sheet does not.
    job_test::Tmpfs small(320);
    // A page file has 1078 + 300 x 400 = 121078 bytes. Two take 242156 of the 327680, and the
    // 85524 left are too few for the sheet's 241078.
    ASSERT_TRUE(small.mounted()) << small.why();
    // Lies over the fixture's override while this test runs, so temporary files land on the small
    // disk too.
    job_test::TmpDirOverride smallTmp(small.path());
    // Turns pixels back into millimetres, 300 pixels being 25.4 mm, so that a cell is exactly as
    // large as a page.
    auto params = jobParams(300 * 25.4 / 300, 400 * 25.4 / 300, 1);
    Scan scan(small.path(), params, ColorMode::Gray, 300, 400);
    auto first = scan.page(1, false, 40);
    auto second = scan.page(2, true, 80);
    EXPECT_TRUE(take(first).empty());
    try {
        take(second);
        FAIL() << "no exception";
    } catch (const ScanException& e) {
        EXPECT_EQ(e.status, kovrel::ScanStatus::NoDiskSpace);
        // Fixes the number as well as the name, so renumbering the enumeration would fail here.
        EXPECT_EQ(static_cast<int>(e.status), 141);
    }
    // The group's pages must survive a failed merge, because they are then the only copy of what
    // was scanned.
    EXPECT_TRUE(QFile::exists(qpath(scan.file(1))));
    EXPECT_TRUE(QFile::exists(qpath(scan.file(2))));
    EXPECT_FALSE(QFile::exists(qpath(small.path() + "/p1m.bmp")));
    EXPECT_EQ(image_test::readWithBmptopnm(scan.file(2)).height, 400);

    // A plain page that does not fit fails alike and leaves no file behind.
    ImageProcessUtils::instance()->reset();
    // 1200 x 1200 pixels of three bytes are 4.3 MB, far more than the disk holds even after the
    // reset has cleared the two pages.
    Scan plain(small.path(), jobParams(100, 100), ColorMode::Color, 1200, 1200, "big");
    EXPECT_THROW(take(plain.page(1, true, 1)), ScanException);
    EXPECT_FALSE(QFile::exists(qpath(plain.file(1))));
}

}  // namespace
