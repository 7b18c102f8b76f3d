// A private CUPS scheduler for one test: its own ServerRoot, ServerBin,
// socket, port, spool, temporary, cache, state and log folders in a
// temporary folder, started and stopped by the test.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "testing/Waits.h"

namespace kovrel_testing {

class CupsdFixture {
public:
    // Makes the folder tree; the scheduler is not started yet.
    CupsdFixture();
    // Stops the scheduler and removes the folder with everything in it.
    ~CupsdFixture();
    CupsdFixture(const CupsdFixture&) = delete;
    CupsdFixture& operator=(const CupsdFixture&) = delete;

    // Before start(): a filter program to add to the private ServerBin
    // (copied there as `name`), and environment values that the scheduler
    // hands to filters and backends.
    void addFilter(const std::string& name, const std::string& programPath);
    void setFilterEnv(const std::string& name, const std::string& value);

    // Writes the configuration and starts cupsd in the foreground; true
    // once it answers on its socket. On failure *error says why.
    bool start(std::string* error = nullptr);
    // Ends the scheduler (SIGTERM, then SIGKILL after a few seconds).
    void stop();
    bool running() const { return m_pid > 0; }

    const std::string& root() const { return m_root; }
    std::string serverRoot() const { return m_root + "/conf"; }
    std::string serverBin() const { return m_root + "/bin"; }
    std::string spoolDir() const { return m_root + "/spool"; }
    // The folder in which filters make their temporary files (TMPDIR).
    std::string tempDir() const { return m_root + "/spool/tmp"; }
    std::string logDir() const { return m_root + "/log"; }
    std::string socketPath() const { return m_root + "/run/cups.sock"; }
    int port() const { return m_port; }
    // The scheduler's error log (LogLevel debug: filters' messages too).
    std::string errorLog() const;

    // Environment of CUPS client programs pointed at this scheduler.
    std::map<std::string, std::string> clientEnv() const;
    // Runs a CUPS client program (lp, lpstat, lpadmin, cancel ...) with an
    // argument vector; standard output and error go to *output. Returns the
    // exit status, or -1 when the program could not run.
    int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
    // Creates an enabled queue with a PPD and a device URI.
    bool addQueue(const std::string& name, const std::string& ppdPath, const std::string& deviceUri,
                  std::string* output = nullptr) const;
    // The job number in lp's "request id is QUEUE-N" answer, or -1.
    static int jobIdFrom(const std::string& lpOutput);
    // Waits until the queue has no pending or processing job (the limit scaled, testing/Waits.h).
    ::testing::AssertionResult waitForIdle(const std::string& queue, int timeoutMs) const;
    // Waits until the error log holds `text` (the limit scaled).
    ::testing::AssertionResult waitForLog(const std::string& text, int timeoutMs) const;

private:
    std::string m_root;
    int m_port = 0;
    pid_t m_pid = -1;
    std::vector<std::pair<std::string, std::string>> m_filters;
    std::vector<std::pair<std::string, std::string>> m_env;
};

// A network printer on 127.0.0.1 for socket:// device URIs: it accepts
// connections on its own port and keeps what each connection sends, or,
// when stalled, accepts and reads nothing (a printer that is busy).
class SocketPrinter {
public:
    explicit SocketPrinter(bool stalled = false);
    // The same on a fixed IPv4 address and port; only inside a network
    // namespace of the test's own (a printer's standard port there).
    SocketPrinter(const std::string& address, unsigned short port);
    ~SocketPrinter();
    SocketPrinter(const SocketPrinter&) = delete;
    SocketPrinter& operator=(const SocketPrinter&) = delete;

    int port() const { return m_port; }
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(m_port); }
    // The data of every finished connection, in order.
    std::vector<std::string> jobs() const;
    // Waits until `count` connections have ended (the limit scaled).
    bool waitForJobs(size_t count, int timeoutMs) const;
    // Connections accepted so far.
    size_t connections() const;

private:
    void listenOn(const std::string& address, unsigned short port);
    void serve();
    int m_listen = -1;
    int m_port = 0;
    bool m_stalled;
    int m_stopPipe[2] = {-1, -1};
    struct State;
    State* m_state;
};

}  // namespace kovrel_testing
