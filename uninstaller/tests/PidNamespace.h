// A private PID namespace for process tests: programs started in it see only each other through
// pgrep and ps, so that copies of the test suite running at the same time never meet.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class PidNamespace {
public:
    // Starts the namespace's first process (a sleeper that holds it). Needs root.
    PidNamespace();
    // Ends the namespace and with it every process still running in it.
    ~PidNamespace();
    PidNamespace(const PidNamespace&) = delete;
    PidNamespace& operator=(const PidNamespace&) = delete;

    bool ok() const { return m_holder > 0; }
    // Starts argv in the namespace with exactly this environment, standard
    // output and error into outFile. Returns the local id of the starter
    // (nsenter), whose exit status is the program's; -1 on failure.
    pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& outFile);
    // Exit status of a started program, waiting at most timeoutMs (scaled); -1 when
    // it is still running (it is left running), -2 when a signal ended it.
    static int waitExit(pid_t starter, int timeoutMs);
    // Whether a started program still runs.
    static bool running(pid_t starter);

private:
    pid_t m_unshare = -1;
    pid_t m_holder = -1;
};
