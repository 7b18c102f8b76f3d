// Every picture that the widget library's sources name exists in its resources, at the sizes asked.
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

#include "Gui/CustomWidget/WidgetResources.h"
#include "testing/TestEnv.h"

namespace {

// Resource paths named in the sources of the widget library.
std::set<QString> namedPictures()
{
    std::set<QString> names;
    const QString folder = QString::fromStdString(kovrel_testing::sourceDir()) + "/scanapp/src/Gui/CustomWidget";
    const QRegularExpression path(":/res/res/[A-Za-z0-9_.]+");
    QDirIterator it(folder, {"*.cpp", "*.h"});
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        auto matches = path.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext())
            names.insert(matches.next().captured(0));
    }
    return names;
}

TEST(Resources, EveryNamedPictureExists)
{
    initWidgetResources();
    const std::set<QString> names = namedPictures();
    EXPECT_GT(names.size(), 40u);
    for (const QString& name : names) {
        EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
        EXPECT_FALSE(QImage(name).isNull()) << name.toStdString();
    }
}

TEST(Resources, SizesOfThePreviewPictures)
{
    initWidgetResources();
    struct Case {
        const char* path;
        QSize size;
    };
    const Case cases[] = {
        {":/res/res/preview.bmp", QSize(349, 480)},      {":/res/res/disPreview.png", QSize(128, 150)},
        {":/res/res/corner_topLeft.png", QSize(18, 18)}, {":/res/res/corner_topRight.png", QSize(18, 18)},
        {":/res/res/corner_bottomLeft.png", QSize(18, 18)}, {":/res/res/corner_bottomRight.png", QSize(18, 18)},
        {":/res/res/checkbox_default.png", QSize(16, 16)}, {":/res/res/edit_default.png", QSize(24, 24)},
        {":/res/res/confirm.png", QSize(32, 32)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QImage(c.path).size(), c.size) << c.path;
    // The flatbed picture is a 24-bit BMP.
    QImageReader reader(":/res/res/preview.bmp");
    EXPECT_EQ(reader.format(), "bmp");
    EXPECT_EQ(QImage(":/res/res/preview.bmp").depth(), 32);  // loaded as RGB32 from 24-bit data
    QFile bmp(":/res/res/preview.bmp");
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    const QByteArray header = bmp.read(30);
    EXPECT_EQ(static_cast<unsigned char>(header.at(28)), 24u);  // bits per pixel in the info header
}

}  // namespace
