// Shared desktop-program helpers: process lookup by argument vector, signals through the pipe, data folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QFile>

#include <csignal>
#include <string>
#include <vector>

#include "Util/ProcessLookup.h"
#include "Util/SignalPipe.h"
#include "Util/UserFolders.h"
#include "testing/TempDir.h"

using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

TEST(ProcessLookup, ArgumentsReachTheProgramUnchanged)
{
    std::string out;
    int code = -1;
    // printf repeats its format for each argument left over, so every one comes back closed by a
    // bar. A shell in between would have run $(id) and taken the semicolon as the end of a
    // command.
    ASSERT_TRUE(kovrel::runForOutput({"/usr/bin/printf", "%s|", "a b", "$(id)", "'\"", ";rm"}, &out, 5000, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "a b|$(id)|'\"|;rm|");
}

TEST(ProcessLookup, MissingProgramAndExitCodes)
{
    std::string out;
    EXPECT_FALSE(kovrel::runForOutput({"/usr/bin/kovrel-no-such-program-xyz"}, &out));
    int code = -1;
    // A program that ran counts as success whatever its exit code: the call returns true and the 3
    // arrives through the pointer.
    ASSERT_TRUE(kovrel::runForOutput({"/bin/sh", "-c", "echo x; exit 3"}, &out, 5000, &code));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(out, "x\n");
    // An empty vector names no program and has to be turned down.
    EXPECT_FALSE(kovrel::runForOutput({}, &out));
}

// Programs are started by their absolute paths only: a name is never looked up on PATH, nor a
// relative path in the working folder, even where such a program exists.
TEST(ProcessLookup, ProgramsThatAreNotAbsolutePathsAreRefused)
{
    TempDir dir;
    const std::string marker = dir.file("ran");
    // Leaves a trace when run, which the last check of this test looks for.
    writeFile(dir.file("sh"), "#!/bin/sh\ntouch " + marker + "\n");
    chmod(dir.file("sh").c_str(), 0755);
    // Copied into a string, since the pointer from getenv may not survive the setenv below.
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    // The folder goes in front, so a lookup on PATH would find this sh before the system's.
    setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const std::string& program : {std::string("sh"), std::string("./sh"), std::string("")}) {
        SCOPED_TRACE(program);
        std::string out;
        int code = 0;
        EXPECT_FALSE(kovrel::runForOutput({program, "-c", "exit 0"}, &out));
        // Refused is told apart from NotStarted, the outcome for an absolute path where no program
        // exists.
        EXPECT_EQ(kovrel::startAndWait({program, "-c", "exit 0"}, 2000, &code), kovrel::StartOutcome::Refused);
    }
    // The working folder and PATH belong to the whole process, so later tests would inherit them;
    // the folder also has to be left before TempDir goes.
    ASSERT_EQ(chdir(saved), 0);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a stand-in was found through PATH or the working folder";
}

// The help button's runner: a program that ends is waited for with its exit code; one that stays
// (a viewer) is left running after the wait and reaped when it ends.
TEST(ProcessLookup, StartAndWaitTellsExitCodesAndLeavesALongProgramRunning)
{
    // A program ended by a signal has no exit code and reports -1. For one that never started the
    // 99 set before the call must still be there.
    const struct {
        std::vector<std::string> argv;
        kovrel::StartOutcome outcome;
        int code;
    } cases[] = {
        {{"/bin/sh", "-c", "exit 0"}, kovrel::StartOutcome::Exited, 0},
        {{"/bin/sh", "-c", "exit 3"}, kovrel::StartOutcome::Exited, 3},
        {{"/bin/sh", "-c", "kill -9 $$"}, kovrel::StartOutcome::Exited, -1},
        {{"/usr/bin/kovrel-no-such-program-xyz"}, kovrel::StartOutcome::NotStarted, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        int code = 99;
        EXPECT_EQ(kovrel::startAndWait(c.argv, 5000, &code), c.outcome);
        EXPECT_EQ(code, c.code);
    }

    TempDir dir;
    const std::string pidFile = dir.file("pid");
    QElapsedTimer timer;
    timer.start();
    // exec replaces the shell but keeps its process id, so the id written to the file is that of
    // the sleep.
    EXPECT_EQ(kovrel::startAndWait({"/bin/sh", "-c", "echo $$ > " + pidFile + "; exec sleep 31.75"}, 300),
              kovrel::StartOutcome::StillRunning);
    EXPECT_LT(timer.elapsed(), 5000);
    std::string pid;
    // Waits up to 500 times 10 ms, about 5 seconds; the shell creates the file before it writes
    // the id, so an empty read means try again.
    for (int i = 0; i < 500 && pid.empty(); ++i, usleep(10000))
        pid = kovrel_testing::readFile(pidFile);
    ASSERT_FALSE(pid.empty());
    // stoi stops at the newline that echo adds, which would otherwise end up in the path.
    const std::string proc = "/proc/" + std::to_string(std::stoi(pid));
    EXPECT_EQ(access(proc.c_str(), F_OK), 0) << "the program was not left running";
    kill(std::stoi(pid), SIGKILL);
    // Reaped: no zombie stays behind.
    for (int i = 0; i < 500 && access(proc.c_str(), F_OK) == 0; ++i)
        usleep(10000);
    // A zombie keeps its /proc entry until it is waited for, so the entry's absence shows more
    // than that the program died.
    EXPECT_NE(access(proc.c_str(), F_OK), 0);
}

// A run cut off at its limit returns false, yet what was printed before that is still handed over.
// The sleep is far longer than the 10 second check, so waiting it out would show.
TEST(ProcessLookup, SlowProgramIsBoundedAndKilled)
{
    std::string out;
    QElapsedTimer timer;
    timer.start();
    // The grandchild keeps the pipe open too: the bound must not wait for it.
    EXPECT_FALSE(kovrel::runForOutput({"/bin/sh", "-c", "echo early; sleep 31.25"}, &out, 300));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(out, "early\n");
    // The shell's child went with it.
    std::string left;
    // With -f the pattern is held against the full command line. The anchors leave out the shell,
    // whose line merely contains these words, and 31.25 differs from the 31.75 of the test above.
    kovrel::runForOutput({"/usr/bin/pgrep", "-f", "^sleep 31.25$"}, &left);
    EXPECT_TRUE(left.empty()) << left;
}

TEST(ProcessLookup, PidLinesAndOwner)
{
    // Blanks around the number are accepted; letters after it, an empty line or a number too large
    // for int give 0, which stands for no process.
    const struct {
        const char* line;
        int pid;
    } cases[] = {{"123\n", 123}, {"  77 \n", 77}, {"abc\n", 0}, {"", 0}, {"12x\n", 0}, {"99999999999\n", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(kovrel::pidFromLine(c.line), c.pid) << c.line;

    std::vector<std::string> seen;
    EXPECT_EQ(kovrel::processOwnerUid(getpid(), [&](const std::string& l) { seen.push_back(l); }),
              static_cast<int>(getuid()));
    // One lookup passes exactly one line to the callback.
    EXPECT_EQ(seen.size(), 1u);
    // Far above the highest process id Linux gives out, so no such process can exist.
    EXPECT_EQ(kovrel::processOwnerUid(999999999), -1);
}

TEST(ProcessLookup, ExactNameAgainstPattern)
{
    // A program whose name only contains the looked-for name.
    TempDir dir;
    // The process takes its name from the link, not from the sleep it points to. The 14 characters
    // fit within the 15 that Linux keeps of a name.
    const std::string decoy = dir.file("appbase_decoy2");
    ASSERT_EQ(symlink("/bin/sleep", decoy.c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(decoy.c_str(), "appbase_decoy2", "20", static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit ends the child without running the parent's cleanup
        // or the remaining tests in it.
        _exit(97);
    }
    ASSERT_GT(pid, 0);
    bool seenByPattern = false;
    // Until execl has run, the child still bears the test program's name, so the search is
    // repeated for up to 100 times 20 ms.
    for (int i = 0; i < 100 && !seenByPattern; ++i) {
        for (const std::string& line : kovrel::pgrepLines("appbase_decoy", false))
            seenByPattern = seenByPattern || kovrel::pidFromLine(line) == pid;
        if (!seenByPattern)
            usleep(20000);
    }
    EXPECT_TRUE(seenByPattern);
    // The same search with exact matching must leave out the longer name.
    for (const std::string& line : kovrel::pgrepLines("appbase_decoy", true))
        EXPECT_NE(kovrel::pidFromLine(line), pid);
    EXPECT_TRUE(kovrel::processHasName(pid, "appbase_decoy2"));
    EXPECT_FALSE(kovrel::processHasName(pid, "appbase_decoy"));
    kill(pid, SIGKILL);
    // The child belongs to this test, which has to collect it or a zombie would remain.
    waitpid(pid, nullptr, 0);
}

TEST(SignalPipe, EachSignalReachesItsFunctionOnTheEventLoop)
{
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
    // static.
    static int argc = 1;
    static char name[] = "scanapp_util_appbase";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<int> got;
    ASSERT_TRUE(kovrel::installSignalPipe(SIGRTMIN + 1, [&](int s) { got.push_back(s); }));
    // The negated number shows which of the two functions was called, not just which signal came.
    ASSERT_TRUE(kovrel::installSignalPipe(SIGUSR2, [&](int s) { got.push_back(-s); }));
    raise(SIGRTMIN + 1);
    raise(SIGUSR2);
    // Nothing runs inside the handler: only the event loop delivers.
    EXPECT_TRUE(got.empty());
    // Runs the event loop until both calls have come in; the check after it also fixes their
    // order, the order of raising.
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<int>{SIGRTMIN + 1, -SIGUSR2}));
    // 0 is not a signal that can be handled, so the installation must fail.
    EXPECT_FALSE(kovrel::installSignalPipe(0, [](int) {}));
}

TEST(UserFolders, DataFolderRules)
{
    TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    const QString fallback = root + "/home/.fallback";
    // Only the parent is made; the fallback folder itself is left to the function, and its mode is
    // checked further down.
    QDir().mkpath(root + "/home");

    // Starts as true so that the false expected below proves the flag was written.
    bool usedFallback = true;
    // Absent: made 0700 and used.
    EXPECT_EQ(kovrel::ensureUserDataFolder(root + "/fresh", fallback, &usedFallback), root + "/fresh");
    EXPECT_FALSE(usedFallback);
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Existing own folder: used as it is.
    EXPECT_EQ(kovrel::ensureUserDataFolder(root + "/fresh", fallback, &usedFallback), root + "/fresh");

    // A link or a file under the user's name sends the data to the fallback.
    QDir().mkpath(root + "/elsewhere");
    // The link leads to a real folder of the same user, so it is turned down for being a link, not
    // for its target.
    ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), (dir.path() + "/linked").c_str()), 0);
    ASSERT_TRUE(writeFile(dir.file("plain"), "x"));
    for (const char* planted : {"/linked", "/plain"}) {
        EXPECT_EQ(kovrel::ensureUserDataFolder(root + planted, fallback, &usedFallback), fallback) << planted;
        EXPECT_TRUE(usedFallback);
    }
    ASSERT_EQ(stat(fallback.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Neither possible: empty.
    EXPECT_TRUE(kovrel::ensureUserDataFolder(root + "/plain", root + "/plain/x", &usedFallback).isEmpty());
}

}  // namespace
