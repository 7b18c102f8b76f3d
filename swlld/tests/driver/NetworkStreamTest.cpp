// The TCP transport and network opens against the scanner simulator, inside a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "CNetworkStream.h"
#include "CTScanner_A3.h"
#include "lldscan/DriverTestEnv.h"
#include "lld_api.h"
#include "netns/NetNamespace.h"
#include "scansim/ScanSim.h"
#include "testing/Waits.h"

namespace {

using driver_test::PrivateRoot;
using driver_test::SleepOnlyClock;
using driver_test::SleepRecorder;
using scansim::Dialect;
using scansim::Fault;
using scansim::Scenario;
using scansim::ScanSim;

// The whole program runs in a network namespace of its own, so the fixed
// scanner ports on 127.0.0.1 are private to it.
bool g_private = false;
std::string g_why;

class PrivateNetwork : public ::testing::Environment {
public:
    // Runs once, before the first test, so the sockets the tests open belong to the new namespace.
    // A failure is only noted here; the tests that need the network then skip themselves with the
    // reason.
    void SetUp() override { g_private = kovrel_testing::enterNewNetworkNamespace(&g_why); }
};
// The variable exists for its initialiser, which registers the environment before main starts the
// tests. GoogleTest owns the object and deletes it, so nothing here may.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// ahead of the first socket. In a helper it would leave only the helper, and the test would go on
// to use the fixed ports outside a private namespace.
#define REQUIRE_PRIVATE_NETWORK() \
    if (!g_private)               \
    GTEST_SKIP() << "no private network namespace: " << g_why

tagDevice netRecord(const char* address, UINT8 platform, const char* name = "RV5120LQ")
{
    tagDevice dev;
    memset(&dev, 0, sizeof dev);
    snprintf(dev.name, sizeof dev.name, "%s", name);
    snprintf(dev.address, sizeof dev.address, "%s", address);
    dev.connection = LLD_CONNECTION_NET;
    dev.platform = platform;
    return dev;
}

// lstat does not follow links, so a symbolic link counts as existing even if its target does not.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(NetworkOpen, EachPlatformReachesItsPort)
{
    REQUIRE_PRIVATE_NETWORK();
    PrivateRoot root;
    ScanSim packet(Dialect::Packet32, Scenario());
    ASSERT_TRUE(packet.start("127.0.0.1", 9200));
    struct Case {
        UINT8 platform;
        const char* name;
    } cases[] = {{7, "FD7700 Scanner"}, {11, "RV5120LQ"}, {13, "RV5130LQ"}, {14, "RV6100"},
                 {15, "RV5150LQ"},     {1, "KV1020"},    {9, "KV9900"},    {10, "QE7410"},
                 {12, "KV1210"},       {16, "KV1610"}};
    // The simulator's count runs on over the whole table, so the target grows by one per platform:
    // the third one waits for 3 connections. Waiting is needed because a connect can finish in the
    // kernel before the simulator has accepted it.
    int expected = 0;
    for (const Case& c : cases) {
        tagDevice dev = netRecord("127.0.0.1", c.platform, c.name);
        DeviceHandle handle = nullptr;
        ASSERT_EQ(lld_open_device(&dev, &handle), 0) << int(c.platform);
        ++expected;
        EXPECT_TRUE(packet.waitForConnections(expected, 20000)) << int(c.platform);
        EXPECT_EQ(lld_close_device(handle), 0);
    }

    // Platforms outside 1 and 7 to 16 use port 23010.
    ScanSim other(Dialect::Packet32, Scenario());
    ASSERT_TRUE(other.start("127.0.0.1", 23010));
    for (UINT8 platform : {2, 18, 19}) {
        tagDevice dev = netRecord("127.0.0.1", platform);
        // The stream is opened directly because lld_open_device has no scanner class for these
        // platforms; LldApiTest gets 14 for them with a USB record.
        CNetworkStream stream;
        EXPECT_EQ(stream.Open(&dev), 0) << int(platform);
        stream.Close();
    }
    EXPECT_TRUE(other.waitForConnections(3, 20000));
    // The count on 9200 has not moved, so none of the three went to the wrong port.
    EXPECT_EQ(packet.connections(), expected);
}

TEST(NetworkOpen, A3MarksTheDeviceInUseWhileOpen)
{
    REQUIRE_PRIVATE_NETWORK();
    PrivateRoot root;
    SleepRecorder sleeps;
    ScanSim sim(Dialect::A3, Scenario());
    ASSERT_TRUE(sim.start("127.0.0.1", 9200));
    tagDevice dev = netRecord("127.0.0.1", 11, "RV6172LQ");
    std::string marker = root.tmp(".RV6172LQ_127001_inUse");
    DeviceHandle handle = nullptr;
    ASSERT_EQ(lld_open_device(&dev, &handle), 0);
    EXPECT_TRUE(exists(marker));
    EXPECT_TRUE(sleeps.sleeps().empty());
    EXPECT_EQ(lld_close_device(handle), 0);
    EXPECT_FALSE(exists(marker));

    // A marker left behind by a use that never closed: wait 2 s, then go on.
    ASSERT_TRUE(kovrel_testing::writeFile(marker, ""));
    ASSERT_EQ(lld_open_device(&dev, &handle), 0);
    // The recorder has been running since the start of the test, so a single entry also shows that
    // the first open, which found no marker, did not wait.
    EXPECT_EQ(sleeps.sleeps(), std::vector<UINT32>{2000});
    EXPECT_TRUE(exists(marker));
    lld_close_device(handle);
}

TEST(NetworkOpen, MarkerNamesStayInTheTemporaryFolder)
{
    PrivateRoot root;
    std::string tmp = root.tmp();
    // Spaces, colons and slashes are dropped, and so are dots outside the last form. A name with
    // nothing left, such as "..", falls back to RV318 and an empty address to usb123456. An
    // address with an "&pid" part keeps only the text from there to the next "#", where dots stay:
    // "&pid/../.." becomes "&pid....".
    struct Case {
        const char* name;
        const char* address;
        std::string want;
    } cases[] = {
        {"RV6140LQ Series", "usb:001:005", tmp + "/.RV6140LQSeries_usb001005_inUse"},
        {"", "usb:001:005", tmp + "/.RV318_usb001005_inUse"},
        {"RV6172LQ", "192.168.1.20", tmp + "/.RV6172LQ_192168120_inUse"},
        {"../../etc/passwd", "10.0.0.1", tmp + "/.etcpasswd_10001_inUse"},
        {"..", "", tmp + "/.RV318_usb123456_inUse"},
        {"A", "usb#vid_7d5c&pid_a101#{x}", tmp + "/.A_&pid_a101_inUse"},
        {"A", "x&pid/../..#{", tmp + "/.A_&pid...._inUse"},
    };
    for (const Case& c : cases) {
        std::string path = CTScanner_A3::MarkerPath(c.name, c.address);
        EXPECT_EQ(path, c.want) << c.name << " " << c.address;
        // The search starts behind the folder and its slash, so a slash found here would mean that
        // the name reaches into another folder.
        EXPECT_EQ(path.find('/', tmp.size() + 1), std::string::npos) << path;
    }
}

TEST(NetworkStream, PeerThatClosesAfterTenOfTwentyBytes)
{
    REQUIRE_PRIVATE_NETWORK();
    Scenario s;
    // On connect the peer sends the first 10 of these 20 bytes and then closes.
    s.onConnect = Fault{Fault::ShortThenClose, 10, std::vector<uint8_t>(20, 0x5A)};
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start("127.0.0.1", 9200));
    tagDevice dev = netRecord("127.0.0.1", 11);
    {
        CNetworkStream stream;
        ASSERT_EQ(stream.Open(&dev), 0);
        char buffer[20];
        UINT32 done = 0;
        EXPECT_EQ(stream.Read(buffer, 20, &done), 0);
        EXPECT_EQ(done, 10u);
        EXPECT_EQ(buffer[9], 0x5A);
    }
    CNetworkStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    char buffer[20];
    // The same short answer is an error when the caller passes no count, since it could not learn
    // that only 10 bytes came. With a count, as above, the result is 0 and the count tells.
    EXPECT_EQ(stream.Read(buffer, 20), 2);
}

TEST(NetworkStream, WritesAndReadsAndTheirFailures)
{
    REQUIRE_PRIVATE_NETWORK();
    Scenario s;
    s.status[0] = 2;
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start("127.0.0.1", 9200));
    tagDevice dev = netRecord("127.0.0.1", 11);
    CNetworkStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    unsigned char lock[12] = {0x01, 0x50, 0x53, 0x41, 0, 0, 0, 0, 0, 0, 0, 0};
    UINT32 done = 0;
    ASSERT_EQ(stream.Write(reinterpret_cast<char*>(lock), 12, &done), 0);
    EXPECT_EQ(done, 12u);
    unsigned char reply[12];
    ASSERT_EQ(stream.Read(reinterpret_cast<char*>(reply), 12), 0);
    EXPECT_EQ(reply[4], 0x80);
    // This is the 2 put into the scenario's status above, so the reply carries the simulator's
    // state and not just a fixed pattern.
    EXPECT_EQ(reply[6], 2);
    ASSERT_TRUE(sim.waitForRequests(1, 20000));
    EXPECT_EQ(sim.requests()[0].header, std::vector<uint8_t>(lock, lock + 12));

    // The peer goes away: writes fail with 1 and raise no signal.
    sim.stop();
    // A write after the peer has gone can still succeed, because the kernel only buffers the data
    // and learns of the closed connection later. So 1 MiB is sent up to 20 times, until a write
    // fails. An unhandled SIGPIPE would end the test program in this loop.
    std::vector<char> big(1 << 20, 1);
    int result = 0;
    for (int i = 0; i < 20 && result == 0; ++i)
        result = stream.Write(big.data(), static_cast<UINT32>(big.size()));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(stream.SetMFPTimeOut(30), 0);
    // The timeout is set in seconds and kept in milliseconds.
    EXPECT_EQ(stream.timeoutMs(), 30000);
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(stream.Close(), 0) << "closing a closed stream";
}

TEST(NetworkStream, SilentPeerTimesOut)
{
    REQUIRE_PRIVATE_NETWORK();
    Scenario s;
    s.onConnect = Fault{Fault::Silent, 0, {}};
    ScanSim sim(Dialect::A3, s);
    ASSERT_TRUE(sim.start("127.0.0.1", 9200));
    tagDevice dev = netRecord("127.0.0.1", 11);
    CNetworkStream stream;
    ASSERT_EQ(stream.Open(&dev), 0);
    stream.SetMFPTimeOut(1);
    char buffer[12];
    UINT32 done = 99;
    // A receive that times out gives 1, unlike the 2 for a peer that closes partway through a read
    // without a count.
    EXPECT_EQ(stream.Read(buffer, 12, &done), 1);
    EXPECT_EQ(done, 99u) << "done is not written on a failed receive";
}

TEST(NetworkStream, UnresolvableHostIsTriedThreeTimes)
{
    REQUIRE_PRIVATE_NETWORK();
    SleepRecorder sleeps;
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on whatever
    // machine runs this.
    tagDevice dev = netRecord("scanner.invalid", 11);
    CNetworkStream stream;
    EXPECT_EQ(stream.Open(&dev), 1);
    // The waits lie between the tries and grow: 1000 ms after the first, 2000 ms after the second,
    // none after the third.
    EXPECT_EQ(sleeps.sleeps(), (std::vector<UINT32>{1000, 2000}));
    EXPECT_EQ(tcp_connect("scanner.invalid", "9200"), -1);
}

TEST(NetworkStream, RefusedConnectIsRetriedWithinTheTimeLimit)
{
    REQUIRE_PRIVATE_NETWORK();
    SleepOnlyClock sleeps;
    tagDevice dev = netRecord("127.0.0.1", 18);  // nobody listens on 23010
    CNetworkStream stream;
    EXPECT_EQ(stream.Open(&dev), 1);
    std::vector<UINT32> got = sleeps.sleeps();
    // Unlike the name lookup, the last try is followed by a wait as well, so 12 tries leave 12
    // entries.
    EXPECT_EQ(got, std::vector<UINT32>(12, 1000)) << "12 tries, 1000 ms apart";

    // A short limit: 1000 ms gives 2 tries 500 ms apart.
    SleepOnlyClock shortLimit;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(23010);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Calls the connect helper directly to choose the limit: 1000 ms in steps of 500 ms gives two
    // waits, and then -1.
    EXPECT_EQ(socket_connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to, 1000), -1);
    EXPECT_EQ(shortLimit.sleeps(), (std::vector<UINT32>{500, 500}));
    close(fd);
}

// Peer body: a scanner simulator on [::]:9200 inside the peer namespace. Asked to stop, it first waits until it
// has taken in a connection: the stream's connect is done once the kernel has it, before the simulator took it.
int simulatorPeer(kovrel_testing::PeerNamespace& peer)
{
    ScanSim sim(Dialect::A3, Scenario());
    // "::" takes connections on the IPv6 addresses of the peer namespace, including the link-local
    // one given to its end of the link. The return values 1 (no start) and 2 (no connection seen)
    // reach the test through peer.stop().
    if (!sim.start("::", 9200))
        return 1;
    // Reported only once the simulator listens, so that the test does not connect too early.
    peer.ready();
    while (!kovrel_testing::PeerNamespace::stopRequested())
        usleep(20000);
    const bool saw = kovrel_testing::waitForState("the peer's simulator took the connection in",
                                                  [&sim] { return sim.connections() >= 1; });
    sim.stop();
    return saw ? 0 : 2;
}

TEST(NetworkStream, LinkLocalAddressWithoutZoneIsTriedPerScope)
{
    REQUIRE_PRIVATE_NETWORK();
    kovrel_testing::PeerNamespace peer;
    kovrel_testing::PeerNamespace::Link link;
    link.localName = "vethll0";
    link.peerName = "vethll1";
    link.localAddresses = {"fe80::77:1/64"};
    link.peerAddresses = {"fe80::77:2/64"};
    std::string why;
    ASSERT_TRUE(peer.start(link, simulatorPeer, &why)) << why;
    int ids[kMaxIPv6ScopeIds];
    int count = getIPv6ScopeId(ids);
    ASSERT_GE(count, 1);
    {
        SleepOnlyClock sleeps;
        // The address carries no "%zone" part, and a link-local address alone does not say which
        // interface to use. The stream therefore has to go through the scope ids itself after the
        // plain connect has used up its tries.
        tagDevice dev = netRecord("fe80::77:2", 11);
        CNetworkStream stream;
        EXPECT_EQ(stream.Open(&dev), 0);
        EXPECT_GE(sleeps.sleeps().size(), 12u) << "the zone-less connect is tried first";
        stream.Close();
    }
    EXPECT_EQ(peer.stop(), 0) << "the peer saw the connection";
}

// An SLP responder on 127.0.0.1:427 that sends the given replies to each
// request, from its own socket or, with answerFrom, from another host's.
// With floodEvery it goes on sending them to the asker at that pace (for at
// most kFloodLimit), as a busy network of other devices would.
class SlpResponder {
public:
    // Far longer than the 1 s that a name query waits, so a query that ends properly finds the
    // flood still running, while a hanging one is released in the end.
    static constexpr std::chrono::seconds kFloodLimit{20};

    explicit SlpResponder(std::vector<std::string> replies, const char* answerFrom = nullptr,
                          std::chrono::milliseconds floodEvery = std::chrono::milliseconds(0))
        : m_replies(std::move(replies))
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(427);
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        // A constructor cannot use ASSERT, so the outcome is kept for the test to check through
        // bound().
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        m_answerFd = m_fd;
        if (answerFrom != nullptr) {
            m_answerFd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in other{};
            // The port stays 0, so the kernel picks one; what matters is that the replies come
            // from another address.
            other.sin_family = AF_INET;
            inet_pton(AF_INET, answerFrom, &other.sin_addr);
            m_bound = m_bound && bind(m_answerFd, reinterpret_cast<sockaddr*>(&other), sizeof other) == 0;
        }
        const long tick = floodEvery.count() > 0 ? floodEvery.count() : 100;
        // The receive timeout sets the pace of the flood and also how soon the thread notices
        // m_stop. A pace of 50 ms becomes 50000 microseconds. The pace has to stay below 1000 ms,
        // because the microsecond field must be less than a million.
        struct timeval tv = {0, tick * 1000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_thread = std::thread([this, floodEvery] {
            sockaddr_in asker{};
            socklen_t askerLen = 0;
            std::chrono::steady_clock::time_point floodEnd;
            while (!m_stop) {
                char buf[512];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                // A datagram starts a new flood period for its sender. The other branch runs when
                // the receive timed out, which is what repeats the replies once per tick.
                if (n > 0) {
                    m_request.assign(buf, buf + n);
                    asker = from;
                    askerLen = len;
                    floodEnd = std::chrono::steady_clock::now() + kFloodLimit;
                    m_flooding = floodEvery.count() > 0;
                    send(asker, askerLen);
                } else if (m_flooding) {
                    if (std::chrono::steady_clock::now() < floodEnd)
                        send(asker, askerLen);
                    else
                        m_flooding = false;
                }
            }
        });
    }
    ~SlpResponder()
    {
        m_stop = true;
        // The thread has to end before the sockets are closed, as it uses both. The answering
        // socket is closed separately only if it is not the same descriptor.
        m_thread.join();
        if (m_answerFd != m_fd)
            close(m_answerFd);
        close(m_fd);
    }
    bool bound() const { return m_bound; }
    std::vector<unsigned char> request() const { return m_request; }
    // Still sending to the asker (its flood has not run out).
    bool flooding() const { return m_flooding; }
    int sent() const { return m_sent; }

private:
    void send(const sockaddr_in& to, socklen_t len)
    {
        for (const std::string& r : m_replies) {
            if (sendto(m_answerFd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), len) > 0)
                ++m_sent;
        }
    }

    std::vector<std::string> m_replies;
    int m_fd;
    int m_answerFd;
    bool m_bound = false;
    // These three are shared between the responder's thread and the test's thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_flooding{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
    std::vector<unsigned char> m_request;
};

TEST(NetworkStream, DeviceNameOverSlp)
{
    REQUIRE_PRIVATE_NETWORK();
    tagDevice dev = netRecord("127.0.0.1", 11, "Old Name");
    {
        // The first datagram has no "MDL:" text and must be passed over, not end the query. From
        // "ABC Series" in the second only "ABC" is kept. Each responder lives in its own block, so
        // port 427 is free again before the next one binds it.
        SlpResponder slp({"no model here", std::string("\x02\x07 attr MDL:ABC Series;CMD:X;", 27)});
        ASSERT_TRUE(slp.bound());
        CNetworkStream stream;
        EXPECT_EQ(stream.GetDeviceName(&dev), 1);
        EXPECT_STREQ(dev.name, "ABC");
        std::vector<unsigned char> req = slp.request();
        ASSERT_EQ(req.size(), 56u);
        EXPECT_EQ(req[1], 6);
    }
    {
        SlpResponder slp({"MDL:;"});
        CNetworkStream stream;
        EXPECT_EQ(stream.GetDeviceName(&dev), 0) << "an empty model text is no name";
        EXPECT_STREQ(dev.name, "ABC");
    }
    {
        SlpResponder slp({"MDL:Planted Model;"}, "127.0.0.9");
        ASSERT_TRUE(slp.bound());
        CNetworkStream stream;
        EXPECT_EQ(stream.GetDeviceName(&dev), 0) << "a reply from another host names nothing";
        EXPECT_STREQ(dev.name, "ABC");
    }
    CNetworkStream stream;
    EXPECT_EQ(stream.GetDeviceName(&dev), 0) << "nobody answers within 1 s";
    tagDevice named = netRecord("not-numeric", 11, "Kept");
    EXPECT_EQ(stream.GetDeviceName(&named), 0);
    EXPECT_STREQ(named.name, "Kept");
}

// Datagrams that never name the model, arriving faster than the wait for
// one answer (other hosts' replies, or the device's own without a model
// text), do not keep the query waiting: it ends at its one wait, counted
// from the request, while they still come.
TEST(NetworkStream, DeviceNameWaitEndsUnderAFlood)
{
    REQUIRE_PRIVATE_NETWORK();
    // The two kinds of useless datagram: a proper model text from the wrong host, and the right
    // host without a model text.
    struct Case {
        const char* from;
        const char* reply;
    } cases[] = {{"127.0.0.9", "MDL:Planted Model;"}, {nullptr, "no model here"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from != nullptr ? c.from : "the device itself");
        // At 50 ms a datagram arrives well inside the 1 s wait, so a wait that started afresh with
        // each one would not run out while the flood lasts.
        SlpResponder slp({c.reply}, c.from, std::chrono::milliseconds(50));
        ASSERT_TRUE(slp.bound());
        tagDevice dev = netRecord("127.0.0.1", 11, "Kept");
        CNetworkStream stream;
        EXPECT_EQ(stream.GetDeviceName(&dev), 0);
        EXPECT_TRUE(slp.flooding()) << "the query outlasted a flood of " << SlpResponder::kFloodLimit.count() << " s";
        // One second at this pace makes about 20 datagrams; asking for 5 leaves room for a slow
        // machine and still proves that the flood was running.
        EXPECT_GE(slp.sent(), 5) << "the flood ran while the query waited";
        EXPECT_STREQ(dev.name, "Kept");
    }
}

}  // namespace
