// "Config.dat" byte for byte, the debug switch file and the debug log records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QRegularExpression>
#include <QSettings>
#include <QString>

#include <string>
#include <thread>
#include <vector>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "TestSupport.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;
using kovrel_testing::writeFile;

namespace {

using scansvr_test::counted;

// A config file has to start with these four bytes in this order; the same bytes reversed are one
// of the refused cases below.
const std::string kVersion("\xDF\xFF\xFF\x01", 4);

// The six settings are globals that outlive a test, so each test that saves or loads sets them all
// first. The parameters follow the order of the texts in the file.
void setSettings(const QString& user, const QString& password, const QString& port, const QString& save,
    const QString& last, const QString& root)
{
    g_strUserName = user;
    g_strPassword = password;
    g_strPort = port;
    g_strSavePath = save;
    g_strLastPath = last;
    g_strRootPath = root;
}

class ConfigTest : public ::testing::Test {
protected:
    // Logging is switched on before each test body, because the tests that read the log get no
    // records while the switch is off.
    void SetUp() override
    {
        scansvr_test::useDataFolder(m_dir.path());
        writeFile(m_dir.file("kovrelscanserver.conf"), "[KovrelScanServer]\nOpenDebug=true\n");
    }
    std::string configFile() const { return m_dir.file("Config.dat"); }
    std::string log() const { return readFile(m_dir.file("KovrelScanServerLog.txt")); }

    TempDir m_dir;
};

TEST_F(ConfigTest, FileIsVersionThenSixCountedTexts)
{
    setSettings("admin", "qorbez", "2121", "/home/u", "", QString::fromUtf8("/home/u/扫描"));
    SaveConfig();
    // The empty last path adds only its count, four zero bytes, with no content after it.
    const std::string expected = kVersion + counted("admin") + counted("qorbez") + counted("2121") + counted("/home/u")
        + std::string(4, '\0') + counted(QString::fromUtf8("/home/u/扫描"));
    EXPECT_EQ(readFile(configFile()), expected);
    struct stat st;
    ASSERT_EQ(stat(configFile().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. The file holds the password, so only its
    // owner may have access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A null text is written as an empty one.
    g_strLastPath = QString();
    EXPECT_EQ(EncodeConfig(), QByteArray::fromStdString(expected));

    // Every setting gets a value that differs from the saved one, so the matches below can only
    // come from the file.
    setSettings("x", "y", "1", "s", "l", "r");
    ASSERT_TRUE(LoadConfig());
    EXPECT_EQ(g_strUserName, "admin");
    EXPECT_EQ(g_strPassword, "qorbez");
    EXPECT_EQ(g_strPort, "2121");
    EXPECT_EQ(g_strSavePath, "/home/u");
    EXPECT_TRUE(g_strLastPath.isEmpty());
    // isEmpty() is also true for a null QString, so this second check is what proves that loading
    // gives a real empty text.
    EXPECT_FALSE(g_strLastPath.isNull());
    EXPECT_EQ(g_strRootPath, QString::fromUtf8("/home/u/扫描"));
}

TEST_F(ConfigTest, OtherFilesAreRefusedAndLeaveTheSettings)
{
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"empty", ""},
        {"three bytes", kVersion.substr(0, 3)},
        {"other version", std::string("\xDF\xFF\xFF\x02", 4) + counted("admin")},
        {"version only in another byte order", std::string("\x01\xFF\xFF\xDF", 4) + counted("admin")},
        {"text first", counted("admin") + kVersion},
    };
    for (const Case& c : cases) {
        writeFile(configFile(), c.data);
        // Set again for each case, so a load that changed a setting before failing is reported
        // under its own case name.
        setSettings("u", "p", "2000", "s", "l", "r");
        EXPECT_FALSE(LoadConfig()) << c.name;
        EXPECT_EQ(g_strUserName, "u") << c.name;
        EXPECT_EQ(g_strRootPath, "r") << c.name;
    }
    unlink(configFile().c_str());
    EXPECT_FALSE(LoadConfig());
    EXPECT_NE(log().find("\tLoadConfig: open file false\r\n"), std::string::npos);
}

TEST_F(ConfigTest, ShortFileGivesEmptyTextsForTheMissingFields)
{
    writeFile(configFile(), kVersion + counted("dev") + counted("pw"));
    setSettings("u", "p", "2000", "s", "l", "r");
    // The version alone is enough for a successful load. The four absent texts must replace
    // "2000", "s", "l" and "r" with empty ones, not leave the old values standing.
    ASSERT_TRUE(LoadConfig());
    EXPECT_EQ(g_strUserName, "dev");
    EXPECT_EQ(g_strPassword, "pw");
    for (const QString* field : {&g_strPort, &g_strSavePath, &g_strLastPath, &g_strRootPath}) {
        EXPECT_TRUE(field->isEmpty());
        EXPECT_FALSE(field->isNull());
    }
}

TEST_F(ConfigTest, SaveReplacesTheWholeFileAndKeepsItWhenItCannotWrite)
{
    // The old content is far longer than the new, so an overwrite without truncation would leave a
    // tail of x bytes.
    writeFile(configFile(), std::string(1000, 'x'));
    setSettings("a", "b", "3", "", "", "/r");
    SaveConfig();
    // The eight zero bytes are two empty texts, the save path and the last path, at four bytes
    // each.
    EXPECT_EQ(readFile(configFile()),
        kVersion + counted("a") + counted("b") + counted("3") + std::string(8, '\0') + counted("/r"));

    // A folder standing where the file goes: nothing is lost, the failure is logged.
    const std::string before = readFile(configFile());
    scansvr_test::useDataFolder(m_dir.file("sub"));
    mkdir(m_dir.file("sub").c_str(), 0700);
    mkdir(m_dir.file("sub/Config.dat").c_str(), 0700);
    // The switch is looked up in the current data folder, so the new folder needs its own file
    // before SaveConfig() can log the failure.
    writeFile(m_dir.file("sub/kovrelscanserver.conf"), "[KovrelScanServer]\nOpenDebug=true\n");
    SaveConfig();
    EXPECT_NE(readFile(m_dir.file("sub/KovrelScanServerLog.txt")).find("\tSaveConfig: open file false\r\n"),
        std::string::npos);
    // configFile() still names the file in the first folder, which the failed save must not have
    // touched.
    EXPECT_EQ(readFile(configFile()), before);
}

TEST_F(ConfigTest, SwitchFileIsWrittenOnAtEveryStart)
{
    const std::string path = m_dir.file("kovrelscanserver.conf");
    unlink(path.c_str());
    ASSERT_TRUE(CreateLogFlagFile());
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    EXPECT_EQ(settings.value("KovrelScanServer/OpenDebug").toString(), "true");
    EXPECT_EQ(settings.value("KovrelScanServer/Version").toString(), "1.0.7");
    EXPECT_TRUE(DebugLogEnabled());

    writeFile(path, "[KovrelScanServer]\nOpenDebug=false\nVersion=1.0.7\nOther=kept\n");
    EXPECT_FALSE(DebugLogEnabled());
    ASSERT_TRUE(CreateLogFlagFile());
    EXPECT_TRUE(DebugLogEnabled());
    // Turning the switch back on must edit the existing file: a key that the program does not know
    // survives.
    EXPECT_NE(readFile(path).find("Other=kept"), std::string::npos);

    // A data folder that cannot take the file.
    scansvr_test::useDataFolder(m_dir.file("missing"));
    EXPECT_FALSE(CreateLogFlagFile());
}

TEST_F(ConfigTest, SwitchValues)
{
    struct Case {
        const char* text;
        bool on;
    };
    // Only the word true in the right section turns the log on. Letter case, quotes, spaces around
    // the equals sign and CRLF line ends make no difference, while 1 counts as off.
    const Case cases[] = {
        {"[KovrelScanServer]\nOpenDebug=true\n", true},
        {"[KovrelScanServer]\nOpenDebug=TRUE\n", true},
        {"[KovrelScanServer]\nOpenDebug=True\n", true},
        {"[KovrelScanServer]\r\nOpenDebug = true\r\n", true},
        {"[KovrelScanServer]\nOpenDebug=\"true\"\n", true},
        {"[KovrelScanServer]\nOpenDebug=false\n", false},
        {"[KovrelScanServer]\nOpenDebug=1\n", false},
        {"[KovrelScanServer]\nOpenDebug=\n", false},
        {"[Other]\nOpenDebug=true\n", false},
        {"OpenDebug=true\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        writeFile(m_dir.file("kovrelscanserver.conf"), c.text);
        EXPECT_EQ(DebugLogEnabled(), c.on) << c.text;
    }
    unlink(m_dir.file("kovrelscanserver.conf").c_str());
    EXPECT_FALSE(DebugLogEnabled());
}

TEST_F(ConfigTest, RecordsAndTheSwitchTakingEffectAtOnce)
{
    // The %1 and %2 must reach the log unchanged, so message text may not be treated as a format
    // with places to fill.
    OutputString(QString::fromUtf8("first 扫描 %1 %2"), 3);
    OutputString("never", 0);
    // The file is rewritten between calls with no reload step, so a switch value cached at the
    // first record would fail this test.
    writeFile(m_dir.file("kovrelscanserver.conf"), "[KovrelScanServer]\nOpenDebug=false\n");
    OutputString("hidden", 3);
    writeFile(m_dir.file("kovrelscanserver.conf"), "[KovrelScanServer]\nOpenDebug=TRUE\n");
    // The explicit length is needed because the first byte is zero and would otherwise end the
    // data at once.
    OutputString_Hex(QByteArray("\x00\xab\xff\x10", 4));

    const QString text = QString::fromStdString(log());
    // The anchors make the pattern cover the whole log, so a stray "never" or "hidden" record
    // breaks the match. The hex dump has a space after each byte, the last one included.
    const QRegularExpression record("^Debug: \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)\\tfirst 扫描 %1 %2\\r\\n"
                                    "Debug: \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)\\t00 ab ff 10 \\r\\n$");
    EXPECT_TRUE(record.match(text).hasMatch()) << log();
}

TEST_F(ConfigTest, RecordsFromManyThreadsStayWhole)
{
    constexpr int kThreads = 6;
    constexpr int kRecords = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t]() {
            for (int i = 0; i < kRecords; ++i)
                OutputString(QStringLiteral("thread %1 record %2 %3").arg(t).arg(i).arg(QString(40, 'x')), 3);
        });
    }
    // All writers must finish before the log is read, or the count below would come up short.
    for (std::thread& t : threads)
        t.join();
    // The log ends with a line break, so without SkipEmptyParts an empty last piece would make 901
    // lines instead of 6 * 150 = 900.
    const QStringList lines = QString::fromStdString(log()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kThreads * kRecords);
    // The 19 characters are the date, a space and the time: 10 + 1 + 8. The single \d for the
    // thread holds only while kThreads is at most 10.
    const QRegularExpression record("^Debug: \\([-0-9: ]{19}\\)\\tthread \\d record \\d+ x{40}$");
    for (const QString& line : lines)
        EXPECT_TRUE(record.match(line).hasMatch()) << line.toStdString();
}

}  // namespace
