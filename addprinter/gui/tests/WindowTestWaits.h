// The wait of the installer window's tests: the window's events go on while a test waits for a state.
#pragma once

#include <functional>
#include <string>

#include "testing/QtWaits.h"

namespace window_testing {

// Handles this thread's events until done() holds, at most timeoutMs (scaled, testing/QtWaits.h); a failure names
// `what`, the state waited for.
inline ::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& done,
                                            int timeoutMs = 30000)
{
    return kovrel_testing::waitForQtState(what, done, timeoutMs);
}

}  // namespace window_testing
