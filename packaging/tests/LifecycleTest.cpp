// The package's life on a machine, in a throw-away root: installed twice, upgraded over itself,
// removed twice and purged, the users' data folders and the print queues kept by all but the purge;
// a model PPD folder that cannot be written makes the install fail cleanly.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PackageTest.h"
#include "RootTools.h"
#include "ThrowAwayRoot.h"

namespace package_test {
namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The folder made read-only by a bind mount of itself (in the root's own mount namespace) while it lives.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string path) : m_path(std::move(path))
    {
        m_ok = mount(m_path.c_str(), m_path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, m_path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        if (!m_ok)
            m_error = std::strerror(errno);
    }
    ~ReadOnlyFolder() { umount2(m_path.c_str(), MNT_DETACH); }
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

private:
    std::string m_path;
    bool m_ok = false;
    std::string m_error;
};

class Lifecycle : public PackageTest {
protected:
    static void SetUpTestSuite()
    {
        // The tests install the package themselves.
        prepare(false, false);
        if (rootFailure().empty())
            s_user = new User(addUser("kvuser"));
    }
    static void TearDownTestSuite()
    {
        delete s_cups;
        s_cups = nullptr;
        delete s_user;
        s_user = nullptr;
    }

    // The scheduler, started once the filters are installed.
    static RootCups& cups()
    {
        if (s_cups == nullptr) {
            s_cups = new RootCups;
            std::string why;
            EXPECT_TRUE(s_cups->start(&why)) << why;
        }
        return *s_cups;
    }

    static std::string userFolder() { return std::string(kDataRoot) + "/" + s_user->name; }
    static std::string userSettings() { return userFolder() + "/kovrel_scanapp.conf"; }

    // The user's data folder as the programs make it (mkdir -m 777 as the user), with a settings file.
    static void makeUserData()
    {
        const Result made = run(asUser(*s_user, {"mkdir", "-m", "777", userFolder()}));
        ASSERT_EQ(made.status, 0) << made.output;
        const Result written = run(asUser(*s_user, {"sh", "-c", "printf '[MainWindow]\\ndevinfo=kept\\n' > \"$0\"",
                                                    userSettings()}));
        ASSERT_EQ(written.status, 0) << written.output;
    }

    // Two of the maker's queues made from installed model PPDs, as the installer makes them, and one
    // queue of another maker.
    static void makeQueues()
    {
        std::vector<std::string> ppds;
        for (const fs::directory_entry& entry : fs::directory_iterator(kPpdDir))
            ppds.push_back(entry.path().string());
        std::sort(ppds.begin(), ppds.end());
        ASSERT_GE(ppds.size(), 2u);
        const char* const names[] = {"office", "hall"};
        for (int i = 0; i < 2; ++i) {
            const Result r = run({"lpadmin", "-p", names[i], "-E", "-v", "socket://127.0.0.1:9", "-P", ppds[i]});
            ASSERT_EQ(r.status, 0) << r.output;
        }
        const Result other = run({"lpadmin", "-p", "other", "-E", "-v", "socket://127.0.0.1:9", "-m", "drv:///sample.drv/generic.ppd"});
        ASSERT_EQ(other.status, 0) << other.output;
        // A default the user chose: the update after an install keeps it.
        const Result choice = run({"lpadmin", "-p", "office", "-o", "PageSize=A5"});
        ASSERT_EQ(choice.status, 0) << choice.output;
    }

    // "enabled accepting", "disabled rejecting" ... as lpstat reports the queue.
    static std::string queueState(const std::string& queue)
    {
        const std::string printer = run({"lpstat", "-p", queue}).output;
        const std::string accepting = run({"lpstat", "-a", queue}).output;
        return std::string(contains(printer, " disabled") ? "disabled" : "enabled") + " " +
               (contains(accepting, "not accepting") ? "rejecting" : "accepting");
    }

    // What must survive every step but the purge.
    static void expectUserDataAndQueuesKept()
    {
        EXPECT_EQ(readText(userSettings()), "[MainWindow]\ndevinfo=kept\n");
        struct stat st;
        ASSERT_EQ(stat(userFolder().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, s_user->uid);
        const std::map<std::string, std::string> queues = cups().queues();
        for (const char* queue : {"office", "hall", "other"})
            EXPECT_EQ(queues.count(queue), 1u) << queue;
        EXPECT_TRUE(contains(readText("/etc/cups/ppd/office.ppd"), "*DefaultPageSize: A5"));
    }

    static bool programsInstalled()
    {
        for (const std::string& program :
             {std::string(kOptDir) + "/bin/kv_addprinter", std::string(kFilesDir) + "/bin/kovrel_scan",
              std::string(kFilterDir) + "/rastertokovrel", std::string(kFilterDir) + "/kovrel-pdftopdf"}) {
            if (access(program.c_str(), X_OK) != 0)
                return false;
        }
        return true;
    }

    static User* s_user;
    static RootCups* s_cups;
};

User* Lifecycle::s_user = nullptr;
RootCups* Lifecycle::s_cups = nullptr;

TEST_F(Lifecycle, InstalledTwiceKeepsTheUsersDataAndQueues)
{
    Result first = dpkg({"-i", packagePath()});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(packageStatus(), "install ok installed");
    ASSERT_TRUE(programsInstalled());
    cups();
    makeUserData();
    makeQueues();
    // The administrator stopped one of the maker's queues and has it refuse jobs.
    for (const char* tool : {"cupsdisable", "cupsreject"}) {
        const Result stopped = run({tool, "hall"});
        ASSERT_EQ(stopped.status, 0) << tool << ": " << stopped.output;
    }
    ASSERT_EQ(queueState("hall"), "disabled rejecting");

    // The same package again: an upgrade over itself, whose update points the maker's queues at the
    // model PPDs again, each in the state it was in, and leaves the other queue alone.
    const Result second = dpkg({"-i", packagePath()});
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(packageStatus(), "install ok installed");
    EXPECT_TRUE(contains(second.output, "Operate queue finished.")) << second.output;
    EXPECT_TRUE(contains(second.output, "No need to operate")) << second.output;
    EXPECT_EQ(queueState("hall"), "disabled rejecting");
    EXPECT_EQ(queueState("office"), "enabled accepting");
    EXPECT_TRUE(programsInstalled());
    expectUserDataAndQueuesKept();
    for (const char* tool : {"cupsenable", "cupsaccept"})
        run({tool, "hall"});
}

TEST_F(Lifecycle, UpgradedToANewerBuildKeepsTheUsersDataAndQueues)
{
    ASSERT_EQ(packageStatus(), "install ok installed");
    // The same package with a higher version, as the next build would be.
    const std::string unpacked = "/tmp/newer";
    fs::remove_all(unpacked);
    Result r = run({"dpkg-deb", "-R", packagePath(), unpacked});
    ASSERT_EQ(r.status, 0) << r.output;
    r = run({"sed", "-i", "s/^Version: \\(.*\\)$/Version: \\1+1/", unpacked + "/DEBIAN/control"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = run({"dpkg-deb", "--root-owner-group", "-Zxz", "-z0", "-b", unpacked, "/tmp/newer.deb"});
    ASSERT_EQ(r.status, 0) << r.output;
    fs::remove_all(unpacked);

    const std::string before = run({"dpkg-query", "-W", "-f=${Version}", kPackage}).output;
    const Result upgrade = dpkg({"-i", "/tmp/newer.deb"});
    ASSERT_EQ(upgrade.status, 0) << upgrade.output;
    EXPECT_EQ(run({"dpkg-query", "-W", "-f=${Version}", kPackage}).output, before + "+1");
    EXPECT_TRUE(contains(upgrade.output, "Operate queue finished.")) << upgrade.output;
    EXPECT_TRUE(programsInstalled());
    expectUserDataAndQueuesKept();

    // And back to the build's own version (a downgrade dpkg allows).
    const Result back = dpkg({"-i", packagePath()});
    ASSERT_EQ(back.status, 0) << back.output;
    expectUserDataAndQueuesKept();
}

TEST_F(Lifecycle, RemovedTwiceKeepsTheUsersDataAndQueues)
{
    ASSERT_EQ(packageStatus(), "install ok installed");
    const std::vector<std::string> files = packageFiles();
    ASSERT_FALSE(files.empty());
    const Result removed = dpkg({"--remove", kPackage});
    ASSERT_EQ(removed.status, 0) << removed.output;
    // Only the purge script is left to remove what the programs made.
    EXPECT_EQ(packageStatus(), "deinstall ok config-files");
    EXPECT_FALSE(programsInstalled());
    for (const std::string& file : files) {
        if (!fs::is_directory(file)) {
            EXPECT_FALSE(exists(file)) << file;
        }
    }
    expectUserDataAndQueuesKept();

    const Result again = dpkg({"--remove", kPackage});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(packageStatus(), "deinstall ok config-files");
    expectUserDataAndQueuesKept();

    // Installed once more, the queues get the model PPDs again.
    const Result reinstalled = dpkg({"-i", packagePath()});
    ASSERT_EQ(reinstalled.status, 0) << reinstalled.output;
    EXPECT_TRUE(contains(reinstalled.output, "Operate queue finished.")) << reinstalled.output;
    EXPECT_TRUE(programsInstalled());
    expectUserDataAndQueuesKept();
}

TEST_F(Lifecycle, AnUnwritablePpdFolderFailsTheUpgradeAndKeepsTheInstalledPackage)
{
    ASSERT_EQ(packageStatus(), "install ok installed");
    const std::vector<std::string> files = packageFiles();
    ReadOnlyFolder locked(kPpdDir);
    ASSERT_TRUE(locked.ok()) << locked.error();
    const Result r = dpkg({"-i", packagePath()});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, std::string(kPpdDir) + " cannot be written (Read-only file system)")) << r.output;
    // Nothing was unpacked: the installed package is whole and works.
    EXPECT_EQ(packageStatus(), "install ok installed") << r.output;
    for (const std::string& file : files)
        EXPECT_TRUE(exists(file)) << file;
    EXPECT_TRUE(programsInstalled());
    const Result update = run({std::string(kOptDir) + "/bin/kv_addprinter", "update"}, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_TRUE(contains(update.output, "Operate queue finished.")) << update.output;
    expectUserDataAndQueuesKept();
}

TEST_F(Lifecycle, PurgeRemovesEveryFileAndTheUsersDataButNoQueue)
{
    ASSERT_EQ(packageStatus(), "install ok installed");
    const std::vector<std::string> files = packageFiles();
    const Result purged = dpkg({"--purge", kPackage});
    ASSERT_EQ(purged.status, 0) << purged.output;
    EXPECT_EQ(packageStatus(), "");
    EXPECT_TRUE(leftovers(files).empty()) << leftovers(files);
    for (const char* gone : {"/opt/apps/com.kovrel.kovrel", kOptDir, kPpdDir})
        EXPECT_FALSE(exists(gone)) << gone;
    // The queues are the system's: removing them is the uninstaller's work.
    const std::map<std::string, std::string> queues = cups().queues();
    for (const char* queue : {"office", "hall", "other"})
        EXPECT_EQ(queues.count(queue), 1u) << queue;
}

TEST_F(Lifecycle, AnUnwritablePpdFolderFailsAFreshInstallWithoutLeavingAnything)
{
    ASSERT_EQ(packageStatus(), "");
    ReadOnlyFolder locked("/usr/share/cups/model");
    ASSERT_TRUE(locked.ok()) << locked.error();
    const Result r = dpkg({"-i", packagePath()});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, std::string(kPpdDir) + " cannot be written (Read-only file system)")) << r.output;
    // Not half-installed: dpkg knows no package, and none of its files is there.
    EXPECT_TRUE(packageStatus().empty() || contains(packageStatus(), "not-installed")) << packageStatus();
    EXPECT_FALSE(programsInstalled());
    for (const char* gone : {"/opt/apps/com.kovrel.kovrel", kOptDir, "/usr/lib/cups/filter/rastertokovrel"})
        EXPECT_FALSE(exists(gone)) << gone;
}

}  // namespace
}  // namespace package_test
