// Hidden copies of files being received: the form of their names, and the removal at a start of those that a killed
// run left behind, and of nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "FtpHiddenCopies.h"
#include "FtpIncomingFile.h"
#include "FtpRoot.h"
#include "FtpServerFixture.h"
#include "FtpTestSeam.h"
#include "testing/OtherUser.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

TEST(FtpHiddenCopies, NamesOfTheirOwnForm)
{
    const QByteArray longest(255, 'a');
    EXPECT_TRUE(FtpHiddenCopies::isHiddenName(FtpHiddenCopies::newName("scan.jpg")));
    EXPECT_TRUE(FtpHiddenCopies::isHiddenName(FtpHiddenCopies::newName(longest)));
    // The hidden name of the longest name a file may have is a name a file may have.
    EXPECT_LE(FtpHiddenCopies::newName(longest).size(), 255);
    EXPECT_NE(FtpHiddenCopies::newName("scan.jpg"), FtpHiddenCopies::newName("scan.jpg"));
    struct Case {
        const char* name;
        bool hidden;
    };
    const Case cases[] = {
        {".scan.jpg.1x9z.part", true},
        {".a.b.part", true},
        {".scan.jpg.3w5e11264sgsf.part", true},   // the largest 64-bit number
        {".scan.jpg.3w5e11264sgsfa.part", false},  // more letters than one
        {".scan.jpg.ABC.part", false},
        {".scan.jpg..part", false},
        {"..abc.part", false},  // no name before
        {"scan.jpg.abc.part", false},
        {".scan.jpg.abc.parts", false},
        {".scan.jpg.abc", false},
        {".hidden", false},
        {".part", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpHiddenCopies::isHiddenName(c.name), c.hidden) << c.name;
}

// What a killed run left, and what is no leftover though it looks like one, in a root and in folders beneath it: the
// sweep removes the first and nothing else, and never goes through a link.
TEST(FtpHiddenCopies, AStartRemovesWhatAKilledRunLeftAndNothingElse)
{
    // CI runs the suite as root; anywhere else the test says it did not run.
    ASSERT_EQ(geteuid(), 0u) << "needs root, to make files of another user";
    TempDir dir;
    const std::string root = dir.file("root");
    const std::string outside = dir.file("outside");
    for (const std::string& folder : {root, root + "/A", root + "/A/B", outside})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    const std::string longest = "." + std::string(200, 'a') + ".q7.part";
    struct Case {
        const char* what;
        std::string path;
        bool removed;
    };
    const Case cases[] = {
        {"left in the root", root + "/.a.jpg.1x.part", true},
        {"left in a folder", root + "/A/B/.b.pdf.zz9.part", true},
        {"left for the longest name", root + "/A/" + longest, true},
        {"the older file of a killed commit, under its own name too", root + "/.c.jpg.k1.part", true},
        {"another user's", root + "/.d.jpg.k2.part", false},
        {"of another mode", root + "/.e.jpg.k3.part", false},
        {"with a second name elsewhere", root + "/.f.jpg.k4.part", false},
        {"a link of that form", root + "/.g.jpg.k5.part", false},
        {"a folder of that form", root + "/.h.jpg.k6.part", false},
        {"of another form", root + "/.i.jpg.k7.tmp", false},
        {"beyond a link", outside + "/.j.jpg.k8.part", false},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(writeFile(c.path, c.what)) << c.what;
    for (const Case& c : cases)
        chmod(c.path.c_str(), 0600);
    ASSERT_EQ(link((root + "/.c.jpg.k1.part").c_str(), (root + "/c.jpg").c_str()), 0);
    ASSERT_EQ(chown((root + "/.d.jpg.k2.part").c_str(), kovrel_testing::kOtherUid, kovrel_testing::kOtherUid), 0);
    ASSERT_EQ(chmod((root + "/.e.jpg.k3.part").c_str(), 0644), 0);
    ASSERT_EQ(link((root + "/.f.jpg.k4.part").c_str(), (root + "/A/f-elsewhere.jpg").c_str()), 0);
    ASSERT_EQ(unlink((root + "/.g.jpg.k5.part").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/.j.jpg.k8.part").c_str(), (root + "/.g.jpg.k5.part").c_str()), 0);
    ASSERT_EQ(unlink((root + "/.h.jpg.k6.part").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/.h.jpg.k6.part").c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/out").c_str()), 0);
    // A file this process is receiving, under a hidden name from the start (no O_TMPFILE).
    FtpTestSeam::setFault(FtpTestSeam::Fault::NoTmpFile, true);
    FtpIncomingFile receiving(FtpFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "k.jpg");
    ASSERT_TRUE(receiving.open());
    FtpTestSeam::reset();

    const std::atomic<bool> stop{false};
    EXPECT_EQ(FtpHiddenCopies::removeLeftovers(FtpRoot(QString::fromStdString(root)), stop), 4);
    for (const Case& c : cases) {
        struct stat st;
        EXPECT_EQ(lstat(c.path.c_str(), &st) != 0, c.removed) << c.what;
    }
    EXPECT_EQ(readFile(root + "/c.jpg"), "the older file of a killed commit, under its own name too");
    EXPECT_EQ(readFile(root + "/A/f-elsewhere.jpg"), "with a second name elsewhere");
    EXPECT_EQ(readFile(outside + "/.j.jpg.k8.part"), "beyond a link");
    // The file being received kept its hidden name.
    int receivingNames = 0;
    for (const std::string& name : ftp_test::names(root))
        receivingNames += name.rfind(".k.jpg.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(receivingNames, 1);
}

}  // namespace
