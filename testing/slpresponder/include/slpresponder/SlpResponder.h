// A datagram responder playing the SLP side of network printers in tests.
//
// It listens on one UDP port (427 unless told otherwise) on every IPv4
// address and, when an interface is named, in the IPv6 group ff02::116 of
// that interface, and answers every request with scripted datagrams. Run it
// only inside a network namespace the test made (it binds a fixed port and
// hears broadcasts).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovrel_testing {

class SlpResponder {
public:
    using Bytes = std::vector<unsigned char>;

    // One request as the responder received it.
    struct Request {
        int family = 0;           // 4 or 6
        std::string source;       // sender address (IPv6 without zone)
        std::string destination;  // the address the request was sent to
        unsigned scope = 0;       // IPv6: the interface index it came in on
        Bytes bytes;
    };

    struct Options {
        unsigned short port = 427;
        bool ipv4 = true;
        // Answers to IPv4 requests leave from this address ("": from the listening socket).
        std::string answerFrom4;
        // Joins ff02::116 on this interface and answers there; "": no IPv6.
        std::string interface6;
        // The datagrams sent, in order, to every request.
        std::vector<Bytes> replies;
        // When set, decides the answers per request instead of `replies`.
        std::function<std::vector<Bytes>(const Request&)> answer;
        // Runs for every request before it is answered (on the responder's thread).
        std::function<void(const Request&)> onRequest;
        // When set, every request is appended to this file as one line:
        // "<family> <destination> <source> <hex bytes>".
        std::string logFile;
    };

    SlpResponder() = default;
    ~SlpResponder();
    SlpResponder(const SlpResponder&) = delete;
    SlpResponder& operator=(const SlpResponder&) = delete;

    // Binds the sockets and starts answering; false (with the reason) when a socket cannot be had.
    bool start(const Options& options, std::string* why);
    void stop();
    // The requests received so far.
    std::vector<Request> requests() const;

    // An SLP attribute reply: the 20-byte header of an attribute reply, then
    // the attribute text, padded with NUL bytes to at least `minLength` bytes.
    static Bytes attributeReply(const std::string& attributes, size_t minLength = 0);

private:
    void serve();
    void answer(int fd, const Request& request, const void* to, unsigned toLength);

    Options m_options;
    int m_fd4 = -1;
    int m_from4 = -1;
    int m_fd6 = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

// Reads a request log written by SlpResponder.
std::vector<SlpResponder::Request> readSlpRequestLog(const std::string& path);

}  // namespace kovrel_testing
