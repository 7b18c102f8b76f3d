// The log captures: standard error, a log file's new lines, Qt messages, and the line questions.
#include "testing/LogCapture.h"
#include "testing/QtMessageCapture.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdio>
#include <thread>

#include <unistd.h>

#include "testing/RunProgram.h"
#include "testing/TempDir.h"

using namespace kovrel_testing;

TEST(StderrCapture, TakesWritesOfThisProcessAndItsChildrenThenGivesStandardErrorBack)
{
    TempDir dir;
    const int saved = dup(2);
    // Standard error of the test goes to a file, to see what leaks past the capture.
    FILE* outside = std::fopen(dir.file("outside").c_str(), "w");
    ASSERT_NE(outside, nullptr);
    dup2(fileno(outside), 2);
    {
        StderrCapture capture;
        std::fprintf(stderr, "first line\n");
        RunSpec spec;
        spec.argv = {"sh", "-c", "echo from a child >&2"};
        spec.passError = true;
        run(spec);
        std::fputs("no line feed", stderr);
        EXPECT_EQ(capture.text(), "first line\nfrom a child\nno line feed");
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first line", "from a child", "no line feed"}));
        EXPECT_TRUE(capture.inOrder({"first", "child", "feed"}));
        EXPECT_FALSE(capture.inOrder({"child", "first"}));
    }
    std::fprintf(stderr, "after\n");
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(outside);
    EXPECT_EQ(readFile(dir.file("outside")), "after\n");
}

TEST(LogFileCapture, SeesOnlyWhatIsWrittenAfterItAndWaitsForALine)
{
    TempDir dir;
    const std::string log = dir.file("a.log");
    LogFileCapture early(dir.file("a.log"));  // before the file exists
    ASSERT_TRUE(writeFile(log, "old 1\nold 2\n"));
    LogFileCapture capture(log);
    EXPECT_EQ(capture.text(), "");
    std::thread writer([&log]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        FILE* f = std::fopen(log.c_str(), "a");
        std::fputs("new 1\nnew 2 new\n", f);
        std::fclose(f);
    });
    EXPECT_TRUE(capture.waitFor("new 2"));
    writer.join();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"new 1", "new 2 new"}));
    EXPECT_EQ(capture.count("new"), 2u);
    EXPECT_EQ(capture.find("new", 1), 1);
    EXPECT_EQ(capture.find("old"), -1);
    EXPECT_EQ(early.count("old"), 2u);
    capture.clear();
    EXPECT_FALSE(capture.waitFor("new", std::chrono::milliseconds(50)));
}

TEST(QtMessageCapture, FoldsMessagesAndGivesTheHandlerBackAfterTheLastCapture)
{
    {
        QtMessageCapture outer;
        {
            QtMessageCapture inner;
            qDebug("  spaced \t  out\n text ");
            qWarning("%s", "w\xC3\xA4rning");
            EXPECT_EQ(inner.lines(), (std::vector<std::string>{"spaced out text", "w?rning"}));
        }
        // The inner capture's end does not stop the outer one.
        qInfo("still");
        EXPECT_TRUE(outer.inOrder({"spaced", "rning", "still"}));
        EXPECT_EQ(outer.text(), "spaced out text\nw?rning\nstill\n");
    }
    // With no capture alive, messages reach the default handler (standard error) again.
    StderrCapture err;
    qWarning("after the captures");
    EXPECT_TRUE(err.contains("after the captures")) << err.text();
}
