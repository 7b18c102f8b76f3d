// A mailbox-scan device simulator for tests: SOAP management services and a WebDAV mailbox over HTTP/1.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bxsim {

// One file of a mailbox.
struct StoredFile {
    std::string name;                      // display name
    std::string contentType = "image/tiff";
    std::string colorMode = "Color";       // sss:ColorMode; empty leaves the element out
    std::string pages = "1";               // sss:Pages
    std::string href;                      // empty: "/dav/box-<n>/<name>"
    std::string data;                      // the file's bytes
    std::uint64_t generatedSize = 0;       // not 0: that many pattern bytes (patternByte) instead of data
};

// The byte at offset i of a generated file.
inline unsigned char patternByte(std::uint64_t i)
{
    return static_cast<unsigned char>((i * 131u + (i >> 13)) & 0xff);
}

// How a reply goes out.
enum class Delivery {
    Normal,   // header and body at once
    Silent,   // nothing, the connection stays open until the client leaves
    Trickle,  // the body in pieces of `chunk` bytes, `pauseMs` apart
    Cut,      // the header with the full length, `cutAfter` body bytes, then the connection closes
};

// A scripted reply for the next request of one operation.
struct Reply {
    int status = 200;
    bool hasBody = false;   // body replaces the reply the device would write
    std::string body;
    std::uint64_t generatedSize = 0;  // not 0: the body is that many pattern bytes (patternByte)
    std::string subcode;    // with status 500: a SOAP fault with this subcode
    bool interim100 = false;  // an interim "100 Continue" reply first
    unsigned interims = 0;    // that many more interim replies, `interimPauseMs` apart
    int interimPauseMs = 0;
    bool chunked = false;     // the body in chunks of `chunk` bytes, without Content-Length
    Delivery delivery = Delivery::Normal;
    std::size_t chunk = 65536;
    int pauseMs = 0;
    std::size_t cutAfter = 0;
};

// One request as it arrived.
struct Request {
    std::string raw;        // every byte, header and body
    std::string op;         // SOAP operation ("GetAttribute" ... "GetJobListEx") or the WebDAV method
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    std::chrono::steady_clock::time_point at;  // when it had fully arrived
    // When its last byte reached the device's connection (the kernel's receive stamp): before `at` when a busy
    // machine holds the simulator.
    std::chrono::steady_clock::time_point reached;

    std::string field(const std::string& name) const;
    bool hasField(const std::string& name) const;
};

// How one reply went out, as the device saw it, on the monotonic clock (std::chrono::steady_clock).
struct ReplyRecord {
    std::string op;
    bool scripted = false;                            // a scripted reply (script), not the device's own
    std::chrono::steady_clock::time_point requested;  // when its request's last byte reached the device
    // Each write of it (interim replies, the header, each piece of the body): when the device began it, and
    // when it returned (later when the client does not read).
    struct Write {
        std::chrono::steady_clock::time_point began;
        std::chrono::steady_clock::time_point returned;
    };
    std::vector<Write> sent;
    bool ended = false;       // the device is done with it
    bool clientGone = false;  // it ended on a write that found the client gone
    std::chrono::steady_clock::time_point endedAt;  // with clientGone: when that write began

    // The longest the device itself left the client without anything new: from the request reaching it to
    // the first write, from one write's return to the next one's beginning, or from the last write to the one
    // that found the client gone. Time a write waited for the client to read does not count.
    std::chrono::steady_clock::duration longestPause() const;
};

// A job the device knows.
struct Job {
    std::string state = "completed";
    std::string stateReason = "JobCompleted";
    std::string jobType = "Scan";
    std::string templateName = "Kovrel Scan2MailBox";
    unsigned blankPages = 0;
    unsigned pages = 1;
    unsigned documentId = 1;
};

class BxSim {
public:
    BxSim();
    ~BxSim();
    BxSim(const BxSim&) = delete;
    BxSim& operator=(const BxSim&) = delete;

    // Listens on addr:port (port 0: an ephemeral one) and serves until stop().
    bool start(const std::string& addr, std::uint16_t port, std::string* why = nullptr);
    void stop();
    std::uint16_t port() const { return m_port; }

    // Device state. All of it may change while the simulator runs.
    void setAttribute(const std::string& name, const std::string& value);  // GetAttribute answers
    void removeAttribute(const std::string& name);
    void addMailBox(int id, const std::string& name);
    void removeMailBox(int id);
    std::map<int, std::string> mailBoxes() const;
    void setFiles(int box, std::vector<StoredFile> files);
    std::vector<StoredFile> files(int box) const;
    // Files that a started job puts into its mailbox.
    void setJobOutput(std::vector<StoredFile> files);
    // The id the next started job gets, and what the device then reports of it.
    void setNextJob(const std::string& id, const Job& job);
    void setJob(const std::string& id, const Job& job);
    // The identifier a cancel answer names; by default the requested one.
    void setCancelAnswer(const std::string& rawId);

    // The next request of op gets this reply (queued, used once each).
    void script(const std::string& op, const Reply& reply);

    std::vector<Request> requests() const;
    std::vector<std::string> ops() const;
    void clearRequests();
    // Every reply so far, in the order their requests arrived; a reply still going out is not yet ended.
    std::vector<ReplyRecord> replies() const;
    bool waitForRequests(std::size_t n, int timeoutMs) const;

private:
    struct Outgoing {
        Reply reply;
        std::string contentType = "text/xml; charset=utf-8";
        std::string body;
        std::uint64_t generatedSize = 0;  // not 0: the body is that many pattern bytes
        bool scripted = false;
    };

    void acceptLoop();
    void serve(int fd);
    bool readRequest(int fd, Request& req);
    Outgoing answer(const Request& req);
    // Sends the reply, noting each write in the record m_replies[record]; false when a write found the
    // client gone.
    bool send(int fd, const Outgoing& out, std::size_t record);
    void noteWrite(std::size_t record, std::chrono::steady_clock::time_point began, bool written);
    bool waitClosed(int fd);
    // Sleeps ms until a fixed end; false when the simulator stops meanwhile.
    bool waitFor(int ms);

    std::string soapReply(const std::string& inner) const;
    std::string devInfoReply() const;
    std::string mailBoxListReply() const;
    std::string jobListReply(const std::string& id) const;
    std::string jobListExReply(const std::string& listType, const std::string& id) const;
    std::string propfindReply(int box) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    bool m_stop = false;
    std::thread m_acceptThread;
    std::vector<std::thread> m_connections;
    std::vector<int> m_openFds;

    std::vector<std::pair<std::string, std::string>> m_attributes;
    std::map<int, std::string> m_boxes;
    std::map<int, std::vector<StoredFile>> m_files;
    std::vector<StoredFile> m_jobOutput;
    std::string m_nextJobId = "J1";
    Job m_nextJob;
    std::map<std::string, Job> m_jobs;
    bool m_cancelAnswerSet = false;
    std::string m_cancelAnswer;
    int m_jobCounter = 1;
    std::map<std::string, std::deque<Reply>> m_scripts;
    std::vector<Request> m_requests;
    std::vector<ReplyRecord> m_replies;
};

}  // namespace bxsim
