// The records the browser keeps across runs, as the file system changes under them: a file rewritten in place with
// its modification time put back is opened again, a records write that would take the uploads' reserve keeps the
// previous file and is tried again once the room is back, and whatever stands in the records file's places is set
// aside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include "BrowserSupport.h"
#include "Common/StringTable.h"
#include "Common/WorkSpace.h"
#include "Gui/FileListWidget.h"
#include "Model/RecordsFile.h"
#include "RecordsFileWriter.h"
#include "ModalAnswer.h"
#include "OpenCounts.h"
#include "TestSupport.h"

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
// and refused with a box, whether it changed while the program ran or while it was down (the records file then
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
        // The records file knows it as it is now.
        const bool recorded = waitFor(
            [&]() {
                const KeptRecords kept = RecordsFile::read(r->data(RecordsFile::kName));
                return (kept.records.peek(path) != nullptr) == !c.wholeFirst &&
                       kept.failures.contains(path) == c.wholeFirst;
            },
            30000);
        EXPECT_TRUE(recorded);
    }
}

// Files under deep folders named in GBK (15 levels) or Latin-1 (6 levels), paths of about 1,850 and 1,480 bytes: a
// restart opens none of them again, neither the 10 scans nor the damaged file, whose box is not shown again, and the
// records file is read whole.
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
        const bool readWhole = !r->log().contains("damaged or of another kind");
        std::cout << c.what << " (a path of " << QFile::encodeName(files.first()).size() << " bytes): records file "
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

// A records write that would take the uploads' reserve writes nothing: the previous file stays whole, the reserve
// stays free, and the write is tried again once the room is back, though nothing changes. The data folder is a disk
// of 64 MiB, filled until 64 KiB are left above the reserve (room for the debug log, none for the records file of
// 200 records of others' files); the working folder a disk of its own.
TEST_F(RecordsKept, AWriteBelowTheReserveKeepsThePreviousFileAndIsTriedAgainWithRoom)
{
    scansvr_test::SteppedClock clock;
    const QString recordsFile = r->data(RecordsFile::kName);
    bool ready = false;
    r->restart(true, [&]() {
        KeptRecords kept;
        FileFacts facts;
        facts.device = 1;
        facts.size = 1000;
        for (int i = 1; i <= 200; ++i) {
            facts.inode = static_cast<ino_t>(i);
            _tag_TScanileInfo info;
            info.strFormat = "JPG";
            info.nPageCount = 1;
            kept.records.put(QStringLiteral("/elsewhere/scan%1.jpg").arg(i), facts, info, QByteArray(1000, 't'));
        }
        ready = mountData(64) && QDir().mkpath(r->work()) && mountWork(64) &&
                RecordsFileWriter::write(recordsFile, RecordsFileWriter::encode(kept));
    });
    ASSERT_TRUE(ready);
    ASSERT_EQ(RecordsFile::read(recordsFile).records.size(), 200);
    const QByteArray before = readAll(recordsFile);

    ASSERT_TRUE(scansvr_test::leaveAboveReserve(r->data(), 64 * 1024));
    const QString path = r->root("a.jpg");
    ASSERT_TRUE(makeJpeg(path, 300, 400, false, 100));
    browser()->model()->Refresh(false);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(r->rows(), QStringList({"a.jpg"}));
    EXPECT_TRUE(waitFor([&]() { return r->log().contains("no room above the uploads' reserve"); }, 30000));
    const bool kept = readAll(recordsFile) == before;
    EXPECT_TRUE(kept);
    EXPECT_GE(freeBytesOf(r->data()), 0);
    EXPECT_EQ(QDir(r->data()).entryList({"." + QString(RecordsFile::kName) + ".part"}, QDir::Files | QDir::Hidden),
              QStringList());

    // The room is back: written without a further change.
    ASSERT_TRUE(QFile::remove(r->data(".filler")));
    clock.advance(10 * 60 * 1000);
    const bool written =
        waitFor([&]() { return RecordsFile::read(recordsFile).records.peek(path) != nullptr; }, 30000);
    std::cout << "a records write of " << before.size() << " bytes with 64 KiB left above the reserve: previous file "
              << (kept ? "kept" : "replaced") << "; with the room back: " << (written ? "written" : "not written")
              << "\n";
    EXPECT_TRUE(written);
}

// Whatever stands in the records file's places is set aside once, told in the debug log, and the records are
// written: a folder, a link or a fifo in the place of its private file, a folder in its own place.
TEST_F(RecordsKept, WhatStandsInTheRecordsFilesPlacesIsSetAside)
{
    const QString recordsFile = r->data(RecordsFile::kName);
    const QString part = r->data(QString(".") + RecordsFile::kName + ".part");
    const struct Case {
        const char* what;
        const char* name;
        std::function<bool()> block;
        const char* aside;
        bool folder;
    } cases[] = {
        {"a folder in the place of its private file", "a.jpg", [&]() { return QDir().mkpath(part + "/inside"); },
         ".part.set-aside-0", true},
        {"a link in the place of its private file", "b.jpg",
         [&]() { return QFile::link(r->data("elsewhere"), part); }, ".part.set-aside-1", false},
        {"a fifo in the place of its private file", "c.jpg",
         [&]() { return mkfifo(QFile::encodeName(part).constData(), 0600) == 0; }, ".part.set-aside-2", false},
        {"a folder in its own place", "d.jpg",
         [&]() { return QFile::remove(recordsFile) && QDir().mkpath(recordsFile + "/inside"); }, ".set-aside-0",
         true},
    };
    int setAside = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = r->root(c.name);
        ASSERT_TRUE(c.block());
        ASSERT_TRUE(makeJpeg(path, 300, 400, false, 100));
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
        ASSERT_EQ(r->rows().size(), 1);
        const bool written =
            waitFor([&]() { return RecordsFile::read(recordsFile).records.peek(path) != nullptr; }, 30000);
        std::cout << c.what << ": records " << (written ? "written" : "not written") << "\n";
        EXPECT_TRUE(written);
        const QString aside = r->data("." + QString(RecordsFile::kName) + c.aside);
        EXPECT_EQ(QFileInfo(aside).isDir(), c.folder);
        EXPECT_TRUE(QFileInfo(aside).isSymLink() || QFileInfo::exists(aside));
        if (c.folder) {
            EXPECT_TRUE(QFileInfo::exists(aside + "/inside"));
        }
        EXPECT_EQ(r->log().count("set aside"), ++setAside);
        QFile::remove(path);
    }
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(recordsFile).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_NE(lstat(QFile::encodeName(part).constData(), &st), 0);
}

}  // namespace
