// libbxdrv on the real clock: a device that accepts and never answers still yields a handle after the 15 s limit.
#include <chrono>

#include "ApiTestSupport.h"

using namespace bxtest;

namespace {
const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);
}  // namespace

class RealClock : public ApiTest {};

TEST_F(RealClock, SilentDeviceGivesAHandleAfterTheReadLimit)
{
    bxsim::Reply silent;
    silent.delivery = bxsim::Delivery::Silent;
    sim.script("GetAttribute", silent);
    void* h = nullptr;
    const auto begin = std::chrono::steady_clock::now();
    const std::string log = captured([&] { h = api().getBXHandle("127.0.0.1"); });
    const auto waited = std::chrono::steady_clock::now() - begin;
    ASSERT_NE(h, nullptr);
    // The limit in force is the real 15 s one, not a shortened one.
    EXPECT_GE(waited, std::chrono::seconds(14));
    EXPECT_NE(log.find("[bxdrv][Error]"), std::string::npos);
    EXPECT_NE(log.find("on_read, "), std::string::npos) << log;

    sim.clearRequests();
    BXParams params;
    bxhost_default_params(&params);
    JobState state = Completed;
    captured([&] { EXPECT_EQ(api().startScan(h, &params, &state), 0); });
    EXPECT_EQ(state, ConnectionRefused);
    EXPECT_TRUE(sim.requests().empty());
    api().freeBXHandle(h);
}
