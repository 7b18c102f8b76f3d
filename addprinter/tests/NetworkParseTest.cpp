// The network searches' parsers and the backend runner (with stand-in
// backends under the test's root), and the merge of search results.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "DiscoveryTestSupport.h"
#include "networkprintermanager.h"
#include "snmpdiscovery.h"
#include "srvlocdiscovery.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;

namespace {

// Feeds fixed text and hand-built records to the SNMP and SLP searches and to the printer manager,
// and checks the records or printers that come out. A global environment sets up the application
// and a temporary root; shell scripts written under that root take the place of the SNMP backend
// that the searches run. Results of a search thread reach a collector only while the main thread
// processes events, so a test connects the collector, starts the search, waits, and then reads.
// The merge tests need no thread: they hand lists straight to the manager, and the order of those
// calls is the order in which the searches "report".
int g_argc = 1;
// QCoreApplication keeps using argc and argv for as long as it lives, so they are globals and not
// locals of SetUp.
char g_arg0[] = "addprinter_network_parse_tests";
char* g_argv[] = {g_arg0, nullptr};
// Set in SetUp and deleted in TearDown, so backend() and the tests may use it only between the
// two.
kovrel_testing::TempDir* g_dir = nullptr;

// Googletest runs SetUp once before the first test and TearDown once after the last, so all tests
// here share one application, one folder and one KOVREL_ROOT.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        new QCoreApplication(g_argc, g_argv);
        // As the network printer manager registers them for its searches.
        qRegisterMetaType<QList<SNMPInfo>>("QList<SNMPInfo>");
        // A result that crosses from a search thread to the main thread is stored in an event
        // through Qt's meta-type system, which needs the list types known by name.
        qRegisterMetaType<QList<SrvlocInfo>>("QList<SrvlocInfo>");
        qRegisterMetaType<QList<BonjourInfo>>("QList<BonjourInfo>");
        g_dir = new kovrel_testing::TempDir("addprinter-parse");
        const std::string backends = g_dir->file("root/usr/lib/cups/backend");
        kovrel_testing::runProgram({"mkdir", "-p", backends});
        // Set before any test starts a search thread, because changing the environment while other
        // threads read it is not thread-safe. The last argument replaces a value inherited from
        // the caller.
        setenv("KOVREL_ROOT", g_dir->file("root").c_str(), 1);
    }
    void TearDown() override { delete g_dir; }
};
// The initializer registers the environment before main runs the tests. Googletest takes ownership
// of the object, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Puts a stand-in for the CUPS SNMP backend under the test's root.
void backend(const std::string& script)
{
    // Each call replaces the previous script, so a test sets its script before the run that should
    // use it. Unlinking first creates a new file instead of rewriting one that a shell may still
    // have open.
    const std::string path = g_dir->file("root/usr/lib/cups/backend/snmp");
    unlink(path.c_str());
    kovrel_testing::writeFile(path, "#!/bin/sh\n" + script);
    // Without the execute bit the script could not be started as a program.
    chmod(path.c_str(), 0755);
}

// Collects what a search emits, on the main thread (queued, as the installer receives it).
template <typename Search, typename Record>
struct Collector {
    explicit Collector(Search& search)
    {
        // The context object lives in the thread that builds the collector, so a signal emitted in
        // the search's thread is queued and the lambda runs on the main thread; results therefore
        // needs no lock. The lambda holds this, so a collector must stay where it was built.
        QObject::connect(&search, &Search::completionSignal, &context,
                         [this](QList<Record> data) { results.push_back(data); });
    }
    // Processes events until the search's thread has ended (bounded).
    bool waitFor(Search& search, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        QThread& thread = search;
        // Both conditions count: the thread must have ended and the search must have cleared its
        // own running flag. Events are processed while waiting, for otherwise no queued result
        // would arrive.
        kovrel_testing::waitForStateWith(
            "the search ended", [&] { return !thread.isRunning() && !search.getIsRunning(); },
            static_cast<int>(limit.count()), [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        // The thread may post its result just before it ends, after the last pass of the wait.
        // This extra pass delivers it.
        QCoreApplication::processEvents();
        return !thread.isRunning();
    }
    QObject context;
    std::vector<QList<Record>> results;
};

// ---- SNMP backend lines ----

TEST(SnmpBackendLines, Parsing)
{
    SNMPDiscovery search;
    // The quoted fields are told apart by position: the second becomes SUMMARYINFO and the third
    // MODEL. The empty fourth adds no entry, hence a map of two.
    QList<SNMPInfo> r = search.parsePrinterInfo(
        "network socket://10.0.0.5 \"Make Model\" \"Make Model 10.0.0.5\" \"MFG:Make;MDL:Model;\" \"\"\n");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].ipAddress, "10.0.0.5");
    EXPECT_EQ(r[0].identifier, "Make Model");
    EXPECT_EQ(r[0].keyValueMap.size(), 2);
    EXPECT_EQ(r[0].keyValueMap.value("SUMMARYINFO"), "Make Model 10.0.0.5");
    EXPECT_EQ(r[0].keyValueMap.value("MODEL"), "MFG:Make;MDL:Model;");

    // Each id goes in as the third quoted field while the first is just "m", so an expected
    // identifier can come only from the id. MANUFACTURER with MODEL gives a name for KOVREL but
    // not for Other, blanks around keys and values are dropped, and MFG without MDL gives an empty
    // identifier.
    struct Case {
        const char* id;
        const char* identifier;
    } cases[] = {
        {"MANUFACTURER:Alpha;DES:Alpha Beta Alpha;", "Alpha Beta"},
        {"MANUFACTURER:KOVREL;MODEL:X1;", "KOVREL X1"},
        {"MANUFACTURER:Other;MODEL:X1;", ""},
        {"MFG : Make ; MDL : M1 ;CMD:A:B;", "Make M1"},
        {"MFG:Make;", ""},
    };
    for (const Case& c : cases) {
        const QList<SNMPInfo> one = search.parsePrinterInfo(
            QStringLiteral("network socket://1.2.3.4 \"m\" \"i\" \"%1\" \"\"").arg(QString::fromUtf8(c.id)));
        // An id that yields no identifier still yields a record. The assertion also guards the
        // access to one[0].
        ASSERT_EQ(one.size(), 1) << c.id;
        EXPECT_EQ(one[0].identifier, c.identifier) << c.id;
    }

    // Two quoted fields: no record, but the address is carried into the next one.
    r = search.parsePrinterInfo("network socket://10.0.0.9 \"a\" \"b\"\n"
                                "  direct usb://x \"m\" \"info\" \"MFG:A;MDL:B;\"\n"
                                "network socket://1234.1.1.1 \"m\" \"\" \"\"\n"
                                "network socket://10.0.0.8 \"a\" \"b\"\n"
                                "network socket://10.0.0.7 \"m\" \"s\" \"MFG:C;MDL:D;\"\n"
                                "\n");
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[0].ipAddress, "10.0.0.9");
    EXPECT_EQ(r[0].identifier, "A B");
    EXPECT_EQ(r[1].ipAddress, "1234.1.1.1") << "any number of digits per part";
    EXPECT_TRUE(r[1].keyValueMap.isEmpty()) << "empty fields leave no entries";
    EXPECT_EQ(r[2].ipAddress, "10.0.0.7") << "a later address replaces a carried one";
}

// ---- SNMP backend runs ----

TEST(SnmpBackendRun, ResultsOfTheProgram)
{
    SNMPDiscovery search;
    // snmpCmd is called directly here and not through startThread, so the test sets the running
    // flag itself.
    search.setIsRunning(true);
    QString out;
    QString error;
    // The doubled backslash leaves \000 in the script, so it is the shell's printf that writes the
    // NUL. Of the seven bytes written, the three before it are kept.
    backend("printf 'abc\\000def'\n");
    EXPECT_EQ(search.snmpCmd(QString::fromStdString(g_dir->file("root/usr/lib/cups/backend/snmp")), out, error, 30000),
              0);
    EXPECT_EQ(out, "abc") << "up to the first NUL byte";
    // The valid line on standard output does not rescue the run: exit status 1 gives -1, and the
    // error is "Error: " followed by what the script wrote to standard error, newline included.
    backend("echo 'network socket://10.0.0.5 \"a\" \"b\" \"c\"'\necho broken >&2\nexit 1\n");
    EXPECT_EQ(search.snmpCmd(QString::fromStdString(g_dir->file("root/usr/lib/cups/backend/snmp")), out, error, 30000),
              -1);
    EXPECT_EQ(error, "Error: broken\n");
    // A program that cannot be started also gives -1, so only the error text tells it from one
    // that failed.
    EXPECT_EQ(search.snmpCmd(QString::fromStdString(g_dir->file("missing")), out, error, 30000), -1);
    EXPECT_EQ(error, "Failed to start process");
    {
        ShortClock clock(100);
        // With exec the sleep takes the place of the shell, so killing the started process kills
        // the sleep itself and leaves no child behind.
        backend("exec sleep 30\n");
        kovrel_testing::RunnableTime took;
        EXPECT_EQ(search.snmpCmd(QString::fromStdString(g_dir->file("root/usr/lib/cups/backend/snmp")), out, error,
                                 30000),
                  -2);
        EXPECT_EQ(error, "Process timeout");
        // Both the sleep and the limit passed in are 30 s, so a return within the scaled 5 s shows
        // that the shortened limit ended the run.
        EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(5000)) << "killed at the (shortened) limit";
    }
}

TEST(SnmpBackendRun, SearchEmitsOnlyWhatItFound)
{
    LogCapture log;
    SNMPDiscovery search;
    // Connected before the thread starts, so that no result can be emitted unheard.
    Collector<SNMPDiscovery, SNMPInfo> collected(search);
    backend("echo 'network socket://10.0.0.5 \"Kovrel RX6147QN\" \"i\" \"MFG:Kovrel;MDL:RX6147QN;\" \"\"'\n");
    search.startThread();
    ASSERT_TRUE(collected.waitFor(search));
    ASSERT_EQ(collected.results.size(), 1u);
    ASSERT_EQ(collected.results[0].size(), 1);
    EXPECT_EQ(collected.results[0][0].identifier, "Kovrel RX6147QN");
    EXPECT_FALSE(search.getIsRunning());
    EXPECT_TRUE(log.contains("SNMPDiscovery---------------------------------"));

    // The same search object is started again for each script. The count stays at the one result
    // of the first run: a successful run without lines emits nothing, and neither does a failed
    // run that printed a valid line.
    for (const char* script : {"exit 0\n", "echo 'network socket://1.1.1.1 \"a\" \"b\" \"c\"'\nexit 1\n"}) {
        backend(script);
        search.startThread();
        ASSERT_TRUE(collected.waitFor(search));
        EXPECT_EQ(collected.results.size(), 1u) << script;
        EXPECT_FALSE(search.getIsRunning()) << script;
    }
    EXPECT_TRUE(log.contains("SNMPDiscovery isEmpty---------------------------------"));
}

TEST(SnmpBackendRun, StopEndsARunningBackend)
{
    LogCapture log;
    SNMPDiscovery search;
    Collector<SNMPDiscovery, SNMPInfo> collected(search);
    // The line printed before the sleep would make a record if the run ended normally, so an empty
    // result later comes from the stop and not from a lack of output.
    backend("echo 'network socket://10.0.0.5 \"a\" \"b\" \"MFG:Kovrel;MDL:RX6147QN;\"'\nexec sleep 30\n");
    search.startThread();
    // The backend runs once it sleeps after its line.
    ASSERT_TRUE(
        kovrel_testing::waitForState("the backend running", [] { return kovrel_testing::childNamed("sleep"); }));
    // Timing starts only once the backend is known to sleep, so the start of the thread and the
    // script is not counted.
    kovrel_testing::RunnableTime took;
    search.stopThread();
    // The stop kills the backend: it returns long before the backend's 30 s sleep could end (counted on the time
    // the test could run), and leaves no backend behind.
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(30000)) << "the stop waited for the backend to end by itself";
    EXPECT_FALSE(kovrel_testing::childNamed("sleep")) << "the backend outlived the stop";
    // A wrongly emitted result would still be waiting in the event queue. Without this pass the
    // check for no results would hold whatever the search did.
    QCoreApplication::processEvents();
    EXPECT_TRUE(collected.results.empty());
    EXPECT_TRUE(log.contains("SNMPDiscovery::stopThread"));
    EXPECT_TRUE(log.contains("Process stopped manually"));
}

// ---- SLP replies ----

TEST(SlpReplies, Parsing)
{
    SrvlocDiscovery search;
    QList<SrvlocInfo> r = search.parsePrinterInfo(
        "(printer-name=P1),(x-ip-addr=10.0.0.7),(x-mac-addr=AA-BB),(ieee-1284-device-id=MFG:M;MDL:X;)");
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].hostname, "P1");
    EXPECT_EQ(r[0].ipAddress, "10.0.0.7");
    EXPECT_EQ(r[0].macAddress, "AA-BB");
    EXPECT_EQ(r[0].keyValueMap, (QMap<QString, QString>{{"MFG", "M"}, {"MDL", "X"}}));

    r = search.parsePrinterInfo("(printer-name=A),(x-ip-addr=fe80::2),(src-ip-addr=[fe80::2])\n"
                                "(printer-name=B),(x-ip-addr=fe80::3),(xx-ip-addr=[fe80::3+eth0])\n"
                                "(printer-name=C),(src-ip-addr=[fe80::4])\n"
                                "(printer-name=D\\2C (old\\2C new)),(a=b=c),(x-ip-addr=1.2.3.4),(ieee-1284-device-id=MFG:M;MDL:;X)");
    // One record per line, even without an address. In the last line (a=b=c) leaves no trace,
    // "MDL:" gives an empty value, and the "X" after it, having no colon, gives no entry.
    ASSERT_EQ(r.size(), 4);
    EXPECT_EQ(r[0].ipAddress, "[fe80::2]");
    EXPECT_EQ(r[1].ipAddress, "[fe80::3+eth0]");
    EXPECT_EQ(r[2].ipAddress, "") << "no x-ip-addr, no address";
    EXPECT_EQ(r[3].hostname, "D, old, new") << "\\2C becomes a comma, parentheses go";
    EXPECT_EQ(r[3].keyValueMap, (QMap<QString, QString>{{"MFG", "M"}, {"MDL", ""}}));

    // The same MAC with "::": the second line adds no record; the first record takes its address
    // when it holds a "+" address.
    r = search.parsePrinterInfo("(x-ip-addr=a),(xx-ip-addr=[fe80::2+eth0]),(x-mac-addr=00::11)\n"
                                "(x-ip-addr=10.0.0.2),(x-mac-addr=00::11)\n"
                                "(x-ip-addr=10.0.0.3),(x-mac-addr=00-22)\n"
                                "(x-ip-addr=10.0.0.4),(x-mac-addr=00-22)\n"
                                "(x-ip-addr=10.0.0.5),(x-mac-addr=11::22)\n"
                                "(x-mac-addr=11::22)");
    ASSERT_EQ(r.size(), 4);
    EXPECT_EQ(r[0].ipAddress, "10.0.0.2");
    EXPECT_EQ(r[1].ipAddress, "10.0.0.3");
    EXPECT_EQ(r[2].ipAddress, "10.0.0.4") << "a MAC without \"::\" never merges";
    EXPECT_EQ(r[3].ipAddress, "10.0.0.5");
}

// ---- the merge ----

BonjourInfo bonjour(const QString& type, const QString& ip, QMap<QString, QString> txt, quint16 port = 9100)
{
    BonjourInfo b;
    // The log check in MdnsTypesAndTheirRules looks for this name, "Printer _ipp._tcp" for an IPP
    // service.
    b.name = "Printer " + type;
    b.type = type;
    b.hostname = "host.local";
    b.ipAddress = ip;
    b.port = port;
    b.txt = std::move(txt);
    return b;
}

// Only address and identifier are filled in, so what the merge makes of such a record rests on
// these two.
SNMPInfo snmpRecord(const QString& ip, const QString& model)
{
    SNMPInfo s;
    s.ipAddress = ip;
    s.identifier = model;
    return s;
}

SrvlocInfo slpRecord(const QString& ip, QMap<QString, QString> id, const QString& name = "slp-name")
{
    SrvlocInfo v;
    v.ipAddress = ip;
    v.keyValueMap = std::move(id);
    v.hostname = name;
    return v;
}

// Names one model in two ways: as usb_MFG with usb_MDL, and as a product in parentheses.
const QMap<QString, QString> kTxt{{"usb_MFG", "Kovrel"}, {"usb_MDL", "RX6120DN"}, {"UUID", "u-1"}, {"product", "(Kovrel RX6120DN)"}};

// Googletest builds a new fixture for each test, so each starts with a manager of its own and no
// printers.
class Merge : public ::testing::Test {
protected:
    // Copies the list but not the printers: a pointer taken from it shows later flag changes,
    // while the copy itself does not follow additions or removals.
    QList<NetworkPrinter*> list() const { return *manager.getNetworkManager(); }
    // Gives the first printer at the address, or null when there is none; the tests use the null
    // to show that a printer was refused or removed.
    NetworkPrinter* at(const QString& ip) const
    {
        for (NetworkPrinter* p : list()) {
            if (p->getIpAddress() == ip)
                return p;
        }
        return nullptr;
    }
    NetworkPrinterManager manager;
};

TEST_F(Merge, SnmpThenMdnsAtOneAddress)
{
    EXPECT_FALSE(manager.getIsCompleted()) << "before the first loop turn";
    manager.processingSNMPInfo({snmpRecord("10.0.0.2", "Kovrel RX6120DN")});
    manager.processingBonjourInfo({bonjour("_pdl-datastream._tcp", "10.0.0.2", kTxt)});
    ASSERT_EQ(list().size(), 1);
    NetworkPrinter* p = list()[0];
    EXPECT_EQ(p->getDisplayStr(), "Kovrel RX6120DN") << "from the search that reported it first";
    EXPECT_EQ(p->getIdentifier(), (QMap<QString, QString>{{"SNMP", "Kovrel RX6120DN"}, {"Bonjour", "Kovrel RX6120DN"}}));
    EXPECT_EQ(p->getUUID(), "u-1");
    EXPECT_TRUE(p->getSnmpExist());
    EXPECT_TRUE(p->getBonjourExist());
    // The printer was created from the SNMP record, and the mDNS service that joined it later does
    // not set a type.
    EXPECT_TRUE(p->getType().isEmpty());
}

TEST_F(Merge, MdnsTypesAndTheirRules)
{
    LogCapture log;
    manager.processingBonjourInfo({bonjour("_ipp._tcp", "10.0.0.3", {{"usb_MFG", "Kovrel"}, {"usb_MDL", "Kovrel RM5210"}, {"UUID", "u-3"}}),
                                   bonjour("_pdl-datastream._tcp", "10.0.0.3", kTxt),
                                   bonjour("_printer._tcp", "10.0.0.4", {{"product", "(Kovrel RX6147QN)"}, {"UUID", "u-4"}}),
                                   bonjour("_ipp._tcp", "10.0.0.5", kTxt, 0)});
    ASSERT_EQ(list().size(), 2) << "port 0 makes no printer";
    NetworkPrinter* ipp = at("10.0.0.3");
    ASSERT_NE(ipp, nullptr);
    EXPECT_EQ(ipp->getType(), "_ipp._tcp") << "created from the first service";
    EXPECT_EQ(ipp->getIdentifier().value("Bonjour"), "Kovrel RM5210") << "MDL starting with MFG stands alone";
    EXPECT_EQ(ipp->getUUID(), "u-3") << "the second service changes nothing";
    EXPECT_EQ(ipp->getPort(), 9100);
    NetworkPrinter* lpd = at("10.0.0.4");
    ASSERT_NE(lpd, nullptr);
    EXPECT_EQ(lpd->getIdentifier().value("Bonjour"), "Kovrel RX6147QN") << "parentheses removed";
    EXPECT_TRUE(lpd->getUUID().isEmpty()) << "no UUID from _printer._tcp";
    EXPECT_TRUE(log.contains("processingBonjourInfo: Printer _ipp._tcp 10.0.0.3 QMap("));
}

TEST_F(Merge, UnsupportedModelsAndSweeps)
{
    manager.processingSNMPInfo({snmpRecord("10.0.0.6", "Other Thing 1"), snmpRecord("10.0.0.2", "Kovrel RX6120DN"),
                                snmpRecord("10.0.0.7", "Kovrel RX6147QN")});
    ASSERT_EQ(list().size(), 2);
    EXPECT_EQ(at("10.0.0.6"), nullptr);
    manager.processingBonjourInfo({bonjour("_pdl-datastream._tcp", "10.0.0.2", kTxt)});
    manager.processingSrvlocInfo({slpRecord("10.0.0.2", {{"CID", "Kovrel RX6120DN"}, {"MODEL", "RX6120DN"}})});
    NetworkPrinter* all = at("10.0.0.2");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->getIdentifier().value("SRVLOC"), "RX6120DN") << "MODEL when MFG or MDL is missing";
    // A second SNMP result without 10.0.0.7: that printer goes; 10.0.0.2 keeps its other flags.
    manager.processingSNMPInfo({snmpRecord("10.0.0.9", "Other")});
    EXPECT_EQ(at("10.0.0.7"), nullptr);
    ASSERT_EQ(list().size(), 1);
    // The pointer from before the second SNMP result is still good because the manager kept this
    // printer: two other searches still vouch for it.
    EXPECT_FALSE(all->getSnmpExist());
    EXPECT_TRUE(all->getBonjourExist());
    EXPECT_TRUE(all->getSrvlocExist());
}

TEST_F(Merge, SlpRecordsUseTheCidForTheCheck)
{
    // The first record has a complete MFG and MDL but no CID, and makes no printer. The second
    // passes by its CID, while its SRVLOC identifier is checked against MFG and MDL joined.
    manager.processingSrvlocInfo(
        {slpRecord("10.0.0.8", {{"MFG", "Kovrel"}, {"MDL", "RX6120DN"}}),
         slpRecord("10.0.0.9", {{"CID", "Kovrel RX6147QN"}, {"MFG", "Kovrel"}, {"MDL", "RX6147QN"}}, "slp-host")});
    ASSERT_EQ(list().size(), 1) << "no CID, no printer";
    NetworkPrinter* p = list()[0];
    EXPECT_EQ(p->getDisplayStr(), "Kovrel RX6147QN");
    EXPECT_EQ(p->getHostname(), "slp-host");
    EXPECT_EQ(p->getIdentifier().value("SRVLOC"), "Kovrel RX6147QN");
}

}  // namespace
