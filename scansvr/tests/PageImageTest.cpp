// Page images shared by the thumbnail and the page view: the same pixels as decoding the file again.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <thread>
#include <vector>

#include "Image/PageImage.h"
#include "TestSupport.h"
#include "ViewWorkWatch.h"
#include "testing/TempDir.h"

namespace {

// A page with a gradient and a dark block, so that every way of scaling gives other pixels.
QImage pagePicture(int width, int height, bool grey)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, grey ? x * 255 / width : y * 255 / height, 128));
    }
    QPainter(&image).fillRect(width / 4, height / 3, width / 3, height / 5, Qt::black);
    return grey ? image.convertToFormat(QImage::Format_Grayscale8) : image;
}

QImage scaledRead(const QString& path, const QSize& size)
{
    QImageReader reader(path);
    reader.setScaledSize(size);
    return reader.read();
}

class PageImageTest : public ::testing::Test {
protected:
    void SetUp() override { scansvr_test::ensureApp(); }
    QString file(const char* name) const { return QString::fromStdString(dir.file(name)); }
    kovrel_testing::TempDir dir{"kovrel-pageimage"};
};

TEST_F(PageImageTest, SharedDecodeGivesWhatTheFileGives)
{
    struct Case {
        const char* name;
        const char* format;
        QSize size;
        bool grey;
    };
    const Case cases[] = {
        {"p.bmp", "BMP", QSize(301, 425), false},
        {"other.bmp", "BMP", QSize(200, 150), false},
        {"g.bmp", "BMP", QSize(250, 170), true},
        {"p.png", "PNG", QSize(333, 470), false},
        // The JPEG reader scales while decoding: its thumbnail must still come from the reader.
        {"p.jpg", "JPEG", QSize(640, 900), false},
    };
    for (const Case& c : cases) {
        const QString path = file(c.name);
        ASSERT_TRUE(pagePicture(c.size.width(), c.size.height(), c.grey).save(path, c.format)) << c.name;
        const QImage whole(path);
        const QSize box = c.size.width() < c.size.height() ? QSize(96, 128) : QSize(128, 96);
        EXPECT_EQ(thumbnailBox(c.size.width(), c.size.height()), box) << c.name;
        // Decoded by a processing thread ahead of the views.
        PreparedPage prepared;
        std::thread([&] { prepared = preparePage(path, box); }).join();
        const PreparedPage elsewhere = preparePage(file("other.bmp"), box);
        const struct {
            const char* form;
            PreparedPage page;
        } forms[] = {{"decoded here", PreparedPage()}, {"prepared", prepared}, {"prepared for another path", elsewhere}};
        for (const auto& f : forms) {
            const PageImageShare share(path, f.page);
            EXPECT_EQ(loadPageImage(path), whole) << c.name << ", " << f.form;
            EXPECT_EQ(loadScaledPageImage(path, box), scaledRead(path, box)) << c.name << ", " << f.form;
            EXPECT_EQ(loadScaledPageImage(path, box).size(), box) << c.name << ", " << f.form;
            // Another box than the prepared thumbnail's is scaled as before.
            EXPECT_EQ(loadScaledPageImage(path, QSize(50, 60)), scaledRead(path, QSize(50, 60))) << c.name << ", " << f.form;
        }
    }
    EXPECT_EQ(thumbnailBox(97, 127), QSize(97, 127));
    EXPECT_EQ(thumbnailBox(127, 95), QSize(127, 95));
    EXPECT_EQ(thumbnailBox(98, 127), QSize(96, 128));
    EXPECT_EQ(thumbnailBox(128, 95), QSize(128, 96));
}

// Page images prepared one after another decode into memory that no image holds any more.
TEST_F(PageImageTest, PreparedPagesReuseMemoryNoImageHolds)
{
    struct Case {
        const char* first;
        const char* second;
        const char* format;
        QSize size;
        bool grey;
    };
    const Case cases[] = {
        {"a.bmp", "b.bmp", "BMP", QSize(311, 433), false},
        {"ga.bmp", "gb.bmp", "BMP", QSize(433, 311), true},
        {"a.png", "b.png", "PNG", QSize(300, 410), false},
    };
    for (const Case& c : cases) {
        releaseKeptPageMemory();
        const QString first = file(c.first);
        const QString second = file(c.second);
        const QImage picture = pagePicture(c.size.width(), c.size.height(), c.grey);
        ASSERT_TRUE(picture.save(first, c.format)) << c.first;
        ASSERT_TRUE(picture.transformed(QTransform().rotate(180)).save(second, c.format)) << c.second;
        const QSize box = thumbnailBox(c.size.width(), c.size.height());
        // A page still held (by a view) is not written over by the next one.
        const PreparedPage held = preparePage(first, box);
        PreparedPage next = preparePage(second, box);
        EXPECT_NE(next.image.constBits(), held.image.constBits()) << c.first;
        EXPECT_EQ(held.image, QImage(first)) << c.first;
        EXPECT_EQ(held.thumbnail, scaledRead(first, box)) << c.first;
        EXPECT_EQ(next.image, QImage(second)) << c.second;
        EXPECT_EQ(next.thumbnail, scaledRead(second, box)) << c.second;
        // Once let go, its memory takes the next page, with that page's pixels only.
        const uchar* const freed = next.image.constBits();
        next = PreparedPage();
        PreparedPage again = preparePage(first, box);
        EXPECT_EQ(again.image.constBits(), freed) << c.first;
        EXPECT_EQ(again.image, QImage(first)) << c.first;
        EXPECT_EQ(again.image.dotsPerMeterX(), QImage(first).dotsPerMeterX()) << c.first;
        EXPECT_EQ(again.thumbnail, scaledRead(first, box)) << c.first;
        // A copy that is changed (a view turning its page) leaves the prepared page as it was.
        QImage turned = again.image;
        turned.fill(Qt::white);
        EXPECT_EQ(again.image, QImage(first)) << c.first;
        EXPECT_EQ(held.image, QImage(first)) << c.first;
        // Released memory is not handed out again; pages still decode.
        releaseKeptPageMemory();
        again = PreparedPage();
        EXPECT_EQ(preparePage(second, box).image, QImage(second)) << c.second;
    }
}

// Whole pages prepared ahead are gated: while kMostPreparedPages are alive (held by documents or views), a page is
// prepared as its thumbnail alone, the same thumbnail; one let go makes room for the next whole page.
TEST_F(PageImageTest, PreparedPagesAliveStayWithinTheirBound)
{
    releaseKeptPageMemory();
    view_work::resetPreparedPages();
    const QSize size(240, 320);
    const QSize box = thumbnailBox(size.width(), size.height());
    std::vector<PreparedPage> held;
    for (int i = 0; i < kMostPreparedPages + 2; ++i) {
        const QString path = file(("page" + std::to_string(i) + ".bmp").c_str());
        ASSERT_TRUE(pagePicture(size.width() + i, size.height(), i % 2 == 1).save(path, "BMP"));
        std::thread([&] { held.push_back(preparePage(path, box)); }).join();
        const PreparedPage& page = held.back();
        EXPECT_EQ(page.image.isNull(), i >= kMostPreparedPages) << i;
        if (!page.image.isNull()) {
            EXPECT_EQ(page.image, QImage(path)) << i;
        }
        EXPECT_EQ(page.thumbnail, scaledRead(path, box)) << i;
        EXPECT_EQ(page.path, path) << i;
    }
    EXPECT_EQ(view_work::mostPreparedPages(), kMostPreparedPages);
    const QString next = file("next.bmp");
    ASSERT_TRUE(pagePicture(size.width(), size.height(), false).save(next, "BMP"));
    held.erase(held.begin());
    EXPECT_EQ(preparePage(next, box).image, QImage(next));
    held.clear();
    EXPECT_EQ(view_work::mostPreparedPages(), kMostPreparedPages);
}

// A page of another kind than BMP beyond a whole page image's bytes at 32 bits a pixel (256 MiB: 8200 x 8200
// pixels, here of a bit each) is prepared as its thumbnail alone, the same thumbnail: the gate never holds it whole.
TEST_F(PageImageTest, APageBeyondAWholeImagesBytesIsPreparedAsItsThumbnailAlone)
{
    releaseKeptPageMemory();
    view_work::resetPreparedPages();
    const QString path = file("large.png");
    QImage page(8200, 8200, QImage::Format_Mono);
    page.fill(1);
    QPainter(&page).fillRect(2000, 3000, 1500, 1000, Qt::color0);
    ASSERT_TRUE(page.save(path, "PNG"));
    const QSize box = thumbnailBox(page.width(), page.height());
    PreparedPage prepared;
    std::thread([&] { prepared = preparePage(path, box); }).join();
    EXPECT_TRUE(prepared.image.isNull()) << prepared.image.width() << " x " << prepared.image.height();
    EXPECT_EQ(prepared.thumbnail, scaledRead(path, box));
    EXPECT_EQ(prepared.path, path);
    EXPECT_EQ(view_work::mostPreparedPages(), 0);
}

TEST_F(PageImageTest, OnlyTheSharedPathAndOnlyWhileTheShareLives)
{
    const QString a = file("a.bmp");
    const QString b = file("b.bmp");
    ASSERT_TRUE(pagePicture(200, 280, false).save(a, "BMP"));
    ASSERT_TRUE(pagePicture(120, 90, true).save(b, "BMP"));
    const QSize box = thumbnailBox(200, 280);
    const PreparedPage preparedA = preparePage(a, box);
    const PreparedPage preparedB = preparePage(b, thumbnailBox(120, 90));
    {
        const PageImageShare share(a, preparedA);
        EXPECT_EQ(sharedPageImage(a), QImage(a));
        EXPECT_EQ(sharedThumbnail(a, box), scaledRead(a, box));
        EXPECT_TRUE(sharedThumbnail(a, QSize(50, 60)).isNull());
        EXPECT_TRUE(sharedPageImage(b).isNull());
        EXPECT_EQ(loadPageImage(b), QImage(b));
        // An inner share of another page neither replaces nor ends the outer one.
        {
            const PageImageShare inner(b, preparedB);
            EXPECT_TRUE(sharedPageImage(b).isNull());
            EXPECT_EQ(loadPageImage(b), QImage(b));
        }
        EXPECT_EQ(sharedPageImage(a), QImage(a));
        // Off the GUI thread nothing is shared.
        QImage elsewhere;
        std::thread([&] { elsewhere = sharedPageImage(a); }).join();
        EXPECT_TRUE(elsewhere.isNull());
    }
    EXPECT_TRUE(sharedPageImage(a).isNull());
    // A page image written again after the step is read again.
    const QImage turned = QImage(a).transformed(QTransform().rotate(180));
    ASSERT_TRUE(turned.save(a, "BMP"));
    EXPECT_EQ(loadPageImage(a), QImage(a));
    EXPECT_EQ(loadPageImage(a).pixel(0, 0), turned.pixel(0, 0));
    // A share of a page not prepared (or prepared for another path) decodes nothing and shares nothing.
    {
        const PageImageShare unprepared(a, PreparedPage());
        EXPECT_TRUE(sharedPageImage(a).isNull());
        const PageImageShare other(b, preparedA);
        EXPECT_TRUE(sharedPageImage(b).isNull());
        EXPECT_TRUE(sharedPageImage(a).isNull());
    }
    // Missing files give null images.
    EXPECT_TRUE(loadPageImage(file("none.bmp")).isNull());
    EXPECT_TRUE(loadScaledPageImage(file("none.bmp"), QSize(96, 128)).isNull());
    EXPECT_TRUE(preparePage(file("none.bmp"), QSize(96, 128)).image.isNull());
}

}  // namespace
