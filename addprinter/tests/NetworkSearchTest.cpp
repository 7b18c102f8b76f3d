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
#include "PrinterNetwork.h"
#include "avahi/PrivateAvahi.h"
#include "common/ProgramPaths.h"
#include "interface.h"
#include "netns/NetNamespace.h"
#include "networkprintermanager.h"
#include "common/SlpRequest.h"
#include "slpresponder/SlpResponder.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using kovrel_testing::PrivateAvahi;
using kovrel_testing::SlpResponder;

namespace {

using discovery_testing::kLocalLink;
using discovery_testing::kPrinterModel;

// Runs the SNMP, SLP and mDNS searches, one by one and then together through the printer manager,
// against live services in a peer network namespace. One network is set up for the whole program
// and shared by the tests, which skip themselves when it, or its mDNS part, could not be brought
// up. A search reports from its own thread, so each test connects a collector or the manager
// first, starts the search, and processes events until it ends. The expected addresses, names and
// TXT items are those that the peer in PrinterNetwork.cpp serves.
discovery_testing::PrinterNetwork* g_fixture = nullptr;


class SearchEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        discovery_testing::startSearchApplication();
        g_fixture = new discovery_testing::PrinterNetwork;
        // start reports through the fields up, mdns and why instead of a return value. It also
        // changes environment variables and the network namespace, so it runs before any test
        // starts a search thread; threads started later inherit the namespace.
        g_fixture->start();
    }
    void TearDown() override
    {
        // Without a peer, start returned before it could launch the test's own avahi-daemon, so
        // there is nothing to stop.
        if (g_fixture->up) {
            EXPECT_EQ(g_fixture->stop(), 0) << "the printer's services came up in the peer";
        }
        delete g_fixture;
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SearchEnvironment);

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which
// must be the test itself. The do-while makes the whole a single statement.
#define REQUIRE_PEER()                                                               \
    do {                                                                             \
        if (!g_fixture->up)                                                          \
            GTEST_SKIP() << "no private network with a printer: " << g_fixture->why; \
    } while (0)
// The peer is checked first, so that a missing network is given as the reason rather than missing
// mDNS.
#define REQUIRE_MDNS()                                            \
    do {                                                          \
        REQUIRE_PEER();                                           \
        if (!g_fixture->mdns)                                     \
            GTEST_SKIP() << "no mDNS: " << g_fixture->why;        \
    } while (0)

template <typename Search, typename Record>
using Collector = discovery_testing::SearchCollector<Search, Record>;
using discovery_testing::QuickClock;

TEST(NetworkSearch, RealBackendLinesBecomeRecords)
{
    REQUIRE_PEER();
    std::string alone;
    // The backend's plain output serves as the reference for the search's result further down.
    ASSERT_EQ(kovrel_testing::runProgram({kovrel::programPath(kovrel::Program::CupsSnmpBackend)}, &alone), 0);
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
    EXPECT_EQ(r.keyValueMap.value("MODEL"), "MFG:Kovrel;MDL:RX6120DN;CLS:PRINTER;");
    EXPECT_EQ(r.keyValueMap.value("SUMMARYINFO"), kPrinterModel);
    EXPECT_EQ(collected.results[0].size(), search.parsePrinterInfo(QString::fromStdString(alone)).size())
        << "the same lines as the backend run alone";
}

TEST(NetworkSearch, SlpOverIpv4AndLinkLocalIpv6)
{
    REQUIRE_PEER();
    QuickClock quick;
    // The peer logs requests for the whole program, so those of earlier tests are counted now and
    // passed over below.
    const size_t before = kovrel_testing::readSlpRequestLog(g_fixture->slpLog()).size();
    SrvlocDiscovery search;
    Collector<SrvlocDiscovery, SrvlocInfo> collected(search);
    search.startThread();
    ASSERT_TRUE(collected.waitForEnd());
    ASSERT_EQ(collected.results.size(), 1u);
    QMap<QString, SrvlocInfo> byAddress;
    for (const SrvlocInfo& r : collected.results[0])
        byAddress.insert(r.ipAddress, r);
    // A QMap sorts its keys, so the expected list is in string order, whatever order the replies
    // came in. The peer sends P2 twice, then P3; over IPv6 it sends P6 and P6b under the one MAC
    // 00::2A, which leaves a single record.
    EXPECT_EQ(byAddress.keys(), (QStringList{"10.75.0.2", "10.75.0.3", "[fe80::2]"}))
        << "duplicates collapse; the second IPv6 reply of the MAC gives its address to the first";
    EXPECT_EQ(byAddress.value("10.75.0.2").hostname, "P2");
    EXPECT_EQ(byAddress.value("10.75.0.2").macAddress, "BB-02");
    EXPECT_EQ(byAddress.value("10.75.0.2").keyValueMap.value("CID"), kPrinterModel);
    EXPECT_EQ(byAddress.value("[fe80::2]").hostname, "P6") << "the first line's record stays";

    // One request per local address, each the 56-byte attribute request.
    const std::vector<SlpResponder::Request> requests = kovrel_testing::readSlpRequestLog(g_fixture->slpLog());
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

// An address of the test's own for one test.
struct ExtraAddress {
    // Adds the address on construction and removes it on destruction. The peer picks its answer by
    // the sender's address, so the extra address selects the replies, and its removal keeps later
    // searches from sending a request for it.
    explicit ExtraAddress(const std::string& address) : address(address)
    {
        kovrel_testing::runIp({"addr", "add", address + "/24", "dev", kLocalLink});
    }
    ~ExtraAddress() { kovrel_testing::runIp({"addr", "del", address + "/24", "dev", kLocalLink}); }
    std::string address;
};

TEST(NetworkSearch, SlpReceivePhaseOfOneAddress)
{
    REQUIRE_PEER();
    QuickClock quick;
    SrvlocDiscovery search;
    // handleSrvlocRequest is called without startThread, so the test sets the running flag itself.
    search.setIsRunning(true);
    {
        // 99 bytes are too short and use up no time-out; 100 bytes are a reply.
        LogCapture log;
        // Must exist before the request is sent: an address that is not local makes the call fail
        // with -4, as the last check of this test shows. For this sender the peer answers with 99
        // bytes and then with 100.
        ExtraAddress extra("10.75.0.12");
        QString replies;
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(search.handleSrvlocRequest({"10.75.0.12", 4, kLocalLink}, 500, replies), 0);
        const qint64 phase = took.elapsed();
        // Only the text of the 100-byte reply is kept, with a newline added;
        // "(printer-name=short)" does not appear.
        EXPECT_EQ(replies, "(printer-name=long)\n");
        EXPECT_EQ(log.count("recvfrom ??????????????"), 1u) << "the short datagram";
        // The captured log shows other than ASCII characters as "?". Each
        // time-out logs how many are left: they count down from 9, so the
        // datagrams used up none.
        const std::string timeout = "recvfrom ?????????? ";
        std::vector<std::string> left;
        for (const std::string& line : log.lines()) {
            if (line.compare(0, timeout.size(), timeout) == 0)
                left.push_back(line.substr(timeout.size()));
        }
        const std::vector<std::string> all{"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"};
        ASSERT_FALSE(left.empty());
        // Compares with the start of the full countdown, as long as what was logged. A phase cut
        // short after seven time-outs must have logged 9 down to 3, and a full one 9 down to 0.
        EXPECT_EQ(left, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(left.size())));
        // The phase ends by its tenth time-out. Its time limit of eleven
        // time-outs comes first only where the thread's own delays between
        // ten time-outs add up to more than one (a loaded machine): then the
        // whole limit has passed.
        if (left.size() < all.size()) {
            EXPECT_TRUE(log.contains("receive phase ended at its time limit"));
            // Eleven time-outs of 100 ms each make the 1100 ms.
            EXPECT_GE(phase, 1100);
        }
    }
    {
        // Short datagrams arriving for two seconds do not keep the phase
        // going beyond its ten time-outs and one (here 100 ms each).
        LogCapture log;
        // For this sender the peer sends 400 datagrams of 60 bytes, 5 ms apart: about 2000 ms of
        // traffic against a limit of 1100 ms. As data keeps arriving, the time limit and not the
        // count of time-outs has to end the phase.
        ExtraAddress extra("10.75.0.11");
        QString replies;
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(search.handleSrvlocRequest({"10.75.0.11", 4, kLocalLink}, 500, replies), 0);
        EXPECT_TRUE(replies.isEmpty());
        EXPECT_TRUE(log.contains("receive phase ended at its time limit"));
    }
    // Neither 4 nor 6, and an interface the system does not know.
    QString replies;
    // The return value tells the failures apart: -1 for the family, -2 for the interface and -4
    // for the address.
    EXPECT_EQ(search.handleSrvlocRequest({"10.75.0.1", 5, kLocalLink}, 500, replies), -1);
    EXPECT_EQ(search.handleSrvlocRequest({"fe80::1", 6, "nosuch0"}, 500, replies), -2);
    EXPECT_EQ(search.handleSrvlocRequest({"10.75.0.99", 4, kLocalLink}, 500, replies), -4) << "not a local address";
}

TEST(NetworkSearch, MdnsThreeTypesTxtAndNoLocalhost)
{
    REQUIRE_MDNS();
    LogCapture log;
    BonjourDiscovery search;
    Collector<BonjourDiscovery, BonjourInfo> collected(search);
    kovrel_testing::RunnableTime took;
    search.startThread();
    ASSERT_TRUE(collected.waitForEnd(std::chrono::seconds(30)));
    ASSERT_EQ(collected.results.size(), 1u);
    QStringList types;
    QStringList names;
    for (const BonjourInfo& b : collected.results[0]) {
        names.append(b.name);
        // Names are gathered from every service, but types and details only from the supported
        // printer's, since the other services have their own host and TXT data.
        if (b.name != kPrinterModel)
            continue;
        types.append(b.type);
        EXPECT_EQ(b.ipAddress, "10.75.0.2");
        EXPECT_EQ(b.hostname, "kvp2.local");
        // The TXT items are checked on this type alone; the _printer._tcp service carries just a
        // product. The peer's item "note=a=b" splits at its last "=" into the key "note=a" and the
        // value "b".
        if (b.type == "_pdl-datastream._tcp") {
            EXPECT_EQ(b.port, 9100);
            EXPECT_EQ(b.txt.value("usb_MDL"), "RX6120DN");
            EXPECT_EQ(b.txt.value("UUID"), "uuid-2");
            EXPECT_EQ(b.txt.value("note=a"), "b") << "the key runs to the last \"=\"";
            EXPECT_FALSE(b.txt.contains("flag")) << "an item without \"=\" gives no entry";
        }
    }
    // Services are resolved in no fixed order. The exact comparison after sorting also shows that
    // each type was reported once.
    types.sort();
    EXPECT_EQ(types, (QStringList{"_ipp._tcp", "_pdl-datastream._tcp", "_printer._tcp"}));
    // The peer announces this unsupported model on 10.75.0.3. The search passes it on, and it is
    // the manager that leaves it out, as the last test shows.
    EXPECT_TRUE(names.contains("Kovrel ZZ-9999")) << "the search keeps every printer";
    EXPECT_FALSE(names.contains("Loopback Printer"));
    // The captured log shows other than ASCII characters as "?".
    EXPECT_TRUE(log.contains("IP ??? localhost.")) << "the service on 127.0.0.1 was resolved and left out";
    EXPECT_FALSE(log.contains("avahi??")) << "ended when all was resolved, not at the time limit";
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(11000));
}

TEST(NetworkSearch, StopsReturnWithinTheirBounds)
{
    REQUIRE_PEER();
    SNMPDiscovery snmpSearch;
    SrvlocDiscovery slpSearch;
    BonjourDiscovery mdnsSearch;
    Collector<SNMPDiscovery, SNMPInfo> snmpResults(snmpSearch);
    Collector<SrvlocDiscovery, SrvlocInfo> slpResults(slpSearch);
    snmpSearch.startThread();
    slpSearch.startThread();
    mdnsSearch.startThread();
    // The stops are measured only once all three report that they run; otherwise a stop might meet
    // a search that had not begun.
    ASSERT_TRUE(kovrel_testing::waitForState("the three searches running", [&] {
        return snmpSearch.getIsRunning() && slpSearch.getIsRunning() && mdnsSearch.getIsRunning();
    }));
    // A stop ends the search where it stands: it returns before the round it interrupts could have
    // ended by itself (counted on the time the test could run).
    kovrel_testing::RunnableTime took;
    snmpSearch.stopThread();
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(30000))
        << "SNMP: the stop waited for the backend's own 30 s limit";
    // A new timer for each stop, so that one search's bound does not include the stop before it.
    // No QuickClock is in use here, so the bounds stand against waits of normal length.
    took = kovrel_testing::RunnableTime();
    slpSearch.stopThread();
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(5500))
        << "SLP: the stop waited for an address's 10 receive time-outs";
    took = kovrel_testing::RunnableTime();
    mdnsSearch.stopThread();
    EXPECT_LT(took.runnableMs(), kovrel_testing::scaledMs(10000))
        << "mDNS: the stop waited for the browse round's 10 ticks";
    EXPECT_TRUE(snmpSearch.isFinished() && slpSearch.isFinished() && mdnsSearch.isFinished())
        << "a search thread outlived its stop";
    // Delivers whatever was queued before the stops; without it the collectors would be empty even
    // if a stopped search had emitted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(snmpResults.results.empty()) << "a stopped backend run emits nothing";
    EXPECT_TRUE(slpResults.results.empty()) << "a stopped SLP search emits nothing";
}

TEST(NetworkSearch, WholeRoadGivesOneMergedPrinter)
{
    REQUIRE_MDNS();
    NetworkPrinterManager manager;
    QuickClock quick;
    manager.startThread();
    EXPECT_FALSE(manager.getIsCompleted());
    // The wait has to process events, because the searches' results reach the manager through the
    // main thread's event loop.
    ASSERT_TRUE(kovrel_testing::waitForStateWith(
        "the search completed", [&] { return manager.getIsCompleted(); }, 90000,
        [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }));
    QCoreApplication::processEvents();
    // With the searches stopped and no events processed after this, the list does not change while
    // it is checked.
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
    // The UUID comes from mDNS: the TXT data of the _pdl-datastream._tcp and _ipp._tcp services
    // holds "UUID=uuid-2".
    EXPECT_EQ(found->getUUID(), "uuid-2");

    // A later SNMP result without the printer clears only its SNMP flag.
    SNMPInfo other;
    other.ipAddress = "10.75.0.7";
    other.identifier = "Other Printer";
    // The record has another address and an unsupported model, so it adds no printer and does not
    // confirm the one found. That one stays, since mDNS and SLP still vouch for it, and found
    // remains a good pointer.
    manager.processingSNMPInfo({other});
    ASSERT_EQ(manager.getNetworkManager()->size(), 1);
    EXPECT_FALSE(found->getSnmpExist());
    EXPECT_TRUE(found->getBonjourExist());
    EXPECT_TRUE(found->getSrvlocExist());
}

}  // namespace
