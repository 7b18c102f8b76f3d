// Runs the filter program as CUPS would: arguments, environment, a pipe on
// standard input, standard output and standard error captured apart.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/Waits.h"

namespace driver_test {

struct FilterResult {
    int exitCode = -1;      // -1 when it ended by a signal
    int signal = 0;
    long maxRssKb = 0;      // peak memory of the program or the largest child it waited for
    std::vector<uint8_t> out;
    std::string err;
    bool has(const std::string& text) const { return err.find(text) != std::string::npos; }
};

class FilterProcess {
public:
    // argv[0] is the program path; env holds the whole environment. With
    // brokenOutput the program's standard output is a pipe nobody reads
    // (a printer that went away). A sideChannelFd becomes the program's
    // descriptor 4, where CUPS filters find the backend's side channel.
    FilterProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  bool brokenOutput = false, int sideChannelFd = -1);
    ~FilterProcess();
    FilterProcess(const FilterProcess&) = delete;
    FilterProcess& operator=(const FilterProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // Writes to the program's standard input; false when it is closed.
    bool write_stdin(const std::vector<uint8_t>& data);
    void close_stdin();
    // Waits until standard error holds `text`, at most timeoutMs (scaled, testing/Waits.h).
    ::testing::AssertionResult wait_for_stderr(const std::string& text, int timeoutMs = 20000);
    // The same for standard output holding the bytes `data`.
    ::testing::AssertionResult wait_for_stdout(const std::vector<uint8_t>& data, int timeoutMs = 20000);
    // Whether the program has done what it does with the input written and the signals sent so far: no
    // signal pending, asleep in a read of its input (a pipe) waiting for more; or it has ended.
    bool waiting_or_ended() const;
    void send_signal(int sig);
    // Closes standard input and waits for the end.
    FilterResult finish();

private:
    pid_t m_pid = -1;
    int m_in = -1;
    std::thread m_outReader;
    std::thread m_errReader;
    std::mutex m_lock;
    std::vector<uint8_t> m_out;
    std::string m_err;
};

// The environment a filter gets from the test: PPD, content type, a
// private temporary folder and fixed-path root, no waits.
std::map<std::string, std::string> filter_env(const std::string& ppd, const std::string& tmpdir,
                                              const std::string& root, const std::string& finalContentType = "");

// Runs the filter to its end with the given standard input.
FilterResult run_filter(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                        const std::vector<uint8_t>& stdinData = {}, bool brokenOutput = false);

// The filter's job arguments: job id, user, title, copies, options [, file].
std::vector<std::string> filter_args(const std::string& program, const std::string& options,
                                     const std::string& file = "", const std::string& title = "test job",
                                     const std::string& user = "tester", const std::string& copies = "1");

// Files left in a folder (names), for checking that temporary files went.
std::vector<std::string> files_in(const std::string& dir);

}  // namespace driver_test
