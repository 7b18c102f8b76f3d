// The installed package on a user's desktop, in a throw-away root: every file where the programs
// look for it; the launcher and the scanner window started from their installed folder, meeting on
// the session bus (also through its activation file) and scanning from the scanner simulator; the
// scan receiver converting uploads with the installed JPEG tool and recognising text with the
// installed OCR program, and its window fitting the screen with its status bar in view for two users
// and through its menus; a frameless window's corners without a compositor; the menu entries starting
// their programs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "PackageTest.h"
#include "RootTools.h"
#include "ThrowAwayRoot.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace package_test {
namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(kFilesDir) + "/bin";
const std::string kOptBin = std::string(kOptDir) + "/bin";

// The process ids of this namespace's processes with exactly that name.
std::vector<pid_t> processesNamed(const std::string& name)
{
    std::vector<pid_t> pids;
    std::istringstream lines(run({"pgrep", "-x", name}).output);
    for (std::string line; std::getline(lines, line);)
        pids.push_back(std::stoi(line));
    return pids;
}

// Ends every process of this namespace with one of the names (all were started by this test).
void endAll(const std::vector<std::string>& names)
{
    waitFor("the named processes gone", [&] {
        bool none = true;
        for (const std::string& name : names) {
            for (pid_t pid : processesNamed(name)) {
                kill(pid, SIGKILL);
                none = false;
            }
        }
        return none;
    });
}

std::string allLogs(const std::string& folder)
{
    std::string text;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        text += readText(entry.path().string());
    return text;
}

std::string exeOf(pid_t pid)
{
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// A stand-in xdg-open for the user's session: it notes what it is asked to open in /tmp/xdg-open.args.
// It stands where the programs start xdg-open from (/usr/bin of the throw-away root, the real one
// kept aside until restoreXdgOpen) and first on the session's PATH, for programs that look there.
const char* const kStandins = "/tmp/user-standins";
const char* const kXdgOpen = "/usr/bin/xdg-open";
const char* const kRealXdgOpen = "/usr/bin/xdg-open.real";
void makeStandinXdgOpen()
{
    fs::create_directories(kStandins);
    chmod(kStandins, 0755);
    if (!fs::exists(kRealXdgOpen))
        fs::rename(kXdgOpen, kRealXdgOpen);
    for (const std::string& program : {std::string(kStandins) + "/xdg-open", std::string(kXdgOpen)}) {
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > /tmp/xdg-open.args\n";
        chmod(program.c_str(), 0755);
    }
    fs::remove("/tmp/xdg-open.args");
}
void restoreXdgOpen()
{
    fs::remove(std::string(kStandins) + "/xdg-open");
    if (fs::exists(kRealXdgOpen))
        fs::rename(kRealXdgOpen, kXdgOpen);
}

// The document a help button had opened: a PDF at the path the program names.
void expectHelpOpened(const std::string& document)
{
    ASSERT_TRUE(waitFor("the stand-in xdg-open called", [] { return fs::exists("/tmp/xdg-open.args"); }))
        << "no document was opened";
    EXPECT_EQ(readText("/tmp/xdg-open.args"), document + "\n");
    EXPECT_EQ(run({"qpdf", "--check", document}).status, 0) << document;
}

class InstalledDesktop : public InstalledForUser {
protected:
    // The user's session bus: a dbus-daemon of the user's own, as a desktop session has one; what it
    // starts gets the session's display.
    class SessionBus {
    public:
        explicit SessionBus(const User& user)
            : m_daemon(asUser(user, {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, display()),
                       "/tmp/bus.out")
        {
            waitFor("the session bus's address printed",
                    [this] { return contains(readText("/tmp/bus.out"), "unix:"); }, 10000);
            const std::string out = readText("/tmp/bus.out");
            m_address = out.substr(0, out.find('\n'));
        }
        const std::string& address() const { return m_address; }

    private:
        Background m_daemon;
        std::string m_address;
    };

    // The user's desktop session: its display, and its bus for the programs started in it.
    static Env display()
    {
        return {{"DISPLAY", desktop().display()}, {"QT_QPA_PLATFORM", "xcb"},
                {"XDG_RUNTIME_DIR", "/run/user/" + std::to_string(s_user->uid)},
                {"PATH", std::string(kStandins) + ":/usr/local/bin:/usr/bin:/bin"}};
    }
    static Env session(const SessionBus& bus)
    {
        Env env = display();
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        return env;
    }
    // Another user's desktop session on the same screen: a runtime folder of its own, and a session bus
    // address that leads nowhere (without one, a program's call to the launcher could start a bus on the
    // display and the launcher through it).
    static Env sessionOf(const User& user)
    {
        const std::string folder = "/run/user/" + std::to_string(user.uid);
        fs::create_directories(folder);
        chown(folder.c_str(), user.uid, user.gid);
        chmod(folder.c_str(), 0700);
        Env env = display();
        env["XDG_RUNTIME_DIR"] = folder;
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + folder + "/no-bus";
        return env;
    }
};

TEST_F(InstalledDesktop, EveryFileIsWhereItsProgramLooksForIt)
{
    struct Item {
        std::string path;
        char kind;  // 'x' program, 'l' library, 'f' file, 'd' folder
    };
    const std::string opt = kOptDir;
    const std::string files = kFilesDir;
    const std::vector<Item> items = {
        {files + "/bin/kovrel_scan", 'x'}, {files + "/bin/kovrel_navi", 'x'}, {files + "/bin/kovrel_jpegtool", 'x'},
        {opt + "/bin/kv_addprinter", 'x'}, {opt + "/bin/kv_uninstaller", 'x'}, {opt + "/bin/kovrel_scansvr", 'x'},
        {opt + "/bin/webwidget", 'x'}, {opt + "/scripts/pdfscale.sh", 'x'},
        {"/usr/lib/cups/filter/rastertokovrel", 'x'}, {"/usr/lib/cups/filter/kovrel-pdftopdf", 'x'},
        {opt + "/lib/libpdfium.so", 'l'}, {opt + "/lib/libbxdrv.so", 'l'}, {opt + "/lib/libmodule_3751.so", 'l'},
        {opt + "/lib/libmodule_4796.so", 'l'}, {opt + "/lib/libmodule_5310N.so", 'l'},
        {opt + "/lib/libmodule_Pelgo.so", 'l'},
        {files + "/doc/manual_new.pdf", 'f'}, {files + "/doc/凯沃扫描工具帮助.pdf", 'f'},
        {"/usr/share/dbus-1/services/com.kvNavigation.Server.service", 'f'},
        {kPpdDir, 'd'}};
    for (const Item& item : items) {
        struct stat st;
        ASSERT_EQ(stat(item.path.c_str(), &st), 0) << item.path;
        EXPECT_EQ(st.st_uid, 0u) << item.path;
        if (item.kind == 'x')
            EXPECT_EQ(st.st_mode & 07777, 0755u) << item.path;
        else if (item.kind == 'd')
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << item.path;
        else
            EXPECT_EQ(st.st_mode & 07777, 0644u) << item.path;
    }
    // Every ELF file finds all its libraries; the modules' host function is the host's to give.
    for (const std::string& file : packageFiles()) {
        if (!fs::is_regular_file(file) || readText(file).compare(0, 4, "\177ELF") != 0)
            continue;
        const Result ldd = run({"ldd", file});
        EXPECT_EQ(ldd.status, 0) << file;
        EXPECT_FALSE(contains(ldd.output, "not found")) << file << "\n" << ldd.output;
    }
    // The outside programs at the fixed paths are the Debian packages' own, through links.
    EXPECT_EQ(fs::read_symlink(opt + "/bin/tesseract"), "/usr/bin/tesseract");
    EXPECT_EQ(fs::read_symlink(opt + "/share/tesseract"), "/usr/bin/tesseract");
    for (const char* language : {"chi_sim", "eng", "osd"})
        EXPECT_TRUE(fs::exists(opt + "/share/tessdata/" + language + ".traineddata")) << language;
    const Result languages =
        run({opt + "/share/tesseract", "--list-langs", "--tessdata-dir", opt + "/share/tessdata"});
    EXPECT_TRUE(contains(languages.output, "chi_sim")) << languages.output;
    // The data root: every user's program makes its own folder there, nobody removes another's.
    struct stat data;
    ASSERT_EQ(stat(kDataRoot, &data), 0);
    EXPECT_EQ(data.st_mode & 07777, 01777u);
    // A model PPD for every PPD path of the installer's device table (as the build made it).
    std::ifstream table(kovrel_testing::binaryDir() + "/addprinter/res/ini/kovrel_devices.ini");
    int ppds = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.rfind("ppdPath=", 0) == 0) {
            EXPECT_TRUE(fs::is_regular_file(line.substr(8))) << line;
            ++ppds;
        }
    }
    EXPECT_GT(ppds, 0);
    // The help documents are PDFs of a few pages in Chinese.
    for (const auto& [doc, text] : std::map<std::string, std::string>{
             {files + "/doc/manual_new.pdf", "IPv4 或 IPv6 地址"}, {files + "/doc/凯沃扫描工具帮助.pdf", "用户名为 admin"}}) {
        EXPECT_EQ(run({"qpdf", "--check", doc}).status, 0) << doc;
        const Result words = run({"pdftotext", "-enc", "UTF-8", doc, "-"});
        EXPECT_TRUE(contains(words.output, text)) << doc << "\n" << words.output;
    }
    // The menu entries start programs and show icons of the package.
    for (const fs::directory_entry& entry : fs::directory_iterator("/usr/share/applications")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("com.kovrel.kovrel.", 0) != 0)
            continue;
        const std::string text = readText(entry.path().string());
        const size_t exec = text.find("\nExec=");
        ASSERT_NE(exec, std::string::npos) << name;
        const std::string program = text.substr(exec + 6, text.find_first_of(" \n", exec + 6) - exec - 6);
        EXPECT_EQ(access(program.c_str(), X_OK), 0) << name << ": " << program;
        const std::string icon = name.substr(0, name.size() - 8);
        EXPECT_EQ(run({"sh", "-c", "ls /usr/share/icons/hicolor/*/apps/" + icon + ".png"}).status, 0) << name;
    }
}

// What a host program of the status modules gives them; they dump blocks through it.
extern "C" void io_print_bin(const unsigned char*, int, const char*) {}

TEST_F(InstalledDesktop, HostProgramsLoadTheInstalledLibraries)
{
    // The status modules load by path into a host that gives io_print_bin, binding it when first
    // called, and answer their families' block sizes.
    const std::map<std::string, std::vector<int>> sizes = {
        {"3751", {320, 392, -1, -1}}, {"4796", {320, 392, -1, -1}},
        {"5310N", {172, 60, 156, 1036}}, {"Pelgo", {204, 188, 156, -1}}};
    for (const auto& [family, expected] : sizes) {
        const std::string path = std::string(kOptDir) + "/lib/libmodule_" + family + ".so";
        void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto size = reinterpret_cast<int (*)(int)>(dlsym(module, "module_get_printer_info_size"));
        ASSERT_NE(size, nullptr) << family;
        EXPECT_EQ((std::vector<int>{size(0), size(1), size(2), size(3)}), expected) << family;
        dlclose(module);
    }
    // The mailbox driver, loaded by path by the test tools' host, fetches the newest mailbox file of the
    // device simulator (port 80 of this namespace) and splits it into page files.
    ASSERT_EQ(run({"convert", "-size", "120x80", "xc:#ff8000", "-type", "TrueColor", "-compress", "none",
                   "/tmp/mailbox.tif"}).status, 0);
    Background device({kovrel_testing::programPath("kovrel_bxsim"), "--listen", "127.0.0.1", "--port", "80", "--file",
                       "scan01=/tmp/mailbox.tif"},
                      "/tmp/bxsim.out");
    ASSERT_TRUE(waitFor("the device simulator listening", [] {
        return contains(readText("/tmp/bxsim.out"), "listening");
    })) << readText("/tmp/bxsim.out");
    fs::create_directories("/tmp/mailbox");
    const Result fetched = run({kovrel_testing::programPath("bxhost"), std::string(kOptDir) + "/lib/libbxdrv.so",
                                "127.0.0.1", "image", "/tmp/mailbox/"},
                               {{"KOVREL_BXDRV_SECOND_MS",
                                 std::to_string(std::min(1000, kovrel_testing::grownMs(20)))}},
                               120);
    EXPECT_EQ(fetched.status, 0) << fetched.output;
    EXPECT_TRUE(contains(fetched.output, "1 pages")) << fetched.output;
    // A colour page as rows of blue, green, red bytes.
    const std::string page = readText("/tmp/mailbox/scan01-0.dat");
    ASSERT_EQ(page.size(), 120u * 80u * 3u);
    EXPECT_EQ(page.substr(0, 3), std::string("\x00\x80\xff", 3));
}

TEST_F(InstalledDesktop, LauncherStartsTheScannerWindowFromItsFolderAndAScanFillsThePageList)
{
    needDesktop();
    makeRuntimeFolder();
    SessionBus bus(*s_user);
    ASSERT_FALSE(bus.address().empty()) << readText("/tmp/bus.out");
    // The scanner simulator where the launcher's manual choice reaches it (not 127.x, which it refuses).
    ASSERT_EQ(run({"ip", "addr", "add", "192.0.2.10/32", "dev", "lo"}).status, 0);
    Background sim({kovrel_testing::programPath("kovrel_scansim"), "--dialect", "a3", "--listen", "192.0.2.10",
                    "--port", "9200", "--pages", "2"},
                   "/tmp/scansim.out");
    ASSERT_TRUE(waitFor("the scanner simulator listening", [] {
        return contains(readText("/tmp/scansim.out"), "listening 192.0.2.10 9200");
    })) << readText("/tmp/scansim.out");

    Background navi(asUser(*s_user, {kBin + "/kovrel_navi"}, session(bus)), "/tmp/navi.out");
    const std::string logs = "/tmp/Log";
    // kovrel_scan is started hidden from the launcher's folder, and greets it over the bus.
    ASSERT_TRUE(waitFor("kovrel_scan's greeting to the launcher",
                        [&] { return contains(allLogs(logs), "新UI已启动"); }, 60000))
        << navi.output();
    const std::vector<pid_t> scans = processesNamed("kovrel_scan");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(exeOf(scans[0]), kBin + "/kovrel_scan");
    EXPECT_EQ(exeOf(navi.pid()), kBin + "/kovrel_navi");
    // Their settings live in the user's folder of the data root, which the programs made.
    const std::string folder = std::string(kDataRoot) + "/" + s_user->name;
    EXPECT_TRUE(contains(allLogs(logs), folder + "/kovrel_navi.conf"));
    EXPECT_TRUE(contains(allLogs(logs), folder + "/kovrel_scanapp.conf"));
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, s_user->uid);

    // The user's road: a platform-13 model at the simulator's address, chosen by hand in the launcher.
    std::pair<int, int> launcher;
    ASSERT_TRUE(waitFor("the launcher's window shown", [&] {
        return (launcher = desktop().windowOf(navi.pid())).first >= 0;
    })) << navi.output();
    desktop().click(launcher, 40, 411);   // 手动选择扫描仪
    desktop().click(launcher, 215, 511);  // the address field
    desktop().type("192.0.2.10");
    desktop().click(launcher, 215, 445);  // the model list: five rows from "DX1020 series" on
    // The wheel must reach the list, not the window under it.
    ASSERT_TRUE(waitFor("the launcher's model list open", [&] { return desktop().visibleWindows(navi.pid()) == 2; }));
    for (int notch = 0; notch < 9; ++notch)
        desktop().click(launcher, 215, 540, 5);  // three rows a notch: "RV470LQN series" is the second shown
    desktop().click(launcher, 150, 517);
    desktop().screenshot("launcher_manual_choice");
    desktop().click(launcher, 320, 576);  // 确定
    // The choice reaches the scanner window over the bus, which shows itself with that device.
    ASSERT_TRUE(waitFor("the chosen device in kovrel_scan's log", [&] {
        return contains(allLogs(logs), "cType: 2, platform: 13, devName: RV470LQN series, ipAddr: 192.0.2.10");
    })) << allLogs(logs);
    std::pair<int, int> window;
    ASSERT_TRUE(
        waitFor("the scanner window shown", [&] { return (window = desktop().windowOf(scans[0])).first >= 0; }));
    desktop().screenshot("scanner_window");
    desktop().click(window, 887, 600);  // 扫描
    EXPECT_TRUE(waitFor("the two-page scan's end",
                        [&] { return contains(allLogs(logs), "status: 4, pages: 2"); }, 90000))
        << allLogs(logs) << readText("/tmp/scansim.out");
    desktop().screenshot("scanner_pages");
    // The help button opens the installed help document.
    makeStandinXdgOpen();
    desktop().click(window, 1102, 383);
    expectHelpOpened(std::string(kFilesDir) + "/doc/manual_new.pdf");
    restoreXdgOpen();

    navi.stop();
    endAll({"kovrel_navi", "kovrel_scan"});
    sim.stop();
    run({"ip", "addr", "del", "192.0.2.10/32", "dev", "lo"});
}

// The files in a folder that belong to a user.
std::vector<std::string> filesOf(const std::string& folder, uid_t uid)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid)
            files.push_back(entry.path().string());
    }
    return files;
}

// Two users of one machine start the scanner application one after the other: each has a log of
// its own in the shared log folder, writable by that user only, and the first one's log is left as
// it was.
TEST_F(InstalledDesktop, TwoUsersStartTheScannerApplicationOneAfterTheOtherAndBothHaveTheirLog)
{
    needDesktop();
    const User second = addUser("kvuser2");
    fs::remove_all("/tmp/Log");
    // Each user's session has a runtime folder of its own, and no bus: a launcher started through one
    // would write a second log file of the user.
    struct Started {
        const User* user;
        std::unique_ptr<Background> app;
        std::string log;
    };
    std::vector<Started> started;
    for (const User* user : std::vector<const User*>{s_user, &second}) {
        SCOPED_TRACE(user->name);
        const std::string out = "/tmp/scan-" + user->name + ".out";
        // Under the loosest umask: the log is still writable by its user only.
        auto app = std::make_unique<Background>(
            asUser(*user, {"/bin/sh", "-c", "umask 000 && exec \"$0\"", kBin + "/kovrel_scan"}, sessionOf(*user)),
            out);
        std::vector<std::string> logs;
        ASSERT_TRUE(waitFor("the user's one log begun", [&] {
            logs = filesOf("/tmp/Log", user->uid);
            return logs.size() == 1 && contains(readText(logs[0]), "| src/main |");
        }, 60000)) << app->output();
        EXPECT_FALSE(contains(app->output(), "open log file")) << app->output();
        started.push_back({user, std::move(app), logs[0]});
    }
    struct stat folder;
    ASSERT_EQ(stat("/tmp/Log", &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 01777u);
    EXPECT_NE(started[0].log, started[1].log);
    for (const Started& s : started) {
        struct stat log;
        ASSERT_EQ(stat(s.log.c_str(), &log), 0);
        EXPECT_EQ(log.st_mode & 07777, 0644u) << s.log;
    }
    // The second user's data folder is recorded once the application has found it.
    EXPECT_TRUE(waitFor("the second user's data folder in its log", [&] {
        return contains(readText(started[1].log), "data/kvuser2");
    })) << readText(started[1].log);
    EXPECT_FALSE(contains(readText(started[0].log), "data/kvuser2")) << "the second user wrote into the first's log";
    for (Started& s : started)
        s.app->stop();
    // The scanner application's call to the launcher may have started it through the bus.
    endAll({"kovrel_scan", "kovrel_navi"});
}

// The help button on a machine without a PDF viewer: xdg-open finds no way to open the document,
// and the scanner window says so in its message box once xdg-open has ended, however long that takes.
// A test machine may hold a viewer (the package recommends one), so the session hides every road
// xdg-open takes to one: its desktop entries and their defaults (empty data and configuration
// folders), the mailcap entries (an empty list), and the browsers (it names its one, not installed).
TEST_F(InstalledDesktop, HelpButtonWithoutAPdfViewerShowsTheMessage)
{
    needDesktop();
    restoreXdgOpen();
    makeRuntimeFolder();
    const std::string bare = "/tmp/session-without-viewer";
    fs::remove_all(bare);
    for (const char* folder : {"/data", "/config", "/home-data", "/home-config"})
        fs::create_directories(bare + folder);
    std::ofstream(bare + "/mailcap");
    run({"chmod", "-R", "a+rX", bare});
    Env session = display();
    session["BROWSER"] = "kovrel-no-such-browser";
    session["XDG_DATA_DIRS"] = bare + "/data";
    session["XDG_CONFIG_DIRS"] = bare + "/config";
    session["XDG_DATA_HOME"] = bare + "/home-data";
    session["XDG_CONFIG_HOME"] = bare + "/home-config";
    session["MAILCAPS"] = bare + "/mailcap";
    Background scan(asUser(*s_user, {kBin + "/kovrel_scan"}, session), "/tmp/help-scan.out");
    std::pair<int, int> window;
    ASSERT_TRUE(waitFor("the scanner window shown",
                        [&] { return (window = desktop().windowOf(scan.pid())).first >= 0; }, 60000))
        << scan.output();
    desktop().click(window, 1102, 350);  // the help button of the window as it starts
    EXPECT_TRUE(waitFor("the message box over the scanner window",
                        [&] { return desktop().visibleWindows(scan.pid()) == 2; }, 60000))
        << scan.output();
    desktop().screenshot("scanner_help_without_viewer");
    EXPECT_TRUE(contains(allLogs("/tmp/Log"), "cannot open the help document " + std::string(kFilesDir) +
                                                 "/doc/manual_new.pdf (xdg-open: 3)"))
        << allLogs("/tmp/Log");
    scan.stop();
    endAll({"kovrel_scan", "kovrel_navi"});
    fs::remove_all(bare);
}

// Choosing a model of the older scanner application (the launcher's first and default model), which
// is not installed: the launcher says so, keeps its window and stores no choice.
TEST_F(InstalledDesktop, ConfirmingAModelOfTheOlderApplicationShowsTheMessage)
{
    needDesktop();
    endAll({"kovrel_scan", "kovrel_navi"});
    makeRuntimeFolder();
    SessionBus bus(*s_user);
    ASSERT_FALSE(bus.address().empty()) << readText("/tmp/bus.out");
    const std::string settings = std::string(kDataRoot) + "/" + s_user->name + "/kovrel_navi.conf";
    fs::remove(settings);
    Background navi(asUser(*s_user, {kBin + "/kovrel_navi"}, session(bus)), "/tmp/navi-old.out");
    std::pair<int, int> launcher;
    ASSERT_TRUE(waitFor("the launcher's window shown",
                        [&] { return (launcher = desktop().windowOf(navi.pid())).first >= 0; }, 60000))
        << navi.output();
    desktop().click(launcher, 40, 411);   // 手动选择扫描仪: the model list shows its first model
    desktop().click(launcher, 215, 511);  // the address field
    desktop().type("192.0.2.10");
    desktop().click(launcher, 320, 576);  // 确定
    EXPECT_TRUE(waitFor("the message box over the launcher",
                        [&] { return desktop().visibleWindows(navi.pid()) == 2; }, 20000))
        << navi.output();
    desktop().screenshot("launcher_model_of_older_application");
    EXPECT_TRUE(contains(allLogs("/tmp/Log"), ": kovrel_scanapp is not installed")) << allLogs("/tmp/Log");
    EXPECT_FALSE(contains(readText(settings), "CurrDev")) << readText(settings);
    navi.stop();
    endAll({"kovrel_navi", "kovrel_scan"});
}

TEST_F(InstalledDesktop, ACallToTheLauncherStartsItThroughItsActivationFile)
{
    needDesktop();
    makeRuntimeFolder();
    SessionBus bus(*s_user);
    ASSERT_FALSE(bus.address().empty()) << readText("/tmp/bus.out");
    fs::remove_all("/tmp/Log");
    // The scanner window alone: its greeting starts the launcher, hidden, which finds it running.
    Background scan(asUser(*s_user, {kBin + "/kovrel_scan", "0"}, session(bus)), "/tmp/scan.out");
    ASSERT_TRUE(waitFor("the launcher started by kovrel_scan",
                        [] { return !processesNamed("kovrel_navi").empty(); }, 30000))
        << scan.output();
    const pid_t navi = processesNamed("kovrel_navi").front();
    EXPECT_EQ(exeOf(navi), kBin + "/kovrel_navi");
    EXPECT_EQ(readText("/proc/" + std::to_string(navi) + "/cmdline"), kBin + "/kovrel_navi" + std::string("\0" "0\0", 3));
    EXPECT_TRUE(waitFor("kovrel_scan's greeting to the launcher", [] {
        return contains(allLogs("/tmp/Log"), "新UI已启动");
    })) << allLogs("/tmp/Log");
    EXPECT_TRUE(contains(allLogs("/tmp/Log"), "already running")) << allLogs("/tmp/Log");
    EXPECT_EQ(processesNamed("kovrel_scan").size(), 1u);
    scan.stop();
    endAll({"kovrel_navi", "kovrel_scan"});
}

TEST_F(InstalledDesktop, ReceiverConvertsUploadsWithTheJpegToolAndRecognisesTextWithTheOcrProgram)
{
    needDesktop();
    // A TIFF page and a JPEG page of large Chinese text, as a device would upload them.
    fs::create_directories("/tmp/uploads");
    const std::string font = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
    ASSERT_EQ(run({"convert", "-size", "800x1000", "xc:white", "-fill", "black", "-draw", "rectangle 100,100 700,300",
                   "-compress", "lzw", "/tmp/uploads/page.tif"}).status, 0);
    ASSERT_EQ(run({"convert", "-size", "1240x700", "xc:white", "-font", font, "-pointsize", "56", "-fill", "black",
                   "-annotate", "+60+200", "扫描文件", "-annotate", "+60+400", "文字识别测试", "-quality", "95",
                   "/tmp/uploads/text.jpg"}).status, 0);
    chmod("/tmp/uploads", 0755);

    makeRuntimeFolder();
    makeStandinXdgOpen();
    Background receiver(asUser(*s_user, {kOptBin + "/kovrel_scansvr"}, display()), "/tmp/scansvr.out");
    const std::string folder = std::string(kDataRoot) + "/" + s_user->name;
    const std::string debugLog = folder + "/KovrelScanServerLog.txt";
    ASSERT_TRUE(waitFor("the receiver listening", [&] { return contains(readText(debugLog), "Listening at"); }))
        << receiver.output();
    auto upload = [](const std::string& file) {
        return run({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u", "admin:qorbez", "-T", file,
                    "ftp://127.0.0.1:2121/"});
    };
    const std::string work = folder + "/KovrelScanServerWork";
    auto workFile = [&](const std::string& prefix, const std::string& suffix,
                        const std::set<std::string>& known = {}) { return fileNamed(work, prefix, suffix, known); };
    auto converted = [&](const std::set<std::string>& known = {}) {
        const std::string name = workFile("page_", ".bmp", known);
        return name.empty() ? name : work + "/" + name;
    };
    // The number of scan records, from the record log's head.
    auto records = [&] {
        const std::string head = readText(folder + "/kzScanServerLog.log").substr(0, 4);
        return head.size() < 4 ? 0 : static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8;
    };
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    // Every run of the JPEG tool that the receiver started has ended.
    auto settled = [&] {
        const std::string log = readText(debugLog);
        return count(log, "the command string is " + kBin + "/kovrel_jpegtool") ==
               count(log, "kovrel_jpegtool run successfully!") + count(log, "kovrel_jpegtool system error!");
    };
    // The text page alone in the root: once its batch is recorded the page is on display. (The browser's
    // first listing of the root, still running when an upload comes at once, may list the page too.)
    Result r = upload("/tmp/uploads/text.jpg");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(waitFor("the text page's batch recorded and every conversion ended",
                        [&] { return records() == 1 && settled(); }, 60000))
        << readText(debugLog);
    // Putting the page on display converts the upload once more: the bitmap of the earlier run goes
    // first, and the new one is whole once its run has ended.
    std::string bitmap;
    EXPECT_TRUE(waitFor("the displayed page's bitmap whole", [&] {
        bitmap = converted();
        return settled() && !bitmap.empty() && run({"identify", bitmap}).status == 0;
    }, 30000)) << bitmap << "\n" << readText(debugLog);

    // 文件 > 文字识别 on the page on display.
    std::pair<int, int> window;
    ASSERT_TRUE(waitFor("the receiver's window shown",
                        [&] { return (window = desktop().windowNamed("凯沃扫描工具")).first >= 0; }));
    desktop().click(window, 22, 12);
    desktop().key({"Down", "Down", "Down", "Return"});
    std::string text;
    // The recognition of a page of Chinese takes the engine long on a busy machine.
    ASSERT_TRUE(waitFor("the recognised text written", [&] {
        const std::string name = workFile("page_", "_ocr.txt");
        text = name.empty() ? name : readText(work + "/" + name);
        return !text.empty();
    }, 300000)) << readText(debugLog);
    // The engine's reading of the short line varies with the page's preparation; the long one is steady.
    EXPECT_TRUE(contains(text, "文件")) << text;
    EXPECT_TRUE(contains(text, "文字识别测试")) << text;
    EXPECT_TRUE(contains(readText(debugLog), std::string(kOptDir) + "/share/tesseract ")) << readText(debugLog);
    desktop().screenshot("receiver_ocr");

    // A TIFF page becomes a bitmap too.
    std::set<std::string> earlierBitmaps;
    for (std::string name; !(name = workFile("page_", ".bmp", earlierBitmaps)).empty();)
        earlierBitmaps.insert(name);
    r = upload("/tmp/uploads/page.tif");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(waitFor("the TIFF page's batch recorded and converted",
                        [&] { return records() == 2 && !converted(earlierBitmaps).empty() && settled(); }, 60000))
        << readText(debugLog);
    EXPECT_EQ(run({"identify", converted(earlierBitmaps)}).status, 0) << converted(earlierBitmaps);
    const std::string log = readText(debugLog);
    EXPECT_TRUE(contains(log, "the command string is " + kBin + "/kovrel_jpegtool ")) << log;
    EXPECT_TRUE(contains(log, "kovrel_jpegtool run successfully!")) << log;
    EXPECT_FALSE(contains(log, "kovrel_jpegtool system error!")) << log;

    // 帮助 > 帮助 opens the installed help document (the path keeps the program's doubled slash).
    desktop().click(window, 102, 12);
    desktop().key({"Down", "Down", "Down", "Return"});
    expectHelpOpened(std::string(kFilesDir) + "//doc/凯沃扫描工具帮助.pdf");
    restoreXdgOpen();
    receiver.stop();
}

// Two desktop users start the receiver on a 1280 x 1024 screen: each window lies inside the screen with
// the window manager's frame, and its status bar, in view, says what its server does: the first user's
// listens on port 2121, the second user's cannot take the port the first one holds.
TEST_F(InstalledDesktop, ReceiverWindowsFitTheScreenAndTheirStatusBarsSayWhetherTheyListen)
{
    needDesktop();
    endAll({"kovrel_scansvr"});
    const User second = addUser("kvuser2");
    struct Case {
        const User* user;
        const char* status;      // what the status bar begins with
        const char* screenshot;
    };
    const Case cases[] = {{s_user, "Listening at", "receiver_first_user_listening"},
                          {&second, "Not listening", "receiver_second_user_not_listening"}};
    std::vector<std::unique_ptr<Background>> receivers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user->name);
        receivers.push_back(std::make_unique<Background>(asUser(*c.user, {kOptBin + "/kovrel_scansvr"}, sessionOf(*c.user)),
                                                         "/tmp/scansvr-" + c.user->name + ".out"));
        const pid_t pid = receivers.back()->pid();
        // Shown once its server has started; fitted once the window manager has framed it.
        ScreenRect frame;
        ScreenRect client;
        EXPECT_TRUE(waitFor("the receiver's window framed within the screen", [&] {
            frame = desktop().frameOf(pid);
            client = desktop().clientOf(pid);
            return frame.width > 0 && client.width > 0 && frame.x >= 0 && frame.y >= 0 &&
                   frame.x + frame.width <= 1280 && frame.y + frame.height <= 1024;
        }, 60000)) << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height << "\n"
                   << receivers.back()->output();
        ASSERT_GT(client.width, 0) << receivers.back()->output();
        EXPECT_GT(client.y, frame.y) << "no title bar above the window";
        desktop().screenshot(c.screenshot);
        // The status bar: the bottom line of the window, once it says what the server does.
        std::string status;
        EXPECT_TRUE(waitFor(std::string("the status bar saying ") + c.status, [&] {
            status = desktop().textIn({client.x, client.y + client.height - 26, 400, 26});
            return contains(status, c.status);
        }, 300000)) << status;
    }
    for (std::unique_ptr<Background>& receiver : receivers)
        receiver->stop();
    endAll({"kovrel_scansvr"});
}

// The receiver's status stays in view through its menus: each of 文件, 图片 and 帮助 opened, an item
// hovered with the keys, and closed again; the status bar read from the screen after each.
TEST_F(InstalledDesktop, ReceiverStatusStaysInViewThroughItsMenus)
{
    needDesktop();
    endAll({"kovrel_scansvr"});
    makeRuntimeFolder();
    Background receiver(asUser(*s_user, {kOptBin + "/kovrel_scansvr"}, display()), "/tmp/scansvr-menus.out");
    ScreenRect client;
    ASSERT_TRUE(waitFor("the receiver's window shown",
                        [&] { return (client = desktop().clientOf(receiver.pid())).width > 0; }, 60000))
        << receiver.output();
    // The status bar: the bottom line of the window.
    auto statusBar = [&] { return ScreenRect{client.x, client.y + client.height - 26, 400, 26}; };
    std::string status;
    ASSERT_TRUE(waitFor("the status bar saying Listening at", [&] {
        client = desktop().clientOf(receiver.pid());
        return contains(status = desktop().textIn(statusBar()), "Listening at");
    }, 60000)) << status;
    const struct {
        const char* title;
        int x;  // the title's middle on the menu bar
    } menus[] = {{"file", 20}, {"picture", 60}, {"help", 102}};
    for (const auto& menu : menus) {
        SCOPED_TRACE(menu.title);
        desktop().click({client.x, client.y}, menu.x, 12);
        ASSERT_TRUE(waitFor("the menu open", [&] { return desktop().visibleWindows(receiver.pid()) == 2; }))
            << "the menu opens";
        desktop().key({"Down", "Down"});
        desktop().screenshot(std::string("receiver_menu_") + menu.title + "_open");
        desktop().key({"Escape"});
        ASSERT_TRUE(waitFor("the menu closed", [&] { return desktop().visibleWindows(receiver.pid()) == 1; }))
            << "the menu closes";
        desktop().screenshot(std::string("receiver_menu_") + menu.title + "_closed");
        status = desktop().textIn(statusBar());
        EXPECT_TRUE(contains(status, "Listening at")) << status;
    }
    receiver.stop();
    endAll({"kovrel_scansvr"});
}

// Without a compositing manager (openbox alone) the launcher's frameless, translucent chooser draws its
// corners and shadow margins opaque, not as the black an X server shows for transparent pixels.
TEST_F(InstalledDesktop, FramelessWindowsDrawTheirCornersWithoutACompositor)
{
    needDesktop();
    endAll({"kovrel_navi", "kovrel_scan"});
    makeRuntimeFolder();
    SessionBus bus(*s_user);
    ASSERT_FALSE(bus.address().empty()) << readText("/tmp/bus.out");
    Background navi(asUser(*s_user, {kBin + "/kovrel_navi"}, session(bus)), "/tmp/navi-corners.out");
    ScreenRect chooser;
    ASSERT_TRUE(waitFor("the launcher's window shown",
                        [&] { return (chooser = desktop().clientOf(navi.pid())).width > 0; }, 60000))
        << navi.output();
    const int right = chooser.x + chooser.width - 1;
    const int bottom = chooser.y + chooser.height - 1;
    // Drawn once the panel's middle shows its white.
    ASSERT_TRUE(waitFor("the chooser drawn", [&] {
        const std::vector<std::string> middle =
            desktop().coloursAt({{chooser.x + chooser.width / 2, chooser.y + chooser.height / 2}});
        return !middle.empty() && middle[0] == "#FFFFFF";
    })) << "the chooser is drawn";
    desktop().screenshot("launcher_without_compositor");
    // The window's own corners (in the shadow margin) and the panel's rounded corners inside it.
    const std::vector<std::pair<int, int>> corners = {
        {chooser.x, chooser.y},         {right, chooser.y},         {chooser.x, bottom},         {right, bottom},
        {chooser.x + 9, chooser.y + 9}, {right - 9, chooser.y + 9}, {chooser.x + 9, bottom - 9}, {right - 9, bottom - 9}};
    const std::vector<std::string> colours = desktop().coloursAt(corners);
    ASSERT_EQ(colours.size(), corners.size());
    for (size_t i = 0; i < corners.size(); ++i)
        EXPECT_NE(colours[i], "#000000") << corners[i].first << "," << corners[i].second;
    navi.stop();
    endAll({"kovrel_navi", "kovrel_scan"});
}

TEST_F(InstalledDesktop, MenuEntriesStartTheirPrograms)
{
    needDesktop();
    makeRuntimeFolder();
    SessionBus bus(*s_user);
    for (const char* entry : {"navi", "scansvr", "addprinter", "uninstaller"}) {
        const std::string text = readText(std::string("/usr/share/applications/com.kovrel.kovrel.") + entry + ".desktop");
        const size_t exec = text.find("\nExec=");
        ASSERT_NE(exec, std::string::npos) << entry;
        const std::string program = text.substr(exec + 6, text.find('\n', exec + 6) - exec - 6);
        Background started(asUser(*s_user, {program}, session(bus)), std::string("/tmp/menu-") + entry + ".out");
        std::pair<int, int> window;
        EXPECT_TRUE(waitFor(std::string("the window of ") + entry + " shown",
                            [&] { return (window = desktop().windowOf(started.pid())).first >= 0; }, 60000))
            << entry << "\n" << started.output();
        desktop().screenshot(std::string("menu_") + entry);
        started.stop();
        endAll({"kovrel_navi", "kovrel_scan", "kovrel_scansvr", "kv_addprinter", "kv_uninstaller"});
    }
}

}  // namespace
}  // namespace package_test
