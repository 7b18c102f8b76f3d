// Shared set-up of the tests that drive libbxdrv through the C host.
#include "ApiTestSupport.h"

namespace bxtest {

bool PrivateNetwork::ok = false;
std::string PrivateNetwork::why;

BxApi& api()
{
    // Runs on the first call only; a failed load is reported there once and never retried.
    static BxApi loaded = [] {
        BxApi a{};
        char why[512] = {0};
        if (bxhost_load(&a, BXDRV_LIBRARY, why, sizeof why) != 0)
            ADD_FAILURE() << "cannot load " << BXDRV_LIBRARY << ": " << why;
        return a;
    }();
    return loaded;
}

std::string captured(const std::function<void()>& f)
{
    // GoogleTest allows one stdout capture at a time, so f must not make the first call to
    // handle(), which captures too.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

void ApiTest::SetUp()
{
    if (!PrivateNetwork::ok)
        GTEST_SKIP() << "network namespaces are not available: " << PrivateNetwork::why;
    ASSERT_NE(api().lib, nullptr);
    std::string why;
    ASSERT_TRUE(sim.start("127.0.0.1", 80, &why)) << why;
}

void ApiTest::TearDown()
{
    // Also runs after a skipped or failed SetUp, when no handle was made. The handle goes while
    // the simulator still answers.
    if (m_handle != nullptr)
        api().freeBXHandle(m_handle);
    m_handle = nullptr;
    sim.stop();
}

void* ApiTest::handle()
{
    // A null result is not remembered: the next call tries again.
    if (m_handle == nullptr) {
        captured([&] { m_handle = api().getBXHandle("127.0.0.1"); });
        sim.clearRequests();
    }
    return m_handle;
}

}  // namespace bxtest
