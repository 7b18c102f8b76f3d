// Private network namespaces and veth-linked peer processes for tests.
#include "netns/NetNamespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace kovrel_testing {

namespace {

std::atomic<bool> g_stop{false};

void onTerm(int)
{
    g_stop.store(true);
}

bool writeSysctl(const std::string& path, const std::string& value)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    close(fd);
    return ok;
}

// Fresh namespace defaults: no duplicate address detection, so link-local
// IPv6 addresses are usable at once.
void quietIpv6Defaults()
{
    writeSysctl("/proc/sys/net/ipv6/conf/all/accept_dad", "0");
    writeSysctl("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
}

// How long the peer may take to get ready, and to end once asked (both scaled, testing/Waits.h).
constexpr int kReadyLimitMs = 20000;
constexpr int kStopLimitMs = 5000;

// A byte from fd within timeoutMs (scaled) of the time the test could run. A plain loop: the forked child keeps clear
// of the waits' shared state.
bool readByte(int fd, int timeoutMs)
{
    RunnableLimit limit(scaled(std::chrono::milliseconds(timeoutMs)));
    struct pollfd p = {fd, POLLIN, 0};
    for (int ready = 0; (ready = poll(&p, 1, kBlockingStepMs)) <= 0;) {
        if ((ready < 0 && errno != EINTR) || limit.passed())
            return false;
    }
    char c;
    return read(fd, &c, 1) == 1;
}

// Whether a link carries traffic yet. A link set up is "UP" only once the
// kernel's link watch has run, which may be a second or more later on a busy
// machine: until then its queue drops what is sent (the send still succeeds)
// and its IPv6 addresses stay tentative, so a peer could miss the first
// datagram of a test.
bool linkCarries(const std::string& name)
{
    // The link's line (its state) and its addresses, in one look.
    std::string shown;
    if (runIp({"addr", "show", "dev", name}, &shown) != 0)
        return false;
    return shown.find(" state UP ") != std::string::npos && shown.find("tentative") == std::string::npos;
}

}  // namespace

int runIp(const std::vector<std::string>& args, std::string* output)
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, output);
}

bool enterNewNetworkNamespace(std::string* why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        if (why != nullptr)
            *why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
        return false;
    }
    quietIpv6Defaults();
    std::string out;
    if (runIp({"link", "set", "lo", "up"}, &out) != 0) {
        if (why != nullptr)
            *why = "ip link set lo up: " + out;
        return false;
    }
    return true;
}

PeerNamespace::PeerNamespace() = default;

PeerNamespace::~PeerNamespace()
{
    if (m_pid > 0)
        stop();
    for (int fd : {m_readyPipe[0], m_readyPipe[1], m_goPipe[0], m_goPipe[1]}) {
        if (fd >= 0)
            close(fd);
    }
}

bool PeerNamespace::stopRequested()
{
    return g_stop.load();
}

void PeerNamespace::ready()
{
    char c = 'r';
    if (write(m_readyPipe[1], &c, 1) != 1) {
        // The parent is gone; nothing to tell.
    }
}

bool PeerNamespace::start(const Link& link, const std::function<int(PeerNamespace&)>& body, std::string* why)
{
    auto fail = [why](const std::string& text) {
        if (why != nullptr)
            *why = text;
        return false;
    };
    if (pipe2(m_readyPipe, O_CLOEXEC) != 0 || pipe2(m_goPipe, O_CLOEXEC) != 0)
        return fail("pipe");
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0)
        return fail("fork");
    if (m_pid == 0) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = onTerm;
        sigaction(SIGTERM, &sa, nullptr);
        // A test that dies (a crash, a sanitizer's halt, a time-out) takes
        // its peer along: the peer is asked to stop as if by stop().
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // (The parent may be process 1 of a PID namespace of its own.)
        if (getppid() != parent)
            _exit(94);
        if (unshare(CLONE_NEWNET) != 0)
            _exit(90);
        quietIpv6Defaults();
        runIp({"link", "set", "lo", "up"});
        ready();  // unshared: the parent may create the link now
        if (!readByte(m_goPipe[0], kReadyLimitMs))
            _exit(91);
        for (const std::string& address : link.peerAddresses) {
            if (runIp({"addr", "add", address, "dev", link.peerName}) != 0)
                _exit(92);
        }
        if (runIp({"link", "set", link.peerName, "up"}) != 0)
            _exit(93);
        // (A plain loop: the forked child keeps clear of the waits' shared state.)
        RunnableLimit giveUp(scaled(std::chrono::milliseconds(kReadyLimitMs)));
        while (!linkCarries(link.peerName)) {
            if (giveUp.passed())
                _exit(95);
            usleep(10000);
        }
        _exit(body(*this));
    }
    if (!readByte(m_readyPipe[0], kReadyLimitMs))
        return fail("the peer did not make its namespace");
    std::string out;
    if (runIp({"link", "add", link.localName, "type", "veth", "peer", "name", link.peerName, "netns",
               std::to_string(m_pid)},
              &out) != 0)
        return fail("ip link add: " + out);
    m_localName = link.localName;
    for (const std::string& address : link.localAddresses) {
        if (runIp({"addr", "add", address, "dev", link.localName}, &out) != 0)
            return fail("ip addr add: " + out);
    }
    if (runIp({"link", "set", link.localName, "up"}, &out) != 0)
        return fail("ip link set up: " + out);
    char c = 'g';
    if (write(m_goPipe[1], &c, 1) != 1)
        return fail("the peer is gone");
    if (!readByte(m_readyPipe[0], kReadyLimitMs)) {
        int code = stop();
        return fail("the peer did not get ready (exit code " + std::to_string(code) + ")");
    }
    if (!waitForState("the link " + link.localName + " to carry traffic",
                      [&] { return linkCarries(link.localName); }, kReadyLimitMs, 10))
        return fail("the link " + link.localName + " did not come up");
    return true;
}

int PeerNamespace::stop()
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    int status = 0;
    if (!waitForState("the peer to end", [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, kStopLimitMs,
                      50)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (!m_localName.empty()) {
        // Deleting one end of a veth pair deletes both; a link already gone is fine.
        runIp({"link", "del", m_localName});
        EXPECT_TRUE(waitForState("the link " + m_localName + " gone",
                                 [&] { return if_nametoindex(m_localName.c_str()) == 0; }, 2000, 10));
        m_localName.clear();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kovrel_testing
