// Uploads on every file system a user may choose as the root: each feature the server uses where it has it
// (files without a name, renames that exchange or refuse to replace, hard links) forced off in turn by an injected
// failure, the promise is the same: a file is there, whole, under its name when it is answered 226; a failed upload
// leaves the name as it was; no client ever sees a hidden name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FtpHiddenCopies.h"
#include "FtpServerFixture.h"
#include "FtpTestSeam.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using ftp_test::FtpServerTest;
using ftp_test::kPassword;
using ftp_test::names;
using kovrel_testing::readFile;
using kovrel_testing::writeFile;
using Fault = FtpTestSeam::Fault;
using Step = FtpTestSeam::Step;

namespace {

// A kind of file system, by the features it lacks.
struct FileSystem {
    const char* name;
    std::vector<Fault> lacks;
};

// As on: ext4, XFS, Btrfs, tmpfs; FAT on kernels whose renameat2 exchanges names there (its missing hard links are
// then never needed); file systems that have O_TMPFILE but not the renameat2 flags; NFS and SMB; exFAT.
const FileSystem kFileSystems[] = {
    {"AllFeatures", {}},
    {"NoTmpFile", {Fault::NoTmpFile}},
    {"NoRenameFlags", {Fault::NoRenameFlags}},
    {"NoTmpFileNorRenameFlags", {Fault::NoTmpFile, Fault::NoRenameFlags}},
    {"NoLinks", {Fault::NoTmpFile, Fault::NoRenameFlags, Fault::NoHardLinks}},
};

// Waits until a thread is held where a file is put on disk: the seam's wait in short steps, its limit on the time the
// test could run.
::testing::AssertionResult waitHeldAtPrepare()
{
    return kovrel_testing::waitForState("a thread held before its file is put on disk",
                                        [] { return FtpTestSeam::waitHeld(Step::Prepare, 50); }, 30000);
}

class FtpUploadTest : public FtpServerTest, public ::testing::WithParamInterface<FileSystem> {
protected:
    void SetUp() override
    {
        FtpServerTest::SetUp();
        for (const Fault fault : GetParam().lacks)
            FtpTestSeam::setFault(fault, true);
    }
};

TEST_P(FtpUploadTest, CurlUploadsThreeFilesInOneBatch)
{
    ASSERT_TRUE(scansvr_test::writeSample(local("a.jpg"), 300000, 1));
    ASSERT_TRUE(scansvr_test::writeSample(local("b.jpg"), 1, 2));
    ASSERT_TRUE(scansvr_test::writeSample(local("c.jpg"), 0, 3));
    std::string out;
    ASSERT_EQ(curl({"-T", "{" + local("a.jpg") + "," + local("b.jpg") + "," + local("c.jpg") + "}", url("/")}, &out),
              0)
        << out;
    ASSERT_TRUE(waitBatches(1));
    EXPECT_EQ(m_files, QStringList({stored("/a.jpg"), stored("/b.jpg"), stored("/c.jpg")}));
    EXPECT_EQ(m_batches, std::vector<bool>{true});
    EXPECT_EQ(m_peers, QStringList{"127.0.0.1"});
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        EXPECT_EQ(readFile(m_root + "/" + name), readFile(local(name))) << name;
    EXPECT_EQ(names(m_root), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

// An upload is answered 226 only once it is on disk under its name; until then nothing of it is in the root, and a
// sync that fails gives 451 and no file.
TEST_P(FtpUploadTest, The226ComesOnlyForAFileOnDiskUnderItsName)
{
    // Until it is synced the file has no name where the file system can make files without one; a hidden one
    // where it cannot, and in every case once synced. Clients never see it.
    const std::string before = FtpTestSeam::fails(Fault::NoTmpFile) ? "<hidden>" : "";
    struct Case {
        const char* name;
        Step hold;
        bool fail;
        std::string out;
    };
    const Case cases[] = {
        {"held before its sync", Step::Prepare, false,
         "answered-within-1s no\nroot-before-reply " + before +
             "\nlisted-before-reply \nreply 226\nroot-after-reply held.bin\nquit 221\n"},
        {"held under its hidden name", Step::HiddenNamed, false,
         "answered-within-1s no\nroot-before-reply <hidden>\nlisted-before-reply \nreply 226\n"
         "root-after-reply held.bin\nquit 221\n"},
        {"failing sync", Step::Discard, true, "answered-within-1s yes\nreply 451\nroot-after-reply \nquit 221\n"},
    };
    size_t batches = 0;
    for (const Case& c : cases) {
        m_files.clear();
        const bool hold = !c.fail;
        const std::string marker = local(std::string("released-") + std::to_string(batches));
        if (hold)
            FtpTestSeam::setHold(c.hold, true);
        FtpTestSeam::setFault(Fault::DataSyncFails, c.fail);
        // The client makes the marker when no reply came within a second; the sync then goes on.
        std::thread release([&marker, &c, hold]() {
            if (hold) {
                EXPECT_TRUE(kovrel_testing::waitForState("the client's marker",
                                                         [&marker]() { return access(marker.c_str(), F_OK) == 0; }));
            }
            FtpTestSeam::setHold(c.hold, false);
        });
        const std::string out = probe({"stor-held", std::to_string(m_port), m_root, marker});
        release.join();
        FtpTestSeam::setFault(Fault::DataSyncFails, false);
        EXPECT_EQ(out, c.out) << c.name;
        ASSERT_TRUE(waitBatches(++batches)) << c.name;
        EXPECT_EQ(m_batches.back(), !c.fail) << c.name;
        EXPECT_EQ(m_files.size(), c.fail ? 0 : 1) << c.name;
        std::remove((m_root + "/held.bin").c_str());
    }
}

// When the folder cannot be synced after an upload got its name, the upload is answered 451 and the name holds again
// what it held before: nothing, or the file another session stored and was told 226 for, whole.
TEST_P(FtpUploadTest, AFailedFolderSyncPutsTheOlderFileBack)
{
    ASSERT_TRUE(scansvr_test::writeSample(local("older.jpg"), 100000, 20));
    ASSERT_TRUE(scansvr_test::writeSample(local("newer.jpg"), 150000, 21));
    size_t batches = 0;
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "over an acknowledged file" : "a new name");
        std::remove((m_root + "/scan.jpg").c_str());
        m_files.clear();
        if (older) {
            ASSERT_EQ(curl({"-T", local("older.jpg"), url("/scan.jpg")}), 0);
            ASSERT_TRUE(waitBatches(++batches));
        }
        FtpTestSeam::setFault(Fault::FolderSyncFails, true);
        std::string out;
        const int status = curl({"-T", local("newer.jpg"), url("/scan.jpg")}, &out);
        FtpTestSeam::setFault(Fault::FolderSyncFails, false);
        EXPECT_NE(status, 0);
        EXPECT_NE(out.find("451"), std::string::npos) << out;
        ASSERT_TRUE(waitBatches(++batches));
        EXPECT_FALSE(m_batches.back());
        EXPECT_EQ(m_files.size(), older ? 1 : 0);
        EXPECT_EQ(names(m_root), older ? std::set<std::string>{"scan.jpg"} : std::set<std::string>{});
        if (older) {
            EXPECT_TRUE(readFile(m_root + "/scan.jpg") == readFile(local("older.jpg")));
        }
    }
}

TEST_P(FtpUploadTest, AClientThatGoesDuringAnUploadFailsTheBatch)
{
    EXPECT_EQ(probe({"abort-control", std::to_string(m_port), "200000"}), "gone ok\n");
    ASSERT_TRUE(waitBatches(1));
    EXPECT_EQ(m_batches, std::vector<bool>{false});
    EXPECT_TRUE(m_files.isEmpty());
    // Nothing is left behind.
    EXPECT_TRUE(names(m_root).empty());
}

// However the data connection of an upload ends, only a clean end with the client still there gives a file.
TEST_P(FtpUploadTest, OnlyACleanEndOfTheDataGivesAFile)
{
    struct Case {
        const char* how;
        const char* out;
        bool stored;
    };
    const Case cases[] = {
        {"clean", "reply 226\nquit 221\n", true},
        {"reset", "reply 426\nquit 221\n", false},
        {"reset-then-control", "gone ok\n", false},
        {"control-then-reset", "gone ok\n", false},
    };
    size_t batches = 0;
    for (const Case& c : cases) {
        const std::string name = std::string(c.how) + ".jpg";
        ASSERT_TRUE(scansvr_test::writeSample(local(name), 300000, 13));
        EXPECT_EQ(probe({"data-end", std::to_string(m_port), c.how, local(name)}), c.out) << c.how;
        ASSERT_TRUE(waitBatches(++batches)) << c.how;
        EXPECT_EQ(m_batches.back(), c.stored) << c.how;
        EXPECT_EQ(m_files.contains(stored("/" + name)), c.stored) << c.how;
        EXPECT_EQ(names(m_root).count(name), c.stored ? 1u : 0u) << c.how;
    }
    // What a clean end gave is what was sent: the first third.
    EXPECT_EQ(readFile(m_root + "/clean.jpg"), readFile(local("clean.jpg")).substr(0, 100000));
}

// A client that ends its data cleanly but goes away before it is told 226 may have ended it early: while the file is
// put on disk it leaves, and the upload fails and leaves nothing.
TEST_P(FtpUploadTest, AClientGoneBeforeIts226KeepsNothing)
{
    ASSERT_TRUE(scansvr_test::writeSample(local("gone.jpg"), 300000, 16));
    const std::string marker = local("held");
    FtpTestSeam::setHold(Step::Prepare, true);
    // The client goes once its file waits to be put on disk.
    std::thread gone([&marker]() {
        EXPECT_TRUE(waitHeldAtPrepare());
        writeFile(marker, "");
    });
    const std::string out =
        probe({"data-end", std::to_string(m_port), "clean-then-gone", local("gone.jpg"), marker});
    gone.join();
    FtpTestSeam::setHold(Step::Prepare, false);
    EXPECT_EQ(out, "gone ok\n");
    ASSERT_TRUE(waitBatches(1));
    EXPECT_EQ(m_batches, std::vector<bool>{false});
    EXPECT_TRUE(m_files.isEmpty());
    EXPECT_TRUE(names(m_root).empty());
}

// A device uploads a name again and goes (without QUIT) after its data, before it is told 226: the name then holds
// the file acknowledged before, whole, or, when the new one was kept and announced, the new one whole; never nothing,
// never a part. In every other round the device goes 0 to 4 ms after its data, as it happens; in the others it goes
// while its file waits to be put on disk, so that the file is prepared and then not kept.
TEST_P(FtpUploadTest, AFailedUploadLeavesTheNameAsItWas)
{
    constexpr int kRounds = 40;
    ASSERT_TRUE(scansvr_test::writeSample(local("old.jpg"), 200000, 18));
    ASSERT_TRUE(scansvr_test::writeSample(local("new.jpg"), 300000, 19));
    const std::string acknowledged = readFile(local("old.jpg"));
    const std::string next = readFile(local("new.jpg"));
    const std::string hostile = kovrel_testing::programPath("kovrel_ftphostile");
    const std::string port = std::to_string(m_port);
    int lost = 0;
    int kept = 0;
    size_t batches = 0;
    int done = 0;
    // The first round that fails ends the test: each further one would wait out its limits too.
    for (int round = 0; round < kRounds && !HasFailure(); ++round, ++done) {
        SCOPED_TRACE(round);
        std::string out;
        scansvr_test::runServed({hostile, "--port", port, "--password", kPassword, "same-name", "1", local("old.jpg"),
                                 "same.jpg"},
                                &out);
        ASSERT_EQ(out, "stored 1 of 1\n");
        ASSERT_TRUE(waitBatches(++batches));
        ASSERT_TRUE(readFile(m_root + "/same.jpg") == acknowledged);
        const int announced = m_files.size();
        const bool held = round % 2 == 1;
        const std::string marker = local("gone-" + std::to_string(round));
        FtpTestSeam::setHold(Step::Prepare, held);
        std::thread gone([held, &marker]() {
            if (held) {
                EXPECT_TRUE(waitHeldAtPrepare());
            }
            writeFile(marker, "");
        });
        scansvr_test::runServed({hostile, "--port", port, "--password", kPassword, "gone-after-data", local("new.jpg"),
                                 "same.jpg", held ? marker : std::to_string(round / 2 % 5)},
                                &out);
        gone.join();
        FtpTestSeam::setHold(Step::Prepare, false);
        ASSERT_TRUE(waitBatches(++batches));
        const std::string now = readFile(m_root + "/same.jpg");
        const bool newKept = m_files.size() > announced;
        kept += newKept ? 1 : 0;
        // A batch that failed left the name as it was; one that did not announced the new file.
        EXPECT_EQ(m_batches.back(), newKept);
        if (now != (newKept ? next : acknowledged))
            ++lost;
        EXPECT_EQ(names(m_root), std::set<std::string>{"same.jpg"});
    }
    const int discarded = FtpTestSeam::reached(Step::Discard);
    std::printf("[ case ] %d of %d rounds lost the acknowledged file; the new one was kept in %d, prepared and not "
                "kept in %d\n",
                lost, done, kept, discarded);
    EXPECT_EQ(lost, 0);
    if (done < kRounds)
        return;
    // Every round whose client went while its file waited reached the path that does not keep a prepared file.
    EXPECT_GE(discarded, kRounds / 2);
    EXPECT_LE(kept, kRounds / 2);
}

// Received files and the folders made for them are the user's alone, whatever the umask or an older file's mode.
TEST_P(FtpUploadTest, ReceivedFilesAndFoldersArePrivate)
{
    const mode_t umaskBefore = umask(0022);
    writeFile(m_root + "/old.jpg", "old");
    chmod((m_root + "/old.jpg").c_str(), 0644);
    ASSERT_TRUE(scansvr_test::writeSample(local("old.jpg"), 5000, 14));
    ASSERT_TRUE(scansvr_test::writeSample(local("new.jpg"), 5000, 15));
    std::string out;
    EXPECT_EQ(curl({"--ftp-create-dirs", "-T", local("new.jpg"), url("/A/B/"), "-T", local("old.jpg"), url("/")}, &out),
              0)
        << out;
    umask(umaskBefore);
    ASSERT_TRUE(waitBatches(1));
    struct Entry {
        const char* path;
        mode_t mode;
    };
    for (const Entry& e : {Entry{"/A", 0700}, Entry{"/A/B", 0700}, Entry{"/A/B/new.jpg", 0600}, Entry{"/old.jpg", 0600}}) {
        struct stat st;
        ASSERT_EQ(stat((m_root + e.path).c_str(), &st), 0) << e.path;
        EXPECT_EQ(st.st_mode & 0777, e.mode) << e.path;
    }
    EXPECT_EQ(readFile(m_root + "/old.jpg"), readFile(local("old.jpg")));
}

TEST_P(FtpUploadTest, ANewUploadReplacesTheFileOnlyWhenComplete)
{
    writeFile(m_root + "/same.jpg", "old content");
    ASSERT_TRUE(scansvr_test::writeSample(local("same.jpg"), 5000, 11));
    ASSERT_EQ(curl({"-T", local("same.jpg"), url("/")}), 0);
    ASSERT_TRUE(waitBatches(1));
    EXPECT_EQ(readFile(m_root + "/same.jpg"), readFile(local("same.jpg")));

    // An aborted upload of the same name leaves the earlier file as it was.
    EXPECT_EQ(probe({"abort-control", std::to_string(m_port), "1000"}), "gone ok\n");
    writeFile(m_root + "/aborted.jpg", "earlier");
    EXPECT_EQ(probe({"abort-control", std::to_string(m_port), "1000"}), "gone ok\n");
    ASSERT_TRUE(waitBatches(3));
    EXPECT_EQ(readFile(m_root + "/aborted.jpg"), "earlier");
    EXPECT_EQ(names(m_root), (std::set<std::string>{"same.jpg", "aborted.jpg"}));
}

// The hidden copies in a folder.
std::set<std::string> hiddenCopies(const std::string& folder)
{
    std::set<std::string> hidden;
    for (const std::string& name : names(folder)) {
        if (FtpHiddenCopies::isHiddenName(QByteArray::fromStdString(name)))
            hidden.insert(name);
    }
    return hidden;
}

// The receiver killed (SIGKILL) at each step of the commit of a file that replaces an acknowledged one, then started
// again: the name holds the older file or the newer one, whole; no hidden copy is left, and none is listed.
TEST_P(FtpUploadTest, AKillAtEachStepOfACommitLeavesNoHiddenCopyAfterAStart)
{
    ASSERT_TRUE(scansvr_test::writeSample(local("older.jpg"), 200000, 22));
    ASSERT_TRUE(scansvr_test::writeSample(local("newer.jpg"), 300000, 23));
    ASSERT_EQ(curl({"-T", local("older.jpg"), url("/scan.jpg")}), 0);
    ASSERT_TRUE(waitBatches(1));
    m_server.reset();
    std::vector<std::string> faults;
    for (const Fault fault : GetParam().lacks)
        faults.push_back(fault == Fault::NoTmpFile ? "no-tmpfile" : fault == Fault::NoRenameFlags ? "no-rename-flags"
                                                                                                  : "no-hard-links");
    std::vector<std::string> steps{"prepare", "hidden-named", "named", "folder-synced"};
    if (FtpTestSeam::fails(Fault::NoRenameFlags))
        steps.insert(steps.begin() + 2, "older-kept");
    const std::string older = readFile(local("older.jpg"));
    const std::string newer = readFile(local("newer.jpg"));
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        // A port found free may be taken by a test running beside this one before the server listens on it.
        int port = 0;
        std::unique_ptr<scansvr_test::Background> server;
        for (int attempt = 0; attempt < 5 && (!server || !server->waitForOutput("listening\n", 0)); ++attempt) {
            port = scansvr_test::freePort();
            std::vector<std::string> argv{kovrel_testing::programPath("scansvr_ftp_held_server"), m_root,
                                          std::to_string(port), step};
            argv.insert(argv.end(), faults.begin(), faults.end());
            server = std::make_unique<scansvr_test::Background>(argv);
            server->waitForOutput("listening\n", 30000);
        }
        scansvr_test::Background& held = *server;
        ASSERT_TRUE(held.waitForOutput("listening\n", 0));
        std::thread client([this, port]() {
            kovrel_testing::runProgram({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u",
                                        std::string(ftp_test::kUser) + ":" + kPassword, "-T", local("newer.jpg"),
                                        "ftp://127.0.0.1:" + std::to_string(port) + "/scan.jpg"});
        });
        const bool wasHeld = held.waitForOutput("held\n", 30000);
        held.killNow();
        client.join();
        // The first step that misses its state ends the test: each further one would wait out its limit too.
        ASSERT_TRUE(wasHeld) << "the server never held at this step";
        const std::string kept = readFile(m_root + "/scan.jpg");
        ASSERT_TRUE(kept == older || kept == newer) << kept.size() << " bytes";
        // A start removes what the kill left.
        startServer(QString::fromStdString(m_root));
        ASSERT_TRUE(scansvr_test::waitServed("no hidden copy in the root", [this]() {
            return hiddenCopies(m_root).empty();
        })) << *hiddenCopies(m_root).begin();
        std::string listed;
        EXPECT_EQ(curl({"--list-only", url("/")}, &listed), 0);
        EXPECT_EQ(listed, "scan.jpg\n");
        EXPECT_EQ(names(m_root), std::set<std::string>{"scan.jpg"});
        m_server.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FtpUploadTest, ::testing::ValuesIn(kFileSystems),
                         [](const ::testing::TestParamInfo<FileSystem>& info) { return std::string(info.param.name); });

}  // namespace
