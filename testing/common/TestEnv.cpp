// Paths of the trees, exec vectors, and the short form of the test program runner.
#include "testing/TestEnv.h"

#include "testing/RunProgram.h"

#include <unistd.h>

#include <cstdlib>

namespace kovrel_testing {

static std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string sourceDir() { return envOr("KOVREL_SOURCE_DIR", KOVREL_SOURCE_DIR); }
std::string binaryDir() { return envOr("KOVREL_BINARY_DIR", KOVREL_BINARY_DIR); }
std::string programPath(const std::string& name) { return binaryDir() + "/bin/" + name; }

bool haveProgram(const std::string& name) {
    const std::string path = findProgram(name);
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

ExecVectors::ExecVectors(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    m_strings = argv;
    for (const auto& kv : env) m_strings.push_back(kv.first + "=" + kv.second);
    // The pointers are taken once every string is in place.
    for (size_t i = 0; i < argv.size(); ++i) m_argv.push_back(const_cast<char*>(m_strings[i].c_str()));
    for (size_t i = argv.size(); i < m_strings.size(); ++i) m_envp.push_back(const_cast<char*>(m_strings[i].c_str()));
    m_argv.push_back(nullptr);
    m_envp.push_back(nullptr);
}

int runProgram(const std::vector<std::string>& argv, std::string* out, const std::string& stdinData) {
    RunSpec spec;
    spec.argv = argv;
    spec.input = stdinData;
    spec.mergeError = true;
    RunResult result = run(spec);
    if (out) *out = std::move(result.out);
    return result.status();
}

}  // namespace kovrel_testing
