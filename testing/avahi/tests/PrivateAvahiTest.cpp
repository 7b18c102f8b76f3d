// A private avahi-daemon in a peer namespace publishes, the test's own private daemon browses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "avahi/PrivateAvahi.h"
#include "netns/NetNamespace.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

using kovrel_testing::PeerNamespace;
using kovrel_testing::PrivateAvahi;

namespace {

// Both are set once in SetUp, before the first test runs; the test reads them to decide whether to
// skip and to say why.
bool g_private = false;
std::string g_why;

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Whatever happens, no client of this process reaches the machine's bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kovrel-test-bus", 1);
        // A failure here is just recorded, so a machine that refuses new namespaces gets a skipped
        // test with the reason instead of a failed one.
        g_private = kovrel_testing::enterNewNetworkNamespace(&g_why);
    }
};
// The initializer registers the environment before main runs; gtest owns the object from then on,
// so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

TEST(PrivateAvahi, PeerPublishesAndTheTestBrowses)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    if (!PrivateAvahi::available())
        GTEST_SKIP() << "avahi-daemon, avahi-publish or dbus-daemon missing";
    kovrel_testing::TempDir dir("private-avahi");
    const std::string peerFolder = dir.file("peer");
    const std::string ownFolder = dir.file("own");
    // Both folders are made before either daemon starts, one for each side, so the two instances
    // share no files.
    mkdir(peerFolder.c_str(), 0700);
    mkdir(ownFolder.c_str(), 0700);
    PeerNamespace peer;
    PeerNamespace::Link link;
    link.localName = "avt0";
    link.peerName = "avt1";
    link.localAddresses = {"10.76.0.1/24"};
    link.peerAddresses = {"10.76.0.2/24"};
    std::string why;
    ASSERT_TRUE(peer.start(
        link,
        [peerFolder](PeerNamespace& p) {
            PrivateAvahi avahi;
            std::string reason;
            PrivateAvahi::Options o;
            o.folder = peerFolder;
            o.hostName = "kvpeer";
            o.interfaces = {"avt1"};
            if (!avahi.start(o, &reason) ||
                !avahi.publish("Test Printer", "_ipp._tcp", 631, {"usb_MDL=X1", "a=b=c"}, "", &reason)) {
                fprintf(stderr, "%s\n", reason.c_str());
                return 2;
            }
            // Reported after publish has succeeded; a failure above returns 2 without getting
            // here.
            p.ready();
            // Staying in this loop keeps avahi in scope, and the service published, until the test
            // asks the peer to stop.
            while (!PeerNamespace::stopRequested())
                usleep(20000);
            return 0;
        },
        &why))
        << why;
    PrivateAvahi own;
    PrivateAvahi::Options o;
    o.folder = ownFolder;
    o.interfaces = {"avt0"};
    ASSERT_TRUE(own.start(o, &why)) << why;
    // Replaces the dead address from SetUp, so that avahi-browse, started below, inherits the bus
    // of the test's own daemon.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", own.busAddress().c_str(), 1);
    // avahi-browse -t ends when the daemon's cache seems complete, which on a
    // loaded machine can come before the peer's announcement has arrived:
    // browse again until the record is there, for at most 30 seconds.
    const std::string record = "=;avt0;IPv4;Test\\032Printer;Internet Printer;local;kvpeer.local;10.76.0.2;631;";
    std::string out;
    kovrel_testing::waitForState("the peer's record browsed", [&] {
        // Cleared each round, so the checks after the wait look at the last browse alone and not
        // at a mix of rounds.
        out.clear();
        EXPECT_EQ(kovrel_testing::runProgram(
                      {"timeout", kovrel_testing::grownSecondsArg(20), "avahi-browse", "-rtp", "_ipp._tcp"}, &out),
                  0)
            << out;
        return out.find(record) != std::string::npos;
    }, 30000, 0);
    EXPECT_NE(out.find(record), std::string::npos) << out;
    EXPECT_NE(out.find("\"usb_MDL=X1\""), std::string::npos) << out;
    own.stop();
    // 0 is the value the peer's function returns after its loop, as opposed to the 2 of a failed
    // setup.
    EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
