// Code run as another user: files and processes of "someone else" in tests that run as root.
#pragma once

#include <sys/types.h>

#include <functional>

namespace kovrel_testing {

// User and group ids that no account of the machine has.
constexpr uid_t kOtherUid = 4321;
constexpr uid_t kDesktopUid = 1001;

// Runs fn in a forked child whose real, effective and saved user and group ids are uid and gid
// (the child's supplementary groups are dropped). Returns fn's result as the child's exit code, or
// -1 when the child could not change user, ended by a signal or ran longer than limitMs (scaled as
// every wait; it is killed then). Code that runs until the test tells it to stop names its own bound.
int runAsUser(uid_t uid, gid_t gid, const std::function<int()>& fn, int limitMs = 30 * 1000);

}  // namespace kovrel_testing
