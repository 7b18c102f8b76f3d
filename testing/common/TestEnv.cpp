// Paths of the trees, exec vectors, and the short form of the test program runner.
#include "testing/TestEnv.h"

#include "common/ProcessStat.h"
#include "testing/RunProgram.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testing/TempDir.h"

namespace kovrel_testing {

// Locates the source and build trees, looks for programs and child processes, and prepares and
// runs command lines. A non-empty environment variable wins over the path compiled in.
static std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The quoted name is the environment variable; the bare one is a macro fixed at build time.
std::string sourceDir() { return envOr("KOVREL_SOURCE_DIR", KOVREL_SOURCE_DIR); }
std::string binaryDir() { return envOr("KOVREL_BINARY_DIR", KOVREL_BINARY_DIR); }
std::string programPath(const std::string& name) { return binaryDir() + "/bin/" + name; }

bool haveProgram(const std::string& name) {
    const std::string path = findProgram(name);
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

bool childNamed(const std::string& name)
{
    const pid_t self = getpid();
    std::error_code ec;
    // With ec given, an unreadable /proc yields an empty loop and so false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const kovrel::ProcessStat stat = kovrel::processStat(static_cast<pid_t>(std::atoi(pid.c_str())));
        // Only direct children match: a grandchild has another parent.
        if (stat.parent == self && stat.name == name)
            return true;
    }
    return false;
}

// One vector owns all the strings, arguments first: with two arguments and one variable, entries 0
// and 1 go to m_argv and entry 2 to m_envp. Adding a string later could move the others and leave
// these pointers dangling.
ExecVectors::ExecVectors(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    m_strings = argv;
    for (const auto& kv : env) m_strings.push_back(kv.first + "=" + kv.second);
    // The pointers are taken once every string is in place.
    for (size_t i = 0; i < argv.size(); ++i) m_argv.push_back(const_cast<char*>(m_strings[i].c_str()));
    for (size_t i = argv.size(); i < m_strings.size(); ++i) m_envp.push_back(const_cast<char*>(m_strings[i].c_str()));
    // The exec functions find the end of each array by its null pointer; without variables, m_envp
    // holds just that.
    m_argv.push_back(nullptr);
    m_envp.push_back(nullptr);
}

int runProgram(const std::vector<std::string>& argv, std::string* out, const std::string& stdinData) {
    RunSpec spec;
    spec.argv = argv;
    spec.input = stdinData;
    spec.mergeError = true;
    RunResult result = run(spec);
    // A null out discards the output; only that member is moved from before status() is asked.
    if (out) *out = std::move(result.out);
    return result.status();
}

}  // namespace kovrel_testing
