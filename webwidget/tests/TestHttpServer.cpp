// An HTTP(S) server of our own on 127.0.0.1 for the viewer's tests: serves pages and downloads (with or
// without a length, optionally held half-way), and records every request with its Cookie header.
#include "TestHttpServer.h"
#include "testing/Waits.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <chrono>
#include <cstring>
#include <sstream>

namespace {

// The limit of each read and write and of a held response (scaled, of the time the test could run, testing/Waits.h).
constexpr int kIoTimeoutMs = 20000;

// Waits until fd has data; false on time-out or when the server stops.
bool readable(int fd, int stopFd)
{
    // The stop pipe is watched along with the client. Its byte is never read back, so it stays
    // readable and wakes every waiting thread, not just the first.
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    return kovrel_testing::waitForEvent("the client's bytes", p, 2, kIoTimeoutMs) && p[1].revents == 0;
}

// One connection, plain or TLS, every read and write bounded in time.
class Stream {
public:
    // Borrows the descriptor and the TLS object; handle() creates and releases them. A null ssl
    // means a plain connection.
    Stream(int fd, SSL* ssl, int stopFd)
        : m_fd(fd)
        , m_ssl(ssl)
        , m_stopFd(stopFd)
    {
    }
    bool readSome(std::string* into)
    {
        // Bytes that OpenSSL has already decrypted no longer show on the socket. Without the
        // SSL_pending test, poll could wait for the whole time limit with data at hand.
        if ((m_ssl == nullptr || SSL_pending(m_ssl) == 0) && !readable(m_fd, m_stopFd))
            return false;
        char buf[4096];
        const int n = m_ssl != nullptr ? SSL_read(m_ssl, buf, sizeof buf) : static_cast<int>(read(m_fd, buf, sizeof buf));
        // 0 means the client closed, a negative value an error or time-out; both end the reading.
        if (n <= 0)
            return false;
        into->append(buf, static_cast<size_t>(n));
        return true;
    }
    bool write(const std::string& data)
    {
        // One call may take only part of the data, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a closed client into an error return instead of a SIGPIPE that would
        // end the test program.
        size_t done = 0;
        while (done < data.size()) {
            const int n = m_ssl != nullptr
                              ? SSL_write(m_ssl, data.data() + done, static_cast<int>(data.size() - done))
                              : static_cast<int>(send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    SSL* m_ssl;
    int m_stopFd;
};

// Returns the value of the first header with this name, in any letter case, or an empty text when
// there is none.
std::string header(const std::string& head, const std::string& name)
{
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        // getline cuts at the line feed and leaves the carriage return, which would otherwise end
        // up in the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        // The colon must stand right after a name of this length. For "Cookie" that is position 6,
        // so "Cookie2: x" with its colon at 7 is passed over, as is a line shorter than the name.
        if (colon == std::string::npos || colon != name.size())
            continue;
        if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0)
            continue;
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ')
            ++start;
        return line.substr(start);
    }
    return std::string();
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

}  // namespace

// An empty certFile means plain HTTP. When a step fails the constructor returns early and no
// thread is started, so the port is set only once the server is listening.
TestHttpServer::TestHttpServer(const std::string& certFile, const std::string& keyFile)
{
    if (!certFile.empty()) {
        m_tls = SSL_CTX_new(TLS_server_method());
        if (m_tls == nullptr || SSL_CTX_use_certificate_chain_file(m_tls, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_tls, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
    }
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address was zeroed, so the port asked for is 0 and the system picks a free one;
    // getsockname reads it back. Tests can thus run side by side.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return;
    m_port = ntohs(a.sin_port);
    // Started last, because serve() uses the listening socket and the stop pipe at once.
    m_thread = std::thread([this]() { serve(); });
}

TestHttpServer::~TestHttpServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // Wakes handlers that hold back a response; the pipe byte below wakes those waiting in poll.
    // Both are needed, or a join could last until a time limit.
    m_changed.notify_all();
    if (m_stopPipe[1] >= 0) {
        const char byte = 'x';
        if (::write(m_stopPipe[1], &byte, 1) != 1) {
        }
    }
    // The accepting thread is joined first, as it alone adds to m_connections; after that the list
    // can be walked without a lock. Descriptors and the TLS context go last, when no thread uses
    // them.
    if (m_thread.joinable())
        m_thread.join();
    for (std::thread& t : m_connections)
        t.join();
    for (int fd : {m_listen, m_stopPipe[0], m_stopPipe[1]}) {
        if (fd >= 0)
            close(fd);
    }
    if (m_tls != nullptr)
        SSL_CTX_free(m_tls);
}

void TestHttpServer::route(const std::string& path, const Response& response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second call for the same path replaces the response. The lock is needed because handler
    // threads look routes up at the same time.
    m_routes[path] = response;
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool TestHttpServer::waitForRequest(const std::string& path, int timeoutMs, Request* request) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Searches everything recorded so far, so a request that came before the call is found at
    // once. With several for one path the caller gets the earliest.
    auto found = [&]() {
        for (const Request& r : m_requests) {
            if (r.path == path) {
                if (request != nullptr)
                    *request = r;
                return true;
            }
        }
        return false;
    };
    return kovrel_testing::waitOn("a request for " + path, m_changed, lock, found, timeoutMs);
}

void TestHttpServer::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing here sets it back: after one release, later responses are not held either.
        m_released = true;
    }
    m_changed.notify_all();
}

void TestHttpServer::serve()
{
    for (;;) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents != 0)
            return;
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A thread per connection lets other requests be answered while one response is held. The
        // threads are joined only in the destructor.
        m_connections.emplace_back([this, fd]() { handle(fd); });
    }
}

void TestHttpServer::handle(int fd)
{
    // For the handshake's reads and the writes, set once: grown by the test's slowdown now.
    timeval tv{kovrel_testing::grownSeconds(kIoTimeoutMs / 1000), 0};
    // Needed besides readable(), because SSL_accept makes several reads of its own that poll does
    // not bound.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    if (m_tls != nullptr) {
        // Waiting here first lets the stop pipe end a connection on which the client never sends
        // anything.
        if (!readable(fd, m_stopPipe[0])) {
            close(fd);
            return;
        }
        ssl = SSL_new(m_tls);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            // Counts clients that break off the handshake, for instance over the certificate.
            ++m_failedHandshakes;
            SSL_free(ssl);
            close(fd);
            return;
        }
    }
    Stream stream(fd, ssl, m_stopPipe[0]);
    std::string head;
    // Reads up to the blank line that ends the headers, but stops once 64 KiB are reached. If the
    // client closes or times out before that line, nothing is recorded and no answer is sent.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!stream.readSome(&head))
            break;
    }
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
        Request request;
        std::istringstream first(head.substr(0, head.find("\r\n")));
        first >> request.method >> request.path;
        // The 2 keeps the line end of the last header. The first line, such as "GET /a HTTP/1.1",
        // gives method and path; a query stays part of the path.
        request.cookie = header(head.substr(0, end + 2), "Cookie");
        Response response;
        bool known = false;
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the answer goes out, so a client that has its response is already in
            // the list; unknown paths are recorded too. The response is copied so that the slow
            // writing needs no lock.
            m_requests.push_back(request);
            const auto it = m_routes.find(request.path);
            known = it != m_routes.end();
            if (known)
                response = it->second;
        }
        m_changed.notify_all();
        if (!known) {
            response.status = 404;
            response.body = "not found";
        }
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
        out += "Content-Type: " + response.contentType + "\r\nConnection: close\r\nCache-Control: no-store\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        // Without a length the body ends where the connection closes, and the client cannot know
        // the size beforehand.
        if (response.withLength)
            out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        out += "\r\n";
        // With holdAfter 10 and a body of 100 bytes, the headers and 10 bytes go out now and 90
        // after the release. A holdAfter at or beyond the body's size holds nothing.
        const size_t first_part = std::min(response.holdAfter, response.body.size());
        if (stream.write(out + response.body.substr(0, first_part)) && first_part < response.body.size()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            kovrel_testing::waitOn("the held response released", m_changed, lock,
                                   [this]() { return m_released || m_stopping; }, kIoTimeoutMs);
            // Read while the lock is still held. When the server stops, the rest is left unsent;
            // when the wait merely runs out, it is sent.
            stopping = m_stopping;
            lock.unlock();
            if (!stopping)
                stream.write(response.body.substr(first_part));
        }
    }
    if (ssl != nullptr) {
        // Tells the client that the stream ended on purpose, which matters for a body without a
        // length.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
}
