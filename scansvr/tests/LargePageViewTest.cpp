// The page view and thumbnails of pages up to the largest the bounds admit, at 1, 8 and 24 bits: the
// page's content where it belongs, fitted and zoomed in, without the memory of a whole page image, read and
// scaled by workers while the GUI thread goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QScrollArea>
#include <QSignalSpy>

#include <vector>

#include "Document/ImageInfo.h"
#include "Gui/DisplayImageWidget.h"
#include "Records/Thumbnails.h"
#include "Image/PageImage.h"
#include "Gui/ThumbnailFiller.h"
#include "Image/BmpFile.h"
#include "TestSupport.h"
#include "ViewWorkWatch.h"
#include "imaging/PageBounds.h"
#include "testing/MemoryBound.h"
#include "testing/QtWaits.h"
#include "testing/Screenshot.h"
#include "testing/TempDir.h"

namespace {

// A page of one colour with a block of another.
struct Pattern {
    QSize size;
    int bitCount;
    QRect block;  // in page pixels
    QRgb background;
    QRgb colour;
};

// Writes the page as the receiver's page files are laid out (bottom row first, the palette after the
// headers). The background is stored as zero bytes (palette entry 0 at 1 and 8 bits), so that the file is
// sparse: only the block's rows are written, and a page of a gigabyte takes a few megabytes of disk.
bool writePage(const QString& path, const Pattern& p)
{
    BmpFileHeader file;
    BmpInfoHeader info;
    const int stride = bmpStoredRowBytes(p.bitCount, p.size.width());
    const QByteArray palette(bmpPaletteBytes(p.bitCount), '\0');
    info.biWidth = p.size.width();
    info.biHeight = p.size.height();
    info.biBitCount = static_cast<uint16_t>(p.bitCount);
    info.biSizeImage = static_cast<uint32_t>(stride) * static_cast<uint32_t>(p.size.height());
    file.bfOffBits = static_cast<uint32_t>(kBmpHeaderBytes + palette.size());
    file.bfSize = file.bfOffBits + info.biSizeImage;
    QByteArray entries = palette;
    auto setEntry = [&](int i, QRgb c) {
        entries[4 * i] = static_cast<char>(qBlue(c));
        entries[4 * i + 1] = static_cast<char>(qGreen(c));
        entries[4 * i + 2] = static_cast<char>(qRed(c));
    };
    if (p.bitCount != 24) {
        setEntry(0, p.background);
        setEntry(p.bitCount == 1 ? 1 : 255, p.colour);
    } else if (p.background != qRgb(0, 0, 0)) {
        return false;  // only a black background is stored as zeros
    }

    // The block's part of a row: entry 1 (1 bit), entry 255 (8 bits) or the colour (24 bits).
    QByteArray row(stride, '\0');
    for (int x = p.block.left(); x <= p.block.right(); ++x) {
        if (p.bitCount == 1) {
            row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        } else if (p.bitCount == 8) {
            row[x] = static_cast<char>(255);
        } else {
            row[3 * x] = static_cast<char>(qBlue(p.colour));
            row[3 * x + 1] = static_cast<char>(qGreen(p.colour));
            row[3 * x + 2] = static_cast<char>(qRed(p.colour));
        }
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(encodeBmpHeaders(file, info)) != kBmpHeaderBytes ||
        out.write(entries) != entries.size() || !out.resize(file.bfSize))
        return false;
    for (int y = p.block.top(); y <= p.block.bottom(); ++y) {
        const qint64 stored = p.size.height() - 1 - y;
        if (!out.seek(file.bfOffBits + stored * stride) || out.write(row) != row.size())
            return false;
    }
    return true;
}

// Whether two colours differ by at most a little in each channel (scaling averages at the block's edges).
bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 8 && qAbs(qGreen(a) - qGreen(b)) <= 8 && qAbs(qBlue(a) - qBlue(b)) <= 8;
}

std::string describe(QRgb c)
{
    return QString::asprintf("#%06x", c & 0xFFFFFFu).toStdString();
}

// Checks a picture of the whole page at its size: inside the block (its middle and a little within its
// corners) the block's colour, outside it (beside its corners and far away) the background.
void expectPatternIn(const QImage& picture, const Pattern& p, const std::string& what)
{
    ASSERT_FALSE(picture.isNull()) << what;
    const double sx = double(picture.width()) / p.size.width();
    const double sy = double(picture.height()) / p.size.height();
    auto at = [&](double x, double y) { return picture.pixel(int(x * sx), int(y * sy)); };
    const QRect b = p.block;
    // Two shown pixels in from a corner, or out beyond it.
    const double ix = 2 / sx, iy = 2 / sy;
    struct Probe {
        double x, y;
        QRgb expected;
        const char* name;
    };
    const Probe probes[] = {
        {b.center().x() + 0.5, b.center().y() + 0.5, p.colour, "the block's middle"},
        {b.left() + ix, b.top() + iy, p.colour, "within its top left"},
        {b.right() + 1 - ix, b.bottom() + 1 - iy, p.colour, "within its bottom right"},
        {b.left() - ix, b.top() - iy, p.background, "beside its top left"},
        {b.right() + 1 + ix, b.bottom() + 1 + iy, p.background, "beside its bottom right"},
        // Where the block would be with rows upside down.
        {b.center().x() + 0.5, p.size.height() - 1 - b.center().y() + 0.5, p.background, "the mirrored place"},
        {p.size.width() / 20.0, p.size.height() / 20.0, p.background, "far away"},
    };
    for (const Probe& probe : probes)
        EXPECT_PRED2(near, at(probe.x, probe.y), probe.expected)
            << what << ", " << probe.name << ": " << describe(at(probe.x, probe.y)) << " instead of "
            << describe(probe.expected);
}

// The picture the view shows once it is one of size (it comes from a worker).
QImage pictureOfSize(DisplayImageWidget& view, const QSize& size)
{
    const ::testing::AssertionResult shown = scansvr_test::waitFor(
        "the view's picture at " + std::to_string(size.width()) + " x " + std::to_string(size.height()),
        [&]() { return view.imageLabel()->pixmap(Qt::ReturnByValue).size() == size; });
    EXPECT_TRUE(shown) << "shown: " << view.imageLabel()->pixmap(Qt::ReturnByValue).width() << " x "
                       << view.imageLabel()->pixmap(Qt::ReturnByValue).height();
    return view.imageLabel()->pixmap(Qt::ReturnByValue).toImage();
}

// The page at percent as the view shows it in one picture (aspect ratio kept).
QSize zoomedSize(const QSize& page, int percent)
{
    return page.scaled(QSize(page.width() * percent / 100, page.height() * percent / 100), Qt::KeepAspectRatio);
}

// The label's pixels under rect once the part of the page under it is drawn (a worker makes it; until then a
// stretched preview stands in): drawn(picture) tells when it is.
QImage drawnPart(QWidget* label, const QRect& rect, const std::function<bool(const QImage&)>& drawn)
{
    QImage seen;
    scansvr_test::waitFor("the page drawn in the part of the label looked at", [&]() {
        seen = label->grab(rect).toImage();
        return drawn(seen);
    });
    return seen;
}

// Checks the label of a zoomed view around the block's top left corner: the corner pixel of the page is
// the block's, the one before it (diagonally) the background, at every pixel of the zoom.
void expectCornerZoomed(QLabel* label, const Pattern& p, int percent, const std::string& what)
{
    const int zoom = percent / 100;
    const QPoint corner(p.block.left() * zoom, p.block.top() * zoom);
    const QImage around = drawnPart(label, QRect(corner - QPoint(8, 8), QSize(16, 16)), [&](const QImage& seen) {
        return seen.size() == QSize(16, 16) && seen.pixel(8, 8) == p.colour && seen.pixel(7, 7) == p.background;
    });
    ASSERT_EQ(around.size(), QSize(16, 16)) << what;
    for (int d = 0; d < zoom; ++d) {
        EXPECT_EQ(around.pixel(8 + d, 8 + d), p.colour) << what << ", inside by " << d;
        EXPECT_EQ(around.pixel(7 - d, 7 - d), p.background) << what << ", outside by " << d;
    }
    EXPECT_EQ(around.pixel(7, 8), p.background) << what << ", left of the corner";
    EXPECT_EQ(around.pixel(8, 7), p.background) << what << ", above the corner";
}

// The largest page the bounds admit, upright: 15435 x 21827.
QSize largestPage()
{
    return QSize(int(kovrel::imaging::kMaxPageSideShort), int(kovrel::imaging::kMaxPageSideLong));
}

class LargePageView : public ::testing::Test {
protected:
    void SetUp() override { scansvr_test::ensureApp(); }
    QString file(const char* name) const { return QString::fromStdString(dir.file(name)); }
    kovrel_testing::TempDir dir{"kovrel-largepage"};
};

TEST_F(LargePageView, EveryAdmittedPageIsShownFittedAndZoomed)
{
    const QSize largest = largestPage();
    const QSize a31200(14031, 19843);
    const QSize a41200(9921, 14031);
    struct Case {
        const char* name;
        Pattern pattern;
        bool decodedWhole;  // small enough to be decoded whole (and scaled to fit at 32 bits)
    };
    const Case cases[] = {
        {"largest_1bit.bmp",
         {largest, 1, QRect(4630, 13097, 3087, 2729), qRgb(255, 255, 255), qRgb(0, 0, 0)}, false},
        {"largest_8bit.bmp",
         {largest, 8, QRect(4631, 13096, 3086, 2730), qRgb(255, 255, 255), qRgb(0, 0, 0)}, false},
        {"largest_24bit.bmp",
         {largest, 24, QRect(4629, 13099, 3090, 2731), qRgb(0, 0, 0), qRgb(200, 30, 60)}, false},
        {"a3_1200dpi_1bit.bmp", {a31200, 1, QRect(11001, 1003, 1500, 700), qRgb(255, 255, 255), qRgb(0, 0, 0)}, false},
        // Within Qt's sides, but 557 MB at 32 bits.
        {"a4_1200dpi_24bit.bmp", {a41200, 24, QRect(2977, 8419, 1984, 1754), qRgb(0, 0, 0), qRgb(40, 220, 90)}, false},
        {"a4_1200dpi_1bit.bmp", {a41200, 1, QRect(2975, 8421, 1981, 1757), qRgb(255, 255, 255), qRgb(0, 0, 0)}, false},
        // Decoded whole, zoomed beyond a picture: drawn in parts from the whole image.
        {"a4_600dpi_8bit.bmp", {QSize(4960, 7016), 8, QRect(1489, 4209, 991, 877), qRgb(255, 255, 255), qRgb(0, 0, 0)},
         true},
        {"a4_600dpi_24bit.bmp", {QSize(4960, 7016), 24, QRect(1487, 4211, 993, 875), qRgb(0, 0, 0), qRgb(250, 200, 10)},
         true},
    };
    for (const Case& c : cases) {
        const QString path = file(c.name);
        const Pattern& p = c.pattern;
        ASSERT_TRUE(writePage(path, p)) << c.name;

        // Fitted into the view: the whole page, its pattern where it belongs.
        const kovrel_testing::MemoryBound memory;
        DisplayImageWidget view;
        view.resize(1200, 800);
        tagTImageInfo record;
        record.strImagePath = path;
        QSignalSpy reported(&view, &DisplayImageWidget::ScaleValueChanged_sig);
        view.SetImage(QVariant::fromValue(record));
        const QSize fit = p.size.scaled(view.size(), Qt::KeepAspectRatio);
        const QImage fitted = pictureOfSize(view, fit);
        ASSERT_EQ(fitted.size(), fit) << c.name;
        EXPECT_EQ(view.GetFitScaleValue(), fit.height() * 100 / p.size.height()) << c.name;
        ASSERT_EQ(reported.size(), 1) << c.name;
        EXPECT_EQ(reported[0][0].toInt(), view.GetFitScaleValue()) << c.name;
        expectPatternIn(fitted, p, std::string(c.name) + " fitted");
        if (p.size == largest)
            kovrel_testing::grabWidget(&view, "pageview", std::string(c.name) + "_fitted");

        // Zoomed: 5 % is still one picture; 100 % and 400 % are drawn where they are looked at.
        view.ScaleValueChanged(5);
        expectPatternIn(pictureOfSize(view, zoomedSize(p.size, 5)), p, std::string(c.name) + " at 5 %");
        for (int percent : {100, 400}) {
            view.ScaleValueChanged(percent);
            const std::string what = std::string(c.name) + " at " + std::to_string(percent) + " %";
            EXPECT_EQ(view.imageLabel()->size(), p.size * (percent / 100)) << what;
            expectCornerZoomed(view.imageLabel(), p, percent, what);
        }

        // Its thumbnail, as the browser makes it.
        const QSize box = thumbnailBox(p.size.width(), p.size.height());
        expectPatternIn(loadScaledPageImage(path, box), p, std::string(c.name) + " thumbnail");
        const PreparedPage prepared = preparePage(path, box);
        expectPatternIn(prepared.thumbnail, p, std::string(c.name) + " prepared thumbnail");

        // A whole 24-bit page image of the largest page would take 1.3 GB.
        EXPECT_EQ(readAtShownSize(path), !c.decodedWhole) << c.name;
        if (!c.decodedWhole) {
            EXPECT_LT(memory.growthMb(), 160) << c.name;
        }
        QFile::remove(path);
    }
}

// The view in a window, scrolled to the block at 100 %: what the user sees (build/screenshots/pageview).
TEST_F(LargePageView, ZoomedViewScrolledToTheBlock)
{
    const QSize largest = largestPage();
    const Pattern p{largest, 8, QRect(4631, 13096, 3086, 2730), qRgb(255, 255, 255), qRgb(0, 0, 0)};
    const QString path = file("scrolled.bmp");
    ASSERT_TRUE(writePage(path, p));
    DisplayImageWidget view;
    view.resize(1000, 700);
    tagTImageInfo record;
    record.strImagePath = path;
    view.SetImage(QVariant::fromValue(record));
    pictureOfSize(view, p.size.scaled(view.size(), Qt::KeepAspectRatio));
    view.ScaleValueChanged(100);
    QScrollArea* area = view.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    view.show();
    area->ensureVisible(p.block.left(), p.block.top(), 300, 200);
    // The scroll bars show once the scroll area has handled the label's new size.
    kovrel_testing::deliverPendingEvents();
    // The viewport's picture once the part in view is drawn: the block's corner in it, the block below and right
    // of it.
    const QPoint corner = view.imageLabel()->mapTo(area->viewport(), p.block.topLeft());
    const QImage seen = drawnPart(area->viewport(), area->viewport()->rect(), [&](const QImage& picture) {
        return picture.rect().contains(corner) && picture.pixel(corner) == p.colour &&
               picture.pixel(corner - QPoint(1, 1)) == p.background;
    });
    const std::string shot = kovrel_testing::grabWidget(&view, "pageview", "largest_8bit_at_100_corner");
    ASSERT_FALSE(shot.empty());
    ASSERT_TRUE(seen.rect().contains(corner)) << corner.x() << "," << corner.y();
    EXPECT_EQ(seen.pixel(corner), p.colour);
    EXPECT_EQ(seen.pixel(corner - QPoint(1, 1)), p.background);
    view.hide();
}

// A page is read, fitted, zoomed and drawn in parts by a worker, whatever its size: the GUI thread comes back at
// once and handles its events meanwhile.
TEST_F(LargePageView, PagesAreReadScaledAndDrawnOffTheGuiThread)
{
    struct Case {
        const char* name;
        Pattern pattern;
    };
    const Case cases[] = {
        // Read at the size shown.
        {"largest_8bit.bmp", {largestPage(), 8, QRect(4631, 13096, 3086, 2730), qRgb(255, 255, 255), qRgb(0, 0, 0)}},
        // Decoded whole.
        {"a4_600dpi_24bit.bmp",
         {QSize(4960, 7016), 24, QRect(1487, 4211, 993, 875), qRgb(0, 0, 0), qRgb(250, 200, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.name);
        const Pattern& p = c.pattern;
        ASSERT_TRUE(writePage(path, p));
        DisplayImageWidget view;
        view.resize(1200, 800);
        tagTImageInfo record;
        record.strImagePath = path;

        EXPECT_TRUE(view_work::heldWhileTheGuiThreadRuns(ViewWork::PagePicture,
                                                         [&]() { view.SetImage(QVariant::fromValue(record)); }));
        expectPatternIn(pictureOfSize(view, p.size.scaled(view.size(), Qt::KeepAspectRatio)), p, "fitted");
        EXPECT_TRUE(view_work::doneOffTheGuiThread(ViewWork::PagePicture));

        EXPECT_TRUE(view_work::heldWhileTheGuiThreadRuns(ViewWork::PagePicture, [&]() { view.ScaleValueChanged(5); }));
        expectPatternIn(pictureOfSize(view, zoomedSize(p.size, 5)), p, "at 5 %");
        EXPECT_TRUE(view_work::doneOffTheGuiThread(ViewWork::PagePicture));

        // Beyond one picture: the part that a paint shows.
        const QRect aroundCorner(p.block.topLeft() - QPoint(8, 8), QSize(16, 16));
        EXPECT_TRUE(view_work::heldWhileTheGuiThreadRuns(ViewWork::PagePart, [&]() {
            view.ScaleValueChanged(100);
            view.imageLabel()->grab(aroundCorner);
        }));
        expectCornerZoomed(view.imageLabel(), p, 100, "at 100 %");
        EXPECT_TRUE(view_work::doneOffTheGuiThread(ViewWork::PagePart));
        QFile::remove(path);
    }
}

// The view shows the newest page asked for: a page still being read when another page, or nothing, is asked for
// is dropped when it comes.
TEST_F(LargePageView, OnlyTheNewestPageAskedForIsShown)
{
    // Slow while its work is held.
    const Pattern slow{QSize(2480, 3508), 8, QRect(700, 1000, 600, 500), qRgb(255, 255, 255), qRgb(0, 0, 0)};
    const Pattern quick{QSize(300, 200), 24, QRect(100, 50, 60, 40), qRgb(0, 0, 0), qRgb(20, 200, 40)};
    tagTImageInfo slowPage;
    slowPage.strImagePath = file("slow.bmp");
    tagTImageInfo quickPage;
    quickPage.strImagePath = file("quick.bmp");
    ASSERT_TRUE(writePage(slowPage.strImagePath, slow));
    ASSERT_TRUE(writePage(quickPage.strImagePath, quick));
    DisplayImageWidget view;
    view.resize(1200, 800);
    QSignalSpy reported(&view, &DisplayImageWidget::ScaleValueChanged_sig);

    // The slow page is held in its work while the quick one is asked for.
    EXPECT_TRUE(view_work::heldWhileTheGuiThreadRuns(ViewWork::PagePicture,
                                                     [&]() { view.SetImage(QVariant::fromValue(slowPage)); }));
    view.SetImage(QVariant::fromValue(quickPage));
    // The view's work is done in the order asked: once the quick page is shown, the slow one has come and gone.
    expectPatternIn(pictureOfSize(view, quick.size), quick, "the quick page");
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0][0].toInt(), 100);
    EXPECT_EQ(view.GetFitScaleValue(), 100);

    // A clear while the slow page is held: nothing is shown when it comes. Another view's page, asked for after
    // it, tells when it came.
    EXPECT_TRUE(view_work::heldWhileTheGuiThreadRuns(ViewWork::PagePicture,
                                                     [&]() { view.SetImage(QVariant::fromValue(slowPage)); }));
    view.SetImage(QVariant());
    DisplayImageWidget after;
    after.resize(1200, 800);
    after.SetImage(QVariant::fromValue(quickPage));
    pictureOfSize(after, quick.size);
    EXPECT_TRUE(view.imageLabel()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(view.GetFitScaleValue(), 100);

    // A zoom after a clear shows nothing: the page shown before went with the clear. A third view's page, asked for
    // after the zoom, tells when its picture would have come.
    after.SetImage(QVariant());
    after.ScaleValueChanged(50);
    DisplayImageWidget third;
    third.resize(1200, 800);
    third.SetImage(QVariant::fromValue(quickPage));
    pictureOfSize(third, quick.size);
    EXPECT_TRUE(after.imageLabel()->pixmap(Qt::ReturnByValue).isNull());
}

// Thumbnail items take their places at once and get their pictures from workers, from a page image file (the
// largest read at the size shown) or from a record's JPEG bytes; an item gone before its picture comes gets none.
TEST_F(LargePageView, ThumbnailItemsGetTheirPicturesFromWorkers)
{
    const Pattern large{largestPage(), 1, QRect(4630, 13097, 3087, 2729), qRgb(255, 255, 255), qRgb(0, 0, 0)};
    const Pattern small{QSize(300, 400), 24, QRect(100, 150, 90, 120), qRgb(0, 0, 0), qRgb(240, 40, 40)};
    const QString largePath = file("large.bmp");
    const QString smallPath = file("small.bmp");
    ASSERT_TRUE(writePage(largePath, large));
    ASSERT_TRUE(writePage(smallPath, small));
    const QSize box = thumbnailBox(300, 400);
    const QByteArray recorded = thumbnails::encode(loadScaledPageImage(smallPath, box));
    ASSERT_FALSE(recorded.isEmpty());

    QListWidget list;
    auto* filler = new ThumbnailFiller(&list);
    QList<QImage> made;
    const QStringList names{"large", "gone", "small", "record"};
    EXPECT_TRUE(view_work::heldWhileTheGuiThreadRuns(ViewWork::Thumbnail, [&]() {
        for (const QString& name : names)
            list.addItem(new QListWidgetItem(name));
        filler->fromPageImage(list.item(0), largePath, box, [&made](const QImage& picture) { made << picture; });
        filler->fromPageImage(list.item(1), smallPath, box);
        filler->fromPageImage(list.item(2), smallPath, box);
        filler->fromRecord(list.item(3), recorded);
        // In their places at once, without pictures yet.
        for (int i = 0; i < names.size(); ++i) {
            EXPECT_EQ(list.item(i)->text(), names[i]);
            EXPECT_TRUE(list.item(i)->icon().isNull()) << names[i].toStdString();
        }
        delete list.takeItem(1);
    }));
    ASSERT_TRUE(scansvr_test::waitFor("every item left pictured, the largest page's picture handed back", [&]() {
        for (int i = 0; i < list.count(); ++i) {
            if (list.item(i)->icon().isNull())
                return false;
        }
        return made.size() == 1;
    }));
    EXPECT_TRUE(view_work::doneOffTheGuiThread(ViewWork::Thumbnail));
    ASSERT_EQ(list.count(), 3);
    auto picture = [&](int row) { return list.item(row)->icon().pixmap(box).toImage().convertToFormat(QImage::Format_RGB32); };
    expectPatternIn(picture(0), large, "the largest page's thumbnail");
    EXPECT_EQ(made.first().convertToFormat(QImage::Format_RGB32), picture(0));
    EXPECT_EQ(picture(1), loadScaledPageImage(smallPath, box).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(picture(2), thumbnails::decode(recorded).convertToFormat(QImage::Format_RGB32));

    // Items cleared away before their pictures come get none; a new item then gets its own.
    EXPECT_TRUE(view_work::heldWhileTheGuiThreadRuns(ViewWork::Thumbnail, [&]() {
        filler->fromPageImage(list.item(0), smallPath, box);
        filler->fromRecord(list.item(1), recorded);
        list.clear();
        list.addItem(new QListWidgetItem("new"));
        filler->fromPageImage(list.item(0), smallPath, box);
    }));
    ASSERT_TRUE(scansvr_test::waitFor("the new item pictured", [&]() { return !list.item(0)->icon().isNull(); }));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(picture(0), loadScaledPageImage(smallPath, box).convertToFormat(QImage::Format_RGB32));
}

}  // namespace
