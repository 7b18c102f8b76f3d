// UDP transport and the TCP link-local race, inside private network namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "netns/NetNamespace.h"
#include "netns/PrivateNetwork.h"
#include "testing/Waits.h"
#include "tcp.h"
#include "udp.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using kovrel_testing::PeerNamespace;

namespace {

// Registered while globals are initialised, so the environment is set up before the first test
// runs; gtest owns and deletes the object. Every test that builds a link asks
// PrivateNetwork::entered() first and skips when it is false, while the loopback-only test runs
// either way.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new kovrel_testing::PrivateNetwork);

constexpr unsigned short kTcpPort = 9120;

// The SLP printer attribute request as the installer sends it.
std::vector<unsigned char> slpRequest()
{
    // The fifth byte, 56, is the length of the whole request: 20 bytes here, 23 of url, 2 more, 7
    // of scope and 4 zeros. The closing 23 and the later 7 match the lengths of the strings after
    // them, so a change to url or scope must also change these bytes, the size passed to write()
    // and the "size 56" the tests expect.
    std::vector<unsigned char> r{2, 6, 0, 0, 56, 0x20, 0, 0, 0, 0, 0x31, 0xCC, 0, 2, 'e', 'n', 0, 0, 0, 23};
    const std::string url = "service:printer:raw-tcp";
    r.insert(r.end(), url.begin(), url.end());
    r.push_back(0);
    r.push_back(7);
    const std::string scope = "DEFAULT";
    r.insert(r.end(), scope.begin(), scope.end());
    r.insert(r.end(), {0, 0, 0, 0});
    return r;
}

// Peer body: answers every datagram on port 427 (IPv4 and the IPv6 group
// FF02::116) with "to <destination address>" and the datagram's size, or
// with an empty datagram when the datagram is "zero"; echoes TCP on 9120.
int slpAndEchoPeer(PeerNamespace& peer, const std::string& device)
{
    int v4 = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    // Without this option recvmsg() delivers no destination address and the answer would read "to
    // ?". The tests need the address to tell a broadcast from a multicast.
    setsockopt(v4, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(427);
    if (bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0)
        return 10;
    int v6 = socket(AF_INET6, SOCK_DGRAM, 0);
    // Keeps the IPv6 wildcard bind off the IPv4 side, where v4 already holds port 427; a
    // dual-stack bind would collide with it.
    setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    setsockopt(v6, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(427);
    if (bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0)
        return 11;
    ipv6_mreq group{};
    inet_pton(AF_INET6, "ff02::116", &group.ipv6mr_multiaddr);
    // A link-local group is joined per interface, so the peer needs the name of its own end of the
    // veth pair, not the test's end.
    group.ipv6mr_interface = if_nametoindex(device.c_str());
    if (setsockopt(v6, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) != 0)
        return 12;
    int tcpListen = socket(AF_INET6, SOCK_STREAM, 0);
    setsockopt(tcpListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 t6{};
    t6.sin6_family = AF_INET6;
    t6.sin6_port = htons(kTcpPort);
    if (bind(tcpListen, reinterpret_cast<sockaddr*>(&t6), sizeof t6) != 0 || listen(tcpListen, 8) != 0)
        return 13;
    // Comes after every bind, the group join and listen(), so a test that waited for the peer
    // cannot send a datagram or connect before there is a socket to take it.
    peer.ready();
    std::vector<int> conns;
    while (!PeerNamespace::stopRequested()) {
        // Rebuilt on each pass in a fixed order that the code below relies on: 0 and 1 are the
        // datagram sockets, 2 the listener, and 3 onwards the accepted connections.
        std::vector<pollfd> fds{{v4, POLLIN, 0}, {v6, POLLIN, 0}, {tcpListen, POLLIN, 0}};
        for (int c : conns)
            fds.push_back({c, POLLIN, 0});
        // The 20 ms limit bounds how long a stop request can go unnoticed while no traffic
        // arrives.
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (size_t i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            unsigned char buf[2048];
            char control[256];
            sockaddr_storage from{};
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            // Both length fields are in-out: recvmsg() replaces them with what it stored. They are
            // therefore set anew for each datagram, and msg_namelen later gives sendto() the true
            // size of the sender's address, IPv4 or IPv6.
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(fds[i].fd, &msg, 0);
            if (n < 0)
                continue;
            char dest[INET6_ADDRSTRLEN] = "?";
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                    inet_ntop(AF_INET, &reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr, dest, sizeof dest);
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO)
                    inet_ntop(AF_INET6, &reinterpret_cast<in6_pktinfo*>(CMSG_DATA(c))->ipi6_addr, dest, sizeof dest);
            }
            std::string answer = std::string("to ") + dest + " size " + std::to_string(n);
            // An empty answer is still sent: sendto() with length 0 puts a real datagram on the
            // wire, so the other side wakes up and reads 0 bytes instead of running into its
            // deadline.
            if (n == 4 && memcmp(buf, "zero", 4) == 0)
                answer.clear();
            sendto(fds[i].fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), msg.msg_namelen);
        }
        // The new connection is not in fds yet, so the loop below, bounded by fds.size(), passes
        // it over; it is polled from the next pass on.
        if (fds[2].revents & POLLIN)
            conns.push_back(accept(tcpListen, nullptr, nullptr));
        for (size_t i = 3; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[512];
            ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
            // MSG_NOSIGNAL turns a send to a connection the test has already closed into an error;
            // SIGPIPE would otherwise kill the peer and spoil its exit status.
            if (n > 0)
                send(fds[i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    }
    return 0;
}

// A peer linked by a veth pair of its own (a pair of an earlier peer may
// still be on its way out), with IPv4 and link-local IPv6 addresses.
class SlpPeer {
public:
    SlpPeer()
    {
        // Shared by all objects, so each peer gets new interface names: slp1a and slp1b, then
        // slp2a and slp2b. The "a" end stays with the test and the "b" end goes to the peer.
        static int serial = 0;
        ++serial;
        m_local = "slp" + std::to_string(serial) + "a";
        m_remote = "slp" + std::to_string(serial) + "b";
    }
    bool start(std::string* why)
    {
        PeerNamespace::Link link;
        link.localName = m_local;
        link.peerName = m_remote;
        link.localAddresses = {"10.78.0.1/24", "fe80::1/64"};
        link.peerAddresses = {"10.78.0.2/24", "fe80::2/64"};
        const std::string remote = m_remote;
        // The body captures its own copy of the name, so it does not depend on this object's
        // members.
        return m_peer.start(link, [remote](PeerNamespace& p) { return slpAndEchoPeer(p, remote); }, why);
    }
    int stop() { return m_peer.stop(); }
    const std::string& localName() const { return m_local; }

private:
    PeerNamespace m_peer;
    std::string m_local;
    std::string m_remote;
};

// Tests with a peer behind a veth pair; skipped where no namespace can be made.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kovrel_testing::PrivateNetwork::entered())
            GTEST_SKIP() << "no private network namespace: " << kovrel_testing::PrivateNetwork::why();
        std::string why;
        ASSERT_TRUE(peer.start(&why)) << why;
        m_started = true;
    }
    void TearDown() override
    {
        if (m_started) {
            // The peer's body returns 0 only after leaving its loop on a stop request, so this
            // also catches a setup step that failed in the peer.
            EXPECT_EQ(peer.stop(), 0);
        }
    }
    SlpPeer peer;

private:
    // gtest calls TearDown() even after SetUp() skipped or failed; the flag keeps it from stopping
    // a peer that never started.
    bool m_started = false;
};

// The interface indexes the installer races a link-local connect over.
std::vector<int> allScopes()
{
    // Holds 0 to 64, each value equal to its position. The race test can succeed only while the
    // index of the peer's link lies in that range.
    std::vector<int> scopes;
    for (int i = 0; i <= 64; ++i)
        scopes.push_back(i);
    return scopes;
}

std::string text(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(UdpTransport, LocalAddressesOfTheHost)
{
    if (!kovrel_testing::PrivateNetwork::entered())
        GTEST_SKIP() << "no private network namespace: " << kovrel_testing::PrivateNetwork::why();
    PeerNamespace peer;
    PeerNamespace::Link link;
    link.localName = "eth0";
    link.peerName = "eth0p";
    link.localAddresses = {"192.168.1.20/24"};
    std::string why;
    ASSERT_TRUE(peer.start(link,
                           [](PeerNamespace& p) {
                               // This peer serves nothing; it only keeps the veth pair, and with
                               // it eth0, alive until stop().
                               p.ready();
                               while (!PeerNamespace::stopRequested())
                                   usleep(20000);
                               return 0;
                           },
                           &why))
        << why;
    // Only fe80::5 as the link-local address of eth0.
    ASSERT_EQ(kovrel_testing::runIp({"-6", "addr", "flush", "dev", "eth0", "scope", "link"}), 0);
    ASSERT_EQ(kovrel_testing::runIp({"addr", "add", "fe80::5/64", "dev", "eth0"}), 0);

    LogCapture log;
    net<udp> transport;
    transport.interface_check();
    // Link-local IPv6 addresses are keyed with their interface as a suffix and map to true; IPv4
    // addresses are keyed bare and map to false.
    const std::map<std::string, bool> expected{{"fe80::5%eth0", true}, {"192.168.1.20", false}};
    EXPECT_EQ(transport.net_op->get_info(), expected);
    EXPECT_EQ(log.count("v4 : "), 1u);
    EXPECT_EQ(log.count("v6 : "), 1u);
    // A second call gives the same map and logs the address again, so results do not pile up
    // between calls.
    EXPECT_EQ(transport.net_op->get_info(), expected);
    EXPECT_EQ(log.count("v4 : "), 2u);
    EXPECT_EQ(peer.stop(), 0);
}

TEST_F(PeerTest, UdpSlpRequestReachesThePeerByBroadcastAndMulticast)
{
    ShortClock fast(100);

    struct Case {
        const char* local;
        bool multicast;
        const char* answer;
    };
    const std::string linkLocal = "fe80::1%" + peer.localName();
    // The answer names the destination the peer saw, which proves how the request travelled: the
    // IPv4 socket must broadcast and the IPv6 one must reach the group.
    const Case cases[] = {
        {"10.78.0.1", false, "to 255.255.255.255 size 56"},
        {linkLocal.c_str(), true, "to ff02::116 size 56"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        LogCapture log;
        net<udp> transport;
        transport.interface_check();
        auto op = transport.net_op;
        auto socket = op->start(c.local);
        ASSERT_TRUE(socket);
        EXPECT_TRUE(log.contains(std::string(c.local) + " udp socket success"));
        {
            // The peer answers: its deadline stays whole, as a loaded machine
            // may run the peer later than a shortened one.
            ShortClock answering(100, ShortClock::Deadlines::FullLength);
            EXPECT_TRUE(op->write(socket, slpRequest(), 56, c.multicast));
            EXPECT_TRUE(log.inOrder({"udp interface write success size is 56", "udp_timer cancel"}));
            std::vector<char> answer;
            ASSERT_TRUE(op->read(socket, answer));
            EXPECT_EQ(text(answer), c.answer);
        }

        // No further answer: the receive ends by its deadline and stops the exchange.
        log.clear();
        // The marker byte shows that a failed read leaves the caller's buffer as it was.
        std::vector<char> kept{'k'};
        EXPECT_FALSE(op->read(socket, kept));
        EXPECT_EQ(kept, std::vector<char>{'k'});
        EXPECT_TRUE(log.inOrder({"Timer Out", "stop udp_interface start", "udp_context stop",
                                 "stop udp_interface success"}));
        // The timed-out read has stopped the whole exchange, so a write on the same socket is
        // refused although the test still holds it.
        EXPECT_FALSE(op->write(socket, slpRequest(), 56, c.multicast));
        EXPECT_TRUE(log.contains("udp_run out"));
    }
}

TEST_F(PeerTest, UdpExchangesThatCompleteFirstAreNotUndoneByTheirPassedDeadlines)
{
    // Each deadline has passed before the thread looks at its socket, as when
    // a loaded machine runs it late; the send, and the receive whose answer
    // is there before it starts, complete first and stand, and the transport
    // serves the next exchange.
    ShortClock instant(1000000000);
    LogCapture log;
    net<udp> transport;
    transport.interface_check();
    auto op = transport.net_op;
    auto socket = op->start("10.78.0.1");
    ASSERT_TRUE(socket);
    // The second round shows that the expired deadlines of the first did not stop the transport.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(op->write(socket, slpRequest(), 56, false));
        // Polls the socket directly, outside the transport's clock, so the answer is already
        // queued when read() starts.
        pollfd answered{socket->native_handle(), POLLIN, 0};
        ASSERT_TRUE(kovrel_testing::waitForEvent("the peer's answer", &answered, 1, 10000));
        std::vector<char> answer;
        ASSERT_TRUE(op->read(socket, answer));
        EXPECT_EQ(text(answer), "to 255.255.255.255 size 56");
    }
    EXPECT_FALSE(log.contains("Timer Out"));
}

TEST_F(PeerTest, UdpEmptyDatagramAndBadArguments)
{
    ShortClock fast(100);
    LogCapture log;
    net<udp> transport;
    transport.interface_check();
    auto op = transport.net_op;

    EXPECT_FALSE(op->write(nullptr, slpRequest(), 56, false));
    EXPECT_TRUE(log.contains("param error"));
    EXPECT_FALSE(op->start(""));
    EXPECT_TRUE(log.contains("param empty"));
    EXPECT_FALSE(op->start("10.99.99.99"));  // not an address of this host
    EXPECT_TRUE(log.contains("Exception : "));
    EXPECT_FALSE(op->start("no address"));

    auto socket = op->start("10.78.0.1");
    ASSERT_TRUE(socket);
    // A size of 0 is refused even though the buffer holds 56 bytes.
    EXPECT_FALSE(op->write(socket, slpRequest(), 0, false));
    const std::string zero = "zero";
    // Four bytes reading "zero" are what makes the peer answer with an empty datagram.
    ASSERT_TRUE(op->write(socket, std::vector<unsigned char>(zero.begin(), zero.end()), 4, false));
    // The peer's empty answer is there before the read starts: the short clock leaves the read
    // only a few milliseconds, which a loaded machine may need for the peer to answer.
    pollfd answered{socket->native_handle(), POLLIN, 0};
    ASSERT_TRUE(kovrel_testing::waitForEvent("the peer's empty answer", &answered, 1, 10000));
    log.clear();
    std::vector<char> kept{'k'};
    // An empty datagram makes the read fail through its size check, not its deadline; the log was
    // cleared first so that these lines can only come from this read.
    EXPECT_FALSE(op->read(socket, kept));
    EXPECT_TRUE(log.contains(" or read_size <= 0"));
    EXPECT_FALSE(log.contains("Timer Out"));
    EXPECT_EQ(kept, std::vector<char>{'k'});
}

TEST(UdpTransport, StopOfAnUnstartedObject)
{
    LogCapture log;
    net<udp> transport;
    transport.interface_check();
    // Stopping before any start() is harmless: it logs exactly two lines, and start() still works
    // afterwards.
    transport.net_op->stop();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"stop udp_interface start", "udp_run is stop"}));
    std::vector<char> out;
    auto socket = transport.net_op->start("127.0.0.1");
    ASSERT_TRUE(socket);
    transport.net_op->stop();
    EXPECT_FALSE(transport.net_op->read(socket, out));
    EXPECT_TRUE(log.contains("udp_run out"));
    // The socket outlives the working object that made it.
    EXPECT_TRUE(transport.interface_stop());
    EXPECT_TRUE(socket->is_open());
    socket.reset();
}

TEST_F(PeerTest, TcpLinkLocalRaceConnectsThroughTheLinkedInterface)
{
    const unsigned long index = if_nametoindex(peer.localName().c_str());
    ASSERT_GT(index, 0u);
    const std::vector<int> scopes = allScopes();

    // The second form names an interface other than the peer's link. The race must still end on
    // that link, so the suffix does not decide the result.
    for (const char* host : {"fe80::2", "fe80::2%eth7"}) {
        SCOPED_TRACE(host);
        LogCapture log;
        auto transport = std::make_shared<net<tcp>>();
        ASSERT_TRUE(transport->interface_start(scopes, host, std::to_string(kTcpPort)));
        EXPECT_EQ(transport->net_op->get_info(), (std::map<std::string, unsigned long>{{peer.localName(), index}}));
        // Both numbers are the same because each scope equals its position in the list.
        EXPECT_TRUE(log.contains("active_id: " + std::to_string(index) + " success num is: " + std::to_string(index)));
        EXPECT_TRUE(log.contains("timer cancel io stop"));
        // The winning connection carries data both ways.
        EXPECT_TRUE(transport->net_op->write(5ul, {'h', 'e', 'l', 'l', 'o'}));
        char buffer[8] = {0};
        auto got = std::make_shared<unsigned long>(0);
        // The peer echoes what it receives, so reading the same five bytes back checks both
        // directions on the winning connection.
        EXPECT_TRUE(transport->net_op->read(5, buffer, got));
        EXPECT_EQ(std::string(buffer, 5), "hello");
    }
}

TEST_F(PeerTest, TcpLinkLocalRaceWithoutAnyAnswerEndsByTheDeadline)
{
    ShortClock fast(100);
    LogCapture log;
    auto transport = std::make_shared<net<tcp>>();
    const std::vector<int> scopes = allScopes();
    // Neither end of the link has fe80::99, so nothing accepts or refuses the connection there,
    // and the deadline has to end the race.
    EXPECT_FALSE(transport->interface_start(scopes, "fe80::99", "9120"));
    EXPECT_TRUE(log.contains("Timer Out"));
    EXPECT_TRUE(log.contains("active_id is nullptr or nic_name error"));
    // With no winner, no interface is recorded; compare the single entry after a successful race.
    EXPECT_TRUE(transport->net_op->get_info().empty());
}
