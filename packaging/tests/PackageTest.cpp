// The base of the package test suites.
#include "PackageTest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ThrowAwayRoot.h"

namespace package_test {

// Sets a test suite up once and lets its tests share the result. prepare runs before the first
// test and records in static members how the installation and the desktop start went; SetUp and
// needDesktop then turn those records into a failure or a skip for each test. finish ends the
// desktop but leaves the installation in place for the next prepare to purge.
bool PackageTest::s_installAsked = false;
bool PackageTest::s_installed = false;
std::string PackageTest::s_installOutput;
Desktop* PackageTest::s_desktop = nullptr;
std::string PackageTest::s_desktopError = "no desktop was asked for";

void PackageTest::prepare(bool install, bool withDesktop)
{
    if (!rootFailure().empty())
        return;
    // The machine's own root may carry an installation of the package.
    if (!packageStatus().empty())
        dpkg({"--purge", kPackage});
    s_installAsked = install;
    if (install) {
        const Result installed = dpkg({"-i", packagePath()});
        // A failed installation is only recorded here; SetUp reports it in each test, with dpkg's
        // output.
        s_installed = installed.status == 0;
        s_installOutput = installed.output;
    }
    if (withDesktop) {
        s_desktop = new Desktop;
        if (!s_desktop->start(&s_desktopError)) {
            // A non-null s_desktop thus means a started desktop, which needDesktop relies on.
            delete s_desktop;
            s_desktop = nullptr;
        }
    }
}

void PackageTest::finish()
{
    delete s_desktop;
    s_desktop = nullptr;
}

void PackageTest::SetUp()
{
    if (!rootFailure().empty())
        GTEST_SKIP() << rootFailure();
    if (s_installAsked) {
        ASSERT_TRUE(s_installed) << s_installOutput;
    }
}

void PackageTest::needDesktop()
{
    if (s_desktop == nullptr)
        GTEST_SKIP() << s_desktopError;
}

std::string leftovers(const std::vector<std::string>& files)
{
    namespace fs = std::filesystem;
    std::string left;
    for (const std::string& file : files) {
        struct stat st;
        // lstat doesn't follow links, so a dangling symlink still counts as left.
        if (lstat(file.c_str(), &st) != 0)
            continue;
        std::error_code ec;
        // An empty folder that no package owns is reported, while a regular file is reported even
        // if another package owns it.
        const bool shared =
            S_ISDIR(st.st_mode) && (!fs::is_empty(file, ec) || run({"dpkg-query", "-S", file}).status == 0);
        if (!shared)
            left += file + "\n";
    }
    return left;
}

User* InstalledForUser::s_user = nullptr;

void InstalledForUser::SetUpTestSuite()
{
    prepare(true, true);
    // Without a root s_user stays null, and SetUp skips the tests that would use it.
    if (rootFailure().empty())
        s_user = new User(addUser("kvuser"));
}

void InstalledForUser::TearDownTestSuite()
{
    finish();
    delete s_user;
    s_user = nullptr;
}

std::string InstalledForUser::makeRuntimeFolder()
{
    const std::string folder = "/run/user/" + std::to_string(s_user->uid);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(chown(folder.c_str(), s_user->uid, s_user->gid), 0) << folder;
    chmod(folder.c_str(), 0700);
    return folder;
}

}  // namespace package_test
