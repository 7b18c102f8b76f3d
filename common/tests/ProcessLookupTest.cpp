// Processes by name and owner, and the per-user instance lookup that the desktop programs' faces build on.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ProcessLookup.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using kovrel_testing::TempDir;

namespace {

TEST(ProcessLookup, PidLinesAndOwner)
{
    const struct {
        const char* line;
        int pid;
    } cases[] = {{"123\n", 123}, {"  77 \n", 77}, {"abc\n", 0}, {"", 0}, {"12x\n", 0}, {"99999999999\n", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(kovrel::pidFromLine(c.line), c.pid) << c.line;

    std::vector<std::string> seen;
    EXPECT_EQ(kovrel::processOwnerUid(getpid(), [&](const std::string& l) { seen.push_back(l); }),
              static_cast<int>(getuid()));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(kovrel::processOwnerUid(999999999), -1);
}

// A process file whose reading fails (as /proc/<pid>/stat does once its process is reaped; a folder fails the same
// way, every time) reads as empty, never throws; a live process's reads whole.
TEST(ProcessLookup, AProcessFileThatCannotBeReadIsEmpty)
{
    EXPECT_EQ(kovrel::readProcessFile("/proc/self"), "");
    EXPECT_EQ(kovrel::readProcessFile("/proc/no-such-process/stat"), "");
    const std::string stat = kovrel::readProcessFile("/proc/self/stat");
    EXPECT_EQ(stat.rfind(std::to_string(getpid()) + " (", 0), 0u) << stat;
    EXPECT_EQ(stat.back(), '\n');
    EXPECT_FALSE(kovrel::processDefunct(static_cast<int>(getpid())));
}

TEST(ProcessLookup, ExactNameAgainstPattern)
{
    // A program whose name only contains the looked-for name.
    TempDir dir;
    const std::string decoy = dir.file("appbase_decoy2");
    ASSERT_EQ(symlink("/bin/sleep", decoy.c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(decoy.c_str(), "appbase_decoy2", "20", static_cast<char*>(nullptr));
        _exit(97);
    }
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(kovrel_testing::waitForState("the decoy seen by its name's pattern", [&] {
        bool seen = false;
        for (const std::string& line : kovrel::pgrepLines("appbase_decoy", false))
            seen = seen || kovrel::pidFromLine(line) == pid;
        return seen;
    }, 2000, 20));
    for (const std::string& line : kovrel::pgrepLines("appbase_decoy", true))
        EXPECT_NE(kovrel::pidFromLine(line), pid);
    EXPECT_TRUE(kovrel::processHasName(pid, "appbase_decoy2"));
    EXPECT_FALSE(kovrel::processHasName(pid, "appbase_decoy"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A stand-in pgrep listing the processes the test names, the machine's own ps, under a private root.
struct ListedProcesses : kovrel_testing::StubPrograms {
    explicit ListedProcesses(const std::string& ps = std::string())
    {
        setenv("KOVREL_ROOT", root.path().c_str(), 1);
        add(kovrel::Program::Pgrep, "printf '%s\\n' $LISTED\n");
        if (ps.empty())
            linkReal(kovrel::Program::Ps);
        else
            add(kovrel::Program::Ps, ps);
    }
    ~ListedProcesses()
    {
        unsetenv("KOVREL_ROOT");
        unsetenv("LISTED");
    }
    void list(const std::vector<pid_t>& pids)
    {
        std::string text;
        for (pid_t pid : pids)
            text += std::to_string(pid) + " ";
        setenv("LISTED", text.c_str(), 1);
    }
    TempDir root{"common-instance"};
};

// A process that has ended but is not reaped yet cannot answer: it is passed over, as the caller
// itself is; of the live ones of the user the last listed wins.
TEST(InstanceLookup, TheLastLiveProcessOfTheUserWins)
{
    ListedProcesses tools;
    const pid_t live = fork();
    if (live == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(97);
    }
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    ASSERT_GT(live, 0);
    ASSERT_GT(zombie, 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(kovrel::processDefunct(zombie));
    EXPECT_FALSE(kovrel::processDefunct(live));

    tools.list({live, zombie, getpid()});
    std::vector<std::string> lines;
    std::vector<int> owned;
    kovrel::InstanceLookup lookup;
    lookup.name = "sleep";
    lookup.onLine = [&lines](const std::string& line) { lines.push_back(line); };
    lookup.onOwner = [&owned](int pid, int owner) { owned.push_back(owner == static_cast<int>(getuid()) ? pid : -pid); };
    EXPECT_EQ(kovrel::findOwnInstance(lookup), live);
    EXPECT_EQ(lines, (std::vector<std::string>{std::to_string(live) + "\n", std::to_string(zombie) + "\n",
                                               std::to_string(getpid()) + "\n"}));
    EXPECT_EQ(owned, std::vector<int>{live});
    EXPECT_NE(tools.calls().find("pgrep -x sleep\n"), std::string::npos) << tools.calls();

    tools.list({zombie});
    EXPECT_EQ(kovrel::findOwnInstance(lookup), -1);
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    waitpid(zombie, nullptr, 0);
}

// An owner that cannot be read counts as another user's, after the retries the caller asked for.
TEST(InstanceLookup, UnreadableOwnerIsAskedAgainAsOftenAsAsked)
{
    ListedProcesses tools("exit 1\n");
    tools.list({424242});
    for (int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        int asked = 0;
        kovrel::InstanceLookup lookup;
        lookup.name = "kovrel_scan";
        lookup.exactName = false;
        lookup.ownerRetries = retries;
        lookup.retryPauseMs = 10;
        lookup.owner = [&asked](int pid) {
            ++asked;
            return kovrel::processOwnerUid(pid);
        };
        EXPECT_EQ(kovrel::findOwnInstance(lookup), -1);
        EXPECT_EQ(asked, retries + 1);
    }
    EXPECT_NE(tools.calls().find("pgrep kovrel_scan\n"), std::string::npos) << tools.calls();
}

}  // namespace
