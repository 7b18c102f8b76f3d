// Tests of the file helpers: folders, free space, page file removal with and without wiping.
#include "Util/FileHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "LogCapture.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Writes content to a page file that has a second (hard-linked) name, removes the page
// file, checks that its name is gone, and answers what the second name then holds: the
// bytes the removal left on disk.
std::string leftAfterRemove(const TempDir& dir, const std::string& name, const std::string& content, bool wipe)
{
    // Both names lead to the same inode. Removing the first therefore keeps the data reachable
    // through the second, which shows whether the bytes were overwritten before the deletion.
    const std::string path = dir.file(name);
    const std::string keep = dir.file(name + "-keep");
    writeFile(path, content);
    if (link(path.c_str(), keep.c_str()) != 0) {
        // ASSERT macros return without a value and can't be used in a function that returns a
        // string, so the failure is recorded by hand.
        ADD_FAILURE() << "cannot link " << path;
        return std::string();
    }
    RemoveFile(q(path), wipe);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << name;
    return readFile(keep);
}

TEST(FileHelper, TempPathFollowsTmpdir)
{
    TempDir dir;
    const char* old = getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer from getenv. Afterwards old
    // serves only to tell whether the variable was set, so that an unset one is unset again.
    const std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(getTempPath().absolutePath(), QDir(q(dir.path())).absolutePath());
    if (old != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(FileHelper, CheckDirExistCreatesParentsOnlyWhenAsked)
{
    TempDir dir;
    const QString deep = q(dir.file("a/b/c"));
    EXPECT_TRUE(CheckDirExist(q(dir.path()), false));
    EXPECT_FALSE(CheckDirExist(deep, false));
    EXPECT_FALSE(QDir(deep).exists());
    EXPECT_TRUE(CheckDirExist(deep, true));
    EXPECT_TRUE(QDir(deep).exists());
    writeFile(dir.file("file"), "x");
    // A plain file stands where a parent folder is needed, so creation fails even when asked for.
    EXPECT_FALSE(CheckDirExist(q(dir.file("file/sub")), true));
}

TEST(FileHelper, AvailableKiBCountsSmallBlocks)
{
    struct Case {
        unsigned long long blockSize, blocks, kib;
    };
    // Blocks under 1 KiB must not count as zero, and the result is rounded down: 3 blocks of 512
    // bytes are 1536 bytes, hence 1 KiB, while a single one gives 0. The last case needs 64-bit
    // arithmetic, as its result is 2 to the power of 42.
    const Case cases[] = {
        {4096, 2560, 10240},   {1024, 10240, 10240}, {512, 20480, 10240}, {512, 1, 0},
        {512, 3, 1},           {256, 40960, 10240},  {4096, 0, 0},        {65536, 1, 64},
        {4096, 1ULL << 40, (1ULL << 40) * 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AvailableKiB(c.blockSize, c.blocks), c.kib) << c.blockSize << " x " << c.blocks;
}

TEST(FileHelper, CheckEnoughSpace)
{
    TempDir dir;
    unsigned long none = 0;
    EXPECT_TRUE(CheckEnoughSpace(q(dir.path()), none));  // a test machine has more than 10 MiB free
    // The largest value also guards against overflow: a margin added to it would wrap around to a
    // small need and wrongly be met.
    unsigned long huge = ~0UL;
    EXPECT_FALSE(CheckEnoughSpace(q(dir.path()), huge));
    EXPECT_EQ(huge, ~0UL);  // only read

    LogCapture capture;
    unsigned long some = 1;
    // When the free space can't be read, the answer is false, even for a tiny need.
    EXPECT_FALSE(CheckEnoughSpace(q(dir.file("missing/path")), some));
    EXPECT_NE(capture.text().find(" | src/Util/FileHelper | func:CheckEnoughSpace | "),
              std::string::npos);
    EXPECT_NE(capture.text().find("] | statfs err=-1\n"), std::string::npos);
}

TEST(FileHelper, WipeOverwritesInPlaceThenDeletes)
{
    TempDir dir;
    // The length is given because a string built from the bare literal would end at its first zero
    // byte. Three zeros for three bytes show that the file was overwritten at its old size,
    // neither cut nor extended.
    EXPECT_EQ(leftAfterRemove(dir, "page.bmp", "abc", true), std::string("\0\0\0", 3));
    // Larger than one write chunk.
    EXPECT_EQ(leftAfterRemove(dir, "big", std::string(200000, 'z'), true), std::string(200000, '\0'));
}

TEST(FileHelper, RemoveWithoutWipeLeavesContentAndMissingFilesAreFine)
{
    TempDir dir;
    EXPECT_EQ(leftAfterRemove(dir, "page", "abc", false), "abc");

    // Wiping has to open the file for writing, which must not create one that was missing.
    RemoveFile(q(dir.file("never-there")), true);
    EXPECT_NE(access(dir.file("never-there").c_str(), F_OK), 0);
}

TEST(FileHelper, WipeDoesNotFollowLinksOrBlockOnPipes)
{
    TempDir dir;
    const std::string target = dir.file("target");
    const std::string link = dir.file("link");
    writeFile(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The link itself goes, but its target must keep its content: overwriting through the link
    // would destroy a file outside the list of pages.
    RemoveFile(q(link), true);
    EXPECT_NE(access(link.c_str(), F_OK), 0);
    EXPECT_EQ(readFile(target), "precious");

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a pipe for writing waits until some process reads from it, and none does
    // here.
    RemoveFile(q(fifo), true);  // must return, not wait for a reader
    EXPECT_NE(access(fifo.c_str(), F_OK), 0);
}

TEST(FileHelper, RemoveFileListRemovesEveryPath)
{
    TempDir dir;
    QStringList paths;
    for (const char* name : {"a", "b", "c"}) {
        writeFile(dir.file(name), "x");
        paths << q(dir.file(name));
    }
    // A path without a file must not disturb the removal of the others.
    paths << q(dir.file("missing"));
    RemoveFileList(paths);
    for (const char* name : {"a", "b", "c"})
        EXPECT_NE(access(dir.file(name).c_str(), F_OK), 0) << name;
}

}  // namespace
