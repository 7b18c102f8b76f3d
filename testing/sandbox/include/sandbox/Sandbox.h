// Private process, mount and network namespaces for tests that run whole programs.
//
// Programs that find each other by process name (pgrep), or that listen on
// fixed ports, would meet the same programs of other test runs on this
// machine. A test program that enters the sandbox first sees only its own
// processes, has its own mount table and a network with only "lo".
#pragma once

#include <string>

namespace kovrel_testing {

// Call first thing in main(), before any thread starts. On success it
// returns in a child that is process 1 of a new PID namespace, with its own
// mount namespace (where /proc shows only that namespace) and a new network
// namespace with "lo" up; the calling process only waits for the child and
// exits with its status. Everything the child leaves running ends with it.
// False (with the reason) when the namespaces cannot be made here (not
// root); the caller then runs its tests unsandboxed or skips them.
bool enterSandbox(std::string* why);

// Whether this process runs inside the sandbox, and why not when it does not.
bool inSandbox();
const std::string& sandboxFailure();

}  // namespace kovrel_testing
