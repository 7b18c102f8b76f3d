// The real kovrel_navi and kovrel_scan under Xvfb, on a session bus of their own, in a private
// process namespace; gdbus, dbus-monitor, pgrep and xdotool are the independent peers.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/Sandbox.h"
#include "common/ProcessStat.h"
#include "testing/SessionBus.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"
#include "testing/Xvfb.h"

using kovrel_testing::readFile;
using kovrel_testing::runProgram;
using kovrel_testing::writeFile;

namespace {

constexpr auto kWait = std::chrono::seconds(30);

// Polls until check() holds, at most limit (scaled, testing/Waits.h); a failure names `what`, the state waited for.
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& check,
                                   std::chrono::milliseconds limit = kWait)
{
    return kovrel_testing::waitForState(what, check, static_cast<int>(limit.count()), 50);
}

// Starts argv with env added, standard output and error appended to outPath; returns the pid.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& outPath)
{
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& item : env)
        all[item.first] = item.second;
    kovrel_testing::ExecVectors vectors(argv, all);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        setpgid(0, 0);
        execve(vectors.argv()[0], vectors.argv(), vectors.envp());
        _exit(127);
    }
    return pid;
}

// Exit status of pid, waiting at most the limit; -1 when it did not end, -2 when it had ended and
// was reaped already (by the reaping in pgrep below), so that its status is unknown.
int waitExit(pid_t pid, std::chrono::milliseconds limit = kWait)
{
    int status = 0;
    pid_t got = 0;
    const bool ended = waitFor("the end of process " + std::to_string(pid),
        [&] {
            got = waitpid(pid, &status, WNOHANG);
            return got == pid || (got < 0 && errno == ECHILD);
        },
        limit);
    if (!ended)
        return -1;
    if (got != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether a process has ended but was not reaped yet (this program is process 1 of its namespace).
bool zombie(int pid)
{
    const char state = kovrel::processStat(pid).state;
    return state == 0 || state == 'Z';
}

// The live processes named exactly `name`; ended orphans are reaped on the way.
std::vector<int> pgrep(const std::string& name)
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::string out;
    runProgram({"pgrep", "-x", name}, &out);
    std::vector<int> pids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !zombie(std::stoi(line)))
            pids.push_back(std::stoi(line));
    return pids;
}

// One member of an introspected interface: its kind and (type, name) arguments.
struct Member {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> args;
};

std::multimap<std::string, Member> membersOf(const std::string& xml, const std::string& interface)
{
    std::multimap<std::string, Member> members;
    QXmlStreamReader reader(QString::fromStdString(xml));
    bool inInterface = false;
    std::string current;
    Member member;
    while (!reader.atEnd()) {
        reader.readNext();
        const std::string tag = reader.name().toString().toStdString();
        if (reader.isStartElement()) {
            const std::string name = reader.attributes().value("name").toString().toStdString();
            if (tag == "interface")
                inInterface = name == interface;
            else if (inInterface && (tag == "method" || tag == "signal" || tag == "property")) {
                current = name;
                member = Member{tag, {}};
            } else if (inInterface && tag == "arg" && !current.empty())
                member.args.emplace_back(reader.attributes().value("type").toString().toStdString(), name);
        } else if (reader.isEndElement()) {
            if (tag == "interface")
                inInterface = false;
            else if (inInterface && (tag == "method" || tag == "signal" || tag == "property")) {
                members.emplace(current, member);
                current.clear();
            }
        }
    }
    return members;
}

// The signals dbus-monitor printed: member name and its argument lines ("uint32 13", "string \"x\"").
std::vector<std::pair<std::string, std::vector<std::string>>> monitoredSignals(const std::string& text)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("signal ", 0) == 0 && line.find("interface=com.Interface.Server") != std::string::npos) {
            const std::size_t at = line.find("member=");
            found.push_back({line.substr(at + 7), {}});
        } else if (!found.empty() && line.rfind("   ", 0) == 0) {
            found.back().second.push_back(line.substr(line.find_first_not_of(' ')));
        } else if (line.rfind("   ", 0) != 0 && !found.empty() && !found.back().second.empty()) {
            // a following message ends the arguments
        }
    }
    return found;
}

// The installed layout: programs in <root>/bin, the per-user data folder in <root>/data/<user>.
class Launcher : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!kovrel_testing::inSandbox())
            return;
        s_dir = new kovrel_testing::TempDir("kovrel-navi-process");
        s_xvfb = new kovrel_testing::Xvfb();
        const std::string& root = s_dir->path();
        mkdir((root + "/bin").c_str(), 0755);
        mkdir((root + "/data").c_str(), 0755);
        mkdir((root + "/data/root").c_str(), 0700);
        mkdir((root + "/tmp").c_str(), 0700);
        mkdir((root + "/home").c_str(), 0700);
        mkdir((root + "/temp").c_str(), 0700);
        // The instance lookups' pgrep and ps at their places under the programs' root.
        kovrel_testing::StubPrograms::linkReal(kovrel::Program::Pgrep, root);
        kovrel_testing::StubPrograms::linkReal(kovrel::Program::Ps, root);
        for (const char* name : {"kovrel_navi", "kovrel_scan"}) {
            const std::string to = root + "/bin/" + name;
            runProgram({"cp", kovrel_testing::programPath(name), to});
        }
        // The older application is not ours: a stand-in records its arguments and waits for SIGTERM.
        writeFile(root + "/bin/kovrel_scanapp",
                  "#!/bin/sh\necho \"$*\" >> \"$KOVREL_ROOT/scanapp.args\"\ntrap 'exit 0' TERM\n"
                  "while :; do sleep 0.2; done\n");
        chmod((root + "/bin/kovrel_scanapp").c_str(), 0755);
        // A session bus of this test's own: a call never starts an installed launcher.
        s_bus = new kovrel_testing::SessionBus(root + "/bus");
    }

    static void TearDownTestSuite()
    {
        // Cleared: a further suite built on this fixture sets up its own.
        delete s_bus;
        s_bus = nullptr;
        delete s_xvfb;
        s_xvfb = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        if (!kovrel_testing::inSandbox())
            GTEST_SKIP() << kovrel_testing::sandboxFailure();
        ASSERT_TRUE(s_bus->ok()) << "no session bus: " << s_bus->failure();
        ASSERT_TRUE(s_xvfb->ok()) << "no X server";
        for (const char* tool : {"gdbus", "dbus-monitor", "xdotool"})
            if (!kovrel_testing::haveProgram(tool))
                GTEST_SKIP() << tool << " missing";
    }

    static std::map<std::string, std::string> env()
    {
        return {{"DBUS_SESSION_BUS_ADDRESS", s_bus->address()},
                {"KOVREL_ROOT", s_dir->path()},
                {"HOME", s_dir->path() + "/home"},
                {"DISPLAY", s_xvfb->display()},
                {"TMPDIR", s_dir->path() + "/temp"},
                {"QT_QPA_PLATFORM", "xcb"}};
    }

    static std::string bin(const std::string& name) { return s_dir->path() + "/bin/" + name; }
    static std::string log() { return readFile(s_dir->path() + "/navi.out"); }

    // Starts the launcher (argument "0" unless told otherwise) and waits until it serves the bus.
    static pid_t startLauncher(const std::vector<std::string>& args = {"0"})
    {
        std::vector<std::string> argv{bin("kovrel_navi")};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = spawn(argv, env(), s_dir->path() + "/navi.out");
        if (!waitFor("the launcher serving the bus", [] {
                return gdbus({"call", "--method", "org.freedesktop.DBus.Peer.Ping"}) == 0;
            })) {
            // What became of it, who else runs and where its threads wait: a silent end means it
            // took another for itself.
            std::string processes, threads;
            runProgram({"ps", "-eo", "pid,ppid,stat,comm"}, &processes);
            runProgram({"ps", "-L", "-o", "tid,stat,wchan:32,comm", "-p", std::to_string(pid)}, &threads);
            int status = 0;
            const bool ended = waitpid(pid, &status, WNOHANG) == pid;
            ADD_FAILURE() << "the launcher does not serve the bus ("
                          << (ended ? "ended, wait status " + std::to_string(status) : std::string("still running"))
                          << "); processes:\n" << processes << "its threads:\n" << threads << "its output:\n" << log();
        }
        return pid;
    }

    static void stopAll()
    {
        // Killed again on each round: a launcher killed while starting an application can leave
        // a detached child that becomes kovrel_scan only after the first listing.
        std::vector<int> killed;
        const auto killListed = [&] {
            bool none = true;
            for (const char* name : {"kovrel_navi", "kovrel_scan", "kovrel_scanapp"})
                for (int pid : pgrep(name)) {
                    kill(pid, SIGKILL);
                    killed.push_back(pid);
                    none = false;
                }
            return none;
        };
        // Gone for good, reaped: a killed leader stays listed until its last thread has ended.
        const bool gone = waitFor("every launcher and application gone", [&] {
            return killListed() && std::all_of(killed.begin(), killed.end(), [](int pid) {
                       return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
                   });
        });
        EXPECT_TRUE(gone) << "an application outlived SIGKILL";
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // gdbus against the launcher's object; the output in *out. Its time-out counts the wall clock: grown by the
    // test's slowdown when it starts, and, when it still fell before the test could run for its 10 s (scaled), the
    // call is made again, a few times at most.
    static int gdbus(std::vector<std::string> args, std::string* out = nullptr)
    {
        constexpr int kLimitSeconds = 10;
        constexpr int kTries = 3;
        int status = -1;
        std::string said;
        for (int attempt = 1; attempt <= kTries; ++attempt) {
            std::vector<std::string> argv{"env", "DBUS_SESSION_BUS_ADDRESS=" + s_bus->address(), "gdbus"};
            argv.push_back(args.at(0));
            argv.insert(argv.end(), {"--session", "--dest", "com.kvNavigation.Server", "--object-path",
                                     "/com/kvNavigation/Server"});
            argv.insert(argv.end(), args.begin() + 1, args.end());
            const int limit = kovrel_testing::grownSeconds(kLimitSeconds);
            if (args.at(0) != "introspect")
                argv.insert(argv.end(), {"--timeout", std::to_string(limit)});
            // The limit's own share of the time the test could run, before the growth: what an idle machine gives.
            const std::chrono::milliseconds ungrown(kovrel_testing::scaledMs(kLimitSeconds * 1000));
            kovrel_testing::RunnableLimit could{ungrown};
            status = runProgram(argv, &said);
            const bool starvedTimeOut = status != 0 && said.find("Timeout was reached") != std::string::npos &&
                                        !could.passed();
            if (!starvedTimeOut)
                break;
            std::printf("[ again    ] gdbus %s: its %s s time-out fell after %lld ms, of which the test's processes "
                        "waited %lld ms for a processor\n",
                        args.at(0).c_str(), std::to_string(limit).c_str(), could.wallMs(), could.starvedMs());
        }
        if (out != nullptr)
            *out = said;
        return status;
    }

    static bool visibleWindowOf(int pid)
    {
        std::string out;
        runProgram({"env", "DISPLAY=" + s_xvfb->display(), "xdotool", "search", "--onlyvisible", "--pid",
                    std::to_string(pid)},
                   &out);
        return !out.empty();
    }

    void TearDown() override { stopAll(); }

    static kovrel_testing::TempDir* s_dir;
    static kovrel_testing::Xvfb* s_xvfb;
    static kovrel_testing::SessionBus* s_bus;
};

kovrel_testing::TempDir* Launcher::s_dir = nullptr;
kovrel_testing::Xvfb* Launcher::s_xvfb = nullptr;
kovrel_testing::SessionBus* Launcher::s_bus = nullptr;

TEST_F(Launcher, InterfaceAsPeersSeeIt)
{
    const pid_t navi = startLauncher();
    std::string xml;
    ASSERT_EQ(gdbus({"introspect", "--xml"}, &xml), 0) << xml;
    const auto members = membersOf(xml, "com.Interface.Server");
    using Args = std::vector<std::pair<std::string, std::string>>;
    const Args device{{"u", "cType"}, {"u", "platform"}, {"s", "devName"}, {"s", "ipAddr"}, {"u", "vid"}, {"u", "pid"}};
    std::map<std::string, std::vector<Args>> expected{
        {"printMsg", {{{"s", "msg"}}}},
        {"showNavigationSlot", {{{"b", "val"}}, {}}},
        {"execScanApp", {device}},
        {"showNewScanApp", {device}},
        {"showOldScanApp", {device}},
        {"showNavigationSign", {{{"b", "val"}}}},
    };
    EXPECT_EQ(members.size(), 7U) << xml;
    for (const auto& item : expected) {
        std::vector<Args> seen;
        for (auto range = members.equal_range(item.first); range.first != range.second; ++range.first)
            seen.push_back(range.first->second.args);
        std::sort(seen.begin(), seen.end());
        std::vector<Args> want = item.second;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen, want) << item.first;
    }
    EXPECT_EQ(members.find("showNewScanApp")->second.kind, "signal");
    EXPECT_EQ(members.find("execScanApp")->second.kind, "method");
    (void)navi;
}

TEST_F(Launcher, ExecScanAppRoutesByPlatform)
{
    startLauncher();
    const std::string monitorOut = s_dir->path() + "/monitor.out";
    std::remove(monitorOut.c_str());
    const pid_t monitor = spawn({"/usr/bin/dbus-monitor", "--session", "type='signal',interface='com.Interface.Server'"},
                                env(), monitorOut);
    // dbus-monitor prints the bus's greeting once it listens.
    ASSERT_TRUE(waitFor("dbus-monitor listening", [&] {
        return readFile(monitorOut).find("NameAcquired") != std::string::npos;
    })) << readFile(monitorOut);

    struct Case {
        unsigned platform;
        const char* addr;
        const char* member;  // empty: no signal
        const char* sentAddr;
    } cases[] = {
        {13, "usb:001:004", "showNewScanApp", "usb:001:004"},
        {12, "usb:001:004", "showOldScanApp", "USB"},
        {12, "192.0.2.20", "showOldScanApp", "192.0.2.20"},
        {16, "usb:001:004", "", ""},
        {17, "usb:001:004", "", ""},
        {19, "usb:001:004", "", ""},
        {254, "usb:001:004", "", ""},
        {255, "usb:001:004", "", ""},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(gdbus({"call", "--method", "com.Interface.Server.execScanApp", "1", std::to_string(c.platform),
                         "'KT1210 series'", std::string("'") + c.addr + "'", "32092", "16"},
                        &out),
                  0)
            << out;
    }
    // A last call that does signal marks the end of the stream.
    ASSERT_EQ(gdbus({"call", "--method", "com.Interface.Server.showNavigationSlot", "false"}), 0);
    ASSERT_TRUE(waitFor("the last call's showNavigationSign signal",
                        [&] { return readFile(monitorOut).find("member=showNavigationSign") != std::string::npos; }));
    kill(monitor, SIGTERM);
    waitExit(monitor);

    const auto seen = monitoredSignals(readFile(monitorOut));
    std::vector<std::pair<std::string, std::vector<std::string>>> want;
    for (const Case& c : cases)
        if (*c.member)
            want.push_back({c.member,
                            {"uint32 1", "uint32 " + std::to_string(c.platform), "string \"KT1210 series\"",
                             std::string("string \"") + c.sentAddr + "\"", "uint32 32092", "uint32 16"}});
    want.push_back({"showNavigationSign", {"boolean false"}});
    EXPECT_EQ(seen, want) << readFile(monitorOut);
    for (unsigned platform : {16U, 17U, 19U, 254U, 255U})
        EXPECT_NE(log().find("cType: 1 platform: " + std::to_string(platform) + " devName: KT1210 series"),
                  std::string::npos)
            << platform;
}

TEST_F(Launcher, StartsBothApplicationsHiddenOnceAndWakesOnASecondStart)
{
    std::remove((s_dir->path() + "/scanapp.args").c_str());
    const pid_t navi = startLauncher();
    ASSERT_TRUE(waitFor("kovrel_scan and kovrel_scanapp started once each",
                        [] { return pgrep("kovrel_scan").size() == 1 && pgrep("kovrel_scanapp").size() == 1; }));
    EXPECT_TRUE(waitFor("kovrel_scanapp started with \"0\"",
                        [&] { return readFile(s_dir->path() + "/scanapp.args") == "0\n"; }));
    // kovrel_scan greets the launcher over the bus once it runs.
    EXPECT_TRUE(waitFor("kovrel_scan's greeting to the launcher", [&] {
        return log().find("新UI已启动") != std::string::npos;
    })) << log();
    EXPECT_FALSE(visibleWindowOf(navi));

    // A second start wakes the first and ends; the first shows its window.
    const pid_t second = spawn({bin("kovrel_navi")}, env(), s_dir->path() + "/second.out");
    EXPECT_EQ(waitExit(second), 0);
    EXPECT_TRUE(waitFor("the launcher's window shown", [&] { return visibleWindowOf(navi); }));
    EXPECT_TRUE(s_xvfb->waitForWindowsReady());
    const std::string shots = kovrel_testing::binaryDir() + "/screenshots";
    mkdir(shots.c_str(), 0755);
    mkdir((shots + "/navi").c_str(), 0755);
    EXPECT_TRUE(s_xvfb->screenshot(shots + "/navi/woken_launcher.png"));
    EXPECT_EQ(pgrep("kovrel_navi"), std::vector<int>{navi});
    EXPECT_EQ(pgrep("kovrel_scan").size(), 1U);
    EXPECT_EQ(pgrep("kovrel_scanapp").size(), 1U);

    // An application that ended is started again on the next wake-up, with "0".
    const std::vector<int> ended = pgrep("kovrel_scan");
    for (int pid : ended)
        kill(pid, SIGTERM);
    // Gone for good: a leader that ended before its threads still shows in the process list.
    ASSERT_TRUE(waitFor("the ended kovrel_scan gone", [&] {
        pgrep("kovrel_scan");
        return access(("/proc/" + std::to_string(ended.at(0))).c_str(), F_OK) != 0;
    }));
    const pid_t third = spawn({bin("kovrel_navi"), "0"}, env(), s_dir->path() + "/second.out");
    EXPECT_EQ(waitExit(third), 0);
    EXPECT_TRUE(waitFor("kovrel_scan started again", [] { return pgrep("kovrel_scan").size() == 1; })) << log();
    EXPECT_EQ(readFile(s_dir->path() + "/scanapp.args"), "0\n");
}

TEST_F(Launcher, ShowNavigationSlotShowsTheWindow)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"false"}, std::vector<std::string>{"true"}}) {
        const pid_t navi = startLauncher();
        ASSERT_FALSE(visibleWindowOf(navi));
        std::vector<std::string> call{"call", "--method", "com.Interface.Server.showNavigationSlot"};
        call.insert(call.end(), args.begin(), args.end());
        ASSERT_EQ(gdbus(call), 0);
        EXPECT_TRUE(waitFor("the launcher's window shown", [&] { return visibleWindowOf(navi); }))
            << (args.empty() ? "no argument" : args[0]);
        stopAll();
    }
}

TEST_F(Launcher, FirstArgumentTable)
{
    const struct {
        std::vector<std::string> args;
        bool shown;
    } cases[] = {{{}, true}, {{"0"}, false}, {{"00"}, true}, {{"1"}, true}, {{"hidden"}, true}};
    for (const auto& c : cases) {
        const pid_t navi = startLauncher(c.args);
        if (c.shown)
            EXPECT_TRUE(waitFor("the launcher's window shown", [&] { return visibleWindowOf(navi); }))
                << (c.args.empty() ? "" : c.args[0]);
        else
            EXPECT_FALSE(visibleWindowOf(navi));  // started and serving the bus, hidden
        stopAll();
    }
}

TEST_F(Launcher, AnotherUsersProcessesDoNotCount)
{
    if (!kovrel_testing::haveProgram("runuser") || getpwnam("nobody") == nullptr)
        GTEST_SKIP() << "no runuser or no user nobody";
    // Stand-ins named like the launcher and the scanner application, run by another user.
    const std::string other = s_dir->path() + "/other";
    chmod(s_dir->path().c_str(), 0711);
    mkdir(other.c_str(), 0755);
    const std::string standIn = "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.2; done\n";
    std::vector<pid_t> others;
    for (const char* name : {"kovrel_navi", "kovrel_scan"}) {
        writeFile(other + "/" + name, standIn);
        chmod((other + "/" + name).c_str(), 0755);
        others.push_back(spawn({"/usr/sbin/runuser", "-u", "nobody", "--", other + "/" + name}, {},
                               s_dir->path() + "/other.out"));
    }
    ASSERT_TRUE(waitFor("the other user's launcher and kovrel_scan running",
                        [] { return pgrep("kovrel_navi").size() == 1 && pgrep("kovrel_scan").size() == 1; }));
    const int otherNavi = pgrep("kovrel_navi").at(0);

    const pid_t navi = startLauncher();
    EXPECT_EQ(gdbus({"call", "--method", "org.freedesktop.DBus.Peer.Ping"}), 0) << log();
    // Ours starts its own kovrel_scan beside the other user's, and leaves the other launcher alone.
    EXPECT_TRUE(waitFor("our kovrel_scan beside the other user's", [] { return pgrep("kovrel_scan").size() == 2; }));
    // Its instance check came before it started its own application.
    EXPECT_FALSE(zombie(otherNavi));
    EXPECT_EQ(pgrep("kovrel_navi").size(), 2U);
    (void)navi;
}

// The user's road under a window manager: in the launcher, manual choice of a platform-13 model at
// 192.0.2.10 where the simulator listens; the scanner window shows that device, and a scan there
// fills its page list. The clicks are the widgets' places in their windows at 1280x1024.
class Road : public Launcher {
protected:
    void SetUp() override
    {
        Launcher::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!kovrel_testing::haveProgram("openbox"))
            GTEST_SKIP() << "openbox missing";
        ASSERT_EQ(runProgram({"ip", "addr", "add", "192.0.2.10/32", "dev", "lo"}), 0);
        const std::string simOut = s_dir->path() + "/sim.out";
        std::remove(simOut.c_str());
        m_sim = spawn({kovrel_testing::programPath("kovrel_scansim"), "--dialect", "a3", "--listen", "192.0.2.10",
                       "--port", "9200", "--pages", "2"},
                      {}, simOut);
        ASSERT_TRUE(waitFor("the scanner simulator listening", [&] {
            return readFile(simOut).find("listening 192.0.2.10 9200") != std::string::npos;
        })) << readFile(simOut);
        // openbox with the launcher's environment (its home, root and bus).
        std::vector<std::string> wmEnv;
        for (const auto& [name, value] : env())
            wmEnv.push_back(name + "=" + value);
        ASSERT_TRUE(s_xvfb->startWindowManager(wmEnv));
    }
    void TearDown() override
    {
        Launcher::TearDown();
        s_xvfb->stopWindowManager();
        if (m_sim > 0) {
            kill(m_sim, SIGTERM);
            if (waitExit(m_sim) == -1) {
                kill(m_sim, SIGKILL);
                waitExit(m_sim);
            }
        }
        runProgram({"ip", "addr", "del", "192.0.2.10/32", "dev", "lo"});
    }

    // xdotool on the test's display; its output in *out.
    static int xdo(std::vector<std::string> args, std::string* out = nullptr)
    {
        args.insert(args.begin(), {"env", "DISPLAY=" + s_xvfb->display(), "xdotool"});
        return runProgram(args, out);
    }
    // The top-left corner of pid's visible window, or (-1, -1).
    static std::pair<int, int> windowOrigin(int pid)
    {
        std::string ids;
        xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &ids);
        if (ids.empty())
            return {-1, -1};
        std::string shell;
        xdo({"getwindowgeometry", "--shell", ids.substr(0, ids.find('\n'))}, &shell);
        int x = -1, y = -1;
        std::istringstream lines(shell);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("X=", 0) == 0)
                x = std::stoi(line.substr(2));
            else if (line.rfind("Y=", 0) == 0)
                y = std::stoi(line.substr(2));
        }
        return {x, y};
    }
    // Moves the pointer to (x, y) of the window at origin and presses `button` (1 click, 5 wheel down).
    // Once the window there takes input; then until its program has handled the click.
    static void click(std::pair<int, int> origin, int x, int y, int button = 1)
    {
        EXPECT_TRUE(s_xvfb->click(origin.first + x, origin.second + y, button)) << "the click at " << x << "," << y;
    }
    // Once every program has handled and painted what it was sent.
    static void screenshot(const std::string& name)
    {
        EXPECT_TRUE(s_xvfb->waitForWindowsReady()) << "before the screenshot " << name;
        const std::string shots = kovrel_testing::binaryDir() + "/screenshots";
        mkdir(shots.c_str(), 0755);
        mkdir((shots + "/navi").c_str(), 0755);
        EXPECT_TRUE(s_xvfb->screenshot(shots + "/navi/" + name));
    }
    // The page files kovrel_scan wrote into its page folders under TMPDIR.
    static int pageFiles()
    {
        std::string out;
        runProgram({"find", s_dir->path() + "/temp", "-path", "*/kovrel-pages-*", "-type", "f"}, &out);
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }

    pid_t m_sim = -1;
};

TEST_F(Road, ManualDeviceInTheLauncherThenAScanFillsThePageList)
{
    // Only what the programs of this test write counts: the output file is shared by the tests.
    const std::size_t before = log().size();
    const auto output = [before] { return log().substr(std::min(before, log().size())); };
    const pid_t navi = startLauncher({});
    ASSERT_TRUE(waitFor("the launcher's window shown", [&] { return visibleWindowOf(navi); })) << output();
    // kovrel_scan runs hidden and listens to the launcher once it has greeted it.
    ASSERT_TRUE(waitFor("kovrel_scan's greeting to the launcher", [&] {
        return output().find("新UI已启动") != std::string::npos;
    })) << output();
    ASSERT_EQ(pgrep("kovrel_scan").size(), 1U);
    const int scan = pgrep("kovrel_scan").at(0);
    EXPECT_FALSE(visibleWindowOf(scan));

    const std::pair<int, int> launcher = windowOrigin(navi);
    ASSERT_GE(launcher.first, 0);
    click(launcher, 40, 411);   // 手动选择扫描仪
    click(launcher, 215, 511);  // the address field
    xdo({"type", "--delay", "50", "192.0.2.10"});
    click(launcher, 215, 445);  // the model list opens: five rows from "DX1020 series" on
    // The wheel must reach the list, not the window under it.
    ASSERT_TRUE(waitFor("the launcher's model list open", [&] {
        std::string ids;
        xdo({"search", "--onlyvisible", "--pid", std::to_string(navi)}, &ids);
        return std::count(ids.begin(), ids.end(), '\n') == 2;
    }));
    for (int notch = 0; notch < 9; ++notch)
        click(launcher, 215, 540, 5);  // three rows a notch: "RV470LQN series" is the second row shown
    click(launcher, 150, 517);
    screenshot("road_launcher_manual.png");
    click(launcher, 320, 576);  // 确定

    // The choice reaches kovrel_scan over the bus; its window shows with that device.
    EXPECT_TRUE(waitFor("the launcher sending the chosen device", [&] {
        return output().find("devName: RV470LQN series ipAddr: 192.0.2.10 vid: 0 pid: 0") != std::string::npos;
    })) << output();
    ASSERT_TRUE(waitFor("kovrel_scan taking the chosen device", [&] {
        return output().find("cType: 2, platform: 13, devName: RV470LQN series, ipAddr: 192.0.2.10") !=
               std::string::npos;
    })) << output();
    ASSERT_TRUE(waitFor("kovrel_scan's window shown", [&] { return visibleWindowOf(scan); }));
    EXPECT_FALSE(visibleWindowOf(navi));
    screenshot("road_scanner_window.png");

    // 扫描: two pages from the simulator end up in the page list.
    const std::pair<int, int> window = windowOrigin(scan);
    ASSERT_GE(window.first, 0);
    click(window, 887, 600);
    ASSERT_TRUE(waitFor("the two-page scan's end",
                        [&] { return output().find("status: 4, pages: 2") != std::string::npos; },
        std::chrono::seconds(90)))
        << output() << readFile(s_dir->path() + "/sim.out");
    EXPECT_TRUE(waitFor("two page files in the temporary folder", [] { return pageFiles() == 2; }));
    EXPECT_NE(readFile(s_dir->path() + "/sim.out").find("connection=1"), std::string::npos);
    screenshot("road_pages.png");
}

}  // namespace

TEST(LauncherSandbox, Entered)
{
    if (!kovrel_testing::inSandbox())
        GTEST_SKIP() << kovrel_testing::sandboxFailure();
    EXPECT_EQ(getpid(), 1);
}
