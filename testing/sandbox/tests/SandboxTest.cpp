// The sandbox: its own processes only, a private /proc and mount table, a network with only "lo".
#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "sandbox/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

// Checks from inside the sandbox that the test program is process 1, meets no other processes,
// finds "lo" as its one interface and can mount and unmount a file system. Each test first asks
// inSandbox() and skips with the recorded reason when the namespaces could not be made, so a run
// without root reports skips, not failures.
std::vector<int> processIds()
{
    std::vector<int> ids;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (std::isdigit(static_cast<unsigned char>(e->d_name[0])))
                ids.push_back(std::stoi(e->d_name));
        }
        closedir(d);
    }
    return ids;
}

TEST(Sandbox, SeesOnlyItsOwnProcesses)
{
    if (!kovrel_testing::inSandbox())
        GTEST_SKIP() << kovrel_testing::sandboxFailure();
    EXPECT_EQ(getpid(), 1);
    // Holds only while no child is alive, since a running child would add its own number to /proc.
    EXPECT_EQ(processIds(), std::vector<int>{1});

    // pgrep finds this program as process 1 only, though other copies may run outside.
    std::string comm = kovrel_testing::readFile("/proc/self/comm");
    // The kernel ends comm with a newline, which would keep pgrep -x from matching the exact name.
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    std::string out;
    EXPECT_EQ(kovrel_testing::runProgram({"pgrep", "-x", comm}, &out), 0);
    EXPECT_EQ(out, "1\n");
    EXPECT_EQ(kovrel_testing::runProgram({"sh", "-c", "echo $$"}, &out), 0);
    // The shell is a child in the same PID namespace, where 1 is already taken.
    EXPECT_GE(std::stoi(out), 2);
}

TEST(Sandbox, NetworkHasOnlyLoopbackUp)
{
    if (!kovrel_testing::inSandbox())
        GTEST_SKIP() << kovrel_testing::sandboxFailure();
    struct if_nameindex* names = if_nameindex();
    ASSERT_NE(names, nullptr);
    std::vector<std::string> found;
    // The array ends with an entry whose index is 0. The names are copied because
    // if_freenameindex() releases them.
    for (struct if_nameindex* n = names; n->if_index != 0; ++n)
        found.push_back(n->if_name);
    if_freenameindex(names);
    EXPECT_EQ(found, std::vector<std::string>{"lo"});
}

TEST(Sandbox, MountsStayInside)
{
    if (!kovrel_testing::inSandbox())
        GTEST_SKIP() << kovrel_testing::sandboxFailure();
    kovrel_testing::TempDir dir;
    const std::string ro = dir.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0777), 0);
    ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    EXPECT_NE(access(ro.c_str(), W_OK), 0);  // read-only even for root
    EXPECT_EQ(umount(ro.c_str()), 0);
}

}  // namespace
