// The records the browser keeps across runs, as the file system changes under them: a file rewritten in place with
// its modification time put back is opened again, a commit that would take the uploads' reserve leaves the store as
// it was and is made once the room is back, and whatever stands in the records store's places is set aside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "BrowserSupport.h"
#include "Common/StringTable.h"
#include "Common/WorkSpace.h"
#include "Gui/FileListWidget.h"
#include "Records/RecordsStore.h"
#include "RecordsFileWriter.h"
#include "Records/OldRecordsFile.h"
#include "ModalAnswer.h"
#include "OpenCounts.h"
#include "RecordsStoreSupport.h"
#include "StoreProbe.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/TestEnv.h"
#include "testing/TempDir.h"

using scansvr_test::makeJpeg;
using scansvr_test::readAll;
using scansvr_test::waitFor;
using scansvr_test::writeAll;

namespace {

using RecordsKept = scansvr_test::ReceiverTest;

using BoxTexts = scansvr_test::MessageBoxTexts;

// Writes bytes over the file at path in place (the same inode, the same size) and puts its access and modification
// times back as they were.
::testing::AssertionResult rewriteInPlace(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before;
    if (stat(name.constData(), &before) != 0 || before.st_size != bytes.size())
        return ::testing::AssertionFailure() << "not a file of " << bytes.size() << " bytes";
    const int fd = open(name.constData(), O_WRONLY);
    if (fd < 0)
        return ::testing::AssertionFailure() << "not opened";
    const bool written = pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after;
    if (!written || utimensat(AT_FDCWD, name.constData(), times, 0) != 0 || stat(name.constData(), &after) != 0)
        return ::testing::AssertionFailure() << "not rewritten";
    if (after.st_ino != before.st_ino || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        return ::testing::AssertionFailure() << "not in place with its time put back";
    return ::testing::AssertionSuccess();
}

// A file rewritten in place with the same size and its modification time put back is another file to the browser:
// a scan that had failed and is now whole is opened and shown, and a shown one that is now damaged is opened again
// and refused with a box, whether it changed while the program ran or while it was down (the records store then
// knew it as it was).
TEST_F(RecordsKept, AFileRewrittenInPlaceWithItsTimePutBackIsOpenedAgain)
{
    const QString sample = r->in("sample.jpg");
    ASSERT_TRUE(makeJpeg(sample, 300, 400, false, 100));
    const QByteArray whole = readAll(sample);
    const QByteArray damaged(whole.size(), 'x');
    const struct Case {
        const char* what;
        const char* name;
        bool wholeFirst;
        bool whileDown;
    } cases[] = {
        {"damaged, then whole, while it runs", "a.jpg", false, false},
        {"damaged, then whole, while it is down", "b.jpg", false, true},
        {"whole, then damaged, while it runs", "c.jpg", true, false},
        {"whole, then damaged, while it is down", "d.jpg", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = r->root(QString::fromLatin1(c.name).left(1));
        QDir().mkpath(folder);
        const QString path = folder + "/" + c.name;
        ASSERT_TRUE(writeAll(path, c.wholeFirst ? whole : damaged));
        BoxTexts boxes;
        browser()->model()->SetCurrentDir(folder, false);
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(r->rows(), c.wholeFirst ? QStringList({c.name}) : QStringList());
        EXPECT_EQ(boxes.texts.size(), c.wholeFirst ? 0 : 1);
        const QByteArray now = c.wholeFirst ? damaged : whole;
        resetOpenings();
        if (c.whileDown) {
            r->restart(true, [&]() { ASSERT_TRUE(rewriteInPlace(path, now)); });
            browser()->model()->SetCurrentDir(folder, false);
        } else {
            ASSERT_TRUE(rewriteInPlace(path, now));
            browser()->model()->Refresh(false);
        }
        ASSERT_TRUE(r->idle());
        std::cout << c.what << ": opened again " << openingsOf(path) << " times, rows "
                  << r->rows().join(",").toStdString() << ", boxes " << boxes.texts.size() << "\n";
        EXPECT_EQ(openingsOf(path), 1);
        EXPECT_EQ(r->rows(), c.wholeFirst ? QStringList() : QStringList({c.name}));
        EXPECT_EQ(boxes.texts, QStringList({GetString(51)}));
        // The records store knows it as it is now.
        const scansvr_test::StoreProbe probe(r->data());
        const ::testing::AssertionResult recorded =
            scansvr_test::waitServed("the store knowing the file as it is now", [&]() {
                FileRecord record;
                KeptFailure failure;
                return probe.record(path, &record) == !c.wholeFirst && probe.failure(path, &failure) == c.wholeFirst;
            }, 30000);
        EXPECT_TRUE(recorded);
    }
}

// A scan folder on a file system that comes back with another device number is known again: an overlay mounted
// again (its files keep their numbers) and an exFAT stick over FUSE plugged in again (its files are numbered anew).
// None of its files is converted again; a file rewritten in place meanwhile with its modification time put back
// still is, where the file system keeps its change time (the overlay).
TEST_F(RecordsKept, AFolderOnAFileSystemMountedAgainIsKnownAgain)
{
    if (!kovrel_testing::inSandbox())
        GTEST_SKIP() << kovrel_testing::sandboxFailure();
    const QString disk = r->root("disk");
    const QString layers = r->data("layers");
    const scansvr_test::Tmpfs layersDisk(layers, "size=32m,mode=0700");
    ASSERT_TRUE(layersDisk.mounted());
    kovrel_testing::TempDir images("kovrel-exfat");
    const std::string image = images.file("stick.img");
    scansvr_test::OverlayMount overlay;
    scansvr_test::ExfatMount stick;
    const struct Case {
        const char* what;
        // Mounts the file system (again, when again: with another device number).
        std::function<std::string(bool again)> mount;
        std::function<void()> unmount;
        bool changeTimeKept;
        std::string missing;
    } cases[] = {
        {"an overlay mounted again",
         [&](bool) { return overlay.mount(layers + "/lower", layers + "/upper", layers + "/work", disk); },
         [&]() { overlay.unmount(); }, true, std::string()},
        {"an exFAT stick plugged in again", [&](bool again) { return stick.mount(image, disk.toStdString(), again); },
         [&]() { stick.unmount(); }, false, scansvr_test::ExfatMount::missing()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.missing.empty()) {
            std::cout << c.what << ": skipped, " << c.missing << "\n";
            continue;
        }
        if (!c.changeTimeKept) {
            ASSERT_EQ(stick.make(image), "");
        }
        ASSERT_EQ(c.mount(false), "");
        const QStringList names = {"a.jpg", "b.jpg", "c.jpg"};
        for (const QString& name : names)
            ASSERT_TRUE(makeJpeg(disk + "/" + name, 120, 160, name == "c.jpg", 100));
        const auto rowsSorted = [&]() {
            QStringList rows = r->rows();
            rows.sort();
            return rows;
        };
        browser()->model()->SetCurrentDir(disk, false);
        ASSERT_TRUE(r->idle());
        ASSERT_EQ(rowsSorted(), names);
        struct stat before;
        ASSERT_EQ(stat(QFile::encodeName(disk + "/a.jpg").constData(), &before), 0);
        // Down while the file system goes and comes back; its number taken meanwhile (an overlay's by a tmpfs, a
        // stick's loop device by another), so that it comes back with another.
        std::optional<scansvr_test::Tmpfs> taker;
        std::string mounted;
        r->restart(true, [&]() {
            c.unmount();
            taker.emplace(r->data("taker"), "size=1m");
            if (c.changeTimeKept) {
                // c.jpg rewritten in place beneath the overlay: other bytes of its size, its times put back.
                const QString beneath = layers + "/upper/c.jpg";
                const QByteArray bytes = readAll(beneath);
                QByteArray other = bytes;
                other[other.size() / 2] = char(other.at(other.size() / 2) ^ 0x55);
                EXPECT_TRUE(rewriteInPlace(beneath, other));
            }
            mounted = c.mount(true);
        });
        ASSERT_EQ(mounted, "");
        struct stat after;
        ASSERT_EQ(stat(QFile::encodeName(disk + "/a.jpg").constData(), &after), 0);
        ASSERT_NE(after.st_dev, before.st_dev) << "the file system came back with its number";
        resetOpenings();
        browser()->model()->SetCurrentDir(disk, false);
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(rowsSorted(), names);
        std::cout << c.what << ": device " << before.st_dev << " then " << after.st_dev << ", opened again: a "
                  << openingsOf(disk + "/a.jpg") << ", b " << openingsOf(disk + "/b.jpg") << ", c "
                  << openingsOf(disk + "/c.jpg") << "\n";
        EXPECT_EQ(openingsOf(disk + "/a.jpg"), 0);
        EXPECT_EQ(openingsOf(disk + "/b.jpg"), 0);
        EXPECT_EQ(openingsOf(disk + "/c.jpg"), c.changeTimeKept ? 1 : 0);
        browser()->model()->SetCurrentDir(r->root(), false);
        ASSERT_TRUE(r->idle());
        c.unmount();
        taker.reset();
    }
}

// Files under deep folders named in GBK (15 levels) or Latin-1 (6 levels), paths of about 1,850 and 1,480 bytes: a
// restart opens none of them again, neither the 10 scans nor the damaged file, whose box is not shown again, and the
// records store is used as it was.
TEST_F(RecordsKept, ARestartAfterFilesUnderDeepFoldersOpensNothingAgain)
{
    const QString tiny = r->in("tiny.jpg");
    ASSERT_TRUE(makeJpeg(tiny, 64, 48, false, 100));
    const QByteArray scan = readAll(tiny);
    const struct Case {
        const char* what;
        QByteArray unit;  // a folder's name is made of it
        int levels, levelBytes;
    } cases[] = {
        {"15 GBK folders", "\xc9\xa8\xc3\xe8\xbc\xfe", 15, 120},  // "扫描件"
        {"6 Latin-1 folders", "\xc4\xd6\xdc\xe4\xf6\xfc\xdf\xe9", 6, 240},  // "ÄÖÜäöüßé"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray folder = QFile::encodeName(r->root());
        for (int level = 0; level < c.levels; ++level)
            folder += '/' + c.unit.repeated(c.levelBytes / c.unit.size());
        const QString deep = QFile::decodeName(folder);
        ASSERT_TRUE(QDir().mkpath(deep));
        QStringList files;
        for (int i = 1; i <= 10; ++i)
            files.append(deep + QStringLiteral("/scan%1.jpg").arg(i));
        files.append(deep + "/damaged.jpg");
        for (const QString& file : files)
            ASSERT_TRUE(writeAll(file, file.endsWith("damaged.jpg") ? QByteArray(scan.size(), 'x') : scan));
        BoxTexts boxes;
        browser()->model()->SetCurrentDir(deep, false);
        ASSERT_TRUE(r->idle());
        ASSERT_EQ(r->rows().size(), 10);
        ASSERT_EQ(boxes.texts.size(), 1);

        resetOpenings();
        r->restart(true);
        browser()->model()->SetCurrentDir(deep, false);
        ASSERT_TRUE(r->idle());
        int openings = 0;
        for (const QString& file : files)
            openings += openingsOf(file);
        const bool readWhole = !r->log().contains("set aside") && !r->log().contains("not usable");
        std::cout << c.what << " (a path of " << QFile::encodeName(files.first()).size() << " bytes): records store "
                  << (readWhole ? "read" : "not used") << "; after a restart " << openings << " of " << files.size()
                  << " files opened again, " << boxes.texts.size() - 1 << " boxes shown again\n";
        EXPECT_TRUE(readWhole);
        EXPECT_EQ(openings, 0);
        EXPECT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(r->rows().size(), 10);
        browser()->model()->SetCurrentDir(r->root(), false);
        ASSERT_TRUE(r->idle());
    }
}

// A folder's row shows what the folder holds now, also after a restart, when the count the store kept of it is old:
// a file that came into it while the receiver was down, or went, counts; a file changed in place in a folder of
// nothing else changed is the one thing the kept count misses. The rows of the folders are checked as the table shows
// them (entries as pages, the files' bytes as the size).
TEST_F(RecordsKept, AFolderRowShowsWhatTheFolderHoldsNow)
{
    QDir().mkpath(r->root("day"));
    for (const char* name : {"day/a.jpg", "day/b.jpg"})
        ASSERT_TRUE(makeJpeg(r->root(name), 120, 160, false, 100));
    const auto row = [&]() {
        const _tag_TScanileInfo day = browser()->model()->GetFileInfo(r->root("day"));
        return std::make_pair(day.nPageCount, day.nFileSize);
    };
    const auto holds = [&]() {
        qint64 bytes = 0;
        const QFileInfoList files = QDir(r->root("day")).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo& file : files)
            bytes += file.isFile() ? file.size() : 0;
        return std::make_pair(static_cast<int>(files.size()), static_cast<int>(bytes / 100.0 + 0.5));
    };
    // Its files recorded, then the root listed: the folder's count is kept with them.
    browser()->model()->SetCurrentDir(r->root("day"), false);
    ASSERT_TRUE(r->idle());
    browser()->model()->SetCurrentDir(r->root(), false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(row(), holds());
    const struct Case {
        const char* what;
        std::function<void()> whileDown;
    } cases[] = {
        {"nothing changed", []() {}},
        {"a file came", [&]() { ASSERT_TRUE(makeJpeg(r->root("day/c.jpg"), 300, 400, false, 200)); }},
        {"a folder came", [&]() { ASSERT_TRUE(QDir().mkpath(r->root("day/inner"))); }},
        {"a file went", [&]() { ASSERT_TRUE(QFile::remove(r->root("day/a.jpg"))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r->restart(true, c.whileDown);
        EXPECT_EQ(row(), holds());
    }
}

// A start that changes nothing writes nothing to the records store, whatever it lists: the store's file keeps its bytes
// and its time, and its log takes no frame, through a listing of the root, a visit of a folder, and the closing.
TEST_F(RecordsKept, AStartThatChangesNothingWritesNothing)
{
    QDir().mkpath(r->root("day"));
    for (const char* name : {"a.jpg", "b.jpg", "day/c.jpg", "day/d.jpg"})
        ASSERT_TRUE(makeJpeg(r->root(name), 120, 160, false, 100));
    browser()->model()->SetCurrentDir(r->root("day"), false);
    ASSERT_TRUE(r->idle());
    browser()->model()->SetCurrentDir(r->root(), false);
    ASSERT_TRUE(r->idle());
    const QByteArray store = QFile::encodeName(r->data(RecordsStore::kName));
    struct Written {
        QByteArray bytes;
        qint64 modifiedNs = 0;
        qint64 logBytes = 0;
    };
    const auto written = [&]() {
        Written now;
        now.bytes = readAll(QFile::decodeName(store));
        struct stat st;
        if (stat(store.constData(), &st) == 0)
            now.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (stat((store + "-wal").constData(), &st) == 0)
            now.logBytes = st.st_size;
        return now;
    };
    Written before;
    r->restart(true, [&]() { before = written(); });
    ASSERT_FALSE(before.bytes.isEmpty());
    resetOpenings();
    browser()->model()->SetCurrentDir(r->root("day"), false);
    ASSERT_TRUE(r->idle());
    browser()->model()->SetCurrentDir(r->root(), false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(allOpenings(), 0);
    const Written running = written();
    Written after;
    r->restart(true, [&]() { after = written(); });
    for (const Written* now : std::initializer_list<const Written*>{&running, &after}) {
        EXPECT_TRUE(now->bytes == before.bytes);
        EXPECT_EQ(now->modifiedNs, before.modifiedNs);
        EXPECT_EQ(now->logBytes, before.logBytes);
    }
}

// The records file an earlier version of the receiver kept (each of its three versions, written as that version
// wrote it, with the real files' facts) is read into the store at the first start of this one, once, and set aside:
// nothing it recorded is converted again, and the next start does not read it again.
TEST_F(RecordsKept, AnEarlierVersionsRecordsFileIsReadOnceAndNothingIsConvertedAgain)
{
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg"};
    for (const QString& name : names)
        ASSERT_TRUE(makeJpeg(r->root(name), 120, 160, false, 100));
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    const QString old = r->data(OldRecordsFile::kName);
    const QString imported = r->data("." + QString(OldRecordsFile::kName) + ".imported-0");
    const auto earlier = [&](quint32 version) {
        // As the first two versions wrote it: the paths as text, each record with its file's facts.
        RecordsFilePayload p;
        p.version = version;
        p.u32(quint32(names.size()));
        for (const QString& name : names)
            p.record(r->root(name).toUtf8(), factsOfPath(r->root(name)));
        p.u32(0);
        return recordsFileOf(p);
    };
    const auto third = [&]() {
        OldRecords kept;
        const scansvr_test::StoreProbe probe(r->data());
        for (const QString& name : names) {
            FileRecord record;
            EXPECT_TRUE(probe.record(r->root(name), &record)) << name.toStdString();
            kept.records.put(r->root(name), record.facts, record.info, record.thumbnail);
        }
        return RecordsFileWriter::encode(kept);
    };
    const struct Case {
        const char* what;
        std::function<QByteArray()> file;
    } cases[] = {
        {"version 1", [&]() { return earlier(1); }},
        {"version 2", [&]() { return earlier(2); }},
        {"version 3", third},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray written;
        // The store of this version gone, the earlier version's file in its place, as before an upgrade.
        r->restart(true, [&]() {
            written = c.file();
            for (const char* companion : {"", "-wal", "-shm"})
                QFile::remove(r->data(RecordsStore::kName) + companion);
            QFile::remove(imported);
            ASSERT_TRUE(RecordsFileWriter::write(old, written));
        });
        resetOpenings();
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(allOpenings(), 0);
        QStringList rows = r->rows();
        rows.sort();
        EXPECT_EQ(rows, names);
        EXPECT_FALSE(QFileInfo::exists(old));
        EXPECT_EQ(readAll(imported), written);
        // Read once: the next start takes the records from the store.
        r->restart(true);
        EXPECT_EQ(r->log().count("read into the store"), 0);
        EXPECT_EQ(allOpenings(), 0);
    }
}

// A commit of the records that would take the uploads' reserve writes nothing: the store stays as it was, the
// reserve stays free, and the commit is made once the room is back, though nothing changes. The data folder is a disk
// of 64 MiB whose store holds 200 records of others' files, filled until 64 KiB are left above the reserve (room for
// the debug log, none for a commit); the working folder a disk of its own.
TEST_F(RecordsKept, ACommitBelowTheReserveKeepsTheStoreAndIsMadeWithRoom)
{
    scansvr_test::SteppedClock clock;
    const QString store = r->data(RecordsStore::kName);
    bool ready = false;
    r->restart(true, [&]() {
        ready = mountData(64) && QDir().mkpath(r->work()) && mountWork(64);
        if (!ready)
            return;
        // Recorded through the receiver's own store, as an earlier run would have: records of 1,000-byte thumbnails.
        RecordsStore earlier(r->data());
        for (int i = 1; i <= 200; ++i) {
            ready = ready &&
                    earlier.putRecord(QStringLiteral("/elsewhere/scan%1.jpg").arg(i), scansvr_test::storeRecord(i, 996));
        }
        ready = ready && earlier.flush();
    });
    ASSERT_TRUE(ready);
    // Looked at without opening them: a descriptor of the store's files closed in this process would end the locks
    // the receiver's connections hold on them.
    const auto storeBytes = [&]() {
        QByteArray stamps;
        for (const QString& file : {store, store + "-wal"}) {
            struct stat st;
            if (stat(QFile::encodeName(file).constData(), &st) == 0)
                stamps += QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) +
                          '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ';
        }
        return stamps;
    };
    ASSERT_TRUE(scansvr_test::leaveAboveReserve(r->data(), 64 * 1024));
    const QByteArray before = storeBytes();
    const QString path = r->root("a.jpg");
    ASSERT_TRUE(makeJpeg(path, 300, 400, false, 100));
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList({"a.jpg"}));
    EXPECT_TRUE(scansvr_test::waitServed("the commit refused for room",
                                         [&]() { return r->log().contains("do not fit above the uploads' reserve"); },
                                         30000));
    const bool kept = storeBytes() == before;
    EXPECT_TRUE(kept);
    EXPECT_GE(freeBytesOf(r->data()), 0);

    // The room is back: committed without a further change.
    ASSERT_TRUE(QFile::remove(r->data(".filler")));
    const scansvr_test::StoreProbe probe(r->data());
    const ::testing::AssertionResult committed =
        scansvr_test::waitServed("the record committed once the room is back", [&]() {
            clock.advance(RecordsStore::kRoomLookMs);
            return probe.recordsAsItIs(path);
        }, 30000);
    std::cout << "a commit with 64 KiB left above the reserve: the store " << (kept ? "kept" : "changed")
              << "; with the room back: " << (committed ? "committed" : "not committed") << "\n";
    EXPECT_TRUE(committed);
}

// Whatever stands in the records store's places when the receiver starts (a folder in its own place, a fifo in the
// place of its log, a link in the place of its shared memory file) is set aside once, told in the debug log, and the
// records are committed to a store of the user's own.
TEST_F(RecordsKept, WhatStandsInTheStoresPlacesIsSetAside)
{
    const QString store = r->data(RecordsStore::kName);
    const struct Case {
        const char* what;
        const char* name;
        const char* place;  // beside the store's own name
        std::function<bool(const QString& at)> block;
        bool folder;
    } cases[] = {
        {"a folder in its own place", "a.jpg", "",
         [](const QString& at) { return QDir().mkpath(at + "/inside"); }, true},
        {"a fifo in the place of its log", "b.jpg", "-wal",
         [](const QString& at) { return mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }, false},
        {"a link in the place of its shared memory file", "c.jpg", "-shm",
         [&](const QString& at) { return QFile::link(r->data("elsewhere"), at); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString at = store + c.place;
        bool blocked = false;
        r->restart(true, [&]() {
            QFile::remove(at);
            blocked = c.block(at);
        });
        ASSERT_TRUE(blocked);
        const QString path = r->root(c.name);
        ASSERT_TRUE(makeJpeg(path, 300, 400, false, 100));
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        ASSERT_EQ(r->rows().size(), 1);
        const scansvr_test::StoreProbe probe(r->data());
        const ::testing::AssertionResult committed =
            scansvr_test::waitServed("the record committed", [&]() { return probe.recordsAsItIs(path); }, 30000);
        std::cout << c.what << ": records " << (committed ? "committed" : "not committed") << "\n";
        EXPECT_TRUE(committed);
        // Set aside beside the store under a hidden name, as it was.
        const QStringList aside = QDir(r->data()).entryList(
            {"." + QString(RecordsStore::kName) + c.place + ".set-aside-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
        ASSERT_EQ(aside.size(), 1) << aside.join(", ").toStdString();
        EXPECT_EQ(QFileInfo(r->data(aside.first())).isDir(), c.folder);
        if (c.folder) {
            EXPECT_TRUE(QFileInfo::exists(r->data(aside.first()) + "/inside"));
        }
        // The debug log of this run (each closing removes it) tells it once.
        EXPECT_EQ(r->log().count("set aside"), 1) << r->log().toStdString();
        QFile::remove(path);
    }
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(store).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
