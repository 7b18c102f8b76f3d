// The processes of the test program a watchdog runs: in a cgroup of their own, or found by their parents.
#include "WatchdogProcesses.h"

#include "WatchdogCounts.h"
#include "common/ProcessStat.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace kovrel_testing {
namespace {

constexpr char kCgroupPrefix[] = "kovrel-test-";
// The two cgroups of a run: the watchdog's and its keeper's, and the test's processes'.
constexpr char kWatchers[] = "watchdog";
constexpr char kTest[] = "test";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// The numeric entries of a /proc folder: processes, or a process's tasks.
std::vector<pid_t> ids(const std::string& folder)
{
    std::vector<pid_t> found;
    for (const std::string& name : entries(folder)) {
        const pid_t id = static_cast<pid_t>(std::atoi(name.c_str()));
        if (id > 0)
            found.push_back(id);
    }
    return found;
}

// ---- A cgroup of their own ----

// Where this process's cgroup (version 2) is in the file system: the mount of the hierarchy (a mount of its root
// only) and the path /proc/self/cgroup gives. Empty when there is none.
std::string ownCgroupFolder()
{
    std::string mount;
    std::istringstream mounts(readFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        // "id parent major:minor root mount-point options [optional fields] - type source super-options"
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const std::size_t dash = line.find(" - ");
        if (dash != std::string::npos && line.compare(dash + 3, 8, "cgroup2 ") == 0 && root == "/") {
            mount = point;
            break;
        }
    }
    if (mount.empty())
        return "";
    std::istringstream groups(readFile("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);) {
        if (line.rfind("0::", 0) == 0)
            return mount + (line.size() > 4 ? line.substr(3) : "");
    }
    return "";
}

// The "some" total of a cpu.pressure file, in ns; -1 when it cannot be read.
std::int64_t pressureNs(const std::string& file)
{
    std::istringstream lines(readFile(file));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t total = line.find(" total=");
        if (line.rfind("some ", 0) == 0 && total != std::string::npos)
            return std::atoll(line.c_str() + total + 7) * 1000;
    }
    return -1;
}

bool populated(const std::string& folder)
{
    return readFile(folder + "/cgroup.events").find("populated 1") != std::string::npos;
}

// The cgroups in a folder, and theirs, the innermost first; a run's "watchdog" cgroup before its "test" cgroup, so that
// a run half removed is still one the next watchdog ends (removeLeftCgroups).
void innerCgroups(const std::string& folder, std::vector<std::string>* found)
{
    std::vector<std::string> names = entries(folder);
    std::stable_partition(names.begin(), names.end(), [](const std::string& name) { return name == kWatchers; });
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (name != "." && name != ".." && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            innerCgroups(path, found);
            found->push_back(path);
        }
    }
}

// Kills every process of a cgroup and of the cgroups in it (also those forking meanwhile) but the caller, and waits a
// little for them to be gone.
void killCgroup(const std::string& folder)
{
    if (!populated(folder))
        return;
    // cgroup.kill (Linux 5.14) kills them all at once, the inner cgroups' too; else one by one, in rounds.
    const bool killFile = writeFile(folder + "/cgroup.kill", "1");
    for (int round = 0; round < 500 && populated(folder); ++round) {
        if (!killFile) {
            std::vector<std::string> cgroups;
            innerCgroups(folder, &cgroups);
            cgroups.push_back(folder);
            for (const std::string& cgroup : cgroups) {
                for (const pid_t pid : ids(cgroup + "/cgroup.procs")) {
                    if (pid != getpid())
                        kill(pid, SIGKILL);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Removes a cgroup, the cgroups in it first. False when one is left.
bool removeCgroups(const std::string& folder)
{
    std::vector<std::string> cgroups;
    innerCgroups(folder, &cgroups);
    cgroups.push_back(folder);
    bool removed = true;
    for (const std::string& cgroup : cgroups) {
        // Processes that ended may take a moment to leave it.
        int attempt = 0;
        while (rmdir(cgroup.c_str()) != 0 && errno == EBUSY && !populated(cgroup) && ++attempt < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        removed = access(cgroup.c_str(), F_OK) != 0 && removed;
    }
    return removed;
}

// Kills every process of a cgroup (also those forking meanwhile) but the caller, and waits a little for them to be
// gone; then removes it, the cgroups in it first. False when processes are left or it could not be removed.
bool endCgroup(const std::string& folder)
{
    killCgroup(folder);
    return removeCgroups(folder);
}

// Moves a process into a cgroup.
bool moveTo(const std::string& folder, pid_t pid)
{
    return writeFile(folder + "/cgroup.procs", std::to_string(pid));
}

// Ends the runs earlier watchdogs left: a run whose "test" cgroup is there and whose "watchdog" cgroup holds no
// process, so that neither its watchdog nor its keeper lives, in whatever PID namespace (the kernel counts a cgroup's
// processes for all of them); a watchdog and its keeper killed both could neither kill its test's processes nor
// remove its cgroup. A run being made has its watchdog in its "watchdog" cgroup before it makes the "test" one; a
// cgroup of another kind (an older watchdog's) is left alone. A test of the watchdog itself leaves its inner
// watchdogs' runs inside its own; they go with it.
void removeLeftCgroups(const std::string& parent)
{
    for (const std::string& name : entries(parent)) {
        const std::string run = parent + "/" + name;
        if (name.rfind(kCgroupPrefix, 0) == 0 && access((run + "/" + kTest).c_str(), F_OK) == 0 &&
            !populated(run + "/" + kWatchers))
            endCgroup(run);
    }
}

// A run's cgroups (processesInOwnCgroup): the watchdog and its keeper in one for their whole life, the test's
// processes in the other.
class CgroupProcesses : public TestProcesses {
public:
    CgroupProcesses(std::string parent, std::string run, pid_t keeper)
        : m_parent(std::move(parent)), m_run(std::move(run)), m_folder(m_run + "/" + kTest), m_keeper(keeper)
    {
    }

    // The watchdog and its keeper go back to the cgroup they came from, and the run's cgroups are removed, what is
    // still in them killed. A watchdog that cannot leave leaves them to the next watchdog.
    ~CgroupProcesses() override
    {
        if (m_keeper > 0)
            moveTo(m_parent, m_keeper);
        if (moveTo(m_parent, getpid()))
            endCgroup(m_run);
    }

    void programStarted(pid_t, std::int64_t) override {}
    bool enter() override { return moveTo(m_folder, getpid()); }

    ProcessTimes look(std::int64_t) override
    {
        return {std::max<std::int64_t>(0, pressureNs(m_folder + "/cpu.pressure"))};
    }

    void killAll() override { killCgroup(m_folder); }

    std::string howCounted() const override { return "the kernel's count for its cgroup, " + m_folder; }
    std::string cgroupFolder() const override { return m_run; }
    std::vector<pid_t> known() const override { return {}; }

private:
    const std::string m_parent;
    const std::string m_run;
    const std::string m_folder;
    const pid_t m_keeper;
};

// ---- Found by their parents ----

class TreeProcesses : public TestProcesses {
public:
    bool enter() override { return true; }

    void programStarted(pid_t program, std::int64_t startNs) override
    {
        m_ours = {program};
        m_starved = StarvedCount(startNs);
    }

    ProcessTimes look(std::int64_t atNs) override
    {
        find();
        std::map<pid_t, std::uint64_t> waits;
        for (const pid_t pid : m_ours) {
            const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
            for (const pid_t tid : ids(tasks)) {
                // "time run, time waited on a run queue, time slices run", in ns.
                std::istringstream fields(readFile(tasks + std::to_string(tid) + "/schedstat"));
                std::uint64_t ran = 0;
                std::uint64_t wait = 0;
                if (fields >> ran >> wait)
                    waits[tid] = wait;
            }
        }
        return {m_starved.look(atNs, waits)};
    }

    void killAll() override
    {
        // A few rounds take in those forked meanwhile.
        for (int round = 0; round < 3; ++round) {
            find();
            for (const pid_t pid : m_ours)
                kill(pid, SIGKILL);
        }
    }

    std::string howCounted() const override { return "its processes' run-queue waits, looked at every 100 ms"; }
    std::string cgroupFolder() const override { return ""; }
    std::vector<pid_t> known() const override { return std::vector<pid_t>(m_ours.begin(), m_ours.end()); }

private:
    // Takes in the processes started since the last look whose parent is one of the test's. Processes are numbered
    // in turn, so a number seen at the last look is the same process, already known as the test's or not.
    void find()
    {
        const std::vector<pid_t> now = ids("/proc");
        std::map<pid_t, pid_t> newcomers;
        for (const pid_t pid : now) {
            if (m_seen.count(pid) == 0)
                newcomers[pid] = parentOf(pid);
        }
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [pid, parent] : newcomers) {
                // The watchdog is a subreaper: a process whose parent ended is its child.
                if ((parent == getpid() || m_ours.count(parent) != 0) && m_ours.insert(pid).second)
                    grew = true;
            }
        }
        m_seen = std::set<pid_t>(now.begin(), now.end());
        for (auto it = m_ours.begin(); it != m_ours.end();)
            it = m_seen.count(*it) != 0 ? std::next(it) : m_ours.erase(it);
    }

    std::set<pid_t> m_ours;
    std::set<pid_t> m_seen;
    StarvedCount m_starved;
};

}  // namespace

std::unique_ptr<TestProcesses> processesInOwnCgroup(pid_t keeper)
{
    const std::string parent = ownCgroupFolder();
    if (parent.empty())
        return nullptr;
    removeLeftCgroups(parent);
    // Named after the watchdog; one in another PID namespace may have the same number and start: then the next name.
    const std::string name =
        parent + "/" + kCgroupPrefix + std::to_string(getpid()) + "-" + std::to_string(processStart(getpid()));
    std::string run;
    for (int other = 0; other < 100 && run.empty(); ++other) {
        const std::string candidate = other == 0 ? name : name + "-" + std::to_string(other);
        if (mkdir(candidate.c_str(), 0755) == 0)
            run = candidate;
        else if (errno != EEXIST)
            return nullptr;
    }
    if (run.empty())
        return nullptr;
    // Its end takes the watchdog and its keeper back out and removes what was made of the run, should the rest fail.
    auto processes = std::make_unique<CgroupProcesses>(parent, run, keeper);
    // The watchdog and its keeper are in theirs before the test's cgroup is made: a run with a "test" cgroup has them
    // there for as long as they live (removeLeftCgroups).
    const std::string watchers = run + "/" + kWatchers;
    const std::string test = run + "/" + kTest;
    if (mkdir(watchers.c_str(), 0755) != 0 || !moveTo(watchers, getpid()) ||
        (keeper > 0 && !moveTo(watchers, keeper)) || mkdir(test.c_str(), 0755) != 0 ||
        pressureNs(test + "/cpu.pressure") < 0)
        return nullptr;
    return processes;
}

std::unique_ptr<TestProcesses> processesByTree()
{
    return std::make_unique<TreeProcesses>();
}

pid_t parentOf(pid_t pid)
{
    return kovrel::processStat(pid).parent;
}

// Descriptor 0 is not listed (ids() takes numbers above 0).
std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    for (const pid_t fd : ids("/proc/self/fd"))
        fds.push_back(static_cast<int>(fd));
    return fds;
}

unsigned long long processStart(pid_t pid)
{
    return kovrel::processStat(pid).start;
}

bool endRun(const std::string& run)
{
    const std::size_t slash = run.rfind('/');
    return slash != std::string::npos && moveTo(run.substr(0, slash), getpid()) && endCgroup(run);
}

}  // namespace kovrel_testing
