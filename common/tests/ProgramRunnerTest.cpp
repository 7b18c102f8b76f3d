// The one runner of outside programs: argument vectors, absolute paths only, channels, limits and ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ProgramRunner.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// Starts argv with this process's channels.
pid_t startPlain(const std::vector<std::string>& argv)
{
    kovrel::ProgramStart program;
    program.argv = argv;
    return kovrel::startProgram(program);
}

TEST(ProcessLookup, ArgumentsReachTheProgramUnchanged)
{
    std::string out;
    int code = -1;
    ASSERT_TRUE(kovrel::runForOutput({"/usr/bin/printf", "%s|", "a b", "$(id)", "'\"", ";rm"}, &out, 5000, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "a b|$(id)|'\"|;rm|");
}

TEST(ProcessLookup, MissingProgramAndExitCodes)
{
    std::string out;
    EXPECT_FALSE(kovrel::runForOutput({"/usr/bin/kovrel-no-such-program-xyz"}, &out));
    int code = -1;
    ASSERT_TRUE(kovrel::runForOutput({"/bin/sh", "-c", "echo x; exit 3"}, &out, 5000, &code));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(out, "x\n");
    EXPECT_FALSE(kovrel::runForOutput({}, &out));
}

// Programs are started by their absolute paths only: a name is never looked up on PATH, nor a
// relative path in the working folder, even where such a program exists.
TEST(ProcessLookup, ProgramsThatAreNotAbsolutePathsAreRefused)
{
    TempDir dir;
    const std::string marker = dir.file("ran");
    writeFile(dir.file("sh"), "#!/bin/sh\ntouch " + marker + "\n");
    chmod(dir.file("sh").c_str(), 0755);
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const std::string& program : {std::string("sh"), std::string("./sh"), std::string("")}) {
        SCOPED_TRACE(program);
        std::string out;
        EXPECT_FALSE(kovrel::runForOutput({program, "-c", "exit 0"}, &out));
        kovrel::CommandSpec spec;
        spec.argv = {program, "-c", "exit 0"};
        EXPECT_EQ(kovrel::runBounded(spec).end, kovrel::CommandResult::End::NotStarted);
        EXPECT_EQ(startPlain({program, "-c", "exit 0"}), -1);
        EXPECT_FALSE(kovrel::startDetached({program, "-c", "exit 0"}));
    }
    ASSERT_EQ(chdir(saved), 0);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a stand-in was found through PATH or the working folder";
}

// The form that starts and leaves a program (an application, the desktop's file viewer): a session of
// its own, so that the signals of this process's terminal do not reach it; this process's standard
// output; no zombie once it ends.
TEST(ProgramRunner, DetachedProgramHasASessionOfItsOwnAndIsReaped)
{
    TempDir dir;
    const int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(out, STDOUT_FILENO);
    const bool started = kovrel::startDetached({"/bin/sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat); sleep 0.2"});
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(out);
    ASSERT_TRUE(started);
    int pid = 0;
    int session = 0;
    ASSERT_TRUE(kovrel_testing::waitForState("the program's pid and session written", [&] {
        std::sscanf(kovrel_testing::readFile(dir.file("out")).c_str(), "%d %d", &pid, &session);
        return pid > 0;
    }, 5000, 10));
    EXPECT_EQ(session, pid);
    EXPECT_NE(session, static_cast<int>(getsid(0)));
    const std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(kovrel_testing::waitForState("the program ended and reaped",
                                             [&] { return access(proc.c_str(), F_OK) != 0; }, 5000, 10))
        << "left as a zombie";
    EXPECT_FALSE(kovrel::startDetached({"/usr/bin/kovrel-no-such-program-xyz"}));
}

TEST(ProcessLookup, SlowProgramIsBoundedAndKilled)
{
    std::string out;
    kovrel_testing::RunnableTime took;
    // The grandchild keeps the pipe open too: the bound must not wait for it. The bound leaves a busy
    // machine time for the first line; the sleep outlasts any bound.
    EXPECT_FALSE(
        kovrel::runForOutput({"/bin/sh", "-c", "echo early; sleep 31.25"}, &out, kovrel_testing::grownMs(2000)));
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(10000));
    EXPECT_EQ(out, "early\n");
    // The shell's child went with it.
    std::string left;
    kovrel::runForOutput({"/usr/bin/pgrep", "-f", "^sleep 31.25$"}, &left);
    EXPECT_TRUE(left.empty()) << left;
}

// What is kept of each channel is bounded; the rest is read and dropped, so the program ends by
// itself; a caller's stop ends it at once.
TEST(ProgramRunner, ChannelsAreBoundedAndTheCallerCanStopTheProgram)
{
    kovrel::CommandSpec spec;
    spec.argv = {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 5000 /dev/zero >&2; exit 4"};
    spec.outputLimit = 1000;
    spec.errorLimit = 10;
    const kovrel::CommandResult bounded = kovrel::runBounded(spec);
    EXPECT_EQ(bounded.end, kovrel::CommandResult::End::Exited);
    EXPECT_EQ(bounded.exitCode, 4);
    EXPECT_EQ(bounded.out.size(), 1000u);
    EXPECT_EQ(bounded.err.size(), 10u);
    EXPECT_TRUE(bounded.outCut);
    EXPECT_TRUE(bounded.errCut);

    size_t streamed = 0;
    int looks = 0;
    spec.argv = {"/bin/sh", "-c", "echo one; echo two; exec sleep 30.5"};
    spec.onOutput = [&streamed](const char*, size_t size) { streamed += size; };
    spec.keepGoing = [&streamed, &looks]() { return ++looks < 1000 && streamed < 8; };
    spec.pollMs = 10;
    kovrel_testing::RunnableTime took;
    const kovrel::CommandResult stopped = kovrel::runBounded(spec);
    EXPECT_EQ(stopped.end, kovrel::CommandResult::End::Stopped);
    EXPECT_EQ(streamed, 8u);
    EXPECT_TRUE(stopped.out.empty());
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(10000));
}

// Channels passed on to descriptors, standard input from a descriptor or /dev/null, the
// environment entries given, and every signal at its default action whatever this process does
// with them.
TEST(ProgramRunner, ChannelsEnvironmentAndSignalsOfTheStartedProgram)
{
    TempDir dir;
    writeFile(dir.file("in"), "from the file\n");
    const int in = open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    setenv("KOVREL_RUNNER_KEPT", "kept", 1);
    setenv("KOVREL_RUNNER_SET", "old", 1);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldPipe {};
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t oldMask;
    pthread_sigmask(SIG_BLOCK, &term, &oldMask);

    kovrel::ProgramStart start;
    start.argv = {"/bin/sh", "-c",
                  "cat; echo \"$KOVREL_RUNNER_KEPT $KOVREL_RUNNER_SET\"; "
                  "grep -E '^Sig(Blk|Ign)' /proc/self/status >&2"};
    start.inputFd = in;
    start.outputFd = out;
    start.errorFd = err;
    start.environment = {"KOVREL_RUNNER_SET=new"};
    const pid_t pid = kovrel::startProgram(start);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    unsetenv("KOVREL_RUNNER_KEPT");
    unsetenv("KOVREL_RUNNER_SET");
    ASSERT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(kovrel::waitProgram(pid, 10000, &status), kovrel::WaitEnd::Ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {in, out, err})
        close(fd);
    EXPECT_EQ(kovrel_testing::readFile(dir.file("out")), "from the file\nkept new\n");
    // The C library's own two signals (32 and 33) stay ignored in every started program.
    unsigned long long blocked = ~0ULL;
    unsigned long long ignored = ~0ULL;
    ASSERT_EQ(std::sscanf(kovrel_testing::readFile(dir.file("err")).c_str(), "SigBlk: %llx SigIgn: %llx", &blocked,
                          &ignored),
              2);
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << std::hex << ignored;

    // Without a descriptor, standard input is /dev/null.
    std::string read;
    ASSERT_TRUE(kovrel::runForOutput({"/bin/sh", "-c", "cat; echo end"}, &read));
    EXPECT_EQ(read, "end\n");
}

// The started form: a wait bounded in time or stopped by the caller leaves the program running,
// to be waited for again (as the print filters do on a cancel) or killed.
TEST(ProgramRunner, StartedProgramIsWaitedForAgainOrKilled)
{
    const pid_t pid = startPlain({"/bin/sh", "-c", "trap 'exit 7' TERM; while :; do sleep 0.05; done"});
    ASSERT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(kovrel::waitProgram(pid, 100, &status), kovrel::WaitEnd::OutOfTime);
    int looks = 0;
    EXPECT_EQ(kovrel::waitProgram(pid, 10000, &status, [&looks] { return ++looks < 3; }, 20), kovrel::WaitEnd::Stopped);
    EXPECT_EQ(looks, 3);
    kill(pid, SIGTERM);
    EXPECT_EQ(kovrel::waitProgram(pid, kovrel::kNoTimeLimit, &status), kovrel::WaitEnd::Ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_EQ(kovrel::waitProgram(pid, 100, &status), kovrel::WaitEnd::Lost);

    const pid_t other = startPlain({"/bin/sleep", "30.25"});
    ASSERT_GT(other, 0);
    kovrel::killProgram(other, false);
    EXPECT_NE(access(("/proc/" + std::to_string(other)).c_str(), F_OK), 0) << "killed and reaped";
}

}  // namespace
