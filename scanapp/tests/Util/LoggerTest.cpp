// Tests of the application logger: record format, output targets, levels, debug switch and daily rotation.
#include "Util/Logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/OtherUser.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

// Fake clock in microseconds since the epoch.
std::atomic<long long> g_fakeMicros{0};

// Hands the logger the fake moment in the form of gettimeofday. One atomic load feeds both fields,
// so seconds and microseconds belong to the same moment even if another thread moves the clock:
// 42001234 becomes 42 s and 1234 us.
void fakeTime(struct timeval* tv)
{
    const long long us = g_fakeMicros.load();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

// Seconds since the epoch of a UTC date and time.
long long utc(int year, int month, int day, int hour, int minute, int second)
{
    // The zeroed struct leaves the fields not set below at 0. timegm reads it as UTC whatever TZ
    // says; mktime would apply the zone that SetUp installs and be eight hours off.
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<long long>(timegm(&t));
}

// Lists bare entry names, links and subfolders included, without "." and "..". A folder that
// cannot be opened gives an empty list, the same result as an empty folder.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Texts handed to the system log sink, in order of arrival. SetUp empties it, so a fixture test
// sees its own records only. It has no lock: the concurrent test logs at Info level, which does
// not reach the sink.
std::vector<std::string> syslogTexts;
void captureSyslog(const char* text)
{
    syslogTexts.emplace_back(text);
}

// Runs fn with standard output sent into a file; returns what was written.
template <typename Fn>
std::string captureStdout(const TempDir& dir, Fn fn)
{
    // Lies beside the Log folder and not in it, so it does not change the file counts taken there.
    // O_TRUNC lets one test capture several times under the same name, each time starting empty.
    const std::string path = dir.file("stdout.txt");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The original standard output must be duplicated before descriptor 1 is replaced, or there
    // would be nothing to restore. Nothing here flushes stdio, so fn must not leave output waiting
    // in a buffer.
    const int saved = dup(1);
    dup2(fd, 1);
    fn();
    dup2(saved, 1);
    close(saved);
    close(fd);
    return readFile(path);
}

// Gives each test its own folder and logger on a frozen clock in a fixed time zone, so record
// prefixes, file names and the moment of rotation can be written out as literals.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Local time eight hours east of UTC, no daylight saving.
        setenv("TZ", "CST-8", 1);
        // Makes the C library take over the changed TZ. In POSIX notation the sign is reversed:
        // CST-8 lies eight hours ahead of UTC.
        tzset();
        // Set before setTimeSource, because the logger takes the moment it reads there as its last
        // day check. 08:06:42 UTC plus eight hours is 16:06:42 on the same date.
        g_fakeMicros = utc(2025, 3, 7, 8, 6, 42) * 1000000LL + 1234;  // 16:06:42.001234 local
        logger.setTimeSource(fakeTime);
        logger.setSyslogSink(captureSyslog);
        syslogTexts.clear();
    }

    // Sets the fake clock to a UTC time and makes it the logger's clock, so the logger
    // takes that moment as its last day check.
    void startClockAt(long long utcSeconds)
    {
        // The clock has to move first: installing the time source is what makes the logger note
        // the current day. moveClockTo by itself leaves that day as it was, which is how the
        // rotation tests cross midnight.
        moveClockTo(utcSeconds);
        logger.setTimeSource(fakeTime);
    }

    // Moves the fake clock to a UTC time.
    static void moveClockTo(long long utcSeconds) { g_fakeMicros = utcSeconds * 1000000LL; }

    // Log folder <tmp>/Log/ with one file opened in it.
    std::string openFile()
    {
        // The path comes first, since setFileName opens the file in the folder chosen here. The
        // result is a full path such as <tmp>/Log/log_2025-03-07-16:06:42.log.
        logger.setLogPath(dir.path());
        logger.setFileName("log");
        return logger.fileName();
    }

    // Declared before the logger, so it is destroyed after it: the logger goes while its folder's
    // owner still exists.
    TempDir dir;
    Logger logger;
};

TEST_F(LoggerTest, RecordLineHasTheFixedPrefix)
{
    const std::string file = openFile();
    // rfind with start position 0 can match only at the very beginning, which makes it a prefix
    // test.
    ASSERT_EQ(file.rfind(dir.path() + "/Log/log_", 0), 0u) << file;
    ASSERT_EQ(file.substr(file.size() - 4), ".log");

    logger.logv(Logger::LevelInfo, "src/main", 249, "CreateDataPath", "%s Exist", "/data/user1");
    // The kernel's id of the calling thread, which the record must carry; it is neither the
    // process id in general nor a pthread_t.
    const long tid = static_cast<long>(syscall(SYS_gettid));
    // Compares the whole file, so this also proves that opening it writes no header and that the
    // record appears once.
    EXPECT_EQ(readFile(file), "INFO  | <2025/03/07 - 16:06:42.001234> | thId:" + std::to_string(tid) +
                                  " | src/main | func:CreateDataPath | line:[249] | /data/user1 Exist\n");

    // Switching the function name off changes two things: the func field disappears and the blanks
    // around the dash between date and time go too, "03/07 - 16:06" becoming "03/07-16:06".
    logger.printFuncName(false);
    logger.logv(Logger::LevelError, "src/x", 7, "f", "boom %d", 3);
    const std::string all = readFile(file);
    EXPECT_NE(all.find("ERROR | <2025/03/07-16:06:42.001234> | thId:" + std::to_string(tid) + " | src/x | line:[7] | boom 3\n"),
              std::string::npos)
        << all;
}

TEST_F(LoggerTest, MacrosNameTheSourceRelativeToTheApplicationFolder)
{
    const std::string file = openFile();
    Logger* saved = Logger::logger;
    // The macros log through this process-wide pointer. It must be put back before the fixture's
    // logger is destroyed, or later users of the pointer would reach a dead object.
    Logger::logger = &logger;
    KLOG_INFO("from the macro %s", "ok");
    // Inside a lambda the compiler's function name is operator(), not the enclosing TestBody; the
    // func field is expected to show exactly that.
    auto lambda = []() { KLOG_ERROR("inside"); };
    lambda();
    Logger::logger = saved;
    const std::string text = readFile(file);
    EXPECT_NE(text.find(" | tests/Util/LoggerTest | func:TestBody | line:["), std::string::npos) << text;
    EXPECT_NE(text.find("] | from the macro ok\n"), std::string::npos);
    EXPECT_NE(text.find(" | func:operator() | "), std::string::npos);

    // The static_assert and the constexpr variables below force sourceName to run at compile time;
    // a change that makes it unusable in constant expressions stops the build here.
    static_assert(kovrel_log::sourceName("/a/b/src/Util/X.cpp", "/a/b/").text[0] == 's', "root stripped");
    constexpr auto name = kovrel_log::sourceName("/a/b/src/Util/X.cpp", "/a/b/");
    EXPECT_STREQ(name.text, "src/Util/X");
    // A path outside the root is reduced to its last component without extension.
    constexpr auto outside = kovrel_log::sourceName("/elsewhere/dir/Y.h", "/a/b/");
    EXPECT_STREQ(outside.text, "Y");
    // Only a dot in the last component starts an extension. The one in the folder name v1.2 must
    // survive, although main itself has no dot.
    constexpr auto dotted = kovrel_log::sourceName("/a/b/v1.2/main", "/a/b/");
    EXPECT_STREQ(dotted.text, "v1.2/main");
    // Paths relative to the build folder, as a compiler cache may pass them.
    constexpr auto relative = kovrel_log::sourceName("../../b/src/Util/X.cpp", "/a/b/");
    EXPECT_STREQ(relative.text, "src/Util/X");
    // Without its leading "../" this path starts with c/, while the root's last folder is b, so it
    // counts as outside and just Z remains. In the case above, b/src/Util/X.cpp does match that
    // folder.
    constexpr auto relativeOutside = kovrel_log::sourceName("../c/src/Z.cpp", "/a/b/");
    EXPECT_STREQ(relativeOutside.text, "Z");
}

TEST_F(LoggerTest, NewlinesAtTheEndAreFoldedIntoOne)
{
    const std::string file = openFile();
    // Three cases: several trailing newlines shrink to one, a missing one is added, and one inside
    // the text stays. The following "INFO " in the first two checks shows that no blank line is
    // left between records.
    logger.logv(Logger::LevelInfo, "s", 1, "f", "a\n\n\n");
    logger.logv(Logger::LevelInfo, "s", 1, "f", "b");
    logger.logv(Logger::LevelInfo, "s", 1, "f", "%s", "mid\nline\n");
    const std::string text = readFile(file);
    EXPECT_NE(text.find("| a\nINFO "), std::string::npos) << text;
    EXPECT_NE(text.find("| b\nINFO "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 11), "| mid\nline\n");
}

TEST_F(LoggerTest, LongRecordIsCutTo4094BytesAndANewline)
{
    const std::string file = openFile();
    const std::string big(5000, 'x');
    // The limit covers the whole line with its prefix, so fewer than 4094 of the x's survive.
    // Index 4093 is the last byte kept and index 4094 the newline.
    logger.logv(Logger::LevelInfo, "s", 1, "f", "%s", big.c_str());
    const std::string text = readFile(file);
    ASSERT_EQ(text.size(), 4095u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text[4093], 'x');
}

TEST_F(LoggerTest, LevelsFilterRecords)
{
    const std::string file = openFile();
    // The threshold is inclusive: an Error record still passes at level ERROR, while the less
    // severe Info record is dropped.
    logger.setLogLevel("ERROR");
    logger.logv(Logger::LevelInfo, "s", 1, "f", "dropped");
    logger.logv(Logger::LevelError, "s", 1, "f", "kept");
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("kept"), std::string::npos);
}

TEST(LoggerLevels, SetByStoredName)
{
    struct Case {
        const char* name;
        int level;
    };
    // Names match without regard to case but must have all five characters, padding included:
    // "WARN " gives 3, while "WARN" is unknown and falls back to 4. Level 6 is stored as "TARCE",
    // so "trace" is unknown as well.
    const Case cases[] = {
        {"FATAL", 0}, {"error", 1}, {"uerr ", 2}, {"WARN ", 3}, {"WARN", 4}, {"INFO", 4},
        {"info ", 4}, {"debug", 5}, {"TARCE", 6}, {"trace", 4}, {"all  ", 7}, {"ALL", 4}, {"", 4},
    };
    for (const Case& c : cases) {
        Logger logger;
        // Starts from level 0, so a name that falls back to 4 can be told from a call that left
        // the level unchanged.
        logger.setLogLevel("FATAL");
        logger.setLogLevel(c.name);
        EXPECT_EQ(logger.getLevel(), c.level) << "'" << c.name << "'";
    }
}

TEST_F(LoggerTest, WithoutFileRecordsGoToStandardOutputOrNowhere)
{
    // No file and no standard output: even a FATAL record does nothing.
    const std::string silent = captureStdout(dir, [&]() {
        // With an output a FATAL record ends the process; reaching the next line shows that
        // without one it does not. The Error record then also stays away from the system log sink.
        logger.logv(Logger::LevelFatal, "s", 1, "f", "ignored");
        logger.logv(Logger::LevelError, "s", 1, "f", "ignored too");
    });
    EXPECT_EQ(silent, "");
    EXPECT_TRUE(syslogTexts.empty());

    // Standard output by itself is enough of a target; no file has been opened in this test.
    logger.setStdOut(true);
    const std::string out = captureStdout(dir, [&]() { logger.logv(Logger::LevelInfo, "s", 1, "f", "shown"); });
    EXPECT_NE(out.find("| shown\n"), std::string::npos);
}

TEST_F(LoggerTest, FileAndStandardOutputEachGetTheRecordOnce)
{
    const std::string file = openFile();
    logger.setStdOut(true);
    const std::string out = captureStdout(dir, [&]() { logger.logv(Logger::LevelInfo, "s", 1, "f", "twice"); });
    // Equality with the whole file shows that both targets get the same bytes and that neither
    // gets the record a second time.
    EXPECT_EQ(out, readFile(file));
    EXPECT_NE(out.find("| twice\n"), std::string::npos);
}

TEST_F(LoggerTest, ErrorRecordsReachTheSystemLogWithoutTheirFirst27Bytes)
{
    const std::string file = openFile();
    logger.logv(Logger::LevelInfo, "s", 1, "f", "info only");
    EXPECT_TRUE(syslogTexts.empty());
    logger.logv(Logger::LevelError, "s", 1, "f", "to syslog");
    ASSERT_EQ(syslogTexts.size(), 1u);
    const std::string record = readFile(file);
    // The file also holds the earlier Info record, so the comparison starts at the Error line. The
    // 27 bytes dropped are "ERROR | <2025/03/07 - 16:06", which is why the text begins in the
    // middle of the time, at ":42".
    const std::string errorLine = record.substr(record.find("ERROR"));
    EXPECT_EQ(syslogTexts[0], errorLine.substr(27));
    EXPECT_EQ(syslogTexts[0].rfind(":42.001234> | thId:", 0), 0u) << syslogTexts[0];
}

TEST_F(LoggerTest, FatalRecordIsWrittenCopiedToStandardErrorAndAborts)
{
    const std::string file = openFile();
    // The statement runs in a child process, so the abort does not end the test run. The child
    // writes to the same file, which lets the parent check afterwards that the record got there
    // before the abort.
    EXPECT_DEATH(logger.logv(Logger::LevelFatal, "s", 1, "f", "the end"), "FATAL \\| .* \\| the end");
    EXPECT_NE(readFile(file).find("FATAL | "), std::string::npos);
}

TEST_F(LoggerTest, FileThatCannotBeOpenedLeavesTheLoggerWithoutFile)
{
    // Neither missing nor deeper exists, so the Log folder cannot be made below them. The failure
    // shows when setFileName opens the file, and an empty fileName() is how callers can recognise
    // it.
    logger.setLogPath(dir.file("missing/deeper"));
    testing::internal::CaptureStderr();
    logger.setFileName("log");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("open log file " + dir.path() + "/missing/deeper/Log/log_"), std::string::npos) << err;
    EXPECT_NE(err.find("failed. msg: No such file or directory ignored"), std::string::npos) << err;
    EXPECT_EQ(logger.fileName(), "");
}

// The names setFileName("log") builds this second and the next two (the clock may tick meanwhile).
// The name of the log file that a logger on the fake clock opens now (local time).
std::string logNameNow()
{
    // Division drops the microseconds, so names differ only from one second to the next. That lets
    // a test put something under the very name a logger will choose while the clock stands still.
    const time_t t = static_cast<time_t>(g_fakeMicros.load() / 1000000);
    struct tm lt;
    // Uses the zone in force in the process. With the fixture's UTC+8 and its start time the
    // result is log_2025-03-07-16:06:42.log.
    localtime_r(&t, &lt);
    char name[128];
    snprintf(name, sizeof name, "log_%04d-%02d-%02d-%02d:%02d:%02d.log", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    return name;
}

TEST_F(LoggerTest, PlantedSymbolicLinkIsNotFollowed)
{
    logger.setLogPath(dir.path());
    const std::string target = dir.file("victim");
    writeFile(target, "keep");
    // setLogPath has already made the Log folder, so the link can be placed before setFileName
    // tries to open that name.
    ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/Log/" + logNameNow()).c_str()), 0);
    testing::internal::CaptureStderr();
    logger.setFileName("log");
    testing::internal::GetCapturedStderr();
    logger.logv(Logger::LevelInfo, "s", 1, "f", "must not reach the victim");
    EXPECT_EQ(readFile(target), "keep");
}

TEST_F(LoggerTest, LogFolderIsMadeStickyAndOpenToAllUsers)
{
    // A umask of 022 would cut a mkdir mode of 01777 down to 0755 for group and others, so the
    // expected mode shows that the umask does not limit the folder.
    umask(022);
    openFile();
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/Log").c_str(), &st), 0);
    // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type that
    // st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

// A desktop user starts the program after another user: what the other left in /tmp/Log is not
// touched, the user's records go to a per-user name, and one note on standard error says where.
TEST(LoggerSharedFolder, AnotherUsersFolderOrFileGivesWayToAPerUserName)
{
    // What the other user left behind: a folder this user cannot write to, or a shared folder
    // where the wanted file name is already taken by a foreign file or by a link.
    enum class Left { ForeignFolder, ForeignFiles, Links };
    const struct {
        const char* what;
        Left left;
        const char* ownFolder;   // where the user's file lands, under the shared /tmp
        const char* nameSuffix;  // the end of its name
    } cases[] = {
        {"another user's log folder of an older version", Left::ForeignFolder, "Log_1001", ".log"},
        {"another user's files under the names of this start", Left::ForeignFiles, "Log", "_1001.log"},
        {"links under the names of this start", Left::Links, "Log", "_1001.log"},
    };
    using kovrel_testing::kDesktopUid;
    using kovrel_testing::kOtherUid;
    // The start's moment, on the fake clock: the names it takes are known.
    g_fakeMicros = utc(2025, 3, 7, 8, 6, 42) * 1000000LL;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;  // plays /tmp
        // Same mode as a real /tmp: everybody may create entries, but the sticky bit keeps users
        // from removing or renaming those of others.
        chmod(tmp.path().c_str(), 01777);
        const std::string log = tmp.path() + "/Log";
        const std::string victim = tmp.path() + "/victim";
        writeFile(victim, "theirs");
        // Giving a file to another user takes root privilege on Linux, so the setup of this test
        // depends on running with it.
        chown(victim.c_str(), kOtherUid, kOtherUid);
        // Writable by everybody, so the file's mode does not stop a logger that opens it or
        // follows a link to it; unchanged content then says something about the logger.
        chmod(victim.c_str(), 0666);
        ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
        // With 0755 the desktop user cannot create anything in the folder and needs one of his
        // own. With 01777 he can, so only the file name has to change.
        chmod(log.c_str(), c.left == Left::ForeignFolder ? 0755 : 01777);
        chown(log.c_str(), kOtherUid, kOtherUid);
        const std::string theirs = log + "/" + logNameNow();
        if (c.left == Left::Links) {
            ASSERT_EQ(symlink(victim.c_str(), theirs.c_str()), 0);
        } else {
            writeFile(theirs, "theirs");
            chown(theirs.c_str(), kOtherUid, kOtherUid);
            chmod(theirs.c_str(), 0666);
        }

        const std::string err = tmp.path() + "/stderr.txt";
        // The logger is created inside the callback, so folder and file are made under the desktop
        // user's id. The callback's result, 1 when no file was opened, comes back as rc.
        const int rc = kovrel_testing::runAsUser(kDesktopUid, kDesktopUid, [&] {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            Logger logger;
            logger.setTimeSource(fakeTime);
            logger.setLogPath(tmp.path());
            logger.setFileName("log");
            logger.logv(Logger::LevelInfo, "src/main", 1, "main", "mine");
            return logger.fileName().empty() ? 1 : 0;
        });
        ASSERT_EQ(rc, 0) << readFile(err);

        std::string mine;
        for (const std::string& name : filesIn(tmp.path() + "/" + c.ownFolder)) {
            struct stat st;
            const std::string path = tmp.path() + "/" + c.ownFolder + "/" + name;
            // Finds the user's file by owner instead of by name. lstat looks at a link itself, so
            // a planted link is not judged by the file it points to.
            if (lstat(path.c_str(), &st) == 0 && st.st_uid == kDesktopUid)
                mine = path;
        }
        ASSERT_FALSE(mine.empty());
        EXPECT_EQ(mine.substr(mine.size() - std::string(c.nameSuffix).size()), c.nameSuffix) << mine;
        EXPECT_NE(readFile(mine).find("| mine\n"), std::string::npos);
        EXPECT_EQ(readFile(victim), "theirs");
        if (c.left == Left::ForeignFiles) {
            EXPECT_EQ(readFile(theirs), "theirs");
        }
        // The foreign folder must keep its owner and mode; the logger may open up a folder of its
        // own but not this one.
        struct stat folder;
        ASSERT_EQ(stat(log.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_uid, kOtherUid);
        EXPECT_EQ(folder.st_mode & 07777, c.left == Left::ForeignFolder ? 0755u : 01777u);

        const std::string note = readFile(err);
        // The note names the replacement folder when the whole folder was given up, and the full
        // file path when only the name changed.
        const std::string used = c.left == Left::ForeignFolder ? tmp.path() + "/Log_1001/" : mine;
        EXPECT_EQ(note.find(" cannot be used safely by this user; using " + used + " instead\n"), note.find(" cannot"))
            << note;
        EXPECT_EQ(note.find(" instead\n"), note.rfind(" instead\n")) << "one note: " << note;
        EXPECT_EQ(note.find("failed"), std::string::npos) << note;
    }
}

// The log as the user finds it after a start under the loosest umask: readable by all, writable by
// the user only.
TEST_F(LoggerTest, LogFilesAreWritableByTheUserOnlyWhateverTheUmask)
{
    enum class Road { NewLog, Rotated, OlderOpenToAll };
    const struct {
        const char* what;
        Road road;
    } cases[] = {
        {"a new log", Road::NewLog},
        {"the log opened anew after midnight", Road::Rotated},
        {"a log of this second that an older start left open to all", Road::OlderOpenToAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        Logger fresh;
        fresh.setTimeSource(fakeTime);
        // With umask 0 nothing is masked out, so the 0644 expected below has to come from the
        // logger. It is restored before the first ASSERT after it, which could leave the test
        // early.
        const mode_t saved = umask(0);
        fresh.setLogPath(tmp.path());
        if (c.road == Road::OlderOpenToAll) {
            // setLogPath has made the folder, and the name follows the current fake time, so it
            // still fits although the previous case moved the clock to the next day.
            writeFile(tmp.path() + "/Log/" + logNameNow(), "older\n");
            chmod((tmp.path() + "/Log/" + logNameNow()).c_str(), 0666);
        }
        fresh.setFileName("log");
        if (c.road == Road::Rotated) {
            // Notes 23:59:59 local time as the last day check, then moves to 00:00:30, so the
            // record logged below triggers the rotation. The renamed file and its successor make
            // the two files counted at the end.
            g_fakeMicros = utc(2025, 3, 7, 15, 59, 59) * 1000000LL;
            fresh.setTimeSource(fakeTime);
            moveClockTo(utc(2025, 3, 7, 16, 0, 30));
        }
        fresh.logv(Logger::LevelInfo, "s", 1, "f", "record");
        umask(saved);
        ASSERT_FALSE(fresh.fileName().empty());
        struct stat st;
        ASSERT_EQ(stat(fresh.fileName().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_NE(readFile(fresh.fileName()).find("| record\n"), std::string::npos);
        if (c.road == Road::Rotated) {
            EXPECT_EQ(filesIn(tmp.path() + "/Log").size(), 2u);
        }
    }
}

TEST_F(LoggerTest, EmptyLogPathUsesTheWorkingFolder)
{
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The empty path is resolved against the working folder during these calls. The folder is
    // changed back before the checks, which therefore also show that the stored paths are
    // absolute.
    logger.setLogPath("");
    logger.setFileName("x");
    ASSERT_EQ(chdir(saved), 0);
    char real[4096];
    // getcwd reports a path without symbolic links, while the temporary folder's path may contain
    // some; realpath brings both to the same form.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(logger.logDir(), std::string(real) + "/Log/");
    EXPECT_EQ(logger.fileName().rfind(std::string(real) + "/Log/x_", 0), 0u);
}

TEST_F(LoggerTest, DebugSwitchFileNeedsTheExactFirstWord)
{
    logger.setLogPath(dir.path());
    struct Case {
        const char* content;
        bool on;
    };
    // The first word, delimited by white space, must equal OpenDebug=true including case. Leading
    // blanks and anything after that word are ignored; "OpenDebug = true" fails because its first
    // word is just OpenDebug.
    const Case cases[] = {
        {"OpenDebug=true", true},
        {"OpenDebug=true extra words", true},
        {"OpenDebug=true\nsecond line", true},
        {"  \n OpenDebug=true", true},
        {"opendebug=true", false},
        {"OpenDebug = true", false},
        {"OpenDebug=True", false},
        {"OpenDebug=trueX", false},
        {"", false},
    };
    EXPECT_FALSE(logger.outputLogFile());  // no file at all
    for (const Case& c : cases) {
        writeFile(dir.file("scanapp.conf"), c.content);
        // The answer follows the file's present content from one case to the next, so the switch
        // can be changed while the logger lives.
        EXPECT_EQ(logger.outputLogFile(), c.on) << "'" << c.content << "'";
    }
}

TEST_F(LoggerTest, RotatesOnTheFirstRecordAfterLocalMidnight)
{
    const std::string file = openFile();
    // 23:59:59 local (UTC+8) on 7 March, then 00:00:30 on 8 March.
    startClockAt(utc(2025, 3, 7, 15, 59, 59));
    logger.logv(Logger::LevelInfo, "s", 1, "f", "before midnight");
    moveClockTo(utc(2025, 3, 7, 16, 0, 30));
    logger.logv(Logger::LevelInfo, "s", 1, "f", "after midnight");
    logger.logv(Logger::LevelInfo, "s", 1, "f", "later that day");

    // The old file is renamed with the local time of the rotation, to the minute: 2025-03-08
    // 00:00. The current file keeps its original name, so fileName() stays valid across midnight.
    const std::string rotated = file + ".202503080000";
    const std::string old = readFile(rotated);
    const std::string fresh = readFile(file);
    EXPECT_NE(old.find("before midnight"), std::string::npos);
    EXPECT_EQ(old.find("after midnight"), std::string::npos);
    EXPECT_NE(fresh.find("<2025/03/08 - 00:00:30.000000>"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("later that day"), std::string::npos);
    EXPECT_EQ(fresh.find("before midnight"), std::string::npos);
    // Still two files after the third record: once the new day has been noted, later records of
    // that day do not rotate again.
    EXPECT_EQ(filesIn(dir.path() + "/Log").size(), 2u);

    // The descriptor stays close-on-exec after the file was replaced.
    bool anyInheritable = false;
    // Goes through the descriptors after the three standard streams and finds the log by its path
    // in /proc. A descriptor without FD_CLOEXEC would be passed on to programs started by exec.
    for (int fd = 3; fd < 256; ++fd) {
        char link[64];
        char target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink does not terminate the string, hence the byte held back here and the '\0'
        // written below.
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (std::string(target) == file && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            anyInheritable = true;
    }
    EXPECT_FALSE(anyInheritable);
}

TEST_F(LoggerTest, NoRotationWithinTheSameLocalDay)
{
    const std::string file = openFile();
    // 00:00:01 and 23:59:59 of one local day, 16:00 UTC being local midnight.
    startClockAt(utc(2025, 3, 7, 16, 0, 1));
    logger.logv(Logger::LevelInfo, "s", 1, "f", "morning");
    moveClockTo(utc(2025, 3, 8, 15, 59, 59));
    logger.logv(Logger::LevelInfo, "s", 1, "f", "night");
    EXPECT_EQ(filesIn(dir.path() + "/Log").size(), 1u);
    EXPECT_NE(readFile(file).find("night"), std::string::npos);
}

TEST_F(LoggerTest, ConcurrentFirstRecordsAfterMidnightRotateOnce)
{
    const std::string file = openFile();
    startClockAt(utc(2025, 3, 7, 15, 59, 0));
    logger.logv(Logger::LevelInfo, "s", 1, "f", "old day");
    moveClockTo(utc(2025, 3, 7, 16, 0, 5));

    constexpr int kThreads = 8;
    constexpr int kRecords = 50;
    // Start gate: the threads spin until all eight are running, so that their first records meet
    // the day check at nearly the same time instead of one after another.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The other captures are
        // references, which stay valid since the threads are joined before the test ends.
        threads.emplace_back([&, t]() {
            ++ready;
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kRecords; ++i)
                logger.logv(Logger::LevelInfo, "s", 1, "f", "thread %d record %d", t, i);
        });
    }
    for (std::thread& th : threads)
        th.join();

    const std::vector<std::string> files = filesIn(dir.path() + "/Log");
    ASSERT_EQ(files.size(), 2u);
    const std::string all = readFile(file) + readFile(file + ".202503080000");
    int lines = 0;
    for (char c : all)
        lines += c == '\n';
    // One record of the old day plus 8 * 50 gives 401. The count matters beside the two files: a
    // second rotation within the same minute would form the same target name, so lost records
    // might show only here.
    EXPECT_EQ(lines, 1 + kThreads * kRecords);
}

TEST(LoggerHelpers, DateTimeAndFileTests)
{
    const std::string stamp = getDateTime();
    // The form is _YYYY-MM-DD-HH:MM:SS, 1 + 10 + 1 + 8 = 20 characters. Only length and separators
    // are checked, not the time itself.
    ASSERT_EQ(stamp.size(), 20u) << stamp;
    EXPECT_EQ(stamp[0], '_');
    EXPECT_EQ(stamp[5], '-');
    EXPECT_EQ(stamp[11], '-');
    EXPECT_EQ(stamp[14], ':');

    TempDir dir;
    // A folder counts as existing too, not only a regular file.
    EXPECT_TRUE(isFileExists(dir.path()));
    EXPECT_FALSE(isFileExists(dir.file("nothing")));
    std::string pwd = "unchanged";
    EXPECT_TRUE(getPWD(pwd));
    EXPECT_NE(pwd, "unchanged");
}

TEST(LoggerSingleton, OneInstanceWithDefaults)
{
    Logger* a = Logger::getLogger();
    EXPECT_EQ(a, Logger::getLogger());
    // Level 7 is the one named "all  ", so nothing is filtered until a level is set.
    EXPECT_EQ(a->getLevel(), 7);
    // The names are padded to five characters, which keeps the columns of a record aligned and is
    // also the form setLogLevel compares with.
    EXPECT_STREQ(Logger::levelStrs_[4], "INFO ");
    EXPECT_STREQ(Logger::levelStrs_[6], "TARCE");
    EXPECT_EQ(OpenDebug, "OpenDebug=true");
}

}  // namespace
