// The command-channel printer of the tests: listeners, frame reading, replies.
#include "aclsim/AclPrinterSim.h"
#include "testing/Waits.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kovrel_testing {

namespace {

// Each frame starts and ends with these nine bytes, so their arrival at the end of the input marks
// a complete frame.
const AclPrinterSim::Bytes kExit{0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};
// A frame without payload has 9 bytes of exit sequence, 25 of PJL line, a 16-byte command block
// and 9 bytes of closing exit sequence: 9 + 25 + 16 + 9 = 59.
constexpr size_t kFrameOverhead = 59;
constexpr size_t kCommandOffset = 34;  // after the exit sequence and the PJL line
constexpr unsigned short kSettingsPort = 9120;
// The one command whose reply carries a body after the header; other codes get the 16-byte header
// alone.
constexpr uint16_t kSettingsRequest = 0xFFA1;

bool endsWith(const AclPrinterSim::Bytes& in, const AclPrinterSim::Bytes& tail)
{
    // The size test has to come first: with fewer bytes than the tail, the start iterator would
    // lie before the beginning of the input.
    return in.size() >= tail.size() && std::equal(tail.begin(), tail.end(), in.end() - static_cast<long>(tail.size()));
}

void sendAll(int fd, const AclPrinterSim::Bytes& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that
        // has gone into an error return; without it SIGPIPE would end the whole test process.
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string hexText(const AclPrinterSim::Bytes& bytes)
{
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// A socket of the address's family: bound and listening, or connected.
int tcpSocket(const std::string& address, unsigned short port, bool listening)
{
    addrinfo hints{};
    // Numeric flags keep the resolver from looking up names, so the address must be an IPv4 or
    // IPv6 literal.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (listening ? AI_PASSIVE : 0);
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets a port be bound again while earlier connections on it linger in TIME_WAIT, which
    // matters for the gated port that is closed and reopened.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (found->ai_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    const bool ok = fd >= 0 && (listening ? bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 16) == 0
                                          : connect(fd, found->ai_addr, found->ai_addrlen) == 0);
    freeaddrinfo(found);
    if (!ok && fd >= 0)
        close(fd);
    return ok ? fd : -1;
}

}  // namespace

AclPrinterSim::AclPrinterSim(std::string key) : m_key(std::move(key)) {}

AclPrinterSim::~AclPrinterSim()
{
    stop();
}

// Opens the listeners before the thread exists, so a client can connect as soon as this returns:
// the kernel queues it until serve() accepts. After a failure the listeners already opened stay in
// m_listeners until stop() closes them.
bool AclPrinterSim::start(const Options& options, std::string* why)
{
    m_options = options;
    for (size_t s = 0; s < options.sites.size(); ++s) {
        for (unsigned short port : options.ports) {
            // A gated site starts without its settings port; serve() opens it once slpSeen() has
            // asked for it.
            if (port == kSettingsPort && options.sites[s].settingsAfterSlp)
                continue;
            if (!openListener(s, port, false, why))
                return false;
        }
        if (options.controlPort != 0 && !openListener(s, options.controlPort, true, why))
            return false;
    }
    m_stop.store(false);
    m_thread = std::thread([this]() { serve(); });
    return true;
}

bool AclPrinterSim::openListener(size_t site, unsigned short port, bool control, std::string* why)
{
    const int fd = tcpSocket(m_options.sites[site].address, port, true);
    if (fd < 0) {
        if (why != nullptr)
            *why = "listen on " + m_options.sites[site].address + " port " + std::to_string(port) + ": " +
                   strerror(errno);
        return false;
    }
    m_listeners.push_back({fd, site, port, control});
    return true;
}

// The join comes before the closing because the serving thread uses both lists without a lock.
// Replies still delayed or stalled are dropped. A second call finds no thread and empty lists, so
// the destructor may follow an explicit stop().
void AclPrinterSim::stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    for (const Listener& l : m_listeners)
        close(l.fd);
    for (const Connection& c : m_connections)
        close(c.fd);
    m_listeners.clear();
    m_connections.clear();
}

void AclPrinterSim::slpSeen()
{
    // Returns once the serving thread has opened the ports (bounded, scaled).
    const int before = m_gatesOpened.load();
    // The count is read before the flag is set. In the other order the thread could open the ports
    // in between, and the wait would look for a change that had already happened.
    m_openGated.store(true);
    EXPECT_TRUE(kovrel_testing::waitForState("the gated ports opened", [&] { return m_gatesOpened.load() != before; },
                                             1000, 1));
}

// Runs on the serving thread, which alone changes m_listeners while it is alive. Only listening
// sockets go; connections already accepted on the port live on.
void AclPrinterSim::closeGated()
{
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        if (it->port == kSettingsPort && !it->control && m_options.sites[it->site].settingsAfterSlp) {
            close(it->fd);
            it = m_listeners.erase(it);
        } else {
            ++it;
        }
    }
}

// One thread does everything in rounds: gate requests, due replies, poll, accepts, then reads.
// Other threads reach it only through the atomic flags and the counter, so the listener and
// connection lists need no lock.
void AclPrinterSim::serve()
{
    while (!m_stop.load()) {
        if (m_closeGated.exchange(false))
            closeGated();
        if (m_openGated.exchange(false)) {
            // Closing first keeps a repeated slpSeen() from binding an address and port that are
            // still held by the earlier listener.
            closeGated();
            for (size_t s = 0; s < m_options.sites.size(); ++s) {
                if (m_options.sites[s].settingsAfterSlp)
                    openListener(s, kSettingsPort, false, nullptr);
            }
            ++m_gatesOpened;
        }
        // Delayed replies that are due leave first (their connections end).
        const auto now = std::chrono::steady_clock::now();
        for (Connection& c : m_connections) {
            if (c.delayed && now >= c.answerAt)
                reply(c);
        }
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const Connection& c) { return c.fd < 0; }),
                            m_connections.end());
        // Listeners first, then connections, in list order: entry i belongs to listener i, or to
        // connection i minus the number of listeners. Both lists must keep that order until the
        // reads below are done.
        std::vector<pollfd> fds;
        for (const Listener& l : m_listeners)
            fds.push_back({l.fd, POLLIN, 0});
        for (const Connection& c : m_connections)
            fds.push_back({c.fd, POLLIN, 0});
        // The 20 ms limit is also how long a stop, a gate request or a due reply can wait while no
        // socket stirs.
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        // The count is kept because a "gate" command handled below can shrink m_listeners, which
        // would shift the connection indices.
        const size_t listeners = m_listeners.size();
        for (size_t i = 0; i < listeners; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int fd = accept4(m_listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const Listener& l = m_listeners[i];
            // The client gets its connection and loses it at once, before its frame is read.
            // Control connections are exempt, so commands still reach such a site.
            if (!l.control && m_options.sites[l.site].reply == Reply::Close) {
                close(fd);
                continue;
            }
            // Appended behind the polled connections, so the indices of this round stay valid; the
            // newcomer is first polled in the next round.
            m_connections.push_back({fd, l.site, l.port, l.control, {}, false, false, {}});
        }
        for (size_t i = listeners; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Connection& c = m_connections[i - listeners];
            unsigned char buf[4096];
            const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            // End of stream counts as the end of the connection, so a peer that shuts its sending
            // side before a delayed or stalled reply does not get it.
            if (n <= 0) {
                close(c.fd);
                // Only marked here and erased after the loop, since erasing now would move later
                // connections away from their poll entries.
                c.fd = -1;
                continue;
            }
            c.in.insert(c.in.end(), buf, buf + n);
            handle(c);
        }
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const Connection& c) { return c.fd < 0; }),
                            m_connections.end());
    }
}

void AclPrinterSim::handle(Connection& c)
{
    if (c.control) {
        if (std::find(c.in.begin(), c.in.end(), '\n') == c.in.end())
            return;
        const std::string line(c.in.begin(), std::find(c.in.begin(), c.in.end(), '\n'));
        // The port is shut before "ok" is sent, so a client that has read the answer can rely on
        // new connections being refused.
        if (line == "gate")
            closeGated();
        const std::string answer = line == "gate" ? "ok\n" : "unknown\n";
        sendAll(c.fd, Bytes(answer.begin(), answer.end()));
        close(c.fd);
        c.fd = -1;
        return;
    }
    // Input gathers over several reads until it ends in the exit sequence. The minimum size stops
    // the opening sequence, 9 bytes that also match, from passing as a frame, and guarantees that
    // reply() finds the command bytes.
    if (c.answered || c.in.size() < kFrameOverhead || !endsWith(c.in, kExit))
        return;
    c.answered = true;
    const Site& site = m_options.sites[c.site];
    if (!m_options.frameLog.empty()) {
        std::ofstream log(m_options.frameLog, std::ios::app);
        // std::endl flushes before the reply leaves, so whoever has the reply also finds the frame
        // in the log.
        log << site.address << ' ' << c.port << ' ' << hexText(c.in) << std::endl;
    }
    // Only the time is noted and serve() sends later; sleeping here would hold up the other sites.
    if (site.reply == Reply::Answer && site.replyDelayMs > 0) {
        c.delayed = true;
        c.answerAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(site.replyDelayMs);
        return;
    }
    reply(c);
}

// Sends the site's reply to the frame the connection has read, then closes it.
void AclPrinterSim::reply(Connection& c)
{
    c.delayed = false;
    const Site& site = m_options.sites[c.site];
    // The code lies in the third and fourth byte of the block, at offsets 36 and 37, high byte
    // first: 0xFF and 0xA1 give 0xFFA1.
    const uint16_t command = static_cast<uint16_t>(c.in[kCommandOffset + 2] << 8 | c.in[kCommandOffset + 3]);
    const Bytes header = replyHeader(site, command);
    Bytes body;
    if (command == kSettingsRequest) {
        body = settingsBody(site);
        rc4(body, m_key);
    }
    switch (site.reply) {
    case Reply::Stall:
        // The connection stays open and silent until the peer closes it or stop() does.
        return;
    case Reply::ShortHeader:
        sendAll(c.fd, Bytes(header.begin(), header.begin() + 10));
        break;
    case Reply::ShortBody: {
        Bytes out = header;
        // The header still announces the full length: with bodyLength 256 it is followed by 128
        // bytes.
        out.insert(out.end(), body.begin(), body.begin() + static_cast<long>(body.size() / 2));
        sendAll(c.fd, out);
        break;
    }
    default: {
        Bytes out = header;
        out.insert(out.end(), body.begin(), body.end());
        sendAll(c.fd, out);
        break;
    }
    }
    close(c.fd);
    c.fd = -1;
}

AclPrinterSim::Bytes AclPrinterSim::replyHeader(const Site& site, uint16_t command)
{
    Bytes h(16, 0);
    h[0] = 0x00;
    h[1] = 0xAC;
    h[2] = static_cast<unsigned char>(command >> 8);
    h[3] = static_cast<unsigned char>(command & 0xFF);
    h[4] = static_cast<unsigned char>((site.result >> 8) & 0xFF);
    h[5] = static_cast<unsigned char>(site.result & 0xFF);
    if (command == kSettingsRequest) {
        h[6] = static_cast<unsigned char>((site.bodyLength >> 8) & 0xFF);
        h[7] = static_cast<unsigned char>(site.bodyLength & 0xFF);
    } else {
        // The options go low byte first, unlike the command, result and length: 0x0102 is sent as
        // 02 01.
        h[6] = static_cast<unsigned char>(site.options & 0xFF);
        h[7] = static_cast<unsigned char>(site.options >> 8);
    }
    return h;
}

AclPrinterSim::Bytes AclPrinterSim::settingsBody(const Site& site)
{
    // Length 256 selects fields of 32 bytes, which fill 1 + 6 * 32 = 193 bytes and leave zeros
    // behind. Other lengths use 64-byte fields, a layout of 385 bytes.
    const size_t field = site.bodyLength == 256 ? 32 : 64;
    Bytes body(1 + 6 * field, 0);
    body[0] = site.protocol;
    for (size_t f = 0; f < 6 && f < site.texts.size(); ++f)
        std::copy_n(site.texts[f].begin(), std::min(site.texts[f].size(), field), body.begin() + 1 + f * field);
    // Cuts or zero-pads the layout to the length asked for, so bodyLength 100 yields the first 100
    // of 385 bytes; a negative length counts as zero.
    body.resize(static_cast<size_t>(std::max(site.bodyLength, 0)), 0);
    return body;
}

// XORs the data with the key stream, so the same call encrypts and decrypts. The state is rebuilt
// on each call, hence a body has to be passed in one piece.
void AclPrinterSim::rc4(Bytes& data, const std::string& key)
{
    // An empty key leaves the data unchanged; the key schedule below would otherwise divide by
    // zero.
    if (key.empty())
        return;
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(key[static_cast<size_t>(i) % key.size()])) % 256;
        std::swap(s[i], s[j]);
    }
    int i = 0;
    int j = 0;
    for (unsigned char& b : data) {
        i = (i + 1) % 256;
        j = (j + s[i]) % 256;
        std::swap(s[i], s[j]);
        b ^= s[(s[i] + s[j]) % 256];
    }
}

bool aclSimCommand(const std::string& address, unsigned short port, const std::string& line)
{
    const int fd = tcpSocket(address, port, false);
    if (fd < 0)
        return false;
    struct timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string text = line + "\n";
    sendAll(fd, AclPrinterSim::Bytes(text.begin(), text.end()));
    // One byte is held back from recv, so the text is zero-terminated whatever arrives.
    char buf[16] = {0};
    const ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    close(fd);
    return n > 0 && std::string(buf) == "ok\n";
}

}  // namespace kovrel_testing
