// The installer's log file: its folder, line form, size cap, fatal messages, and the files it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "logmanager.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace {

// TMPDIR points at a private folder while the object lives.
class PrivateTemp {
public:
    // The folder exists before TMPDIR is set, because members are built before the body runs. The
    // tests create this object ahead of their LogManager, so that the manager's path falls inside
    // it.
    PrivateTemp() : m_dir("addprinter-log")
    {
        const char* old = getenv("TMPDIR");
        // An unset TMPDIR and an empty one are both kept as "", so the destructor unsets the
        // variable in either case.
        m_old = old != nullptr ? old : "";
        setenv("TMPDIR", m_dir.path().c_str(), 1);
    }
    // This body runs before m_dir is destroyed, so TMPDIR has stopped naming the folder by the
    // time the folder object goes.
    ~PrivateTemp()
    {
        if (m_old.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_old.c_str(), 1);
    }
    const std::string& path() const { return m_dir.path(); }

private:
    kovrel_testing::TempDir m_dir;
    std::string m_old;
};

void log(LogManager& manager, QtMsgType type, const char* text)
{
    manager.logToFile(type, QMessageLogContext(), QString::fromUtf8(text));
}

// The folder the log belongs in for the user running the tests.
std::string ownFolder(LogManager& manager, const std::string& temp)
{
    // With temp "/t", root gives "/t/kovrel/root/", a nameless uid 1000 gives "/t/kovrel/1000/"
    // and a named user gives "/t/kovrel/". The slash at the end is part of the result: callers
    // append "setup.log" directly.
    const QString user = manager.getCurrentUserName();
    if (user == "root")
        return temp + "/kovrel/root/";
    if (user.isEmpty())
        return temp + "/kovrel/" + std::to_string(getuid()) + "/";
    return temp + "/kovrel/";
}

}  // namespace

TEST(LogManager, LinesOfEveryType)
{
    PrivateTemp temp;
    ASSERT_EQ(mkdir((temp.path() + "/kovrel").c_str(), 0755), 0);
    LogManager manager;
    const std::string folder = ownFolder(manager, temp.path());
    EXPECT_EQ(manager.path(), folder + "setup.log");
    log(manager, QtDebugMsg, "first");
    log(manager, QtWarningMsg, "second 二");
    log(manager, QtCriticalMsg, "third");
    log(manager, QtInfoMsg, "fourth");
    // 7 is no QtMsgType enumerator. The line must still be written, with an empty type in its
    // brackets.
    log(manager, static_cast<QtMsgType>(7), "odd");
    const QString text = QString::fromStdString(kovrel_testing::readFile(manager.path()));
    const QStringList lines = text.split('\n');
    // Five lines, each ended by a newline, split into six parts, the last of them empty.
    ASSERT_EQ(lines.size(), 6) << text.toStdString();
    EXPECT_TRUE(lines.last().isEmpty());
    const char* types[] = {"Debug", "Warning", "Critical", "Info", ""};
    const char* messages[] = {"first", "second 二", "third", "fourth", "odd"};
    for (int i = 0; i < 5; ++i) {
        // The anchors allow nothing before the time or after the message. Messages go into the
        // pattern unescaped, so they must hold no characters special to regular expressions. The
        // thread number may carry a minus sign.
        const QRegularExpression form(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "
                                                     "\\[Thread ID -?\\d+\\] \\[%1\\] %2$")
                                          .arg(types[i], QString::fromUtf8(messages[i])));
        EXPECT_TRUE(form.match(lines[i]).hasMatch()) << lines[i].toStdString();
    }
    struct stat st;
    ASSERT_EQ(stat(manager.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST(LogManager, FileIsEmptiedOnlyPastTheCap)
{
    PrivateTemp temp;
    ASSERT_EQ(mkdir((temp.path() + "/kovrel").c_str(), 0755), 0);
    // The probe is gone before the log file is prepared, so the manager under test starts with a
    // file of the chosen size already in place.
    const std::string folder = [&]() {
        LogManager probe;
        return ownFolder(probe, temp.path());
    }();
    // The result is ignored because the folder may already exist: for a named user it is the one
    // made above.
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "setup.log";
    // The cap is inclusive: a file of exactly kSetupLogLimit bytes is kept, and one byte more
    // empties it.
    for (long long size : {kSetupLogLimit, kSetupLogLimit + 1}) {
        ASSERT_TRUE(kovrel_testing::writeFile(path, std::string(static_cast<size_t>(size), 'x')));
        LogManager manager;
        log(manager, QtDebugMsg, "next");
        const std::string text = kovrel_testing::readFile(path);
        if (size == kSetupLogLimit) {
            // The old bytes stay at the front and the new line is added behind them.
            EXPECT_GT(text.size(), static_cast<size_t>(kSetupLogLimit));
            EXPECT_EQ(text.compare(0, 3, "xxx"), 0);
        } else {
            // The file now begins with the new line's time bracket, and its small size shows that
            // the old bytes are gone.
            EXPECT_EQ(text.compare(0, 1, "["), 0);
            EXPECT_LT(text.size(), 200u);
        }
    }
}

TEST(LogManager, ConcurrentLinesStayWhole)
{
    PrivateTemp temp;
    LogManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The four threads share one manager, so whole lines depend on logToFile itself; the test
        // adds no lock.
        threads.emplace_back([&manager]() {
            for (int i = 0; i < 200; ++i)
                log(manager, QtDebugMsg, "a line of some length from one of four threads");
        });
    }
    // The file is read after every writer has ended, otherwise the count below could fall short.
    for (auto& thread : threads)
        thread.join();
    const QStringList lines = QString::fromStdString(kovrel_testing::readFile(manager.path())).split('\n');
    // 4 threads times 200 lines make 800, plus the empty part after the last newline.
    ASSERT_EQ(lines.size(), 801);
    for (int i = 0; i < 800; ++i)
        EXPECT_TRUE(lines[i].endsWith("] [Debug] a line of some length from one of four threads")) << i;
}

TEST(LogManager, FatalMessageIsWrittenBeforeTheEnd)
{
    PrivateTemp temp;
    std::string path;
    {
        LogManager probe;
        // The path is taken here because the manager in the death test lives in a child process,
        // whose variables the parent can't see.
        path = probe.path();
    }
    // The statement runs in a child process that must die from the fatal message; the empty
    // pattern accepts whatever it prints. The log file outlives the child, so the parent can read
    // it.
    EXPECT_DEATH(
        {
            LogManager manager;
            log(manager, QtFatalMsg, "the end");
        },
        "");
    EXPECT_NE(kovrel_testing::readFile(path).find("] [Fatal] the end\n"), std::string::npos);
}

TEST(LogManager, NoLinkIsFollowedAndNoForeignFolderUsed)
{
    PrivateTemp temp;
    kovrel_testing::TempDir elsewhere("addprinter-log-target");
    const std::string target = elsewhere.file("victim");
    ASSERT_TRUE(kovrel_testing::writeFile(target, "keep\n"));

    // The log's own folder is a link to another folder: passed over.
    ASSERT_EQ(mkdir((temp.path() + "/kovrel").c_str(), 0755), 0);
    std::string folder;
    {
        LogManager probe;
        folder = ownFolder(probe, temp.path());
    }
    // The slash has to go, since rmdir, symlink and unlink must act on the name of the link itself
    // and not on what lies behind it.
    const std::string folderLink = folder.substr(0, folder.size() - 1);
    // For a named user the log folder is kovrel itself, with no folder of its own below it, so
    // this step is left out.
    if (folderLink != temp.path() + "/kovrel") {
        rmdir(folderLink.c_str());  // made by the probe
        ASSERT_EQ(symlink(elsewhere.path().c_str(), folderLink.c_str()), 0);
        LogManager manager;
        log(manager, QtDebugMsg, "moved");
        EXPECT_EQ(manager.path(), temp.path() + "/kovrel-" + std::to_string(getuid()) + "/setup.log");
        // Nothing may have been created in the folder the link leads to.
        EXPECT_EQ(access(elsewhere.file("setup.log").c_str(), F_OK), -1);
        unlink(folderLink.c_str());
    }

    // The file itself is a link: nothing is written through it.
    ASSERT_EQ(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(symlink(target.c_str(), (folder + "setup.log").c_str()), 0);
    {
        LogManager manager;
        log(manager, QtDebugMsg, "through a link");
    }
    // Appending to the target or emptying it would both change this text.
    EXPECT_EQ(kovrel_testing::readFile(target), "keep\n");
    // The link has to go before the next step, which checks that no setup.log appears in this
    // folder.
    unlink((folder + "setup.log").c_str());

    // A folder another user owns: the user's own folder instead.
    if (getuid() == 0) {
        // Changing the owner needs root, hence the condition around this step.
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        LogManager manager;
        log(manager, QtDebugMsg, "own folder");
        EXPECT_EQ(manager.path(), temp.path() + "/kovrel-0/setup.log");
        // When the first step ran, this file already holds its line, so the check looks for this
        // step's text rather than for the file alone.
        EXPECT_NE(kovrel_testing::readFile(manager.path()).find("own folder"), std::string::npos);
        EXPECT_EQ(access((folder + "setup.log").c_str(), F_OK), -1);
        struct stat st;
        ASSERT_EQ(stat((temp.path() + "/kovrel-0").c_str(), &st), 0);
        // The mask drops the file type bits; the fallback folder must be open to its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}
