// Stand-in programs put first on PATH for one test, each recording how it was called.
#pragma once

#include <string>

#include "common/ProgramPaths.h"
#include "testing/TempDir.h"

namespace kovrel_testing {

// Each added program is a shell script that first appends "<name> <args>"
// to a shared record, then runs the given body. While the object lives, its
// folder stands first on PATH; FAKE_SELF (this process id), FAKE_UID (the
// real user id) and FAKE_DIR (the folder) are set for the bodies.
class StubPrograms {
public:
    StubPrograms();
    ~StubPrograms();
    StubPrograms(const StubPrograms&) = delete;
    StubPrograms& operator=(const StubPrograms&) = delete;

    // Adds (or replaces) a program with a /bin/sh body.
    void add(const std::string& name, const std::string& body);
    // The same for an outside program of the table, put at its place under
    // $KOVREL_ROOT (which must be set), where the programs look for it; its
    // calls are recorded under the program's own name.
    void add(kovrel::Program program, const std::string& body);
    // Makes the machine's own program reachable at its place under $KOVREL_ROOT (or under
    // `root` when it is given: a program started with that KOVREL_ROOT).
    static void linkReal(kovrel::Program program, const std::string& root = std::string());
    // linkReal for every program of the table: a root in which each program is the machine's own.
    static void linkAllReal(const std::string& root = std::string());
    // Every recorded call, one line each, in order.
    std::string calls() const;
    const std::string& folder() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::string m_oldPath;
};

}  // namespace kovrel_testing
