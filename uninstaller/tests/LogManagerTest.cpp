// The log file: record form, the 5 MiB rule, links and folders of other users.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstdlib>
#include <string>

#include "LogManager.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// Points the temporary location at a private folder for one test.
class LogManagerTest : public ::testing::Test {
protected:
    // Each test builds its LogManager in its own body, after this has run, so the log lands in the
    // private folder.
    void SetUp() override
    {
        const char* old = getenv("TMPDIR");
        m_oldTmp = old != nullptr ? old : "";
        // Kept apart from the text: an unset TMPDIR and an empty one both leave m_oldTmp empty,
        // but TearDown must unset the first and set the second.
        m_hadTmp = old != nullptr;
        setenv("TMPDIR", m_dir.path().c_str(), 1);
    }
    // Runs before m_dir is destroyed, so the environment no longer names the folder when it goes.
    void TearDown() override
    {
        if (m_hadTmp)
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Calls logToFile directly with an empty context, so no message handler has to be installed
    // and no source position is given.
    static void record(LogManager& log, QtMsgType type, const QString& text)
    {
        log.logToFile(type, QMessageLogContext(), text);
    }

    std::string logPath() const { return m_dir.path() + "/kovrel/uninstall.log"; }

    TempDir m_dir;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

TEST_F(LogManagerTest, RecordsHaveTimeThreadLevelAndMessage)
{
    LogManager log;
    EXPECT_EQ(log.path(), logPath());
    record(log, QtDebugMsg, "i: 0 destName: \"q\"");
    record(log, QtWarningMsg, "shellCmd timeout");
    record(log, QtCriticalMsg, "c");
    record(log, QtInfoMsg, "中文");
    const QStringList lines = QString::fromStdString(readFile(logPath())).split('\n');
    // Four records, each ended by one newline, split into five pieces, the last one empty; a
    // missing or extra newline changes the count.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[4].isEmpty());
    // Anchored at both ends, so nothing may stand before the date; group 1 takes the level and
    // group 2 the whole rest of the line.
    const QRegularExpression form(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[Thread ID \d+\] \[(\w+)\] (.*)$)");
    // In the order of the record() calls above, since lines[i] is compared with entry i of both
    // arrays.
    const char* levels[] = {"Debug", "Warning", "Critical", "Info"};
    const char* texts[] = {"i: 0 destName: \"q\"", "shellCmd timeout", "c", "中文"};
    for (int i = 0; i < 4; ++i) {
        const QRegularExpressionMatch m = form.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1).toStdString(), levels[i]);
        EXPECT_EQ(m.captured(2).toStdString(), texts[i]);
    }
    struct stat st;
    ASSERT_EQ(stat((m_dir.path() + "/kovrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // the temporary location is shared
}

TEST_F(LogManagerTest, FileIsEmptiedOnlyPastFiveMebibytes)
{
    ASSERT_EQ(mkdir((m_dir.path() + "/kovrel").c_str(), 0700), 0);
    // Exactly 5 * 1024 * 1024 bytes: the largest size that is still appended to.
    const std::string full(5242880, 'x');
    ASSERT_TRUE(writeFile(logPath(), full));
    {
        LogManager log;
        record(log, QtDebugMsg, "kept");
        const std::string text = readFile(logPath());
        EXPECT_EQ(text.compare(0, 5242880, full), 0);
        EXPECT_NE(text.substr(5242880).find("kept\n"), std::string::npos);
    }
    // One byte more, 5242881, and the old content has to go before the record is written.
    ASSERT_TRUE(writeFile(logPath(), full + "y"));
    LogManager log;
    record(log, QtDebugMsg, "fresh");
    const std::string text = readFile(logPath());
    // Room for one record with its time and thread prefix, far too little for any sizeable rest of
    // the old file.
    EXPECT_LT(text.size(), 200u);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_NE(text.find("fresh\n"), std::string::npos);
}

TEST_F(LogManagerTest, PlantedLinkIsNotFollowed)
{
    // The folder is made beforehand as the user's own with mode 0700, so that only the link at the
    // log's name is put to the test.
    ASSERT_EQ(mkdir((m_dir.path() + "/kovrel").c_str(), 0700), 0);
    const std::string victim = m_dir.file("victim");
    // One byte past the limit, so a followed link would show either way: emptying changes the
    // size, appending also leaves the text behind.
    ASSERT_TRUE(writeFile(victim, std::string(5242881, 'v')));
    ASSERT_EQ(symlink(victim.c_str(), logPath().c_str()), 0);
    LogManager log;
    record(log, QtDebugMsg, "must not land in the link's target");
    const std::string text = readFile(victim);
    EXPECT_EQ(text.size(), 5242881u);
    EXPECT_EQ(text.find("must not"), std::string::npos);
}

TEST_F(LogManagerTest, FolderOfAnotherUserIsPassedOver)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string planted = m_dir.path() + "/kovrel";
    ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
    ASSERT_EQ(chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    LogManager log;
    // The fallback folder carries the user id; as this part runs only as root, it is "kovrel-0".
    const std::string own = m_dir.path() + "/kovrel-" + std::to_string(getuid()) + "/uninstall.log";
    EXPECT_EQ(log.path(), own);
    record(log, QtDebugMsg, "mine");
    EXPECT_NE(readFile(own).find("mine\n"), std::string::npos);
    EXPECT_TRUE(readFile(planted + "/uninstall.log").empty());

    // A link in place of the folder is passed over the same way.
    TempDir other;
    const std::string linked = other.path() + "/kovrel";
    // The link leads to a folder this user owns, so a check of the target's owner alone would
    // accept it; the link itself has to be noticed.
    ASSERT_EQ(symlink(other.path().c_str(), linked.c_str()), 0);
    // Needs no undoing here: TearDown puts back the value saved in SetUp.
    setenv("TMPDIR", other.path().c_str(), 1);
    LogManager second;
    EXPECT_EQ(second.path(), other.path() + "/kovrel-" + std::to_string(getuid()) + "/uninstall.log");
}

}  // namespace
