// Shared set-up of the tests that drive libbxdrv through the C host: a private network namespace
// where the device simulator answers on 127.0.0.1:80, the library loaded with dlopen.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bxsim/BxSim.h"
#include "host/bxhost.h"
#include "netns/NetNamespace.h"

namespace bxtest {

// Moves the test program into its own network namespace before any thread starts.
class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { ok = kovrel_testing::enterNewNetworkNamespace(&why); }
    static bool ok;
    static std::string why;
};

// The library loaded once for the whole program.
BxApi& api();

// Runs f with standard output captured and returns what it wrote.
std::string captured(const std::function<void()>& f);

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A handle for the device at 127.0.0.1 (port 80); requests of its making are forgotten.
    void* handle();

    bxsim::BxSim sim;
    void* m_handle = nullptr;
};

}  // namespace bxtest
