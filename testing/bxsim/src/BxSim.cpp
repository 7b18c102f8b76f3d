// A mailbox-scan device simulator for tests: SOAP management services and a WebDAV mailbox over HTTP/1.1.
#include "bxsim/BxSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace bxsim {

namespace {

// How long a connection may stay idle while a request arrives.
constexpr int kRequestIdleMs = 30000;
// Used for the envelope and for the fault element, which bind it to different prefixes (env and
// SOAP); a client has to compare the namespace, not the prefix.
constexpr const char* kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The parameter is unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Works character by character on the source text, so the ampersands it adds are not escaped a
// second time.
std::string xmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Decodes the five named entities in one pass and does not look at its own output again:
// "&amp;lt;" becomes "&lt;", not "<". Anything else that starts with '&', such as a numeric
// reference, stays as it is.
std::string xmlUnescape(const std::string& text)
{
    static const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : entities) {
                if (text.compare(i, std::strlen(e.first), e.first) == 0) {
                    out += e.second;
                    i += std::strlen(e.first);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// The raw text between <tag> and </tag> (also <tag attr...>), empty when absent.
std::string elementText(const std::string& doc, const std::string& tag)
{
    // The form without attributes is looked for first in the whole document. The 2 added to the
    // tag's length counts '<' and '>': for "Name" the text starts 6 characters after the match.
    std::size_t open = doc.find("<" + tag + ">");
    std::size_t start;
    if (open != std::string::npos) {
        start = open + tag.size() + 2;
    } else {
        // The space after the name keeps a longer tag with the same beginning from matching,
        // "<JobIDs " for "JobID" for instance.
        open = doc.find("<" + tag + " ");
        if (open == std::string::npos)
            return std::string();
        start = doc.find('>', open);
        // An element that closes itself, like <Name a="b"/>, has no text; without this check the
        // search would run on to a later closing tag.
        if (start == std::string::npos || doc[start - 1] == '/')
            return std::string();
        ++start;
    }
    // The first closing tag ends the text, so an element nested inside one of the same name would
    // cut it short. Entities are left in place; callers that need plain text pass the result
    // through xmlUnescape.
    const std::size_t close = doc.find("</" + tag + ">", start);
    return close == std::string::npos ? std::string() : doc.substr(start, close - start);
}

const char* reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// A stream socket may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
// departed client into an error return; otherwise SIGPIPE would by default end the whole test
// process. The call blocks while the client does not read.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// With no href set, file "a.tif" of box 3 gets "/dav/box-3/a.tif". The listing and the GET and
// DELETE lookup both use this, so they agree on a file's address.
std::string hrefOf(int box, const StoredFile& file)
{
    return file.href.empty() ? "/dav/box-" + std::to_string(box) + "/" + file.name : file.href;
}

std::string pathOf(const std::string& href)
{
    const std::size_t at = href.find("/dav");
    return at == std::string::npos ? href : href.substr(at);
}

// A time of the real-time clock (a kernel's receive stamp) on the monotonic clock.
std::chrono::steady_clock::time_point fromRealTime(const timespec& stamp)
{
    timespec now{};
    // Both clocks are read back to back: the stamp's age is measured on the real-time clock and
    // then taken off the monotonic one.
    clock_gettime(CLOCK_REALTIME, &now);
    const auto steadyNow = std::chrono::steady_clock::now();
    // The nanosecond part may be negative and still adds up: a stamp of 10 s 900 ms read at 11 s
    // 100 ms gives 1 s minus 800 ms, an age of 200 ms.
    const auto ago =
        std::chrono::seconds(now.tv_sec - stamp.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - stamp.tv_nsec);
    return steadyNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago);
}

// Splits the jobs between the two kinds of list in jobListExReply; any other state, "completed" or
// "canceledBySystem" for example, counts as not active.
bool isActive(const std::string& state)
{
    return state == "processing" || state == "paused";
}

}  // namespace

// Names compare without regard to case, as HTTP asks. Of a repeated field the first one wins; a
// missing field and an empty one both give an empty string, and hasField tells them apart.
std::string Request::field(const std::string& name) const
{
    for (const auto& f : fields)
        if (lower(f.first) == lower(name))
            return f.second;
    return std::string();
}

bool Request::hasField(const std::string& name) const
{
    for (const auto& f : fields)
        if (lower(f.first) == lower(name))
            return true;
    return false;
}

// Example: request at 0 ms, writes from 5 to 40 and from 50 to 51, a failed write begun at 80. The
// gaps are 5, 10 and 29, so the result is 29 ms; the 35 ms inside the first write are the client's
// and are left out.
std::chrono::steady_clock::duration ReplyRecord::longestPause() const
{
    std::chrono::steady_clock::duration longest{0};
    auto last = requested;
    for (const Write& w : sent) {
        longest = std::max(longest, w.began - last);
        last = w.returned;
    }
    // A normal end adds no gap, because endedAt then includes the time spent waiting for the
    // client to close.
    if (clientGone)
        longest = std::max(longest, endedAt - last);
    return longest;
}

BxSim::BxSim()
{
    m_attributes = {{"Name", "BX-Sim"}, {"ServiceIdentifier", "1.3.6.1.4.1.64023.7.1"}, {"Version", "2.1.0"},
                    {"SSLStatus", "Off"}};
}

// The threads run on this object's members, so they have to be joined before those are destroyed.
BxSim::~BxSim()
{
    stop();
}

bool BxSim::start(const std::string& addr, std::uint16_t port, std::string* why)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a test bind a fixed port again while connections of an earlier run still linger in
    // TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The kernel stamps the data it receives: the record tells when a request reached the device, however late
    // a busy machine lets the simulator accept and read it.
    setsockopt(m_listenFd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listenFd, 64) != 0) {
        if (why != nullptr)
            *why = "cannot listen on " + addr + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    // With port 0 the kernel has picked the port at bind; reading it back is what gives port() a
    // usable value.
    socklen_t len = sizeof sa;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    // Reset before the accept thread exists, so a simulator that was stopped can be started again
    // and the new thread does not leave at once.
    m_stop = false;
    m_acceptThread = std::thread(&BxSim::acceptLoop, this);
    return true;
}

void BxSim::stop()
{
    {
        // A second call finds no listening socket and no connections and returns, which lets the
        // destructor follow an explicit stop().
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listenFd < 0 && m_connections.empty())
            return;
        m_stop = true;
        // Shutting the sockets down wakes threads blocked in a write or a poll. They are not
        // closed here: serve closes its own descriptor and takes it off m_openFds under this same
        // mutex, so each one listed is still open.
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The accept thread goes first; once it is joined, no new entry can appear in m_connections
    // and the swap below takes them all.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
    }
    // Joined without the mutex held, because each serve thread needs it to finish and would
    // otherwise deadlock with this one.
    for (auto& t : connections)
        t.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

void BxSim::acceptLoop()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        // The 50 ms limit is how long a quiet listener may take to notice m_stop; stop() does not
        // wake this poll.
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // On Linux the accepted socket inherits the timestamp option of the listening one, which
        // is how readRequest gets its stamps.
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again because stop() may have run since the top of the loop. A connection
        // registered after its shutdown pass would be missed by it and hold up the join.
        if (m_stop) {
            ::close(fd);
            return;
        }
        m_openFds.push_back(fd);
        // Descriptor and thread are registered under one lock, so stop() sees both or neither.
        // Finished threads stay in the list until stop() joins them.
        m_connections.emplace_back(&BxSim::serve, this, fd);
    }
}

// Handles one request per connection: read it, decide the answer, open a record, send, close the
// record. A request that did not arrive completely gets neither a reply nor a record.
void BxSim::serve(int fd)
{
    Request req;
    if (readRequest(fd, req)) {
        Outgoing out = answer(req);
        std::size_t record = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The record exists before the first byte goes out, so replies() can show a reply in
            // progress. The index stays valid while other connections append, since nothing
            // shortens m_replies; a reference could dangle when the vector grows.
            record = m_replies.size();
            ReplyRecord r;
            r.op = req.op;
            r.scripted = out.scripted;
            r.requested = req.reached;
            m_replies.push_back(r);
        }
        const bool clientGone = !send(fd, out, record);
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[record].ended = true;
        // When the client has gone, noteWrite has already stored the start of the failed write in
        // endedAt, and longestPause relies on that value.
        if (!clientGone)
            m_replies[record].endedAt = now;
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removal and close happen under one lock. Between the two, stop() could otherwise shut down a
    // descriptor number that the system has already given to something else.
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
}

// Collects bytes until the header and the body length it declares are there, then fills req,
// derives its op and appends a copy to m_requests. Returns false, recording nothing, when the
// simulator stops, the client leaves early or the line stays idle too long.
bool BxSim::readRequest(int fd, Request& req)
{
    std::string data;
    std::size_t headerEnd = std::string::npos;
    std::size_t need = 0;
    int idleMs = 0;
    char buf[65536];
    for (;;) {
        // The header is parsed once, as soon as its blank line has arrived; from then on headerEnd
        // is the offset of the first body byte and need the length of the whole request.
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                headerEnd += 4;
                // Request line and fields.
                std::size_t lineEnd = data.find("\r\n");
                const std::string line = data.substr(0, lineEnd);
                // For "GET /dav/x HTTP/1.1" the spaces are at 3 and 10, so the target is the 6
                // characters from offset 4.
                const std::size_t sp1 = line.find(' ');
                const std::size_t sp2 = line.find(' ', sp1 + 1);
                req.method = line.substr(0, sp1);
                req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
                std::size_t pos = lineEnd + 2;
                // headerEnd - 2 is where the blank line begins. The last field's end plus 2 lands
                // exactly there, which ends the loop.
                while (pos < headerEnd - 2) {
                    const std::size_t end = data.find("\r\n", pos);
                    const std::string f = data.substr(pos, end - pos);
                    const std::size_t colon = f.find(':');
                    std::string value = colon == std::string::npos ? std::string() : f.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    req.fields.emplace_back(f.substr(0, colon), value);
                    pos = end + 2;
                }
                // Content-Length alone decides the size of the body; without it the request ends
                // with its header.
                const std::string length = req.field("Content-Length");
                need = headerEnd + (length.empty() ? 0 : std::stoul(length));
            }
        }
        if (headerEnd != std::string::npos && data.size() >= need)
            break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return false;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        if (r == 0) {
            // Counts empty polls of 50 ms and starts over when data arrives, so a slow client that
            // keeps sending is not dropped however long the request takes.
            idleMs += 50;
            if (idleMs > kRequestIdleMs)
                return false;
            continue;
        }
        iovec io{buf, sizeof buf};
        // Ancillary data is read through cmsghdr pointers, so the buffer needs that type's
        // alignment; it has room for one stamp.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the client closed its side before the request was complete.
        if (n <= 0)
            return false;
        idleMs = 0;
        data.append(buf, static_cast<std::size_t>(n));
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                // Overwritten by each receive, so in the end it holds the stamp that came with the
                // last piece of the request.
                req.reached = fromRealTime(stamp);
            }
        }
    }
    req.at = std::chrono::steady_clock::now();
    // Without a stamp, or when a step of the real-time clock moves the converted one into the
    // future, the reading time stands in. This keeps reached no later than at.
    if (req.reached == std::chrono::steady_clock::time_point{} || req.reached > req.at)
        req.reached = req.at;
    // Bytes beyond the declared length are dropped, since the connection serves a single request.
    req.raw = data.substr(0, need);
    req.body = data.substr(headerEnd, need - headerEnd);
    if (req.method == "POST") {
        // A quoted action ending in #GetMailBox" is cut after the '#' and loses the closing quote,
        // which leaves GetMailBox.
        std::string action = req.field("SoapAction");
        const std::size_t hash = action.find('#');
        req.op = hash == std::string::npos ? action : action.substr(hash + 1);
        if (!req.op.empty() && req.op.back() == '"')
            req.op.pop_back();
        // Here the body decides and not the action field, so the extended job list can be scripted
        // and counted apart from GetJobList.
        if (req.body.find("<GetJobListEx") != std::string::npos)
            req.op = "GetJobListEx";
    } else {
        req.op = req.method;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before answer() runs: a test woken by waitForRequests knows that the request has
    // arrived, not that its effect on boxes, files or jobs is already visible.
    m_requests.push_back(req);
    m_changed.notify_all();
    return true;
}

// Holds the mutex from start to end, so a request sees and changes the device state as one step.
// The reply builders it calls rely on that and must not lock, as the mutex is not recursive.
BxSim::Outgoing BxSim::answer(const Request& req)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Outgoing out;
    // Replies queued for this op are used up in order; when none is left, the default Reply
    // applies: status 200, normal delivery.
    auto script = m_scripts.find(req.op);
    if (script != m_scripts.end() && !script->second.empty()) {
        out.reply = script->second.front();
        script->second.pop_front();
        out.scripted = true;
    }
    // A reference into out, so a status set further down is the one that send() writes.
    Reply& r = out.reply;
    // A scripted body is final: the device state below stays untouched, and the content type
    // remains the XML default whatever the status.
    if (r.hasBody || r.generatedSize > 0) {
        out.body = r.body;
        out.generatedSize = r.generatedSize;
        return out;
    }
    if (r.status != 200 && r.status != 500)
        out.contentType = "text/plain";
    if (r.status == 500) {
        // The scripted subcode sits in a nested Subcode inside the fault's detail. The request has
        // no effect on the device, as with the other error statuses.
        out.body = soapReply("<SOAP:Fault xmlns:SOAP=\"" + std::string(kSoapNs) +
                             "\"><faultcode>SOAP:Server</faultcode><faultstring>refused</faultstring><detail>"
                             "<env:Subcode><env:Subcode><env:Value>" + xmlEscape(r.subcode) +
                             "</env:Value></env:Subcode></env:Subcode></detail></SOAP:Fault>");
        return out;
    }
    // A scripted 503 gives the text "503 Service Unavailable" and returns before any state
    // changes, so a refused AddMailBox leaves no mailbox behind.
    if (r.status != 200) {
        out.body = std::to_string(r.status) + " " + reason(r.status) + "\n";
        return out;
    }
    // Also reached by a scripted reply that has status 200 and no body: the device's own answer
    // then goes out with the scripted delivery, a trickled GetMailBox list for example.
    if (req.op == "GetAttribute") {
        out.body = devInfoReply();
    } else if (req.op == "GetMailBox") {
        out.body = mailBoxListReply();
    } else if (req.op == "AddMailBox") {
        const int id = std::atoi(elementText(req.body, "Identifier").c_str());
        m_boxes[id] = xmlUnescape(elementText(req.body, "Name"));
        // The lookup alone creates an empty file list for a new box; a box that is added again
        // keeps its files.
        m_files[id];
        out.body = soapReply("<AddMailBoxResponse/>");
    } else if (req.op == "ExecuteJobTemplate") {
        const int box = std::atoi(elementText(req.body, "jt:BoxIdentifier").c_str());
        const std::string id = m_nextJobId;
        m_jobs[id] = m_nextJob;
        // The id set by setNextJob serves one job, while m_nextJob stays for the following ones.
        // Left alone, the ids run J1, J2, J3, because the counter starts at 1 and is raised before
        // use.
        m_nextJobId = "J" + std::to_string(++m_jobCounter);
        auto& files = m_files[box];
        // Copied, so the same output is added again by each later job.
        files.insert(files.end(), m_jobOutput.begin(), m_jobOutput.end());
        out.body = soapReply("<ExecuteJobTemplateResponse><JobInfo><JobID>" + xmlEscape(id) +
                             "</JobID></JobInfo></ExecuteJobTemplateResponse>");
    } else if (req.op == "OperateJob") {
        // Kept escaped because it goes back into the answer as it came; just the job lookup needs
        // the unescaped form. An unknown job gets the same answer, with nothing canceled.
        const std::string raw = elementText(req.body, "Cancel");
        auto job = m_jobs.find(xmlUnescape(raw));
        if (job != m_jobs.end())
            job->second.state = "canceledBySystem";
        out.body = soapReply("<OperateJobResponse><Identifier>" + (m_cancelAnswerSet ? m_cancelAnswer : raw) +
                             "</Identifier></OperateJobResponse>");
    } else if (req.op == "GetJobList") {
        out.body = jobListReply(xmlUnescape(elementText(req.body, "JobID")));
    } else if (req.op == "GetJobListEx") {
        out.body = jobListExReply(elementText(req.body, "ListType"), xmlUnescape(elementText(req.body, "JobID")));
    } else if (req.method == "PROPFIND") {
        std::string target = req.target;
        // A folder may be asked for with or without its final slash. The prefix "/dav/box-" is 9
        // characters long, so "/dav/box-12/" gives box 12; a target outside that pattern keeps -1.
        if (!target.empty() && target.back() == '/')
            target.pop_back();
        int box = -1;
        if (target.rfind("/dav/box-", 0) == 0)
            box = std::atoi(target.c_str() + 9);
        if (m_boxes.count(box) == 0) {
            r.status = 404;
            out.body = "404 Not Found\n";
        } else {
            r.status = 207;
            out.contentType = "application/xml; charset=utf-8";
            out.body = propfindReply(box);
        }
    } else if (req.method == "DELETE" || req.method == "GET") {
        // Not found is the starting point; the first file that matches replaces it.
        r.status = 404;
        out.contentType = "text/plain";
        out.body = "404 Not Found\n";
        for (auto& box : m_files) {
            auto& files = box.second;
            for (auto it = files.begin(); it != files.end(); ++it) {
                // Compared byte for byte and without percent decoding, so a file whose name a
                // client would encode needs an href in the encoded form.
                if (pathOf(hrefOf(box.first, *it)) != req.target)
                    continue;
                if (req.method == "DELETE") {
                    r.status = 204;
                    out.body.clear();
                    // Erasing invalidates the iterator, which is why the function returns right
                    // after and does not go on with the loop.
                    files.erase(it);
                } else {
                    r.status = 200;
                    out.contentType = it->contentType;
                    // The size alone is passed on for a generated file; send() makes its bytes
                    // piece by piece, so a huge file needs no memory here.
                    out.generatedSize = it->generatedSize;
                    if (it->generatedSize == 0)
                        out.body = it->data;
                }
                return out;
            }
        }
    } else {
        r.status = 404;
        out.body = "404 Not Found\n";
    }
    return out;
}

// Reads and discards whatever the client still sends until it closes or the connection fails,
// which gives true; false means that the simulator is stopping.
bool BxSim::waitClosed(int fd)
{
    char buf[4096];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
}

bool BxSim::waitFor(int ms)
{
    // The pause ends at a fixed time: steps that each oversleep on a loaded
    // machine must not add up to a longer silence than asked.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return false;
        }
        // Sleeps 10 ms at a time so that a stop is noticed soon, and less for the last step so as
        // not to overshoot the end.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
    }
    return true;
}

void BxSim::noteWrite(std::size_t record, std::chrono::steady_clock::time_point began, bool written)
{
    // Taken before the lock, so that waiting for the mutex is not counted as part of the write.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    ReplyRecord& r = m_replies[record];
    if (written) {
        r.sent.push_back(ReplyRecord::Write{began, now});
    } else {
        // A failed write is not added to sent; its beginning goes into endedAt, where longestPause
        // finds the last gap.
        r.clientGone = true;
        r.endedAt = began;
    }
}

// True means that no write failed, which includes a reply given up because the simulator stops;
// serve marks clientGone's end time from this result, so the two must not be mixed up.
bool BxSim::send(int fd, const Outgoing& out, std::size_t record)
{
    const Reply& r = out.reply;
    if (r.delivery == Delivery::Silent) {
        waitClosed(fd);
        return true;
    }
    // At least 1, because a chunk of 0 would keep the body loop from advancing.
    const std::uint64_t piece = std::max<std::size_t>(r.chunk, 1);
    // All output passes through here, so each write is timed and noted, the small framing ones
    // too.
    auto put = [&](const char* data, std::size_t size) {
        const auto began = std::chrono::steady_clock::now();
        const bool written = writeAll(fd, data, size);
        noteWrite(record, began, written);
        return written;
    };
    auto putText = [&](const std::string& text) { return put(text.data(), text.size()); };

    // interims = 2 together with interim100 makes three interim replies. The pause follows each of
    // them, so there is one before the final header as well.
    const unsigned interims = r.interims + (r.interim100 ? 1u : 0u);
    for (unsigned i = 0; i < interims; ++i) {
        if (!putText("HTTP/1.1 100 Continue\r\n\r\n"))
            return false;
        if (r.interimPauseMs > 0 && !waitFor(r.interimPauseMs))
            return true;
    }
    const std::uint64_t size = out.generatedSize > 0 ? out.generatedSize : out.body.size();
    const std::string framing =
        r.chunked ? std::string("Transfer-Encoding: chunked") : "Content-Length: " + std::to_string(size);
    if (!putText("HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\nContent-Type: " +
                 out.contentType + "\r\n" + framing + "\r\nConnection: close\r\n\r\n"))
        return false;
    // The header above has announced the full size: with 1000 bytes and cutAfter 100 the client is
    // promised 1000 and gets 100. A cutAfter beyond the size sends everything.
    const std::uint64_t limit = r.delivery == Delivery::Cut ? std::min<std::uint64_t>(r.cutAfter, size) : size;
    // The body goes in pieces: a trickle pauses between them, a chunked body frames each; at most 64 KiB a write.
    const std::uint64_t step = r.delivery == Delivery::Trickle || r.chunked ? piece : std::max<std::uint64_t>(limit, 1);
    std::vector<char> buf(65536);
    // A chunked body of 150000 bytes with chunk 65536 goes out as 65536, 65536 and 18928. A body
    // that is neither trickled nor chunked is one single piece, and an empty one skips the loop.
    for (std::uint64_t start = 0; start < limit; start += step) {
        const std::uint64_t end = std::min(limit, start + step);
        if (r.chunked) {
            // The size line is hexadecimal, so a piece of 65536 bytes is announced as 10000.
            char size16[32];
            std::snprintf(size16, sizeof size16, "%llx\r\n", static_cast<unsigned long long>(end - start));
            if (!putText(size16))
                return false;
        }
        // A piece larger than the buffer takes several writes: 100000 bytes go as 65536 and 34464.
        // They stay within one chunk, with no trickle pause between them.
        for (std::uint64_t at = start; at < end;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - at));
            if (out.generatedSize > 0) {
                // The pattern depends on the offset in the whole body, so the bytes are the same
                // however the reply is cut into pieces.
                for (std::size_t i = 0; i < n; ++i)
                    buf[i] = static_cast<char>(patternByte(at + i));
            } else {
                std::memcpy(buf.data(), out.body.data() + at, n);
            }
            if (!put(buf.data(), n))
                return false;
            at += n;
        }
        if (r.chunked && !putText("\r\n"))
            return false;
        // No pause after the last piece, where nothing is left to hold back.
        if (r.delivery == Delivery::Trickle && end < limit && !waitFor(r.pauseMs))
            return true;
    }
    if (r.delivery == Delivery::Cut)
        return true;  // closes with the body short
    // The chunk of size zero ends a chunked body. A cut reply has returned before this, so its
    // client can tell that the body is incomplete.
    if (r.chunked && !putText("0\r\n\r\n"))
        return false;
    // Let the client read the reply and leave first.
    ::shutdown(fd, SHUT_WR);
    // The write side is already closed, so the client sees the end of the reply. Closing fully
    // with unread input pending could reset the connection and lose data the client has not read
    // yet.
    waitClosed(fd);
    return true;
}

// inner is inserted as it is, so the callers escape the values they put into it.
std::string BxSim::soapReply(const std::string& inner) const
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope xmlns:env=\"" + std::string(kSoapNs) +
           "\"><env:Body>" + inner + "</env:Body></env:Envelope>\n";
}

std::string BxSim::devInfoReply() const
{
    std::string inner = "<GetAttributeResponse><Object name=\"urn:dawnpress:names:ssm:1.0:management:root\">";
    for (const auto& a : m_attributes)
        inner += "<Attribute name=\"" + xmlEscape(a.first) + "\">" + xmlEscape(a.second) + "</Attribute>";
    return soapReply(inner + "</Object></GetAttributeResponse>");
}

std::string BxSim::mailBoxListReply() const
{
    std::string inner = "<GetMailBoxResponse xmlns=\"urn:bxsim:mailbox\">";
    for (const auto& box : m_boxes)
        inner += "<MailBox><Identifier>" + std::to_string(box.first) + "</Identifier><Name>" +
                 xmlEscape(box.second) + "</Name></MailBox>";
    return soapReply(inner + "</GetMailBoxResponse>");
}

// An unknown id gives an empty list and not a fault, the same as in jobListExReply.
std::string BxSim::jobListReply(const std::string& id) const
{
    auto job = m_jobs.find(id);
    if (job == m_jobs.end())
        return soapReply("<GetJobListResponse/>");
    return soapReply("<GetJobListResponse><JobInfo><JobID>" + xmlEscape(id) + "</JobID><Status>" +
                     xmlEscape(job->second.state) + "</Status></JobInfo></GetJobListResponse>");
}

std::string BxSim::jobListExReply(const std::string& listType, const std::string& id) const
{
    auto job = m_jobs.find(id);
    // Each job shows up in one kind of list: a "processing" job when the list type is "active", a
    // "completed" one for any other type. A client polling the wrong list gets an empty answer.
    if (job == m_jobs.end() || isActive(job->second.state) != (listType == "active"))
        return soapReply("<GetJobListExResponse/>");
    const Job& j = job->second;
    return soapReply(
        "<GetJobListExResponse><rj:RelatedJobs xmlns:rj=\"urn:bxsim:related-jobs\"><rj:Root><JobInfo><JobID>" +
        xmlEscape(id) + "</JobID><DeviceJobInformation><StateReason>" + xmlEscape(j.stateReason) +
        "</StateReason></DeviceJobInformation><FlowServiceJobInformation><TemplateName>" +
        xmlEscape(j.templateName) +
        "</TemplateName></FlowServiceJobInformation></JobInfo></rj:Root><rj:Leaf><JobInfo><Status>" +
        xmlEscape(j.state) + "</Status><DeviceJobInformation><JobDetailType>" + xmlEscape(j.jobType) +
        "</JobDetailType></DeviceJobInformation><ScanImageInformation><BlankPages>" +
        std::to_string(j.blankPages) + "</BlankPages></ScanImageInformation><ScanFilingInformation><Pages>" +
        std::to_string(j.pages) + "</Pages></ScanFilingInformation><MailBoxJobInformation><Number>200</Number>"
        "<DocumentID>" + std::to_string(j.documentId) +
        "</DocumentID></MailBoxJobInformation></JobInfo></rj:Leaf></rj:RelatedJobs></GetJobListExResponse>");
}

// Lists the folder itself first and then its files, whatever Depth the request carries.
std::string BxSim::propfindReply(int box) const
{
    const std::string folder = "/dav/box-" + std::to_string(box) + "/";
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                      "xmlns:sss=\"urn:bxsim:properties\"><d:response><d:href>" + folder +
                      "</d:href><d:propstat><d:prop><d:displayname>box-" + std::to_string(box) +
                      "</d:displayname><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    auto it = m_files.find(box);
    if (it != m_files.end()) {
        for (const StoredFile& f : it->second) {
            // The same choice that send() makes for a GET, so the listed length matches the bytes
            // a download delivers.
            const std::uint64_t size = f.generatedSize > 0 ? f.generatedSize : f.data.size();
            doc += "<d:response><d:href>" + xmlEscape(hrefOf(box, f)) + "</d:href><d:propstat><d:prop><d:displayname>" +
                   xmlEscape(f.name) + "</d:displayname><d:getcontenttype>" + xmlEscape(f.contentType) +
                   "</d:getcontenttype><d:getcontentlength>" + std::to_string(size) +
                   "</d:getcontentlength><d:creationdate>2024-05-01T10:00:00+08:00</d:creationdate>"
                   "<d:getlastmodified>Wed, 01 May 2024 02:00:00 GMT</d:getlastmodified><sss:Pages>" +
                   xmlEscape(f.pages) + "</sss:Pages><sss:ColorDepth>24</sss:ColorDepth>";
            if (!f.colorMode.empty())
                doc += "<sss:ColorMode>" + xmlEscape(f.colorMode) + "</sss:ColorMode>";
            doc += "<sss:ColorSpace>sRGB</sss:ColorSpace><sss:Compression>JPEG</sss:Compression>"
                   "<sss:Origin>Scan</sss:Origin><sss:OutputMediumSize>A4</sss:OutputMediumSize>"
                   "<sss:PixelSize>2480x3508</sss:PixelSize><sss:Resolution>300x300</sss:Resolution></d:prop>"
                   "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        }
    }
    return doc + "</d:multistatus>\n";
}

// Replaces a value in place, so GetAttribute keeps reporting the attributes in their original
// order; a new name goes to the end.
void BxSim::setAttribute(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& a : m_attributes) {
        if (a.first == name) {
            a.second = value;
            return;
        }
    }
    m_attributes.emplace_back(name, value);
}

void BxSim::removeAttribute(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attributes.erase(std::remove_if(m_attributes.begin(), m_attributes.end(),
                                      [&](const auto& a) { return a.first == name; }),
                       m_attributes.end());
}

void BxSim::addMailBox(int id, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes[id] = name;
    m_files[id];
}

// Both maps are cleared, so a later PROPFIND gets 404 and the files can no longer be fetched.
void BxSim::removeMailBox(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes.erase(id);
    m_files.erase(id);
}

std::map<int, std::string> BxSim::mailBoxes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

// Does not create the mailbox: without addMailBox a PROPFIND still answers 404, although GET and
// DELETE already find the files.
void BxSim::setFiles(int box, std::vector<StoredFile> files)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[box] = std::move(files);
}

std::vector<StoredFile> BxSim::files(int box) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(box);
    return it == m_files.end() ? std::vector<StoredFile>() : it->second;
}

void BxSim::setJobOutput(std::vector<StoredFile> files)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobOutput = std::move(files);
}

void BxSim::setNextJob(const std::string& id, const Job& job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextJobId = id;
    m_nextJob = job;
}

// Replaces the whole entry, so a test can move a job from one state to the next while a client
// polls it.
void BxSim::setJob(const std::string& id, const Job& job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs[id] = job;
}

// The text enters the answer without escaping, so it has to be valid XML content. It stays in
// force for all later cancels.
void BxSim::setCancelAnswer(const std::string& rawId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelAnswerSet = true;
    m_cancelAnswer = rawId;
}

// op has to equal Request::op, so a scripted "GetJobList" leaves "GetJobListEx" alone; WebDAV
// requests go by their method, "PROPFIND" for example.
void BxSim::script(const std::string& op, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[op].push_back(reply);
}

std::vector<Request> BxSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> BxSim::ops() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& r : m_requests)
        names.push_back(r.op);
    return names;
}

// Returns a copy, so a reply still being sent does not change in the caller's hands; call again
// for its later writes.
std::vector<ReplyRecord> BxSim::replies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replies;
}

// m_replies is left alone, because serve threads hold indexes into it. After a clear, requests()
// and replies() therefore no longer match up by position.
void BxSim::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

bool BxSim::waitForRequests(std::size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts the requests since the last clearRequests, not since the start. Returns false when
    // the time runs out first, and true at once when enough have arrived already.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

}  // namespace bxsim
