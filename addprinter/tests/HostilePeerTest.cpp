// Printer discovery against hostile or broken peers of the test's own, in a
// private PID and network namespace: an SLP responder whose address texts
// name hosts, ports and paths, stand-ins for the CUPS SNMP backend that write
// without end, and a responder announcing thousands of mDNS services. Each
// case: the search ends within its bound, memory stays within the stated
// bound, the hostile record is dropped and the normal one beside it is found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QUrl>

#include <cups/cups.h>
#include <cups/http.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "PrinterNetwork.h"
#include "avahi/PrivateAvahi.h"
#include "netns/NetNamespace.h"
#include "networkprintermanager.h"
#include "queuecreation.h"
#include "sandbox/Sandbox.h"
#include "slpresponder/SlpResponder.h"
#include "testing/MemoryBound.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using kovrel_testing::PeerNamespace;
using kovrel_testing::PrivateAvahi;
using kovrel_testing::SlpResponder;

namespace {

const char* const kLocalLink = "hst0";
const char* const kPeerLink = "hst1";
// The supported model every peer claims, and the normal printer's address.
const char* const kModel = "RX6120DN";
const char* const kNormalPrinter = "10.78.0.2";

// Announced over mDNS: kMdnsNames names, each under the three service
// types, each name at an address of its own; one more, normal printer.
// (avahi-daemon itself takes about 20 s to establish a thousand names and
// then paces its answers beyond the search's time limit; the merge of
// thousands of records is measured on its own below.)
constexpr int kMdnsNames = 101;
const char* const kMdnsNormal = "10.79.200.1";
// A service whose name and UUID hold every character a device URI must not
// carry as it is.
const char* const kOddServiceName = "Evil/?#%'\" <x>&";
const char* const kOddUuid = "u&snmp#x?y/'z";
const char* const kOddServiceAddress = "10.79.201.1";

// Address texts of SLP replies that must not become a device URI's host.
const char* const kHostileAddresses[] = {
    "(x-ip-addr=evil.example.net:4444/#)",
    "(x-ip-addr=10.78.0.9:4444)",
    "(x-ip-addr=10.78.0.9/queue)",
    "(x-ip-addr=10.78.0.9 )",
    "(x-ip-addr=10.78.9)",
    "(x-ip-addr=[10.78.0.9])",
    "(x-ip-addr=fe80::9)",
    "(x-ip-addr=10.78.0.9),(src-ip-addr=evil.example.net)",
    "(x-ip-addr=10.78.0.9),(xx-ip-addr=[fe80::9+hst1/#])",
    "(x-ip-addr=10.78.0.9),(xx-ip-addr=[evil.example.net+hst1])",
};

std::string deviceId(const std::string& model)
{
    return "(ieee-1284-device-id=MFG:Kovrel;MDL:" + model + ";CID:Kovrel " + model + ";)";
}

// SLP answers: every hostile address (each with a MAC of its own), then the
// normal printer; over IPv6 a reply that names the address it comes from
// and brings its own src-ip-addr, then a normal one.
std::vector<SlpResponder::Bytes> slpAnswers(const SlpResponder::Request& request)
{
    std::vector<SlpResponder::Bytes> answers;
    if (request.family == 4) {
        int n = 0;
        for (const char* address : kHostileAddresses) {
            answers.push_back(SlpResponder::attributeReply(
                "(printer-name=evil" + std::to_string(n) + ")," + address + ",(x-mac-addr=EV-" + std::to_string(n) +
                    ")," + deviceId(kModel),
                100));
            ++n;
        }
        answers.push_back(SlpResponder::attributeReply(
            std::string("(printer-name=P2),(x-ip-addr=") + kNormalPrinter + "),(x-mac-addr=BB-02)," + deviceId(kModel),
            100));
        return answers;
    }
    answers.push_back(SlpResponder::attributeReply(
        "(printer-name=evil6),(x-ip-addr=fe80::2),(src-ip-addr=evil.example.net:4444/#),(x-mac-addr=EV-6)," +
            deviceId(kModel),
        100));
    answers.push_back(SlpResponder::attributeReply(
        "(printer-name=P6),(x-ip-addr=v6),(x-mac-addr=BB-06)," + deviceId(kModel), 100));
    return answers;
}

// Text as XML character data.
std::string xmlText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// One name announced by the mDNS responder.
struct MdnsName {
    std::string name;
    std::string model;
    std::string address;
    std::string uuid;
    std::vector<const char*> types{"_pdl-datastream._tcp", "_printer._tcp", "_ipp._tcp"};
};

// The mDNS names: the many, the normal printer, and one whose name and UUID
// hold what a URI must not carry as it is.
std::vector<MdnsName> mdnsNames()
{
    std::vector<MdnsName> names;
    for (int n = 0; n < kMdnsNames; ++n)
        names.push_back({"Kovrel " + std::string(kModel) + " n" + std::to_string(n), kModel,
                         "10.79." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1),
                         "uuid-" + std::to_string(n)});
    names.push_back({"Kovrel RX6147QN", "RX6147QN", kMdnsNormal, "uuid-normal"});
    names.push_back({kOddServiceName, kModel, kOddServiceAddress, kOddUuid, {"_pdl-datastream._tcp"}});
    return names;
}

// The mDNS names as static service files of a daemon, and the addresses of their hosts.
void writeMdnsServices(const std::string& folder, const std::string& hostsFile)
{
    mkdir(folder.c_str(), 0755);
    std::ofstream hosts(hostsFile);
    int n = 0;
    for (const MdnsName& m : mdnsNames()) {
        const std::string host = "h" + std::to_string(n) + ".local";
        hosts << m.address << " " << host << "\n";
        std::ofstream file(folder + "/s" + std::to_string(n++) + ".service");
        file << "<?xml version=\"1.0\" standalone='no'?>\n<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
             << "<service-group><name>" << xmlText(m.name) << "</name>\n";
        for (const char* type : m.types) {
            file << "<service><type>" << type << "</type><port>9100</port><host-name>" << host << "</host-name>"
                 << "<txt-record>usb_MFG=Kovrel</txt-record><txt-record>usb_MDL=" << m.model << "</txt-record>"
                 << "<txt-record>product=(Kovrel " << m.model << ")</txt-record>"
                 << "<txt-record>UUID=" << xmlText(m.uuid) << "</txt-record></service>\n";
        }
        file << "</service-group>\n";
    }
}

// Peer body: the SLP responder and the mDNS responder.
int hostilePeer(PeerNamespace& peer, const std::string& folder)
{
    // fe80::2 is the peer's only link-local address, so that answers come from it.
    kovrel_testing::runIp({"-6", "addr", "flush", "dev", kPeerLink, "scope", "link"});
    kovrel_testing::runIp({"addr", "add", "fe80::2/64", "dev", kPeerLink});
    std::string why;
    SlpResponder slp;
    SlpResponder::Options so;
    so.interface6 = kPeerLink;
    so.answer = slpAnswers;
    so.interval = std::chrono::milliseconds(2);
    if (!slp.start(so, &why))
        return 4;
    PrivateAvahi avahi;
    PrivateAvahi::Options ao;
    ao.folder = folder + "/peer-avahi";
    mkdir(ao.folder.c_str(), 0700);
    ao.hostName = "kvhostile";
    ao.interfaces = {kPeerLink};
    ao.servicesFolder = folder + "/services";
    ao.hostsFile = folder + "/hosts";
    writeMdnsServices(ao.servicesFolder, ao.hostsFile);
    if (!PrivateAvahi::available() || !avahi.start(ao, &why) ||
        !avahi.waitForStaticServices(mdnsNames().size(), &why))
        kovrel_testing::writeFile(folder + "/peer-avahi.failed", why);
    peer.ready();
    while (!PeerNamespace::stopRequested())
        usleep(20000);
    avahi.stop();
    slp.stop();
    return 0;
}

struct HostileNetwork {
    kovrel_testing::TempDir dir{"addprinter-hostile"};
    PeerNamespace peer;
    PrivateAvahi avahi;
    bool up = false;
    bool mdns = false;
    std::string why;

    void start()
    {
        if (!kovrel_testing::inSandbox()) {
            why = kovrel_testing::sandboxFailure();
            return;
        }
        PeerNamespace::Link link;
        link.localName = kLocalLink;
        link.peerName = kPeerLink;
        link.localAddresses = {"10.78.0.1/24", "fe80::1/64"};
        link.peerAddresses = {"10.78.0.2/24"};
        const std::string folder = dir.path();
        up = peer.start(link, [folder](PeerNamespace& p) { return hostilePeer(p, folder); }, &why);
        if (!up)
            return;
        mdns = discovery_testing::startOwnAvahi(dir, kLocalLink, avahi, why);
    }
    int stop()
    {
        avahi.stop();
        return up ? peer.stop() : 0;
    }
};

HostileNetwork* g_network = nullptr;

class HostileEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        discovery_testing::startSearchApplication();
        // No client of this process reaches the machine's bus or scheduler.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kovrel-test-bus", 1);
        g_network = new HostileNetwork;
        setenv("CUPS_SERVER", g_network->dir.file("no-scheduler.sock").c_str(), 1);
        kovrel_testing::runProgram({"mkdir", "-p", g_network->dir.file("root/usr/lib/cups/backend")});
        setenv("KOVREL_ROOT", g_network->dir.file("root").c_str(), 1);
        g_network->start();
    }
    void TearDown() override
    {
        EXPECT_EQ(g_network->stop(), 0) << "the peer's responders ran";
        delete g_network;
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new HostileEnvironment);

#define REQUIRE_SANDBOX()                                                  \
    do {                                                                   \
        if (!kovrel_testing::inSandbox())                                  \
            GTEST_SKIP() << "no sandbox: " << kovrel_testing::sandboxFailure(); \
    } while (0)
#define REQUIRE_PEER()                                                             \
    do {                                                                           \
        REQUIRE_SANDBOX();                                                         \
        if (!g_network->up)                                                        \
            GTEST_SKIP() << "no private network with a peer: " << g_network->why; \
    } while (0)

using kovrel_testing::MemoryBound;

template <typename Search, typename Record>
using Collector = discovery_testing::SearchCollector<Search, Record>;
using discovery_testing::QuickClock;

// The row the add-printer page makes of a merged printer, as it becomes a queue record.
AddData queueRecordOf(const NetworkPrinter& printer)
{
    ItemData item;
    item.displayName = printer.getDisplayStr();
    item.address = printer.getIpAddress();
    item.serviceType = printer.getType();
    item.identifier = printer.getIdentifier();
    item.uuid = printer.getUUID();
    item.source = 1;
    return spliceAddData(item, 0, 1);
}

TEST(HostileSlpResponder, AddressesThatAreNoIpAddressAreDropped)
{
    REQUIRE_PEER();
    QuickClock quick;
    LogCapture log;
    MemoryBound memory;
    SrvlocDiscovery search;
    Collector<SrvlocDiscovery, SrvlocInfo> collected(search);
    search.startThread();
    ASSERT_TRUE(collected.waitForEnd(std::chrono::seconds(30))) << "the search ends within its bound";
    ASSERT_EQ(collected.results.size(), 1u);
    std::set<std::string> addresses;
    for (const SrvlocInfo& r : collected.results[0])
        addresses.insert(r.ipAddress.toStdString());
    EXPECT_EQ(addresses, (std::set<std::string>{kNormalPrinter, "[fe80::2]"}))
        << "only the normal printers: every hostile address is dropped";
    EXPECT_GE(log.count("SLP reply dropped"), std::size(kHostileAddresses) + 1);
    EXPECT_LT(memory.growthMb(), 32);

    // The merged list and the device URIs made of it name literal addresses only.
    NetworkPrinterManager manager;
    manager.processingSrvlocInfo(collected.results[0]);
    std::set<std::string> uris;
    for (const NetworkPrinter* p : *manager.getNetworkManager())
        uris.insert(queueRecordOf(*p).deviceUri.toStdString());
    EXPECT_EQ(uris, (std::set<std::string>{std::string("socket://") + kNormalPrinter + ":9100",
                                           "socket://[fe80::2]:9100"}));
}

// Stand-ins for the CUPS SNMP backend, each writing a hostile output and the
// normal printer's line: the search ends, keeps its memory and finds the printer.
TEST(HostileSnmpBackend, OutputWithoutEndIsReadWithinBounds)
{
    REQUIRE_SANDBOX();
    const std::string normal =
        "echo 'network socket://10.78.0.5 \"Kovrel RX6120DN\" \"info\" \"MFG:Kovrel;MDL:RX6120DN;\" \"\"'\n";
    const std::string fiftyMb = "head -c 50000000 /dev/zero | tr '\\000' x";
    struct Case {
        const char* what;
        std::string script;
        const char* logged;  // what the search says about the output
    } cases[] = {
        {"a 50 MB line before the printer", fiftyMb + "; echo\n" + normal, "SNMP backend lines over"},
        {"a 50 MB field inside a device line before the printer",
         "printf 'network socket://10.78.0.9 \"'; " + fiftyMb + "; echo '\" \"i\" \"MFG:Kovrel;MDL:RX6120DN;\"'\n" +
             normal,
         "SNMP backend lines over"},
        {"the printer, then 50 MB without a line end", normal + fiftyMb + "\n", "SNMP backend lines over"},
        {"50 MB of device lines after the printer",
         normal + "yes 'network socket://10.78.0.7 \"Kovrel RX6120DN\" \"i\" \"MFG:Kovrel;MDL:RX6120DN;\" \"\"' | "
                  "head -c 50000000\n",
         "the rest is dropped"},
        {"200 MB on standard error before the printer",
         "head -c 200000000 /dev/zero | tr '\\000' x >&2\n" + normal, "snmp reply:"},
    };
    const std::string backend = g_network->dir.file("root/usr/lib/cups/backend/snmp");
    for (const Case& c : cases) {
        unlink(backend.c_str());
        ASSERT_TRUE(kovrel_testing::writeFile(backend, "#!/bin/sh\n" + c.script));
        chmod(backend.c_str(), 0755);
        LogCapture log;
        MemoryBound memory;
        SNMPDiscovery search;
        Collector<SNMPDiscovery, SNMPInfo> collected(search);
        QElapsedTimer took;
        took.start();
        search.startThread();
        ASSERT_TRUE(collected.waitForEnd(std::chrono::seconds(40))) << c.what << ": ends within the backend's limit";
        ASSERT_EQ(collected.results.size(), 1u) << c.what;
        bool found = false;
        for (const SNMPInfo& r : collected.results[0])
            found = found || (r.ipAddress == "10.78.0.5" && r.identifier == "Kovrel RX6120DN");
        EXPECT_TRUE(found) << c.what;
        EXPECT_LT(memory.growthMb(), 48) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        printf("SNMP backend, %s: %lld ms, %ld MB more at the peak\n", c.what, static_cast<long long>(took.elapsed()),
               memory.growthMb());
    }
}

// A responder announcing many printer services under the three types, each
// name at an address of its own, and a normal printer: all are found within
// the search's time limit and merged into one printer per address.
TEST(ManyMdnsServices, AreFoundAndMerged)
{
    REQUIRE_PEER();
    if (!g_network->mdns)
        GTEST_SKIP() << g_network->why;
    MemoryBound memory;
    BonjourDiscovery search;
    Collector<BonjourDiscovery, BonjourInfo> collected(search);
    search.startThread();
    ASSERT_TRUE(collected.waitForEnd(std::chrono::seconds(30))) << "the search ends at its time limit at the latest";
    ASSERT_EQ(collected.results.size(), 1u);
    const QList<BonjourInfo>& records = collected.results[0];
    QSet<QString> addresses;
    for (const BonjourInfo& r : records)
        addresses.insert(r.ipAddress);
    size_t services = 0;
    for (const MdnsName& m : mdnsNames())
        services += m.types.size();
    EXPECT_EQ(size_t(records.size()), services);
    EXPECT_EQ(size_t(addresses.size()), mdnsNames().size());

    NetworkPrinterManager manager;
    manager.processingBonjourInfo(records);
    const QList<NetworkPrinter*> printers = *manager.getNetworkManager();
    EXPECT_EQ(printers.size(), addresses.size());
    bool normal = false;
    for (const NetworkPrinter* p : printers)
        normal = normal || (p->getIpAddress() == kMdnsNormal && p->getIdentifier().value("Bonjour") == "Kovrel RX6147QN");
    EXPECT_TRUE(normal);
    EXPECT_LT(memory.growthMb(), 64);

    // The odd name and UUID stay inside the device URI's host and query, as
    // an independent URI reader (CUPS's) takes the URI apart.
    const NetworkPrinter* odd = nullptr;
    for (const NetworkPrinter* p : printers)
        odd = p->getIpAddress() == kOddServiceAddress ? p : odd;
    ASSERT_NE(odd, nullptr);
    const std::string uri = queueRecordOf(*odd).deviceUri.toStdString();
    char scheme[32], user[256], host[1024], resource[1024];
    int port = 0;
    // (An unknown scheme is only a warning.)
    ASSERT_GE(httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                              sizeof host, &port, resource, sizeof resource),
              HTTP_URI_STATUS_OK)
        << uri;
    EXPECT_STREQ(scheme, "dnssd");
    EXPECT_STREQ(user, "");
    EXPECT_EQ(std::string(host), std::string(kOddServiceName) + "._pdl-datastream._tcp.local") << uri;
    const std::string query = uri.substr(uri.find('?') + 1);
    EXPECT_EQ(query.rfind("uuid=", 0), 0u) << uri;
    EXPECT_EQ(query.find_first_of("&#=?/'\" ", 5), std::string::npos) << uri;
    EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(query.substr(5))).toStdString(), kOddUuid);
}

// The merge of 3,003 services as such a responder gives them: at 3,003
// addresses or at 1,001 (a name under all three types), one model for all or
// a model text of each address's own. Linear: tens of milliseconds; the
// quadratic merge, one table read per new address, took seconds.
TEST(ManyMdnsServices, MergeOfThousandsOfServicesIsLinear)
{
    struct Case {
        int perAddress;
        bool oneModel;
    } cases[] = {{1, true}, {1, false}, {3, true}, {3, false}};
    for (const Case& c : cases) {
        const QList<BonjourInfo> records = discovery_testing::manyBonjourRecords(3003, c.perAddress, c.oneModel);
        MemoryBound memory;
        NetworkPrinterManager manager;
        QElapsedTimer merge;
        merge.start();
        manager.processingBonjourInfo(records);
        const qint64 first = merge.elapsed();
        merge.restart();
        manager.processingBonjourInfo(records);
        const qint64 again = merge.elapsed();
        EXPECT_EQ(manager.getNetworkManager()->size(), 3003 / c.perAddress) << c.perAddress << c.oneModel;
        EXPECT_LT(first, 1000) << c.perAddress << " per address, one model " << c.oneModel;
        EXPECT_LT(again, 1000) << c.perAddress << " per address, one model " << c.oneModel;
        EXPECT_LT(memory.growthMb(), 64);
        printf("merge of 3003 services, %d per address, one model %d: %lld ms, again %lld ms\n", c.perAddress,
               int(c.oneModel), static_cast<long long>(first), static_cast<long long>(again));
    }
}

}  // namespace
