// The base of the package test suites: a throw-away root without the machine's own installation of
// the package, then (when the suite wants it) the package installed and a desktop to show windows on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Desktop.h"
#include "RootTools.h"

namespace package_test {

class PackageTest : public ::testing::Test {
protected:
    // From a suite's SetUpTestSuite: purges what the root had of the package, then installs the built
    // package and starts a desktop as asked.
    static void prepare(bool install, bool withDesktop);
    // From a suite's TearDownTestSuite.
    static void finish();

    // Skips without a root; fails when the asked installation failed.
    void SetUp() override;
    // Skips the test when no desktop could be had.
    void needDesktop();

    static Desktop& desktop() { return *s_desktop; }

private:
    static bool s_installAsked;
    static bool s_installed;
    static std::string s_installOutput;
    static Desktop* s_desktop;
    static std::string s_desktopError;
};

// A suite with the package installed, a desktop, and a normal user "kvuser" to run its programs as.
class InstalledForUser : public PackageTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // The user's runtime folder (XDG_RUNTIME_DIR), the user's own with mode 0700 as a login makes it.
    static std::string makeRuntimeFolder();

    static User* s_user;
};

// What is left of the listed files of a removed package; a folder may stay when another package has
// it too or something else lies in it.
std::string leftovers(const std::vector<std::string>& files);

}  // namespace package_test
