// Received files and folders beneath the FTP root: opened without following links, replaced and removed only while
// their names still hold what was opened, written privately.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Common/ReceivedFile.h"
#include "Common/RootFolder.h"
#include "Document/FileIdentity.h"
#include "FtpRoot.h"
#include "FtpTestSeam.h"
#include "RenumberedInodes.h"
#include "Model/FailedOpenings.h"
#include "Records/ListedRecords.h"
#include "TestSupport.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using kovrel_testing::readFile;
using scansvr_test::fileState;
using scansvr_test::RenumberedInodes;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The facts of the regular file at path itself (a link is not followed).
FileFacts factsOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const int folder = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const FileFacts facts = factsAt(folder, QByteArray::fromStdString(path.substr(slash + 1)));
    if (folder >= 0)
        close(folder);
    return facts;
}

// The names in a folder, hidden ones included.
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const QString& name : QDir(q(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                          QDir::NoDotAndDotDot))
        names.insert(name.toStdString());
    return names;
}

// A root with a folder, a file, links out of it and within it, and a file outside.
class RootLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir(root.c_str(), 0755);
        mkdir(outside.c_str(), 0700);
        mkdir((root + "/in").c_str(), 0755);
        writeFile(root + "/in/file.jpg", "received");
        writeFile(outside + "/secret.jpg", "secret");
        chmod((outside + "/secret.jpg").c_str(), 0600);
        symlink(outside.c_str(), (root + "/out").c_str());
        symlink((outside + "/secret.jpg").c_str(), (root + "/in/secret.jpg").c_str());
        symlink((root + "/in").c_str(), (root + "/inlink").c_str());
        symlink("in", (root + "/relative").c_str());
        mkfifo((root + "/in/pipe.jpg").c_str(), 0600);
        symlink(root.c_str(), dir.file("chosen").c_str());
    }

    void TearDown() override { FtpTestSeam::reset(); }

    TempDir dir;
    const std::string root = dir.file("root");
    const std::string outside = dir.file("outside");
};

TEST(RootPaths, LocalPathsBecomeVirtualOnlyBeneathTheRoot)
{
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/scans", "/srv/scans", "/"},
        {"/srv/scans/", "/srv/scans/a/b.jpg", "/a/b.jpg"},
        {"/srv/scans", "/srv/scans//a/./b.jpg", "/a/b.jpg"},
        {"/srv/scans", "/srv/scans/a/../../etc/passwd", ""},
        {"/srv/scans", "/srv/scans/../scans/x.jpg", "/x.jpg"},
        {"/srv/scans", "/srv/scansx/x.jpg", ""},
        {"/srv/scans", "/srv", ""},
        {"/srv/scans", "srv/scans/x.jpg", ""},
        {"/srv/scans", "", ""},
        {"/", "/tmp/x.jpg", "/tmp/x.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpRoot(c.root).virtualPathOf(c.path), QString(c.expected)) << c.root << " " << c.path;
    EXPECT_TRUE(FtpRoot("/srv").virtualPathOf(QStringLiteral("/srv/a") + QChar(0) + "b").isEmpty());
}

// Every road to a file or folder beneath the root: only what is reached without a link opens.
TEST_F(RootLayout, OnlyWhatIsReachedWithoutALinkOpens)
{
    struct Case {
        std::string path;
        bool folder;  // opens as a folder
        bool file;    // opens as a received file
    };
    const Case cases[] = {
        {"", true, false},
        {"/in", true, false},
        {"/in/file.jpg", false, true},
        {"/in/../in/file.jpg", false, true},
        {"/in/missing.jpg", false, false},
        {"/in/secret.jpg", false, false},
        {"/in/pipe.jpg", false, false},
        {"/out", false, false},
        {"/out/secret.jpg", false, false},
        {"/inlink", false, false},
        {"/inlink/file.jpg", false, false},
        {"/relative/file.jpg", false, false},
        {"/in/file.jpg/x", false, false},
        {"/../outside/secret.jpg", false, false},
    };
    for (const std::string& given : {root, dir.file("chosen")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(given + " " + c.path);
            RootFolder folder;
            EXPECT_EQ(folder.open(q(given), q(given + c.path)), c.folder);
            ReceivedFile file;
            EXPECT_EQ(file.open(q(given), q(given + c.path)), c.file);
        }
    }
    // Paths outside the root, and a root that is not there, open nothing.
    ReceivedFile file;
    EXPECT_FALSE(file.open(q(root), q(outside + "/secret.jpg")));
    EXPECT_FALSE(file.open(q(dir.file("missing")), q(dir.file("missing/x.jpg"))));
    ASSERT_TRUE(file.open(q(root), q(root + "/in/file.jpg")));
    EXPECT_EQ(file.facts().size, 8);
    EXPECT_TRUE(file.facts().sameFile(factsOfPath(root + "/in/file.jpg")));
}

TEST_F(RootLayout, EntriesAreFoldersAndFilesInNameOrder)
{
    for (const char* name : {"b.jpg", "A.pdf", "a.pdf", "C.tif", ".hidden.jpg"})
        writeFile(root + "/in/" + name, name);
    mkdir((root + "/in/Sub").c_str(), 0755);
    RootFolder folder;
    ASSERT_TRUE(folder.open(q(root), q(root + "/in")));
    QStringList seen;
    for (const RootFolder::Entry& entry : folder.entries())
        seen << entry.name + (entry.folder ? "/" : "");
    // Links, the pipe and hidden names are no entries.
    EXPECT_EQ(seen, QStringList({"A.pdf", "a.pdf", "b.jpg", "C.tif", "file.jpg", "Sub/"}));
    RootFolder sub;
    EXPECT_TRUE(sub.openIn(folder, "Sub"));
    EXPECT_EQ(sub.path(), q(root + "/in/Sub"));
    for (const char* name : {"secret.jpg", "file.jpg", "..", ".", "", "a/b"})
        EXPECT_FALSE(sub.openIn(folder, name)) << name;
}

// What the name holds when the cleaned file is written back: only the file that was opened is replaced, never
// through a link, and the new file is the user's alone whatever the umask. The same on a file system that cannot
// exchange two names, and on one that numbers its files anew while the work goes on.
TEST_F(RootLayout, AReplaceTakesOnlyTheFileItOpened)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> meanwhile;
        bool replaced;
        const char* after;  // what the name holds afterwards ("" for nothing)
    };
    const std::string secretLink = outside + "/secret.jpg";
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, true, "cleaned"},
        {"link", [&](const std::string& f) { unlink((f + "/file.jpg").c_str());
                                              symlink(secretLink.c_str(), (f + "/file.jpg").c_str()); },
         false, "secret"},
        {"other file", [](const std::string& f) { unlink((f + "/file.jpg").c_str());
                                                    writeFile(f + "/file.jpg", "other"); },
         false, "other"},
        {"removed", [](const std::string& f) { unlink((f + "/file.jpg").c_str()); }, false, ""},
        {"folder", [](const std::string& f) { mkdir((f + "/file.jpg.d").c_str(), 0755);
                                               unlink((f + "/file.jpg").c_str());
                                               rename((f + "/file.jpg.d").c_str(), (f + "/file.jpg").c_str()); },
         false, ""},
    };
    const mode_t old = umask(022);
    writeFile(dir.file("cleaned"), "cleaned");
    std::optional<RenumberedInodes> inodes;
    for (const int road : {0, 1, 2}) {
        const bool exchange = road != 1;
        const bool renumbered = road == 2;
        FtpTestSeam::setFault(FtpTestSeam::Fault::NoRenameFlags, !exchange);
        if (renumbered)
            inodes.emplace();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (exchange ? "" : ", without exchanging names") +
                         (renumbered ? ", inodes numbered anew" : ""));
            const std::string folder = root + "/case";
            mkdir(folder.c_str(), 0755);
            writeFile(folder + "/file.jpg", "received");
            chmod((folder + "/file.jpg").c_str(), 0600);
            const std::string outsideBefore = fileState(secretLink);
            ReceivedFile file;
            ASSERT_TRUE(file.open(q(root), q(folder + "/file.jpg")));
            if (renumbered)
                inodes->renumber();
            c.meanwhile(folder);
            EXPECT_EQ(file.replaceWith(q(dir.file("cleaned"))), c.replaced);
            EXPECT_EQ(file.lost(), !c.replaced);
            EXPECT_EQ(readFile(folder + "/file.jpg"), c.after);
            EXPECT_EQ(fileState(secretLink), outsideBefore);
            // No hidden name is left behind.
            const bool removed = std::string(c.name) == "removed";
            EXPECT_EQ(namesIn(folder), removed ? std::set<std::string>() : std::set<std::string>{"file.jpg"});
            if (c.replaced) {
                struct stat st;
                ASSERT_EQ(stat((folder + "/file.jpg").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u);
                EXPECT_TRUE(file.facts().sameFile(factsOfPath(folder + "/file.jpg")));
            }
            QDir(q(folder)).removeRecursively();
        }
    }
    umask(old);
}

// The folder itself swapped for a link to a private folder holding a file of the same name: the replace happens in
// the folder that was opened (now under another name in the root), nothing outside changes.
TEST_F(RootLayout, AFolderSwappedForALinkKeepsTheReplaceInTheRoot)
{
    mkdir((root + "/d").c_str(), 0777);
    writeFile(root + "/d/photo.jpg", "received");
    writeFile(outside + "/photo.jpg", "own photo");
    symlink(outside.c_str(), (root + "/l").c_str());
    writeFile(dir.file("cleaned"), "cleaned");
    ReceivedFile file;
    ASSERT_TRUE(file.open(q(root), q(root + "/d/photo.jpg")));
    const std::string before = fileState(outside + "/photo.jpg");
    ASSERT_EQ(renameat2(AT_FDCWD, (root + "/d").c_str(), AT_FDCWD, (root + "/l").c_str(), RENAME_EXCHANGE), 0);
    EXPECT_TRUE(file.replaceWith(q(dir.file("cleaned"))));
    EXPECT_EQ(fileState(outside + "/photo.jpg"), before);
    EXPECT_EQ(readFile(root + "/l/photo.jpg"), "cleaned");
    EXPECT_EQ(namesIn(outside), (std::set<std::string>{"photo.jpg", "secret.jpg"}));
    // Opened by its path again, the swapped folder leads nowhere.
    ReceivedFile again;
    EXPECT_FALSE(again.open(q(root), q(root + "/d/photo.jpg")));
}

TEST_F(RootLayout, RemovalsTakeOnlyWhatWasLookedAt)
{
    RootFolder in;
    ASSERT_TRUE(in.open(q(root), q(root + "/in")));
    const FileFacts facts = factsOfPath(root + "/in/file.jpg");
    ASSERT_TRUE(facts.known());
    // A pipe is no file to remove.
    EXPECT_FALSE(in.removeFile("pipe.jpg", factsOfPath(root + "/in/pipe.jpg")));

    // Another file under the name (the first one kept, so that its inode is not used again), or a link: it stays.
    rename((root + "/in/file.jpg").c_str(), (root + "/kept.jpg").c_str());
    writeFile(root + "/in/file.jpg", "other");
    EXPECT_FALSE(in.removeFile("file.jpg", facts));
    EXPECT_EQ(readFile(root + "/in/file.jpg"), "other");
    const FileFacts other = factsOfPath(root + "/in/file.jpg");
    EXPECT_FALSE(in.removeFile("secret.jpg", other));
    EXPECT_EQ(readFile(root + "/in/secret.jpg"), "secret");
    EXPECT_TRUE(in.removeFile("file.jpg", other));
    EXPECT_FALSE(QFile::exists(q(root + "/in/file.jpg")));
    // Nothing there any more counts as gone.
    EXPECT_TRUE(in.removeFile("file.jpg", other));

    // A folder goes only empty, and only while its name is still that folder.
    mkdir((root + "/empty").c_str(), 0755);
    RootFolder empty;
    ASSERT_TRUE(empty.open(q(root), q(root + "/empty")));
    rename((root + "/empty").c_str(), (root + "/moved").c_str());
    symlink(outside.c_str(), (root + "/empty").c_str());
    EXPECT_FALSE(empty.removeSelf());
    EXPECT_TRUE(QFileInfo(q(root + "/moved")).isDir());
    unlink((root + "/empty").c_str());
    rename((root + "/moved").c_str(), (root + "/empty").c_str());
    EXPECT_TRUE(empty.removeSelf());
    EXPECT_FALSE(in.removeSelf());  // not empty
    RootFolder top;
    ASSERT_TRUE(top.open(q(root), q(root)));
    EXPECT_FALSE(top.removeSelf());
    EXPECT_EQ(namesIn(outside), (std::set<std::string>{"secret.jpg"}));
}

// A file system that numbers its files anew each time the kernel loads them again (FAT, exFAT, FUSE): a received
// file that nothing holds is known after a renumbering by its name, size and times, and only it. Another file of the
// same bytes and time of last change under its name (born later), the file grown meanwhile, or a link, stays.
TEST_F(RootLayout, AFileIsKnownByItsSizeAndTimesWhenInodesAreNumberedAnew)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> meanwhile;
        bool removed;
        const char* after;  // what the name holds afterwards ("" for nothing)
    };
    const std::string secret = outside + "/secret.jpg";
    const Case cases[] = {
        {"as received", [](const std::string&) {}, true, ""},
        {"the same bytes and time of last change in another file under its name",
         [](const std::string& f) {
             struct stat st;
             stat((f + "/file.jpg").c_str(), &st);
             rename((f + "/file.jpg").c_str(), (f + "/kept.jpg").c_str());
             writeFile(f + "/file.jpg", "received");
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, (f + "/file.jpg").c_str(), times, 0);
         },
         false, "received"},
        {"grown", [](const std::string& f) { writeFile(f + "/file.jpg", "received, and more"); }, false,
         "received, and more"},
        {"a link to a secret under its name",
         [&](const std::string& f) {
             unlink((f + "/file.jpg").c_str());
             symlink(secret.c_str(), (f + "/file.jpg").c_str());
         },
         false, "secret"},
    };
    const RenumberedInodes inodes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + "/case";
        mkdir(folder.c_str(), 0755);
        writeFile(folder + "/file.jpg", "received");
        FileFacts facts;
        {
            ReceivedFile file;
            ASSERT_TRUE(file.open(q(root), q(folder + "/file.jpg")));
            facts = file.facts();
        }
        // Another file of the same size and time can be told apart only by its birth.
        ASSERT_NE(facts.bornNs, 0) << "no birth times on this file system";
        const ino_t before = facts.inode;
        inodes.renumber();
        ASSERT_NE(factsOfPath(folder + "/file.jpg").inode, before);
        c.meanwhile(folder);
        RootFolder in;
        ASSERT_TRUE(in.open(q(root), q(folder)));
        EXPECT_EQ(in.removeFile("file.jpg", facts), c.removed);
        EXPECT_EQ(readFile(folder + "/file.jpg"), c.after);
        EXPECT_EQ(readFile(secret), "secret");
        QDir(q(folder)).removeRecursively();
    }
}

// A file system that numbers its files anew (FAT, exFAT, FUSE) keeps no change time as it first gave it: the one a
// look gives may move once the kernel has loaded the file again. There the change time is never compared: a record
// of a file whose change time alone moved is still found (the listing shows the file from it), taking no change
// time of such a look, and a failure of it still waits. Where files keep their numbers, the same file is another
// (a file rewritten in place with its time put back has another change time): its record goes, the failure too, and
// a record that knew no change time takes it. Here the change time moves by a chmod, nothing else.
TEST_F(RootLayout, AChangeTimeIsComparedOnlyWhereFilesKeepTheirNumbers)
{
    const std::string file = root + "/in/file.jpg";
    const QString path = q(file);
    _tag_TScanileInfo info;
    info.strFilePath = path;
    info.strFormat = "JPG";
    info.nPageCount = 1;
    for (const bool anew : {false, true}) {
        SCOPED_TRACE(anew ? "files numbered anew" : "files keep their numbers");
        std::optional<RenumberedInodes> inodes;
        if (anew)
            inodes.emplace();
        const FileFacts before = factsOfPath(file);
        ASSERT_TRUE(before.known());
        ASSERT_NE(before.changedNs, 0);
        ASSERT_EQ(before.renumbered, anew);
        FileFacts knownWithout = before;
        knownWithout.changedNs = 0;
        ListedRecords records;
        ListedRecords earlier;  // a record of a run that knew no change time
        records.put(path, before, info, QByteArray());
        earlier.put(path, knownWithout, info, QByteArray());
        FailedOpenings failures;
        failures.noteFailure(path, before, OpenCause::NotValid);
        ASSERT_EQ(failures.next(path, before), FailedOpenings::Next::Wait);

        ASSERT_TRUE(kovrel_testing::waitForState("the file's change time moved", [&]() {
            chmod(file.c_str(), 0644);
            return factsOfPath(file).changedNs != before.changedNs;
        }));
        if (anew)
            inodes->renumber();
        const FileFacts after = factsOfPath(file);
        ASSERT_EQ(after.size, before.size);
        ASSERT_EQ(after.modified, before.modified);
        ASSERT_EQ(after.bornNs, before.bornNs);
        ASSERT_EQ(after.inode != before.inode, anew);

        EXPECT_EQ(unchangedSinceOpened(before, after), anew);
        EXPECT_EQ(records.find(path, after) != nullptr, anew);
        EXPECT_EQ(failures.next(path, after), anew ? FailedOpenings::Next::Wait : FailedOpenings::Next::Open);
        const quint64 changes = earlier.changes();
        const FileRecord* found = earlier.find(path, after);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->facts.changedNs, anew ? 0 : after.changedNs);
        EXPECT_EQ(earlier.changes(), anew ? changes : changes + 1);
    }
}

// A save into the root: a new private file, and a link under the target's name is replaced, not followed.
TEST_F(RootLayout, AFileWrittenBesideOthersIsPrivate)
{
    const mode_t old = umask(022);
    writeFile(dir.file("page"), "page");
    RootFolder in;
    ASSERT_TRUE(in.open(q(root), q(root + "/in")));
    FtpFd made;
    ASSERT_TRUE(in.writeFile("new.bmp", q(dir.file("page")), FileFacts(), &made));
    EXPECT_TRUE(factsOfPath(root + "/in/new.bmp").sameFile(factsOfFile(made.get())));
    ASSERT_TRUE(in.writeFile("secret.jpg", q(dir.file("page"))));
    umask(old);
    for (const char* name : {"/in/new.bmp", "/in/secret.jpg"}) {
        struct stat st;
        ASSERT_EQ(lstat((root + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_EQ(readFile(root + name), "page");
    }
    EXPECT_EQ(readFile(outside + "/secret.jpg"), "secret");
    // A folder under the name stays, and nothing is left beside it.
    mkdir((root + "/in/Sub").c_str(), 0755);
    EXPECT_FALSE(in.writeFile("Sub", q(dir.file("page"))));
    EXPECT_TRUE(QFileInfo(q(root + "/in/Sub")).isDir());
    EXPECT_EQ(namesIn(root + "/in"), (std::set<std::string>{"file.jpg", "new.bmp", "pipe.jpg", "secret.jpg", "Sub"}));
}

}  // namespace
