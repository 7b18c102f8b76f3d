// Names the file system holds, whatever their bytes and up to its 255: the codec that carries them in Qt's strings,
// and scans sent under such names to the real FTP server, then listed, opened, saved and deleted in the browser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "BrowserSupport.h"
#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/ScanLog.h"
#include "Common/StringTable.h"
#include "Document/ImageProcess.h"
#include "Gui/FileListWidget.h"
#include "Gui/PathLabel.h"
#include "Gui/MainWindow.h"
#include "ModalAnswer.h"
#include "OpenCounts.h"
#include "ShownNames.h"
#include "TestSupport.h"
#include "testing/ModalAnswerer.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using scansvr_test::kGbkJpeg;
using scansvr_test::kGbkJpegShown;
using scansvr_test::kGbkTiff;
using scansvr_test::kGbkTiffShown;
using scansvr_test::kStandIn;
using scansvr_test::makeJpeg;
using scansvr_test::makePdf;
using scansvr_test::makeTiff;
using scansvr_test::run;
using scansvr_test::waitFor;

namespace {

const char* const kPassword = "s3cret";
const QString kHan = QStringLiteral("扫描件");
const QByteArray kLatin1 = "R\xe9sum\xe9.jpg";

// n characters cycled from text, in UTF-8.
QByteArray repeated(const QString& text, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += text.at(i % text.size());
    return out.toUtf8();
}

// A name's bytes in a URL: each byte but letters, digits and "-._~" as %XX.
std::string percentEncoded(const QByteArray& name)
{
    std::string url;
    for (const char byte : name) {
        if (std::isalnum(static_cast<unsigned char>(byte)) || std::strchr("-._~", byte) != nullptr) {
            url += byte;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", static_cast<unsigned char>(byte));
            url += escaped;
        }
    }
    return url;
}

// The path of a name's bytes in folder, as the receiver's strings carry it.
QString pathOf(const QString& folder, const QByteArray& name)
{
    return folder + "/" + fileNameText(name);
}

std::string bytesOf(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Where the text holds a character that cannot be seen or that turns or breaks the text around it: a C0 or C1
// control, a direction mark, embedding, override or isolate, a line or paragraph separator; -1 where none.
int unseenAt(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029)
            return i;
    }
    return -1;
}

// The names in a folder, as bytes.
std::set<QByteArray> namesIn(const QString& folder)
{
    std::set<QByteArray> names;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        names.insert(QFile::encodeName(name));
    return names;
}

// ---------------------------------------------------------------- the codec

// Every byte string is carried exactly: as the codec's own functions and as Qt's file names (QFile::encodeName and
// decodeName, which the installed codec serves); UTF-8 stays the text it is.
TEST(FileNames, EveryByteStringComesBackAsItWas)
{
    // Bytes around the edges of UTF-8 and of the characters that carry the other bytes (U+F780-U+F7FF is EF 9E 80 -
    // EF 9F BF).
    const std::vector<char> edges{'a', '\x80', '\x9e', '\x9f', '\xbf', '\xc0', '\xc2', '\xe0', '\xed',
                                  '\xef', '\xf0', '\xf4', '\xf7', '\xf8', '\xff'};
    int checked = 0;
    for (char a : edges) {
        for (char b : edges) {
            for (char c : edges) {
                const char three[] = {a, b, c};
                for (const QByteArray& bytes : {QByteArray(three, 1), QByteArray(three, 2), QByteArray(three, 3)}) {
                    ASSERT_EQ(fileNameBytes(fileNameText(bytes)), bytes) << bytes.toHex().constData();
                    ASSERT_EQ(QFile::encodeName(QFile::decodeName(bytes)), bytes) << bytes.toHex().constData();
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 3000);
    for (const QByteArray& bytes : {kGbkJpeg, kGbkTiff, kLatin1, QByteArray("\xef\x9e\x80\xef\x9f\xbf.jpg"),
                                    QByteArray("\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80")})
        EXPECT_EQ(QFile::encodeName(QFile::decodeName(bytes)), bytes) << bytes.toHex().constData();
    // Two names that differ are two texts.
    EXPECT_NE(fileNameText("a\xff.jpg"), fileNameText("a\xfe.jpg"));
    for (const QString& text : {QStringLiteral("scan 1.jpg"), kHan + ".pdf", QStringLiteral("\U0001F4C4.tif"),
                                QStringLiteral("\uFFFD.jpg")}) {
        EXPECT_EQ(fileNameText(text.toUtf8()), text);
        EXPECT_EQ(QFile::encodeName(text), text.toUtf8());
    }
}

// Plain UTF-8 takes a quicker road than names with other bytes: a sequence of each kind, anywhere in a name of any
// length up to 255 bytes (ASCII around it, so that the ASCII is passed in blocks), gives the same text as byte by
// byte, and each text gives its bytes back: a character the codec uses for a byte, written in UTF-8 by someone
// else, stays those three bytes and never becomes the byte it stands for.
TEST(FileNames, PlainUtf8AndOtherBytesGiveTheirTextAtAnyPlaceInAName)
{
    const auto escaped = [](const QByteArray& bytes) {
        QString text;
        for (const char byte : bytes)
            text += QChar(char16_t(0xF700 + static_cast<unsigned char>(byte)));
        return text;
    };
    struct Case {
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {"\xe6\x89\xab", QStringLiteral("扫")},
        {"\xef\x9c\x80", QString(QChar(char16_t(0xF700)))},  // private characters below those of the bytes
        {"\xef\x9d\xbf", QString(QChar(char16_t(0xF77F)))},
        {"\xef\xbb\xbf", QString(QChar(char16_t(0xFEFF)))},  // a byte order mark is a character of the name
        {"\xf0\x9f\x93\x84", QStringLiteral("\U0001F4C4")},
        {"\xef\x9e\x80", escaped("\xef\x9e\x80")},  // the UTF-8 of the characters that stand for bytes
        {"\xef\x9f\xbf", escaped("\xef\x9f\xbf")},
        {"\xff", escaped("\xff")},
        {"\xc0\xaf", escaped("\xc0\xaf")},              // overlong
        {"\xed\xa0\x80", escaped("\xed\xa0\x80")},      // a surrogate
        {"\xf4\x90\x80\x80", escaped("\xf4\x90\x80\x80")},  // above U+10FFFF
        {"\xe6\x89", escaped("\xe6\x89")},              // cut short
    };
    for (const Case& c : cases) {
        for (const int before : {0, 1, 7, 8, 9, 16, 17, 250 - c.bytes.size()}) {
            for (const int after : {0, 3, 8, 255 - before - c.bytes.size()}) {
                const QByteArray bytes = QByteArray(before, 'a') + c.bytes + QByteArray(after, 'z');
                const QString text = QString(before, 'a') + c.text + QString(after, 'z');
                ASSERT_EQ(fileNameText(bytes), text) << bytes.toHex().constData();
                ASSERT_EQ(QFile::decodeName(bytes), text) << bytes.toHex().constData();
                ASSERT_EQ(fileNameBytes(text), bytes) << bytes.toHex().constData();
                ASSERT_EQ(QFile::encodeName(text), bytes) << bytes.toHex().constData();
            }
        }
    }
    // Texts that no name gives: half a surrogate pair is '?', a whole pair its character.
    EXPECT_EQ(fileNameBytes(QStringLiteral("abcdefghij") + QChar(char16_t(0xD83D)) + "x"), "abcdefghij?x");
    EXPECT_EQ(fileNameBytes(QString(QChar(char16_t(0xDC04))) + "abcdefghij"), "?abcdefghij");
    EXPECT_EQ(fileNameBytes(QStringLiteral("abcdefghij\U0001F4C4")), "abcdefghij\xf0\x9f\x93\x84");
    // Nothing is lost at a zero byte.
    EXPECT_EQ(fileNameText(QByteArray("ab\0cd", 5)).size(), 5);
}

// A name is shown as a person reads it: UTF-8 as it is, other bytes as GB18030 where they all decode so, else as
// Latin-1; a text that holds names (a path, a log line) likewise. Whatever the decoding, a character that cannot
// be seen or that turns or breaks the text around it shows as the one stand-in; the joiners of a written word stay.
TEST(FileNames, NamesAreShownReadably)
{
    struct Case {
        QByteArray bytes;
        QString shown;
    };
    std::vector<Case> cases = {
        {kGbkJpeg, QStringLiteral("扫描件_财务部_2026.jpg")},
        {kGbkTiff, QStringLiteral("扫描件_多页.tif")},
        {kLatin1, QStringLiteral("Résumé.jpg")},
        {"\xff.jpg", QStringLiteral("ÿ.jpg")},
        {"\x81\x40.jpg", QStringLiteral("丂.jpg")},                   // a GB18030 character ending in an ASCII byte
        {"\x81\x30\x84\x36.jpg", QStringLiteral("¥.jpg")},            // one of four bytes
        {kHan.toUtf8() + ".pdf", kHan + ".pdf"},                       // UTF-8
        {"/root/" + kHan.toUtf8() + "/" + kGbkJpeg, "/root/" + kHan + "/扫描件_财务部_2026.jpg"},  // both
        {"OnUpdateFinished, the name /root/" + kLatin1,
         QStringLiteral("OnUpdateFinished, the name /root/Résumé.jpg")},
        // Controls, separators and format characters from UTF-8 names.
        {"a\tb\nc\x7f.jpg", "a" + kStandIn + "b" + kStandIn + "c" + kStandIn + ".jpg"},
        {"\xc2\x85\xc2\x9f.jpg", kStandIn + kStandIn + ".jpg"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad.jpg",
         kStandIn.repeated(6) + ".jpg"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9.jpg", kStandIn.repeated(4) + ".jpg"},
        {"\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf.jpg", kStandIn.repeated(3) + ".jpg"},
        // Format characters beyond the first plane (a surrogate pair in the text): U+E0001 (language tag),
        // U+1D173 and U+1D17A (musical format marks), U+E0020 and U+E007F (tags), in UTF-8 and in GB18030.
        {"a\xf3\xa0\x80\x81" "b\xf0\x9d\x85\xb3\xf0\x9d\x85\xba" "c\xf3\xa0\x80\xa0\xf3\xa0\x81\xbf.jpg",
         "a" + kStandIn + "b" + kStandIn.repeated(2) + "c" + kStandIn.repeated(2) + ".jpg"},
        {QByteArray::fromHex("c9a8c3e8") + "\xd3\x36\x95\x39" "a\x94\x32\xc6\x39\x94\x32\xc7\x36" "b"
                                           "\xd3\x36\x99\x30\xd3\x36\xa2\x35.jpg",
         QStringLiteral("扫描") + kStandIn + "a" + kStandIn.repeated(2) + "b" + kStandIn.repeated(2) + ".jpg"},
        // A character beyond the first plane that is seen stays, from GB18030 too: U+20000.
        {QByteArray::fromHex("c9a8c3e8") + "\x95\x32\x82\x36.jpg", QStringLiteral("扫描\U00020000.jpg")},
        // Seen characters stay: a space, the ideographic space, a character beyond the first plane, and the joiners
        // of an emoji and of a Persian word.
        {"a b\xe3\x80\x80\xf0\x9f\x93\x84.jpg", QStringLiteral("a b\u3000\U0001F4C4.jpg")},
        {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb \xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xae.jpg",
         QStringLiteral("\U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E.jpg")},
    };
    for (const scansvr_test::ShownName& name : scansvr_test::namesWithHiddenCharacters())
        cases.push_back({name.bytes, name.shown});
    for (const Case& c : cases)
        EXPECT_EQ(readableName(fileNameText(c.bytes)), c.shown) << c.bytes.toHex().constData();
}

// A suffix that takes a name past 255 bytes cuts its stem at a character boundary, never inside a character.
TEST(FileNames, ANameGrownPastTheLimitGivesWayAtACharacterBoundary)
{
    const QByteArray gbkChar = QByteArray::fromHex("c9a8");
    struct Case {
        QByteArray stem;
        QByteArray name;  // with ".tiff"
    };
    const Case cases[] = {
        {"scan", "scan.tiff"},
        {QByteArray(250, 'x'), QByteArray(250, 'x') + ".tiff"},
        {QByteArray(251, 'x'), QByteArray(250, 'x') + ".tiff"},
        {"xy" + repeated(kHan, 83), "xy" + repeated(kHan, 82) + ".tiff"},
        {"x" + gbkChar.repeated(127), "x" + gbkChar.repeated(124) + ".tiff"},
    };
    for (const Case& c : cases) {
        const QByteArray fitted = fileNameBytes(fittedName(fileNameText(c.stem), QStringLiteral(".tiff")));
        EXPECT_EQ(fitted, c.name) << c.stem.size();
        EXPECT_LE(fitted.size(), 255);
    }
}

// ---------------------------------------------------------------- scans under such names

class ReceivedNames : public scansvr_test::ReceiverTest {
protected:
    void SetUp() override
    {
        ReceiverTest::SetUp();
        if (r == nullptr)
            return;
        g_strUserName = "admin";
        g_strPassword = kPassword;
        g_strPort = QString::number(scansvr_test::freePort());
        window()->startServer();
        QDir().mkpath(r->in("one"));
        QDir().mkpath(r->in("several"));
    }

    // Sends each local file under its name (the name's bytes) to the root, in one session of curl (which makes the
    // folders on the way when asked), and waits until the batch has ended and its files are done. The server's last
    // reply to each upload, in order.
    std::vector<std::string> upload(const std::vector<std::pair<QString, QByteArray>>& files, bool makeFolders = false)
    {
        std::vector<std::string> argv{"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u",
                                      std::string("admin:") + kPassword, "-w", "%{response_code}\n"};
        if (makeFolders)
            argv.push_back("--ftp-create-dirs");
        for (const auto& file : files) {
            argv.insert(argv.end(), {"-T", file.first.toStdString(),
                                     "ftp://127.0.0.1:" + g_strPort.toStdString() + "/" + percentEncoded(file.second)});
        }
        const int batches = browser()->model()->endedBatches();
        std::string out;
        scansvr_test::runServed(argv, &out);
        FileListWidget* b = browser();
        EXPECT_TRUE(scansvr_test::waitServed("the batch's end and its runs done", [b, batches]() {
            return b->model()->endedBatches() > batches && b->model()->pendingRuns() == 0;
        }, 120000));
        EXPECT_TRUE(r->idle());
        // The codes curl writes, a line each, among its messages.
        std::vector<std::string> codes;
        for (size_t from = 0, end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = out.substr(from, end - from);
            if (line.size() == 3 && std::isdigit(static_cast<unsigned char>(line[0])))
                codes.push_back(line);
        }
        return codes;
    }

    // The window's save command with the file dialog answered by choose and the end confirmed; waited for.
    void save(const kovrel_testing::ModalAnswerer::Action& choose)
    {
        kovrel_testing::ModalAnswerer answerer(120000);
        answerer.passing("ProgressDlg", GetString(55));
        answerer.passing("ProgressDlg", GetString(59));
        answerer.then(choose, "FileDialog").thenClick(GetString(1), "QMessageBox");
        window()->OnFileSave();
        EXPECT_TRUE(r->answered(answerer));
        EXPECT_TRUE(r->idle());
        EXPECT_EQ(answerer.answeredTexts().value(1), GetString(118));
    }

    // Pages of a saved file as qpdf or tiffinfo count them; -1 when it is none of its kind.
    static int pagesOf(const QString& path, bool tiff)
    {
        std::string out;
        if (tiff) {
            if (run({"tiffinfo", bytesOf(path)}, &out) != 0)
                return -1;
            int pages = 0;
            for (size_t at = 0; (at = out.find("TIFF Directory at offset", at)) != std::string::npos; ++at)
                ++pages;
            return pages;
        }
        if (run({"qpdf", "--show-npages", bytesOf(path)}, &out) != 0)
            return -1;
        return std::atoi(out.c_str());
    }

    // Whether every working file has a short name of its own.
    ::testing::AssertionResult workNamesAreShort() const
    {
        for (const QByteArray& name : namesIn(r->work())) {
            if (name.size() > 48)
                return ::testing::AssertionFailure() << "working file " << name.constData();
        }
        return ::testing::AssertionSuccess();
    }
};

// A JPEG, a multi-page TIFF and a PDF under names of other encodings than UTF-8 and of 255 bytes, and names whose
// decoding holds a control, a direction override or a line separator, sent over FTP: each gets 226, shows its row
// and thumbnail under its readable name, opens with its pages, saves alone and with the others into a folder (where
// a longer suffix cuts the name at a character), and is deleted; working files keep short names, and the logs show
// the names as the rows do, every record on one line with nothing in it that cannot be seen.
TEST_F(ReceivedNames, EachNameIsListedOpenedSavedAndDeleted)
{
    enum Kind { Jpeg, Tiff, Pdf };
    struct Case {
        QByteArray name;
        Kind kind;
        int pages;
        QString shown;
        QByteArray savedAsTiff;  // its name when saved with the others into a folder as TIFF
    };
    const QByteArray ascii255 = "scan_" + QByteArray(246, 'x') + ".jpg";
    const QByteArray han255 = "xy" + repeated(kHan, 83) + ".jpg";
    const QByteArray pdf255 = "doc_" + QByteArray(247, 'z') + ".pdf";
    const QByteArray gbkStem = kGbkJpeg.left(kGbkJpeg.size() - 4);
    std::vector<Case> cases = {
        {ascii255, Jpeg, 1, QString::fromUtf8(ascii255), "scan_" + QByteArray(245, 'x') + ".tiff"},
        {han255, Jpeg, 1, QString::fromUtf8(han255), "xy" + repeated(kHan, 82) + ".tiff"},
        {pdf255, Pdf, 2, QString::fromUtf8(pdf255), "doc_" + QByteArray(246, 'z') + ".tiff"},
        // A suffix that names the kind already stays.
        {kGbkTiff, Tiff, 3, QStringLiteral("扫描件_多页.tif"), kGbkTiff},
        {kLatin1, Jpeg, 1, QStringLiteral("Résumé.jpg"), "R\xe9sum\xe9.tiff"},
        {kGbkJpeg, Jpeg, 1, kGbkJpegShown, gbkStem + ".tiff"},
    };
    for (const scansvr_test::ShownName& name : scansvr_test::namesWithHiddenCharacters()) {
        if (name.bytes != kGbkJpeg)
            cases.push_back({name.bytes, Jpeg, 1, name.shown, name.bytes.left(name.bytes.size() - 4) + ".tiff"});
    }
    std::vector<std::pair<QString, QByteArray>> files;
    int n = 0;
    for (const Case& c : cases) {
        const QString local = r->in(QString("local%1").arg(n++));
        ASSERT_TRUE(c.kind == Jpeg   ? makeJpeg(local, 300, 400, false, 200)
                    : c.kind == Tiff ? makeTiff(local, c.pages, 120, 160)
                                     : makePdf(local, {"One", "Two"}));
        files.push_back({local, c.name});
    }
    EXPECT_EQ(upload(files), std::vector<std::string>(files.size(), "226"));
    ASSERT_TRUE(workNamesAreShort());

    // Listed under the readable name, kept under its own, opened by it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        const QString path = pathOf(r->root(), c.name);
        EXPECT_TRUE(QFile::exists(path));
        const int row = r->rows().indexOf(c.shown);
        ASSERT_GE(row, 0) << r->rows().join('|').toStdString();
        EXPECT_EQ(r->thumbnails().value(row), c.shown);
        browser()->CellClicked(row, 1);
        ASSERT_TRUE(r->idle());
        EXPECT_EQ(window()->currentFile(), path);
        EXPECT_EQ(browser()->model()->GetFileInfo(path).nPageCount, c.pages);
        ASSERT_NE(browser()->model()->shownDocument(), nullptr);
        EXPECT_EQ(browser()->model()->shownDocument()->m_listImages.size(), c.pages);
    }
    EXPECT_TRUE(workNamesAreShort());

    // Saved alone, as a PDF named as the user reads the name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        browser()->CheckAll(false);
        r->check(c.shown);
        const QString target = r->in("one/" + c.shown.left(c.shown.lastIndexOf('.')) + ".pdf");
        save(scansvr_test::fileDialogSaving(target, scansvr_test::SaveType::Pdf));
        EXPECT_EQ(pagesOf(target, false), c.pages);
    }
    // Saved together into a folder as TIFF: each under its own name with the new suffix, within 255 bytes.
    browser()->CheckAll(true);
    save(scansvr_test::fileDialogSaving(r->in("several"), scansvr_test::SaveType::Tiff));
    std::set<QByteArray> expected;
    for (const Case& c : cases) {
        expected.insert(c.savedAsTiff);
        EXPECT_EQ(pagesOf(pathOf(r->in("several"), c.savedAsTiff), true), c.pages) << c.shown.toStdString();
    }
    EXPECT_EQ(namesIn(r->in("several")), expected);
    EXPECT_TRUE(workNamesAreShort());

    // The logs a person reads show the names as the rows do: no byte that is no UTF-8, the GBK name in Chinese,
    // each record of the debug log on one line of its own, and nothing in a record that cannot be seen.
    const QByteArray log = scansvr_test::readAll(r->data("KovrelScanServerLog.txt"));
    EXPECT_TRUE(isUtf8(log));
    const QString logText = QString::fromUtf8(log);
    for (const Case& c : cases)
        EXPECT_TRUE(logText.contains(c.shown)) << c.shown.toStdString();
    for (const QString& line : logText.split("\r\n", Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.startsWith("Debug: (")) << line.toStdString();
        EXPECT_EQ(unseenAt(line.section('\t', 1)), -1) << line.toStdString();
    }
    QList<_tag_TLogInfo> records;
    ASSERT_TRUE(ReadLogRecords(ScanLogPath(), records));
    ASSERT_FALSE(records.isEmpty());
    // The scan log keeps the name's own bytes; its viewer shows the name as the rows do.
    bool named = false;
    for (const Case& c : cases)
        named = named || (fileNameText(c.name) == records.last().strName &&
                          LogRecordsText({records.last()}).contains(c.shown));
    EXPECT_TRUE(named) << LogRecordsText({records.last()}).toStdString();

    // Deleted, every one, without a refusal.
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.passing("ProgressDlg", GetString(59));
        browser()->CheckAll(true);
        browser()->DeleteItem();
        EXPECT_TRUE(r->idle());
        EXPECT_EQ(answerer.answered().size(), 0);
    }
    EXPECT_TRUE(namesIn(r->root()).empty());
    EXPECT_TRUE(r->rows().isEmpty());
}

// A folder of a name that is no UTF-8, made by the upload into it: listed under its readable name and opened (the
// label shows it readably, its file's row too), and the file in it opened and deleted.
TEST_F(ReceivedNames, AFolderOfAnyNameIsListedAndOpened)
{
    const QByteArray folder = kGbkTiff.left(kGbkTiff.size() - 4);  // "扫描件_多页" in GBK
    const QString local = r->in("page.jpg");
    ASSERT_TRUE(makeJpeg(local, 300, 400, false, 200));
    EXPECT_EQ(upload({{local, folder + "/" + kGbkJpeg}}, true), std::vector<std::string>{"226"});
    const QString dir = pathOf(r->root(), folder);
    const QString file = pathOf(dir, kGbkJpeg);
    ASSERT_TRUE(QFile::exists(file));
    // From the root, through the folder's row.
    browser()->model()->SetCurrentDir(r->root(), false);
    ASSERT_TRUE(r->idle());
    const int row = r->rows().indexOf(QStringLiteral("扫描件_多页"));
    ASSERT_GE(row, 0) << r->rows().join('|').toStdString();
    browser()->CellDoubleClicked(row, 1);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(browser()->model()->currentDir(), dir);
    EXPECT_EQ(browser()->pathLabel()->text(), r->root() + QStringLiteral("/扫描件_多页"));
    EXPECT_EQ(r->rows(), QStringList{QStringLiteral("扫描件_财务部_2026.jpg")});
    browser()->CellClicked(0, 1);
    ASSERT_TRUE(r->idle());
    EXPECT_EQ(window()->currentFile(), file);
    kovrel_testing::ModalAnswerer answerer;
    answerer.passing("ProgressDlg", GetString(59));
    r->check(QStringLiteral("扫描件_财务部_2026.jpg"));
    browser()->DeleteItem();
    EXPECT_TRUE(r->idle());
    EXPECT_EQ(answerer.answered().size(), 0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(r->rows().isEmpty());
}

// Two documents of one name in two folders each keep the text their own recognition gave: the text is named after
// the document's page images, not after the received file, which another document may share.
TEST_F(ReceivedNames, TwoDocumentsOfOneNameKeepTheirOwnText)
{
    kovrel_testing::StubPrograms stubs;
    // The text written is the page the run was given.
    stubs.add("tesseract", "echo \"$1\" > \"$2.txt\"\n");
    g_tesseractPath = QString::fromStdString(stubs.folder() + "/tesseract");
    QStringList texts;
    QStringList contents;
    for (const QString& folder : {QStringLiteral("x"), QStringLiteral("y")}) {
        QDir().mkpath(r->root(folder));
        const QString path = r->root(folder + "/scan.pdf");
        ASSERT_TRUE(makePdf(path, {folder}));
        browser()->model()->SetCurrentDir(r->root(folder), false);
        ASSERT_TRUE(r->idle());
        browser()->CellClicked(0, 1);
        ASSERT_TRUE(r->idle());
        ASSERT_EQ(window()->currentFile(), path);
        window()->OnOCR();
        ASSERT_TRUE(r->idle());
        texts << browser()->model()->GetFileInfo(path).strTextPath;
        contents << QString::fromUtf8(scansvr_test::readAll(texts.last()));
    }
    EXPECT_NE(texts.at(0), texts.at(1));
    EXPECT_FALSE(contents.at(0).isEmpty());
    EXPECT_NE(contents.at(0), contents.at(1));
    // The first document's text is still its own.
    EXPECT_EQ(QString::fromUtf8(scansvr_test::readAll(texts.at(0))), contents.at(0));
}

// Names of about 230 bytes and more, and GBK and Latin-1 ones, sent over FTP: each gets 226 and a row under its
// readable name, listing the folder 25 times more raises no box, and a restart opens none again. Prints the figures
// (replies, rows shown, boxes over the listings).
TEST_F(ReceivedNames, EveryListingShowsTheRowsWithoutABox)
{
    constexpr int kListings = 25;
    struct Case {
        const char* what;
        QByteArray name;
    };
    const Case cases[] = {
        {"GBK", kGbkJpeg},
        {"Latin-1", kLatin1},
        {"230 ASCII bytes", "scan_" + QByteArray(221, 'x') + ".jpg"},
        {"250 ASCII bytes", "scan_" + QByteArray(241, 'y') + ".jpg"},
        {"77 Chinese characters in 235 bytes", repeated(kHan, 77) + ".jpg"},
    };
    std::vector<std::pair<QString, QByteArray>> files;
    const QString local = r->in("page.jpg");
    ASSERT_TRUE(makeJpeg(local, 300, 400, false, 200));
    for (const Case& c : cases)
        files.push_back({local, c.name});
    scansvr_test::MessageBoxTexts boxes;
    kovrel_testing::ModalAnswerer answerer(600000);
    answerer.passing("QMessageBox", QString());
    answerer.passing("ProgressDlg", GetString(59));
    const std::vector<std::string> replies = upload(files);
    const int boxesAtUpload = boxes.texts.size();
    // A name the server refused is put in the root by its bytes, as another client would, for the listings to find.
    const std::string page = kovrel_testing::readFile(local.toStdString());
    for (const Case& c : cases) {
        const std::string path = r->root().toStdString() + "/" + c.name.toStdString();
        if (access(path.c_str(), F_OK) != 0) {
            ASSERT_TRUE(kovrel_testing::writeFile(path, page));
        }
    }
    for (int i = 0; i < kListings; ++i) {
        browser()->model()->Refresh(false);
        ASSERT_TRUE(r->idle());
    }
    const int boxesAtListings = boxes.texts.size() - boxesAtUpload;
    // Their records outlive a restart, names and all: the next start lists them and opens none again.
    resetOpenings();
    r->restart(true);
    EXPECT_EQ(allOpenings(), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString shown = readableName(fileNameText(cases[i].name));
        const bool row = r->rows().contains(shown);
        std::printf("[ figures ] %s: reply %s, row %s\n", cases[i].what,
                    replies.size() > i ? replies[i].c_str() : "none", row ? "shown" : "not shown");
        EXPECT_EQ(replies.size() > i ? replies[i] : std::string(), "226") << cases[i].what;
        EXPECT_TRUE(row) << cases[i].what;
    }
    std::printf("[ figures ] boxes: %d at the upload, %d over %d listings (%s)\n", boxesAtUpload, boxesAtListings,
                kListings, boxes.texts.join(", ").toStdString().c_str());
    EXPECT_EQ(boxes.texts.size(), 0);
}

}  // namespace
