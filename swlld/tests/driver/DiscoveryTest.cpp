// Device discovery: probe bytes, reply parsers, model matching, USB search, and network search in private namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "lldscan/DriverTestEnv.h"
#include "device_model_table.h"
#include "discovery_probes.h"
#include "fakeusb/FakeUsb.h"
#include "lld_api.h"
#include "netns/NetNamespace.h"
#include "searchMFP.h"
#include "slpresponder/SlpResponder.h"
#include "testing/Waits.h"

namespace {

using driver_test::PrivateRoot;
using driver_test::SleepRecorder;
using Bytes = std::vector<unsigned char>;

// Checks device discovery from the bytes of the probes, through the reply parsers and the model
// table, up to whole searches started by lld_find_devices. USB searches see the devices of a
// FakeUsb, while network searches talk over a virtual link to a peer namespace that runs
// responders and captures what arrives. The namespace has to be entered before any test runs, and
// its outcome is kept in globals that let the network tests skip themselves. The typed probe
// constants serve twice, against the driver's builders and against the captured traffic.
bool g_private = false;
// Filled by enterNewNetworkNamespace for the skip message, so that a skipped test tells its
// reason.
std::string g_why;

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { g_private = kovrel_testing::enterNewNetworkNamespace(&g_why); }
};
// Registered during static initialisation, before RUN_ALL_TESTS, so SetUp runs ahead of the first
// test. GoogleTest owns the object, so it must not be deleted here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// strlen leaves out the terminator and stops at the first zero byte, so zeros that belong in a
// message have to come from the byte lists given to cat().
Bytes text(const char* s)
{
    return Bytes(s, s + strlen(s));
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The three probes, typed from their byte tables.
const Bytes kSlp = cat({{0x02, 0x06, 0x00, 0x00, 0x38, 0x20, 0x00, 0x00, 0x00, 0x00, 0x31, 0xCC, 0x00, 0x02},
                        text("en"),
                        {0x00, 0x00, 0x00, 0x17},
                        text("service:printer:raw-tcp"),
                        {0x00, 0x07},
                        text("DEFAULT"),
                        {0x00, 0x00, 0x00, 0x00}});
const Bytes kDnsSd = cat({{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 12},
                          text("_host-config"),
                          {4},
                          text("_udp"),
                          {5},
                          text("local"),
                          {0, 0x00, 0x21, 0x00, 0x01, 13},
                          text("_network-scan"),
                          {4},
                          text("_tcp"),
                          {5},
                          text("local"),
                          {0, 0x00, 0x21, 0x00, 0x01}});
const Bytes kSnmp = cat({{0x30, 0x26, 0x02, 0x01, 0x00, 0x04, 0x06},
                         text("public"),
                         {0xA0, 0x19, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C,
                          0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00}});

TEST(DiscoveryProbes, BytesOfTheThreeProbes)
{
    // The lengths guard the typed constants themselves. For kSlp the parts add up to 14 + 2 + 4 +
    // 23 + 2 + 7 + 4 = 56, so a slip in typing shows here before the driver is compared.
    ASSERT_EQ(kSlp.size(), 56u);
    ASSERT_EQ(kDnsSd.size(), 71u);
    ASSERT_EQ(kSnmp.size(), 40u);
    EXPECT_EQ(slpAttributeRequest(), kSlp);
    EXPECT_EQ(dnsSdQuery(), kDnsSd);
    EXPECT_EQ(snmpSysDescrRequest(), kSnmp);
}

// An SNMP response carrying sysDescr.0 = value.
Bytes snmpReply(const std::string& value, int lengthAdjust = 0)
{
    // Only the byte just before the value follows its size; the leading bytes are fixed. With
    // "PX8010" and an adjustment of 5 that byte says 11 while 6 bytes follow, which makes a reply
    // that claims more than the datagram holds.
    Bytes v = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x04,
               static_cast<unsigned char>(static_cast<int>(value.size()) + lengthAdjust)};
    v.insert(v.end(), value.begin(), value.end());
    return cat({{0x30, 0x30, 0x02, 0x01, 0x00, 0x04, 0x06}, text("public"), {0xA2, 0x20, 0x30, 0x1E, 0x06, 0x08}, v});
}

TEST(DiscoveryProbes, ReplyParsers)
{
    struct Case {
        const char* what;
        int kind;  // 0 SLP, 1 DNS-SD, 2 SNMP
        Bytes reply;
        std::string name;
    } cases[] = {
        {"slp model", 0, text("xx MDL:ZAZ3300 series;CMD:ESC;"), "ZAZ3300 series"},
        {"slp empty model", 0, text("MDL:;"), ""},
        {"slp no separator", 0, text("MDL:ZAZ3300"), ""},
        {"slp no key", 0, text("MODEL:ZAZ3300;"), ""},
        {"slp binary before", 0, cat({{0, 1, 2, 0}, text("MDL:A B;")}), "A B"},
        {"dns-sd model", 1, cat({{0, 0, 0x84, 0}, text("txt 1284STRID 1 \"DX2100 series\" more")}), "DX2100 series"},
        {"dns-sd quote too far", 1, text("1284STRID 1 \"0123456789012345678901234567890123456789\""), ""},
        {"dns-sd no closing quote", 1, text("1284STRID 1 \"DX2100"), ""},
        {"dns-sd no key", 1, text("1284STRID 2 \"DX2100\""), ""},
        {"snmp model", 2, snmpReply("PX8010 Network Scanner"), "PX8010 Network Scanner"},
        {"snmp cut at semicolon", 2, snmpReply("PX8010;extra"), "PX8010"},
        {"snmp first 32 bytes", 2, snmpReply(std::string(40, 'B')), std::string(32, 'B')},
        {"snmp value beyond the datagram", 2, snmpReply("PX8010", 5), ""},
        {"snmp zero length", 2, snmpReply("", 0), ""},
    };
    for (const Case& c : cases) {
        // The parsers take a plain char pointer, so each case works on its own writable copy.
        Bytes data = c.reply;
        char name[1024] = "untouched";
        char* d = reinterpret_cast<char*>(data.data());
        int len = static_cast<int>(data.size());
        int n = c.kind == 0   ? findPrintName(d, len, const_cast<char*>("MDL:"), name)
                : c.kind == 1 ? findPrintName_L(d, len, name)
                              : findPrintName_BX(d, len, name);
        // The result is the length of the name, 14 for "ZAZ3300 series", and 0 when no name is
        // accepted.
        EXPECT_EQ(n, static_cast<int>(c.name.size())) << c.what;
        // For a refused reply only the result of 0 is checked; what the buffer then holds is left
        // open.
        if (!c.name.empty()) {
            EXPECT_EQ(std::string(name), c.name) << c.what;
        }
    }
}

TEST(DiscoveryMatching, ReportedNamesAgainstTheModelTable)
{
    searchMFP search;
    // Selector 255 accepts models of different platforms, another value only its own. Platform 18
    // rows store the table's spelling, so "px8020 rev 2" becomes "PX8020", while the other matches
    // keep the reported text. The last row has its model after 70 characters: it still matches,
    // though the stored name ends after 63.
    struct Case {
        std::string reported;
        UINT8 selector;
        int match;
        UINT8 platform;
        std::string stored;
    } cases[] = {
        {"ZAZ3300 series", 255, 1, 11, "ZAZ3300 series"},
        {"Kovrel zaz3300 scanner", 255, 1, 11, "Kovrel zaz3300 scanner"},
        {"ZAZ3300", 11, 1, 11, "ZAZ3300"},
        {"ZAZ3300", 13, 0, 0, ""},
        {"MV3010 series", 255, 0, 0, ""},  // a USB-only model
        {"PX8010 Network Scanner", 255, 1, 18, "PX8010"},
        {"px8020 rev 2", 18, 1, 18, "PX8020"},
        {"PX8020", 19, 0, 0, ""},  // no example model of platform 19
        {"DX2100 series", 2, 1, 2, "DX2100 series"},
        {std::string(70, 'Q') + "RV470LQN series", 255, 1, 13, std::string(63, 'Q')},
    };
    for (const Case& c : cases) {
        tagDevice dev;
        memset(&dev, 0, sizeof dev);
        std::string reported = c.reported;
        EXPECT_EQ(search.isSupportNetScanner(&reported[0], c.selector, &dev), c.match) << c.reported;
        // Rows without a match carry placeholder values for platform and name, so nothing more is
        // compared.
        if (!c.match)
            continue;
        EXPECT_EQ(dev.platform, c.platform) << c.reported;
        EXPECT_EQ(std::string(dev.name), c.stored) << c.reported;
        EXPECT_EQ(dev.connection, LLD_CONNECTION_NET);
        EXPECT_EQ(dev.vid, 0);
    }
    char bx[] = "PX8010 Network Scanner";
    EXPECT_EQ(isSupportScanner(bx, 18), 1);
    EXPECT_EQ(isSupportScanner(bx, 19), 0);
    // Eight bytes hold seven characters and the terminator, just enough for "RV6194L".
    char name[8];
    EXPECT_EQ(searchMFP::getUSBDeviceName(kKovrelVendorId, 0xA488, name, sizeof name), 1);
    EXPECT_STREQ(name, "RV6194L") << "cut to len - 1";
    EXPECT_EQ(searchMFP::getUSBDeviceName(kKovrelVendorId, 0xFFFF, name, sizeof name), 0);
    EXPECT_EQ(searchMFP::getUSBDeviceName(kKovrelVendorId, 0xA488, nullptr, 8), 0);
}

// The example models are those of the application's registry, which lists
// platforms 1 to 14 and 18 (scanapp_common_model_tables checks the rows one by
// one); platforms 15, 16 and 19 have protocol rules but no example model.
TEST(DiscoveryMatching, ModelTableCoversTheRegistryPlatforms)
{
    std::set<int> platforms;
    int rows = 0;
    // An empty name ends the table, and the row limit keeps the loop inside the array if no such
    // row exists.
    for (; rows < kMaxDeviceInfoRows && s_deviceInfo[rows].name[0] != '\0'; ++rows) {
        const tagDeviceInfo& row = s_deviceInfo[rows];
        platforms.insert(row.platform);
        if (row.platform == 18 || row.platform == 19) {
            EXPECT_EQ(row.vid, 0) << row.name;
            EXPECT_TRUE(row.netFlag) << row.name;
        } else {
            EXPECT_EQ(row.vid, kKovrelVendorId) << row.name;
        }
    }
    // At least one row must stay free as the end mark, so a table filled to the last row fails
    // here.
    EXPECT_LT(rows, kMaxDeviceInfoRows);
    EXPECT_EQ(platforms, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18}));
}

// Gives each test a new private root, an empty set of USB devices and a recorder for the driver's
// sleeps, so nothing carries over from one search to the next.
class UsbDiscovery : public ::testing::Test {
protected:
    PrivateRoot root;
    SleepRecorder sleeps;
    kovrel_testing::FakeUsb fake;

    // Returns the device by reference so that a test can add a fault to it, such as openFails or
    // serialTimeouts, before the search.
    kovrel_testing::FakeUsbDevice& add(UINT16 pid, UINT8 bus, UINT8 address, const std::string& serial)
    {
        kovrel_testing::FakeUsbDevice& d = fake.addDevice(kKovrelVendorId, pid, bus, address);
        d.serial = serial;
        d.interfaces.push_back(kovrel_testing::scannerInterface());
        return d;
    }
};

TEST_F(UsbDiscovery, FindsSupportedDevicesInBusOrder)
{
    add(0x0B01, 1, 4, "");                      // ZAZ3300, no serial
    add(0x0701, 1, 5, "ABC");                   // FD2100
    fake.addDevice(0x1234, 0x5678, 1, 6);       // not ours
    add(0xA488, 2, 3, "").openFails = true;     // cannot be opened: not listed
    add(0x275F, 2, 9, "").descriptorFails = true;
    add(0x0C01, 3, 1, "S1").serialTimeouts = 1;  // KT1210, serial after a retry
    add(0x0901, 3, 2, std::string(40, 'Z'));     // a long serial: the address is cut to 29 characters

    // Seven devices are added and three drop out: the foreign vendor, the one that fails to open
    // and the one without a descriptor.
    ASSERT_EQ(lld_find_devices(255, 1), 4);
    tagDevice list[8];
    // The pattern marks bytes the call does not write. Without it the checks for zeroed reserved
    // bytes and for the untouched fifth record could pass by chance.
    memset(list, 0x77, sizeof list);
    ASSERT_EQ(lld_get_devices_list(list, 8), 4);
    // A device without a serial is addressed by bus and address in three digits each, one with a
    // serial by "usbs:" and the serial. The null address belongs to the long serial, whose length
    // is checked after the loop.
    struct Want {
        const char* name;
        const char* address;
        UINT8 platform;
    } want[] = {{"ZAZ3300", "usb:001:004", 11},
                {"FD2100", "usbs:ABC", 7},
                {"KT1210", "usbs:S1", 12},
                {"KT9010", nullptr, 9}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(list[i].name, want[i].name);
        if (want[i].address != nullptr) {
            EXPECT_STREQ(list[i].address, want[i].address);
        }
        EXPECT_EQ(list[i].platform, want[i].platform);
        EXPECT_EQ(list[i].connection, LLD_CONNECTION_USB);
        EXPECT_EQ(list[i].vid, kKovrelVendorId);
        for (UINT8 b : list[i].reserved)
            ASSERT_EQ(b, 0) << "reserved bytes are written as zero";
    }
    // The prefix and the serial would need 5 + 40 = 45 characters.
    EXPECT_EQ(strlen(list[3].address), 29u);
    // The single serial timeout of KT1210 costs one sleep of 1000; no other device makes the
    // driver wait.
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>{1000});
    EXPECT_EQ(list[4].name[0], 0x77) << "records beyond the count are not written";

    // A short array receives the first devices in order, and the result counts the records
    // written, not the four found.
    tagDevice two[2];
    EXPECT_EQ(lld_get_devices_list(two, 2), 2);
    EXPECT_STREQ(two[1].name, "FD2100");
    EXPECT_EQ(lld_get_devices_list(two, 2), 2) << "the list can be read again";
}

TEST_F(UsbDiscovery, SelectorRestrictsThePlatform)
{
    add(0x0B01, 1, 4, "");
    add(0x0701, 1, 5, "");
    EXPECT_EQ(lld_find_devices(7, 1), 1);
    tagDevice one;
    ASSERT_EQ(lld_get_devices_list(&one, 1), 1);
    EXPECT_STREQ(one.name, "FD2100");
    // A search without a match also replaces the earlier result, so the list is empty afterwards.
    EXPECT_EQ(lld_find_devices(13, 1), 0);
    EXPECT_EQ(lld_get_devices_list(&one, 1), 0);
}

// ---- Network search in private namespaces ----

std::string hex(const Bytes& b)
{
    // Lower-case digits, two per byte: 0xA0 gives "a0". The capture and the expected probes both
    // go through here, so they compare as text.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Records every UDP datagram that arrives on an interface: "family port hex" lines.
void sniff(const std::string& ifName, const std::string& file, const std::atomic<bool>& stop,
           std::atomic<bool>& capturing)
{
    // With SOCK_DGRAM a packet socket delivers packets without the link header, so pkt[0] is the
    // first byte of the IP header.
    int fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(ifName.c_str()));
    bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll);
    // Wakes recvfrom every 100 ms, so the stop flag is noticed even on a quiet link.
    struct timeval tv = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::ofstream out(file);
    // Set only after the bind, because the peer waits for this flag before it reports ready and
    // the first probe must not be missed.
    capturing.store(true);
    while (!stop.load()) {
        unsigned char pkt[65536];
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Skips timeouts and the packets this side sends itself, so the responders' replies do not
        // enter the capture.
        if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING)
            continue;
        size_t ip = 0;
        int family = 0;
        if (ntohs(from.sll_protocol) == ETH_P_IP && n > 20 && pkt[9] == 17) {
            family = 4;
            // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes,
            // and header options make it longer.
            ip = static_cast<size_t>((pkt[0] & 0x0F) * 4);
        } else if (ntohs(from.sll_protocol) == ETH_P_IPV6 && n > 48 && pkt[6] == 17) {
            family = 6;
            // The IPv6 header has a fixed 40 bytes. A packet with extension headers has another
            // value in byte 6 and is passed over.
            ip = 40;
        } else {
            continue;
        }
        // The destination port, high byte first: 0x01 and 0xAB give 256 + 171 = 427.
        int port = (pkt[ip + 2] << 8) | pkt[ip + 3];
        Bytes payload(pkt + ip + 8, pkt + n);
        // endl flushes each line, which lets the test poll the file while the capture is still
        // running.
        out << family << ' ' << port << ' ' << hex(payload) << std::endl;
    }
    close(fd);
}

// The payloads of the UDP datagrams a capture holds, by IP version and port, those to the probes' ports only.
std::map<std::pair<int, int>, std::vector<std::string>> capturedProbes(const std::string& capture)
{
    std::map<std::pair<int, int>, std::vector<std::string>> sent;
    std::ifstream in(capture);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int family = 0, port = 0;
        std::string payload;
        fields >> family >> port >> payload;
        // Other UDP traffic on the link is dropped here, so it cannot disturb the counts of sends.
        if (port == 427 || port == 5353 || port == 161)
            sent[{family, port}].push_back(payload);
    }
    return sent;
}

// Paths chosen by the test and handed to the peer body. The capture is how the test learns what
// arrived at the peer's end.
struct PeerFiles {
    std::string capture;
    std::string snmpConf;
    std::string snmpPersist;
};

// Peer body: SLP on 10.77.0.3 and its link-local address, DNS-SD on 10.77.0.4,
// the real snmpd on the primary address 10.77.0.2, and a capture of every probe.
int responderPeer(kovrel_testing::PeerNamespace& peer, const PeerFiles& files)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> capturing{false};
    std::thread sniffer(sniff, "vethd1", files.capture, std::cref(stop), std::ref(capturing));

    pid_t snmpd = fork();
    if (snmpd == 0) {
        // Set after the fork, so only snmpd sees these variables.
        setenv("SNMP_PERSISTENT_DIR", files.snmpPersist.c_str(), 1);
        setenv("MIBS", "", 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("snmpd", "snmpd", "-f", "-Lo", "-C", "-c", files.snmpConf.c_str(), nullptr);
        // Reached only if snmpd could not be started. _exit leaves without flushing the streams or
        // running the exit handlers copied from the parent; the wait below then times out and the
        // body returns 3.
        _exit(127);
    }
    // snmpd serves once it holds UDP port 161.
    const bool up = kovrel_testing::waitForState("snmpd holding UDP port 161", [] {
        int probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(161);
        // While the port is free this bind succeeds, so "held" needs both the failure and
        // EADDRINUSE. Another error, such as a missing privilege, does not count as snmpd being
        // up.
        const bool held = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        // Closed on each round, or the probe socket itself would keep snmpd from taking the port.
        close(probe);
        return held;
    }, 5000, 50);

    Bytes slpReply = cat({{0x02, 0x07, 0, 0, 40, 0, 0, 0, 0, 0, 0x31, 0xCC, 0, 2}, text("en"),
                          text("(1284DeviceID=MFG:Kovrel;MDL:ZAZ3300 series;CMD:SCAN;)")});
    // The literal is split after \x1a because a hex escape takes every hex digit that follows, and
    // "1284" would become part of it.
    Bytes dnsReply = cat({{0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0}, text("\x1a" "1284STRID 1 \"DX2100 series\"")});
    // SLP answers IPv4 from 10.77.0.3 and IPv6 from the link-local address;
    // the DNS-SD responder answers from 10.77.0.4.
    kovrel_testing::SlpResponder slp;
    kovrel_testing::SlpResponder::Options slpOptions;
    slpOptions.answerFrom4 = "10.77.0.3";
    slpOptions.interface6 = "vethd1";
    slpOptions.replies = {slpReply};
    kovrel_testing::SlpResponder dns;
    kovrel_testing::SlpResponder::Options dnsOptions;
    dnsOptions.port = 5353;
    dnsOptions.answerFrom4 = "10.77.0.4";
    dnsOptions.replies = {dnsReply};
    std::string why;
    const bool answering = slp.start(slpOptions, &why) && dns.start(dnsOptions, &why);
    // The capture has to run before ready(), or the first send of a probe could be missing and the
    // count of two would fail.
    kovrel_testing::waitForState("the capture running", [&capturing] { return capturing.load(); }, 5000, 1);
    peer.ready();
    while (!kovrel_testing::PeerNamespace::stopRequested())
        usleep(20000);
    // The flag comes before the join, as the sniffer leaves its loop only when it sees it. The
    // join must come before the atomics it refers to go out of scope.
    stop.store(true);
    sniffer.join();
    slp.stop();
    dns.stop();
    kill(snmpd, SIGTERM);
    int status = 0;
    // Collects the ended snmpd, so that no zombie process is left and the body returns only after
    // it is gone.
    waitpid(snmpd, &status, 0);
    return up && answering ? 0 : 3;
}

TEST(NetworkDiscovery, AllProbesFindTheirResponders)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    kovrel_testing::TempDir work("swlld-discovery");
    // Declared before the peer, whose body refers to it, so it is destroyed later than the peer.
    PeerFiles files{work.file("capture.txt"), work.file("snmpd.conf"), work.file("persist")};
    mkdir(files.snmpPersist.c_str(), 0700);
    ASSERT_TRUE(kovrel_testing::writeFile(
        files.snmpConf, "agentAddress udp:161,udp6:161\nrocommunity public\nsysDescr PX8010 Network Scanner\n"));

    kovrel_testing::PeerNamespace peer;
    kovrel_testing::PeerNamespace::Link link;
    link.localName = "vethd0";
    link.peerName = "vethd1";
    link.localAddresses = {"10.77.0.1/24"};
    // One address for each protocol, so the address of a listed device tells which probe found it.
    link.peerAddresses = {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24"};
    std::string why;
    ASSERT_TRUE(peer.start(link, [&files](kovrel_testing::PeerNamespace& p) { return responderPeer(p, files); }, &why))
        << why;

    // One scanner on USB as well: it is listed before the network devices.
    PrivateRoot root;
    kovrel_testing::FakeUsb fake;
    fake.addDevice(kKovrelVendorId, 0x0701, 1, 4).interfaces.push_back(kovrel_testing::scannerInterface());

    // The 3 asks for USB and network together; the USB tests pass 1 and the IPv4 test below passes
    // 2.
    int found = lld_find_devices(255, 3);
    std::vector<searchMFP::ProbeRecord> probes = searchDev.lastProbes();
    // The probes each sent twice, as the peer sees them: its capture may still be behind the search, so the peer is
    // stopped once every probe's two sends are in it.
    struct Want {
        int family;
        int port;
        // Refers to the global probe constants, which outlive the table.
        const Bytes& probe;
    } wants[] = {{4, 427, kSlp}, {4, 5353, kDnsSd}, {4, 161, kSnmp}, {6, 427, kSlp}, {6, 161, kSnmp}};
    EXPECT_TRUE(kovrel_testing::waitForState("the peer's capture of two sends of each probe", [&] {
        const std::map<std::pair<int, int>, std::vector<std::string>> sent = capturedProbes(files.capture);
        return std::all_of(std::begin(wants), std::end(wants), [&sent](const Want& w) {
            const auto it = sent.find({w.family, w.port});
            return it != sent.end() && it->second.size() >= 2;
        });
    }));
    // After the stop the sniffer has been joined, so the capture read further down is final.
    EXPECT_EQ(peer.stop(), 0) << "snmpd and the responders came up in the peer";

    // Five probe threads: DNS-SD, SNMP and SLP on IPv4, SNMP and SLP on IPv6.
    std::multiset<std::pair<int, int>> kinds;
    // A multiset keeps duplicates, so a probe started twice would show as well as a missing one.
    for (const auto& p : probes)
        kinds.insert({p.family, p.selector});
    EXPECT_EQ(kinds, (std::multiset<std::pair<int, int>>{
                         {AF_INET, 2}, {AF_INET, 18}, {AF_INET, 255}, {AF_INET6, 18}, {AF_INET6, 255}}));

    // Must end the test on failure, because list[0] is read next.
    ASSERT_GE(found, 1);
    // One record more than found, so a list longer than the reported count would show in the
    // result.
    std::vector<tagDevice> list(static_cast<size_t>(found) + 1);
    ASSERT_EQ(lld_get_devices_list(list.data(), static_cast<UINT8>(list.size())), found);
    EXPECT_EQ(list[0].connection, LLD_CONNECTION_USB);
    EXPECT_STREQ(list[0].name, "FD2100");
    // Keyed by address, so two entries with one address would merge here; the check of found below
    // is what catches them.
    std::map<std::string, std::pair<std::string, int>> byAddress;
    for (int i = 1; i < found; ++i) {
        EXPECT_EQ(list[static_cast<size_t>(i)].connection, LLD_CONNECTION_NET);
        byAddress[list[static_cast<size_t>(i)].address] = {list[static_cast<size_t>(i)].name,
                                                           list[static_cast<size_t>(i)].platform};
    }
    // If an address is missing, operator[] adds an empty entry and the comparison fails without a
    // crash.
    EXPECT_EQ(byAddress["10.77.0.2"], (std::pair<std::string, int>{"PX8010", 18})) << "SNMP";
    EXPECT_EQ(byAddress["10.77.0.3"], (std::pair<std::string, int>{"ZAZ3300 series", 11})) << "SLP";
    EXPECT_EQ(byAddress["10.77.0.4"], (std::pair<std::string, int>{"DX2100 series", 2})) << "DNS-SD";
    int linkLocal = 0;
    for (const auto& entry : byAddress) {
        // rfind with position 0 tests only the start of the string, so this picks the link-local
        // IPv6 addresses.
        if (entry.first.rfind("fe80::", 0) == 0) {
            ++linkLocal;
            // A link-local address is usable only together with its interface, here the test's own
            // end of the link.
            EXPECT_NE(entry.first.find("%vethd0"), std::string::npos) << entry.first;
            EXPECT_EQ(entry.second.first, "ZAZ3300 series");
        }
    }
    EXPECT_EQ(linkLocal, 1) << "SLP over IPv6";
    // 1 on USB, 3 on IPv4 and 1 link-local address make 5.
    EXPECT_EQ(found, 5) << "one USB device; the two sends of each probe and both probe kinds at one address collapse";

    // What went over the wire equals the probe bytes, two sends each.
    std::map<std::pair<int, int>, std::vector<std::string>> sent = capturedProbes(files.capture);
    for (const Want& w : wants) {
        // A probe that never arrived gives an empty list here and fails the count.
        const std::vector<std::string>& got = sent[{w.family, w.port}];
        EXPECT_EQ(got.size(), 2u) << "IPv" << w.family << " port " << w.port;
        for (const std::string& p : got)
            EXPECT_EQ(p, hex(w.probe)) << "IPv" << w.family << " port " << w.port;
    }
    // The loop above looks up only the listed pairs, so operator[] cannot have created this one.
    EXPECT_TRUE(sent.count({6, 5353}) == 0) << "no DNS-SD probe over IPv6";
}

TEST(NetworkDiscovery, DnsSdSelectorNeedsIPv4)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    kovrel_testing::PeerNamespace peer;
    // No addresses are given to either end, which leaves the link without IPv4.
    kovrel_testing::PeerNamespace::Link link;
    link.localName = "vethv0";
    link.peerName = "vethv1";
    std::string why;
    ASSERT_TRUE(peer.start(
        link,
        [](kovrel_testing::PeerNamespace& p) {
            // The peer only keeps the link up and answers nothing, since the search should not
            // send a probe at all.
            p.ready();
            while (!kovrel_testing::PeerNamespace::stopRequested())
                usleep(20000);
            return 0;
        },
        &why))
        << why;
    // Selector 2 leaves DNS-SD as the only candidate, and that probe is sent over IPv4 alone.
    EXPECT_EQ(lld_find_devices(2, 2), 0);
    EXPECT_TRUE(searchDev.lastProbes().empty()) << "an IPv6-only host starts no DNS-SD probe";
    peer.stop();
}

}  // namespace
