// kovrel_test_watchdog <program> [<argument>...]: runs a test program and keeps its limit (testing/Watchdog.h).
//
// The limit is KOVREL_TEST_LIMIT_SECONDS (none when unset) times the program's time scale, of the time the test
// could run: the wall time since the program started less the time its processes waited for a processor. Every
// 100 ms the watchdog looks how long that was and writes it where the program's waits read it (WatchdogRecord.h).
// It ends as the program ends, with its exit status or its signal, once it has killed the test's processes that
// outlived the program; past the limit, it kills the test's processes, names the running test and the state it
// waited for, and exits with status 1. KOVREL_TEST_WATCHDOG_BY_TREE=1 has
// it find the test's processes by their parents even where it could give them a cgroup (for its own tests).
#include "WatchdogProcesses.h"
#include "WatchdogRecord.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

using kovrel_testing::WatchdogRecord;
using Clock = std::chrono::steady_clock;

constexpr long kLookNs = 100 * 1000 * 1000;

// The record shared with the program, in a memory file the program inherits.
WatchdogRecord* makeRecord(int* fd)
{
    *fd = memfd_create("kovrel-test-watchdog", MFD_CLOEXEC);
    if (*fd < 0 || ftruncate(*fd, sizeof(WatchdogRecord)) != 0)
        return nullptr;
    void* memory = mmap(nullptr, sizeof(WatchdogRecord), PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto* record = new (memory) WatchdogRecord();
    record->magic = WatchdogRecord::kMagic;
    return record;
}

double environmentNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
}

// The program's time scale as it registered it (testing/Waits.h); until then the environment's, at least 1.
double timeScale(const WatchdogRecord& record)
{
    const std::int64_t thousandths = record.scaleThousandths.load();
    if (thousandths > 0)
        return static_cast<double>(thousandths) / 1000;
    const double scale = environmentNumber("KOVREL_TEST_TIME_SCALE", 1);
    return scale >= 1 ? scale : 1;
}

// The running test and the state it waits for, as the program last wrote them.
void readState(const WatchdogRecord& record, std::string* test, std::string* wait)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t before = record.stateTurn.load(std::memory_order_acquire);
        *test = std::string(record.test, strnlen(record.test, sizeof record.test));
        *wait = std::string(record.wait, strnlen(record.wait, sizeof record.wait));
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && record.stateTurn.load(std::memory_order_relaxed) == before)
            return;
    }
}

double seconds(std::int64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

std::int64_t nsSinceEpoch(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Ends as the program ended: with its status, or by its signal.
[[noreturn]] void endAsTheProgram(int status)
{
    if (WIFSIGNALED(status)) {
        const int signalNumber = WTERMSIG(status);
        signal(signalNumber, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signalNumber);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        raise(signalNumber);
        _exit(128 + signalNumber);
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

struct Run {
    pid_t program = 0;
    Clock::time_point start;
    double limitSeconds = 0;
    WatchdogRecord* record = nullptr;
    kovrel_testing::TestProcesses* processes = nullptr;
};

void endAtTheLimit(const Run& run, double scale, std::int64_t wallNs, std::int64_t starvedNs)
{
    std::string test;
    std::string wait;
    readState(*run.record, &test, &wait);
    run.processes->killAll();
    kill(run.program, SIGKILL);
    int status = 0;
    while (waitpid(run.program, &status, 0) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr,
                 "\n[ LIMIT    ] this test program ran past its limit of %g s (%g s times the time scale %.2f) of "
                 "the time it could run: %.1f s on the wall clock less %.1f s in which its processes waited for a "
                 "processor (%s); running test: %s; %s. Ended it and the processes it started.\n",
                 run.limitSeconds * scale, run.limitSeconds, scale, seconds(wallNs), seconds(starvedNs),
                 run.processes->howCounted().c_str(), test.empty() ? "none (between tests)" : test.c_str(),
                 wait.empty() ? "no wait for a state in progress" : ("waiting for " + wait).c_str());
}

// Looks at the test every 100 ms until the program ends (its wait status) or passes its limit (-1, the program and
// its processes ended); signals sent to the watchdog are passed on to the program.
int watch(const Run& run, const sigset_t& signals)
{
    for (;;) {
        const timespec step{0, kLookNs};
        const int signalNumber = sigtimedwait(&signals, nullptr, &step);
        if (signalNumber > 0 && signalNumber != SIGCHLD)
            kill(run.program, signalNumber);
        // Processes whose parent ended come to the watchdog (a subreaper): they are reaped here too.
        int status = 0;
        for (pid_t ended = 0; (ended = waitpid(-1, &status, WNOHANG)) > 0;) {
            if (ended == run.program)
                return status;
        }
        const std::int64_t starvedNs = run.processes->starvedNs();
        const Clock::time_point now = Clock::now();
        kovrel_testing::writeLook(*run.record, nsSinceEpoch(now), starvedNs);
        const std::int64_t wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - run.start).count();
        const double scale = timeScale(*run.record);
        if (run.limitSeconds > 0 && seconds(wallNs - starvedNs) >= run.limitSeconds * scale) {
            endAtTheLimit(run, scale, wallNs, starvedNs);
            return -1;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kovrel_test_watchdog <program> [<argument>...]\n");
        return 2;
    }
    Run run;
    run.limitSeconds = environmentNumber("KOVREL_TEST_LIMIT_SECONDS", 0);
    int fd = -1;
    run.record = makeRecord(&fd);
    if (run.record == nullptr) {
        std::perror("kovrel_test_watchdog: cannot make the memory it shares with the program");
        return 1;
    }
    std::unique_ptr<kovrel_testing::TestProcesses> processes;
    if (environmentNumber("KOVREL_TEST_WATCHDOG_BY_TREE", 0) == 0)
        processes = kovrel_testing::processesInOwnCgroup();
    if (processes == nullptr)
        processes = kovrel_testing::processesByTree();
    run.processes = processes.get();

    sigset_t signals;
    sigset_t before;
    sigemptyset(&signals);
    for (const int signalNumber : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&signals, signalNumber);
    sigprocmask(SIG_BLOCK, &signals, &before);
    const pid_t watchdog = getpid();
    // The test's processes whose parent ends come to the watchdog, not to init: found and killed with the others.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    run.program = fork();
    if (run.program == 0) {
        // The program dies with the watchdog.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != watchdog)
            _exit(1);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        fcntl(fd, F_SETFD, 0);
        setenv(kovrel_testing::kWatchdogFdVariable, std::to_string(fd).c_str(), 1);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "kovrel_test_watchdog: cannot start %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    run.start = Clock::now();
    processes->programStarted(run.program);
    if (run.program < 0) {
        std::perror("kovrel_test_watchdog: cannot fork");
        return 1;
    }
    kovrel_testing::writeLook(*run.record, nsSinceEpoch(run.start), 0);
    const int status = watch(run, signals);
    // On every road out: what the program left running goes with it, and the cgroup with them.
    processes->killAll();
    processes.reset();
    if (status == -1)
        return 1;
    endAsTheProgram(status);
}
