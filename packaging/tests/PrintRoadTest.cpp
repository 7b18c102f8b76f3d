// The installed package's print road, in a throw-away root with a private cupsd as the system's
// scheduler, run by desktop users (a member of lpadmin, and one who is not): the installer's window
// makes queues for printers of the three platforms found at a typed address, or shows its failure box
// when CUPS refuses the user; a PDF job on each goes through the installed filters to a socket printer
// and its data decodes; the installer's update mode finds the installed PPDs; the uninstaller removes
// the queues; its full run through the real pkexec and polkit keeps every queue and the package when
// polkit refuses or has no agent to ask, and purges the package, then removes the queues, when allowed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PackageTest.h"
#include "RootTools.h"
#include "SnmpAgent.h"
#include "ThrowAwayRoot.h"
#include "support/filter_scheduler.h"
#include "support/page_decode.h"
#include "support/pdf_docs.h"
#include "support/stream_parser.h"
#include "testing/CupsdFixture.h"

namespace package_test {
namespace {

namespace fs = std::filesystem;

const std::string kOptBin = std::string(kOptDir) + "/bin";

// A printer model of each platform of the raster filter, as its device reports itself.
struct Model {
    const char* name;      // the model
    const char* deviceId;  // its IEEE 1284 device id
    int platform;          // 1 C, 2 Z, 3 M
    std::string ppd() const { return std::string(kPpdDir) + "/Kovrel_" + name + "_Series_PCL.ppd"; }
};
const Model kModels[] = {{"QZ5274", "MANUFACTURER:Kovrel;CLS:PRINTER;DES:Kovrel QZ5274;", 1},
                         {"KV6158", "MFG:Kovrel;MDL:KV6158;CLS:PRINTER;", 2},
                         {"KV4583", "MFG:Kovrel;MDL:KV4583;CLS:PRINTER;", 3}};

class InstalledPrinting : public PackageTest {
protected:
    static void SetUpTestSuite()
    {
        prepare(true, true);
        if (!rootFailure().empty() || packageStatus() != "install ok installed")
            return;
        // A desktop user allowed to administer printers (group lpadmin, as Debian has it), and one who is not.
        s_admin = new User(addUser("kvadmin"));
        s_plain = new User(addUser("kvplain"));
        const Result joined = run({"usermod", "-a", "-G", "lpadmin", s_admin->name});
        if (joined.status != 0) {
            s_setupError = "usermod: " + joined.output;
            return;
        }
        s_cups = new RootCups;
        if (!s_cups->start(&s_setupError))
            return;
        s_printer = new kovrel_testing::SocketPrinter("127.0.0.1", 9100);
        s_ready = s_printer->port() == 9100;
        if (!s_ready)
            s_setupError = "no printer port 9100";
    }
    static void TearDownTestSuite()
    {
        finish();
        delete s_printer;
        delete s_cups;
        delete s_admin;
        delete s_plain;
        s_printer = nullptr;
        s_cups = nullptr;
        s_admin = s_plain = nullptr;
    }
    void SetUp() override
    {
        PackageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(s_ready) << s_setupError;
    }

    // The queues the installer made, by device model, and the other maker's queue.
    static std::map<std::string, std::string>& madeQueues()
    {
        static std::map<std::string, std::string> queues;
        return queues;
    }
    // The names of the queues the installer made.
    static std::vector<std::string> madeQueueNames()
    {
        std::vector<std::string> names;
        for (const auto& [model, queue] : madeQueues())
            names.push_back(queue);
        return names;
    }
    // The print jobs the printer got, without the installer's connection tests.
    static std::vector<std::string> printed()
    {
        std::vector<std::string> jobs;
        for (const std::string& job : s_printer->jobs()) {
            if (!job.empty())
                jobs.push_back(job);
        }
        return jobs;
    }

    // The desktop session of a user for the installed programs: the display, a runtime folder.
    static Env session(const User& user)
    {
        const std::string runtime = "/run/user/" + std::to_string(user.uid);
        fs::create_directories(runtime);
        chown(runtime.c_str(), user.uid, user.gid);
        chmod(runtime.c_str(), 0700);
        return {{"DISPLAY", desktop().display()}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_RUNTIME_DIR", runtime}};
    }

    // The installer's window once shown, the address typed on its manual page and 一键添加 pressed;
    // (-1, -1) when no window came.
    static std::pair<int, int> addAtTypedAddress()
    {
        std::pair<int, int> window;
        if (!waitFor("the installer's window shown",
                     [&] { return (window = desktop().windowNamed("添加凯沃打印机")).first >= 0; }))
            return window;
        desktop().click(window, 69, 192);    // 手动查找
        desktop().click(window, 319, 147);   // the address field
        desktop().type("127.0.0.1");
        desktop().click(window, 620, 466);   // 一键添加 (AppSocket, port 9100)
        return window;
    }

    // The printer of a model answering SNMP at 127.0.0.1, its data in folder.
    static bool startAgent(discovery_testing::SnmpAgent& agent, const Model& model, const std::string& folder,
                           std::string* why)
    {
        fs::create_directories(folder);
        return agent.start(folder,
                           discovery_testing::printerObjects(model.deviceId, std::string("Kovrel ") + model.name), why);
    }

    // Queues of the maker's model PPDs made by root, as the installer would make them.
    static void makeMakerQueues(const std::vector<std::string>& names)
    {
        const std::string ppd = run({"sh", "-c", "ls " + std::string(kPpdDir) + "/*.ppd | head -1"}).output;
        for (const std::string& name : names) {
            const Result r = run(
                {"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:9100", "-P", ppd.substr(0, ppd.find('\n'))});
            ASSERT_EQ(r.status, 0) << r.output;
        }
    }

    static bool s_ready;
    static std::string s_setupError;
    static RootCups* s_cups;
    static kovrel_testing::SocketPrinter* s_printer;
    static User* s_admin;
    static User* s_plain;
};

bool InstalledPrinting::s_ready = false;
std::string InstalledPrinting::s_setupError;
RootCups* InstalledPrinting::s_cups = nullptr;
kovrel_testing::SocketPrinter* InstalledPrinting::s_printer = nullptr;
User* InstalledPrinting::s_admin = nullptr;
User* InstalledPrinting::s_plain = nullptr;

// As a desktop user in group lpadmin, with a desktop user's PATH (no /usr/sbin).
TEST_F(InstalledPrinting, InstallerMakesAQueueForAPrinterAtATypedAddress)
{
    needDesktop();
    // Another user has planted a folder under the name of the user's SNMP folder: the installer's
    // queries go through the user's own private folder beside it.
    const std::string planted = "/tmp/kv_addprinter-snmp-" + std::to_string(s_admin->uid);
    const std::string own = planted + "_" + std::to_string(s_admin->uid);
    fs::remove_all(planted);
    fs::remove_all(own);
    const Result made = run(asUser(*s_plain, {"mkdir", "-m", "0755", planted}));
    ASSERT_EQ(made.status, 0) << made.output;
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        // The printer answers SNMP with its device id; its AppSocket port is the socket printer's.
        discovery_testing::SnmpAgent agent;
        const std::string folder = std::string("/tmp/agent-") + std::to_string(model.platform);
        std::string why;
        ASSERT_TRUE(startAgent(agent, model, folder, &why)) << why;
        const std::map<std::string, std::string> before = s_cups->queues();
        Background installer(asUser(*s_admin, {kOptBin + "/kv_addprinter"}, session(*s_admin)),
                             folder + "/installer.out");
        const std::pair<int, int> window = addAtTypedAddress();
        ASSERT_GE(window.first, 0) << installer.output();
        std::string queue;
        ASSERT_TRUE(waitFor("a new queue at the device's address", [&] {
            for (const auto& [name, uri] : s_cups->queues()) {
                if (before.count(name) == 0 && uri == "socket://127.0.0.1:9100")
                    queue = name;
            }
            return !queue.empty();
        }, 90000)) << installer.output();
        madeQueues()[model.name] = queue;
        desktop().screenshot(std::string("installer_added_") + std::to_string(model.platform));
        // The queue's PPD is the installed model PPD of the device's model.
        const std::string nickName = "*NickName: \"Kovrel " + std::string(model.name) + " Series PCL\"";
        EXPECT_TRUE(contains(readText(model.ppd()), nickName)) << model.ppd();
        EXPECT_TRUE(contains(readText("/etc/cups/ppd/" + queue + ".ppd"), nickName)) << queue;
        desktop().click(window, 689, 22);  // the close button
        EXPECT_EQ(installer.wait(30000), 0) << installer.output();
    }
    EXPECT_TRUE(fs::is_empty(planted));
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, s_admin->uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(planted);
}

// A user outside lpadmin: CUPS refuses the queue, and the installer says so with its failure box.
TEST_F(InstalledPrinting, InstallerFailsForAUserOutsideLpadmin)
{
    needDesktop();
    discovery_testing::SnmpAgent agent;
    std::string why;
    ASSERT_TRUE(startAgent(agent, kModels[2], "/tmp/agent-refused", &why)) << why;
    const std::map<std::string, std::string> before = s_cups->queues();
    Background installer(asUser(*s_plain, {kOptBin + "/kv_addprinter"}, session(*s_plain)),
                         "/tmp/agent-refused/installer.out");
    const std::pair<int, int> window = addAtTypedAddress();
    ASSERT_GE(window.first, 0) << installer.output();
    ASSERT_TRUE(waitFor("lpadmin's refusal in the installer's output",
                        [&] { return contains(installer.output(), "lpadmin failed with status"); }, 90000))
        << installer.output();
    EXPECT_TRUE(contains(installer.output(), "Forbidden")) << installer.output();
    // The failure box over the window.
    EXPECT_TRUE(waitFor("the installer's failure box shown", [&] {
        return desktop().visibleWindows(installer.pid()) >= 2;
    })) << installer.output();
    desktop().screenshot("installer_refused_for_a_user_outside_lpadmin");
    EXPECT_EQ(s_cups->queues(), before);
    installer.stop();
}

TEST_F(InstalledPrinting, APdfJobOnEachQueuePrintsThroughBothFilters)
{
    ASSERT_EQ(madeQueues().size(), std::size(kModels)) << "the installer made no queue";
    fs::create_directories("/tmp/docs");
    chmod("/tmp/docs", 0755);
    const std::string pdf = driver_test::make_poster_bars_pdf("/tmp/docs/bars.pdf");
    ASSERT_FALSE(pdf.empty());
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        const std::string queue = madeQueues()[model.name];
        const size_t before = printed().size();
        const Result lp = s_cups->lp({"-d", queue, "-n", "2", "-o", "sides=two-sided-long-edge", "-o", "Poster=2", pdf});
        ASSERT_EQ(lp.status, 0) << lp.output;
        const int job = kovrel_testing::CupsdFixture::jobIdFrom(lp.output);
        ASSERT_TRUE(waitFor("the job's data at the printer", [&] { return printed().size() > before; }, 180000))
            << s_cups->fixture().errorLog();
        const std::string data = printed().back();
        const driver_test::ParsedStream stream =
            driver_test::parse_stream(std::vector<uint8_t>(data.begin(), data.end()), model.platform);
        ASSERT_TRUE(stream.ok()) << stream.errors.front();
        // Poster 2: each of the three pages over four sheet sides, in page order, the back sides turned;
        // the printer makes the two copies. Every page decodes with jbigkit's decoder.
        driver_test::expect_poster_sheets(stream, model.platform);
        // The first sheet side (its first band on platform Z) through jbigkit's own program too: the
        // same bitmap as the library's.
        {
            const driver_test::Page& first = stream.pages.front();
            driver_test::JbigImage image{first.wholeW, first.wholeH, first.rasterH};
            const std::vector<uint8_t>* coded = &first.jbig;
            if (model.platform == 2) {
                ASSERT_FALSE(first.bands.empty());
                const driver_test::Band& band = first.bands.front();
                image = {band.width, band.lines, band.l0, band.mx, band.my, band.order, band.options};
                coded = &band.data;
            } else if (model.platform == 3) {
                image = {first.xd, first.yd, first.l0, first.mx, first.my, first.order, first.options};
            }
            EXPECT_EQ(driver_test::decode_with_jbgtopbm("/tmp/docs", image, *coded),
                      driver_test::expect_decoded(image, *coded));
        }
        // Platform C: the machine turns the sheet after each front side.
        for (size_t i = 0; model.platform == 1 && i < stream.pages.size(); ++i)
            EXPECT_EQ(stream.pages[i].machineDuplexAfter, i % 2 == 0) << "sheet side " << i + 1;
        // Both sides: the job command (frame 0x11) asks the printer for duplex (platforms C and Z); platform M
        // has no such command, the filter's own record of the job says it.
        if (model.platform != 3) {
            const int jobFrame = stream.find_frame(0x11);
            ASSERT_GE(jobFrame, 0);
            const std::vector<uint8_t>& command = stream.items[static_cast<size_t>(jobFrame)].bytes;
            EXPECT_EQ(command.at(model.platform == 1 ? 4 : 3) & 0x20, 0x20);
        } else {
            EXPECT_TRUE(contains(s_cups->fixture().errorLog(),
                                 "[Job " + std::to_string(job) + "] ##platform = 3, ##autoduplex = 1"));
        }
        // The scheduler ran CUPS's pdftopdf, then the two installed filters (its own lines, not those
        // the PDF filter writes for its children).
        const std::string log = s_cups->fixture().errorLog();
        EXPECT_EQ(driver_test::started_filters(log, job),
                  (std::vector<std::string>{"pdftopdf", "kovrel-pdftopdf", "rastertokovrel"}))
            << log;
        for (const std::string filter : {"kovrel-pdftopdf", "rastertokovrel"})
            EXPECT_EQ(fs::read_symlink(s_cups->fixture().serverBin() + "/filter/" + filter).string(),
                      std::string(kFilterDir) + "/" + filter);
    }
    // Scaling runs the PDF filter's installed page-scaling script.
    const size_t before = printed().size();
    const Result lp = s_cups->lp({"-d", madeQueues()[kModels[0].name], "-o", "Scale=0.5", pdf});
    ASSERT_EQ(lp.status, 0) << lp.output;
    const int job = kovrel_testing::CupsdFixture::jobIdFrom(lp.output);
    ASSERT_TRUE(waitFor("the job's data at the printer", [&] { return printed().size() > before; }, 180000))
        << s_cups->fixture().errorLog();
    const std::string log = s_cups->fixture().errorLog();
    EXPECT_TRUE(contains(log, "[Job " + std::to_string(job) + "] Started filter " + std::string(kOptDir) +
                                  "/scripts/pdfscale.sh"))
        << log;
    EXPECT_FALSE(contains(log, "Job stopped due to filter errors"));
}

TEST_F(InstalledPrinting, UpdateModeFindsTheInstalledPpds)
{
    ASSERT_FALSE(madeQueues().empty());
    const Result update = run({kOptBin + "/kv_addprinter", "update"}, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(update.status, 0) << update.output;
    EXPECT_FALSE(contains(update.output, "Failed to load ppd.")) << update.output;
    for (const auto& [model, queue] : madeQueues())
        EXPECT_TRUE(contains(update.output, ") " + queue + "\n   Operate update..")) << update.output;
    EXPECT_FALSE(contains(update.output, "does not exits.")) << update.output;
}

// As a user at a text console (no display): headless removal by a member of lpadmin takes the maker's
// queues and leaves the others; by a user outside lpadmin it fails and names them.
TEST_F(InstalledPrinting, UninstallerRemoveTakesTheMakersQueuesAndFailsWhereCupsRefuses)
{
    const std::vector<std::string> remove{"env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", kOptBin + "/kv_uninstaller",
                                          "remove"};
    ASSERT_FALSE(madeQueues().empty());
    // Another maker's queue and a raw queue stay through everything.
    Result r = run({"lpadmin", "-p", "other", "-E", "-v", "socket://127.0.0.1:9", "-m", "drv:///sample.drv/generic.ppd"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = run({"lpadmin", "-p", "raw", "-E", "-v", "socket://127.0.0.1:9", "-m", "raw"});
    ASSERT_EQ(r.status, 0) << r.output;

    // Refused: every maker queue named on standard error, none removed, a failing exit status.
    r = run(asUser(*s_plain, remove));
    EXPECT_EQ(r.status, 1) << r.output;
    std::map<std::string, std::string> queues = s_cups->queues();
    for (const auto& [model, queue] : madeQueues()) {
        EXPECT_EQ(queues.count(queue), 1u) << queue;
        EXPECT_TRUE(contains(r.output, "kv_uninstaller: " + queue + "打印机删除失败\n")) << r.output;
    }

    // Done: every queue of the maker goes, no window, the package stays.
    r = run(asUser(*s_admin, remove));
    EXPECT_EQ(r.status, 0) << r.output;
    queues = s_cups->queues();
    for (const auto& [model, queue] : madeQueues())
        EXPECT_EQ(queues.count(queue), 0u) << queue;
    EXPECT_EQ(queues.count("other"), 1u);
    EXPECT_EQ(queues.count("raw"), 1u);
    EXPECT_EQ(packageStatus(), "install ok installed");
}

// The system bus and polkit as a desktop has them, with a rule of the test's on pkexec's action, or
// none (polkit's defaults then want an administrator's password through an authentication agent, and
// the test's desktop has none).
class Polkit {
public:
    ~Polkit()
    {
        m_polkitd.reset();
        m_bus.reset();
        fs::remove(kRule);
    }

    // Starts polkitd afresh with the rule (JavaScript; "" for none); false with the reason when it does not serve.
    bool start(const std::string& rule, std::string* why)
    {
        if (m_bus == nullptr) {
            fs::create_directories("/run/dbus");
            fs::remove("/run/dbus/system_bus_socket");
            // The bus prints its address once it listens; its socket file is there from the bind on, and polkitd
            // connecting between the bind and the listen would be refused.
            m_bus = std::make_unique<Background>(
                std::vector<std::string>{"dbus-daemon", "--system", "--nofork", "--nopidfile", "--print-address=1"},
                "/tmp/system-bus.out");
            if (!waitFor("the system bus listening",
                         [this] { return contains(m_bus->output(), "/run/dbus/system_bus_socket"); })) {
                *why = "no system bus: " + m_bus->output();
                return false;
            }
        }
        m_polkitd.reset();
        fs::remove(kRule);
        if (!rule.empty()) {
            std::ofstream(kRule) << rule;
            chmod(kRule, 0644);
        }
        m_polkitd = std::make_unique<Background>(std::vector<std::string>{"/usr/lib/polkit-1/polkitd", "--no-debug"},
                                                 "/tmp/polkitd.out");
        const bool serves = waitFor("polkitd serving on the system bus", [] {
            return contains(run({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.freedesktop.PolicyKit1"})
                                .output,
                            "boolean true");
        });
        if (!serves)
            *why = "polkitd does not serve: " + m_polkitd->output();
        return serves;
    }

private:
    static constexpr const char* kRule = "/etc/polkit-1/rules.d/10-kovrel-test.rules";
    std::unique_ptr<Background> m_bus;
    std::unique_ptr<Background> m_polkitd;
};

// polkit's answer to pkexec for the administrator user.
std::string pkexecRule(const std::string& result)
{
    return "polkit.addRule(function(action, subject) {\n"
           "    if (action.id == \"org.freedesktop.policykit.exec\" && subject.user == \"kvadmin\")\n"
           "        return polkit.Result." + result + ";\n"
           "});\n";
}

// The uninstaller's window of the administrator, shown; its origin, or (-1, -1) when none came.
std::pair<int, int> showUninstaller(Desktop& desktop, Background& uninstaller)
{
    std::pair<int, int> window;
    waitFor("the uninstaller's window shown",
            [&] { return (window = desktop.windowOf(uninstaller.pid())).first >= 0; }, 60000);
    return window;
}

// The message box (276 x 175) the window shows, width 0 when none is shown.
ScreenRect messageBoxOf(Desktop& desktop, pid_t pid)
{
    for (const ScreenRect& rect : desktop.windowsOf(pid)) {
        if (rect.width == 276 && rect.height == 175)
            return rect;
    }
    return {};
}

// How often the log says the queue page listed a queue.
int listings(const std::string& log)
{
    int count = 0;
    for (size_t at = log.find("printerData-Name:"); at != std::string::npos; at = log.find("printerData-Name:", at + 1))
        ++count;
    return count;
}

// The window's full run as a member of lpadmin with every queue chosen, while polkit refuses pkexec and
// while it has no agent to ask: pkexec ends 127, the window says "驱动卸载失败", the package and every
// queue stay, page 0 lists the queues read again, and the window closes again.
TEST_F(InstalledPrinting, UninstallerWindowKeepsEveryQueueWhenThePurgeIsNotAllowed)
{
    needDesktop();
    ASSERT_FALSE(madeQueues().empty());
    const std::vector<std::string> names = madeQueueNames();
    makeMakerQueues(names);
    const std::map<std::string, std::string> before = s_cups->queues();
    Polkit polkit;
    const struct {
        const char* what;
        std::string rule;
        const char* pkexecSays;
    } cases[] = {{"refused", pkexecRule("NO"), "Not authorized"}, {"no_agent", "", "authentication agent"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        ASSERT_TRUE(polkit.start(c.rule, &why)) << why;
        // The uninstaller's log folder, made anew by this run (other users' runs made it before).
        fs::remove_all("/tmp/kovrel");
        fs::remove_all("/tmp/kovrel-" + std::to_string(s_admin->uid));
        const std::string log = "/tmp/kovrel/uninstall.log";
        Background uninstaller(asUser(*s_admin, {kOptBin + "/kv_uninstaller"}, session(*s_admin)),
                               std::string("/tmp/uninstaller-") + c.what + ".out");
        const std::pair<int, int> window = showUninstaller(desktop(), uninstaller);
        ASSERT_GE(window.first, 0) << uninstaller.output();
        ASSERT_TRUE(waitFor("every queue listed in the uninstaller's log", [&] {
            return listings(readText(log)) == static_cast<int>(names.size());
        })) << readText(log);
        // 卸载 (the list is read before the window shows; the click waits until the window takes input).
        desktop().click(window, 359, 411);
        ScreenRect box;
        ASSERT_TRUE(waitFor("the uninstaller's message box shown",
                            [&] { return (box = messageBoxOf(desktop(), uninstaller.pid())).width > 0; }, 30000))
            << uninstaller.output() << readText(log);
        desktop().screenshot(std::string("uninstaller_purge_") + c.what);
        EXPECT_TRUE(contains(readText(log), "exitCode: 127")) << readText(log);
        EXPECT_TRUE(contains(readText(log), c.pkexecSays)) << readText(log);
        EXPECT_EQ(packageStatus(), "install ok installed");
        EXPECT_EQ(s_cups->queues(), before);
        desktop().click({box.x, box.y}, 217, 143);  // 确定
        ASSERT_TRUE(waitFor("the message box closed",
                            [&] { return messageBoxOf(desktop(), uninstaller.pid()).width == 0; }, 10000))
            << "the box closes";
        // Page 0 again, its list read anew: every queue once more.
        EXPECT_TRUE(waitFor("every queue listed again in the uninstaller's log", [&] {
            return listings(readText(log)) == 2 * static_cast<int>(names.size());
        })) << readText(log);
        desktop().screenshot(std::string("uninstaller_purge_") + c.what + "_page0");
        EXPECT_EQ(s_cups->queues(), before);
        desktop().click(window, 556, 16);  // the close button: the run is over
        EXPECT_EQ(uninstaller.wait(30000), 0) << uninstaller.output();
    }
}

// The window's full run as a member of lpadmin, polkit allowing pkexec: the package is purged through the
// real pkexec first, then every listed queue goes; the other makers' queues stay.
TEST_F(InstalledPrinting, UninstallerWindowPurgesThePackageThenRemovesTheQueues)
{
    needDesktop();
    ASSERT_FALSE(madeQueues().empty());
    const std::vector<std::string> names = madeQueueNames();
    if (s_cups->queues().count(names.front()) == 0)
        makeMakerQueues(names);
    Polkit polkit;
    std::string why;
    ASSERT_TRUE(polkit.start(pkexecRule("YES"), &why)) << why;
    const std::vector<std::string> files = packageFiles();
    ASSERT_FALSE(files.empty());
    // A scan lock file that nobody holds (another user made it, or a scanner application was
    // killed during a scan) is no running scan.
    const Result planted = run(asUser(*s_plain, {"touch", "/tmp/.kovrelScanApp.lock"}));
    ASSERT_EQ(planted.status, 0) << planted.output;
    Background uninstaller(asUser(*s_admin, {kOptBin + "/kv_uninstaller"}, session(*s_admin)), "/tmp/uninstaller.out");
    const std::pair<int, int> window = showUninstaller(desktop(), uninstaller);
    ASSERT_GE(window.first, 0) << uninstaller.output();
    desktop().screenshot("uninstaller_queues");
    auto queuesLeft = [&] {
        int left = 0;
        const std::map<std::string, std::string> queues = s_cups->queues();
        for (const std::string& name : names)
            left += static_cast<int>(queues.count(name));
        return left;
    };
    desktop().click(window, 359, 411);  // 卸载
    ASSERT_TRUE(waitFor("the package removed", [&] { return packageStatus().empty(); }, 300000))
        << uninstaller.output();
    EXPECT_TRUE(waitFor("the package's queues removed", [&] { return queuesLeft() == 0; }, 60000));
    std::map<std::string, std::string> queues = s_cups->queues();
    EXPECT_EQ(queues.count("other") + queues.count("raw"), 2u);
    EXPECT_TRUE(leftovers(files).empty()) << leftovers(files);
    for (const char* gone : {"/opt/apps/com.kovrel.kovrel", kOptDir, kPpdDir})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    desktop().screenshot("uninstaller_done");
    desktop().click(window, 498, 411);  // 完成
    EXPECT_EQ(uninstaller.wait(30000), 0) << uninstaller.output();
    EXPECT_EQ(s_cups->queues(), queues);
    fs::remove("/tmp/.kovrelScanApp.lock");
}

}  // namespace
}  // namespace package_test
