// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <string>

namespace kovrel_testing {

class TempDir {
public:
    // Makes a fresh folder (mode 0700) under $TMPDIR or /tmp.
    explicit TempDir(const std::string& prefix = "kovrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string m_path;
};

// Writes a whole file; returns false on failure.
bool writeFile(const std::string& path, const std::string& data);
// Reads a whole file; empty string when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace kovrel_testing
