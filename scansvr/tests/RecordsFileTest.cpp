// The browser's records file as outside input: files whose header and checksum are right but whose fields claim
// more than they hold, or more than a write gives them, are refused whole.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QtEndian>

#include <functional>

#include "Gui/RecordsFile.h"

namespace {

// The payload's fields as a write lays them out, little-endian.
struct Payload {
    QByteArray bytes;
    void u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    }
    void u64(quint64 v)
    {
        char b[8];
        qToLittleEndian(v, b);
        bytes.append(b, 8);
    }
    void text(const QByteArray& utf8)
    {
        u32(static_cast<quint32>(utf8.size()));
        bytes.append(utf8);
    }
    // Facts of a known file: device, inode, size, last change, birth, not renumbered.
    void facts(quint64 inode)
    {
        u64(1);
        u64(inode);
        u64(100);
        u64(1600000000000);
        u64(0);
        bytes.append('\0');
    }
    void record(const QByteArray& path)
    {
        text(path);
        facts(7);
        text("JPG");
        text("2024-01-01 10:00");
        for (int field = 0; field < 3; ++field)
            u32(1);
        u32(1);  // pages
        text(QByteArray());
    }
};

// A whole file around payload: its header as a write makes it, with the payload's true length and checksum.
QByteArray fileOf(const QByteArray& payload)
{
    QByteArray file("KvRecord", 8);
    Payload header;
    header.u32(1);
    header.u32(0);
    header.u64(static_cast<quint64>(payload.size()));
    file.append(header.bytes);
    file.append(QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
    file.append(payload);
    return file;
}

TEST(RecordsFileTest, FieldsClaimingMoreThanTheyHoldAreRefusedWhole)
{
    struct Case {
        const char* what;
        std::function<void(Payload&)> make;
        bool taken;
    };
    const Case cases[] = {
        {"a record and a failure", [](Payload& p) {
             p.u32(1);
             p.record("/root/a.jpg");
             p.u32(1);
             p.text("/root/broken.jpg");
             p.facts(9);
         }, true},
        {"more records than its bytes hold", [](Payload& p) {
             p.u32(0xffffffffu);
             p.record("/root/a.jpg");
             p.u32(0);
         }, false},
        {"a path longer than any", [](Payload& p) {
             p.u32(1);
             p.record("/" + QByteArray(5000, 'a'));
             p.u32(0);
         }, false},
        // A write keeps at most 8 MiB of failures: 9 MiB of them were not written here, and would take far more
        // memory than that once read.
        {"failures beyond their bytes", [](Payload& p) {
             p.u32(0);
             constexpr int kFailures = 9 * 1024 * 1024 / 100;
             p.u32(kFailures);
             for (int i = 0; i < kFailures; ++i) {
                 p.text(QByteArray("/root/") + QByteArray::number(i).rightJustified(49, '0'));
                 p.facts(static_cast<quint64>(i) + 1);
             }
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Payload payload;
        c.make(payload);
        KeptRecords kept;
        EXPECT_EQ(RecordsFile::decode(fileOf(payload.bytes), &kept), c.taken);
        EXPECT_EQ(kept.records.size(), c.taken ? 1 : 0);
        EXPECT_EQ(kept.failures.size(), c.taken ? 1 : 0);
        if (c.taken) {
            ASSERT_NE(kept.records.peek("/root/a.jpg"), nullptr);
            EXPECT_EQ(kept.records.peek("/root/a.jpg")->info.nPageCount, 1);
            EXPECT_TRUE(kept.failures.contains("/root/broken.jpg"));
            // A file of the first version: its failure is taken as a passing one that has had its tries (it is tried
            // once more at the start), and its facts know no change time.
            const KeptFailure failure = kept.failures.value("/root/broken.jpg");
            EXPECT_FALSE(failure.own);
            EXPECT_EQ(failure.tries, int(FailedOpenings::kRetryPausesMs.size()) + 1);
            EXPECT_EQ(failure.facts.changedNs, 0);
        }
    }
}

// What a write keeps of the records and failures is what a read gives back: the change times, and each failure's
// kind, tries, end of pause and room wanted.
TEST(RecordsFileTest, AWriteKeepsTheChangeTimesAndTheFailuresTries)
{
    FileFacts facts;
    facts.device = 3;
    facts.inode = 77;
    facts.size = 4321;
    facts.modified = QDateTime::fromMSecsSinceEpoch(1700000000000);
    facts.changedNs = 1700000000123456789;
    KeptRecords kept;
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
    KeptRecords read;
    ASSERT_TRUE(RecordsFile::decode(RecordsFile::encode(kept), &read));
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
