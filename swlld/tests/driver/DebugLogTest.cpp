// The driver's debug log: line format, size cap, links not followed, whole lines under threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "lldscan/DriverTestEnv.h"
#include "ImgAlgoCommon.h"
#include "lld_env.h"
#include "scani_debug.h"
#include "testing/OtherUser.h"
#include "testing/TempDir.h"

namespace {

using driver_test::PrivateRoot;
using kovrel_testing::readFile;

// Writes through the driver's debug log calls inside a PrivateRoot and reads the resulting file
// back, split by lines(), to check what reached it. One line per message is the common measure:
// line counts, a fixed 14-character stamp and whole-line patterns show lost, cut or mixed output.
// The last test runs the writer as a second user to see where messages go when the usual log name
// belongs to someone else.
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
    // The stamp takes 14 characters: 8 for the time, 4 for the point and milliseconds, 2 for the
    // colon and space. That is why the message text starts at substr(14).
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
    // The newline is not counted, since getline drops it: 14 + 5000 = 5014.
    EXPECT_EQ(got[0].size(), 14u + 5000u);
}

TEST(DebugLog, FullLogIsMovedAsideAndRestarted)
{
    PrivateRoot root;
    lld_set_debug_log_limit(1000);
    for (int i = 0; i < 100; ++i)
        scani_debug_msg("message number %03d with some padding text\n", i);
    // The default goes back before the first ASSERT, because a failing ASSERT returns from the
    // test and would leave the small limit in force.
    lld_set_debug_log_limit(kDebugLogDefaultLimit);
    struct stat current, old;
    ASSERT_EQ(stat(root.tmp("scanlld_debug.log").c_str(), &current), 0);
    ASSERT_EQ(stat(root.tmp("scanlld_debug.log.old").c_str(), &old), 0);
    // A line here is 14 + 42 = 56 bytes, so 100 messages make 5600 bytes and the log has to be
    // moved aside several times. The bound of 1100 leaves room for a line that crosses the limit
    // of 1000.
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
    // The link must exist before the first message, so that opening the log meets it.
    ASSERT_EQ(symlink(victim.c_str(), root.tmp("scanlld_debug.log").c_str()), 0);
    scani_debug_msg("must not reach the victim\n");
    EXPECT_EQ(readFile(victim), "keep");
}

TEST(DebugLog, ThreadsDoNotMixWithinALine)
{
    PrivateRoot root;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop changes t while earlier threads
        // are still running.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                scani_debug_msg("thread %d line %d %s\n", t, i, "abcdefghijklmnopqrstuvwxyz");
        });
    }
    for (auto& th : threads)
        th.join();
    std::vector<std::string> got = lines(readFile(root.tmp("scanlld_debug.log")));
    // 4 threads of 200 messages each. The count shows lost or broken lines, the full match below
    // shows mixed ones.
    ASSERT_EQ(got.size(), 800u);
    std::regex line(R"(^\d\d:\d\d:\d\d\.\d\d\d: thread \d line \d+ abcdefghijklmnopqrstuvwxyz$)");
    for (const std::string& l : got)
        ASSERT_TRUE(std::regex_match(l, line)) << l;
}

// A desktop user scans after another user: the other's debug logs (or links planted under their
// names) are left alone, the user's messages go to per-user names, each noted once.
TEST(DebugLog, AnotherUsersLogGivesWayToAPerUserNameNotedOnce)
{
    using kovrel_testing::kDesktopUid;
    using kovrel_testing::kOtherUid;
    const struct {
        const char* name;
        const char* perUserName;
        std::function<void(int)> write;
    } logs[] = {
        {"scanlld_debug.log", "scanlld_debug_1001.log", [](int i) { scani_debug_msg("message %d\n", i); }},
        {"scanlld_debug_img.log", "scanlld_debug_img_1001.log", [](int i) { scani_img_debug_msg("message %d\n", i); }},
    };
    for (const bool link : {false, true}) {
        for (const auto& log : logs) {
            SCOPED_TRACE(std::string(log.name) + (link ? " as a link" : " of another user"));
            PrivateRoot root;
            chmod(root.root().c_str(), 0755);
            // World-writable with the sticky bit, like a usual /tmp: each user can create files
            // but cannot remove or rename another's.
            chmod(root.tmp().c_str(), 01777);
            const std::string theirs = root.tmp(link ? "victim" : log.name);
            ASSERT_TRUE(kovrel_testing::writeFile(theirs, "theirs\n"));
            chown(theirs.c_str(), kOtherUid, kOtherUid);
            // The mode bits let everyone write, so an unchanged file shows that the driver chose
            // to leave it alone.
            chmod(theirs.c_str(), 0666);
            if (link) {
                ASSERT_EQ(symlink(theirs.c_str(), root.tmp(log.name).c_str()), 0);
            }
            // Created here and opened to all, because the child opens it as another user and
            // without O_CREAT.
            const std::string err = root.tmp("stderr.txt");
            kovrel_testing::writeFile(err, "");
            chmod(err.c_str(), 0666);

            const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid, [&] {
                // Descriptor 2 now leads to the file, which catches the driver's note on stderr.
                dup2(open(err.c_str(), O_WRONLY | O_TRUNC), 2);
                for (int i = 0; i < 3; ++i)
                    log.write(i);
                return 0;
            });
            ASSERT_EQ(rc, 0);

            EXPECT_EQ(readFile(theirs), "theirs\n");
            const std::string mine = root.tmp(log.perUserName);
            struct stat st;
            ASSERT_EQ(stat(mine.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kDesktopUid);
            const std::vector<std::string> got = lines(readFile(mine));
            ASSERT_EQ(got.size(), 3u);
            EXPECT_NE(got[2].find("message 2"), std::string::npos);
            const std::string note = readFile(err);
            // Comparing the whole text, after three messages, also proves that the note was
            // written only once.
            EXPECT_EQ(note, root.tmp(log.name) + " cannot be used safely by this user; using " + mine + " instead\n");
        }
    }
}

}  // namespace
