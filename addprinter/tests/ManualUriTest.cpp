// The device URI of a typed address: connection tests for AppSocket and LPD,
// the IPP request for IPP and IPPS, against a peer in a private network
// namespace (IPv4, a global and a link-local IPv6 address, our IPP responder).
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "ippresponder/IppResponder.h"
#include "manualsearch.h"
#include "netns/NetNamespace.h"
#include "netns/PrivateNetwork.h"
#include "testing/TempDir.h"

using kovrel_testing::IppResponder;
using kovrel_testing::PeerNamespace;

namespace {

// Registered while globals are initialised, so it is set up before the first suite asks
// PrivateNetwork::entered(). GoogleTest owns the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new kovrel_testing::PrivateNetwork);

// IPP responders of the peer (fixed ports: the namespace is private).
constexpr int kListsBoth = 631;     // an IPPS URI and a link-local IPP URI
constexpr int kListsIppOnly = 8631;
constexpr int kRefuses = 9631;      // answers client-error-not-found
// The peer opens nothing on this port, so a request to it finds no service.
constexpr int kNobody = 7631;

// Listens on a port; the peer reports ready only once every port listens, so
// that a connection test never meets a port that is not open yet.
int listenOn(int port)
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    // Ends the process at once, without exit handlers. Status 3 keeps this apart from the 2 that
    // printerPeer returns when a responder isn't listening.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0)
        _exit(3);
    return fd;
}

// Accepts and closes connections until the peer stops.
void acceptOn(int fd)
{
    while (!PeerNamespace::stopRequested()) {
        // The 20 ms limit brings the loop back to the stop request when nobody connects. A bare
        // accept could block for good, and the join in printerPeer with it.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            // The connection is closed without reading, because for AppSocket and LPD the tests
            // need a successful connect and no data.
            const int c = accept(fd, nullptr, nullptr);
            if (c >= 0)
                close(c);
        }
    }
}

int printerPeer(PeerNamespace& peer, const std::string& records)
{
    IppResponder both("::", kListsBoth, {"ipps://printer.local/ipp/secure", "ipp://[fe80::1%eth0]:631/ipp/print"});
    IppResponder ippOnly("::", kListsIppOnly, {"ipp://10.78.0.2/ipp/print"});
    IppResponder refuses("::", kRefuses, {"ipps://10.78.0.2/ipp/print"}, IPP_STATUS_ERROR_NOT_FOUND);
    if (!both.listening() || !ippOnly.listening() || !refuses.listening())
        return 2;
    // The record files are set before ready(), so the first request of a test is already recorded.
    both.setRecordFile(records + "/both");
    ippOnly.setRecordFile(records + "/ipponly");
    const int socketFd = listenOn(9100);
    const int lpdFd = listenOn(515);
    std::thread socketPort([socketFd]() { acceptOn(socketFd); });
    std::thread lpdPort([lpdFd]() { acceptOn(lpdFd); });
    peer.ready();
    // The joins last until the peer is told to stop. They also keep the three responders alive,
    // which are locals of this function.
    socketPort.join();
    lpdPort.join();
    return 0;
}

// One peer serves the whole suite. When it can't be started, the tests are skipped rather than
// failed.
class ManualUri : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!kovrel_testing::PrivateNetwork::entered())
            return;
        s_records = std::make_unique<kovrel_testing::TempDir>("addprinter-ipp");
        s_peer = std::make_unique<PeerNamespace>();
        PeerNamespace::Link link;
        link.localName = "eth0";
        link.peerName = "veth1";
        link.localAddresses = {"10.78.0.1/24", "2001:db8::1/64", "fe80::2/64"};
        link.peerAddresses = {"10.78.0.2/24", "2001:db8::5/64", "fe80::1/64"};
        const std::string records = s_records->path();
        // A failed start is kept in s_started and s_why, for SetUp to report.
        s_started = s_peer->start(link, [records](PeerNamespace& p) { return printerPeer(p, records); }, &s_why);
    }
    static void TearDownTestSuite()
    {
        // The peer is stopped before its record folder is removed, since its responders write
        // there. It is null when no private network was entered.
        if (s_peer)
            s_peer->stop();
        s_peer.reset();
        s_records.reset();
    }
    void SetUp() override
    {
        if (!kovrel_testing::PrivateNetwork::entered() || !s_started)
            GTEST_SKIP() << "no private network here: " << kovrel_testing::PrivateNetwork::why() << s_why;
    }
    // The requests come back through a file because the responders' own memory belongs to the
    // peer.
    static std::vector<IppResponder::Request> recorded(const char* name)
    {
        return IppResponder::readRecordFile(s_records->path() + "/" + name);
    }

    static std::unique_ptr<PeerNamespace> s_peer;
    static std::unique_ptr<kovrel_testing::TempDir> s_records;
    static bool s_started;
    static std::string s_why;
};
std::unique_ptr<PeerNamespace> ManualUri::s_peer;
std::unique_ptr<kovrel_testing::TempDir> ManualUri::s_records;
bool ManualUri::s_started = false;
std::string ManualUri::s_why;

// One call of getDeviceUriForManual and what it must give. The port and ippPort differ on purpose:
// the first is the page's text, which may go into the URI, the second decides which responder gets
// the IPP request.
struct Case {
    const char* typed;
    const char* stored;  // the page's typed address (IPv6 in brackets)
    int protocol;
    const char* port;
    int ippPort;
    const char* model;
    bool result;
    const char* uri;  // "untouched": not written
};

void check(const Case& c)
{
    // Sets the CUPS library's default IPP port, which outlives the call, so each case sets it
    // anew.
    ippSetPort(c.ippPort);
    // A known text beforehand shows whether a failing call left the caller's string alone.
    QString uri = "untouched";
    EXPECT_EQ(getDeviceUriForManual(c.model, c.port, c.stored, c.protocol, uri, c.typed), c.result)
        << c.typed << " protocol " << c.protocol << " port " << c.port;
    EXPECT_EQ(uri.toStdString(), c.uri) << c.typed << " protocol " << c.protocol;
}

}  // namespace

TEST_F(ManualUri, AppSocketAndLpd)
{
    const Case cases[] = {
        {"10.78.0.2", "10.78.0.2", kProtocolAppSocket, "9100", 631, "Kovrel RX5120", true, "socket://10.78.0.2:9100"},
        // Nobody listens: the same URI, and false.
        {"10.78.0.2", "10.78.0.2", kProtocolAppSocket, "9101", 631, "Kovrel RX5120", false, "socket://10.78.0.2:9101"},
        // The link-local address is reached over its interface, named after "+".
        {"fe80::1", "[fe80::1]", kProtocolAppSocket, "9100", 631, "Kovrel RX5120", true,
         "socket://[fe80::1+eth0]:9100"},
        {"2001:db8::5", "[2001:db8::5]", kProtocolLpd, "515", 631, "Kovrel RX5120", true, "lpd://[2001:db8::5]:515"},
        {"10.78.0.2", "10.78.0.2", kProtocolLpd, "515", 631, "Kovrel RX5120", true, "lpd://10.78.0.2:515"},
    };
    // For these two protocols the URI comes from the stored address and the port, and the
    // connection test decides just the result: port 9101 still gives a full URI, with false.
    for (const Case& c : cases)
        check(c);
}

TEST_F(ManualUri, IppAndIppsFromThePrintersOwnUris)
{
    // Earlier tests may have sent requests to the same responder, so the new ones are counted from
    // here.
    const size_t before = recorded("both").size();
    const Case cases[] = {
        {"fe80::1", "[fe80::1]", kProtocolIpp, "631", kListsBoth, "Kovrel RX5120", true,
         "ipp://[fe80::1+eth0]:631/ipp/print"},
        {"10.78.0.2", "10.78.0.2", kProtocolIpps, "631", kListsBoth, "Kovrel RX5120", true,
         "ipps://printer.local/ipp/secure"},
        {"2001:db8::5", "[2001:db8::5]", kProtocolIpp, "631", kListsBoth, "Kovrel RX5120", true,
         "ipp://[fe80::1%eth0]:631/ipp/print"},
        // No IPPS URI listed.
        {"10.78.0.2", "10.78.0.2", kProtocolIpps, "443", kListsIppOnly, "Kovrel RX5120", false, "untouched"},
        {"10.78.0.2", "10.78.0.2", kProtocolIpp, "443", kListsIppOnly, "Kovrel RX7264QN", true,
         "ipp://10.78.0.2/ipp/print"},
    };
    for (const Case& c : cases)
        check(c);
    // The request names a well-formed printer URI of host and IPP port.
    const auto requests = recorded("both");
    // Three of the five cases use the port of kListsBoth; the other two go to kListsIppOnly, which
    // has its own record file.
    ASSERT_EQ(requests.size(), before + 3);
    struct Expected {
        const char* scheme;
        const char* host;
    };
    // In the order of those three cases. The link-local host must name its interface, or the
    // address would be ambiguous.
    const Expected expected[] = {{"ipp", "fe80::1%eth0"}, {"ipps", "10.78.0.2"}, {"ipp", "2001:db8::5"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& r = requests[before + i];
        EXPECT_EQ(r.operation, IPP_OP_GET_PRINTER_ATTRIBUTES);
        EXPECT_EQ(r.resource, "/");
        char scheme[32], user[64], host[256], resource[256];
        int port = 0;
        // Results below HTTP_URI_STATUS_OK are errors. Those above it are warnings, and the parts
        // are still filled in.
        ASSERT_GE(httpSeparateURI(HTTP_URI_CODING_ALL, r.printerUri.c_str(), scheme, sizeof scheme, user, sizeof user,
                                  host, sizeof host, &port, resource, sizeof resource),
                  HTTP_URI_STATUS_OK)
            << r.printerUri;
        EXPECT_STREQ(scheme, expected[i].scheme) << r.printerUri;
        EXPECT_STREQ(host, expected[i].host) << r.printerUri;
        EXPECT_EQ(port, kListsBoth) << r.printerUri;
        EXPECT_STREQ(resource, "/") << r.printerUri;
    }
}

TEST_F(ManualUri, IppsAddressRuleOfSomeModels)
{
    // These models get an IPPS URI made of the typed address and port, with no path. The list
    // doesn't matter: kListsIppOnly names no IPPS URI and still gives true, and the printer.local
    // URI of kListsBoth isn't used.
    const Case cases[] = {
        {"10.78.0.2", "10.78.0.2", kProtocolIpps, "443", kListsIppOnly, "Kovrel RX7264QN", true,
         "ipps://10.78.0.2:443"},
        {"10.78.0.2", "10.78.0.2", kProtocolIpps, "443", kListsBoth, "Kovrel RX6158QN Plus", true,
         "ipps://10.78.0.2:443"},
        {"fe80::1", "[fe80::1]", kProtocolIpps, "8631", kListsIppOnly, "Kovrel RV7263QN", true,
         "ipps://[fe80::1+eth0]:8631"},
        // The rule needs an answer: a refused request or no IPP service gives false.
        {"10.78.0.2", "10.78.0.2", kProtocolIpps, "443", kRefuses, "Kovrel RX7264QN", false, "untouched"},
        {"10.78.0.2", "10.78.0.2", kProtocolIpps, "443", kNobody, "Kovrel RX7264QN", false, "untouched"},
        // Another protocol index reads nothing.
        {"10.78.0.2", "10.78.0.2", 4, "443", kListsBoth, "Kovrel RX7264QN", false, "untouched"},
    };
    for (const Case& c : cases)
        check(c);
}

TEST_F(ManualUri, LinkLocalIppWithoutAnswer)
{
    discovery_testing::ShortClock clock(5);
    // Capturing starts before the call, so that the message checked at the end is caught.
    discovery_testing::LogCapture log;
    // The peer has fe80::1 but not fe80::9, so the port is right and the address has no host
    // behind it.
    check({"fe80::9", "[fe80::9]", kProtocolIpp, "631", kListsBoth, "Kovrel RX5120", false, "untouched"});
    EXPECT_TRUE(log.contains("ipv6 local address fe80::9 connect error"));
}
