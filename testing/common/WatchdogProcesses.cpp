// The processes of the test program a watchdog runs: in a cgroup of their own, or found by their parents.
#include "WatchdogProcesses.h"

#include "include/testing/ProcessStat.h"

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

using Clock = std::chrono::steady_clock;

constexpr char kCgroupPrefix[] = "kovrel-test-";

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

// The cgroups in a folder, and theirs, the innermost first.
void innerCgroups(const std::string& folder, std::vector<std::string>* found)
{
    for (const std::string& name : entries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (name != "." && name != ".." && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            innerCgroups(path, found);
            found->push_back(path);
        }
    }
}

// The cgroup of a watchdog (kovrel-test-<pid>-<start>, or kovrel-test-<pid> as older watchdogs named it) whose
// watchdog is gone: no such process, or another one under its number.
bool watchdogGone(const std::string& name)
{
    const char* rest = name.c_str() + sizeof kCgroupPrefix - 1;
    char* end = nullptr;
    const long pid = std::strtol(rest, &end, 10);
    if (pid <= 0 || end == rest)
        return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    if (*end != '-')
        return false;
    const unsigned long long start = std::strtoull(end + 1, nullptr, 10);
    return processStart(static_cast<pid_t>(pid)) != start;
}

// Ends the cgroups earlier watchdogs left, once their watchdog is gone: a watchdog that was killed could neither kill
// its test's processes nor remove its cgroup. A test of the watchdog itself leaves its inner watchdogs' cgroups
// inside; they go with it.
void removeLeftCgroups(const std::string& parent)
{
    for (const std::string& name : entries(parent)) {
        if (name.rfind(kCgroupPrefix, 0) == 0 && watchdogGone(name))
            endCgroup(parent + "/" + name);
    }
}

class CgroupProcesses : public TestProcesses {
public:
    CgroupProcesses(std::string parent, std::string folder) : m_parent(std::move(parent)), m_folder(std::move(folder))
    {
    }

    ~CgroupProcesses() override
    {
        // Processes that ended may take a moment to leave it.
        for (int attempt = 0;
             attempt < 20 && rmdir(m_folder.c_str()) != 0 && errno == EBUSY && !populated(m_folder); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void programStarted(pid_t) override { m_left = writeFile(m_parent + "/cgroup.procs", std::to_string(getpid())); }

    ProcessTimes look() override
    {
        return {std::max<std::int64_t>(0, pressureNs(m_folder + "/cpu.pressure"))};
    }

    void killAll() override
    {
        // cgroup.kill (Linux 5.14) kills them all at once, also those forking meanwhile; a watchdog that could not
        // leave the cgroup kills the others one by one.
        if (!othersLeft())
            return;
        const bool killFile = m_left && writeFile(m_folder + "/cgroup.kill", "1");
        for (int round = 0; round < 500 && othersLeft(); ++round) {
            if (!killFile) {
                for (const pid_t pid : ids(m_folder + "/cgroup.procs")) {
                    if (pid != getpid())
                        kill(pid, SIGKILL);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string howCounted() const override { return "the kernel's count for its cgroup, " + m_folder; }
    std::string cgroupFolder() const override { return m_folder; }
    std::vector<pid_t> known() const override { return {}; }

private:
    // Whether processes other than the watchdog are in the cgroup (the watchdog is one while it could not leave).
    bool othersLeft() const
    {
        if (m_left)
            return populated(m_folder);
        const std::vector<pid_t> procs = ids(m_folder + "/cgroup.procs");
        return std::any_of(procs.begin(), procs.end(), [](pid_t pid) { return pid != getpid(); });
    }

    const std::string m_parent;
    const std::string m_folder;
    bool m_left = false;
};

// ---- Found by their parents ----

class TreeProcesses : public TestProcesses {
public:
    void programStarted(pid_t program) override
    {
        m_ours = {program};
        m_lastLook = Clock::now();
    }

    ProcessTimes look() override
    {
        find();
        std::map<pid_t, std::uint64_t> delays;
        std::uint64_t waited = 0;
        for (const pid_t pid : m_ours) {
            const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
            for (const pid_t tid : ids(tasks)) {
                // "time run, time waited on a run queue, time slices run", in ns.
                std::istringstream fields(readFile(tasks + std::to_string(tid) + "/schedstat"));
                std::uint64_t ran = 0;
                std::uint64_t delay = 0;
                if (!(fields >> ran >> delay))
                    continue;
                const auto before = m_delays.find(tid);
                waited += before != m_delays.end() && before->second <= delay ? delay - before->second : delay;
                delays[tid] = delay;
            }
        }
        m_delays = std::move(delays);
        const Clock::time_point now = Clock::now();
        const auto sinceLastLook = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lastLook).count();
        m_lastLook = now;
        // Tasks waiting side by side hold the test back no longer than the time that passed.
        m_starved += std::min<std::int64_t>(static_cast<std::int64_t>(waited), sinceLastLook);
        return {m_starved};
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
    std::map<pid_t, std::uint64_t> m_delays;
    std::int64_t m_starved = 0;
    Clock::time_point m_lastLook;
};

}  // namespace

std::unique_ptr<TestProcesses> processesInOwnCgroup()
{
    const std::string parent = ownCgroupFolder();
    if (parent.empty())
        return nullptr;
    removeLeftCgroups(parent);
    const std::string folder =
        parent + "/" + kCgroupPrefix + std::to_string(getpid()) + "-" + std::to_string(processStart(getpid()));
    if (mkdir(folder.c_str(), 0755) != 0)
        return nullptr;
    if (pressureNs(folder + "/cpu.pressure") < 0 || !writeFile(folder + "/cgroup.procs", std::to_string(getpid()))) {
        rmdir(folder.c_str());
        return nullptr;
    }
    return std::make_unique<CgroupProcesses>(parent, folder);
}

std::unique_ptr<TestProcesses> processesByTree()
{
    return std::make_unique<TreeProcesses>();
}

pid_t parentOf(pid_t pid)
{
    return processStat(pid).parent;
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
    return processStat(pid).start;
}

bool endCgroup(const std::string& folder)
{
    std::vector<std::string> cgroups;
    innerCgroups(folder, &cgroups);
    cgroups.push_back(folder);
    // cgroup.kill (Linux 5.14) kills them all at once, the inner cgroups' too; else one by one, in rounds.
    const bool killFile = writeFile(folder + "/cgroup.kill", "1");
    for (int round = 0; round < 500 && populated(folder); ++round) {
        if (!killFile) {
            for (const std::string& cgroup : cgroups) {
                for (const pid_t pid : ids(cgroup + "/cgroup.procs")) {
                    if (pid != getpid())
                        kill(pid, SIGKILL);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool removed = true;
    for (const std::string& cgroup : cgroups)
        removed = rmdir(cgroup.c_str()) == 0 && removed;
    return removed;
}

}  // namespace kovrel_testing
