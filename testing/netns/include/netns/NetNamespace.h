// Helpers that run a test inside network namespaces it creates itself.
//
// Nothing here touches the machine's own interfaces: the test process first
// moves into a new, empty network namespace (enterNewNetworkNamespace), and
// a PeerNamespace is a child process in a further namespace, joined to the
// test's by a veth pair. Broadcasts and fixed ports stay private to them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kovrel_testing {

// Moves the calling process into a new network namespace with only "lo",
// which is brought up, and IPv6 duplicate address detection turned off.
// Call it before the process starts threads. False (with the reason) when
// namespaces cannot be made here; the caller then skips.
bool enterNewNetworkNamespace(std::string* why);

// A child process in its own network namespace, linked to the caller's
// namespace by a veth pair.
class PeerNamespace {
public:
    struct Link {
        std::string localName = "veth0";
        std::string peerName = "veth1";
        std::vector<std::string> localAddresses;  // e.g. "10.77.0.1/24"
        std::vector<std::string> peerAddresses;   // the first is the peer's primary address
    };

    PeerNamespace();
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    // Forks the child, links the namespaces, configures both ends and runs
    // body in the child once both ends carry traffic (up, IPv6 addresses
    // usable). body calls ready() once it serves; start() returns then, with
    // the local end carrying traffic too (false when the child failed or
    // either step took over 20 s, scaled). The child's exit code is body's result.
    bool start(const Link& link, const std::function<int(PeerNamespace&)>& body, std::string* why);
    // Inside the child: tells start() that the peer is ready.
    void ready();
    // Inside the child: true once the parent asked it to stop (SIGTERM).
    static bool stopRequested();
    // Asks the child to stop, waits for it and returns its exit code (-1 if killed). The local end
    // of the link is gone when it returns: the kernel removes a namespace's links only some time
    // after its last process, and the next test must not find them.
    int stop();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::string m_localName;
    int m_readyPipe[2] = {-1, -1};
    int m_goPipe[2] = {-1, -1};
};

// Runs "ip" with the arguments (no shell); its exit status.
int runIp(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace kovrel_testing
