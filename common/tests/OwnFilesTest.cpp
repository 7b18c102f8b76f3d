// One user's files in shared folders: another user's file, a link, a second name of a file or a
// special file is never opened, emptied or chmod-ed, a per-user name beside it is used instead;
// shared folders are made 1777; lock files count as held only while someone holds them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/OwnFiles.h"
#include "testing/LockHolder.h"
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
    // The sticky bit with 0777 lets any user create names here, while renaming or removing an
    // entry is left to its owner, the folder's owner or root. The tests rely on this to let two
    // users meet in one folder.
    SharedTmp() { chmod(dir.path().c_str(), 01777); }
    std::string file(const std::string& name) const { return dir.file(name); }
};

// A file of another user with the given mode and text.
void plantForeignFile(const std::string& path, mode_t mode, const std::string& text)
{
    // Giving a file to another uid needs root's rights, so the tests that plant such files must
    // run as root. A failed ASSERT here returns only from this helper; the calling test runs on.
    // The final chmod sets the exact mode, whatever the umask made of it when the file was
    // written.
    ASSERT_TRUE(writeFile(path, text));
    ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Uses lstat, so a link is described itself and not its target. The result of lstat is not
// checked: for a missing name the struct stays zeroed, so its mode and link count read as 0.
struct stat statOf(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

// The uid goes before a final ".log" or a final slash, otherwise at the very end. The last row
// shows that a ".log" in the middle does not count: "x.log.202503080000" gets "_1001" after the
// digits.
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
    // "abc.log" itself would just fit in 8 bytes with its terminator, but "abc_1001.log" needs 13.
    // The call must then report failure rather than hand back a cut name, which could be some
    // other file's.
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
        // True when the plain name must be passed over. The two foreign files differ in what stops
        // the user: 0644 already denies the write, while 0666 would allow it, so there only the
        // check of the owner leads to the per-user name.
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
        // A new folder for each case, so no planted entry or per-user file of an earlier round can
        // affect the next.
        SharedTmp tmp;
        const std::string name = tmp.file("scanlld_debug.log");
        const std::string victim = tmp.file("victim");
        // Mode 0666 lets the desktop user write the victim, so permissions alone would not stop a
        // record written through the link. Only refusing the link keeps its text at "theirs".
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
            // No process has the other end of this pipe open. An ordinary blocking open for
            // writing alone would wait for a reader and hang the test, so the case also shows that
            // the opener returns.
            ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
            break;
        case Planted::Folder:
            ASSERT_EQ(mkdir(name.c_str(), 0777), 0);
            break;
        }
        // Taken before the opener runs, to be compared below. With nothing planted it is all
        // zeros, but that case expects the plain name and skips the comparison.
        const struct stat before = statOf(name);

        // The checks made as the desktop user come back as a number: 1 for no descriptor or the
        // wrong perUser flag, 2 for the wrong path, 3 for a short write, 0 when all holds.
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
        // The user's own earlier text must survive: "mine\n" followed by the new record shows that
        // a log is appended to, neither emptied nor overwritten from its start.
        EXPECT_EQ(readFile(used), c.planted == Planted::OwnFile ? "mine\nrecord\n" : "record\n");
        EXPECT_EQ(readFile(victim), "theirs");
        if (c.perUser) {
            // The same inode, owner and size show that the planted entry was not replaced, taken
            // over or written to. For the link this describes the link itself; its target is
            // covered by the victim's text above.
            const struct stat after = statOf(name);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_size, before.st_size);
        }
    }
}

// Root could write any of these files, so permissions decide nothing here and only ownership can.
// Root's uid is 0, which makes the per-user name "core-x_0". The true argument asks for the file
// to be emptied: "old report" must vanish from root's own file while "theirs" stays in the other
// one.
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
        // Starts with a text so that the check can tell a cleared path from one never touched. On
        // failure the caller gets -1 and an empty path, not the name that was tried last.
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
        // Another owner's folder is accepted only when it is both open to all and sticky (01777).
        // With plain 0777 any user could rename or remove the files of others in it, so the user
        // goes to a folder of their own, as with a folder that is closed to them or a link.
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
        // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022. The chmod makes it
        // exact, so that the link case can later expect 0777 unchanged.
        ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
        // Run as root: the folder is made, given to its owner, and only then gets the exact mode
        // of the case. A failed ASSERT leaves only this lambda, not the test.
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
            // Under this umask a mkdir asking for 01777 would give only 01755. The expected 01777
            // therefore holds only if the mode is set apart from the creation.
            umask(022);
            bool perUser = false;
            // The path goes in with its final slash and comes back with one, the uid placed before
            // it: "Log/" becomes "Log_1001/". Callers can append a file name directly.
            const std::string used = kovrel::sharedOrOwnFolder(log + "/", &perUser);
            const std::string expected = c.perUser ? log + "_1001/" : log + "/";
            return used == expected && perUser == c.perUser ? 0 : 1;
        });
        EXPECT_EQ(rc, 0);
        // For the link the target is examined, because a chmod on the link's name would follow it.
        // Its mode must still be 0777, without the sticky bit that a shared folder would be given.
        const struct stat st = c.found == Found::Link ? statOf(elsewhere) : statOf(log);
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
        if (c.perUser) {
            const struct stat own = statOf(log + "_1001");
            EXPECT_TRUE(S_ISDIR(own.st_mode));
            EXPECT_EQ(own.st_uid, kDesktopUid);
            // The per-user folder is private, unlike the shared one: 0700 with no sticky bit, as
            // only its owner is to use it.
            EXPECT_EQ(own.st_mode & 07777, 0700u);
        }
    }
}

// The parent "missing" does not exist, so neither "Log" nor its per-user sibling can be made. The
// flag starts as true to show that the call resets it even when it returns an empty path.
TEST(OwnFiles, NoFolderWhenNeitherCanBeMade)
{
    TempDir dir;
    bool perUser = true;
    EXPECT_EQ(kovrel::sharedOrOwnFolder(dir.file("missing/Log/"), &perUser), "");
    EXPECT_FALSE(perUser);
}

// The folder's mode 01777 would let the desktop user create a file, so the refusal must come from
// the folder's owner. The first open runs as the test's own user, who made the folder, and
// succeeds.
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
    // The refusal has to come before anything is created: no empty file may be left behind.
    EXPECT_EQ(access(tmp.file("theirs.log").c_str(), F_OK), -1);
}

}  // namespace

namespace {

// The user's own file that another user gives a second name in a shared folder, and what opening
// that name does with it.
TEST(OwnFiles, AHardLinkToAFileOfTheUserIsNeverWrittenEmptiedOrChmoded)
{
    // Log and Report go through openOwnFileIn, which can turn to a per-user name. Marker and Lock
    // are given one fixed path, so for them the only right answer is no descriptor.
    enum class Opener { Log, Report, Marker, Lock };
    const struct {
        const char* what;
        Opener opener;
        mode_t victimMode;  // 0666: the user's older log, open to all, which any user may link
        bool perUser;       // the per-user name beside it is used instead
    } cases[] = {
        {"a log name", Opener::Log, 0666, true},
        {"a crash report name, emptied when opened", Opener::Report, 0666, true},
        {"a marker name, emptied when opened", Opener::Marker, 0666, false},
        {"a lock file name, made open to all when opened", Opener::Lock, 0644, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedTmp tmp;
        const std::string victim = tmp.file("victim.log");
        ASSERT_TRUE(writeFile(victim, "precious"));
        ASSERT_EQ(chown(victim.c_str(), kDesktopUid, kDesktopUid), 0);
        ASSERT_EQ(chmod(victim.c_str(), c.victimMode), 0);
        const std::string name = tmp.file("planted");
        // Another user plants the link where the kernel lets it (a file it may read and write);
        // a file of the user's that it may not touch is linked here by root, as a kernel without
        // that protection would let it.
        if (c.victimMode == 0666) {
            EXPECT_EQ(kovrel_testing::runAsUser(kOtherUid, kOtherUid,
                                                [&] { return link(victim.c_str(), name.c_str()) == 0 ? 0 : 1; }),
                      0);
        } else {
            ASSERT_EQ(link(victim.c_str(), name.c_str()), 0);
        }
        // Without a second name the case would prove nothing, as the opener would be looking at an
        // ordinary file of the user's own.
        ASSERT_EQ(statOf(name).st_nlink, 2u);

        const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid, [&] {
            umask(0);
            std::string used;
            bool perUser = false;
            int fd = -1;
            switch (c.opener) {
            case Opener::Log:
                fd = kovrel::openOwnFileIn(tmp.dir.path(), "planted", 0644, &used, &perUser);
                break;
            case Opener::Report: {
                char path[4096];
                fd = kovrel::openOwnFileIn(tmp.dir.path().c_str(), "planted", 0644, true, path, sizeof path, &perUser);
                used = fd >= 0 ? path : "";
                break;
            }
            case Opener::Marker:
                fd = kovrel::openOwnFile(name.c_str(), 0644, true);
                break;
            case Opener::Lock:
                fd = kovrel::openSharedLockFile(name.c_str());
                break;
            }
            // perUser also says whether a descriptor is expected: the log and report must open
            // under the other name, the marker and lock must fail with the flag still false. A
            // failed open is therefore a success in the last check.
            if (c.perUser != (fd >= 0) || perUser != c.perUser)
                return 1;
            if (c.perUser && used != tmp.file("planted_1001"))
                return 2;
            return fd < 0 || write(fd, "record\n", 7) == 7 ? 0 : 3;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(readFile(victim), "precious");
        // Each victim's mode differs from what its opener would set, so a stray chmod would show:
        // 0666 against the 0644 asked for, and 0644 against a lock file open to all.
        EXPECT_EQ(statOf(victim).st_mode & 07777, c.victimMode);
        // Still two names: the planted one was neither removed nor replaced to make room for a new
        // file.
        EXPECT_EQ(statOf(victim).st_nlink, 2u);
        if (c.perUser) {
            EXPECT_EQ(readFile(tmp.file("planted_1001")), "record\n");
        }
    }
}

// Files of the user get the mode asked for, whatever the umask and whatever an older file had.
TEST(OwnFiles, FilesGetTheirModeWhateverTheUmask)
{
    enum class Found { Nothing, OlderOpenToAll };
    const struct {
        const char* what;
        Found found;
        int mode;
    } cases[] = {
        {"a new log", Found::Nothing, 0644},
        {"the user's older log that was open to all", Found::OlderOpenToAll, 0644},
        {"a new private log", Found::Nothing, 0600},
        {"an older private log that was open to all", Found::OlderOpenToAll, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedTmp tmp;
        const std::string path = tmp.file("x.log");
        if (c.found == Found::OlderOpenToAll) {
            ASSERT_TRUE(writeFile(path, "older\n"));
            ASSERT_EQ(chown(path.c_str(), kDesktopUid, kDesktopUid), 0);
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        }
        const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid, [&] {
            // With no umask to hide it, a file created with a wider mode than the one asked for
            // would keep the extra bits and fail the check below.
            umask(0);
            std::string used;
            const int fd = kovrel::openOwnFileIn(tmp.dir.path(), "x.log", c.mode, &used);
            // The older file is the user's own, so it is used again under its plain name. Its mode
            // must then be narrowed, from 0666 to 0644 or 0600, and not just left as found.
            return fd >= 0 && used == path ? 0 : 1;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(statOf(path).st_mode & 07777, static_cast<mode_t>(c.mode));
        EXPECT_EQ(statOf(path).st_uid, kDesktopUid);
    }
}

// A lock file is held while a process holds its flock, whoever made the file; what is left or
// planted under its name is not held.
TEST(OwnFiles, ALockFileIsHeldOnlyWhileSomeoneHoldsIt)
{
    enum class Found { Nothing, Leftover, ForeignFile, Link, Fifo, HeldByUser, HeldByOther };
    const struct {
        const char* what;
        Found found;
        bool held;
    } cases[] = {
        {"no file", Found::Nothing, false},
        {"a file left by a program that was killed", Found::Leftover, false},
        {"a file another user made", Found::ForeignFile, false},
        {"a link to a held lock file", Found::Link, false},
        {"a named pipe", Found::Fifo, false},
        {"a lock the user's program holds", Found::HeldByUser, true},
        {"a lock another user's program holds", Found::HeldByOther, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedTmp tmp;
        const std::string lock = tmp.file(".scan.lock");
        const std::string elsewhere = tmp.file("elsewhere.lock");
        std::unique_ptr<kovrel_testing::LockHolder> holder;
        switch (c.found) {
        case Found::Nothing:
            break;
        case Found::Leftover: {
            // Lives in its own block, so the holder is destroyed before lockFileHeld is asked.
            // Kept in the outer pointer it would still be holding the lock.
            kovrel_testing::LockHolder killed(lock, kDesktopUid);
            ASSERT_TRUE(killed.holding());
            break;
        }
        case Found::ForeignFile:
            plantForeignFile(lock, 0644, "");
            break;
        case Found::Link:
            // The target really is locked, so following the link would give the answer "held". The
            // expected false shows that the link itself is turned down.
            holder = std::make_unique<kovrel_testing::LockHolder>(elsewhere);
            ASSERT_TRUE(holder->holding());
            ASSERT_EQ(symlink(elsewhere.c_str(), lock.c_str()), 0);
            break;
        case Found::Fifo:
            // As with the log name, a blocking open of a pipe without a peer could wait for ever,
            // so the question must be answered without one.
            ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
            break;
        case Found::HeldByUser:
        case Found::HeldByOther:
            holder = std::make_unique<kovrel_testing::LockHolder>(
                lock, c.found == Found::HeldByUser ? kDesktopUid : kOtherUid);
            ASSERT_TRUE(holder->holding());
            break;
        }
        // Here 1 means "held" and is no error code; it is compared with the case's expectation.
        const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid,
                                                 [&] { return kovrel::lockFileHeld(lock.c_str()) ? 1 : 0; });
        EXPECT_EQ(rc, c.held ? 1 : 0);
        // Testing it takes nothing from the holder.
        if (holder != nullptr) {
            EXPECT_EQ(kovrel::lockFileHeld((c.found == Found::Link ? elsewhere : lock).c_str()), true);
        }
    }
}

}  // namespace
