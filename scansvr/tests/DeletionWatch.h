// Page image files as the receiver deletes them (Common/PageFileDeletions.h), for tests: the threads that deleted
// them, and a hold that keeps a deletion waiting until the test lets it go. The observer is installed on first use
// and kept to the end of the program: deletions may still run while it ends.
#pragma once

#include "WorkWatch.h"

namespace page_deletions {

// The kind of work the watch below counts and holds: one page image file deleted.
constexpr int kFile = 0;

WorkWatch& watch();

}  // namespace page_deletions
