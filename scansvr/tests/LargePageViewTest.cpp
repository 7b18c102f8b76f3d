// The page view and thumbnails of pages up to the largest the bounds admit, at 1, 8 and 24 bits: the
// page's content where it belongs, fitted and zoomed in, without the memory of a whole page image.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>

#include <vector>

#include "Document/ImageInfo.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/PageImage.h"
#include "Image/BmpFile.h"
#include "TestSupport.h"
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

// Checks the label of a zoomed view around the block's top left corner: the corner pixel of the page is
// the block's, the one before it (diagonally) the background, at every pixel of the zoom.
void expectCornerZoomed(QLabel* label, const Pattern& p, int percent, const std::string& what)
{
    const int zoom = percent / 100;
    const QPoint corner(p.block.left() * zoom, p.block.top() * zoom);
    const QImage around = label->grab(QRect(corner - QPoint(8, 8), QSize(16, 16))).toImage();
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
        view.SetImage(QVariant::fromValue(record));
        const QPixmap fitted = view.imageLabel()->pixmap(Qt::ReturnByValue);
        const QSize fit = p.size.scaled(view.size(), Qt::KeepAspectRatio);
        ASSERT_EQ(fitted.size(), fit) << c.name;
        EXPECT_EQ(view.GetFitScaleValue(), fit.height() * 100 / p.size.height()) << c.name;
        expectPatternIn(fitted.toImage(), p, std::string(c.name) + " fitted");
        if (p.size == largest)
            kovrel_testing::grabWidget(&view, "pageview", std::string(c.name) + "_fitted");

        // Zoomed: 5 % is still one picture; 100 % and 400 % are drawn where they are looked at.
        view.ScaleValueChanged(5);
        expectPatternIn(view.imageLabel()->pixmap(Qt::ReturnByValue).toImage(), p, std::string(c.name) + " at 5 %");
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
    view.ScaleValueChanged(100);
    QScrollArea* area = view.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    view.show();
    area->ensureVisible(p.block.left(), p.block.top(), 300, 200);
    // The scroll bars show once the scroll area has handled the label's new size.
    kovrel_testing::deliverPendingEvents();
    const std::string shot = kovrel_testing::grabWidget(&view, "pageview", "largest_8bit_at_100_corner");
    ASSERT_FALSE(shot.empty());
    // The viewport's picture: the block's corner in it, the block below and right of it.
    const QImage seen = area->viewport()->grab().toImage();
    const QPoint corner = view.imageLabel()->mapTo(area->viewport(), p.block.topLeft());
    ASSERT_TRUE(seen.rect().contains(corner)) << corner.x() << "," << corner.y();
    EXPECT_EQ(seen.pixel(corner), p.colour);
    EXPECT_EQ(seen.pixel(corner - QPoint(1, 1)), p.background);
    view.hide();
}

}  // namespace
