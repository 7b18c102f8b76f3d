// lintian's verdict on the built package: no error and no warning, and every override the package
// ships is one lintian still needs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace {

TEST(PackageLintian, NoErrorOrWarningAndEveryOverrideIsUsed)
{
    if (!kovrel_testing::haveProgram("lintian"))
        GTEST_SKIP() << "lintian is not installed";
    std::string out;
    const int status = kovrel_testing::runProgram(
        {"timeout", kovrel_testing::grownSecondsArg(600), "lintian", "--fail-on", "error,warning", "--display-info",
         KOVREL_DEB_FILE},
        &out);
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
        EXPECT_EQ(line.find("unused-override"), std::string::npos) << line;
        EXPECT_EQ(line.find("mismatched-override"), std::string::npos) << line;
    }
    // What the overrides silenced (lintian ends with status 2 when it shows them).
    std::string shown;
    kovrel_testing::runProgram({"timeout", kovrel_testing::grownSecondsArg(600), "lintian", "--display-info",
                                "--show-overrides", KOVREL_DEB_FILE},
                               &shown);
    std::istringstream shownLines(shown);
    std::string overridden;
    for (std::string line; std::getline(shownLines, line);) {
        if (line.rfind("O: ", 0) == 0)
            overridden += line + "\n";
    }
    // Each override of the package file meets at least one finding.
    std::ifstream overrides(kovrel_testing::sourceDir() + "/packaging/deb/lintian-overrides");
    for (std::string line; std::getline(overrides, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::string tag = line.substr(line.find(": ") + 2, line.find(' ', line.find(": ") + 2) - line.find(": ") - 2);
        EXPECT_NE(overridden.find(": " + tag + " "), std::string::npos) << line << "\n" << overridden;
    }
}

}  // namespace
