// One user's files in shared folders: another user's file, a link or a special file is never opened
// or emptied, a per-user name beside it is used instead; shared folders are made 1777.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/OwnFiles.h"
#include "testing/OtherUser.h"
#include "testing/TempDir.h"

namespace {

using kovrel_testing::kDesktopUid;
using kovrel_testing::kOtherUid;
using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

// A folder like /tmp: root's, sticky, writable by all.
struct SharedTmp {
    TempDir dir;
    SharedTmp() { chmod(dir.path().c_str(), 01777); }
    std::string file(const std::string& name) const { return dir.file(name); }
};

// A file of another user with the given mode and text.
void plantForeignFile(const std::string& path, mode_t mode, const std::string& text)
{
    ASSERT_TRUE(writeFile(path, text));
    ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

struct stat statOf(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

TEST(OwnFiles, PerUserNames)
{
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"log_2025-03-07-16:06:42.log", "log_2025-03-07-16:06:42_1001.log"},
        {"scanlld_debug.log", "scanlld_debug_1001.log"},
        {"core-kovrel_scan-20250307_160642_123", "core-kovrel_scan-20250307_160642_123_1001"},
        {"/tmp/Log/", "/tmp/Log_1001/"},
        {"/tmp/scanAppDump/", "/tmp/scanAppDump_1001/"},
        {"x.log.202503080000", "x.log.202503080000_1001"},
    };
    for (const auto& c : cases) {
        char out[128];
        ASSERT_TRUE(kovrel::perUserName(c.name, kDesktopUid, out, sizeof out)) << c.name;
        EXPECT_STREQ(out, c.expected);
    }
    char small[8];
    EXPECT_FALSE(kovrel::perUserName("abc.log", kDesktopUid, small, sizeof small));
}

// What a user finds under a log file's name, and which file the user's records go to.
TEST(OwnFiles, AnotherUsersFileALinkOrASpecialFileGiveWayToThePerUserName)
{
    enum class Planted { Nothing, OwnFile, ForeignReadOnly, ForeignWritable, LinkToVictim, Fifo, Folder };
    const struct {
        const char* what;
        Planted planted;
        bool perUser;
    } cases[] = {
        {"nothing", Planted::Nothing, false},
        {"the user's own file", Planted::OwnFile, false},
        {"another user's file", Planted::ForeignReadOnly, true},
        {"another user's file that all may write", Planted::ForeignWritable, true},
        {"a link to another file", Planted::LinkToVictim, true},
        {"a named pipe", Planted::Fifo, true},
        {"a folder", Planted::Folder, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedTmp tmp;
        const std::string name = tmp.file("scanlld_debug.log");
        const std::string victim = tmp.file("victim");
        plantForeignFile(victim, 0666, "theirs");
        switch (c.planted) {
        case Planted::Nothing:
            break;
        case Planted::OwnFile:
            ASSERT_TRUE(writeFile(name, "mine\n"));
            ASSERT_EQ(chown(name.c_str(), kDesktopUid, kDesktopUid), 0);
            break;
        case Planted::ForeignReadOnly:
            plantForeignFile(name, 0644, "theirs");
            break;
        case Planted::ForeignWritable:
            plantForeignFile(name, 0666, "theirs");
            break;
        case Planted::LinkToVictim:
            ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
            break;
        case Planted::Fifo:
            ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
            break;
        case Planted::Folder:
            ASSERT_EQ(mkdir(name.c_str(), 0777), 0);
            break;
        }
        const struct stat before = statOf(name);

        const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid, [&] {
            std::string used;
            bool perUser = false;
            const int fd = kovrel::openOwnFileIn(tmp.dir.path(), "scanlld_debug.log", 0644, &used, &perUser);
            if (fd < 0 || perUser != c.perUser)
                return 1;
            const std::string expected = tmp.file(c.perUser ? "scanlld_debug_1001.log" : "scanlld_debug.log");
            if (used != expected)
                return 2;
            return write(fd, "record\n", 7) == 7 ? 0 : 3;
        });
        EXPECT_EQ(rc, 0);

        const std::string used = tmp.file(c.perUser ? "scanlld_debug_1001.log" : "scanlld_debug.log");
        EXPECT_EQ(statOf(used).st_uid, kDesktopUid);
        EXPECT_EQ(readFile(used), c.planted == Planted::OwnFile ? "mine\nrecord\n" : "record\n");
        EXPECT_EQ(readFile(victim), "theirs");
        if (c.perUser) {
            const struct stat after = statOf(name);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_size, before.st_size);
        }
    }
}

TEST(OwnFiles, RootTooGivesWayToAnotherUsersFileAndEmptiesOnlyItsOwn)
{
    SharedTmp tmp;
    plantForeignFile(tmp.file("core-x"), 0666, "theirs");
    ASSERT_TRUE(writeFile(tmp.file("core-x_0"), "old report"));
    char used[4096];
    bool perUser = false;
    const int fd = kovrel::openOwnFileIn(tmp.dir.path().c_str(), "core-x", 0666, true, used, sizeof used, &perUser);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(perUser);
    EXPECT_EQ(std::string(used), tmp.file("core-x_0"));
    close(fd);
    EXPECT_EQ(readFile(tmp.file("core-x")), "theirs");
    EXPECT_EQ(readFile(tmp.file("core-x_0")), "");
}

TEST(OwnFiles, NoFileWhenThePerUserNameIsTakenToo)
{
    SharedTmp tmp;
    plantForeignFile(tmp.file("a.log"), 0666, "theirs");
    plantForeignFile(tmp.file("a_1001.log"), 0666, "theirs too");
    const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid, [&] {
        std::string used = "unchanged";
        return kovrel::openOwnFileIn(tmp.dir.path(), "a.log", 0644, &used) == -1 && used.empty() ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(tmp.file("a.log")), "theirs");
    EXPECT_EQ(readFile(tmp.file("a_1001.log")), "theirs too");
}

// The shared log folder as the user finds it, and the folder the user's files go to.
TEST(OwnFiles, SharedFoldersAreMadeStickyAndOpenToAllAnotherOwnersIsLeftAlone)
{
    enum class Found { Nothing, OwnPrivate, ForeignPrivate, ForeignShared, ForeignOpenNotSticky, Link };
    const struct {
        const char* what;
        Found found;
        bool perUser;
        mode_t modeAfter;  // of the shared folder's name
    } cases[] = {
        {"nothing", Found::Nothing, false, 01777},
        {"the user's own folder of an older start", Found::OwnPrivate, false, 01777},
        {"another user's folder", Found::ForeignPrivate, true, 0755},
        {"a shared folder of another owner", Found::ForeignShared, false, 01777},
        {"another user's folder that all may write", Found::ForeignOpenNotSticky, true, 0777},
        {"a link to a folder", Found::Link, true, 0777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedTmp tmp;
        const std::string log = tmp.file("Log");
        const std::string elsewhere = tmp.file("elsewhere");
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
        ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
        auto makeFolder = [&](uid_t owner, mode_t mode) {
            ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
            ASSERT_EQ(chown(log.c_str(), owner, owner), 0);
            ASSERT_EQ(chmod(log.c_str(), mode), 0);
        };
        switch (c.found) {
        case Found::Nothing:
            break;
        case Found::OwnPrivate:
            makeFolder(kDesktopUid, 0755);
            break;
        case Found::ForeignPrivate:
            makeFolder(kOtherUid, 0755);
            break;
        case Found::ForeignShared:
            makeFolder(kOtherUid, 01777);
            break;
        case Found::ForeignOpenNotSticky:
            makeFolder(kOtherUid, 0777);
            break;
        case Found::Link:
            ASSERT_EQ(symlink(elsewhere.c_str(), log.c_str()), 0);
            break;
        }

        const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid, [&] {
            umask(022);
            bool perUser = false;
            const std::string used = kovrel::sharedOrOwnFolder(log + "/", &perUser);
            const std::string expected = c.perUser ? log + "_1001/" : log + "/";
            return used == expected && perUser == c.perUser ? 0 : 1;
        });
        EXPECT_EQ(rc, 0);
        const struct stat st = c.found == Found::Link ? statOf(elsewhere) : statOf(log);
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
        if (c.perUser) {
            const struct stat own = statOf(log + "_1001");
            EXPECT_TRUE(S_ISDIR(own.st_mode));
            EXPECT_EQ(own.st_uid, kDesktopUid);
            EXPECT_EQ(own.st_mode & 07777, 0700u);
        }
    }
}

TEST(OwnFiles, NoFolderWhenNeitherCanBeMade)
{
    TempDir dir;
    bool perUser = true;
    EXPECT_EQ(kovrel::sharedOrOwnFolder(dir.file("missing/Log/"), &perUser), "");
    EXPECT_FALSE(perUser);
}

TEST(OwnFiles, OwnLogFileNeedsAnOwnFolder)
{
    SharedTmp tmp;
    const int fd = kovrel::openOwnLogFile(tmp.dir.path(), "own.log", 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid, [&] {
        return kovrel::openOwnLogFile(tmp.dir.path(), "theirs.log", 0600) == -1 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(access(tmp.file("own.log").c_str(), F_OK), -1);
    EXPECT_EQ(access(tmp.file("theirs.log").c_str(), F_OK), -1);
}

}  // namespace
