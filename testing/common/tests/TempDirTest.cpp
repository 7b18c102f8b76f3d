// The shared test helpers: temporary folders and the process runner.
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kovrel_testing;

TEST(TempDir, IsPrivateAndRemovedWithItsFiles) {
    std::string kept;
    {
        TempDir dir;
        kept = dir.path();
        struct stat st {};
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_TRUE(writeFile(dir.file("a"), std::string("x\0y", 3)));
        EXPECT_EQ(readFile(dir.file("a")), std::string("x\0y", 3));
    }
    struct stat st {};
    EXPECT_NE(stat(kept.c_str(), &st), 0);
}

TEST(RunProgram, ReportsExitStatusAndOutputWithoutShell) {
    std::string out;
    EXPECT_EQ(runProgram({"sh", "-c", "echo hi; exit 3"}, &out), 3);
    EXPECT_EQ(out, "hi\n");
    // An argument with shell characters reaches the program unchanged.
    EXPECT_EQ(runProgram({"printf", "%s", "a;b $(x)"}, &out), 0);
    EXPECT_EQ(out, "a;b $(x)");
    EXPECT_EQ(runProgram({"cat"}, &out, "piped"), 0);
    EXPECT_EQ(out, "piped");
    EXPECT_EQ(runProgram({"/nonexistent/program"}, &out), 127);
}
