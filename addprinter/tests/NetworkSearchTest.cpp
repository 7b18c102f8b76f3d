// The three network searches and their merge against a printer in a peer
// network namespace: the real snmpd read by the real CUPS SNMP backend, an
// SLP responder (IPv4 and link-local IPv6), and mDNS services announced by a
// real avahi-daemon on a private bus, browsed through the test's own private
// avahi-daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "SnmpAgent.h"
#include "aclsim/AclPrinterSim.h"
#include "avahi/PrivateAvahi.h"
#include "interface.h"
#include "netns/NetNamespace.h"
#include "networkprintermanager.h"
#include "slp_request.h"
#include "slpresponder/SlpResponder.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using kovrel_testing::PeerNamespace;
using kovrel_testing::PrivateAvahi;
using kovrel_testing::SlpResponder;

namespace {

const char* const kLocalLink = "nsr0";
const char* const kPeerLink = "nsr1";
const char* const kPrinterModel = "Kovrel KV-P3300DN";

struct Fixture {
    kovrel_testing::TempDir dir{"addprinter-search"};
    PeerNamespace peer;
    PrivateAvahi avahi;
    bool up = false;
    bool mdns = false;
    std::string why;
};
Fixture* g_fixture = nullptr;

int g_argc = 1;
char g_arg0[] = "addprinter_network_search_tests";
char* g_argv[] = {g_arg0, nullptr};

std::string slpText(const std::string& name, const std::string& address, const std::string& mac,
                     const std::string& model)
{
    return "(printer-name=" + name + "),(x-ip-addr=" + address + "),(x-mac-addr=" + mac +
           "),(ieee-1284-device-id=MFG:Kovrel;MDL:" + model + ";CID:Kovrel " + model + ";)";
}

// SLP answers: over IPv4 the supported printer (twice) and an unsupported
// one; over IPv6 a printer that first names the address it answers from
// and then, under the same MAC, does not.
std::vector<SlpResponder::Bytes> slpAnswers(const SlpResponder::Request& request)
{
    if (request.family == 4) {
        const SlpResponder::Bytes p2 = SlpResponder::attributeReply(slpText("P2", "10.75.0.2", "BB-02", "KV-P3300DN"), 100);
        return {p2, p2, SlpResponder::attributeReply(slpText("P3", "10.75.0.3", "BB-03", "ZZ-9999"), 100)};
    }
    return {SlpResponder::attributeReply(slpText("P6", "fe80::2", "00::2A", "ZZ-6"), 100),
            SlpResponder::attributeReply("(printer-name=P6b),(x-ip-addr=v6),(x-mac-addr=00::2A)", 100)};
}

// Peer body: the printer's services.
int printerPeer(PeerNamespace& peer, const std::string& folder)
{
    // The only link-local address of the peer is fe80::2, so that answers come from it.
    kovrel_testing::runIp({"-6", "addr", "flush", "dev", kPeerLink, "scope", "link"});
    kovrel_testing::runIp({"addr", "add", "fe80::2/64", "dev", kPeerLink});
    std::string why;
    discovery_testing::SnmpAgent agent;
    const std::string agentFolder = folder + "/agent";
    mkdir(agentFolder.c_str(), 0700);
    if (!agent.start(agentFolder,
                     discovery_testing::printerObjects("MFG:Kovrel;MDL:KV-P3300DN;CLS:PRINTER;", kPrinterModel), &why))
        return 2;
    // The backend names a printer by the port it answers on (AppSocket).
    kovrel_testing::AclPrinterSim socketPort("key");
    kovrel_testing::AclPrinterSim::Options ports;
    ports.sites.resize(1);
    ports.ports = {9100};
    if (!socketPort.start(ports, &why))
        return 3;
    SlpResponder slp;
    SlpResponder::Options so;
    so.interface6 = kPeerLink;
    so.answer = slpAnswers;
    so.logFile = folder + "/slp.log";
    if (!slp.start(so, &why))
        return 4;
    PrivateAvahi avahi;
    const std::string avahiFolder = folder + "/peer-avahi";
    mkdir(avahiFolder.c_str(), 0700);
    PrivateAvahi::Options ao;
    ao.folder = avahiFolder;
    ao.hostName = "kvpeer";
    ao.interfaces = {kPeerLink};
    const std::vector<std::string> txt{"usb_MFG=Kovrel", "usb_MDL=KV-P3300DN", "UUID=uuid-2", "note=a=b", "flag"};
    const bool announced =
        PrivateAvahi::available() && avahi.start(ao, &why) && avahi.publishAddress("kvp2.local", "10.75.0.2", &why) &&
        avahi.publishAddress("kvp3.local", "10.75.0.3", &why) && avahi.publishAddress("kvlo.local", "127.0.0.1", &why) &&
        avahi.publish(kPrinterModel, "_pdl-datastream._tcp", 9100, txt, "kvp2.local", &why) &&
        avahi.publish(kPrinterModel, "_printer._tcp", 515, {"product=(Kovrel KV-P3300DN)"}, "kvp2.local", &why) &&
        avahi.publish(kPrinterModel, "_ipp._tcp", 631, txt, "kvp2.local", &why) &&
        avahi.publish("Kovrel ZZ-9999", "_ipp._tcp", 631, {"usb_MFG=Kovrel", "usb_MDL=ZZ-9999"}, "kvp3.local", &why) &&
        avahi.publish("Loopback Printer", "_ipp._tcp", 631, {"usb_MFG=Kovrel", "usb_MDL=KV-P1100"}, "kvlo.local",
                      &why);
    if (!announced)
        kovrel_testing::writeFile(folder + "/peer-avahi.failed", why);
    peer.ready();
    while (!PeerNamespace::stopRequested())
        usleep(20000);
    avahi.stop();
    slp.stop();
    socketPort.stop();
    agent.stop();
    return 0;
}

class SearchEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        new QCoreApplication(g_argc, g_argv);
        qRegisterMetaType<QList<SNMPInfo>>("QList<SNMPInfo>");
        qRegisterMetaType<QList<SrvlocInfo>>("QList<SrvlocInfo>");
        qRegisterMetaType<QList<BonjourInfo>>("QList<BonjourInfo>");
        g_fixture = new Fixture;
        Fixture& f = *g_fixture;
        // No client of this process may reach the machine's own bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kovrel-test-bus", 1);
        discovery_testing::isolateSnmpClient(f.dir.path());
        // The real backend under the test's root, with a configuration of the test's own.
        const std::string backends = f.dir.file("root/usr/lib/cups/backend");
        kovrel_testing::runProgram({"mkdir", "-p", backends, f.dir.file("cups")});
        symlink(kCupsSnmpBackend, (backends + "/snmp").c_str());
        kovrel_testing::writeFile(f.dir.file("cups/snmp.conf"), "Address 10.75.0.2\nCommunity public\nMaxRunTime 20\n");
        setenv("CUPS_SERVERROOT", f.dir.file("cups").c_str(), 1);
        if (!kovrel_testing::enterNewNetworkNamespace(&f.why))
            return;
        PeerNamespace::Link link;
        link.localName = kLocalLink;
        link.peerName = kPeerLink;
        link.localAddresses = {"10.75.0.1/24", "fe80::1/64"};
        link.peerAddresses = {"10.75.0.2/24", "10.75.0.3/24"};
        const std::string folder = f.dir.path();
        f.up = f.peer.start(link, [folder](PeerNamespace& p) { return printerPeer(p, folder); }, &f.why);
        if (!f.up)
            return;
        const std::string own = f.dir.file("own-avahi");
        mkdir(own.c_str(), 0700);
        PrivateAvahi::Options o;
        o.folder = own;
        o.interfaces = {kLocalLink};
        std::string why;
        f.mdns = access(f.dir.file("peer-avahi.failed").c_str(), F_OK) != 0 && f.avahi.start(o, &why);
        if (f.mdns)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", f.avahi.busAddress().c_str(), 1);
        else
            f.why = "no private avahi-daemon: " + why + kovrel_testing::readFile(f.dir.file("peer-avahi.failed"));
    }
    void TearDown() override
    {
        g_fixture->avahi.stop();
        if (g_fixture->up) {
            EXPECT_EQ(g_fixture->peer.stop(), 0) << "the printer's services came up in the peer";
        }
        delete g_fixture;
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SearchEnvironment);

#define REQUIRE_PEER()                                                               \
    do {                                                                             \
        if (!g_fixture->up)                                                          \
            GTEST_SKIP() << "no private network with a printer: " << g_fixture->why; \
    } while (0)
#define REQUIRE_MDNS()                                            \
    do {                                                          \
        REQUIRE_PEER();                                           \
        if (!g_fixture->mdns)                                     \
            GTEST_SKIP() << "no mDNS: " << g_fixture->why;        \
    } while (0)

// Collects what a search emits on the main thread, as the installer receives it.
template <typename Search, typename Record>
struct Collector {
    explicit Collector(Search& search) : search(search)
    {
        QObject::connect(&search, &Search::completionSignal, &context,
                         [this](QList<Record> data) { results.push_back(data); });
    }
    bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        QThread& thread = search;
        const auto end = std::chrono::steady_clock::now() + limit;
        while ((thread.isRunning() || search.getIsRunning()) && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        return !thread.isRunning();
    }
    Search& search;
    QObject context;
    std::vector<QList<Record>> results;
};

// A shortened clock that stays allocated: search threads may still read it.
struct QuickClock {
    QuickClock() { new ShortClock(5); }
    ~QuickClock() { set_discovery_clock(nullptr); }
};

TEST(NetworkSearch, RealBackendLinesBecomeRecords)
{
    REQUIRE_PEER();
    std::string alone;
    ASSERT_EQ(kovrel_testing::runProgram({kCupsSnmpBackend}, &alone), 0);
    ASSERT_NE(alone.find("network socket://10.75.0.2 "), std::string::npos) << alone;

    SNMPDiscovery search;
    Collector<SNMPDiscovery, SNMPInfo> collected(search);
    search.startThread();
    ASSERT_TRUE(collected.waitForEnd());
    ASSERT_EQ(collected.results.size(), 1u);
    ASSERT_EQ(collected.results[0].size(), 1);
    const SNMPInfo& r = collected.results[0][0];
    EXPECT_EQ(r.ipAddress, "10.75.0.2");
    EXPECT_EQ(r.identifier, kPrinterModel);
    EXPECT_EQ(r.keyValueMap.value("MODEL"), "MFG:Kovrel;MDL:KV-P3300DN;CLS:PRINTER;");
    EXPECT_EQ(r.keyValueMap.value("SUMMARYINFO"), kPrinterModel);
    EXPECT_EQ(collected.results[0].size(), search.parsePrinterInfo(QString::fromStdString(alone)).size())
        << "the same lines as the backend run alone";
}

TEST(NetworkSearch, SlpOverIpv4AndLinkLocalIpv6)
{
    REQUIRE_PEER();
    QuickClock quick;
    const size_t before = kovrel_testing::readSlpRequestLog(g_fixture->dir.file("slp.log")).size();
    SrvlocDiscovery search;
    Collector<SrvlocDiscovery, SrvlocInfo> collected(search);
    search.startThread();
    ASSERT_TRUE(collected.waitForEnd());
    ASSERT_EQ(collected.results.size(), 1u);
    QMap<QString, SrvlocInfo> byAddress;
    for (const SrvlocInfo& r : collected.results[0])
        byAddress.insert(r.ipAddress, r);
    EXPECT_EQ(byAddress.keys(), (QStringList{"10.75.0.2", "10.75.0.3", "[fe80::2]"}))
        << "duplicates collapse; the second IPv6 reply of the MAC gives its address to the first";
    EXPECT_EQ(byAddress.value("10.75.0.2").hostname, "P2");
    EXPECT_EQ(byAddress.value("10.75.0.2").macAddress, "BB-02");
    EXPECT_EQ(byAddress.value("10.75.0.2").keyValueMap.value("CID"), kPrinterModel);
    EXPECT_EQ(byAddress.value("[fe80::2]").hostname, "P6") << "the first line's record stays";

    // One request per local address, each the 56-byte attribute request.
    const std::vector<SlpResponder::Request> requests = kovrel_testing::readSlpRequestLog(g_fixture->dir.file("slp.log"));
    ASSERT_GE(requests.size(), before + 3) << "10.75.0.1, fe80::1 and the interface's own link-local address";
    int v4 = 0;
    int v6 = 0;
    for (size_t i = before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].bytes, slpAttributeRequest());
        if (requests[i].family == 4) {
            ++v4;
            EXPECT_EQ(requests[i].destination, "255.255.255.255");
        } else {
            ++v6;
            EXPECT_EQ(requests[i].destination, "ff02::116");
        }
    }
    EXPECT_EQ(v4, 1);
    EXPECT_EQ(v6, 2);
}

TEST(NetworkSearch, MdnsThreeTypesTxtAndNoLocalhost)
{
    REQUIRE_MDNS();
    LogCapture log;
    BonjourDiscovery search;
    Collector<BonjourDiscovery, BonjourInfo> collected(search);
    QElapsedTimer took;
    took.start();
    search.startThread();
    ASSERT_TRUE(collected.waitForEnd(std::chrono::seconds(30)));
    ASSERT_EQ(collected.results.size(), 1u);
    QStringList types;
    QStringList names;
    for (const BonjourInfo& b : collected.results[0]) {
        names.append(b.name);
        if (b.name != kPrinterModel)
            continue;
        types.append(b.type);
        EXPECT_EQ(b.ipAddress, "10.75.0.2");
        EXPECT_EQ(b.hostname, "kvp2.local");
        if (b.type == "_pdl-datastream._tcp") {
            EXPECT_EQ(b.port, 9100);
            EXPECT_EQ(b.txt.value("usb_MDL"), "KV-P3300DN");
            EXPECT_EQ(b.txt.value("UUID"), "uuid-2");
            EXPECT_EQ(b.txt.value("note=a"), "b") << "the key runs to the last \"=\"";
            EXPECT_FALSE(b.txt.contains("flag")) << "an item without \"=\" gives no entry";
        }
    }
    types.sort();
    EXPECT_EQ(types, (QStringList{"_ipp._tcp", "_pdl-datastream._tcp", "_printer._tcp"}));
    EXPECT_TRUE(names.contains("Kovrel ZZ-9999")) << "the search keeps every printer";
    EXPECT_FALSE(names.contains("Loopback Printer"));
    // The captured log shows other than ASCII characters as "?".
    EXPECT_TRUE(log.contains("IP ??? localhost.")) << "the service on 127.0.0.1 was resolved and left out";
    EXPECT_FALSE(log.contains("avahi??")) << "ended when all was resolved, not at the time limit";
    EXPECT_LT(took.elapsed(), 11000);
}

TEST(NetworkSearch, StopsReturnWithinTheirBounds)
{
    REQUIRE_PEER();
    SNMPDiscovery snmpSearch;
    SrvlocDiscovery slpSearch;
    BonjourDiscovery mdnsSearch;
    snmpSearch.startThread();
    slpSearch.startThread();
    mdnsSearch.startThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    QElapsedTimer took;
    took.start();
    snmpSearch.stopThread();
    EXPECT_LT(took.elapsed(), 1200) << "SNMP: the backend is killed within 100 ms, then the 500 ms pause";
    took.restart();
    slpSearch.stopThread();
    EXPECT_LT(took.elapsed(), 1600) << "SLP: one receive time-out, then the 500 ms pause";
    took.restart();
    mdnsSearch.stopThread();
    EXPECT_LT(took.elapsed(), 1200) << "mDNS: the poll loop quits at once";
}

TEST(NetworkSearch, WholeRoadGivesOneMergedPrinter)
{
    REQUIRE_MDNS();
    NetworkPrinterManager manager;
    QuickClock quick;
    manager.startThread();
    EXPECT_FALSE(manager.getIsCompleted());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!manager.getIsCompleted() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(manager.getIsCompleted());
    QCoreApplication::processEvents();
    manager.stopThread();

    const QList<NetworkPrinter*> printers = *manager.getNetworkManager();
    NetworkPrinter* found = nullptr;
    for (NetworkPrinter* p : printers) {
        EXPECT_NE(p->getIpAddress(), "10.75.0.3") << "an unsupported model is not listed";
        if (p->getIpAddress() == "10.75.0.2")
            found = p;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(printers.size(), 1);
    EXPECT_TRUE(found->getBonjourExist());
    EXPECT_TRUE(found->getSnmpExist());
    EXPECT_TRUE(found->getSrvlocExist());
    EXPECT_EQ(found->getIdentifier(),
              (QMap<QString, QString>{{"Bonjour", kPrinterModel}, {"SNMP", kPrinterModel}, {"SRVLOC", kPrinterModel}}));
    EXPECT_EQ(found->getUUID(), "uuid-2");

    // A later SNMP result without the printer clears only its SNMP flag.
    SNMPInfo other;
    other.ipAddress = "10.75.0.7";
    other.identifier = "Other Printer";
    manager.processingSNMPInfo({other});
    ASSERT_EQ(manager.getNetworkManager()->size(), 1);
    EXPECT_FALSE(found->getSnmpExist());
    EXPECT_TRUE(found->getBonjourExist());
    EXPECT_TRUE(found->getSrvlocExist());
}

}  // namespace
