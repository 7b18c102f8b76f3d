// Tests of the memory and disk space checks that gate a scan.
#include "Util/SysInfoUtils.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// A private root with a planted /proc/meminfo.
class MeminfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory has to exist before plant() writes meminfo into it, and the variable is
        // set per test because each fixture object has its own TempDir.
        mkdir((root.path() + "/proc").c_str(), 0755);
        setenv("KOVREL_ROOT", root.path().c_str(), 1);
    }
    // The variable is process-wide, so leaving it set would point later tests such as
    // RealMeminfoWithoutRoot at a removed directory.
    void TearDown() override { unsetenv("KOVREL_ROOT"); }
    void plant(const std::string& text) { writeFile(root.path() + "/proc/meminfo", text); }

    TempDir root;
};

TEST_F(MeminfoTest, AvailableMemoryInMiB)
{
    struct Case {
        const char* meminfo;
        long mib;
    };
    // kB are divided by 1024 and the fraction dropped: 409599 gives 399, 409600 gives 400. A
    // matching line without digits counts as 0, while no matching line at all gives -1.
    const Case cases[] = {
        {"MemTotal:       8000000 kB\nMemFree:  100 kB\nMemAvailable:    2097152 kB\n", 2048},
        {"MemAvailable:    409599 kB\n", 399},
        {"MemAvailable:    409600 kB\n", 400},
        {"MemAvailable: kB\n", 0},
        {"MemTotal: 5 kB\n", -1},
        // Digits of every matching line are joined.
        {"MemAvailable: 1 kB\nMemAvailable: 024 kB\n", 1},
    };
    for (const Case& c : cases) {
        plant(c.meminfo);
        EXPECT_EQ(SysInfoUtils::getLeftMemory(), c.mib) << c.meminfo;
    }
}

TEST_F(MeminfoTest, MemoryGate)
{
    plant("MemAvailable:    408576 kB\n");  // 399 MiB
    EXPECT_FALSE(SysInfoUtils::checkLeftMemoryBigThen(400));
    plant("MemAvailable:    409600 kB\n");  // 400 MiB
    EXPECT_TRUE(SysInfoUtils::checkLeftMemoryBigThen(400));
    // No MemAvailable line makes getLeftMemory() return -1, which is below 400 yet passes the
    // gate.
    plant("nothing useful\n");  // unknown memory does not stop the caller
    EXPECT_TRUE(SysInfoUtils::checkLeftMemoryBigThen(400));
}

TEST(SysInfoUtils, RealMeminfoWithoutRoot)
{
    EXPECT_GT(SysInfoUtils::getLeftMemory(), 0);
}

TEST(SysInfoUtils, DiskSpaceGate)
{
    TempDir dir;
    const long free = SysInfoUtils::getAvailableDiskSpace(dir.path().c_str());
    // Above 1, so that free - 1 below stays positive when cast to unsigned.
    ASSERT_GT(free, 1);
    const QDir qdir(QString::fromStdString(dir.path()));
    EXPECT_TRUE(SysInfoUtils::getAvailableDiskSpaceBigThan(qdir, static_cast<unsigned>(free - 1)));
    // The margin of 100 tolerates a little space being freed on the disk after the first reading.
    EXPECT_FALSE(SysInfoUtils::getAvailableDiskSpaceBigThan(qdir, static_cast<unsigned>(free + 100)));
    EXPECT_EQ(SysInfoUtils::getAvailableDiskSpace((dir.path() + "/missing").c_str()), -1);
    // Unlike unknown memory, an unreadable directory is refused, even for a threshold of 0.
    EXPECT_FALSE(SysInfoUtils::getAvailableDiskSpaceBigThan(QDir(QString::fromStdString(dir.path() + "/missing")), 0));
}

}  // namespace
