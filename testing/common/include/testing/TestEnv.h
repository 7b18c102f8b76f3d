// Where the tests find the source tree, the build tree and the built programs.
#pragma once

#include <string>
#include <vector>

namespace kovrel_testing {

std::string sourceDir();                     // top of the source tree
std::string binaryDir();                     // top of the build tree
std::string programPath(const std::string& name);  // build/bin/<name>

// Whether a program is on PATH.
bool haveProgram(const std::string& name);

// Runs a program with an argument vector (no shell), waits for it and
// returns its exit status (-1 when it could not run). Standard output and
// standard error are captured into *out when it is given.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::string& stdinData = std::string());

}  // namespace kovrel_testing
