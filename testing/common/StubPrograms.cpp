// Stand-in programs put first on PATH for one test, each recording how it was called.
#include "testing/StubPrograms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/FixedPath.h"

namespace kovrel_testing {

StubPrograms::StubPrograms()
    : m_dir("kovrel-stubs"), m_oldPath(getenv("PATH") != nullptr ? getenv("PATH") : "")
{
    setenv("PATH", (m_dir.path() + ":" + m_oldPath).c_str(), 1);
    setenv("FAKE_SELF", std::to_string(getpid()).c_str(), 1);
    setenv("FAKE_UID", std::to_string(getuid()).c_str(), 1);
    setenv("FAKE_DIR", m_dir.path().c_str(), 1);
}

StubPrograms::~StubPrograms()
{
    setenv("PATH", m_oldPath.c_str(), 1);
}

void StubPrograms::add(const std::string& name, const std::string& body)
{
    // The call is recorded before body runs, so a body that exits early still leaves its line. $*
    // joins the arguments with spaces: x and y are recorded as name x y, just as a single argument
    // "x y" would be.
    writeFile(m_dir.file(name), "#!/bin/sh\necho \"" + name + " $*\" >> \"$FAKE_DIR/calls\"\n" + body);
    chmod(m_dir.file(name).c_str(), 0755);
}

namespace {

// The program's place under $KOVREL_ROOT (or `root`), its folder made.
std::string placeUnderRoot(kovrel::Program program, const std::string& root = std::string())
{
    const char* env = getenv("KOVREL_ROOT");
    if (root.empty() && (env == nullptr || *env == '\0'))
        throw std::logic_error("KOVREL_ROOT must be set before a program is planted");
    std::string path = kovrel::programPath(program);
    // The enumerator's value is the index, so the table must keep the order of the enumeration.
    if (!root.empty())
        path = root + kovrel::programTable()[static_cast<std::size_t>(program)].path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A link left here by linkReal must go first: writing through it would reach its target, and
    // create_symlink fails on an existing path.
    std::filesystem::remove(path);
    return path;
}

}  // namespace

void StubPrograms::add(kovrel::Program program, const std::string& body)
{
    const std::string path = placeUnderRoot(program);
    writeFile(path, "#!/bin/sh\necho \"" + std::string(kovrel::programName(program)) +
                        " $*\" >> \"$FAKE_DIR/calls\"\n" + body);
    chmod(path.c_str(), 0755);
}

void StubPrograms::linkReal(kovrel::Program program, const std::string& root)
{
    const std::string path = placeUnderRoot(program, root);
    for (const auto& entry : kovrel::programTable()) {
        // The link stands under the root but points to the table's path without that root.
        if (entry.program == program)
            std::filesystem::create_symlink(entry.path, path);
    }
}

void StubPrograms::linkAllReal(const std::string& root)
{
    for (const auto& entry : kovrel::programTable())
        linkReal(entry.program, root);
}

std::string StubPrograms::calls() const
{
    return readFile(m_dir.file("calls"));
}

}  // namespace kovrel_testing
