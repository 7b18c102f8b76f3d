// kovrel_test_watchdog <program> [<argument>...]: runs a test program and keeps its limit (testing/Watchdog.h).
//
// The limit is KOVREL_TEST_LIMIT_SECONDS (none when unset) times the program's time scale, of the time the test
// could run: the wall time since the program started less the time its processes waited for a processor. Every
// 100 ms the watchdog looks how long that was, and how much the waits slowed the test down, and writes both where
// the program's waits and limits read them (WatchdogRecord.h). It ends as the program ends, with its exit status or
// its signal, once it has killed the test's processes that outlived the program; past the limit, it kills the test's
// processes, names the running test and the state it waited for, and exits with status 1. Killed itself (SIGKILL,
// as CTest's last guard does), it takes the program with it (its death signal), and its keeper, a process of its own
// outside the test's and no child of the watchdog's, kills the rest and removes the cgroup; what a keeper could not
// end, killed too, is ended by the next watchdog beside it, in whatever PID namespace, and nothing of a run whose
// watchdog or keeper lives (WatchdogProcesses.h). The program finds its keeper's number in
// KOVREL_TEST_WATCHDOG_KEEPER. KOVREL_TEST_WATCHDOG_BY_TREE=1 has it find the test's processes by their parents even
// where it could give them a cgroup (for its own tests).
#include "WatchdogCounts.h"
#include "WatchdogProcesses.h"
#include "WatchdogRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using kovrel_testing::WatchdogRecord;
using Clock = std::chrono::steady_clock;

constexpr long kLookNs = 100 * 1000 * 1000;

// What the keeper needs to end the test's processes: the watchdog writes it, the keeper reads it once the watchdog
// is gone. Shared memory, made before the keeper is forked.
struct KeeperSheet {
    static constexpr int kMostKnown = 4096;
    std::atomic<int> done;         // 1 once the watchdog has ended the test's processes itself
    std::atomic<pid_t> keeper;     // the keeper's number, for the program (its tests)
    std::atomic<std::uint64_t> turn;  // odd while the watchdog writes what follows
    char cgroup[4096];
    int count;
    struct Known {
        pid_t pid;
        unsigned long long start;
    } known[kMostKnown];
};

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
    KeeperSheet* sheet = nullptr;
};

// ---- The keeper ----

// Writes the test's processes known now where the keeper finds them.
void tellKeeper(KeeperSheet& sheet, const kovrel_testing::TestProcesses& processes)
{
    const std::vector<pid_t> known = processes.known();
    sheet.turn.fetch_add(1, std::memory_order_acq_rel);
    int count = 0;
    for (const pid_t pid : known) {
        if (count == KeeperSheet::kMostKnown)
            break;
        sheet.known[count++] = {pid, kovrel_testing::processStart(pid)};
    }
    sheet.count = count;
    sheet.turn.fetch_add(1, std::memory_order_release);
}

// Kills the processes the watchdog knew at its last look, and those they started since, held first so that none
// starts another meanwhile; a number now given to another process is left alone.
void killKnown(const KeeperSheet& sheet)
{
    std::vector<pid_t> held;
    const int count = std::min(std::max(sheet.count, 0), KeeperSheet::kMostKnown);
    for (int i = 0; i < count; ++i) {
        const KeeperSheet::Known known = sheet.known[i];
        if (known.pid > 0 && kovrel_testing::processStart(known.pid) == known.start && kill(known.pid, SIGSTOP) == 0)
            held.push_back(known.pid);
    }
    for (bool grew = true; grew;) {
        grew = false;
        if (DIR* dir = opendir("/proc")) {
            while (const dirent* entry = readdir(dir)) {
                const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
                if (pid <= 0 || std::find(held.begin(), held.end(), pid) != held.end())
                    continue;
                const pid_t parent = kovrel_testing::parentOf(pid);
                if (std::find(held.begin(), held.end(), parent) != held.end() && kill(pid, SIGSTOP) == 0) {
                    held.push_back(pid);
                    grew = true;
                }
            }
            closedir(dir);
        }
    }
    for (const pid_t pid : held)
        kill(pid, SIGKILL);
}

// The keeper's life: it waits until the watchdog is gone (the end of the pipe only the watchdog holds) and, unless
// the watchdog ended the test's processes itself, ends them.
[[noreturn]] void keep(int watchdogGone, KeeperSheet* sheet)
{
    // Out of the terminal's reach and of the test's output: CTest reads the output until every writer has gone.
    setsid();
    prctl(PR_SET_NAME, "kovrel-keeper");
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        dup2(null, fd);
    for (const int fd : kovrel_testing::openDescriptors()) {
        if (fd > 2 && fd != watchdogGone)
            close(fd);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char byte = 0;
    while (read(watchdogGone, &byte, 1) < 0 && errno == EINTR) {
    }
    if (sheet->done.load() != 0)
        _exit(0);
    for (int attempt = 0; attempt < 100 && sheet->turn.load(std::memory_order_acquire) % 2 != 0; ++attempt) {
    }
    const std::string cgroup(sheet->cgroup, strnlen(sheet->cgroup, sizeof sheet->cgroup));
    if (!cgroup.empty())
        kovrel_testing::endRun(cgroup);
    else
        killKnown(*sheet);
    _exit(0);
}

// Starts the keeper, which no longer is a child of the watchdog's once this returns (its parent ended at once): a
// watchdog killed with its process tree leaves it running. It must start before the watchdog is a subreaper, and
// before the test's cgroup is made, which takes it in beside the watchdog. Returns the watchdog's end of the pipe the
// keeper watches; -1 without a keeper.
int startKeeper(KeeperSheet* sheet)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t middle = fork();
    if (middle == 0) {
        close(fds[1]);
        const pid_t keeper = fork();
        if (keeper == 0)
            keep(fds[0], sheet);
        sheet->keeper = keeper;
        _exit(keeper > 0 ? 0 : 1);
    }
    close(fds[0]);
    int status = 0;
    while (middle > 0 && waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (middle < 0 || sheet->keeper.load() <= 0) {
        close(fds[1]);
        return -1;
    }
    return fds[1];
}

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
    kovrel_testing::Slowdown slowdown;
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
        // The look counts against the same instants as the wall time, so that the time held never exceeds it.
        const Clock::time_point now = Clock::now();
        const std::int64_t starvedNs = run.processes->look(nsSinceEpoch(now)).starvedNs;
        const std::int64_t wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - run.start).count();
        kovrel_testing::writeLook(*run.record, nsSinceEpoch(now), starvedNs, slowdown.at(wallNs, starvedNs));
        if (run.sheet != nullptr)
            tellKeeper(*run.sheet, *run.processes);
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
    // The keeper, outside the test's cgroup and process tree.
    void* sheetMemory =
        mmap(nullptr, sizeof(KeeperSheet), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (sheetMemory != MAP_FAILED)
        run.sheet = new (sheetMemory) KeeperSheet();
    const int keeperPipe = run.sheet != nullptr ? startKeeper(run.sheet) : -1;
    if (keeperPipe < 0)
        std::fprintf(stderr, "kovrel_test_watchdog: no keeper: killed, it would leave the test's processes running\n");
    std::unique_ptr<kovrel_testing::TestProcesses> processes;
    if (environmentNumber("KOVREL_TEST_WATCHDOG_BY_TREE", 0) == 0)
        processes = kovrel_testing::processesInOwnCgroup(keeperPipe >= 0 ? run.sheet->keeper.load() : 0);
    if (processes == nullptr)
        processes = kovrel_testing::processesByTree();
    run.processes = processes.get();
    if (run.sheet != nullptr)
        kovrel_testing::copyField(run.sheet->cgroup, processes->cgroupFolder().c_str());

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
        if (!processes->enter()) {
            std::fprintf(stderr, "kovrel_test_watchdog: cannot put %s among the test's processes\n", argv[1]);
            _exit(127);
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        fcntl(fd, F_SETFD, 0);
        setenv(kovrel_testing::kWatchdogFdVariable, std::to_string(fd).c_str(), 1);
        if (keeperPipe >= 0)
            setenv("KOVREL_TEST_WATCHDOG_KEEPER", std::to_string(run.sheet->keeper.load()).c_str(), 1);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "kovrel_test_watchdog: cannot start %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    run.start = Clock::now();
    processes->programStarted(run.program, nsSinceEpoch(run.start));
    if (run.program < 0) {
        std::perror("kovrel_test_watchdog: cannot fork");
        return 1;
    }
    kovrel_testing::writeLook(*run.record, nsSinceEpoch(run.start), 0, 1);
    const int status = watch(run, signals);
    // On every road out: what the program left running goes with it, and the cgroup with them; the keeper then has
    // nothing to do.
    processes->killAll();
    processes.reset();
    if (run.sheet != nullptr)
        run.sheet->done = 1;
    if (status == -1)
        return 1;
    endAsTheProgram(status);
}
