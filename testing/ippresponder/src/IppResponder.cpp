// An IPP printer for tests, on libcups: scripted printer URIs and status, every request recorded.
#include "ippresponder/IppResponder.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace kovrel_testing {

// Runs a small IPP server on one background thread. The constructor opens the socket and starts
// serve, which polls for a connection or a stop byte and hands connections to answer, one at a
// time. answer reads each POST with libcups, records it and replies with the fixed status and
// URIs. The request list and record file path are shared with the test's thread under m_mutex,
// while m_uris and m_status are set before the thread starts and then only read. If set-up fails,
// m_listen stays -1 and no thread runs.
IppResponder::IppResponder(const std::string& address, int port, std::vector<std::string> uris, ipp_status_t status)
    : m_uris(std::move(uris)), m_status(status)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Both views share one storage, and whichever family parses the text sets the length for bind.
    // A host name parses as neither and leaves the object not listening.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        return;
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int on = 1;
    // Lets a fixed port be bound again while closed connections of an earlier responder still
    // linger on it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The pipe is made last, so a failure at any of these steps leaves only fd to close.
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 16) != 0 ||
        pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        close(fd);
        return;
    }
    socklen_t bound = sizeof storage;
    // With port 0 the system picks a free port at bind, so the real one is read back; v4 and v6
    // still point into storage and see it.
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &bound);
    m_port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    m_listen = fd;
    // Started last, because serve uses m_listen and the stop pipe at once.
    m_thread = std::thread([this]() { serve(); });
}

IppResponder::~IppResponder()
{
    if (m_thread.joinable()) {
        // The byte wakes poll in serve. The pipe is looked at only between connections, so the
        // join waits for an open connection to end. The descriptors are closed after the join,
        // when the thread no longer uses them.
        const char stop = 1;
        (void)!write(m_stopPipe[1], &stop, 1);
        m_thread.join();
    }
    for (int fd : {m_listen, m_stopPipe[0], m_stopPipe[1]}) {
        if (fd >= 0)
            close(fd);
    }
}

void IppResponder::setRecordFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Requests recorded before this call are not written to the file.
    m_recordFile = path;
}

std::vector<IppResponder::Request> IppResponder::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<IppResponder::Request> IppResponder::readRecordFile(const std::string& path)
{
    std::vector<Request> requests;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Request r;
        // A line that ends after the resource leaves printerUri empty, just as for a request
        // without that attribute.
        fields >> r.operation >> r.resource >> r.printerUri;
        requests.push_back(r);
    }
    return requests;
}

void IppResponder::record(const Request& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
    if (!m_recordFile.empty()) {
        // Opened and closed for each request, so the line has left this process's buffer when
        // record returns and another process can read it.
        std::ofstream out(m_recordFile, std::ios::app);
        out << request.operation << ' ' << request.resource << ' ' << request.printerUri << '\n';
    }
}

void IppResponder::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // Looked at before the listening socket, so a waiting connection does not put off the
        // stop.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLIN)
            answer(m_listen);
    }
}

// One connection: requests are answered until the client closes it (or
// stays silent for 10 seconds).
void IppResponder::answer(int listenFd)
{
    http_t* http = httpAcceptConnection(listenFd, 1);
    if (http == nullptr)
        return;
    httpSetTimeout(http, 10.0, nullptr, nullptr);
    for (;;) {
        char resource[1024] = "";
        const http_state_t state = httpReadRequest(http, resource, sizeof resource);
        if (state != HTTP_STATE_POST)
            break;
        http_status_t status;
        // httpUpdate returns CONTINUE while header lines are still coming in; the body may be read
        // only after OK.
        while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
        }
        if (status != HTTP_STATUS_OK)
            break;
        // Such a client holds back its body until it gets this answer, so it has to go out before
        // ippRead.
        if (httpGetExpect(http) == HTTP_STATUS_CONTINUE)
            httpWriteResponse(http, HTTP_STATUS_CONTINUE);
        ipp_t* request = ippNew();
        ipp_state_t read;
        // ippRead works in steps and reaches DATA once all attributes are in. A broken request is
        // dropped unrecorded and ends the connection.
        while ((read = ippRead(http, request)) != IPP_STATE_DATA) {
            if (read == IPP_STATE_ERROR)
                break;
        }
        if (read == IPP_STATE_ERROR) {
            ippDelete(request);
            break;
        }
        Request r;
        r.operation = ippGetOperation(request);
        r.resource = resource;
        if (ipp_attribute_t* uri = ippFindAttribute(request, "printer-uri", IPP_TAG_URI))
            r.printerUri = ippGetString(uri, 0, nullptr);
        // Recorded before the reply is sent, so a client that has its answer can count on the
        // request being in requests().
        record(r);

        // Takes the request id over from the request, which the client uses to match the reply, so
        // request is freed only afterwards.
        ipp_t* response = ippNewResponse(request);
        ippSetStatusCode(response, m_status);
        if (!m_uris.empty()) {
            // ippAddStrings wants an array of C strings; these point into m_uris. With no URIs the
            // attribute is left out altogether.
            std::vector<const char*> values;
            for (const std::string& uri : m_uris)
                values.push_back(uri.c_str());
            ippAddStrings(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported",
                          static_cast<int>(values.size()), nullptr, values.data());
        }
        ippDelete(request);
        httpClearFields(http);
        httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
        // The length is taken once the status and all attributes are in place, since it must match
        // what ippWrite sends.
        httpSetLength(http, ippLength(response));
        const bool sent = httpWriteResponse(http, HTTP_STATUS_OK) == 0 && ippWrite(http, response) == IPP_STATE_DATA;
        httpFlushWrite(http);
        ippDelete(response);
        if (!sent)
            break;
    }
    httpClose(http);
}

}  // namespace kovrel_testing
