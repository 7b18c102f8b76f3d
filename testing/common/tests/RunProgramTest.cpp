// The test program runner: separate and merged channels, environment, time limit, peak memory and processor
// time, lookups.
#include "testing/RunProgram.h"

#include "common/ProcessStat.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/TempDir.h"
#include "testing/Waits.h"

using namespace kovrel_testing;

TEST(Run, KeepsTheChannelsApartOrMergedInOrder)
{
    RunSpec spec;
    spec.argv = {"sh", "-c", "echo one; echo two >&2; echo three; exit 4"};
    RunResult apart = run(spec);
    EXPECT_EQ(apart.end, RunResult::End::Exited);
    EXPECT_EQ(apart.exitCode, 4);
    EXPECT_FALSE(apart.ok());
    EXPECT_EQ(apart.out, "one\nthree\n");
    EXPECT_EQ(apart.err, "two\n");

    spec.mergeError = true;
    RunResult merged = run(spec);
    EXPECT_EQ(merged.out, "one\ntwo\nthree\n");
    EXPECT_EQ(merged.err, "");
}

TEST(Run, GivesEnvironmentAndInputAndKeepsLargeOutputWhole)
{
    RunSpec spec;
    spec.argv = {"sh", "-c", "printf %s \"$KOVREL_RUN_TEST\"; cat"};
    spec.environment = {"KOVREL_RUN_TEST=a b;c"};
    // More than the product runner keeps of a captured channel.
    spec.input = std::string(6 << 20, 'q');
    RunResult result = run(spec);
    ASSERT_TRUE(result.ok()) << result.err;
    EXPECT_EQ(result.out.size(), 5 + spec.input.size());
    EXPECT_EQ(result.out.substr(0, 5), "a b;c");
    EXPECT_EQ(result.out.find_first_not_of('q', 5), std::string::npos);
}

TEST(Run, EndsAProgramAndItsChildrenAtTheTimeLimit)
{
    TempDir dir;
    RunSpec spec;
    // The grandchild would write the file if it outlived the limit; the shell says who it is first.
    spec.argv = {"sh", "-c",
                 "(sleep 60; echo late > " + dir.file("late") + ") & echo $! > " + dir.file("pid") + "; sleep 30"};
    spec.timeoutMs = 2000;
    RunnableTime took;
    RunResult result = run(spec);
    EXPECT_LT(took.runnableMs(), scaledMs(10000));
    EXPECT_EQ(result.end, RunResult::End::TimedOut);
    EXPECT_EQ(result.status(), -1);
    const pid_t grandchild = static_cast<pid_t>(std::atoi(readFile(dir.file("pid")).c_str()));
    ASSERT_GT(grandchild, 0);
    // Ended (at most a zombie nobody reaped yet): it can write nothing any more.
    EXPECT_TRUE(kovrel_testing::waitForState("the grandchild ended", [&] {
        const char state = kovrel::processStat(grandchild).state;
        return state == 0 || state == 'Z';
    }));
    EXPECT_EQ(readFile(dir.file("late")), "");
}

TEST(Run, ReportsProgramsThatCannotStartOrThatASignalEnds)
{
    const struct {
        std::vector<std::string> argv;
        RunResult::End end;
        int status;
    } cases[] = {
        {{"kovrel-no-such-program"}, RunResult::End::NotStarted, 127},
        {{"/nonexistent/program"}, RunResult::End::NotStarted, 127},
        {{"sh", "-c", "kill -TERM $$"}, RunResult::End::Crashed, -1},
        {{}, RunResult::End::NotStarted, 127},
    };
    for (const auto& c : cases) {
        RunSpec spec;
        spec.argv = c.argv;
        const RunResult result = run(spec);
        EXPECT_EQ(result.end, c.end) << (c.argv.empty() ? "(empty)" : c.argv.back());
        EXPECT_EQ(result.status(), c.status);
    }
}

// The memory and processor time of the program, with those of the children it waited for: a string of 128 MB
// and a loop, next to a program that does neither.
TEST(Run, ReportsThePeakMemoryAndProcessorTimeOfTheProgram)
{
    RunSpec small;
    small.argv = {"sh", "-c", "sleep 0.3"};
    small.resetOwnPeak = true;
    const RunResult idle = run(small);
    ASSERT_TRUE(idle.ok());
    RunSpec large;
    large.argv = {"sh", "-c",
                  "awk 'BEGIN { s = \"x\"; while (length(s) < 100000000) s = s s; for (i = 0; i < 1000000; i++) "
                  "n += i; print length(s) }'"};
    const RunResult busy = run(large);
    ASSERT_TRUE(busy.ok()) << busy.err;
    EXPECT_EQ(busy.out, "134217728\n");
    EXPECT_GT(busy.peakMemoryKiB, 128 * 1024);
    EXPECT_GT(idle.peakMemoryKiB, 0);
    EXPECT_LT(idle.peakMemoryKiB, 50 * 1024);
    EXPECT_GT(busy.cpuSeconds, idle.cpuSeconds);
    // Sleeping costs no processor time to speak of.
    EXPECT_LT(idle.cpuSeconds, 0.25);

    // A program spawned by a process that once held 200 MB starts from that peak, unless it is set back.
    {
        std::vector<char> held(200 << 20);
        for (std::size_t i = 0; i < held.size(); i += 4096)
            held[i] = 1;
        EXPECT_GT(held[4096], 0);
    }
    small.resetOwnPeak = false;
    EXPECT_GT(run(small).peakMemoryKiB, 200 * 1024);
    small.resetOwnPeak = true;
    EXPECT_LT(run(small).peakMemoryKiB, 50 * 1024);
}

TEST(FindProgram, LooksUpBareNamesOnPathOnly)
{
    EXPECT_EQ(findProgram("/bin/sh"), "/bin/sh");
    const std::string sh = findProgram("sh");
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ(sh[0], '/');
    EXPECT_EQ(findProgram("kovrel-no-such-program"), "");
    EXPECT_EQ(findProgram(""), "");
}
