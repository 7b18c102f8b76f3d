// Tests of the install and data paths: globals, settings file and the per-user data folder.
#include "Util/AppPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <functional>

#include "LogCapture.h"
#include "testing/TempDir.h"

using kovrel_testing::readFile;
using kovrel_testing::TempDir;

namespace {

// Reads the name from the password database for the real uid, not from USER, so the expected paths
// don't depend on the environment. The uid that runs the tests needs an entry there. The name is
// copied into the string at once, as getpwuid reuses its storage on the next call.
std::string userName()
{
    return getpwuid(getuid())->pw_name;
}

// The home is an absolute path such as /home/ann, so root.path() + homeDir() names a home inside
// the private root and the real one stays out of the tests.
std::string homeDir()
{
    return getpwuid(getuid())->pw_dir;
}

// A private root, a QCoreApplication and a log file for each test.
class AppPathsTest : public ::testing::Test {
protected:
    // ConfigurePathSetsTheGlobalsAndTheSettingsFile asks QCoreApplication for the program's
    // folder, which needs a live application object. That object keeps references to argc and
    // argv, so both are static and outlive this call.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "scanapp_util_paths";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* app = new QCoreApplication(argc, argv);
        (void)app;
    }

    // The root must be in the environment before a test calls ConfigurePath. Each test has its own
    // fixture object and so starts with a fresh root.
    void SetUp() override
    {
        setenv("KOVREL_ROOT", root.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("KOVREL_ROOT"); }

    // Only composes the path. Tests that need the folder make it themselves; others count on its
    // absence.
    std::string dataRoot() const { return root.path() + "/opt/apps/com.kovrel.kovrel/files/data"; }
    std::string log() const { return capture.text(); }

    TempDir root;
    LogCapture capture;
};

TEST_F(AppPathsTest, ConfigurePathSetsTheGlobalsAndTheSettingsFile)
{
    ConfigurePath();
    // The data root has not been made here, so this checks the composed path only; making the
    // folder is left to CreateDataPath.
    EXPECT_EQ(g_DataPath.toStdString(), dataRoot() + "/" + userName());
    EXPECT_EQ(g_OcrProcPath.toStdString(), root.path() + "/opt/kovrel/com.kovrel.kovrel/bin/tesseract");
    EXPECT_EQ(g_OcrDataPath.toStdString(), root.path() + "/opt/kovrel/com.kovrel.kovrel/share/tessdata");
    EXPECT_EQ(g_HelpDocPath.toStdString(), root.path() + "/opt/apps/com.kovrel.kovrel/files/doc/manual_new.pdf");

    // The program sits in <build>/tests: the settings file is <build>/data/<user>/kovrel_scanapp.conf.
    QDir up(QCoreApplication::applicationDirPath());
    // For a program in /b/tests this gives /b, and the settings file is expected at
    // /b/data/ann/kovrel_scanapp.conf for the user ann. Unlike the paths above, it does not lie
    // under KOVREL_ROOT.
    up.cdUp();
    const QString expected = up.absolutePath() + "/data/" + QString::fromStdString(userName()) + "/kovrel_scanapp.conf";
    EXPECT_EQ(g_confPath, expected);
    // Stops the test on null, since the next lines dereference the pointer.
    ASSERT_NE(g_Settings, nullptr);
    EXPECT_EQ(g_Settings->fileName(), expected);
    EXPECT_EQ(g_Settings->format(), QSettings::IniFormat);

    const std::string text = log();
    EXPECT_NE(text.find(" | src/main | func:ConfigurePath | "), std::string::npos);
    EXPECT_NE(text.find("\n*************************\nCommit = "), std::string::npos) << text;
    // The "] | " before and the line end after pin the whole message, so a longer path that merely
    // starts with the expected one does not match.
    EXPECT_NE(text.find("] | 图像临时存放目录: " + g_DataPath.toStdString() + "\n"), std::string::npos);
    EXPECT_NE(text.find("] | 配置文件路径: " + expected.toStdString() + "\n"), std::string::npos);
    EXPECT_NE(text.find("] | OCR程序路径: " + g_OcrProcPath.toStdString() + "\n"), std::string::npos);
    EXPECT_NE(text.find("] | OCR训练集路径: " + g_OcrDataPath.toStdString() + "\n"), std::string::npos);
    EXPECT_NE(text.find("] | 帮助文档路径: " + g_HelpDocPath.toStdString() + "\n"), std::string::npos);
}

TEST_F(AppPathsTest, DataFolderIsMadePrivate)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataRoot())));
    // Set by chmod because mkpath is subject to the umask. 01777 lets every user create entries,
    // while the sticky bit keeps users from removing each other's.
    chmod(dataRoot().c_str(), 01777);
    // With the umask at 0 nothing is masked out, so the 0700 expected below must come from the
    // code itself; a folder made with 0777 would keep 0777 and fail.
    const mode_t old = umask(0);
    ConfigurePath();
    CreateDataPath();
    // Restored before the first check, so that a failing ASSERT cannot leave the process with an
    // open umask.
    umask(old);
    const std::string folder = dataRoot() + "/" + userName();
    EXPECT_EQ(g_DataPath.toStdString(), folder);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(g_DebugConfigFile.toStdString(), folder + "/scanapp.conf");
    EXPECT_NE(log().find("] | Create " + folder + " Succ\n"), std::string::npos) << log();

    // Second start: the folder is found.
    CreateDataPath();
    EXPECT_NE(log().find("] | " + folder + " Exist\n"), std::string::npos);
    for (const QString& path : {g_DataPath, g_DebugConfigFile, g_OcrDataPath, g_OcrProcPath, g_HelpDocPath})
        EXPECT_NE(log().find("] | " + path.toStdString() + "\n"), std::string::npos) << path.toStdString();
}

TEST_F(AppPathsTest, FallsBackToAPrivateFolderInTheHome)
{
    // No data root at all: the per-user folder cannot be made.
    const std::string home = root.path() + homeDir();
    // Only the home is made. With the data root missing, CreateDataPath has to turn to the
    // fallback.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home)));
    ConfigurePath();
    const QString first = g_DataPath;
    CreateDataPath();
    const std::string fallback = home + "/.com.kovrel.scanapp";
    EXPECT_EQ(g_DataPath.toStdString(), fallback);
    struct stat st;
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(g_DebugConfigFile.toStdString(), fallback + "/scanapp.conf");
    EXPECT_EQ(log().find("Create DataPath false"), std::string::npos);

    // An existing fallback is taken as it is.
    chmod(fallback.c_str(), 0750);
    // Points g_DataPath back at the per-user folder; otherwise the second CreateDataPath would
    // start from the fallback path left by the first. The mode 0750 set above differs from the
    // 0700 of a new folder, so resetting it would show.
    ConfigurePath();
    CreateDataPath();
    EXPECT_EQ(g_DataPath.toStdString(), fallback);
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    (void)first;
}

TEST_F(AppPathsTest, AFolderPlantedUnderTheUsersNameIsNotUsed)
{
    // The data root is writable by every user; what another user left there under this
    // user's name is passed over for the private folder in the home.
    const passwd* nobody = getpwnam("nobody");
    // One kind of obstacle: plant puts it at the folder path, and elsewhere is an empty folder a
    // link can point into. A case with skip set is passed over without a failure.
    struct Case {
        const char* what;
        bool skip;
        std::function<void(const std::string& folder, const std::string& elsewhere)> plant;
    };
    const Case cases[] = {
        {"a link to another folder", false,
         [](const std::string& folder, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
         }},
        {"a dangling link", false,
         [](const std::string& folder, const std::string& elsewhere) {
             // The target does not exist, so code that created the folder through the link would
             // leave "missing" in elsewhere, which the isEmpty check at the end of the loop
             // catches.
             ASSERT_EQ(symlink((elsewhere + "/missing").c_str(), folder.c_str()), 0);
         }},
        {"a plain file", false,
         [](const std::string& folder, const std::string&) {
             ASSERT_TRUE(kovrel_testing::writeFile(folder, "x"));
         }},
        {"another user's folder", getuid() != 0 || nobody == nullptr,
         [nobody](const std::string& folder, const std::string&) {
             // This case runs as root only, since giving a folder away needs that right. Root can
             // write to it whatever its mode, so the owner is what must rule it out.
             ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
             ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.skip)
            continue;
        TempDir caseRoot;
        TempDir elsewhere;
        // Replaces the value from SetUp, so no case meets the folders of an earlier one. It must
        // precede ConfigurePath, which builds the paths from it.
        setenv("KOVREL_ROOT", caseRoot.path().c_str(), 1);
        const std::string dataRoot = caseRoot.path() + "/opt/apps/com.kovrel.kovrel/files/data";
        const std::string home = caseRoot.path() + homeDir();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataRoot)));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home)));
        const std::string folder = dataRoot + "/" + userName();
        c.plant(folder, elsewhere.path());

        ConfigurePath();
        CreateDataPath();
        EXPECT_EQ(g_DataPath.toStdString(), home + "/.com.kovrel.scanapp");
        EXPECT_EQ(g_DebugConfigFile.toStdString(), home + "/.com.kovrel.scanapp/scanapp.conf");
        EXPECT_EQ(log().find("] | " + folder + " Exist\n"), std::string::npos);
        EXPECT_TRUE(QDir(QString::fromStdString(elsewhere.path())).isEmpty());
    }
}

TEST_F(AppPathsTest, GivesUpWhenNeitherFolderCanBeMade)
{
    ConfigurePath();  // neither the data root nor the home exists under the root
    // Kept for comparison: when both folders fail, g_DataPath must stay as ConfigurePath set it,
    // and the debug file path is still built from it.
    const QString first = g_DataPath;
    CreateDataPath();
    EXPECT_EQ(g_DataPath, first);
    EXPECT_NE(log().find("] | Create DataPath false : " + first.toStdString() + "\n"), std::string::npos) << log();
    EXPECT_EQ(g_DebugConfigFile, first + "/scanapp.conf");
}

}  // namespace
