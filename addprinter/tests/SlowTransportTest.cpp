// Deadlines at their real length: a silent TCP peer and a UDP receive without answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "DiscoveryTestSupport.h"
#include "tcp.h"
#include "udp.h"

using discovery_testing::LogCapture;
using namespace std::chrono_literals;

namespace {

// The steady clock does not jump when the system time is set, so the measured durations stay true.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(SlowTransport, SilentTcpPeerIsGivenUpAfterFiveSeconds)
{
    LogCapture log;
    discovery_testing::SilentListener silent;
    ASSERT_TRUE(silent.ok());
    auto transport = std::make_shared<net<tcp>>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(transport->interface_start("127.0.0.1", std::to_string(silent.port())));
    // Only a lower bound is checked, so a loaded machine cannot fail this by being slow. 4.9
    // leaves a tenth of a second for clock and timer not starting together.
    EXPECT_GE(secondsSince(start), 4.9);
    EXPECT_TRUE(log.contains("Timer Out"));
}

TEST(SlowTransport, UdpReceiveWithoutAnswerEndsAfterFiveSeconds)
{
    LogCapture log;
    net<udp> transport;
    transport.interface_check();
    auto socket = transport.net_op->start("127.0.0.1");
    // Starting needs no peer, because UDP has no handshake; the five seconds are spent in the read
    // below, so the clock starts just before it.
    ASSERT_TRUE(socket);
    std::vector<char> out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(transport.net_op->read(socket, out));
    EXPECT_GE(secondsSince(start), 4.9);
    EXPECT_TRUE(log.inOrder({"Timer Out", "udp_context stop"}));
}
