// Tests of the lock files: across processes, symbolic links, deletion and the scan-running lock.
#include "Util/FileLocker.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "LogCapture.h"
#include "common/OwnFiles.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// Runs fn in a child process and returns its exit status.
int inChild(const std::function<int()>& fn)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(FileLocker, CannotBeTakenTwiceAcrossProcesses)
{
    TempDir dir;
    const std::string path = dir.file("scan.lock");
    FileLocker mine(path.c_str());
    ASSERT_EQ(mine.trylock(), 0);
    EXPECT_TRUE(mine.isHeld());

    // Another process: trylock fails, its unlock leaves our file alone.
    EXPECT_EQ(inChild([&]() {
                  FileLocker other(path.c_str());
                  if (other.trylock() != -1 || other.isHeld())
                      return 1;
                  other.unlock();
                  return exists(path) ? 0 : 2;
              }),
              0);
    // A second open in this process does not share the lock either.
    FileLocker again(path.c_str());
    EXPECT_EQ(again.trylock(), -1);
    EXPECT_EQ(again.unlock(), 0);
    EXPECT_TRUE(exists(path));

    EXPECT_EQ(mine.unlock(), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(inChild([&]() {
                  FileLocker other(path.c_str());
                  const int got = other.trylock();
                  other.unlock();
                  return got == 0 ? 0 : 1;
              }),
              0);
}

TEST(FileLocker, BlockingLockWaiterGetsTheFileThatExists)
{
    TempDir dir;
    const std::string path = dir.file("wait.lock");
    FileLocker mine(path.c_str());
    ASSERT_EQ(mine.lock(), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        FileLocker other(path.c_str());
        const ssize_t w = write(ready[1], "r", 1);
        (void)w;
        if (other.lock() != 0)
            _exit(1);
        // The lock must be on the file that the path names now.
        if (!exists(path))
            _exit(2);
        other.unlock();
        _exit(exists(path) ? 3 : 0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(mine.unlock(), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileLocker, NewFileIsOpenToEveryUserWhateverTheUmask)
{
    TempDir dir;
    const std::string path = dir.file("mode.lock");
    const mode_t old = umask(077);
    FileLocker locker(path.c_str());
    ASSERT_EQ(locker.lock(), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(locker.lock(), 0);  // already held: stays held
    locker.unlock();
}

// A link planted under the lock's name to a file of the user: neither followed nor given a
// second name's worth of trust (a hard link would otherwise be made open to all).
TEST(FileLocker, PlantedLinkIsNotFollowedOrChmoded)
{
    const struct {
        const char* what;
        bool hard;
    } cases[] = {
        {"a symbolic link", false},
        {"a hard link", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.file("victim");
        const std::string path = dir.file("planted.lock");
        writeFile(target, "data");
        chmod(target.c_str(), 0600);
        ASSERT_EQ(c.hard ? link(target.c_str(), path.c_str()) : symlink(target.c_str(), path.c_str()), 0);

        LogCapture capture;

        FileLocker locker(path.c_str());
        EXPECT_EQ(locker.trylock(), -1);
        EXPECT_EQ(locker.lock(), -1);
        EXPECT_FALSE(locker.isHeld());
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(readFile(target), "data");
        locker.unlock();
        EXPECT_TRUE(exists(path));  // not ours: left in place
        EXPECT_NE(capture.text().find(" | src/Util/FileLocker | func:acquire | "), std::string::npos);
        EXPECT_NE(capture.text().find("] | fopen failed!!!\n"), std::string::npos);
    }
}

// Other programs test the lock (a shared flock for a moment): they see a scan's lock as held, and
// testing it without pause never keeps a starting scan from taking it.
TEST(FileLocker, ProgramsTestingTheLockSeeItHeldAndNeverKeepAScanFromIt)
{
    TempDir dir;
    const std::string path = dir.file("scan.lock");
    FileLocker mine(path.c_str());
    ASSERT_EQ(mine.trylock(), 0);
    EXPECT_EQ(inChild([&]() { return kovrel::lockFileHeld(path.c_str()) ? 0 : 1; }), 0);
    mine.unlock();
    EXPECT_FALSE(kovrel::lockFileHeld(path.c_str()));

    const pid_t tester = fork();
    if (tester == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            kovrel::lockFileHeld(path.c_str());
    }
    ASSERT_GT(tester, 0);
    int failed = 0;
    for (int scan = 0; scan < 2000; ++scan) {
        failed += mine.trylock() != 0;
        mine.unlock();
    }
    kill(tester, SIGKILL);
    waitpid(tester, nullptr, 0);
    EXPECT_EQ(failed, 0);
}

TEST(FileLocker, RecordsOfTakingAndReleasing)
{
    TempDir dir;
    LogCapture capture;
    const std::string path = dir.file("r.lock");
    FileLocker a(path.c_str());
    FileLocker b(path.c_str());
    a.trylock();
    b.trylock();
    a.unlock();
    b.unlock();  // idle: no record
    a.lock();
    a.unlock();
    const std::string log = capture.text();
    for (const std::string& text : {"try lock file " + path + " succ!!!", "try lock file " + path + " failed!!!",
                                    "unlock file " + path + " succ!!!", "lock file " + path + " succ!!!"})
        EXPECT_NE(log.find("] | " + text + "\n"), std::string::npos) << text;
    std::size_t unlocks = 0;
    for (std::size_t at = log.find("unlock file"); at != std::string::npos; at = log.find("unlock file", at + 1))
        ++unlocks;
    EXPECT_EQ(unlocks, 2u);
}

TEST(FileLocker, LongPathIsCutTo255Characters)
{
    const std::string longPath(400, 'a');
    FileLocker locker(longPath.c_str());
    EXPECT_EQ(std::string(locker.path()).size(), 255u);
    FileLocker none(nullptr);
    EXPECT_STREQ(none.path(), "");
}

TEST(FileLocker, PathThatDoesNotFitOrIsMissingIsNeverLocked)
{
    // A cut path would lock, and on unlock delete, a file of another name.
    TempDir dir;
    const std::string base = dir.path() + "/";
    const std::string cut = base + std::string(255 - base.size(), 'c');
    const std::string tooLong = cut + ".lock";
    const std::string fits = base + std::string(255 - base.size() - 1, 'f');
    struct Case {
        const char* path;
        int expected;
        std::string created;
    };
    const Case cases[] = {
        {tooLong.c_str(), -1, ""},
        {nullptr, -1, ""},
        {"", -1, ""},
        {fits.c_str(), 0, fits},  // 254 characters: taken as given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path == nullptr ? "null" : c.path);
        FileLocker locker(c.path);
        EXPECT_EQ(locker.trylock(), c.expected);
        EXPECT_EQ(locker.lock(), c.expected);
        EXPECT_EQ(locker.isHeld(), c.expected == 0);
        EXPECT_FALSE(exists(cut));
        if (!c.created.empty()) {
            EXPECT_TRUE(exists(c.created));
        }
        locker.unlock();
    }
}

TEST(FileLocker, ScanRunningLockLivesUnderTheRoot)
{
    TempDir root;
    mkdir((root.path() + "/tmp").c_str(), 0777);
    setenv("KOVREL_ROOT", root.path().c_str(), 1);
    FileLocker& running = RunningFileLocker::instance();
    unsetenv("KOVREL_ROOT");
    EXPECT_EQ(&running, &RunningFileLocker::instance());
    EXPECT_EQ(std::string(running.path()), root.path() + "/tmp/.kovrelScanApp.lock");
    ASSERT_EQ(running.trylock(), 0);
    EXPECT_TRUE(exists(root.path() + "/tmp/.kovrelScanApp.lock"));
    running.unlock();
    EXPECT_FALSE(exists(root.path() + "/tmp/.kovrelScanApp.lock"));
}

}  // namespace
