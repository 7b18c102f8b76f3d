// TCP transport: name resolution with retries, timed connects, IPv6 link-local scopes.
#include "CNetworkStream.h"


#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "PlatformFacts.h"
#include "discovery_probes.h"
#include "lld_env.h"
#include "scani_debug.h"

namespace {

// Carries bytes to and from a device over TCP and asks a device for its model name by datagram.
// Open picks the port and lets tcp_connect resolve the host and try its addresses, each through
// socket_connect; Read and Write then use the descriptor in m_socket until Close. The transfer
// time-out in m_timeoutMs is applied afresh at every transfer. GetDeviceName works on a socket of
// its own and needs no Open.
constexpr int kDefaultTimeoutMs = 120000;
constexpr int kSocketTimeoutSec = 30;
constexpr UINT32 kConnectTimeoutMs = 12000;
constexpr UINT32 kScopeConnectTimeoutMs = 1000;
constexpr int kScopeSocketTimeoutMs = 200;
constexpr int kResolveAttempts = 3;
constexpr int kModelTextMax = 511;
constexpr UINT32 kDeviceNameWaitMs = 1000;  // the model-name query's wait for its answer

// A socket time-out of ms milliseconds (at least 1 ms: 0 would mean none).
struct timeval socketTimeout(UINT32 ms)
{
    struct timeval tv;
    // 1500 ms becomes 1 s and 500000 µs.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (tv.tv_sec == 0 && tv.tv_usec == 0)
        tv.tv_usec = 1000;
    return tv;
}

void setTimeouts(int fd, long seconds, long micros)
{
    struct timeval tv;
    tv.tv_sec = seconds;
    tv.tv_usec = micros;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool isLinkLocal(const sockaddr* address)
{
    if (address->sa_family != AF_INET6)
        return false;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    // Compares the first two bytes with FE 80. Such an address is valid on one link only, so
    // connecting needs a scope id that names the interface.
    return in6->sin6_addr.s6_addr[0] == 0xFE && in6->sin6_addr.s6_addr[1] == 0x80;
}

// The socket time-out of one transfer: the stream's time-out in whole
// seconds, as far as the clock lets a peer keep us waiting; never 0, which
// would mean no time-out at all.
struct timeval transferTimeout(int timeoutMs)
{
    return socketTimeout(lld_clock().peerWaitMs(static_cast<UINT32>(timeoutMs > 0 ? timeoutMs : 0)));
}

std::string recordText(const char* field, size_t size)
{
    // The field may be filled to its last byte without a terminator, so the length is bounded by
    // its size.
    return std::string(field, strnlen(field, size));
}

// Whether a datagram came from the host it was asked of (the port and an
// IPv6 zone may differ).
bool sameHost(const sockaddr_storage& from, const sockaddr* asked)
{
    if (from.ss_family != asked->sa_family)
        return false;
    if (asked->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(asked)->sin_addr.s_addr;
    if (asked->sa_family == AF_INET6)
        return memcmp(&reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr,
                      &reinterpret_cast<const sockaddr_in6*>(asked)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

}  // namespace

// Fills ids, which must have room for kMaxIPv6ScopeIds entries, and returns how many were set; 0
// also stands for a failure. An entry is made per IPv6 address, not per interface, so an id can
// occur more than once.
int getIPv6ScopeId(int* ids)
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        scani_debug_msg("%s: getifaddrs Error!\n", __func__);
        return 0;
    }
    int count = 0;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr || strcmp(it->ifa_name, "lo") == 0 ||
            it->ifa_addr->sa_family != AF_INET6)
            continue;
        if (count >= kMaxIPv6ScopeIds)
            break;
        ids[count++] = static_cast<int>(reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_scope_id);
    }
    freeifaddrs(list);
    return count;
}

// Tries to connect until it succeeds, the tries run out or the limit in seconds has passed. The
// socket stays the caller's in either case, so the caller closes it after a failure.
int socket_connect(int socket, const sockaddr* address, UINT32 length, UINT32 timeoutMs)
{
    time_t start = lld_clock().wallSeconds();
    // Rounds up to whole seconds when more than 100 ms are left over: 1100 gives 1, 1101 gives 2.
    // A time-out of 100 ms or less gives 0 and so no attempt at all.
    int limit = static_cast<int>(timeoutMs / 1000) + (timeoutMs % 1000 > 100 ? 1 : 0);
    long seconds = static_cast<long>(timeoutMs / 1000);
    long micros = static_cast<long>(timeoutMs % 1000) * 1000;
    // Caps a single attempt at 5 s, so that one silent attempt cannot use up a long limit.
    if (limit >= 5)
        seconds = 5;
    // A limit of 12 s gives 12 tries with pauses of 1000 ms; a limit of 1 s gives 2 tries with
    // pauses of 500 ms.
    UINT32 pause = limit < 3 ? 500 : 1000;
    int tries = static_cast<int>(static_cast<UINT32>(limit) * 1000 / pause);
    // On Linux the send time-out also bounds a blocking connect, which is why it is set before the
    // first attempt.
    setTimeouts(socket, seconds, micros);
    scani_debug_msg("socket_connect:timeoutLimit = %d, ms_timeout=%d, tryTimes=%d\n", limit,
                    static_cast<int>(timeoutMs), tries);
    for (int i = 0; i < tries; ++i) {
        int ret = connect(socket, address, length);
        // A connect that timed out goes on in the background; a later call
        // then reports it as already connected.
        if (ret == 0 || (ret < 0 && errno == EISCONN)) {
            // The short time-outs were meant for connecting; transfers start out with 30 s.
            setTimeouts(socket, kSocketTimeoutSec, 0);
            scani_debug_msg("socket_connect:connect success \n");
            return 0;
        }
        // Attempts that time out use up the limit before the tries run out, while refused ones
        // return quickly and are spaced by the pause.
        if (lld_clock().wallSeconds() - start >= limit)
            break;
        Sleep(pause);
    }
    scani_debug_msg("socket_connect:connect failed \n");
    return -1;
}

// Returns a connected descriptor that the caller must close, or -1.
int tcp_connect(const char* host, const char* service)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* result = nullptr;
    // Failed lookups are followed by pauses of 1 s and 2 s; the third failure gives up. There is
    // no address list to free on that path.
    for (int attempt = 1;; ++attempt) {
        int n = getaddrinfo(host, service, &hints, &result);
        if (n == 0)
            break;
        scani_debug_msg("tcp_connect: getaddrinfo error for %s, %s: n=%d (%s)\n", host, service, n, gai_strerror(n));
        if (attempt >= kResolveAttempts)
            return -1;
        scani_debug_msg("tcp_connect: getaddrinfo error and try i=%d\n", attempt);
        Sleep(static_cast<UINT32>(attempt) * 1000);
    }

    int fd = -1;
    for (struct addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        setTimeouts(fd, kSocketTimeoutSec, 0);
        if (ai->ai_family != AF_INET6) {
            if (socket_connect(fd, ai->ai_addr, ai->ai_addrlen, kConnectTimeoutMs) == 0)
                break;
            scani_debug_msg("connect error: %d\n", errno);
        } else {
            if (socket_connect(fd, ai->ai_addr, ai->ai_addrlen, kConnectTimeoutMs) == 0)
                break;
            scani_debug_msg("connect error(ipv6): %d\n", errno);
            if (isLinkLocal(ai->ai_addr)) {
                scani_debug_msg("connect(ipv6)  with  try sin6_scope_id 0-31\n");
                int ids[kMaxIPv6ScopeIds];
                int count = getIPv6ScopeId(ids);
                bool connected = false;
                for (int i = 0; i < count && !connected; ++i) {
                    // The scope id is written into the resolved address itself, so the connect
                    // below uses it. Each id gets a new socket, because the old one may still have
                    // a connect under way.
                    reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_scope_id = static_cast<uint32_t>(ids[i]);
                    close(fd);
                    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
                    if (fd < 0)
                        break;
                    setTimeouts(fd, 0, kScopeSocketTimeoutMs * 1000);
                    if (socket_connect(fd, ai->ai_addr, ai->ai_addrlen, kScopeConnectTimeoutMs) == 0) {
                        scani_debug_msg("connect(ipv6) success with sin6_scope_id: %d\n", ids[i]);
                        setTimeouts(fd, kSocketTimeoutSec, 0);
                        connected = true;
                    }
                }
                if (connected)
                    break;
            }
        }
        // fd can already be -1 here when no new socket could be made for a scope id. It is reset
        // in any case, so that a negative value after the loop means no address worked.
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    freeaddrinfo(result);
    if (fd < 0) {
        scani_debug_msg("tcp_connect error\n");
        return -1;
    }
    scani_debug_msg("tcp_connect: sockfd=%d\n", fd);
    return fd;
}

CNetworkStream::CNetworkStream() : m_timeoutMs(kDefaultTimeoutMs), m_socket(-1)
{
}

CNetworkStream::~CNetworkStream()
{
    Close();
}

int CNetworkStream::PortForPlatform(UINT8 platform)
{
    if (platformFacts(platform).has(Fact::MainScanPort))
        return lld_ports::kScanPortMain;
    return lld_ports::kScanPortOther;
}

int CNetworkStream::Open(tagDevice* device)
{
    if (device == nullptr)
        return ERROR_NULL_Point;
    // Drops an earlier connection, so that opening again does not leak its descriptor.
    Close();
    std::string host = recordText(device->address, sizeof device->address);
    std::string service = std::to_string(PortForPlatform(device->platform));
    m_socket = tcp_connect(host.c_str(), service.c_str());
    if (m_socket < 0) {
        scani_debug_msg("CNetworkStream: tcp_connect failed!\n");
        return ERROR_NoConnet;
    }
    return ERROR_None;
}

// May be called repeatedly: the descriptor is set to -1, so the destructor does not close a number
// that has since been reused.
int CNetworkStream::Close()
{
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
    return ERROR_None;
}

// Collects pieces until count bytes are in. The time-out applies to each recv, not to the whole
// transfer, so a slow but steady peer can take longer. When the peer closes, the result is still
// ERROR_None with a smaller *done; on an error or time-out *done is left untouched.
int CNetworkStream::Read(char* buffer, UINT32 count, UINT32* done)
{
    struct timeval tv = transferTimeout(m_timeoutMs.load() / 1000 * 1000);
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    UINT32 received = 0;
    while (received < count) {
        ssize_t n = recv(m_socket, buffer + received, count - received, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ERROR_NoConnet;
        }
        if (n == 0) {
            scani_debug_msg("Read zero byte, connection closed\n");
            break;
        }
        received += static_cast<UINT32>(n);
    }
    if (done != nullptr)
        *done = received;
    return ERROR_None;
}

int CNetworkStream::Write(char* buffer, UINT32 count, UINT32* done)
{
    struct timeval tv = transferTimeout(m_timeoutMs.load() / 1000 * 1000);
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (count > 0) {
        // Sent in one call: a blocking socket normally takes everything, so a smaller count is
        // treated as a failure, with *done telling how much went out. MSG_NOSIGNAL turns a broken
        // connection into an error instead of a SIGPIPE that would end the process.
        ssize_t n = send(m_socket, buffer, count, MSG_NOSIGNAL);
        if (n != static_cast<ssize_t>(count)) {
            scani_debug_msg("send() failed with error: iResult=%d < needsend=%d\n", static_cast<int>(n),
                            static_cast<int>(count));
            if (done != nullptr)
                *done = n > 0 ? static_cast<UINT32>(n) : 0;
            return ERROR_NoConnet;
        }
    }
    if (done != nullptr)
        *done = count;
    return ERROR_None;
}

int CNetworkStream::Read(char* buffer, UINT32 count)
{
    UINT32 done = 0;
    int ret = Read(buffer, count, &done);
    if (ret != ERROR_None)
        return ret;
    // Turns the quiet short read of the other overload into ERROR_ConnectionLost, so callers of
    // this one get all the bytes or an error.
    if (done < count) {
        scani_debug_msg("CNetworkStream::Read returned true with %u of %u bytes\n", done, count);
        return ERROR_ConnectionLost;
    }
    return ERROR_None;
}

int CNetworkStream::Write(char* buffer, UINT32 count)
{
    return Write(buffer, count, nullptr);
}

// Works on an open connection too, from the next Read or Write on, as each sets its socket option
// anew.
int CNetworkStream::SetMFPTimeOut(int seconds)
{
    m_timeoutMs = seconds * 1000;
    scani_debug_msg("NetworkStream::SetMFPTimeOut: timeout=%d sec\n", seconds);
    return ERROR_None;
}

// The key argument is ignored; the search is always for MDL:.
int CNetworkStream::findPrintName(char* reply, int length, char* /*key*/, char* out)
{
    return ::findPrintName(reply, length, const_cast<char*>("MDL:"), out);
}

// Returns 1 with device->name filled, or 0 with the name left as it was.
int CNetworkStream::GetDeviceName(tagDevice* device)
{
    if (device == nullptr)
        return 0;
    std::string host = recordText(device->address, sizeof device->address);
    std::string service = std::to_string(lld_ports::kSlp);
    struct addrinfo* result = nullptr;
    int n = resolveProbeTarget(host.c_str(), service.c_str(), AF_UNSPEC, &result);
    if (n != 0) {
        scani_debug_msg("GetDeviceName: getaddrinfo error for %s, %s: %s\n", host.c_str(), service.c_str(),
                        gai_strerror(n));
        return 0;
    }
    int found = 0;
    // Only the first resolved address is asked.
    int fd = socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
    if (fd >= 0) {
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            scani_debug_msg("GetDeviceName:setsockopt: fail\n");
        const std::vector<unsigned char>& probe = slpAttributeRequest();
        if (sendto(fd, probe.data(), probe.size(), 0, result->ai_addr, result->ai_addrlen) < 0) {
            scani_debug_msg("GetDeviceName:sendto: fail\n");
            if (isLinkLocal(result->ai_addr)) {
                scani_debug_msg("GetDeviceName: try sin6_scope_id 0-31\n");
                int ids[kMaxIPv6ScopeIds];
                int count = getIPv6ScopeId(ids);
                // The request goes out through each scope in turn without stopping at a success,
                // since a datagram that could be sent does not show that the device is on that
                // link.
                for (int i = 0; i < count; ++i) {
                    reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_scope_id = static_cast<uint32_t>(ids[i]);
                    if (sendto(fd, probe.data(), probe.size(), 0, result->ai_addr, result->ai_addrlen) >= 0)
                        scani_debug_msg("GetDeviceName: sendto() success with sin6_scope_id = %d\n", ids[i]);
                }
            }
        }
        // One wait for the answer, counted from the request: datagrams of
        // other hosts or without a model text do not extend it.
        const UINT32 waitMs = lld_clock().peerWaitMs(kDeviceNameWaitMs);
        // The steady clock keeps the deadline in place when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        struct timeval tv = socketTimeout(waitMs);
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            close(fd);
            fd = -1;
        }
        scani_debug_msg("GetDeviceName:receive data ...\n");
        std::vector<char> reply(kProbeReplyBufferSize);
        static thread_local char model[1024];
        while (fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            ssize_t got = -1;
            sockaddr_storage from;
            socklen_t fromLen = sizeof from;
            if (left.count() > 0) {
                // Only the time left is waited for: with a wait of 1000 ms, a foreign datagram
                // after 300 ms leaves 700 ms for the next one.
                tv = socketTimeout(static_cast<UINT32>(left.count()));
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                got = recvfrom(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            }
            // Covers the passed deadline, a receive error or time-out, and an empty datagram.
            if (got <= 0) {
                Sleep(1);
                break;
            }
            // Only the device itself names its model.
            if (!sameHost(from, result->ai_addr))
                continue;
            if (findPrintName(reply.data(), static_cast<int>(got), const_cast<char*>("MDL:"), model) == 0)
                continue;
            std::string text(model, strnlen(model, kModelTextMax));
            // Drops the last word of the model text: "AB 100 series" becomes "AB 100", and a text
            // without a blank stays whole.
            std::string::size_type blank = text.rfind(' ');
            if (blank != std::string::npos)
                text.erase(blank);
            // Clearing the field and copying at most its size minus one keeps the name terminated,
            // even when it is cut.
            memset(device->name, 0, sizeof device->name);
            strncpy(device->name, text.c_str(), sizeof device->name - 1);
            scani_debug_msg("GetDeviceName:Model Name: (%s) %s (%s)\n", model, device->name, host.c_str());
            found = 1;
            break;
        }
    }
    if (fd >= 0)
        close(fd);
    freeaddrinfo(result);
    return found;
}
