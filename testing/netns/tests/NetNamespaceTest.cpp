// A private namespace has only lo; a peer namespace answers over its veth link.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "netns/NetNamespace.h"

using namespace kovrel_testing;

namespace {

std::set<std::string> interfaceNames()
{
    std::set<std::string> names;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (auto* it = list; it != nullptr; it = it->ifa_next)
            names.insert(it->ifa_name);
        freeifaddrs(list);
    }
    return names;
}

// Peer body: echoes every UDP datagram on port 4000 back to its sender, IPv4
// (broadcasts included) and IPv6 (the all-nodes group included).
int echoPeer(PeerNamespace& peer)
{
    int v4 = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(4000);
    int v6 = socket(AF_INET6, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(4000);
    if (bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 ||
        bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0)
        return 1;
    peer.ready();
    while (!PeerNamespace::stopRequested()) {
        pollfd fds[] = {{v4, POLLIN, 0}, {v6, POLLIN, 0}};
        if (poll(fds, 2, 20) <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            char buf[64];
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0)
                sendto(p.fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    return 0;
}

// Sends message once from a socket bound to `from` to `to` (port 4000) and
// waits up to 5 s for the answer: nothing is sent again.
std::string answerTo(const std::string& message, int family, const std::string& from, const std::string& to,
                     const std::string& device = "")
{
    int fd = socket(family, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto* l = reinterpret_cast<sockaddr_in*>(&local);
        auto* r = reinterpret_cast<sockaddr_in*>(&remote);
        l->sin_family = r->sin_family = AF_INET;
        r->sin_port = htons(4000);
        inet_pton(AF_INET, from.c_str(), &l->sin_addr);
        inet_pton(AF_INET, to.c_str(), &r->sin_addr);
        size = sizeof(sockaddr_in);
    } else {
        auto* l = reinterpret_cast<sockaddr_in6*>(&local);
        auto* r = reinterpret_cast<sockaddr_in6*>(&remote);
        l->sin6_family = r->sin6_family = AF_INET6;
        r->sin6_port = htons(4000);
        l->sin6_scope_id = r->sin6_scope_id = if_nametoindex(device.c_str());
        inet_pton(AF_INET6, from.c_str(), &l->sin6_addr);
        inet_pton(AF_INET6, to.c_str(), &r->sin6_addr);
        size = sizeof(sockaddr_in6);
    }
    std::string result;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), size) != 0) {
        result = std::string("bind: ") + strerror(errno);
    } else if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&remote), size) !=
               static_cast<ssize_t>(message.size())) {
        result = std::string("send: ") + strerror(errno);
    } else {
        char buf[64] = {0};
        ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
        result = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "no answer";
    }
    close(fd);
    return result;
}

}  // namespace

TEST(NetNamespace, PrivateNamespaceWithAPeer)
{
    std::string why;
    if (!enterNewNetworkNamespace(&why))
        GTEST_SKIP() << "network namespaces are not available: " << why;
    EXPECT_EQ(interfaceNames(), std::set<std::string>{"lo"});

    PeerNamespace peer;
    PeerNamespace::Link link;
    link.localAddresses = {"10.77.1.1/24"};
    link.peerAddresses = {"10.77.1.2/24"};
    ASSERT_TRUE(peer.start(link, echoPeer, &why)) << why;
    EXPECT_EQ(interfaceNames(), (std::set<std::string>{"lo", "veth0"}));

    EXPECT_EQ(answerTo("ping", AF_INET, "10.77.1.1", "10.77.1.2"), "ping");
    EXPECT_EQ(peer.stop(), 0);
}

// Datagrams nothing sends again (a broadcast, a multicast) are what discovery
// sends first: each new link carries them as soon as start() returns, also
// when links come up one right after another, as the kernel then brings the
// later ones up only after a pause.
TEST(NetNamespace, ANewLinkCarriesItsFirstBroadcastAndMulticast)
{
    std::string why;
    if (!enterNewNetworkNamespace(&why))
        GTEST_SKIP() << "network namespaces are not available: " << why;
    constexpr int kPeers = 3;
    PeerNamespace peers[kPeers];
    for (int i = 0; i < kPeers; ++i) {
        const std::string n = std::to_string(i + 1);
        SCOPED_TRACE("link " + n);
        PeerNamespace::Link link;
        link.localName = "first" + n + "a";
        link.peerName = "first" + n + "b";
        link.localAddresses = {"10.77." + n + ".1/24", "fe80::1/64"};
        link.peerAddresses = {"10.77." + n + ".2/24", "fe80::2/64"};
        ASSERT_TRUE(peers[i].start(link, echoPeer, &why)) << why;
        EXPECT_EQ(answerTo("broadcast", AF_INET, "10.77." + n + ".1", "255.255.255.255"), "broadcast");
        EXPECT_EQ(answerTo("multicast", AF_INET6, "fe80::1", "ff02::1", link.localName), "multicast");
    }
    for (PeerNamespace& peer : peers)
        EXPECT_EQ(peer.stop(), 0);
}
