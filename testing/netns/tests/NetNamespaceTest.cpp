// A private namespace has only lo; a peer namespace answers over its veth link.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Peer body: echoes one UDP datagram on port 4000 back to its sender.
int echoPeer(PeerNamespace& peer)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(4000);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 1;
    peer.ready();
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n > 0)
        sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    while (!PeerNamespace::stopRequested())
        usleep(10000);
    return 0;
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

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4000);
    inet_pton(AF_INET, "10.77.1.2", &to.sin_addr);
    ASSERT_EQ(sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
    char buf[8] = {0};
    EXPECT_EQ(recv(fd, buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "ping");
    close(fd);
    EXPECT_EQ(peer.stop(), 0);
}
