// The browser's old records file, of versions 1 to 3, as the receiver reads it once into its records store: every
// path a file system holds reads back as its own bytes, whatever its depth, each folder once; a record the reader
// cannot take is skipped alone; files of each version read, and outside input whose fields claim more than they hold
// is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QImage>

#include <functional>
#include <iostream>
#include <vector>

#include "Common/FileNames.h"
#include "Records/OldRecordsFile.h"
#include "Records/OldRecordsLayout.h"
#include "Records/Thumbnails.h"
#include "RecordsFileWriter.h"
#include "RecordsStoreSupport.h"
#include "testing/TempDir.h"

using scansvr_test::deepPath;
using scansvr_test::kGbkUnit;
using scansvr_test::storeFacts;
using scansvr_test::storeFailure;

namespace {

_tag_TScanileInfo rowOf(int pages)
{
    _tag_TScanileInfo info;
    info.strFormat = "JPG";
    info.strTime = "2024-01-01-10:00:00";
    info.nFileSize = 43;
    info.nPageCount = pages;
    return info;
}

using Payload = RecordsFilePayload;

QByteArray fileOf(const Payload& payload)
{
    return recordsFileOf(payload);
}

// Files of the earlier versions: those a write made still read, a record out of its bounds (a path longer than any
// a file system holds) skipped alone; fields claiming more than they hold, or more than a write gave them, refuse
// the file whole.
TEST(OldRecordsFileTest, FilesOfTheEarlierVersionsReadAndWhatClaimsMoreThanItHoldsIsRefused)
{
    installFileNameCodec();
    // A JPEG under 15 GBK folders, as the second version kept its path: the UTF-8 of its text, three bytes for each
    // byte that is no UTF-8, more than 4,096 in all.
    const QString deepGbk = QFile::decodeName(deepPath(kGbkUnit, 15, 120));
    ASSERT_GT(deepGbk.toUtf8().size(), 4096);
    struct Case {
        const char* what;
        quint32 version;
        std::function<void(Payload&)> make;
        bool taken;
        QStringList records, failures;
    };
    const Case cases[] = {
        {"a record and a failure", 1, [](Payload& p) {
             p.u32(1);
             p.record("/root/a.jpg");
             p.u32(1);
             p.text("/root/broken.jpg");
             p.failure(9);
         }, true, {"/root/a.jpg"}, {"/root/broken.jpg"}},
        {"a record and a failure of the second version under 15 GBK folders", 2, [&](Payload& p) {
             p.u32(2);
             p.record(deepGbk.toUtf8());
             p.record("/root/a.jpg");
             p.u32(1);
             p.text(QString(deepGbk).replace(".jpg", ".pdf").toUtf8());
             p.failure(9);
         }, true, {deepGbk, "/root/a.jpg"}, {QString(deepGbk).replace(".jpg", ".pdf")}},
        {"a path longer than any beside one that is not", 2, [](Payload& p) {
             p.u32(2);
             p.record("/" + QByteArray(5000, 'a'));
             p.record("/root/a.jpg");
             p.u32(0);
         }, true, {"/root/a.jpg"}, {}},
        {"a record of no pages beside one of a page", 1, [](Payload& p) {
             p.u32(2);
             p.record("/root/none.jpg", 0);
             p.record("/root/a.jpg");
             p.u32(0);
         }, true, {"/root/a.jpg"}, {}},
        {"more records than its bytes hold", 1, [](Payload& p) {
             p.u32(0xffffffffu);
             p.record("/root/a.jpg");
             p.u32(0);
         }, false, {}, {}},
        {"a path's length beyond the bytes there are", 2, [](Payload& p) {
             p.u32(1);
             p.u32(1u << 30);
             p.bytes.append(QByteArray(200, '/'));
         }, false, {}, {}},
        // A write kept at most 8 MiB of failures: 9 MiB of them were not written here, and would take far more
        // memory than that once read.
        {"failures beyond their bytes", 1, [](Payload& p) {
             p.u32(0);
             constexpr int kFailures = 9 * 1024 * 1024 / 100;
             p.u32(kFailures);
             for (int i = 0; i < kFailures; ++i) {
                 p.text(QByteArray("/root/") + QByteArray::number(i).rightJustified(49, '0'));
                 p.failure(static_cast<quint64>(i) + 1);
             }
         }, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Payload payload;
        payload.version = c.version;
        c.make(payload);
        OldRecords kept;
        EXPECT_EQ(OldRecordsFile::decode(fileOf(payload), &kept), c.taken);
        QStringList records;
        kept.records.forEachOldestFirst([&records](const QString& path, const FileRecord& record) {
            EXPECT_EQ(record.info.strFilePath, path);
            EXPECT_EQ(record.info.nPageCount, 1);
            records.append(path);
        });
        EXPECT_EQ(records, c.records);
        QStringList failures = kept.failures.keys();
        EXPECT_EQ(failures, c.failures);
        for (const KeptFailure& failure : kept.failures) {
            if (c.version == 1) {
                // A file of the first version: its failure is taken as a passing one that has had its tries (it is
                // tried once more at the start), and its facts know no change time.
                EXPECT_FALSE(failure.own);
                EXPECT_EQ(failure.tries, int(FailedOpenings::kRetryPausesMs.size()) + 1);
                EXPECT_EQ(failure.facts.changedNs, 0);
            } else {
                EXPECT_EQ(failure.tries, 2);
                EXPECT_EQ(failure.pauseEndSecs, 1800000000);
                EXPECT_EQ(failure.facts.changedNs, 1600000000123456789);
            }
        }
    }
}

// The old file is taken only when it is this user's private file, whole: one of mode 0644, one reached through a
// link, one whose payload changed after its digest was written, or whose digest changed, gives nothing.
TEST(OldRecordsFileTest, TheOldFileIsTakenOnlyPrivateAndWhole)
{
    installFileNameCodec();
    Payload payload;
    payload.version = 2;
    payload.u32(1);
    payload.record("/root/a.jpg");
    payload.u32(0);
    const QByteArray whole = fileOf(payload);
    kovrel_testing::TempDir folder("kovrel-records");
    const QString file = QString::fromStdString(folder.file(OldRecordsFile::kName));
    const QString elsewhere = QString::fromStdString(folder.file("elsewhere.dat"));
    const QByteArray path = QFile::encodeName(file);
    const struct Case {
        const char* what;
        std::function<bool()> make;
        bool taken;
    } cases[] = {
        {"whole and private", [&]() { return RecordsFileWriter::write(file, whole); }, true},
        {"of mode 0644",
         [&]() { return RecordsFileWriter::write(file, whole) && chmod(path.constData(), 0644) == 0; }, false},
        {"a link to a private file elsewhere",
         [&]() { return RecordsFileWriter::write(elsewhere, whole) && QFile::link(elsewhere, file); }, false},
        {"a letter of its record's type changed",
         [&]() {
             QByteArray changed = whole;
             const int at = changed.indexOf("JPG", oldrecords::kHeaderBytes);
             changed[at] = 'j';
             return at > 0 && RecordsFileWriter::write(file, changed);
         },
         false},
        {"its digest changed",
         [&]() {
             QByteArray changed = whole;
             changed[oldrecords::kDigestAt] = char(changed.at(oldrecords::kDigestAt) ^ 0x01);
             return RecordsFileWriter::write(file, changed);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        QFile::remove(elsewhere);
        ASSERT_TRUE(c.make());
        EXPECT_EQ(OldRecordsFile::read(file).records.size(), c.taken ? 1 : 0);
    }
}

// Every path a file system holds, as its own bytes: UTF-8, GBK and Latin-1 names, 1 to 16 levels deep, up to 4,096
// bytes, each with a record and a failure beside it, is written into the file and read back under the text a listing
// gives it (its bytes again); a path of 4,097 bytes, which no file system holds, is left out, and the others stay.
TEST(OldRecordsFileTest, EveryPathAFileSystemHoldsIsWrittenAndReadBack)
{
    installFileNameCodec();
    using Case = scansvr_test::PathCase;
    const std::vector<Case> cases = scansvr_test::pathsOfAnyBytes();
    OldRecords kept;
    int i = 0;
    for (const Case& c : cases) {
        const QString path = QFile::decodeName(c.path);
        _tag_TScanileInfo info = rowOf(i + 1);
        info.strFilePath = path;
        kept.records.put(path, storeFacts(i), info, scansvr_test::storeThumbnail(i, 40));
        kept.failures.insert(QString(path).replace(".jpg", ".pdf"), storeFailure(i));
        ++i;
    }
    kovrel_testing::TempDir folder("kovrel-records");
    const QString file = QString::fromStdString(folder.file(OldRecordsFile::kName));
    const QByteArray bytes = RecordsFileWriter::encode(kept);
    ASSERT_TRUE(RecordsFileWriter::write(file, bytes));
    const OldRecords read = OldRecordsFile::read(file);
    i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QFile::decodeName(c.path);
        std::cout << c.what << ": " << c.path.size() << " bytes, " << path.toUtf8().size()
                  << " as the UTF-8 of its text\n";
        const FileRecord* record = read.records.peek(path);
        ASSERT_EQ(record != nullptr, c.kept);
        ASSERT_EQ(read.failures.contains(QString(path).replace(".jpg", ".pdf")), c.kept);
        if (!c.kept)
            continue;
        EXPECT_EQ(QFile::encodeName(record->info.strFilePath), c.path);
        EXPECT_EQ(record->facts.inode, storeFacts(i).inode);
        EXPECT_EQ(record->facts.changedNs, storeFacts(i).changedNs);
        EXPECT_EQ(record->info.nPageCount, i + 1);
        EXPECT_EQ(record->thumbnail, scansvr_test::storeThumbnail(i, 40));
        const KeptFailure failure = read.failures.value(QString(path).replace(".jpg", ".pdf"));
        EXPECT_EQ(failure.facts.inode, storeFacts(1000 + i).inode);
        EXPECT_TRUE(failure.room);
        EXPECT_EQ(failure.pauseEndSecs, 1800000060 + i);
        EXPECT_EQ(failure.roomNeeded, 2400000 + i);
        ++i;
    }
    std::cout << "the records file holds " << bytes.size() << " bytes\n";
}

// A record or failure of this version that the reader cannot take (out of its bounds, though it fits the bytes there
// are) is skipped, and every other is read.
TEST(OldRecordsFileTest, ARecordTheReaderCannotTakeIsSkippedAlone)
{
    installFileNameCodec();
    const struct Case {
        const char* what;
        std::function<void(Payload&)> fill;
    } cases[] = {
        {"of no pages", [](Payload& p) { p.u32(0); p.text("bad.jpg"); p.row(0); }},
        {"of a folder that is not there", [](Payload& p) { p.u32(7); p.text("bad.jpg"); p.row(1); }},
        {"of a name with a slash", [](Payload& p) { p.u32(0); p.text("a/bad.jpg"); p.row(1); }},
        {"of a path of 4,097 bytes", [](Payload& p) { p.u32(1); p.text(QByteArray(4096 - 3000, 'b')); p.row(1); }},
        {"of a type that is no UTF-8", [](Payload& p) { p.u32(0); p.text("bad.jpg"); p.row(1, "J\xffG"); }},
        {"with bytes left over", [](Payload& p) { p.u32(0); p.text("bad.jpg"); p.row(1); p.u8(0); }},
        {"cut short", [](Payload& p) { p.u32(0); p.text("bad.jpg"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Payload p;
        p.version = 3;
        p.u32(2);
        p.text("/root");
        p.text("/" + QByteArray(2999, 'f'));
        p.u32(3);
        p.item([](Payload& item) { item.u32(0); item.text("a.jpg"); item.row(1); });
        p.item(c.fill);
        p.item([](Payload& item) { item.u32(1); item.text("b.jpg"); item.row(1); });
        // A failure with a byte left over beside one without.
        p.u32(2);
        p.item([](Payload& item) { item.u32(0); item.text("bad.pdf"); item.failure(9); item.u8(0); });
        p.item([](Payload& item) { item.u32(0); item.text("c.pdf"); item.failure(9); });
        OldRecords kept;
        ASSERT_TRUE(OldRecordsFile::decode(fileOf(p), &kept));
        EXPECT_EQ(kept.records.size(), 2);
        EXPECT_NE(kept.records.peek("/root/a.jpg"), nullptr);
        EXPECT_NE(kept.records.peek("/" + QString(2999, 'f') + "/b.jpg"), nullptr);
        EXPECT_EQ(kept.failures.keys(), QStringList({"/root/c.pdf"}));
    }
}

// The failures a file of this version holds are taken up to their bound (FailedOpenings::kBudget of the file's
// bytes) and no further: a file of the user's own or a damaged one that holds more still reads, its records and the
// failures within the bound taken, in the file's order, the rest passed over. A write never keeps more than the
// bound, and what it kept reads back whole. Every failure here takes 4 KiB of the file: 2,048 of them fill the bound.
TEST(OldRecordsFileTest, FailuresPastTheirBoundAreNotTaken)
{
    constexpr int kItemBytes = 4096;
    // An item's length (4), its folder's number (4), its name (4 + the name), the facts (49) and the rest of a
    // failure (21).
    constexpr int kNameBytes = kItemBytes - 82;
    constexpr int kFit = static_cast<int>(FailedOpenings::kBudget / kItemBytes);
    ASSERT_EQ(qint64(kFit) * kItemBytes, FailedOpenings::kBudget);
    const auto nameOf = [](int i) { return QByteArray::number(i).rightJustified(kNameBytes, 'f'); };

    const struct Case {
        const char* what;
        int failures;
        int taken;
    } cases[] = {
        {"failures that fill the bound exactly", kFit, kFit},
        {"hundreds of failures past the bound", kFit + 300, kFit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Payload p;
        p.version = 3;
        p.u32(1);
        p.text("/root");
        p.u32(1);
        p.item([](Payload& item) { item.u32(0); item.text("a.jpg"); item.row(1); });
        p.u32(static_cast<quint32>(c.failures));
        for (int i = 0; i < c.failures; ++i) {
            const qint64 before = p.bytes.size();
            p.item([&](Payload& item) { item.u32(0); item.text(nameOf(i)); item.failure(quint64(i) + 1); });
            ASSERT_EQ(p.bytes.size() - before, kItemBytes);
        }
        OldRecords kept;
        ASSERT_TRUE(OldRecordsFile::decode(fileOf(p), &kept));
        EXPECT_NE(kept.records.peek("/root/a.jpg"), nullptr);
        EXPECT_EQ(kept.failures.size(), c.taken);
        // The first in the file are those taken.
        for (int i = 0; i < c.failures; ++i)
            ASSERT_EQ(kept.failures.contains("/root/" + QString::fromLatin1(nameOf(i))), i < c.taken) << i;
    }

    // A write of more failures than the bound holds keeps within it (the header, the folder's table and the counts
    // besides), and a read takes every one it kept.
    OldRecords many;
    for (int i = 0; i < kFit + 300; ++i) {
        KeptFailure failure;
        failure.facts = storeFacts(i);
        failure.own = false;
        failure.tries = 2;
        failure.pauseEndSecs = 1800000000;
        many.failures.insert("/root/" + QString::fromLatin1(nameOf(i)), failure);
    }
    const QByteArray written = RecordsFileWriter::encode(many);
    constexpr int kOverhead = 56 + 4 + (4 + 5) + 4 + 4;
    const qint64 failureBytes = written.size() - kOverhead;
    EXPECT_LE(failureBytes, FailedOpenings::kBudget);
    ASSERT_EQ(failureBytes % kItemBytes, 0);
    OldRecords read;
    ASSERT_TRUE(OldRecordsFile::decode(written, &read));
    EXPECT_EQ(read.failures.size(), failureBytes / kItemBytes);
    EXPECT_GE(read.failures.size(), kFit - 1);
}

// What the file keeps of a file, recorded or refused, takes the same bytes whatever the depth of its folder: the
// folder is kept once. 2,000 refusals for room and 3,000 records of tiny scans 15 levels deep (240-byte folder
// names, as a flood of uploads leaves them) against the same in the root's own folder.
TEST(OldRecordsFileTest, WhatIsKeptOfAFileTakesTheSameBytesWhateverItsDepth)
{
    installFileNameCodec();
    QByteArray deep = "/home/user/Scans";
    for (int level = 1; level <= 15; ++level) {
        const QByteArray name = "level" + QByteArray::number(level) + "_";
        deep += '/' + name + QByteArray(240 - name.size(), 'x');
    }
    QImage page(16, 16, QImage::Format_Grayscale8);
    page.fill(200);
    const QByteArray thumbnail = thumbnails::encode(page);
    ASSERT_FALSE(thumbnail.isEmpty());
    const auto keptIn = [&](const QByteArray& folder, int refusals, int records) {
        OldRecords kept;
        for (int i = 1; i <= refusals; ++i) {
            KeptFailure failure;
            failure.facts = storeFacts(i);
            failure.own = false;
            failure.room = true;
            failure.tries = 1;
            failure.pauseEndSecs = 1800000060;
            failure.roomNeeded = 1000000;
            kept.failures.insert(QFile::decodeName(folder + "/tiny" + QByteArray::number(i).rightJustified(5, '0') +
                                                   ".jpg"),
                                 failure);
        }
        for (int i = 1; i <= records; ++i) {
            const QString path =
                QFile::decodeName(folder + "/tiny" + QByteArray::number(i).rightJustified(5, '0') + ".jpg");
            _tag_TScanileInfo info = rowOf(1);
            info.strFilePath = path;
            kept.records.put(path, storeFacts(i), info, thumbnail);
        }
        return RecordsFileWriter::encode(kept).size();
    };
    const qint64 refusalsDeep = keptIn(deep, 2000, 0);
    const qint64 refusalsShallow = keptIn("/home/user/Scans", 2000, 0);
    const qint64 recordsDeep = keptIn(deep, 0, 3000);
    const qint64 recordsShallow = keptIn("/home/user/Scans", 0, 3000);
    std::cout << "paths of " << deep.size() + 14 << " bytes: 2,000 refusals for room take " << refusalsDeep
              << " bytes (" << refusalsShallow << " in the root's folder); 3,000 records of tiny scans take "
              << recordsDeep << " bytes (" << recordsShallow << ")\n";
    EXPECT_LE(refusalsDeep, refusalsShallow + deep.size());
    EXPECT_LE(recordsDeep, recordsShallow + deep.size());
    EXPECT_LT(refusalsShallow, 2000 * 128);
}

// What a write keeps of the records and failures is what a read gives back: the change times, and each failure's
// kind, tries, end of pause and room wanted.
TEST(OldRecordsFileTest, AWriteKeepsTheChangeTimesAndTheFailuresTries)
{
    FileFacts facts;
    facts.device = 3;
    facts.inode = 77;
    facts.size = 4321;
    facts.modified = QDateTime::fromMSecsSinceEpoch(1700000000000);
    facts.changedNs = 1700000000123456789;
    OldRecords kept;
    _tag_TScanileInfo info;
    info.strFormat = "JPG";
    info.nPageCount = 2;
    kept.records.put("/root/a.jpg", facts, info, QByteArray());
    const struct Case {
        const char* path;
        bool own, room;
        int tries;
        qint64 pauseEndSecs, roomNeeded;
    } cases[] = {
        {"/root/own.pdf", true, false, 0, 0, 0},
        {"/root/slow.pdf", false, false, 2, 1800000123, 0},
        {"/root/full.jpg", false, true, 1, 1800000060, 2400000},
    };
    for (const Case& c : cases) {
        KeptFailure failure;
        failure.facts = facts;
        failure.own = c.own;
        failure.room = c.room;
        failure.tries = c.tries;
        failure.pauseEndSecs = c.pauseEndSecs;
        failure.roomNeeded = c.roomNeeded;
        kept.failures.insert(c.path, failure);
    }
    OldRecords read;
    ASSERT_TRUE(OldRecordsFile::decode(RecordsFileWriter::encode(kept), &read));
    ASSERT_NE(read.records.peek("/root/a.jpg"), nullptr);
    EXPECT_EQ(read.records.peek("/root/a.jpg")->facts.changedNs, facts.changedNs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(read.failures.contains(c.path));
        const KeptFailure failure = read.failures.value(c.path);
        EXPECT_EQ(failure.facts.changedNs, facts.changedNs);
        EXPECT_EQ(failure.own, c.own);
        EXPECT_EQ(failure.room, c.room);
        EXPECT_EQ(failure.tries, c.tries);
        EXPECT_EQ(failure.pauseEndSecs, c.pauseEndSecs);
        EXPECT_EQ(failure.roomNeeded, c.roomNeeded);
    }
}

}  // namespace
