// Hidden copies of files being received: the form of their names, and the removal at a start of those that a killed
// run left behind, and of nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "FtpHiddenCopies.h"
#include "FtpIncomingFile.h"
#include "FtpRoot.h"
#include "FtpServerFixture.h"
#include "FtpTestSeam.h"
#include "testing/OtherUser.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// A hidden name of the server's own form for a file to be named name, with these random digits.
std::string hiddenName(const std::string& name, const std::string& digits = "0123456789abcdef")
{
    return "." + name + ".kvrecv-" + digits + ".part";
}

// Names of users' own files that look like hidden copies, of the sort a user keeps (0600, one link): never one of
// the server's.
const char* const kLookAlikes[] = {
    ".report.2024.part",
    ".notes.txt.part",
    ".holiday.mp4.part",
    ".scan.jpg.1x9z.part",
    ".scan.jpg.3w5e11264sgsf.part",
    ".a.b.part",
    ".draft.kvrecv.part",
    ".draft.kvrecv-.part",
};

TEST(FtpHiddenCopies, NamesOfTheirOwnForm)
{
    const QByteArray longest(255, 'a');
    EXPECT_TRUE(FtpHiddenCopies::isHiddenName(FtpHiddenCopies::newName("scan.jpg")));
    EXPECT_TRUE(FtpHiddenCopies::isHiddenName(FtpHiddenCopies::newName(longest)));
    // The hidden name of the longest name a file may have is a name a file may have.
    EXPECT_LE(FtpHiddenCopies::newName(longest).size(), 255);
    EXPECT_NE(FtpHiddenCopies::newName("scan.jpg"), FtpHiddenCopies::newName("scan.jpg"));
    // Every new name has its 16 digits, however small the random number.
    for (int i = 0; i < 1000; ++i) {
        const QByteArray name = FtpHiddenCopies::newName("a");
        ASSERT_EQ(name.size(), 2 + 8 + 16 + 5) << name.constData();
        ASSERT_TRUE(FtpHiddenCopies::isHiddenName(name)) << name.constData();
    }
    struct Case {
        std::string name;
        bool hidden;
    };
    std::vector<Case> cases = {
        {hiddenName("scan.jpg"), true},
        {hiddenName("a"), true},
        {hiddenName("scan.jpg", "ffffffffffffffff"), true},
        {hiddenName("scan.jpg", "0000000000000000"), true},
        {hiddenName(std::string(200, 'a')), true},
        {hiddenName(std::string(201, 'a')), false},           // a longer name is cut to 200 bytes
        {hiddenName("scan.jpg", "0123456789abcde"), false},   // 15 digits
        {hiddenName("scan.jpg", "0123456789abcdef0"), false}, // 17 digits
        {hiddenName("scan.jpg", "0123456789ABCDEF"), false},  // upper case
        {hiddenName("scan.jpg", "0123456789abcdeg"), false},  // no hexadecimal digit
        {hiddenName(""), false},                              // no name before
        {".scan.jpg.kvrcv-0123456789abcdef.part", false},     // another marker
        {".scan.jpg-kvrecv-0123456789abcdef.part", false},
        {hiddenName("scan.jpg").substr(1), false},            // no dot first
        {hiddenName("scan.jpg") + "s", false},
        {".scan.jpg.kvrecv-0123456789abcdef", false},
        {".hidden", false},
        {".part", false},
        {"", false},
    };
    for (const char* name : kLookAlikes)
        cases.push_back({name, false});
    for (const Case& c : cases)
        EXPECT_EQ(FtpHiddenCopies::isHiddenName(QByteArray::fromStdString(c.name)), c.hidden) << c.name;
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
    // A folder of a GBK name ("扫描件"), as a device may make.
    const std::string gbk = root + "/\xc9\xa8\xc3\xe8\xbc\xfe";
    for (const std::string& folder : {root, root + "/A", root + "/A/B", gbk, outside})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    struct Case {
        std::string what;
        std::string path;
        bool removed;
    };
    std::vector<Case> cases = {
        {"left in the root", root + "/" + hiddenName("a.jpg"), true},
        {"left in a folder", root + "/A/B/" + hiddenName("b.pdf", "ffffffffffffffff"), true},
        {"left for the longest name", root + "/A/" + hiddenName(std::string(200, 'a'), "000000000000007a"), true},
        {"left in a folder of a GBK name", gbk + "/" + hiddenName("\xc9\xa8.jpg"), true},
        {"the older file of a killed commit, under its own name too", root + "/" + hiddenName("c.jpg"), true},
        {"another user's", root + "/" + hiddenName("d.jpg"), false},
        {"of another mode", root + "/" + hiddenName("e.jpg"), false},
        {"with a second name elsewhere", root + "/" + hiddenName("f.jpg"), false},
        {"a link of that form", root + "/" + hiddenName("g.jpg"), false},
        {"a folder of that form", root + "/" + hiddenName("h.jpg"), false},
        {"of another form", root + "/.i.jpg.kvrecv-0123456789abcdef.tmp", false},
        {"beyond a link", outside + "/" + hiddenName("j.jpg"), false},
    };
    // Users' own files that only look like hidden copies, in the root and in a folder.
    for (const char* name : kLookAlikes) {
        cases.push_back({std::string("a user's ") + name, root + "/" + name, false});
        cases.push_back({std::string("a user's ") + name + " in a folder", root + "/A/B/" + name, false});
    }
    for (const Case& c : cases)
        ASSERT_TRUE(writeFile(c.path, c.what)) << c.what;
    for (const Case& c : cases)
        chmod(c.path.c_str(), 0600);
    const auto at = [&root](const std::string& name) { return (root + "/" + hiddenName(name)); };
    ASSERT_EQ(link(at("c.jpg").c_str(), (root + "/c.jpg").c_str()), 0);
    ASSERT_EQ(chown(at("d.jpg").c_str(), kovrel_testing::kOtherUid, kovrel_testing::kOtherUid), 0);
    ASSERT_EQ(chmod(at("e.jpg").c_str(), 0644), 0);
    ASSERT_EQ(link(at("f.jpg").c_str(), (root + "/A/f-elsewhere.jpg").c_str()), 0);
    ASSERT_EQ(unlink(at("g.jpg").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/" + hiddenName("j.jpg")).c_str(), at("g.jpg").c_str()), 0);
    ASSERT_EQ(unlink(at("h.jpg").c_str()), 0);
    ASSERT_EQ(mkdir(at("h.jpg").c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/out").c_str()), 0);
    // A file this process is receiving, under a hidden name from the start (no O_TMPFILE).
    FtpTestSeam::setFault(FtpTestSeam::Fault::NoTmpFile, true);
    FtpIncomingFile receiving(FtpFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "k.jpg");
    ASSERT_TRUE(receiving.open());
    FtpTestSeam::reset();

    const std::atomic<bool> stop{false};
    EXPECT_EQ(FtpHiddenCopies::removeLeftovers(FtpRoot(QString::fromStdString(root)), stop), 5);
    for (const Case& c : cases) {
        struct stat st;
        EXPECT_EQ(lstat(c.path.c_str(), &st) != 0, c.removed) << c.what;
    }
    EXPECT_EQ(readFile(root + "/c.jpg"), "the older file of a killed commit, under its own name too");
    EXPECT_EQ(readFile(root + "/A/f-elsewhere.jpg"), "with a second name elsewhere");
    EXPECT_EQ(readFile(outside + "/" + hiddenName("j.jpg")), "beyond a link");
    for (const char* name : kLookAlikes)
        EXPECT_EQ(readFile(root + "/" + name), std::string("a user's ") + name);
    // The file being received kept its hidden name.
    int receivingNames = 0;
    for (const std::string& name : ftp_test::names(root))
        receivingNames += name.rfind(".k.jpg.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(receivingNames, 1);
}

// The server itself starts the sweep when it starts: what a killed run left in a root and in a folder beneath it is
// gone once a server has started on that root, and a user's files that only look like it stay. The sweep takes the
// root before any folder beneath it: once the folder's leftover is gone, every name in the root has been judged.
class FtpServerStart : public ftp_test::FtpServerTest {};

TEST_F(FtpServerStart, SweepsWhatAKilledRunLeftAndNothingElse)
{
    const std::string root = m_dir.file("killed");
    for (const std::string& folder : {root, root + "/A"})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    const std::string leftovers[] = {root + "/" + hiddenName("a.jpg"), root + "/A/" + hiddenName("b.pdf")};
    for (const std::string& path : leftovers)
        ASSERT_TRUE(writeFile(path, "left by a killed run") && chmod(path.c_str(), 0600) == 0) << path;
    for (const char* name : kLookAlikes) {
        const std::string path = root + "/" + name;
        ASSERT_TRUE(writeFile(path, name) && chmod(path.c_str(), 0600) == 0) << path;
    }

    startServer(QString::fromStdString(root));
    ASSERT_TRUE(kovrel_testing::waitForState(
        "the leftovers of the killed run are gone",
        [&leftovers]() {
            struct stat st;
            return lstat(leftovers[0].c_str(), &st) != 0 && lstat(leftovers[1].c_str(), &st) != 0;
        },
        10000));
    for (const char* name : kLookAlikes)
        EXPECT_EQ(readFile(root + "/" + name), name);
}

}  // namespace
