// Installable options read from network printers: the command channel on
// port 9100 and the information blocks over SNMP, against the command-channel
// simulator and the real snmpd in a peer network namespace.
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <mutex>


#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "ReadOutReport.h"
#include "SnmpAgent.h"
#include "aclchannel.h"
#include "aclsim/AclPrinterSim.h"
#include "adddevice.h"
#include "manualsearch.h"
#include "netns/NetNamespace.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/QtWaits.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using kovrel_testing::AclPrinterSim;
using kovrel_testing::PeerNamespace;
using Options = std::vector<std::string>;

namespace {

const char* const kLocalLink = "rdo0";
const char* const kDeviceId = "MFG:Kovrel;MDL:RV8320DN;CLS:PRINTER;";

// This program's SNMPv1 community setting: the agent's, or (in the build
// that tests the other roads of a typed address) one the agent refuses.
#ifdef READOUT_V1_REFUSED
constexpr bool kV1Refused = true;
#else
constexpr bool kV1Refused = false;
#endif

// The blocks the agent serves: the dynamic block (finisher 2, tray bits
// 0x3C), the static block (4 trays) and the dynamic block of the 4682
// family (tray byte 0x40).
std::string hexBlock(size_t size, std::initializer_list<std::pair<size_t, int>> bytes)
{
    std::vector<int> b(size, 0);
    for (const auto& byte : bytes)
        b[byte.first] = byte.second;
    std::ostringstream out;
    for (size_t i = 0; i < b.size(); ++i)
        out << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << b[i];
    return out.str();
}

std::vector<discovery_testing::SnmpObject> blocks()
{
    return {
        {"1.3.6.1.4.1.52841.1.1.3.16.2", "octet", hexBlock(188, {{173, 2}, {174, 0x3C}})},
        {"1.3.6.1.4.1.52841.1.1.3.16.1", "octet", hexBlock(196, {{168, 4}})},
        {"1.3.6.1.4.1.52841.10.4.2", "octet", hexBlock(396, {{279, 0x40}})},
        {"1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1", "string", kDeviceId},
    };
}

AclPrinterSim::Site site(const std::string& address, uint16_t options, int result, uint8_t protocol)
{
    AclPrinterSim::Site s;
    s.address = address;
    s.options = options;
    s.result = result;
    s.protocol = protocol;
    // The settings the device reports: SNMPv1 community and the v3 user the agent knows.
    s.texts = {"public", "", "", "Mibagent_q7", "gravel_sign_lock", "gravel_hide_lock"};
    return s;
}

struct Fixture {
    kovrel_testing::TempDir dir{"addprinter-readout"};
    PeerNamespace peer;
    bool up = false;
    std::string why;
};
Fixture* g_fixture = nullptr;

int printerPeer(PeerNamespace& peer, const std::string& folder, const std::string& frames)
{
    discovery_testing::SnmpAgent agent;
    std::string why;
    if (!agent.start(folder, blocks(), &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    AclPrinterSim sim(acl_channel_key());
    AclPrinterSim::Options o;
    // Bytes 6-7 of a reply are the option bits, low byte first: 0x3200 is 00 32.
    o.sites = {site("10.79.0.2", 0x3200, 1, 3), site("10.79.0.3", 0x3200, 0, 5), site("10.79.0.4", 0x0032, 1, 4),
               site("10.79.0.6", 0, 1, 5), site("::", 0x3200, 1, 4)};
    AclPrinterSim::Site silent = site("10.79.0.5", 0x3200, 1, 4);
    silent.reply = AclPrinterSim::Reply::Stall;
    o.sites.push_back(silent);
    o.frameLog = frames;
    if (!sim.start(o, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 3;
    }
    peer.ready();
    while (!PeerNamespace::stopRequested())
        usleep(20000);
    sim.stop();
    agent.stop();
    return 0;
}

class PeerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_fixture = new Fixture;
        Fixture& f = *g_fixture;
        discovery_testing::isolateSnmpClient(f.dir.path());
        // A query without an answer gives up after one second.
        kovrel_testing::writeFile(f.dir.file("client-conf") + "/snmp.conf", "timeout 1\nretries 0\n");
        // The fixed query user is a setting; here it is the agent's user.
        const std::string config = f.dir.file("root") + "/opt/kovrel/com.kovrel.kovrel/config";
        kovrel_testing::runProgram({"mkdir", "-p", config}, nullptr);
        kovrel_testing::writeFile(config + "/snmp_credentials.ini", std::string("[v3]\nfixed_user=Mibagent_q7\n") +
                                                                  (kV1Refused ? "[v1]\ncommunity=n0t-the-agents\n" : ""));
        if (!kovrel_testing::enterNewNetworkNamespace(&f.why))
            return;
        const std::string folder = f.dir.file("agent");
        mkdir(folder.c_str(), 0700);
        const std::string frames = f.dir.file("frames.log");
        PeerNamespace::Link link;
        link.localName = kLocalLink;
        link.peerName = "rdo1";
        link.localAddresses = {"10.79.0.1/24", "fe80::1/64"};
        link.peerAddresses = {"10.79.0.2/24", "10.79.0.3/24", "10.79.0.4/24", "10.79.0.5/24", "10.79.0.6/24", "fe80::2/64"};
        f.up = f.peer.start(link, [folder, frames](PeerNamespace& p) { return printerPeer(p, folder, frames); },
                            &f.why);
    }
    void TearDown() override
    {
        if (g_fixture->up) {
            EXPECT_EQ(g_fixture->peer.stop(), 0) << "snmpd and the simulator came up in the peer";
        }
        delete g_fixture;
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

// Waits (at most 10 s) until a TCP connection to host and port can be made:
// the first packets over a fresh link may wait for the neighbour's answer.
bool reachable(const char* host, const char* port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0)
        return false;
    const bool ok = kovrel_testing::waitForState(std::string("a connection to ") + host + " port " + port, [&] {
        const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        bool connected = false;
        if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            connected = poll(&p, 1, 200) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                        error == 0;
        }
        close(fd);
        return connected;
    }, 10000, 20);
    freeaddrinfo(found);
    return ok;
}

using Report = discovery_testing::ReadOutReport;

// One read-out of a network printer.
Report readOut(const QString& model, const QString& address)
{
    AddData r;
    r.printerName = QStringLiteral("Q");
    r.description = model;
    r.address = address;
    r.connectType = 1;
    r.count = 1;
    return discovery_testing::readOutRecord(r);
}

class NetworkReadOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_fixture->up)
            GTEST_SKIP() << "no private network with a printer: " << g_fixture->why;
    }
    // Pauses shortened a hundredfold; the deadlines an answering printer
    // must meet stay whole, as a loaded machine may run it late. A test of a
    // silent or absent printer shortens them as well.
    ShortClock clock{100, ShortClock::Deadlines::FullLength};
    LogCapture log;
};

TEST_F(NetworkReadOut, EveryMethodOverTheNetwork)
{
    struct Case {
        const char* model;
        const char* address;
        Options options;
        const char* logged;  // a line the path must have logged
    };
    const Case cases[] = {
        // Command channel, reply 00 32 with result 1; the same bits with result 0; bits 1, 4, 5 only.
        {"Kovrel RX6120DN", "10.79.0.2", {"MultipurposeFeeder=Installed", "OptTray3=Installed", "OptTray2=Installed"},
         "cmdData:"},
        {"Kovrel RX6130DN", "10.79.0.3", {}, "*****"},
        {"Kovrel RX6140DN", "10.79.0.4", {}, "*****"},
        // Fixed query user: dynamic block (finisher 2, trays 0x3C) and static block (4 trays).
        {"Kovrel RM6210DN", "10.79.0.2",
         {"OutputFinisher=Installed", "OptTray3=Installed", "OptTray4=Installed", "Externallctin=Installed",
          "Externallctout=Installed"},
         "dynamicData->byTrayInSetConfig"},
        {"Kovrel QZ5284DN", "10.79.0.2", {"OptTray1=Installed", "OptTray2=Installed"}, "staticLp6384_b TrayNumber"},
        // The device's own settings: v1 and v3 enabled (community), v3 only (user), neither (5).
        {"Kovrel RV8320DN", "10.79.0.2", {"OptTray1=Installed", "OptTray2=Installed"},
         "the snmp protocol has enabled v1 and v3"},
        {"Kovrel T6047 series", "10.79.0.4", {"OptTray1=Installed"}, "the snmp protocol only enables v3"},
        {"Kovrel RV8330DN", "10.79.0.6", {}, "getSnmpUserInfo success------>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " at " + c.address);
        log.clear();
        const Report report = readOut(QString::fromLatin1(c.model), QString::fromLatin1(c.address));
        EXPECT_EQ(report.order, (std::vector<std::string>{"complete", "close"}));
        EXPECT_EQ(report.options, c.options);
        EXPECT_TRUE(log.contains(c.logged));
        ASSERT_EQ(report.records.size(), 1);
        EXPECT_EQ(report.records[0].address.toStdString(), c.address);
    }
    // Mode byte 5: no SNMP read at all.
    log.clear();
    readOut(QStringLiteral("Kovrel RV8330DN"), QStringLiteral("10.79.0.6"));
    EXPECT_FALSE(log.contains("the snmp protocol"));
    EXPECT_FALSE(log.contains("oid is "));
}

TEST_F(NetworkReadOut, TheRequestFrameIs59BytesOf0xFF95)
{
    readOut(QStringLiteral("Kovrel RX6150DN"), QStringLiteral("10.79.0.2"));
    const std::string frames = kovrel_testing::readFile(g_fixture->dir.file("frames.log"));
    const std::string frame = "1b252d313233343558"                                      // exit language
                              "40504a4c20454e544552204c414e47554147453d41434c0d0a"     // @PJL ENTER LANGUAGE=ACL
                              "00acff95000000000000000000000000"                     // command block
                              "1b252d313233343558";
    ASSERT_EQ(frame.size(), 2u * 59);
    EXPECT_NE(frames.find("10.79.0.2 9100 " + frame + "\n"), std::string::npos) << frames;
}

TEST_F(NetworkReadOut, ALinkLocalAddressIsReadThroughItsInterface)
{
    ASSERT_TRUE(reachable("fe80::2%rdo0", "9100"));
    const QString typed = QStringLiteral("[fe80::2+") + kLocalLink + "]";
    const Report report = readOut(QStringLiteral("Kovrel RX6120DN"), typed);
    ASSERT_EQ(report.records.size(), 1);
    EXPECT_EQ(report.records[0].address, QStringLiteral("[fe80::2%") + kLocalLink + "]");
    EXPECT_EQ(report.options,
              (Options{"MultipurposeFeeder=Installed", "OptTray3=Installed", "OptTray2=Installed"}));
    EXPECT_TRUE(log.contains("local ipv6 address"));
}

TEST_F(NetworkReadOut, SilentAndAbsentDevicesGiveAnEmptyListInTime)
{
    struct Case {
        const char* model;
        const char* address;
        const char* logged;
    };
    const Case cases[] = {
        {"Kovrel RX6120DN", "10.79.0.5", "read header error or header size < 16"},  // reads the frame, never answers
        {"Kovrel RX6120DN", "10.79.0.9", "connect error ip is "},                   // nobody at the address
        {"Kovrel RX6120DN", "[fe80::9+rdo0]", "connect scope_id_v error ip is "},
        {"Kovrel RM6210DN", "10.79.0.9", "getDataFromSnmp: getDynamicFor error"},
        {"Kovrel QZ5294DN", "10.79.0.9", "getDataFromSnmp getStatic error for snmpV3Fixed"},
        {"Kovrel T6158 series", "10.79.0.9", "getSnmpUserInfo error"},
    };
    ShortClock silent{100};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " at " + c.address);
        log.clear();
        kovrel_testing::RunnableTime timer;
        const Report report = readOut(QString::fromLatin1(c.model), QString::fromLatin1(c.address));
        EXPECT_EQ(report.order, (std::vector<std::string>{"complete", "close"}));
        EXPECT_TRUE(report.options.empty());
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_TRUE(log.inOrder({c.logged, "emit sendDisComplete, emit closeSearch"}));
        EXPECT_LT(timer.runnableMs(), kovrel_testing::scaledMs(30000)) << "the read-out waited beyond its deadlines";
    }
}

// The device id query of a typed address.
struct SearchReport {
    std::vector<std::string> order;
    std::string reply;
};

SearchReport searchOnce(const QString& address)
{
    SearchReport report;
    ManualSearch search;
    QObject::connect(&search, &ManualSearch::sendDisplayUI, &search,
                     [&report](std::vector<unsigned char> data) {
                         report.order.push_back("display");
                         report.reply.assign(data.begin(), data.end());
                     },
                     Qt::DirectConnection);
    QObject::connect(&search, &ManualSearch::closeSearch, &search, [&report]() { report.order.push_back("close"); },
                     Qt::DirectConnection);
    search.searchSnmpData(address);
    return report;
}

size_t settingsRequests(const std::string& address)
{
    const std::string frames = kovrel_testing::readFile(g_fixture->dir.file("frames.log"));
    size_t count = 0;
    for (size_t at = frames.find(address + " 9120 "); at != std::string::npos;
         at = frames.find(address + " 9120 ", at + 1))
        ++count;
    return count;
}

class ManualSearchTest : public NetworkReadOut {};

TEST_F(ManualSearchTest, AnAnswerToVersion1NeedsNoCommandChannel)
{
    if (kV1Refused)
        GTEST_SKIP() << "this build's community is refused";
    const size_t before = settingsRequests("10.79.0.2");
    const SearchReport report = searchOnce(QStringLiteral("10.79.0.2"));
    EXPECT_EQ(report.order, (std::vector<std::string>{"display", "close"}));
    EXPECT_EQ(report.reply, kDeviceId);
    EXPECT_EQ(settingsRequests("10.79.0.2"), before);
    EXPECT_FALSE(log.contains("send v1 failed"));
}

TEST_F(ManualSearchTest, RoadsAfterARefusedVersion1)
{
    if (!kV1Refused)
        GTEST_SKIP() << "this build's community is the agent's";
    struct Case {
        const char* address;
        std::string reply;
        std::vector<std::string> logged;
        bool answers;  // the command channel answers
    };
    const Case cases[] = {
        {"10.79.0.2", kDeviceId, {"********send v1 failed----->", "send acl------>", "send v1------>"}, true},  // mode 3
        {"10.79.0.4", kDeviceId, {"send acl------>", "send v3------>", "send v3------>end"}, true},             // mode 4
        {"10.79.0.6", "", {"send acl------>"}, true},                                                         // mode 5
        {"10.79.0.5", kDeviceId, {"send fixed v3------>"}, false},  // the command channel never answers
        {"10.79.0.9", "", {"send fixed v3------>"}, false},         // nobody there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ShortClock caseClock{100, c.answers ? ShortClock::Deadlines::FullLength : ShortClock::Deadlines::Shortened};
        log.clear();
        kovrel_testing::RunnableTime timer;
        const SearchReport report = searchOnce(QString::fromLatin1(c.address));
        EXPECT_EQ(report.order, (std::vector<std::string>{"display", "close"}));
        EXPECT_EQ(report.reply, c.reply);
        EXPECT_TRUE(log.inOrder(c.logged));
        EXPECT_LT(timer.runnableMs(), kovrel_testing::scaledMs(30000));
    }
    // Mode 5: no query after the command channel.
    log.clear();
    searchOnce(QStringLiteral("10.79.0.6"));
    EXPECT_EQ(log.count("oid is "), 1u) << "only the version-1 query";
}

TEST_F(ManualSearchTest, RequestsReachTheThreadWhole)
{
    // A request made while a pass runs or pauses is served by the next pass.
    std::mutex mutex;
    std::vector<std::string> replies;
    ManualSearch search;
    QObject::connect(&search, &ManualSearch::sendDisplayUI, &search,
                     [&](std::vector<unsigned char> data) {
                         std::lock_guard<std::mutex> lock(mutex);
                         replies.emplace_back(data.begin(), data.end());
                     },
                     Qt::DirectConnection);
    const char* const addresses[] = {"10.79.0.6", "10.79.0.2", "10.79.0.6"};
    for (size_t i = 0; i < std::size(addresses); ++i) {
        search.search(QString::fromLatin1(addresses[i]));
        ASSERT_TRUE(kovrel_testing::waitForState("an answer to request " + std::to_string(i), [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return replies.size() > i;
        }, 30000, 1));
        QThread::msleep(i == 0 ? 250 : 0);
    }
    EXPECT_TRUE(kovrel_testing::waitForThreadEnd("the search thread ended", search, 30000));
    EXPECT_FALSE(search.getIsRunning());
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1], kDeviceId);
}

}  // namespace
