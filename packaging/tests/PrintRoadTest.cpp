// The installed package's print road, in a throw-away root with a private cupsd as the system's
// scheduler: the installer's window makes queues for printers of the three platforms found at a typed
// address; a PDF job on each goes through the installed filters to a socket printer and its data
// decodes; the installer's update mode finds the installed PPDs; the uninstaller removes the queues,
// and its full run purges the package through a stand-in pkexec, leaving none of its files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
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
        s_printer = nullptr;
        s_cups = nullptr;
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

    static bool s_ready;
    static std::string s_setupError;
    static RootCups* s_cups;
    static kovrel_testing::SocketPrinter* s_printer;
};

bool InstalledPrinting::s_ready = false;
std::string InstalledPrinting::s_setupError;
RootCups* InstalledPrinting::s_cups = nullptr;
kovrel_testing::SocketPrinter* InstalledPrinting::s_printer = nullptr;

TEST_F(InstalledPrinting, InstallerMakesAQueueForAPrinterAtATypedAddress)
{
    needDesktop();
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        // The printer answers SNMP with its device id; its AppSocket port is the socket printer's.
        discovery_testing::SnmpAgent agent;
        const std::string folder = std::string("/tmp/agent-") + std::to_string(model.platform);
        fs::create_directories(folder);
        std::string why;
        ASSERT_TRUE(agent.start(folder,
                                discovery_testing::printerObjects(model.deviceId,
                                                                  std::string("Kovrel ") + model.name),
                                &why))
            << why;
        const std::map<std::string, std::string> before = s_cups->queues();
        Background installer({kOptBin + "/kv_addprinter"}, folder + "/installer.out",
                             {{"DISPLAY", desktop().display()}, {"QT_QPA_PLATFORM", "xcb"}});
        std::pair<int, int> window;
        ASSERT_TRUE(waitFor([&] { return (window = desktop().windowNamed("添加凯沃打印机")).first >= 0; }))
            << installer.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        desktop().click(window, 69, 192);    // 手动查找
        desktop().click(window, 319, 147);   // the address field
        desktop().type("127.0.0.1");
        desktop().click(window, 620, 466);   // 一键添加 (AppSocket, port 9100)
        std::string queue;
        ASSERT_TRUE(waitFor([&] {
            for (const auto& [name, uri] : s_cups->queues()) {
                if (before.count(name) == 0 && uri == "socket://127.0.0.1:9100")
                    queue = name;
            }
            return !queue.empty();
        }, 90000)) << installer.output();
        madeQueues()[model.name] = queue;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        desktop().screenshot(std::string("installer_added_") + std::to_string(model.platform));
        // The queue's PPD is the installed model PPD of the device's model.
        const std::string nickName = "*NickName: \"Kovrel " + std::string(model.name) + " Series PCL\"";
        EXPECT_TRUE(contains(readText(model.ppd()), nickName)) << model.ppd();
        EXPECT_TRUE(contains(readText("/etc/cups/ppd/" + queue + ".ppd"), nickName)) << queue;
        desktop().click(window, 689, 22);  // the close button
        EXPECT_EQ(installer.wait(30000), 0) << installer.output();
    }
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
        ASSERT_TRUE(waitFor([&] { return printed().size() > before; }, 180000)) << s_cups->fixture().errorLog();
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
    ASSERT_TRUE(waitFor([&] { return printed().size() > before; }, 180000)) << s_cups->fixture().errorLog();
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

TEST_F(InstalledPrinting, UninstallerRemovesTheQueuesAndItsFullRunPurgesThePackage)
{
    ASSERT_FALSE(madeQueues().empty());
    // Another maker's queue stays through everything.
    Result r = run({"lpadmin", "-p", "other", "-E", "-v", "socket://127.0.0.1:9", "-m", "drv:///sample.drv/generic.ppd"});
    ASSERT_EQ(r.status, 0) << r.output;

    // Headless: every queue of the maker goes, no window, the package stays.
    r = run({kOptBin + "/kv_uninstaller", "remove"}, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> queues = s_cups->queues();
    for (const auto& [model, queue] : madeQueues())
        EXPECT_EQ(queues.count(queue), 0u) << queue;
    EXPECT_EQ(queues.count("other"), 1u);
    EXPECT_EQ(packageStatus(), "install ok installed");

    // The window's full run: every listed queue chosen, the package purged through pkexec, then the queues.
    needDesktop();
    for (const auto& [model, queue] : madeQueues()) {
        const std::string ppd = run({"sh", "-c", "ls " + std::string(kPpdDir) + "/*.ppd | head -1"}).output;
        r = run({"lpadmin", "-p", queue, "-E", "-v", "socket://127.0.0.1:9100", "-P", ppd.substr(0, ppd.find('\n'))});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // pkexec asks nobody here: the test runs as root; the stand-in checks what it is given and runs it.
    fs::create_directories("/tmp/standins");
    std::ofstream("/tmp/standins/pkexec") << "#!/bin/sh\n"
                                             "printf '%s\\n' \"$*\" > /tmp/standins/pkexec.args\n"
                                             "[ \"$1\" = --user ] && [ \"$2\" = root ] || exit 127\n"
                                             "shift 2\nexec \"$@\"\n";
    chmod("/tmp/standins/pkexec", 0755);
    const std::vector<std::string> files = packageFiles();
    ASSERT_FALSE(files.empty());
    Background uninstaller({kOptBin + "/kv_uninstaller"}, "/tmp/uninstaller.out",
                           {{"DISPLAY", desktop().display()}, {"QT_QPA_PLATFORM", "xcb"},
                            {"PATH", "/tmp/standins:/usr/sbin:/usr/bin:/sbin:/bin"}});
    std::pair<int, int> window;
    ASSERT_TRUE(waitFor([&] { return (window = desktop().windowOf(uninstaller.pid())).first >= 0; }, 60000))
        << uninstaller.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    desktop().screenshot("uninstaller_queues");
    // 卸载; a click that came too early is repeated (on the run page it meets no button).
    for (int attempt = 0; attempt < 3 && !fs::exists("/tmp/standins/pkexec.args"); ++attempt) {
        desktop().click(window, 359, 411);
        waitFor([] { return fs::exists("/tmp/standins/pkexec.args"); }, 10000);
    }
    ASSERT_EQ(readText("/tmp/standins/pkexec.args"), "--user root dpkg -P com.kovrel.kovrel\n");
    ASSERT_TRUE(waitFor([&] {
        const std::map<std::string, std::string> now = s_cups->queues();
        return now.size() == 1 && now.count("other") == 1;
    }, 120000)) << uninstaller.output();
    EXPECT_EQ(packageStatus(), "");
    EXPECT_TRUE(leftovers(files).empty()) << leftovers(files);
    for (const char* gone : {"/opt/apps/com.kovrel.kovrel", kOptDir, kPpdDir})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    desktop().screenshot("uninstaller_done");
    desktop().click(window, 498, 411);  // 完成
    EXPECT_EQ(uninstaller.wait(30000), 0) << uninstaller.output();
}

}  // namespace
}  // namespace package_test
