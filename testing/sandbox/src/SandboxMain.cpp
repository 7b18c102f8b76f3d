// main() of a test program whose tests run in the sandbox; tests that need it skip when it cannot be made.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sandbox/Sandbox.h"

int main(int argc, char** argv)
{
    // Listing the tests needs no sandbox.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    std::string why;
    if (!listing && !kovrel_testing::enterSandbox(&why))
        std::fprintf(stderr, "sandbox unavailable: %s\n", why.c_str());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
