// An IPP printer for tests, on libcups: it answers every IPP request with a
// scripted status and "printer-uri-supported" values, and records what it was asked.
#pragma once

#include <cups/ipp.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovrel_testing {

class IppResponder {
public:
    // One request as received.
    struct Request {
        int operation = 0;         // IPP operation id
        std::string resource;      // HTTP resource of the POST
        std::string printerUri;    // the "printer-uri" operation attribute ("" when absent)
    };

    // Listens on address ("127.0.0.1", "::", ...) and port (0: a free one).
    // uris are the printer-uri-supported values of every answer; status its
    // IPP status.
    IppResponder(const std::string& address, int port, std::vector<std::string> uris,
                 ipp_status_t status = IPP_STATUS_OK);
    ~IppResponder();
    IppResponder(const IppResponder&) = delete;
    IppResponder& operator=(const IppResponder&) = delete;

    // Whether it listens; the port it listens on.
    bool listening() const { return m_listen >= 0; }
    int port() const { return m_port; }
    // When set, every request is also appended to this file as one line
    // "<operation> <resource> <printer-uri>" (for a responder in a forked child).
    void setRecordFile(const std::string& path);
    std::vector<Request> requests() const;

    // Reads a record file back.
    static std::vector<Request> readRecordFile(const std::string& path);

private:
    void serve();
    void answer(int fd);
    void record(const Request& request);

    int m_listen = -1;
    int m_port = 0;
    int m_stopPipe[2] = {-1, -1};
    std::vector<std::string> m_uris;
    ipp_status_t m_status;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::string m_recordFile;
    std::thread m_thread;
};

}  // namespace kovrel_testing
