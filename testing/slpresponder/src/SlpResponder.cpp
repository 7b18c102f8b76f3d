// The SLP responder of the tests: sockets, the answering thread and the request log.
#include "slpresponder/SlpResponder.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kovrel_testing {

namespace {

std::string hexText(const SlpResponder::Bytes& bytes)
{
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out.empty() ? "-" : out;
}

SlpResponder::Bytes fromHex(const std::string& text)
{
    SlpResponder::Bytes out;
    if (text == "-")
        return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

bool fail(std::string* why, const std::string& what)
{
    if (why != nullptr)
        *why = what + ": " + strerror(errno);
    return false;
}

}  // namespace

SlpResponder::~SlpResponder()
{
    stop();
}

bool SlpResponder::start(const Options& options, std::string* why)
{
    m_options = options;
    const int on = 1;
    if (options.ipv4) {
        m_fd4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        setsockopt(m_fd4, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(m_fd4, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(options.port);
        if (m_fd4 < 0 || bind(m_fd4, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return fail(why, "bind IPv4 port " + std::to_string(options.port));
        if (!options.answerFrom4.empty()) {
            m_from4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in f{};
            f.sin_family = AF_INET;
            if (inet_pton(AF_INET, options.answerFrom4.c_str(), &f.sin_addr) != 1 ||
                bind(m_from4, reinterpret_cast<sockaddr*>(&f), sizeof f) != 0)
                return fail(why, "bind answer address " + options.answerFrom4);
        }
    }
    if (!options.interface6.empty()) {
        m_fd6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        setsockopt(m_fd6, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(m_fd6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        setsockopt(m_fd6, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(options.port);
        if (m_fd6 < 0 || bind(m_fd6, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return fail(why, "bind IPv6 port " + std::to_string(options.port));
        ipv6_mreq group{};
        inet_pton(AF_INET6, "ff02::116", &group.ipv6mr_multiaddr);
        group.ipv6mr_interface = if_nametoindex(options.interface6.c_str());
        if (group.ipv6mr_interface == 0 ||
            setsockopt(m_fd6, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) != 0)
            return fail(why, "join ff02::116 on " + options.interface6);
    }
    m_stop.store(false);
    m_thread = std::thread([this]() { serve(); });
    return true;
}

void SlpResponder::stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    for (int* fd : {&m_fd4, &m_from4, &m_fd6}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

std::vector<SlpResponder::Request> SlpResponder::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void SlpResponder::serve()
{
    while (!m_stop.load()) {
        std::vector<pollfd> fds;
        for (int fd : {m_fd4, m_fd6}) {
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (!(p.revents & POLLIN))
                continue;
            unsigned char buf[65536];
            char control[256];
            sockaddr_storage from{};
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(p.fd, &msg, 0);
            if (n < 0)
                continue;
            Request request;
            request.family = p.fd == m_fd6 ? 6 : 4;
            request.bytes.assign(buf, buf + n);
            char text[INET6_ADDRSTRLEN] = "?";
            if (request.family == 4)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
            else
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
            request.source = text;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                char dest[INET6_ADDRSTRLEN] = "?";
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    inet_ntop(AF_INET, &reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr, dest, sizeof dest);
                    request.destination = dest;
                }
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    const auto* info = reinterpret_cast<in6_pktinfo*>(CMSG_DATA(c));
                    inet_ntop(AF_INET6, &info->ipi6_addr, dest, sizeof dest);
                    request.destination = dest;
                    request.scope = info->ipi6_ifindex;
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            if (!m_options.logFile.empty()) {
                std::ofstream log(m_options.logFile, std::ios::app);
                log << request.family << ' ' << request.destination << ' ' << request.source << ' '
                    << hexText(request.bytes) << std::endl;
            }
            if (m_options.onRequest)
                m_options.onRequest(request);
            const int out = request.family == 4 && m_from4 >= 0 ? m_from4 : p.fd;
            answer(out, request, &from, msg.msg_namelen);
        }
    }
}

void SlpResponder::answer(int fd, const Request& request, const void* to, unsigned toLength)
{
    const std::vector<Bytes> replies = m_options.answer ? m_options.answer(request) : m_options.replies;
    for (const Bytes& reply : replies)
        sendto(fd, reply.data(), reply.size(), 0, static_cast<const sockaddr*>(to), toLength);
}

SlpResponder::Bytes SlpResponder::attributeReply(const std::string& attributes, size_t minLength)
{
    Bytes r{2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x31, 0xCC, 0, 2, 'e', 'n', 0, 0};  // header, error code 0
    r.push_back(static_cast<unsigned char>((attributes.size() >> 8) & 0xFF));
    r.push_back(static_cast<unsigned char>(attributes.size() & 0xFF));
    r.insert(r.end(), attributes.begin(), attributes.end());
    if (r.size() < minLength)
        r.resize(minLength, 0);
    r[2] = static_cast<unsigned char>((r.size() >> 16) & 0xFF);
    r[3] = static_cast<unsigned char>((r.size() >> 8) & 0xFF);
    r[4] = static_cast<unsigned char>(r.size() & 0xFF);
    return r;
}

std::vector<SlpResponder::Request> readSlpRequestLog(const std::string& path)
{
    std::vector<SlpResponder::Request> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        SlpResponder::Request r;
        std::string hex;
        if (fields >> r.family >> r.destination >> r.source >> hex) {
            r.bytes = fromHex(hex);
            out.push_back(r);
        }
    }
    return out;
}

}  // namespace kovrel_testing
