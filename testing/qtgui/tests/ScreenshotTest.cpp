// Screenshots of a private X server where another run of the suite writes the same names at once.
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Xvfb.h"

namespace {

// Two servers of different sizes take their screenshots to one name, each many times over: every picture handed
// back is its own server's, and the file at the name is whole whenever a call has ended.
TEST(Screenshots, TwoWritersOfOneNameEachKeepTheirOwnPictureAndTheFileIsWhole)
{
    if (!kovrel_testing::Xvfb::available() || !kovrel_testing::haveProgram("import"))
        GTEST_SKIP() << "Xvfb or import is not installed";
    kovrel_testing::Xvfb small("320x200x24");
    kovrel_testing::Xvfb large("400x300x24");
    ASSERT_TRUE(small.ok() && large.ok());
    kovrel_testing::TempDir dir("kovrel-screenshots");
    const std::string path = dir.path() + "/screen.png";

    struct Tally {
        int taken = 0, own = 0, wholeFile = 0;
    };
    auto shoot = [&path](const kovrel_testing::Xvfb& x, QSize size, Tally& tally) {
        for (int k = 0; k < 12; ++k) {
            std::string picture;
            if (!x.screenshot(path, &picture))
                continue;
            ++tally.taken;
            tally.own += QImage::fromData(QByteArray::fromStdString(picture), "PNG").size() == size;
            const QSize onDisk = QImage(QString::fromStdString(path)).size();
            tally.wholeFile += onDisk == QSize(320, 200) || onDisk == QSize(400, 300);
        }
    };
    Tally first, second;
    std::thread other([&] { shoot(large, QSize(400, 300), second); });
    shoot(small, QSize(320, 200), first);
    other.join();
    for (const Tally* tally : {&first, &second}) {
        EXPECT_EQ(tally->taken, 12);
        EXPECT_EQ(tally->own, tally->taken);
        EXPECT_EQ(tally->wholeFile, tally->taken);
    }
    // Nothing of the calls' own names is left beside the picture.
    const QStringList left =
        QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList{"screen.png"});
}

}  // namespace
