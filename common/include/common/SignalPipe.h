// Signals handed to the Qt event loop: the handler only writes the signal's number to a pipe.
#pragma once

#include <functional>

namespace kovrel {

// Installs a handler for signo (SIGRTMIN+1, SIGTERM, ...) that is
// async-signal-safe: it writes the number to a pipe and returns. The event
// loop of the QCoreApplication (which must exist) reads the pipe and calls
// onSignal(signo) on the GUI thread. Installing the same signal again
// replaces its function. Returns false when the pipe cannot be made.
bool installSignalPipe(int signo, std::function<void(int)> onSignal);

}  // namespace kovrel
