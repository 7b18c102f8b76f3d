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

TEST(RunProgram, LargeInputAndOutputDoNotBlockEachOther) {
    // cat echoes while it reads: with input fed only before the output is
    // read, both pipes fill and neither side moves.
    const std::string big(1 << 20, 'k');
    std::string out;
    EXPECT_EQ(runProgram({"cat"}, &out, big), 0);
    EXPECT_EQ(out.size(), big.size());
    EXPECT_EQ(out, big);
}

TEST(RunProgram, ChildThatIgnoresItsInputDoesNotKillTheCaller) {
    std::string out;
    EXPECT_EQ(runProgram({"sh", "-c", "exec 0<&-; echo done"}, &out, std::string(1 << 20, 'x')), 0);
    EXPECT_EQ(out, "done\n");
}

TEST(ExecVectors, KeepsArgumentsAndEnvironmentNullTerminated) {
    const ExecVectors v({"prog", "a b"}, {{"B", "2"}, {"A", "1"}});
    ASSERT_STREQ(v.argv()[0], "prog");
    EXPECT_STREQ(v.argv()[1], "a b");
    EXPECT_EQ(v.argv()[2], nullptr);
    EXPECT_STREQ(v.envp()[0], "A=1");
    EXPECT_STREQ(v.envp()[1], "B=2");
    EXPECT_EQ(v.envp()[2], nullptr);
}
