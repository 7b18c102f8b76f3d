// The gtest environment of a test program that runs in a network namespace of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "netns/NetNamespace.h"

namespace kovrel_testing {

// Moves the program into a new network namespace before the first test
// (while it has no other threads). Register it once per program:
//   const auto* const g_env = ::testing::AddGlobalTestEnvironment(new kovrel_testing::PrivateNetwork);
// Tests that need it skip unless entered(); why() says what failed.
class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { s_entered = enterNewNetworkNamespace(&s_why); }
    static bool entered() { return s_entered; }
    static const std::string& why() { return s_why; }

private:
    static inline bool s_entered = false;
    static inline std::string s_why;
};

}  // namespace kovrel_testing
