// The scan record log: bytes of "kzScanServerLog.log", the order of record and count, reading back, the viewer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDataStream>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "Common/Globals.h"
#include "Common/ScanLog.h"
#include "Common/StringTable.h"
#include "Gui/LogDialog.h"
#include "TestSupport.h"
#include "testing/ModalAnswerer.h"
#include "testing/Screenshot.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// A successful folder scan. The sums show the parts: two files of 2 and 3 pages give 5 pages, and
// sizes 123 and 200 give 323. Sizes count tenths of a KB, so the viewer test expects 32.3KB, and
// the encoding test expects 0x143.
_tag_TLogInfo folderRecord()
{
    _tag_TLogInfo record = EmptyLogInfo();
    record.strName = "A";
    record.strFormat = "PDF";
    record.strTime = "2024-05-06-07:08:09";
    record.nColorType = 0;
    record.nResolution = 200;
    record.nFileSize = 123 + 200;
    record.nPageCount = 2 + 3;
    record.bFolder = true;
    record.nFileCount = 2;
    return record;
}

// A successful single file. bFolder keeps the false it has from EmptyLogInfo, and nFileCount is
// set to 3 so that reading back is checked with a count other than zero. The name mixes Chinese
// characters, a space and ASCII to exercise the UTF-16 text on disk.
_tag_TLogInfo fileRecord()
{
    _tag_TLogInfo record = EmptyLogInfo();
    record.strName = QStringLiteral("扫描 1.jpg");
    record.strFormat = "JPG";
    record.strTime = "2024-05-06-07:08:10";
    record.nColorType = 1;
    record.nResolution = 300;
    record.nFileSize = 1234;
    record.nPageCount = 1;
    record.nFileCount = 3;
    return record;
}

// Reads records with Qt's own data stream, as an independent reader of the format.
QList<_tag_TLogInfo> readWithQt(const QByteArray& file)
{
    QList<_tag_TLogInfo> records;
    // The count is little-endian while the record fields after it are big-endian, so it is put
    // together by hand instead of going through the stream. The file must hold at least these 4
    // bytes.
    const qint32 count = static_cast<qint32>(static_cast<uchar>(file[0]) | static_cast<uchar>(file[1]) << 8
                                             | static_cast<uchar>(file[2]) << 16 | static_cast<uchar>(file[3]) << 24);
    QDataStream in(file.mid(4));
    in.setByteOrder(QDataStream::BigEndian);
    for (int i = 0; i < count; ++i) {
        _tag_TLogInfo r;
        in >> r.strName >> r.strFormat >> r.strTime >> r.nPageCount >> r.nColorType >> r.nResolution >> r.nFileSize
            >> r.bFolder >> r.nFileCount;
        records.append(r);
    }
    EXPECT_EQ(in.status(), QDataStream::Ok);
    // Being at the end as well as Ok proves that the count matches the data exactly, with no stray
    // bytes after the last record.
    EXPECT_TRUE(in.atEnd());
    return records;
}

// Compares all nine fields. QString equality treats a null text and an empty one as equal, so this
// can't tell them apart; the byte comparison in the first test does.
bool same(const _tag_TLogInfo& a, const _tag_TLogInfo& b)
{
    return a.strName == b.strName && a.strFormat == b.strFormat && a.strTime == b.strTime
        && a.nColorType == b.nColorType && a.nResolution == b.nResolution && a.nFileSize == b.nFileSize
        && a.nPageCount == b.nPageCount && a.bFolder == b.bFolder && a.nFileCount == b.nFileCount;
}

// gtest builds a new fixture for each test, so each starts with its own folder and no record log.
class ScanLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scansvr_test::ensureApp();
        scansvr_test::useDataFolder(m_dir.path());
        writeFile(m_dir.file("kovrelscanserver.conf"), "[KovrelScanServer]\nOpenDebug=true\n");
    }

    std::string logFile() const { return m_dir.file("kzScanServerLog.log"); }

    TempDir m_dir;
};

TEST_F(ScanLogTest, FirstFailureRecordIs37Bytes)
{
    EXPECT_EQ(ScanLogPath().toStdString(), logFile());
    ASSERT_TRUE(AppendLogRecord(ScanLogPath(), EmptyLogInfo()));
    // A record without text takes 33 bytes: three 4-byte text lengths, five 4-byte numbers and one
    // byte for the folder flag. With the 4-byte count that makes 37. The explicit length 4 is
    // needed because the literal contains zero bytes.
    EXPECT_EQ(readFile(logFile()), std::string("\x01\x00\x00\x00", 4) + std::string(33, '\0'));
    // A null text is written as an empty one.
    _tag_TLogInfo nulls;
    ASSERT_TRUE(AppendLogRecord(ScanLogPath(), nulls));
    // QDataStream itself would write a null QString as length 0xffffffff, so all zeros here shows
    // that nulls are turned into empty texts first. The second append raises the count to 2 and
    // adds another 33 bytes.
    EXPECT_EQ(readFile(logFile()), std::string("\x02\x00\x00\x00", 4) + std::string(66, '\0'));
}

TEST_F(ScanLogTest, RecordsReadBackByQtsOwnStream)
{
    // The failure record sits between two full ones, so a wrong length in it would shift the
    // fields of the third.
    const QList<_tag_TLogInfo> written{folderRecord(), EmptyLogInfo(), fileRecord()};
    for (const _tag_TLogInfo& r : written)
        ASSERT_TRUE(AppendLogRecord(ScanLogPath(), r));
    const QByteArray bytes = QByteArray::fromStdString(readFile(logFile()));
    const QList<_tag_TLogInfo> byQt = readWithQt(bytes);
    ASSERT_EQ(byQt.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(same(byQt[i], written[i])) << i;

    QList<_tag_TLogInfo> ours;
    ASSERT_TRUE(ReadLogRecords(ScanLogPath(), ours));
    ASSERT_EQ(ours.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(same(ours[i], written[i])) << i;

    // Field order on disk: texts, then pages, colour, resolution, size, folder, files.
    const QByteArray first = EncodeLogRecord(folderRecord());
    // Text lengths count bytes, not characters: "A" is 2, "PDF" is 6, and the 19 characters of the
    // time are 38, or 0x26. The resolution 200 is 0xc8.
    EXPECT_EQ(first.toHex().toStdString(),
              "00000002" "0041" "00000006" "005000440046" "00000026"
              "0032003000320034002d00300035002d00300036002d00300037003a00300038003a00300039"
              "00000005" "00000000" "000000c8" "00000143" "01" "00000002");
}

TEST_F(ScanLogTest, ReadingStopsAtTheEndOfTheData)
{
    const QByteArray one = EncodeLogRecord(fileRecord());
    struct Case {
        const char* name;
        QByteArray count;
        QByteArray data;
        int records;
    };
    // The count is an upper bound and the data is the other one: the smaller wins. The first case
    // claims 0x000f4240, or 1000000, records and gets the 2 that are there. A record cut off by 3
    // bytes is dropped whole while the one before it is kept, and a text length of 0x7ffffffe with
    // 2 bytes behind it yields no record. The read still reports success in all of these cases.
    const Case cases[] = {
        {"count far above the data", QByteArray("\x40\x42\x0f\x00", 4), one + one, 2},
        {"count below the data", QByteArray("\x01\x00\x00\x00", 4), one + one, 1},
        {"zero count", QByteArray(4, '\0'), one, 0},
        {"negative count", QByteArray("\xff\xff\xff\xff", 4), one, 0},
        {"data ends inside a record", QByteArray("\x03\x00\x00\x00", 4), one + one.left(one.size() - 3), 1},
        {"text longer than the data", QByteArray("\x01\x00\x00\x00", 4), QByteArray("\x7f\xff\xff\xfe\x00\x41", 6), 0},
        {"no records", QByteArray("\x05\x00\x00\x00", 4), QByteArray(), 0},
    };
    for (const Case& c : cases) {
        writeFile(logFile(), (c.count + c.data).toStdString());
        QList<_tag_TLogInfo> records;
        ASSERT_TRUE(ReadLogRecords(ScanLogPath(), records)) << c.name;
        EXPECT_EQ(records.size(), c.records) << c.name;
    }
    // Fewer than 4 bytes is a failed read, unlike a full count with nothing after it, which
    // succeeds with an empty list.
    for (const std::string& shortFile : {std::string(), std::string("\x01\x00", 2)}) {
        writeFile(logFile(), shortFile);
        QList<_tag_TLogInfo> records;
        EXPECT_FALSE(ReadLogRecords(ScanLogPath(), records));
    }
    unlink(logFile().c_str());
    QList<_tag_TLogInfo> records;
    EXPECT_FALSE(ReadLogRecords(ScanLogPath(), records));
}

TEST_F(ScanLogTest, AFailedAppendLeavesCountAndRecordsAsTheyWere)
{
    ASSERT_TRUE(AppendLogRecord(ScanLogPath(), fileRecord()));
    const std::string before = readFile(logFile());

    // A file of 1 to 3 bytes has no readable count.
    writeFile(logFile(), std::string("\x01\x00\x00", 3));
    EXPECT_FALSE(AppendLogRecord(ScanLogPath(), fileRecord()));
    EXPECT_EQ(readFile(logFile()), std::string("\x01\x00\x00", 3));

    // The file size limit lets the count be read but not the record be appended.
    writeFile(logFile(), before);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that AppendLogRecord can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    // The existing file is 97 bytes and the folder record needs 79 more, so a limit of 107 leaves
    // room for only a fragment. Only the soft limit is lowered, which lets the old value be
    // restored without privileges.
    tight.rlim_cur = before.size() + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool appended = AppendLogRecord(ScanLogPath(), folderRecord());
    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(appended);
    // Equal bytes mean both that the count was not raised and that no fragment of the record
    // stayed behind.
    EXPECT_EQ(readFile(logFile()), before);

    // A folder where the file should be.
    unlink(logFile().c_str());
    mkdir(logFile().c_str(), 0700);
    EXPECT_FALSE(AppendLogRecord(ScanLogPath(), fileRecord()));
    rmdir(logFile().c_str());
}

TEST_F(ScanLogTest, ViewerShowsOneBlockPerRecord)
{
    {
        // No record log exists yet, so the viewer opens with empty text instead of failing.
        LogDialog empty(nullptr);
        EXPECT_EQ(empty.recordsText(), QString());
        EXPECT_NE(readFile(m_dir.file("KovrelScanServerLog.txt")).find("\tLoadTemplateConfig: open file false\r\n"),
                  std::string::npos);
    }
    _tag_TLogInfo kept = folderRecord();
    kept.nPageCount = 0;  // collected without pages: shown as a failure
    kept.nFileSize = 0;
    for (const _tag_TLogInfo& r : {folderRecord(), EmptyLogInfo(), fileRecord(), kept})
        ASSERT_TRUE(AppendLogRecord(ScanLogPath(), r));

    LogDialog dialog(nullptr);
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("日志"));
    EXPECT_EQ(dialog.infoText(), QStringLiteral("凯沃扫描工具"));
    // A folder and a single file differ in the labels for name and size. A failed scan shows just
    // its heading and result, even when the record has a name, as the fourth one does. Colour type
    // and file count are not shown.
    const QString expected = QStringLiteral(
        "第1个扫描任务\n扫描结果：完成\n  文件夹名称：A\n  文件格式：PDF\n  生成时间：2024-05-06-07:08:09\n"
        "  扫描页数：5\n  解析度：200\n  文件总大小：32.3KB\n"
        "第2个扫描任务\n扫描结果：失败\n"
        "第3个扫描任务\n扫描结果：完成\n  文件名称：扫描 1.jpg\n  文件格式：JPG\n  生成时间：2024-05-06-07:08:10\n"
        "  扫描页数：1\n  解析度：300\n  文件大小：123.4KB\n"
        "第4个扫描任务\n扫描结果：失败\n");
    EXPECT_EQ(dialog.recordsText(), expected);
    // LogRecordsText ends its lines with CRLF, whereas the text taken from the dialog, and the
    // file saved below, have a bare LF.
    EXPECT_EQ(LogRecordsText({EmptyLogInfo()}), QStringLiteral("第1个扫描任务\r\n扫描结果：失败\r\n"));
    // A name kept by an earlier version with a direction override and a line separator reads as the rows show it.
    _tag_TLogInfo earlier = fileRecord();
    // U+202E would make the rest of the name display right to left and U+2028 would break the row,
    // so each must come out as U+FFFD.
    earlier.strName = QStringLiteral("r\u202Egpj\u2028.jpg");
    EXPECT_TRUE(LogRecordsText({earlier}).contains(QStringLiteral("  文件名称：r\uFFFDgpj\uFFFD.jpg\r\n")));
    kovrel_testing::grabWidget(&dialog, "scansvr", "log_dialog");

    // Save: the file dialog in save mode with the log type; the text in UTF-8.
    g_strLastPath = QString::fromStdString(m_dir.path());
    QString filter;
    {
        // exec() blocks, so the answers are queued beforehand in the order the dialogs appear. The
        // last step closes the viewer, which is what lets exec() return.
        kovrel_testing::ModalAnswerer answerer;
        answerer
            .then([](QWidget* d) { d->findChild<QPushButton*>("save")->click(); }, "LogDialog")
            .then(
                [&filter](QWidget* d) {
                    filter = d->findChild<QComboBox*>("fileType")->currentText();
                    d->findChild<QLineEdit*>("fileName")->setText("records");
                    d->findChild<QPushButton*>("ok")->click();
                },
                "FileDialog")
            .thenClick(GetString(1), "QMessageBox")
            .showing(GetString(118))
            .named("the save's success")
            .then([](QWidget* d) { qobject_cast<QDialog*>(d)->close(); }, "LogDialog");
        dialog.exec();
    }
    EXPECT_EQ(filter, "Kovrel Log File(*.txt)");
    EXPECT_EQ(QString::fromStdString(readFile(m_dir.file("records.txt"))), expected);

    // A name of another kind gets ".txt" in place of its suffix; a file already there is replaced only after a yes.
    writeFile(m_dir.file("records.txt"), "old");
    struct Case {
        const char* typed;
        const char* written;
        int button;  // to the question: 1 yes, 2 no; 0 none comes
    };
    // The order matters: the "no" leaves "old" in records.txt, so the second case finds a file to
    // replace. There ".pdf" gives way to ".txt", while ".v2" is kept as part of the name and a new
    // file is made without a question.
    for (const Case c : {Case{"records", "records.txt", 2}, Case{"records.pdf", "records.txt", 1},
                         Case{"records.v2", "records.v2.txt", 0}}) {
        SCOPED_TRACE(c.typed);
        kovrel_testing::ModalAnswerer saving;
        saving.then([](QWidget* d) { d->findChild<QPushButton*>("save")->click(); }, "LogDialog")
            .then(
                [&c](QWidget* d) {
                    d->findChild<QLineEdit*>("fileName")->setText(c.typed);
                    d->findChild<QPushButton*>("ok")->click();
                },
                "FileDialog");
        // The button number is also the string index of its caption. String 1 serves twice, as the
        // yes to the question and as the button that closes the success message.
        if (c.button != 0)
            saving.thenClick(GetString(c.button), "QMessageBox");
        // After a no, nothing is saved, so no success message comes and the next dialog is the
        // viewer again.
        if (c.button != 2)
            saving.thenClick(GetString(1), "QMessageBox").showing(GetString(118)).named("the save's success");
        saving.then([](QWidget* d) { qobject_cast<QDialog*>(d)->close(); }, "LogDialog");
        dialog.exec();
        if (c.button != 0) {
            // Index 2 is the third dialog answered, after the viewer and the file dialog, so it is
            // the question. It must name the file with its final suffix, not the name as typed.
            EXPECT_EQ(saving.answeredTexts().value(2), GetString(124).arg("1", c.written));
        }
        EXPECT_EQ(QString::fromStdString(readFile(m_dir.file(c.written))), c.button == 2 ? "old" : expected);
    }
    g_strLastPath.clear();
}

}  // namespace
