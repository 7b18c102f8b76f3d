// The package's life on a machine, in a throw-away root: installed twice, upgraded over itself,
// removed twice and purged, the users' data folders and the print queues kept by all but the purge;
// the removal names the queues that cannot print without the package, whatever state the scheduler
// and its PPD folder are in, and an upgrade says nothing of them; a model PPD folder that cannot be
// written makes the install fail cleanly.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PackageTest.h"
#include "RootTools.h"
#include "ThrowAwayRoot.h"

namespace package_test {
namespace {

namespace fs = std::filesystem;

// The removal's notices: the queues whose PPD runs the package's filters, and those whose PPD could not
// be read; each followed by the queue names, one to an indented line.
constexpr const char* kQueuesUsingTheFilters = "these print queues use the package's CUPS filters";
constexpr const char* kQueuesUnread = "the PPD files of these print queues cannot be read";
constexpr const char* kCannotPrint = "will not print until they are removed or the package is installed again";
constexpr const char* kRemoveThem = "Remove them with \"kv_uninstaller remove\"";
const std::string kPrerm = std::string("/var/lib/dpkg/info/") + kPackage + ".prerm";

// The queue names listed under the notice that starts with header.
std::set<std::string> listedUnder(const std::string& output, const std::string& header)
{
    std::set<std::string> names;
    std::istringstream lines(output);
    bool listing = false;
    for (std::string line; std::getline(lines, line);) {
        if (contains(line, header))
            listing = true;
        else if (listing && line.rfind("  ", 0) == 0)
            names.insert(line.substr(2));
        else
            listing = false;
    }
    return names;
}

// dpkg with its standard output alone, where the administrator's terminal shows what it is told.
Result dpkgStandardOutput(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"sh", "-c", "exec dpkg \"$@\" 2>/tmp/dpkg.err", "dpkg"};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r = run(argv, {}, 600);
    if (r.status != 0)
        r.output += readText("/tmp/dpkg.err");
    return r;
}

// The queues as the scheduler and its PPD folder have them: lpstat's device and state lines (without
// the time of the last change) and every queue's PPD file (not the copies the scheduler keeps of
// replaced ones).
std::string queuesAsTheyAre()
{
    std::string seen = run({"lpstat", "-v"}).output;
    std::istringstream states(run({"lpstat", "-p"}).output);
    for (std::string line; std::getline(states, line);)
        seen += line.substr(0, line.find(" since ")) + "\n";
    std::vector<std::string> ppds;
    for (const fs::directory_entry& entry : fs::directory_iterator("/etc/cups/ppd")) {
        if (entry.path().extension() == ".ppd")
            ppds.push_back(entry.path().string());
    }
    std::sort(ppds.begin(), ppds.end());
    for (const std::string& ppd : ppds)
        seen += "== " + ppd + "\n" + readText(ppd);
    return seen;
}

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
    // model PPDs again, each in the state it was in, and leaves the other queue alone. The removal of
    // the old files on the way says nothing of the queues.
    const std::string queuesBefore = queuesAsTheyAre();
    const Result second = dpkg({"-i", packagePath()});
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(packageStatus(), "install ok installed");
    EXPECT_FALSE(contains(second.output, kCannotPrint)) << second.output;
    EXPECT_EQ(queuesAsTheyAre(), queuesBefore);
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
    const std::string queuesBefore = queuesAsTheyAre();
    const Result upgrade = dpkg({"-i", "/tmp/newer.deb"});
    ASSERT_EQ(upgrade.status, 0) << upgrade.output;
    EXPECT_EQ(run({"dpkg-query", "-W", "-f=${Version}", kPackage}).output, before + "+1");
    EXPECT_TRUE(contains(upgrade.output, "Operate queue finished.")) << upgrade.output;
    EXPECT_FALSE(contains(upgrade.output, kCannotPrint)) << upgrade.output;
    EXPECT_EQ(queuesAsTheyAre(), queuesBefore);
    EXPECT_TRUE(programsInstalled());
    expectUserDataAndQueuesKept();

    // And back to the build's own version (a downgrade dpkg allows).
    const Result back = dpkg({"-i", packagePath()});
    ASSERT_EQ(back.status, 0) << back.output;
    EXPECT_FALSE(contains(back.output, kCannotPrint)) << back.output;
    EXPECT_EQ(queuesAsTheyAre(), queuesBefore);
    expectUserDataAndQueuesKept();
}

TEST_F(Lifecycle, RemovedTwiceKeepsTheUsersDataAndQueues)
{
    ASSERT_EQ(packageStatus(), "install ok installed");
    const std::vector<std::string> files = packageFiles();
    ASSERT_FALSE(files.empty());
    // The administrator is told which queues stay without their filters, the maker's two and not the
    // other maker's, and how to remove them; the queues are left as they were.
    const std::string queuesBefore = queuesAsTheyAre();
    const Result removed = dpkgStandardOutput({"--remove", kPackage});
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(listedUnder(removed.output, kQueuesUsingTheFilters), (std::set<std::string>{"hall", "office"}))
        << removed.output;
    EXPECT_TRUE(contains(removed.output, kCannotPrint)) << removed.output;
    EXPECT_TRUE(contains(removed.output, kRemoveThem)) << removed.output;
    EXPECT_EQ(queuesAsTheyAre(), queuesBefore);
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
    EXPECT_FALSE(contains(again.output, kCannotPrint)) << again.output;
    expectUserDataAndQueuesKept();

    // Installed once more, the queues get the model PPDs again.
    const Result reinstalled = dpkg({"-i", packagePath()});
    ASSERT_EQ(reinstalled.status, 0) << reinstalled.output;
    EXPECT_TRUE(contains(reinstalled.output, "Operate queue finished.")) << reinstalled.output;
    EXPECT_TRUE(programsInstalled());
    expectUserDataAndQueuesKept();
}

// The installed removal script in each situation it may meet: it names what it can, says nothing on
// the way to an upgrade, runs nothing a queue name holds, and ends with status 0 whatever it meets.
TEST_F(Lifecycle, TheRemovalNamesWhatItCanAndNeverFails)
{
    ASSERT_EQ(packageStatus(), "install ok installed");
    ASSERT_TRUE(fs::is_regular_file(kPrerm)) << kPrerm;
    const std::string ppd = "/etc/cups/ppd/office.ppd";
    // Queue names with every kind of character CUPS lets through, made from the maker's PPD; a command
    // in one that were run would write its "uid=" line into the output.
    const std::vector<std::string> oddNames = {"-n", "*", "$(id>&2)", "a;b&c|d`id>&2`<e", "办公室打印机"};
    const std::set<std::string> ours{"hall", "office"};
    const std::string moved = "/etc/cups/ppd.moved";
    auto movePpdFolder = [&] { fs::rename("/etc/cups/ppd", moved); };
    auto putPpdFolderBack = [&] {
        fs::remove("/etc/cups/ppd");
        fs::rename(moved, "/etc/cups/ppd");
    };
    // A pipe whose reader has gone before the script writes.
    const std::string readerGone = "rm -f /tmp/gone && mkfifo /tmp/gone && exec 4<>/tmp/gone 3</tmp/gone 5>/tmp/gone "
                                   "3<&- 4<&- && rm /tmp/gone && exec \"$0\" \"$@\" >&5 5>&-";
    struct Situation {
        const char* what;
        std::vector<std::string> argv;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::set<std::string> named;     // under the notice of queues using the filters
        std::set<std::string> unread;    // under the notice of unreadable PPDs
        std::string said;                // a further text of the output; all empty: nothing said
        bool outputLost = false;         // nothing reaches the output: only the exit status tells
    };
    auto nothing = [] {};
    const Situation situations[] = {
        {"on the way to an upgrade", {kPrerm, "upgrade", "9.9.9"}, nothing, nothing, {}, {}, ""},
        {"after a failed upgrade", {kPrerm, "failed-upgrade", "9.9.9"}, nothing, nothing, {}, {}, ""},
        {"deconfigured for another package", {kPrerm, "deconfigure", "in-favour", "other", "1"}, nothing, nothing,
         {}, {}, ""},
        {"the scheduler not running", {kPrerm, "remove"}, [&] { cups().fixture().stop(); },
         [&] {
             std::string why;
             EXPECT_TRUE(cups().fixture().start(&why)) << why;
         },
         ours, {}, kRemoveThem},
        {"queue names of odd characters", {kPrerm, "remove"},
         [&] {
             for (const std::string& name : oddNames) {
                 const Result r = run({"lpadmin", "-p", name, "-v", "socket://127.0.0.1:9", "-P", ppd});
                 EXPECT_EQ(r.status, 0) << name << ": " << r.output;
             }
         },
         [&] {
             for (const std::string& name : oddNames)
                 run({"lpadmin", "-x", name});
         },
         {"hall", "office", "-n", "*", "$(id>&2)", "a;b&c|d`id>&2`<e", "办公室打印机"}, {}, kRemoveThem},
        {"no PPD folder", {kPrerm, "remove"}, movePpdFolder, putPpdFolderBack, {}, {}, ""},
        {"a PPD folder that is no folder", {kPrerm, "remove"},
         [&] {
             movePpdFolder();
             std::ofstream("/etc/cups/ppd") << "not a folder\n";
         },
         putPpdFolderBack, {}, {}, "/etc/cups/ppd cannot be read"},
        {"PPD files its user may not read", asUser(*s_user, {kPrerm, "remove"}), nothing, nothing, {},
         {"hall", "office", "other"}, kRemoveThem},
        {"a standard output that is closed", {"sh", "-c", "exec \"$0\" \"$@\" >&-", kPrerm, "remove"}, nothing,
         nothing, {}, {}, "", true},
        {"a reader of its output that went away", {"sh", "-c", readerGone, kPrerm, "remove"}, nothing, nothing, {},
         {}, "", true},
    };
    for (const Situation& situation : situations) {
        SCOPED_TRACE(situation.what);
        situation.arrange();
        const Result r = run(situation.argv);
        situation.restore();
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(contains(r.output, "uid=")) << r.output;
        if (situation.outputLost)
            continue;
        EXPECT_EQ(listedUnder(r.output, kQueuesUsingTheFilters), situation.named) << r.output;
        EXPECT_EQ(listedUnder(r.output, kQueuesUnread), situation.unread) << r.output;
        if (situation.named.empty() && situation.unread.empty() && situation.said.empty()) {
            EXPECT_EQ(r.output, "");
        } else {
            EXPECT_TRUE(contains(r.output, kCannotPrint)) << r.output;
            EXPECT_TRUE(contains(r.output, situation.said)) << r.output;
        }
    }
    // Every queue as it was, the other maker's untouched.
    expectUserDataAndQueuesKept();
    EXPECT_EQ(queueState("office"), "enabled accepting");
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
    const Result purged = dpkgStandardOutput({"--purge", kPackage});
    ASSERT_EQ(purged.status, 0) << purged.output;
    EXPECT_EQ(listedUnder(purged.output, kQueuesUsingTheFilters), (std::set<std::string>{"hall", "office"}))
        << purged.output;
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
