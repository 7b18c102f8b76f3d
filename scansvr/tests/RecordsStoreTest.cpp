// The browser's records store on SQLite: paths of any bytes read back as written, a damaged row or store costs that
// row or store alone, what stands at its places (its journal's, its log's) is set aside, a kill leaves every commit,
// the budget drops the records used longest ago, a commit waits for the room above the uploads' reserve, a start that
// changes nothing writes nothing, the records files of the earlier versions are read into it once, a busy store is
// tried again, a crafted one is set aside and never hangs, statements are bounded in their work, set-asides in their
// count, a passing check is kept at once, and a store of each earlier version is upgraded. The sqlite3 tool reads the
// store as an independent reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>

#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/WorkSpace.h"
#include "DocSupport.h"
#include "Records/KeptBounds.h"
#include "Records/OldRecordsFile.h"
#include "ProcessSupport.h"
#include "Records/RecordsStore.h"
#include "Records/StoreConnection.h"
#include "Records/StoreSchema.h"
#include "Records/StoreFiles.h"
#include "RecordsFileWriter.h"
#include "RecordsStoreSupport.h"
#include "TestSupport.h"
#include "common/Clock.h"
#include "sandbox/Sandbox.h"
#include "testing/OtherUser.h"
#include "testing/RunProgram.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

#include <sqlite3.h>

using scansvr_test::storeContent;
using scansvr_test::storeFailure;
using scansvr_test::storeRecord;

namespace {

QString folderOf(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QByteArray nameOf(const QString& path)
{
    return fileNameBytes(path.mid(path.lastIndexOf('/') + 1));
}

struct Stamp {
    qint64 size = -1;
    qint64 mtimeNs = -1;
    bool operator==(const Stamp& o) const { return size == o.size && mtimeNs == o.mtimeNs; }
};

Stamp stampOf(const QString& path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Stamp();
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A clock that stands still unless the test moves it; its pauses are real waits that end when the store wakes.
class StoppedClock : public kovrel::Clock {
public:
    StoppedClock()
        : m_at(kovrel::Clock::monotonicMs())
    {
        m_previous = kovrel::setClock(this);
    }
    ~StoppedClock() override { kovrel::setClock(m_previous); }
    std::uint64_t monotonicMs() override { return m_at; }
    bool waitMs(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::uint32_t ms,
                const std::function<bool()>& ready) override
    {
        return changed.wait_for(lock, std::chrono::milliseconds(qMin<std::uint32_t>(ms, 200)), ready);
    }

private:
    const std::uint64_t m_at;
    kovrel::Clock* m_previous = nullptr;
};

// The wall clock moved on by the days the test asks for; the rest runs as the machine's.
class LaterClock : public kovrel::Clock {
public:
    LaterClock() { m_previous = kovrel::setClock(this); }
    ~LaterClock() override { kovrel::setClock(m_previous); }
    std::time_t wallSeconds() override { return kovrel::Clock::wallSeconds() + m_later.load(); }
    void moveOn(std::time_t seconds) { m_later += seconds; }

private:
    std::atomic<std::time_t> m_later{0};
    kovrel::Clock* m_previous = nullptr;
};

// A clock whose pauses pass at once: each moves it on by the pause's length; the lengths asked are kept.
class PassingClock : public kovrel::Clock {
public:
    PassingClock()
        : m_at(kovrel::Clock::monotonicMs())
    {
        m_previous = kovrel::setClock(this);
    }
    ~PassingClock() override { kovrel::setClock(m_previous); }
    std::uint64_t monotonicMs() override { return m_at.load(); }
    bool waitMs(std::condition_variable&, std::unique_lock<std::mutex>&, std::uint32_t ms,
                const std::function<bool()>& ready) override
    {
        if (ready())
            return true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pauses.push_back(ms);
        }
        m_at += ms;
        return ready();
    }
    std::vector<std::uint32_t> pauses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pauses;
    }

private:
    std::atomic<std::uint64_t> m_at;
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_pauses;
    kovrel::Clock* m_previous = nullptr;
};

class RecordsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { installFileNameCodec(); }
    QString data() const { return g_strDataPath; }
    QString db(const char* suffix = "") const { return data() + "/" + RecordsStore::kName + suffix; }
    QString log() const { return QString::fromUtf8(scansvr_test::readAll(data() + "/KovrelScanServerLog.txt")); }
    // The sqlite3 tool's answer to sql on the store of folder (the data folder's when empty): its output, or
    // "failed: ..." when it did not run.
    std::string sql(const std::string& statement, const QString& folder = QString()) const
    {
        const QString store = folder.isEmpty() ? db() : folder + "/" + RecordsStore::kName;
        kovrel_testing::RunSpec tool;
        tool.argv = {"sqlite3", "-batch", QFile::encodeName(store).toStdString(), statement};
        const kovrel_testing::RunResult result = kovrel_testing::run(tool);
        return result.ok() ? result.out : "failed: " + result.out + result.err;
    }
    // The store, its open ended (a flush waits for it).
    std::unique_ptr<RecordsStore> open(const RecordsStore::Limits& limits = RecordsStore::Limits{})
    {
        auto store = std::make_unique<RecordsStore>(data(), limits);
        EXPECT_TRUE(store->flush());
        return store;
    }
    // What the store has of the names the tests give their files in folder (a.jpg to d.jpg, a.pdf to d.pdf, new.jpg,
    // broken.pdf, scan0.jpg to scan99.jpg) and of the folders in it named names.
    static RecordsStore::InFolder read(RecordsStore& store, const QString& folder, const QStringList& folders = {})
    {
        QStringList files{"new.jpg", "broken.pdf"};
        for (const char* name : {"a", "b", "c", "d"})
            files << QString("%1.jpg").arg(name) << QString("%1.pdf").arg(name);
        for (int i = 0; i < 100; ++i)
            files << QString("scan%1.jpg").arg(i);
        return store.inFolder(folder, files, folders);
    }
    // A store holding the records of names in folder, committed and closed.
    void keep(const QString& folder, int count)
    {
        auto store = open();
        for (int i = 0; i < count; ++i)
            store->putRecord(folder + QStringLiteral("/scan%1.jpg").arg(i), storeRecord(i));
        ASSERT_TRUE(store->flush());
    }

    scansvr_test::DocFolders folders;
};

// Every path a file system holds, as its own bytes (UTF-8, GBK and Latin-1 names, 1 to 16 levels, up to 4,096
// bytes), with a record and a failure, reads back as written before its commit and after a restart, its folder's
// bytes in the store as they are; one of 4,097 bytes is refused and neither written nor read.
TEST_F(RecordsStoreTest, PathsOfAnyBytesReadBackAsWritten)
{
    using Case = scansvr_test::PathCase;
    const std::vector<Case> cases = scansvr_test::pathsOfAnyBytes();
    const auto expectRead = [&](RecordsStore& store, const char* when) {
        int i = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + when);
            const QString path = QFile::decodeName(c.path);
            const QString failure = QString(path).replace(".jpg", ".pdf");
            const QStringList names{fileNameText(nameOf(path)), fileNameText(nameOf(failure))};
            const auto inFolder = store.inFolder(folderOf(path), names, {}).records;
            const auto failures = store.inFolder(folderOf(path), names, {}).failures;
            ASSERT_EQ(inFolder.contains(nameOf(path)), c.kept);
            EXPECT_EQ(failures.contains(nameOf(failure)), c.kept);
            if (c.kept) {
                const FileRecord record = inFolder.value(nameOf(path));
                EXPECT_EQ(QFile::encodeName(record.info.strFilePath), c.path);
                EXPECT_EQ(record.facts.inode, storeRecord(i).facts.inode);
                EXPECT_EQ(record.facts.changedNs, storeRecord(i).facts.changedNs);
                EXPECT_EQ(record.facts.modified, storeRecord(i).facts.modified);
                EXPECT_EQ(record.info.nPageCount, storeRecord(i).info.nPageCount);
                EXPECT_EQ(record.thumbnail, storeRecord(i).thumbnail);
                EXPECT_EQ(inFolder.value(nameOf(path)).thumbnail, record.thumbnail);
                const KeptFailure kept = failures.value(nameOf(failure));
                EXPECT_EQ(kept.facts.inode, storeFailure(i).facts.inode);
                EXPECT_TRUE(kept.room);
                EXPECT_EQ(kept.roomNeeded, storeFailure(i).roomNeeded);
                EXPECT_EQ(kept.pauseEndSecs, storeFailure(i).pauseEndSecs);
            }
            ++i;
        }
    };
    {
        StoppedClock clock;
        auto store = open();
        int i = 0;
        for (const Case& c : cases) {
            const QString path = QFile::decodeName(c.path);
            EXPECT_EQ(store->putRecord(path, storeRecord(i)), c.kept) << c.what;
            EXPECT_EQ(store->putFailure(QString(path).replace(".jpg", ".pdf"), storeFailure(i)), c.kept) << c.what;
            ++i;
        }
        // Handed over, not committed yet: the clock stands.
        expectRead(*store, "before the commit");
        EXPECT_EQ(sql("SELECT count(*) FROM records"), "0\n");
        ASSERT_TRUE(store->flush());
    }
    const auto keptCount = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.kept; });
    EXPECT_EQ(sql("SELECT count(*) FROM records"), std::to_string(keptCount) + "\n");
    auto store = open();
    expectRead(*store, "after a restart");
    // Each folder's own bytes, once.
    const std::string folders = sql("SELECT hex(path) FROM folders");
    for (const Case& c : cases) {
        const QByteArray folder = c.path.left(c.path.lastIndexOf('/'));
        if (c.kept) {
            EXPECT_NE(folders.find(folder.toHex().toUpper().toStdString() + "\n"), std::string::npos) << c.what;
        }
    }
    EXPECT_EQ(sql("SELECT count(*) FROM records WHERE length(name) > 1000"), "0\n");
    std::cout << keptCount << " paths of up to 4,096 bytes: a store of " << QFileInfo(db()).size() << " bytes\n";
}

// A row damaged in the store (written with the sqlite3 tool: a field out of the bounds of what the receiver writes,
// a page count of 2^31 - 1 whose checksum was made to match, a thumbnail cut short or of 2 MiB, a field of another
// type, bytes that no longer match the row's checksum) costs that row alone: the others of its folder read, and the
// next write deletes it, the running total of the bytes then as a store that never held it has. A row whose name was
// damaged is no longer found under its name: it shows nowhere, and stays until the budget takes it.
TEST_F(RecordsStoreTest, ADamagedRowCostsThatRowAlone)
{
    // The checksum of b.jpg's record claiming the most pages an int holds.
    FileRecord claiming = storeRecord('b');
    claiming.info.nPageCount = std::numeric_limits<qint32>::max();
    const qint64 claimingSum = kept::recordChecksum({"/scans", "b.jpg"}, claiming);
    const struct Case {
        const char* what;
        std::string damage;
        bool failure;
        bool foundByName;
    } cases[] = {
        {"a record of no pages", "UPDATE records SET pages = 0", false, true},
        {"a record of pages past 32 bits", "UPDATE records SET pages = 4294967297", false, true},
        {"a record of 2^31 - 1 pages, its checksum made to match",
         "UPDATE records SET pages = 2147483647, checksum = " + std::to_string(claimingSum), false, true},
        {"a thumbnail cut short", "UPDATE records SET thumbnail = substr(thumbnail, 1, length(thumbnail) - 9)", false,
         true},
        {"a thumbnail of 2 MiB", "UPDATE records SET thumbnail = zeroblob(2097152)", false, true},
        {"a colour type no document has", "UPDATE records SET color = 7", false, true},
        {"a type that is a number", "UPDATE records SET format = 7", false, true},
        {"a type past its bound", "UPDATE records SET format = printf('%.100c', 'J')", false, true},
        {"an inode changed", "UPDATE records SET inode = inode + 1", false, true},
        {"a name with a slash", "UPDATE records SET name = CAST('x/b.jpg' AS BLOB)", false, false},
        {"a name that is text", "UPDATE records SET name = 'b.jpg'", false, false},
        {"a failure of an unknown kind", "UPDATE failures SET kind = 7", true, true},
        {"a failure of tries below none", "UPDATE failures SET tries = -1", true, true},
        {"a failure tried once more than its checksum says", "UPDATE failures SET tries = tries + 1", true, true},
    };
    // The totals of a store that never held b's rows.
    const QString reference = data() + "/reference";
    ASSERT_TRUE(QDir().mkpath(reference));
    {
        RecordsStore store(reference);
        for (const char* name : {"a", "c"}) {
            store.putRecord(QStringLiteral("/scans/%1.jpg").arg(name), storeRecord(name[0]));
            store.putFailure(QStringLiteral("/scans/%1.pdf").arg(name), storeFailure(name[0]));
        }
        store.putRecord("/elsewhere/d.jpg", storeRecord(4));
        ASSERT_TRUE(store.flush());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(db());
        {
            auto store = open();
            for (const char* name : {"a", "b", "c"}) {
                store->putRecord(QStringLiteral("/scans/%1.jpg").arg(name), storeRecord(name[0]));
                store->putFailure(QStringLiteral("/scans/%1.pdf").arg(name), storeFailure(name[0]));
            }
            ASSERT_TRUE(store->flush());
        }
        const std::string where = c.failure ? " WHERE name = CAST('b.pdf' AS BLOB)" : " WHERE name = CAST('b.jpg' AS BLOB)";
        ASSERT_EQ(sql(c.damage + where), "");
        auto store = open();
        const auto records = read(*store, "/scans").records;
        const auto failures = read(*store, "/scans").failures;
        EXPECT_EQ(records.size(), c.failure ? 3 : 2);
        EXPECT_EQ(failures.size(), c.failure ? 2 : 3);
        EXPECT_TRUE(records.contains("a.jpg") && records.contains("c.jpg"));
        EXPECT_TRUE(failures.contains("a.pdf") && failures.contains("c.pdf"));
        // The next write takes the damaged row away.
        store->putRecord("/elsewhere/d.jpg", storeRecord(4));
        ASSERT_TRUE(store->flush());
        const char* const rows = c.failure ? "SELECT count(*) FROM failures" : "SELECT count(*) FROM records";
        EXPECT_EQ(sql(rows), c.foundByName ? (c.failure ? "2\n" : "3\n") : "4\n");
        if (c.foundByName) {
            const std::string total = c.failure ? "SELECT bytes FROM totals WHERE id = 2" : "SELECT bytes FROM totals WHERE id = 1";
            EXPECT_EQ(sql(total), sql(total, reference));
        }
    }
}

// A listing reads the records, failures and folders' contents of the names it found: of a folder whose rows are its
// files' and folders', in one pass; of one whose rows of files gone since and of folders deeper down come first (many
// more than the listing found), by name past the rows that pass may read. Either way every name asked for is found,
// and none that was not.
TEST_F(RecordsStoreTest, AListingFindsEveryNameItAsksForWhateverStandsBesideThem)
{
    const struct Case {
        const char* what;
        int gone;  // rows of files gone since and of folders deeper down, named before the ones asked for
    } cases[] = {{"a folder of its files alone", 0},
                 {"a folder of a few rows besides", 10},
                 {"a folder of many rows besides", 3 * store::Connection::kMostRowsBeyondTheListing}};
    const FolderContent content = storeContent(1, 3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("/scans%1").arg(c.gone);
        {
            auto store = open();
            for (int i = 0; i < c.gone; ++i) {
                const QString n = QStringLiteral("%1").arg(i, 4, 10, QChar('0'));
                store->putRecord(folder + "/gone" + n + ".jpg", storeRecord(i));
                store->putFailure(folder + "/gone" + n + ".pdf", storeFailure(i));
                store->putRecord(folder + "/a/deep" + n + "/in.jpg", storeRecord(i));
                store->putContent(folder + "/a/deep" + n, content);
            }
            for (const char* name : {"x", "y"}) {
                store->putRecord(folder + QStringLiteral("/%1.jpg").arg(name), storeRecord(name[0]));
                store->putFailure(folder + QStringLiteral("/%1.pdf").arg(name), storeFailure(name[0]));
                store->putRecord(folder + QStringLiteral("/%1/in.jpg").arg(name), storeRecord(name[0]));
                store->putContent(folder + QStringLiteral("/%1").arg(name), content);
            }
            ASSERT_TRUE(store->flush());
        }
        RecordsStore store(data());
        const RecordsStore::InFolder in =
            store.inFolder(folder, {"x.jpg", "y.jpg", "x.pdf", "y.pdf", "new.jpg"}, {"x", "y", "new"});
        const auto sorted = [](QList<QByteArray> keys) {
            std::sort(keys.begin(), keys.end());
            return keys;
        };
        EXPECT_EQ(sorted(in.records.keys()), QList<QByteArray>({"x.jpg", "y.jpg"}));
        EXPECT_EQ(sorted(in.failures.keys()), QList<QByteArray>({"x.pdf", "y.pdf"}));
        EXPECT_EQ(sorted(in.subfolders.keys()), QList<QByteArray>({"x", "y"}));
        EXPECT_EQ(in.records.value("y.jpg").info.nPageCount, storeRecord('y').info.nPageCount);
        EXPECT_EQ(in.subfolders.value("y").inode, content.inode);
    }
}

// What a folder holds (its entries and bytes, with the folder as it was counted) reads back with its parent's rows,
// before its commit and after a restart, for a folder whose records the store keeps; a folder it keeps nothing of
// keeps no content either, and a content read is the one put last.
TEST_F(RecordsStoreTest, WhatAFolderHoldsReadsBackWithItsParent)
{
    keep("/scans/2026-12-01", 2);
    const FolderContent first = storeContent(2, 6000);
    FolderContent later = first;
    later.changedNs += 1000;
    later.entries = 3;
    later.bytes = 9000;
    FolderContent elsewhere = first;
    elsewhere.inode = 7;
    {
        auto store = open();
        ASSERT_TRUE(store->putContent("/scans/2026-12-01", first));
        ASSERT_TRUE(store->putContent("/scans/2026-12-01", later));
        ASSERT_TRUE(store->putContent("/scans/never-recorded", elsewhere));
        EXPECT_FALSE(store->putContent("/scans/2026-12-01", FolderContent()));
        const auto pending = store->inFolder("/scans", {}, {"2026-12-01", "never-recorded"}).subfolders;
        ASSERT_TRUE(pending.contains("2026-12-01"));
        EXPECT_EQ(pending.value("2026-12-01").entries, 3);
        ASSERT_TRUE(store->flush());
    }
    auto store = open();
    const auto read = store->inFolder("/scans", {}, {"2026-12-01", "never-recorded"}).subfolders;
    EXPECT_EQ(read.keys(), QList<QByteArray>({"2026-12-01"}));
    const FolderContent got = read.value("2026-12-01");
    EXPECT_EQ(got.device, later.device);
    EXPECT_EQ(got.inode, later.inode);
    EXPECT_EQ(got.changedNs, later.changedNs);
    EXPECT_EQ(got.entries, later.entries);
    EXPECT_EQ(got.bytes, later.bytes);
    // A folder deeper down is no folder of the root's.
    EXPECT_TRUE(store->inFolder("/", {}, {"scans", "2026-12-01"}).subfolders.isEmpty());
}

// A store damaged as a whole (its header overwritten, bytes of a page overwritten, cut short, no database at all) is
// set aside with a line in the debug log and a new one begun: its files are converted again, and the new one
// keeps what is put into it. Damage inside a page that no read meets is found by the integrity check, which reads
// the whole store: at the first start a week or more after the store was last found whole.
TEST_F(RecordsStoreTest, ADamagedStoreIsSetAsideAndANewOneBegun)
{
    LaterClock clock;
    const struct Case {
        const char* what;
        std::function<bool(QFile&, qint64 page)> damage;
    } cases[] = {
        {"its header overwritten", [](QFile& f, qint64) { return f.seek(0) && f.write(QByteArray(16, 'x')) == 16; }},
        {"bytes of a page overwritten, a week after its last check",
         [](QFile& f, qint64 page) { return f.seek(3 * page) && f.write(QByteArray(64, '\x5a')) == 64; }},
        {"cut short", [](QFile& f, qint64) { return f.resize(f.size() / 3); }},
        // SQLite reads its header but not its schema: "unsupported file format".
        {"its schema's format one SQLite does not know",
         [](QFile& f, qint64) { return f.seek(44) && f.write(QByteArray("\0\0\0\x09", 4)) == 4; }},
        {"no database",
         [](QFile& f, qint64) { return f.resize(0) && f.write("a text of the user's, not a database\n") > 0; }},
    };
    int setAside = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keep("/scans", 60);
        const qint64 page = std::atoll(sql("PRAGMA page_size").c_str());
        ASSERT_GT(page, 0);
        clock.moveOn(RecordsStore::kCheckEverySecs);
        ASSERT_FALSE(QFileInfo::exists(db("-wal")));
        QFile file(db());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(c.damage(file, page));
        file.close();
        const QByteArray damaged = scansvr_test::readAll(db());
        auto store = open();
        const QString aside = data() + "/." + RecordsStore::kName + ".set-aside-" + QString::number(setAside++);
        ASSERT_TRUE(kovrel_testing::waitForState("the damaged store set aside",
                                                 [&]() { return QFileInfo::exists(aside); }));
        EXPECT_EQ(scansvr_test::readAll(aside), damaged);
        EXPECT_TRUE(log().contains("begun anew, its files are converted again")) << log().toStdString();
        ASSERT_TRUE(kovrel_testing::waitForState("the new store empty", [&]() {
            return read(*store, "/scans").records.isEmpty();
        }));
        store->putRecord("/scans/new.jpg", storeRecord(1));
        ASSERT_TRUE(store->flush());
        store.reset();
        EXPECT_EQ(sql("PRAGMA integrity_check; SELECT count(*) FROM records"), "ok\n1\n");
        QFile::remove(db());
    }
}

// Whatever stands at the store's name or at a name SQLite opens beside it (its rollback journal, which it looks for
// at every first read, its log and the log's shared memory) that is not a private regular file of this user (a
// folder, a link to a file elsewhere, a fifo, a file of another user, of mode 0644, or of a second name) is set
// aside, told in the debug log, and the store works: begun anew when it stood at the database's name, kept when only
// at a companion's. Nothing is followed, nothing blocks.
TEST_F(RecordsStoreTest, WhatStandsAtTheStoresPlacesIsSetAside)
{
    const QString elsewhere = QString::fromStdString(folders.dir().file("elsewhere"));
    // A file at the place: the database's own where it stands there, else an empty one.
    const auto fileAt = [](const QString& at) {
        return QFileInfo::exists(at) || scansvr_test::writeAll(at, QByteArray());
    };
    const struct Object {
        const char* what;
        // Makes it at its place, which is free unless the object is a file and the database stands there.
        std::function<bool(const QString&)> make;
        bool file;  // made of the database's own file where that stands at the place
        bool folder;
    } objects[] = {
        {"a folder", [](const QString& at) { return QDir().mkpath(at + "/inside"); }, false, true},
        {"a link to a file elsewhere", [&](const QString& at) {
             return scansvr_test::writeAll(elsewhere, "the user's own file") && QFile::link(elsewhere, at);
         }, false, false},
        {"a fifo", [](const QString& at) { return mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }, false,
         false},
        {"a file of another user", [&](const QString& at) {
             return fileAt(at) &&
                    chown(QFile::encodeName(at).constData(), kovrel_testing::kOtherUid, kovrel_testing::kOtherUid) == 0;
         }, true, false},
        {"a file of mode 0644", [&](const QString& at) {
             return fileAt(at) && chmod(QFile::encodeName(at).constData(), 0644) == 0;
         }, true, false},
        {"a file of a second name", [&](const QString& at) {
             return fileAt(at) && chmod(QFile::encodeName(at).constData(), 0600) == 0 &&
                    link(QFile::encodeName(at).constData(), QFile::encodeName(elsewhere + "2").constData()) == 0;
         }, true, false},
    };
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        for (const Object& object : objects) {
            SCOPED_TRACE(std::string(object.what) + " at the store's name" + suffix);
            keep("/scans", 2);
            const QString at = db(suffix);
            const QString aside = data() + "/." + RecordsStore::kName + suffix + ".set-aside-0";
            // The object takes the database's place; a file holds the database's own bytes. The companions are not
            // there once the store has closed.
            if (*suffix == '\0' && !object.file) {
                ASSERT_TRUE(QFile::remove(at));
            }
            ASSERT_TRUE(object.make(at));
            {
                auto store = open();
                struct stat st;
                ASSERT_EQ(lstat(QFile::encodeName(aside).constData(), &st), 0) << aside.toStdString();
                EXPECT_EQ(S_ISDIR(st.st_mode), object.folder);
                EXPECT_TRUE(log().contains(QString(RecordsStore::kName) + suffix + " set aside as")) << log().toStdString();
                // Begun anew only when it stood at the database's own name.
                EXPECT_EQ(read(*store, "/scans").records.size(), *suffix == '\0' ? 0 : 2);
                EXPECT_TRUE(store->putRecord("/scans/new.jpg", storeRecord(9)));
                EXPECT_TRUE(store->flush());
            }
            EXPECT_EQ(sql("SELECT count(*) FROM records WHERE name = CAST('new.jpg' AS BLOB)"), "1\n");
            struct stat made;
            ASSERT_EQ(lstat(QFile::encodeName(db()).constData(), &made), 0);
            EXPECT_EQ(made.st_mode & 07777, 0600u);
            // The user's file a link named is as it was (only a link makes one there).
            if (QFileInfo::exists(elsewhere)) {
                EXPECT_EQ(scansvr_test::readAll(elsewhere), "the user's own file");
            }
            // Clean for the next case.
            for (const QString& name : QDir(data()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                if (name.contains(RecordsStore::kName)) {
                    QDir(data() + "/" + name).removeRecursively();
                    QFile::remove(data() + "/" + name);
                }
            }
            QFile::remove(elsewhere);
            QFile::remove(elsewhere + "2");
            QFile::remove(data() + "/KovrelScanServerLog.txt");
        }
    }
}

// Killed with SIGKILL while it commits in a loop, at several moments (right after a commit it told, and once the
// next commit has begun to write), a store holds at least every change it said was committed, and passes the
// integrity check.
TEST_F(RecordsStoreTest, AKillWhileItCommitsLeavesEveryCommittedChange)
{
    const std::string child = kovrel_testing::programPath("scansvr_records_store_child");
    const std::string folder = QFile::encodeName(data()).toStdString();
    for (int moment : {1, 3, 7, 15, 40}) {
        for (const bool writing : {false, true}) {
            SCOPED_TRACE(std::to_string(moment) + (writing ? ", writing" : ""));
            scansvr_test::Background committing({child, folder, "/scans"});
            // No earlier line ends in the line of this moment: the child has said it is committed.
            ASSERT_TRUE(committing.waitForOutput(std::to_string(moment) + "\n", scansvr_test::kProcessWaitMs));
            if (writing) {
                // The next commit's first write changes the log's (or the database's) time.
                const Stamp database = stampOf(db());
                const Stamp log = stampOf(db("-wal"));
                EXPECT_TRUE(kovrel_testing::waitForState("the child writing its next commit", [&]() {
                    return !(stampOf(db()) == database) || !(stampOf(db("-wal")) == log);
                }, 10000, 0));
            }
            committing.killNow();
            auto store = open();
            const auto records = read(*store, "/scans").records;
            for (int i = 1; i <= moment; ++i)
                EXPECT_TRUE(records.contains(QByteArray("scan") + QByteArray::number(i) + ".jpg")) << i;
            std::cout << "killed after " << moment << " commits" << (writing ? " while it wrote the next" : "")
                      << ": " << records.size() << " records\n";
            store.reset();
            EXPECT_EQ(sql("PRAGMA integrity_check"), "ok\n");
            QFile::remove(db());
        }
    }
}

// Past a budget (a small one handed in), the records used longest ago go: a folder touched since stays, and the
// running total stays within the budget.
TEST_F(RecordsStoreTest, PastTheBudgetTheRecordsUsedLongestAgoGo)
{
    RecordsStore::Limits limits;
    limits.records = 80 * 1024;  // about 24 records of 3 KB thumbnails
    auto store = open(limits);
    for (int i = 0; i < 10; ++i)
        store->putRecord(QStringLiteral("/a/scan%1.jpg").arg(i), storeRecord(i));
    ASSERT_TRUE(store->flush());
    for (int i = 0; i < 10; ++i)
        store->putRecord(QStringLiteral("/b/scan%1.jpg").arg(i), storeRecord(i));
    ASSERT_TRUE(store->flush());
    // /a is listed again: its records are used after /b's.
    store->touch("/a");
    for (int i = 0; i < 10; ++i)
        store->putRecord(QStringLiteral("/c/scan%1.jpg").arg(i), storeRecord(i));
    ASSERT_TRUE(store->flush());
    const int a = read(*store, "/a").records.size();
    const int b = read(*store, "/b").records.size();
    const int c = read(*store, "/c").records.size();
    std::cout << "kept of /a, /b, /c: " << a << ", " << b << ", " << c << "\n";
    EXPECT_EQ(a, 10);
    EXPECT_EQ(c, 10);
    EXPECT_LT(b, 10);
    EXPECT_EQ(sql("SELECT bytes <= 81920 FROM totals WHERE id = 1"), "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM folders"), b > 0 ? "3\n" : "2\n");
}

// flush() commits at once what was handed over (the clock stands: nothing is due by itself), and what a start
// reads and touches without a change writes nothing: the database's size and time stay, and no log grows.
TEST_F(RecordsStoreTest, AFlushCommitsAtOnceAndAStartThatChangesNothingWritesNothing)
{
    StoppedClock clock;
    {
        auto store = open();
        for (int i = 0; i < 5; ++i)
            store->putRecord(QStringLiteral("/scans/scan%1.jpg").arg(i), storeRecord(i));
        EXPECT_EQ(read(*store, "/scans").records.size(), 5);
        EXPECT_EQ(sql("SELECT count(*) FROM records"), "0\n");
        ASSERT_TRUE(store->flush()) << log().toStdString();
        EXPECT_EQ(sql("SELECT count(*) FROM records"), "5\n");
    }
    const Stamp before = stampOf(db());
    ASSERT_FALSE(QFileInfo::exists(db("-wal")));
    for (int start = 0; start < 2; ++start) {
        auto store = open();
        EXPECT_EQ(read(*store, "/scans").records.size(), 5);
        EXPECT_TRUE(store->inFolder("/scans", {"scan1.jpg"}, {}).records.contains("scan1.jpg"));
        store->touch("/scans");
        EXPECT_TRUE(store->flush());
        EXPECT_EQ(stampOf(db("-wal")).size, 0);
    }
    EXPECT_TRUE(stampOf(db()) == before);
    EXPECT_FALSE(QFileInfo::exists(db("-wal")));

    // A change handed over while the store opens is read, and committed, after what the store held.
    RecordsStore store(data());
    store.putRecord("/scans/new.jpg", storeRecord(9));
    EXPECT_EQ(read(store, "/scans").records.size(), 6);
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(sql("SELECT count(*) FROM records"), "6\n");
}

// The records files of versions 1, 2 and 3 are read into the store once, then set aside and never read again.
TEST_F(RecordsStoreTest, TheRecordsFilesOfTheEarlierVersionsAreReadOnceAndSetAside)
{
    const auto earlier = [](quint32 version) {
        RecordsFilePayload p;
        p.version = version;
        p.u32(2);
        p.record("/scans/a.jpg");
        p.record("/scans/b.jpg");
        p.u32(1);
        p.text("/scans/broken.pdf");
        p.failure(9);
        return recordsFileOf(p);
    };
    OldRecords third;
    for (const char* name : {"a", "b"})
        third.records.put(QStringLiteral("/scans/%1.jpg").arg(name), scansvr_test::storeFacts(name[0]),
                          storeRecord(name[0]).info, storeRecord(name[0]).thumbnail);
    third.failures.insert("/scans/broken.pdf", storeFailure(1));
    const struct Case {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"version 1", earlier(1)},
        {"version 2", earlier(2)},
        {"version 3", RecordsFileWriter::encode(third)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString old = data() + "/" + OldRecordsFile::kName;
        ASSERT_TRUE(RecordsFileWriter::write(old, c.file));
        const QString imported = data() + "/." + OldRecordsFile::kName + ".imported-0";
        for (int start = 0; start < 2; ++start) {
            auto store = open();
            const auto records = read(*store, "/scans").records;
            EXPECT_EQ(records.size(), 2);
            EXPECT_TRUE(records.contains("a.jpg") && records.contains("b.jpg"));
            EXPECT_TRUE(read(*store, "/scans").failures.contains("broken.pdf"));
            EXPECT_FALSE(QFileInfo::exists(old));
            EXPECT_EQ(scansvr_test::readAll(imported), c.file);
            EXPECT_EQ(log().count("read into the store"), 1);
        }
        QFile::remove(db());
        QFile::remove(imported);
        QFile::remove(data() + "/KovrelScanServerLog.txt");
    }
}

// A store on a small disk (a tmpfs in this program's own mount namespace): a commit that would take the uploads'
// reserve does not run, a later change does not write without the room either, and once the room is freed the
// changes are committed without another change or a flush.
TEST_F(RecordsStoreTest, ACommitWaitsForTheRoomAboveTheReserve)
{
    if (!kovrel_testing::inSandbox())
        GTEST_SKIP() << kovrel_testing::sandboxFailure();
    const QString disk = data() + "/disk";
    const scansvr_test::Tmpfs tmpfs(disk, "size=64m,mode=0700");
    ASSERT_TRUE(tmpfs.mounted());
    const QString switchFile = data() + "/kovrelscanserver.conf";
    scansvr_test::useDataFolder(QFile::encodeName(disk).toStdString());
    ASSERT_TRUE(QFile::copy(switchFile, disk + "/kovrelscanserver.conf"));

    auto store = open();
    store->putRecord("/scans/a.jpg", storeRecord(1));
    ASSERT_TRUE(store->flush());
    // 64 KiB left above the reserve: less than a commit of a record takes, generously counted.
    const qint64 above = freeBytesOf(disk);
    ASSERT_GT(above, 64 * 1024);
    ASSERT_TRUE(scansvr_test::writeAll(disk + "/.filler", QByteArray(int(above - 64 * 1024), 'x')));
    const Stamp database = stampOf(db());
    const Stamp wal = stampOf(db("-wal"));
    store->putRecord("/scans/b.jpg", storeRecord(2));
    EXPECT_FALSE(store->flush());
    EXPECT_TRUE(log().contains("do not fit above the uploads' reserve")) << log().toStdString();
    store->putRecord("/scans/c.jpg", storeRecord(3));
    EXPECT_FALSE(store->flush());
    EXPECT_TRUE(stampOf(db()) == database);
    EXPECT_TRUE(stampOf(db("-wal")) == wal);
    EXPECT_GE(freeBytesOf(disk), 0);
    // Read as handed over all the same.
    EXPECT_EQ(read(*store, "/scans").records.size(), 3);

    ASSERT_TRUE(QFile::remove(disk + "/.filler"));
    EXPECT_TRUE(kovrel_testing::waitForState("the changes committed once the room is back", [&]() {
        return sql("SELECT count(*) FROM records") == "3\n";
    }, 60000, 200));
    store.reset();
    scansvr_test::useDataFolder(folders.dir().path());
}

// A commit that fails for another cause than room (the database locked by another connection that holds its write
// lock) is tried again after pauses that double from the first, at most kMostTries times on the clock in use; then
// a change tries again, and is committed once the lock is gone.
TEST_F(RecordsStoreTest, AFailedCommitIsTriedAgainBoundedAndSpaced)
{
    keep("/scans", 1);
    // Found whole just now: no integrity check runs beside the tries, its wake-ups and its own tries to keep its
    // time (which the lock refuses too) apart from the pauses counted.
    ASSERT_EQ(sql("UPDATE state SET checked = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = 1"), "");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db()).constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    PassingClock clock;
    auto store = open();
    // The change's own batch time starts the tries, not a flush: a flush commits at once, even within a pause, and
    // this clock passes a batch time at once, so a flush could come after the first try and take a pause's place.
    store->putRecord("/scans/b.jpg", storeRecord(2));
    ASSERT_TRUE(kovrel_testing::waitForState("the tries given up",
                                             [&]() { return log().contains("tried again at the next change"); }));
    EXPECT_EQ(log().count("commit failed"), RecordsStore::kMostTries);
    // The pauses before the tries again, among the store's others: each double the one before.
    std::vector<std::uint32_t> tries;
    for (std::uint32_t pause : clock.pauses()) {
        if (pause >= RecordsStore::kFirstPauseMs)
            tries.push_back(pause);
    }
    ASSERT_EQ(int(tries.size()), RecordsStore::kMostTries - 1);
    for (size_t i = 0; i < tries.size(); ++i)
        EXPECT_EQ(tries[i], std::uint32_t(RecordsStore::kFirstPauseMs << i)) << i;

    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    store->putRecord("/scans/c.jpg", storeRecord(3));
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(log().count("commit failed"), RecordsStore::kMostTries);
    EXPECT_EQ(sql("SELECT count(*) FROM records"), "3\n");
}

// A store another program holds (in exclusive locking mode) is tried again while the run goes on, after pauses that
// double, and the debug log says so; the changes handed over meanwhile are read as handed over, and committed once it
// opens.
TEST_F(RecordsStoreTest, ABusyStoreIsTriedAgainSpacedAndTakesTheChangesOnceItOpens)
{
    keep("/scans", 2);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db()).constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr, nullptr),
              SQLITE_OK);
    PassingClock clock;
    RecordsStore store(data());
    store.putRecord("/scans/new.jpg", storeRecord(9));
    EXPECT_FALSE(store.flush());
    EXPECT_EQ(read(store, "/scans").records.keys(), QList<QByteArray>({"new.jpg"}));
    ASSERT_TRUE(kovrel_testing::waitForState("a second try", [&]() { return log().contains("not usable (try 2 of"); }));
    EXPECT_TRUE(log().contains("busy")) << log().toStdString();
    sqlite3_close(holder);
    ASSERT_TRUE(kovrel_testing::waitForState("the store opened", [&]() { return log().contains("opened after"); }));
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(sql("SELECT count(*) FROM records"), "3\n");
    EXPECT_EQ(read(store, "/scans").records.size(), 3);
    std::vector<std::uint32_t> tries;
    for (std::uint32_t pause : clock.pauses()) {
        if (pause >= RecordsStore::kFirstPauseMs)
            tries.push_back(pause);
    }
    ASSERT_GE(tries.size(), 2u);
    EXPECT_EQ(tries[0], std::uint32_t(RecordsStore::kFirstPauseMs));
    EXPECT_EQ(tries[1], std::uint32_t(RecordsStore::kFirstPauseMs * 2));
}

// A store the user's own hands changed (a trigger that never ends, a view in place of a table, a trigger of the
// store's own name that counts nothing, a column more, an index or a table of another's) is checked whole at the open
// against the schema the receiver makes: it costs its set-aside, never a hang; the store begun anew works.
TEST_F(RecordsStoreTest, ACraftedStoreCostsItsSetAsideNeverAHang)
{
    const struct Case {
        const char* what;
        std::string craft;
    } cases[] = {
        {"a trigger that never ends",
         "CREATE TRIGGER spin AFTER INSERT ON records BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 "
         "UNION ALL SELECT x + 1 FROM c) SELECT x FROM c); END"},
        {"a view in place of its records",
         "DROP TABLE records; CREATE VIEW records(id, folder, name) AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
         "SELECT x + 1 FROM c) SELECT x, x, x FROM c"},
        {"a trigger of the store's own name that counts nothing",
         "DROP TRIGGER record_added; CREATE TRIGGER record_added AFTER INSERT ON records BEGIN SELECT 1; END"},
        {"its records with a column more", "ALTER TABLE records ADD COLUMN extra INTEGER"},
        {"an index of another's", "CREATE INDEX records_by_size ON records(size)"},
        {"a table of another's", "CREATE TABLE notes(x)"},
    };
    int setAside = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keep("/scans", 2);
        ASSERT_EQ(sql(c.craft), "");
        {
            auto store = open();
            const QString aside = data() + "/." + RecordsStore::kName + ".set-aside-" + QString::number(setAside++);
            EXPECT_TRUE(QFileInfo::exists(aside)) << log().toStdString();
            EXPECT_TRUE(read(*store, "/scans").records.isEmpty());
            store->putRecord("/scans/new.jpg", storeRecord(1));
            ASSERT_TRUE(store->flush());
        }
        EXPECT_EQ(sql("SELECT count(*) FROM records"), "1\n");
        EXPECT_TRUE(log().contains("begun anew, its files are converted again"));
        QFile::remove(db());
    }
}

// A statement of the store does bounded work in a step: a store whose totals claim far more than its budget drops
// at most kMostDropsPerWrite records a write; with the bound of work made small, the same store's eviction goes past
// it, and the store is set aside and begun anew instead of working on: the changes are committed to the new one.
TEST_F(RecordsStoreTest, AStatementPastItsBoundOfWorkCostsTheStoreNeverAHang)
{
    const auto craft = [&]() {
        QFile::remove(db());
        keep("/scans", 2);
        return sql("INSERT INTO records(folder, name, used) SELECT (SELECT id FROM folders WHERE path = "
                   "CAST('/scans' AS BLOB)), CAST('crafted' || x AS BLOB), x FROM (WITH RECURSIVE c(x) AS (SELECT 1 "
                   "UNION ALL SELECT x + 1 FROM c LIMIT 50000) SELECT x FROM c); "
                   "UPDATE totals SET bytes = 1000000000000 WHERE id = 1");
    };
    ASSERT_EQ(craft(), "");
    {
        auto store = open();
        store->putRecord("/elsewhere/new.jpg", storeRecord(1));
        ASSERT_TRUE(store->flush());
    }
    EXPECT_EQ(sql("SELECT count(*) FROM records"),
              std::to_string(50000 + 2 + 1 - store::Connection::kMostDropsPerWrite) + "\n");

    ASSERT_EQ(craft(), "");
    RecordsStore::Limits small;
    small.stepWork = 10;
    {
        auto store = open(small);
        store->putRecord("/elsewhere/new.jpg", storeRecord(1));
        EXPECT_TRUE(kovrel_testing::waitForState("the store set aside and the change committed to a new one", [&]() {
            return QFileInfo::exists(data() + "/." + RecordsStore::kName + ".set-aside-0") && store->flush();
        }));
    }
    EXPECT_TRUE(log().contains("a statement went past its bound of work")) << log().toStdString();
    EXPECT_EQ(sql("SELECT count(*) FROM records"), "1\n");
}

// Set-asides of one place are bounded: the store set aside again and again keeps the newest kMostSetAsides of them,
// the oldest removed first, and it can always be set aside once more.
TEST_F(RecordsStoreTest, SetAsidesAreBoundedTheOldestGoFirst)
{
    constexpr int kTimes = store::StoreFiles::kMostSetAsides + 3;
    const auto asides = [&]() {
        return QDir(data()).entryList({"." + QString(RecordsStore::kName) + ".set-aside-*"},
                                      QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    };
    for (int time = 0; time < kTimes; ++time) {
        SCOPED_TRACE(time);
        keep("/scans", 1);
        ASSERT_TRUE(scansvr_test::writeAll(db(), "a text of the user's, not a database\n"));
        auto store = open();
        EXPECT_TRUE(QFileInfo::exists(data() + "/." + RecordsStore::kName + ".set-aside-" + QString::number(time)));
        EXPECT_LE(asides().size(), store::StoreFiles::kMostSetAsides);
        store.reset();
        QFile::remove(db());
    }
    QStringList newest;
    for (int time = kTimes - store::StoreFiles::kMostSetAsides; time < kTimes; ++time)
        newest << "." + QString(RecordsStore::kName) + ".set-aside-" + QString::number(time);
    EXPECT_EQ(asides(), newest);
}

// An integrity check that finds the store whole is kept at once, though nothing changes: the starts that follow
// within a week neither check the store again nor write anything.
TEST_F(RecordsStoreTest, APassingCheckIsKeptAtOnce)
{
    LaterClock clock;
    keep("/scans", 3);
    const std::string first = sql("SELECT checked FROM state");
    clock.moveOn(RecordsStore::kCheckEverySecs);
    {
        auto store = open();
        EXPECT_TRUE(kovrel_testing::waitForState("the check's time kept", [&]() {
            return std::atoll(sql("SELECT checked FROM state").c_str()) >= std::atoll(first.c_str()) +
                                                                              RecordsStore::kCheckEverySecs;
        }));
    }
    const Stamp before = stampOf(db());
    ASSERT_FALSE(QFileInfo::exists(db("-wal")));
    {
        auto store = open();
        EXPECT_EQ(read(*store, "/scans").records.size(), 3);
    }
    EXPECT_TRUE(stampOf(db()) == before);
    EXPECT_FALSE(QFileInfo::exists(db("-wal")));
}

// A store of each earlier version (its folders and state of that version, written with the sqlite3 tool as it held
// them) is upgraded at the open, its records, failures and folders kept, to exactly the schema a new store has; the
// debug log says so. A store of a newer version or of another kind is set aside and begun anew.
TEST_F(RecordsStoreTest, AStoreOfEachEarlierVersionIsUpgradedItsRecordsKept)
{
    // The tables of the earlier versions that the later ones changed, as those versions made them.
    const std::string version2 =
        "PRAGMA legacy_alter_table=ON; BEGIN; "
        "ALTER TABLE folders RENAME TO folders_now; "
        "CREATE TABLE folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE, used INTEGER NOT NULL DEFAULT 0); "
        "INSERT INTO folders SELECT id, path, used FROM folders_now; DROP TABLE folders_now; "
        "CREATE INDEX folders_by_use ON folders(used); "
        "ALTER TABLE state RENAME TO state_now; "
        "CREATE TABLE state(id INTEGER PRIMARY KEY, committed INTEGER NOT NULL); "
        "INSERT INTO state SELECT id, committed FROM state_now; DROP TABLE state_now; "
        "PRAGMA user_version=2; COMMIT;";
    const std::string version1 =
        version2 +
        "PRAGMA legacy_alter_table=ON; BEGIN; DROP INDEX folders_by_use; "
        "ALTER TABLE folders RENAME TO folders_now; "
        "CREATE TABLE folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE); "
        "INSERT INTO folders SELECT id, path FROM folders_now; DROP TABLE folders_now; "
        "CREATE INDEX records_by_use ON records(used); PRAGMA user_version=1; COMMIT;";
    // A new store's objects, to compare with.
    const QString fresh = data() + "/fresh";
    ASSERT_TRUE(QDir().mkpath(fresh));
    { RecordsStore(fresh).flush(); }
    const std::string objects = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name";
    const struct Case {
        const char* what;
        std::string make;
        bool kept;
        const char* said;
    } cases[] = {
        {"version 1", version1, true, "upgraded from version 1 to"},
        {"version 2", version2, true, "upgraded from version 2 to"},
        {"a newer version", "PRAGMA user_version=" + std::to_string(store::kVersion + 1), false,
         "which this program does not know"},
        {"another kind", "PRAGMA application_id=7", false, "a database of another kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : QDir(data()).entryList({"*" + QString(RecordsStore::kName) + "*"},
                                                          QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(data() + "/" + name);
        QFile::remove(data() + "/KovrelScanServerLog.txt");
        {
            auto store = open();
            for (int i = 0; i < 3; ++i)
                store->putRecord(QStringLiteral("/scans/scan%1.jpg").arg(i), storeRecord(i));
            store->putFailure("/scans/broken.pdf", storeFailure(1));
            FolderContent content;
            content.inode = 99;
            content.changedNs = 1700000000123456789;
            content.entries = 4;
            content.bytes = 12000;
            store->putContent("/scans", content);
            ASSERT_TRUE(store->flush());
        }
        ASSERT_EQ(sql(c.make), "");
        auto store = open();
        EXPECT_TRUE(log().contains(c.said)) << log().toStdString();
        const auto read = RecordsStoreTest::read(*store, "/scans");
        EXPECT_EQ(read.records.size(), c.kept ? 3 : 0);
        EXPECT_EQ(read.failures.contains("broken.pdf"), c.kept);
        store.reset();
        EXPECT_EQ(sql(objects), sql(objects, fresh));
        EXPECT_EQ(sql("PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(QFileInfo::exists(data() + "/." + RecordsStore::kName + ".set-aside-0"), !c.kept);
    }
}

// A log and its shared memory without their database (another store's, left when its database went) are set aside
// before a new database is made: the new store does not take their pages for its own.
TEST_F(RecordsStoreTest, ALogWithoutItsDatabaseIsSetAsideNotTakenOver)
{
    const QString held = data() + "/held";
    {
        auto store = open();
        store->putRecord("/scans/a.jpg", storeRecord(1));
        store->putRecord("/scans/b.jpg", storeRecord(2));
        ASSERT_TRUE(store->flush());
        // Copied by another program while the store is open: its committed pages are in its log.
        std::string out;
        ASSERT_EQ(kovrel_testing::runProgram({"cp", QFile::encodeName(db("-wal")).toStdString(),
                                              QFile::encodeName(held + "-wal").toStdString()},
                                             &out),
                  0)
            << out;
        ASSERT_EQ(kovrel_testing::runProgram({"cp", QFile::encodeName(db("-shm")).toStdString(),
                                              QFile::encodeName(held + "-shm").toStdString()},
                                             &out),
                  0)
            << out;
    }
    ASSERT_GT(QFileInfo(held + "-wal").size(), 0);
    ASSERT_TRUE(QFile::remove(db()));
    ASSERT_TRUE(QFile::rename(held + "-wal", db("-wal")));
    ASSERT_TRUE(QFile::rename(held + "-shm", db("-shm")));
    auto store = open();
    EXPECT_TRUE(read(*store, "/scans").records.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(data() + "/." + RecordsStore::kName + "-wal.set-aside-0"));
    EXPECT_TRUE(QFileInfo::exists(data() + "/." + RecordsStore::kName + "-shm.set-aside-0"));
    EXPECT_TRUE(log().contains("without its database")) << log().toStdString();
}

}  // namespace
