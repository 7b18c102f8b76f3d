// Stand-in programs put first on PATH for one test, each recording how it was called.
#include "testing/StubPrograms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
    writeFile(m_dir.file(name), "#!/bin/sh\necho \"" + name + " $*\" >> \"$FAKE_DIR/calls\"\n" + body);
    chmod(m_dir.file(name).c_str(), 0755);
}

std::string StubPrograms::calls() const
{
    return readFile(m_dir.file("calls"));
}

}  // namespace kovrel_testing
