// The driver's debug log: line format, size cap, links not followed, whole lines under threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "DriverTestEnv.h"
#include "lld_env.h"
#include "scani_debug.h"
#include "testing/TempDir.h"

namespace {

using driver_test::PrivateRoot;
using kovrel_testing::readFile;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(DebugLog, AppendsTimeStampedMessages)
{
    PrivateRoot root;
    scani_debug_msg("-->%s()\n", "lld_open_device");
    scani_debug_msg("value %d\n", 42);
    scani_debug_ndebug("dropped %d\n", 1);
    std::vector<std::string> got = lines(readFile(root.tmp("scanlld_debug.log")));
    ASSERT_EQ(got.size(), 2u);
    std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d: )");
    EXPECT_TRUE(std::regex_search(got[0], stamp)) << got[0];
    EXPECT_EQ(got[0].substr(14), "-->lld_open_device()");
    EXPECT_EQ(got[1].substr(14), "value 42");
}

TEST(DebugLog, LongMessagesAreWrittenWhole)
{
    PrivateRoot root;
    std::string big(5000, 'x');
    scani_debug_msg("%s\n", big.c_str());
    std::vector<std::string> got = lines(readFile(root.tmp("scanlld_debug.log")));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 14u + 5000u);
}

TEST(DebugLog, FullLogIsMovedAsideAndRestarted)
{
    PrivateRoot root;
    lld_set_debug_log_limit(1000);
    for (int i = 0; i < 100; ++i)
        scani_debug_msg("message number %03d with some padding text\n", i);
    lld_set_debug_log_limit(kDebugLogDefaultLimit);
    struct stat current, old;
    ASSERT_EQ(stat(root.tmp("scanlld_debug.log").c_str(), &current), 0);
    ASSERT_EQ(stat(root.tmp("scanlld_debug.log.old").c_str(), &old), 0);
    EXPECT_LT(current.st_size, 1100);
    EXPECT_LT(old.st_size, 1100);
    std::vector<std::string> last = lines(readFile(root.tmp("scanlld_debug.log")));
    ASSERT_FALSE(last.empty());
    EXPECT_NE(last.back().find("message number 099"), std::string::npos);
}

TEST(DebugLog, PlantedLinkIsNotFollowed)
{
    PrivateRoot root;
    kovrel_testing::TempDir elsewhere("swlld-victim");
    std::string victim = elsewhere.file("victim");
    ASSERT_TRUE(kovrel_testing::writeFile(victim, "keep"));
    ASSERT_EQ(symlink(victim.c_str(), root.tmp("scanlld_debug.log").c_str()), 0);
    scani_debug_msg("must not reach the victim\n");
    EXPECT_EQ(readFile(victim), "keep");
}

TEST(DebugLog, ThreadsDoNotMixWithinALine)
{
    PrivateRoot root;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                scani_debug_msg("thread %d line %d %s\n", t, i, "abcdefghijklmnopqrstuvwxyz");
        });
    }
    for (auto& th : threads)
        th.join();
    std::vector<std::string> got = lines(readFile(root.tmp("scanlld_debug.log")));
    ASSERT_EQ(got.size(), 800u);
    std::regex line(R"(^\d\d:\d\d:\d\d\.\d\d\d: thread \d line \d+ abcdefghijklmnopqrstuvwxyz$)");
    for (const std::string& l : got)
        ASSERT_TRUE(std::regex_match(l, line)) << l;
}

}  // namespace
