// Text table, message boxes, outside programs, thread hand-over and the small text helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QSet>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/FileCopy.h"
#include "Common/ReceivedFile.h"
#include "Common/Globals.h"
#include "Common/OpenCause.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "DocSupport.h"
#include "TestSupport.h"
#include "testing/ModalAnswerer.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// The receiver's folders in a private place, with the debug log on.
class Folders {
public:
    Folders()
    {
        scansvr_test::ensureApp();
        scansvr_test::useDataFolder(m_dir.path());
        writeFile(m_dir.file("kovrelscanserver.conf"), "[KovrelScanServer]\nOpenDebug=true\n");
    }
    std::string log() const { return readFile(m_dir.file("KovrelScanServerLog.txt")); }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
};

TEST(TextTable, LookupByNumber)
{
    struct Case {
        int id;
        const char* text;
    };
    const Case cases[] = {
        {0, "凯沃扫描工具"},
        {1, "确定"},
        {2, "取消"},
        {29, "版本："},
        {54, "输入的名称不合法,字符中不能包含下列字符：\\/:*?\"<>|，请更改后重试！"},
        {93, "文件%1已经存在"},
        {97, "扫描总数： %1"},
        {100, "选择的路径没有写入权限，请选择其它路径。"},
        {114, "文件传输出现错误"},
        {123, "除了扫描工具打开以后扫描的文件，其他文件不允许删除，如果想要删除，请直接在文件夹中删除！"},
        {124, "以下%1个文件将被覆盖，确定要保存吗？\n%2"},
        {125, "以下%1个文件未能保存：\n%2"},
        {126, "%1：%2"},
        {127, "同名文件夹已存在"},
        {128, "没有写入权限"},
        {129, "磁盘空间不足"},
        {130, "保存位置不存在"},
        {131, "同名文件已存在"},
        {132, "文件打开失败"},
        {133, "写入失败"},
        {134, "string is empty"},
        {100000, "string is empty"},
        {-1, "string is not defined"},
        {28, "string is not defined"},
        {32, "string is not defined"},
        {61, "string is not defined"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetString(c.id), QString::fromUtf8(c.text)) << c.id;
}

TEST(TextTable, EveryOtherIdUpTo133HasOneText)
{
    QSet<int> ids;
    for (int i = 0; i < g_stringCHCount; ++i) {
        EXPECT_FALSE(ids.contains(g_stringCH[i].id)) << g_stringCH[i].id;
        ids.insert(g_stringCH[i].id);
        EXPECT_LT(std::strlen(g_stringCH[i].text), 256u);
    }
    for (int id = 0; id <= 133; ++id)
        EXPECT_EQ(ids.contains(id), id != 28 && id != 32 && id != 61) << id;
}

TEST(MessageBox, FormsAndResults)
{
    Folders folders;
    const QString information = GetString(108), warning = GetString(109), error = GetString(110);
    const QString ok = GetString(1), cancel = GetString(2);
    struct Case {
        int type;
        int flag;
        QMessageBox::Icon icon;
        QString title;
        QString buttons;  // in index order
    };
    const Case cases[] = {
        {0, 0, QMessageBox::Warning, warning, cancel},
        {0, 1, QMessageBox::Warning, warning, cancel},
        {1, 1, QMessageBox::Information, information, ok},
        {1, 0, QMessageBox::Information, information, cancel + "|" + ok},
        {2, 0, QMessageBox::Critical, error, cancel},
        {7, 1, QMessageBox::Critical, error, cancel},
    };
    for (const Case& c : cases) {
        const QStringList names = c.buttons.split('|');
        // Each button by its text gives its index.
        for (int index = 0; index < names.size(); ++index) {
            QString title;
            int icon = -1;
            QStringList shown;
            kovrel_testing::ModalAnswerer answerer;
            answerer.then(
                [&, index](QWidget* w) {
                    QMessageBox* box = qobject_cast<QMessageBox*>(w);
                    title = box->windowTitle();
                    icon = static_cast<int>(box->icon());
                    QAbstractButton* chosen = nullptr;
                    for (QAbstractButton* b : box->buttons()) {
                        shown << b->text();
                        if (b->text() == names[index])
                            chosen = b;
                    }
                    chosen->click();
                },
                "QMessageBox");
            EXPECT_EQ(XMessageBox(QStringLiteral("text %1").arg(c.type), c.type, c.flag), index) << c.type << c.flag;
            ASSERT_EQ(answerer.answeredTexts().size(), 1);
            EXPECT_EQ(answerer.answeredTexts()[0], QStringLiteral("text %1").arg(c.type));
            EXPECT_EQ(title, c.title);
            EXPECT_EQ(icon, static_cast<int>(c.icon));
            std::sort(shown.begin(), shown.end());
            QStringList expected = names;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(shown, expected);
        }
        // Escape and the close button press button 0.
        for (int way = 0; way < 2; ++way) {
            kovrel_testing::ModalAnswerer answerer;
            answerer.then(
                [way](QWidget* w) {
                    if (way == 0)
                        QTest::keyClick(w, Qt::Key_Escape);
                    else
                        w->close();
                },
                "QMessageBox");
            EXPECT_EQ(XMessageBox(QStringLiteral("x"), c.type, c.flag), 0) << c.type << c.flag << way;
        }
    }
    EXPECT_NE(folders.log().find("\tmessagebox: return nRet = 1\r\n"), std::string::npos);
}

// A message that comes again while its box is up is counted into that box
// (the call returns 0 at once) instead of opening a box inside the box; a
// question, which needs its answer, and another text get boxes of their own.
TEST(MessageBox, ARepeatWhileTheBoxIsUpIsCountedIntoIt)
{
    Folders folders;
    struct Case {
        int type;
        int flag;
        bool counted;
    };
    for (const Case& c : {Case{0, 0, true}, Case{1, 1, true}, Case{2, 0, true}, Case{1, 0, false}}) {
        QString informative;
        QStringList repeats;
        kovrel_testing::ModalAnswerer answerer;
        answerer.then(
            [&](QWidget* w) {
                QMessageBox* box = qobject_cast<QMessageBox*>(w);
                for (int i = 0; i < 3; ++i)
                    repeats << QString::number(XMessageBox(QStringLiteral("again"), c.type, c.flag));
                informative = box->informativeText();
                // Another text while the box is up.
                XMessageBox(QStringLiteral("other"), c.type, c.flag);
                box->reject();
            },
            "QMessageBox");
        if (!c.counted) {
            for (int i = 0; i < 3; ++i)
                answerer.thenDone(0, "QMessageBox");
        }
        answerer.thenDone(0, "QMessageBox");
        EXPECT_EQ(XMessageBox(QStringLiteral("again"), c.type, c.flag), 0);
        EXPECT_EQ(repeats, QStringList({"0", "0", "0"})) << c.type << c.flag;
        EXPECT_EQ(answerer.answeredTexts(), c.counted ? QStringList({"again", "other"})
                                                      : QStringList({"again", "again", "again", "again", "other"}))
            << c.type << c.flag;
        EXPECT_EQ(informative, c.counted ? RepeatCountText(4) : QString()) << c.type << c.flag;
    }
    // Once the box is closed, the next message opens a new one, uncounted.
    kovrel_testing::ModalAnswerer answerer;
    QString informative = "unset";
    answerer.then(
        [&](QWidget* w) {
            informative = qobject_cast<QMessageBox*>(w)->informativeText();
            qobject_cast<QMessageBox*>(w)->reject();
        },
        "QMessageBox");
    XMessageBox(QStringLiteral("again"), 2, 0);
    EXPECT_EQ(informative, QString());
    EXPECT_EQ(RepeatCountText(4), QString::fromUtf8("共 4 次"));
}

// A worker thread never waits for a window: its messages go to the GUI
// thread, which shows them in one box with their count.
TEST(MessageBox, WorkersHandMessagesOverWithoutWaiting)
{
    Folders folders;
    std::atomic<int> returned{0};
    std::thread worker([&returned]() {
        for (int i = 0; i < 50; ++i) {
            XMessageBox(QStringLiteral("page failed"), 0, 0);
            ++returned;
        }
    });
    // The GUI thread does not serve its events meanwhile.
    EXPECT_TRUE(kovrel_testing::waitForState("50 boxes returned", [&] { return returned == 50; }, 10000, 10));

    QString informative;
    kovrel_testing::ModalAnswerer answerer;
    answerer.then(
        [&](QWidget* w) {
            informative = qobject_cast<QMessageBox*>(w)->informativeText();
            qobject_cast<QMessageBox*>(w)->reject();
        },
        "QMessageBox");
    // A worker that waits for its box is let go, so that the test ends either way.
    // Once the worker has handed every message over, the box can come no more.
    EXPECT_TRUE(answerer.waitAnswered([&]() { return returned == 50; }));
    EXPECT_TRUE(kovrel_testing::waitForState("every message handed over, each box closed", [&]() {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        QCoreApplication::processEvents();
        return returned == 50;
    }, 10000, 1));
    worker.join();
    // Every message was handed over as the worker went on: a second box it asked for is delivered now, and the
    // answerer fails the test on it.
    kovrel_testing::deliverPendingEvents();
    // One box: the text and its count.
    EXPECT_EQ(answerer.answeredTexts(), QStringList{"page failed\n" + RepeatCountText(50)});
    EXPECT_EQ(informative, RepeatCountText(50));
}

TEST(MessageBox, QuestionDefaultsToCancel)
{
    Folders folders;
    kovrel_testing::ModalAnswerer answerer;
    answerer.then([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, "QMessageBox");
    EXPECT_EQ(XMessageBox(QStringLiteral("?"), 1, 0), 0);
}

TEST(SystemCommand, OutputWithoutTheLineEnd)
{
    struct Case {
        std::vector<std::string> argv;
        size_t len;
        const char* expected;
    };
    const Case cases[] = {
        {{"/usr/bin/printf", "1000\n"}, 255, "1000"},
        {{"/usr/bin/printf", "1000"}, 255, "1000"},  // no line end: nothing is cut
        {{"/usr/bin/printf", "abcdef\n"}, 4, "abc"},
        {{"/usr/bin/printf", "two\nlines\n"}, 255, "two\nlines"},
        {{"/usr/bin/printf", "%s", "$(id) `id` ; echo x"}, 255, "$(id) `id` ; echo x"},  // no shell
        {{"/usr/bin/true"}, 255, ""},
        {{"/no/such/program-here"}, 255, ""},
        {{"printf", "1000\n"}, 255, ""},  // not looked up on PATH
    };
    for (const Case& c : cases) {
        char buf[256];
        std::memset(buf, 'Z', sizeof buf);
        SystemCommand(c.argv, buf, c.len);
        EXPECT_STREQ(buf, c.expected) << c.argv[0];
        EXPECT_EQ(buf[c.len], 'Z');
    }
    char one = 'Z';
    SystemCommand({"/usr/bin/printf", "abc"}, &one, 1);
    EXPECT_EQ(one, '\0');
}

// Every runner starts a program by its absolute path only: a program of the same
// name first on PATH is never run, by any of them.
TEST(OutsidePrograms, OnlyAnAbsolutePathIsRun)
{
    Folders folders;
    kovrel_testing::StubPrograms stubs;
    stubs.add("planted", "exit 1\n");
    const QString planted = QString::fromStdString(stubs.folder() + "/planted");
    const QString toolBefore = g_strtoolname;

    EXPECT_FALSE(IsAbsoluteProgram("planted"));
    EXPECT_FALSE(IsAbsoluteProgram("./planted"));
    EXPECT_FALSE(IsAbsoluteProgram(QString()));
    EXPECT_TRUE(IsAbsoluteProgram(planted));

    const ProgramRun byName = RunProgram("planted", {}, 5000);
    EXPECT_FALSE(byName.started);
    char buf[16] = "Z";
    SystemCommand({"planted"}, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    g_strtoolname = "planted";
    EXPECT_EQ(RunJpegTool("BMP", "/in/a.jpg", "/out/a.bmp"), OpenCause::ProgramFailed);
    EXPECT_TRUE(stubs.calls().empty()) << stubs.calls();
    EXPECT_NE(folders.log().find("refused to run planted: not an absolute path"), std::string::npos) << folders.log();

    // The same program by its path runs.
    const ProgramRun byPath = RunProgram(planted, {}, 5000);
    EXPECT_TRUE(byPath.finished);
    EXPECT_EQ(byPath.exitCode, 1);
    g_strtoolname = planted;
    EXPECT_EQ(RunJpegTool("BMP", "/in/a.jpg", "/out/a.bmp"), OpenCause::Done);  // the tool's status 1
    const std::string calls = stubs.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
    EXPECT_NE(calls.find(" BMP /in/a.jpg /out/a.bmp\n"), std::string::npos) << calls;
    g_strtoolname = toolBefore;
}

// A JPEG tool of the test's own: records its arguments, then ends as told.
class FakeTool {
public:
    explicit FakeTool(const Folders& folders)
        : m_folders(folders)
    {
        m_script = folders.dir().file("tool.sh");
        writeFile(m_script,
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n"
            "end=$(cat \"$(dirname \"$0\")/end.txt\")\n"
            "if [ \"$end\" = kill ]; then kill -9 $$; fi\n"
            "if [ \"$end\" = sleep ]; then exec sleep 30; fi\n"
            "if [ \"$end\" = room ]; then echo 'needed 123456789'; exit 4; fi\n"
            "exit \"$end\"\n");
        chmod(m_script.c_str(), 0755);
        g_strtoolname = QString::fromStdString(m_script);
    }
    void endWith(const std::string& end) { writeFile(m_folders.dir().file("end.txt"), end); }
    std::string args() const { return readFile(m_folders.dir().file("args.txt")); }

private:
    const Folders& m_folders;
    std::string m_script;
};

TEST(JpegTool, OnlyExitStatusOneIsSuccess)
{
    Folders folders;
    FakeTool tool(folders);
    const ProgramTimeLimits limits = g_timeLimits;
    struct Case {
        const char* end;
        bool result;
        OpenCause outcome;
        qint64 needed;  // the bytes the tool said its page images need
        const char* logged;
    };
    const Case cases[] = {
        {"1", true, OpenCause::Done, -1, "kovrel_jpegtool run successfully!"},
        {"0", false, OpenCause::NotValid, -1, "kovrel_jpegtool run failed."},
        {"2", false, OpenCause::NotValid, -1, "kovrel_jpegtool run failed."},
        {"3", false, OpenCause::BeyondBounds, -1, "kovrel_jpegtool run failed."},
        // Status 4 without the bytes: no memory, or an output it could not write.
        {"4", false, OpenCause::OutOfMemory, -1, "kovrel_jpegtool run failed."},
        {"room", false, OpenCause::NoRoomNow, 123456789, "kovrel_jpegtool run failed."},
        {"kill", false, OpenCause::ProgramFailed, -1, "kovrel_jpegtool exit status = ["},
        // A tool that does not end in its time is stopped.
        {"sleep", false, OpenCause::OutOfTime, -1, "kovrel_jpegtool stopped after 2 s"},
    };
    for (const Case& c : cases) {
        tool.endWith(c.end);
        // Only the tool that sleeps meets a short limit: on a loaded machine a tool that ends may still be slow.
        g_timeLimits.jpegTool = std::string(c.end) == "sleep" ? 2000 : limits.jpegTool;
        kovrel_testing::RunnableTime took;
        EXPECT_EQ(ExecuteJPEG("BMP", "/in/a.jpg", "/out/a.bmp"), c.result) << c.end;
        qint64 needed = 0;
        EXPECT_EQ(RunJpegTool("BMP", "/in/a.jpg", "/out/a.bmp", &needed), c.outcome) << c.end;
        EXPECT_EQ(needed, c.needed) << c.end;
        EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(20000)) << c.end;
        EXPECT_NE(folders.log().find(c.logged), std::string::npos) << c.end;
    }
    g_timeLimits = limits;
    g_strtoolname = QString::fromStdString(folders.dir().file("missing-tool"));
    EXPECT_FALSE(ExecuteJPEG("BMP", "a", "b"));
    EXPECT_NE(folders.log().find("kovrel_jpegtool system error!"), std::string::npos);
}

// One table says what each cause of a failed opening means for the file: what the file is waits for it to change;
// room, time, memory and outside programs are tried again; a cancel is nothing of the file's; and an opening that
// gives no cause is taken as the file's own, never as passing.
TEST(OpenCauses, OnlyWhatTheFileIsWaitsForItsChange)
{
    const struct {
        OpenCause cause;
        FailureKind kind;
    } cases[] = {
        {OpenCause::Done, FailureKind::None},
        {OpenCause::NotGiven, FailureKind::OwnFault},
        {OpenCause::Cancelled, FailureKind::Stopped},
        {OpenCause::BeyondBounds, FailureKind::OwnFault},
        {OpenCause::NotValid, FailureKind::OwnFault},
        {OpenCause::NeverFits, FailureKind::OwnFault},
        {OpenCause::NoRoomNow, FailureKind::Passing},
        {OpenCause::OutOfTime, FailureKind::Passing},
        {OpenCause::OutOfMemory, FailureKind::Passing},
        {OpenCause::ProgramFailed, FailureKind::Passing},
        {OpenCause::WorkFileFailed, FailureKind::Passing},
        {OpenCause::ChangedWhileRead, FailureKind::OwnFault},
        {OpenCause::FileGone, FailureKind::OwnFault},
        // A value no road gives.
        {static_cast<OpenCause>(99), FailureKind::OwnFault},
    };
    QSet<QString> names;
    for (const auto& c : cases) {
        EXPECT_EQ(failureKind(c.cause), c.kind) << causeName(c.cause);
        names.insert(QString::fromLatin1(causeName(c.cause)));
    }
    // Each cause has a name of its own in the log (the value outside the table is no cause given).
    EXPECT_EQ(names.size(), static_cast<int>(std::size(cases)) - 1);

    // An opening has its pages or a cause: no pages and no cause is no cause given.
    EXPECT_EQ(Opening::pages(3).pageCount(), 3);
    EXPECT_EQ(Opening::pages(3).cause(), OpenCause::Done);
    EXPECT_EQ(Opening::pages(0).cause(), OpenCause::NotGiven);
    EXPECT_EQ(Opening::failed(OpenCause::Done).cause(), OpenCause::NotGiven);
    EXPECT_EQ(Opening::failed(OpenCause::OutOfTime).pageCount(), 0);
    EXPECT_EQ(Opening::failed(OpenCause::OutOfTime).cause(), OpenCause::OutOfTime);
}

TEST(JpegTool, NamesReachTheToolAsTheyAre)
{
    Folders folders;
    FakeTool tool(folders);
    tool.endWith("1");
    const QString in = QString::fromUtf8("/scans/扫描 $(touch pwned) \"q\" 'a'.jpg");
    const QString out = QStringLiteral("/work/out;rm -rf x`id`.bmp");
    ASSERT_TRUE(ExecuteJPEG("JPEG", in, out));
    const std::string work = folders.dir().file("KovrelScanServerWork");
    EXPECT_EQ(tool.args(), work + "\nJPEG\n" + in.toStdString() + "\n" + out.toStdString() + "\n");
    struct stat st;
    EXPECT_NE(stat("pwned", &st), 0);
    EXPECT_EQ(stat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ExecuteJPEG2BW(QStringLiteral("/p/page 1.jpg"));
    EXPECT_EQ(tool.args(), work + "\nJPEG_BW\n/p/page 1.jpg\n/p/page 1.jpg\n");
    const std::string logged = "\tthe command string is " + g_strtoolname.toStdString() + " " + work
        + " JPEG_BW \"/p/page 1.jpg\" \"/p/page 1.jpg\"\r\n";
    EXPECT_NE(folders.log().find(logged), std::string::npos) << folders.log();
}

// Working copies: the bytes and permission bits of the source; never over a file
// that exists, and nothing left behind when the copy cannot be made.
TEST(WorkCopy, CopiesWholeFilesAndNothingElse)
{
    TempDir dir;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 % 251);
    writeFile(dir.file("page.jpg"), big);
    chmod(dir.file("page.jpg").c_str(), 0640);
    writeFile(dir.file("empty.jpg"), "");
    writeFile(dir.file("taken.jpg"), "kept");
    mkdir(dir.file("folder").c_str(), 0755);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    struct Case {
        const char* source;
        const char* target;
        bool ok;
        std::string after;  // the target's content afterwards, "-" for none
    };
    const Case cases[] = {
        {"page.jpg", "copy.jpg", true, big},
        {"empty.jpg", "empty-copy.jpg", true, ""},
        {"page.jpg", "taken.jpg", false, "kept"},
        {"missing.jpg", "from-missing.jpg", false, "-"},
        {"folder", "from-folder.jpg", false, "-"},
        {"pipe", "from-pipe.jpg", false, "-"},  // no writer: must not wait for one
        {"page.jpg", "no-such-folder/copy.jpg", false, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + std::string(" -> ") + c.target);
        const std::string target = dir.file(c.target);
        // The received file is opened beneath its folder first; a missing file, a folder or a pipe is none.
        ReceivedFile file;
        const bool opened = file.open(QString::fromStdString(dir.path()), QString::fromStdString(dir.file(c.source)));
        EXPECT_EQ(opened && file.copyTo(QString::fromStdString(target)), c.ok);
        struct stat info {};
        if (c.after == "-") {
            EXPECT_NE(stat(target.c_str(), &info), 0);
            continue;
        }
        EXPECT_TRUE(readFile(target) == c.after) << readFile(target).size() << " bytes";
    }
    struct stat info {};
    ASSERT_EQ(stat(dir.file("copy.jpg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Dispatch, AsyncRunsElsewhereMainSyncOnTheGuiThread)
{
    scansvr_test::ensureApp();
    QThread* gui = QCoreApplication::instance()->thread();

    std::atomic<bool> ranAsync {false};
    std::atomic<bool> asyncOnGui {true};
    std::atomic<bool> syncOnGui {false};
    std::atomic<bool> syncDoneBeforeReturn {false};
    dispatchAsync([&]() {
        asyncOnGui = QThread::currentThread() == gui;
        bool ran = false;
        dispatchMainSync([&]() {
            syncOnGui = QThread::currentThread() == gui;
            ran = true;
        });
        syncDoneBeforeReturn = ran;
        ranAsync = true;
    });
    EXPECT_TRUE(scansvr_test::waitFor("the dispatched work's end", [&]() { return ranAsync.load(); }));
    EXPECT_FALSE(asyncOnGui);
    EXPECT_TRUE(syncOnGui);
    EXPECT_TRUE(syncDoneBeforeReturn);

    // On the GUI thread itself it runs at once instead of waiting for itself.
    bool direct = false;
    dispatchMainSync([&]() { direct = true; });
    EXPECT_TRUE(direct);
}

TEST(Helpers, SleepWaitsAtLeastTheTime)
{
    const auto start = std::chrono::steady_clock::now();
    Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Helpers, HexDigits)
{
    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', 255},
        {'G', 255}, {' ', 255}, {'%', 255}, {'\0', 255}};
    for (const auto& d : digits)
        EXPECT_EQ(hex2dec(d.first), d.second) << d.first;
    const std::pair<short, char> values[]
        = {{0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, static_cast<char>(255)}, {-1, static_cast<char>(255)}};
    for (const auto& v : values)
        EXPECT_EQ(dec2hex(v.first), v.second) << v.first;
}

TEST(Helpers, UrlEncodeAndDecode)
{
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"abcXYZ019./", "abcXYZ019./"},
        {"a b", "a%20b"},
        {"scan-1_2~", "scan%2D1%5F2%7E"},
        {"中", "%E4%B8%AD"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.plain);
        EXPECT_TRUE(urlencode(buf, sizeof buf));
        EXPECT_STREQ(buf, c.encoded);
        urldecode(buf);
        EXPECT_STREQ(buf, c.plain);
    }
    // The result must fit with its NUL, else nothing changes.
    char tight[6] = "a b";
    EXPECT_FALSE(urlencode(tight, 5));
    EXPECT_STREQ(tight, "a b");
    EXPECT_TRUE(urlencode(tight, 6));
    EXPECT_STREQ(tight, "a%20b");

    const Case decodes[] = {
        {"AB", "%41%42"},
        {"\xEF", "%zz"},  // 16 x 255 + 255, kept to 8 bits
        {"50%", "50%"},
        {"%4", "%4"},
        {"x%", "x%"},
    };
    for (const Case& c : decodes) {
        char buf[16];
        std::strcpy(buf, c.encoded);
        urldecode(buf);
        EXPECT_STREQ(buf, c.plain) << c.encoded;
    }
}

TEST(Helpers, SpecialEncodingIsGbkAsLatin1)
{
    EXPECT_EQ(FromSpecialEncoding(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(FromSpecialEncoding(QString::fromUtf8("中")), QString::fromLatin1("\xD6\xD0"));
    EXPECT_EQ(FromSpecialEncoding(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), QStringLiteral("a"));
}

TEST(Helpers, IpAddresses)
{
    const char* good[]
        = {"192.168.0.1", "0.0.0.0", "255.255.255.255", "fe80::1%eth0", "::1", "::", "2001:db8::8a2e:370:7334",
            "1:2:3:4:5:6:7:8", "::ffff:192.168.0.1", "::ffff:0:192.168.0.1", "1:2:3:4::1.2.3.4", "FE80::ABCD%2"};
    const char* bad[] = {"1a2b3c4", "256.1.1.1", "1.2.3", "1.2.3.4.5", "", " 1.2.3.4", "1.2.3.4 ", "1..2.3",
        "2001:db8::1%eth0", "fe80::1%", "1:2:3:4:5:6:7:8:9", "::g", "1234.1.1.1", "a.b.c.d"};
    for (const char* text : good)
        EXPECT_TRUE(IsIpAddress(QString::fromLatin1(text))) << text;
    for (const char* text : bad)
        EXPECT_FALSE(IsIpAddress(QString::fromLatin1(text))) << text;
}

TEST(Helpers, PageLists)
{
    struct Case {
        const char* text;
        QList<int> pages;
    };
    const Case cases[] = {
        {"1,3-5,8", {1, 3, 4, 5, 8}},
        {"12-15", {12, 13, 14, 15}},
        {"5-3", {}},
        {"", {0}},
        {"1,", {1, 0}},
        {"7", {7}},
        {"a1,b2", {1, 2}},
        {"a1b,2", {12}},  // the comma follows a letter
        {"1 ,2", {12}},   // the comma does not follow a digit: skipped, the number goes on
        {",,3", {3}},
        {"2-", {}},  // a range to 0
        {"99999999999", {INT_MAX}},
    };
    for (const Case& c : cases) {
        QList<int> pages;
        ParserPageArg(c.text, pages);
        EXPECT_EQ(pages, c.pages) << c.text;
    }
}

// Worker turns: never more than the most at once, and a waiting worker starts when a turn is given
// back, not only when its poll ends (the poll here is far longer than the test's bound).
TEST(WorkerTurns, AWaitingWorkerStartsWhenATurnIsGivenBack)
{
    constexpr int kMost = 2;
    constexpr int kLongPollMs = 600000;
    std::atomic<int> working{0};
    TakeWorkerTurn(working, kMost, kLongPollMs);
    TakeWorkerTurn(working, kMost, kLongPollMs);
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        TakeWorkerTurn(working, kMost, kLongPollMs);
        started = true;
    });
    EXPECT_TRUE(kovrel_testing::waitForState("the third worker waiting for a turn",
                                             [&] { return WaitingWorkers(working) == 1; }, 60000, 5));
    EXPECT_FALSE(started.load());
    EXPECT_EQ(working.load(), kMost);
    ReleaseWorkerTurn(working);
    EXPECT_TRUE(kovrel_testing::waitForState("the waiting worker started", [&] { return started.load(); }, 60000, 10));
    if (!started)
        ReleaseWorkerTurn(working);  // the waiter must end for the join below
    waiter.join();
    EXPECT_EQ(working.load(), kMost);

    // Eight workers through two turns: all run, at most two at once.
    ReleaseWorkerTurn(working);
    ReleaseWorkerTurn(working);
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&] {
            TakeWorkerTurn(working, kMost, 50);
            const int now = working.load();
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            QThread::msleep(5);
            ++done;
            ReleaseWorkerTurn(working);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(done.load(), 8);
    EXPECT_LE(most.load(), kMost);
    EXPECT_EQ(working.load(), 0);
}

// Files are prepared in the order they arrived: waiting workers get their turns in the order they asked.
TEST(WorkerTurns, TurnsGoInTheOrderTheyWereAskedFor)
{
    constexpr int kWaiters = 6;
    std::atomic<int> working{0};
    TakeWorkerTurn(working, 1, 50);
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            TakeWorkerTurn(working, 1, 50);
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            }
            ReleaseWorkerTurn(working);
        });
        // The next one asks only once this one waits.
        EXPECT_TRUE(kovrel_testing::waitForState(std::to_string(i + 1) + " workers waiting",
                                                 [&] { return WaitingWorkers(working) >= i + 1; }, 60000, 5));
        EXPECT_EQ(WaitingWorkers(working), i + 1);
    }
    ReleaseWorkerTurn(working);
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, std::vector<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(WaitingWorkers(working), 0);
    EXPECT_EQ(working.load(), 0);
}

// Runs that wait for a turn in the queue hold no thread: each is started by the turn given back before it, in the
// order of asking (a thread's own wait among them included), and logs its wait once.
TEST(WorkerTurns, QueuedRunsWaitWithoutAThread)
{
    scansvr_test::DocFolders folders;
    constexpr int kMost = 2;
    std::atomic<int> working{0};
    std::mutex startedMutex;
    std::vector<int> started;
    const auto run = [&](int i) {
        return [&, i]() {
            std::lock_guard<std::mutex> lock(startedMutex);
            started.push_back(i);
        };
    };
    const auto startedNow = [&]() {
        std::lock_guard<std::mutex> lock(startedMutex);
        return started;
    };
    for (int i = 0; i < 6; ++i)
        QueueWorkerTurn(working, kMost, run(i));
    EXPECT_EQ(startedNow(), std::vector<int>({0, 1}));
    EXPECT_EQ(working.load(), kMost);
    EXPECT_EQ(WaitingWorkers(working), 4);
    // A thread that waits for its turn itself comes after the four queued runs, and before the next one queued.
    std::atomic<bool> threadStarted{false};
    std::thread waiter([&] {
        TakeWorkerTurn(working, kMost, 50);
        threadStarted = true;
    });
    ASSERT_TRUE(kovrel_testing::waitForState("the thread waiting for a turn",
                                             [&] { return WaitingWorkers(working) == 5; }, 60000, 5));
    QueueWorkerTurn(working, kMost, run(6));
    for (int done = 0; done < 4; ++done) {
        ReleaseWorkerTurn(working);
        EXPECT_EQ(working.load(), kMost);
    }
    EXPECT_EQ(startedNow(), std::vector<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(threadStarted.load());
    ReleaseWorkerTurn(working);
    ASSERT_TRUE(kovrel_testing::waitForState("the thread's turn", [&] { return threadStarted.load(); }, 60000, 5));
    waiter.join();
    EXPECT_EQ(startedNow().size(), 6u);
    ReleaseWorkerTurn(working);
    EXPECT_EQ(startedNow(), std::vector<int>({0, 1, 2, 3, 4, 5, 6}));
    ReleaseWorkerTurn(working);
    ReleaseWorkerTurn(working);
    EXPECT_EQ(working.load(), 0);
    EXPECT_EQ(WaitingWorkers(working), 0);
    // Five queued runs waited, each logged once.
    EXPECT_EQ(folders.log().count("msleep(500)"), 5);
}

// Tries again of failed files wait after every other run, one at a time: an upload that asks later still goes
// first, and they never take every turn.
TEST(WorkerTurns, TriesAgainWaitAfterTheOthersOneAtATime)
{
    constexpr int kMost = 2;
    std::atomic<int> working{0};
    std::vector<std::string> started;
    const auto run = [&](const char* name) { return [&started, name]() { started.push_back(name); }; };
    QueueWorkerTurn(working, kMost, run("a"));
    QueueWorkerTurn(working, kMost, run("b"));
    QueueWorkerTurn(working, kMost, run("retry1"), TurnOrder::AfterOthers);
    QueueWorkerTurn(working, kMost, run("retry2"), TurnOrder::AfterOthers);
    QueueWorkerTurn(working, kMost, run("upload"));
    EXPECT_EQ(WaitingWorkers(working), 3);
    using Names = std::vector<std::string>;
    EXPECT_EQ(started, Names({"a", "b"}));
    ReleaseWorkerTurn(working);  // a
    EXPECT_EQ(started, Names({"a", "b", "upload"}));
    ReleaseWorkerTurn(working);  // b
    EXPECT_EQ(started, Names({"a", "b", "upload", "retry1"}));
    ReleaseWorkerTurn(working);  // upload: a turn is free, but a try again already works
    EXPECT_EQ(started, Names({"a", "b", "upload", "retry1"}));
    EXPECT_EQ(working.load(), 1);
    ReleaseWorkerTurn(working, TurnOrder::AfterOthers);  // retry1
    EXPECT_EQ(started, Names({"a", "b", "upload", "retry1", "retry2"}));
    ReleaseWorkerTurn(working, TurnOrder::AfterOthers);
    EXPECT_EQ(working.load(), 0);
    EXPECT_EQ(WaitingWorkers(working), 0);
}

}  // namespace
