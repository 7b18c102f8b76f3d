// Where the tests find the source tree, the build tree and the built programs.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kovrel_testing {

std::string sourceDir();                     // top of the source tree
std::string binaryDir();                     // top of the build tree
std::string programPath(const std::string& name);  // build/bin/<name>

// Whether a program is on PATH.
bool haveProgram(const std::string& name);

// Whether a child of this process runs under the name (its /proc comm), ended and not yet reaped included.
bool childNamed(const std::string& name);

// The argument and environment vectors of an exec call, kept alive with
// their strings. Build it before fork(): the child must not allocate.
class ExecVectors {
public:
    ExecVectors(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    char* const* argv() const { return m_argv.data(); }
    char* const* envp() const { return m_envp.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

// Runs a program with an argument vector (no shell; see RunProgram.h), waits
// at most kRunLimitMs for it and returns its exit status (127 when it could
// not start, -1 when a signal or the time limit ended it). Standard output and
// standard error are captured together into *out when it is given.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::string& stdinData = std::string());

}  // namespace kovrel_testing
