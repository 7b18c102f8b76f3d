// Moving a file's data from one open file into another, for copies the programs keep or put back.
#pragma once

#include <cstdint>

namespace kovrel {

// Copies the rest of the open file `from` (from its offset on), at most `most` bytes of it, to the open file `to`:
// in the kernel where the file systems allow it, else through a buffer. False when a read or a write failed (what
// was written stays).
bool copyFileData(int from, int to, std::uint64_t most = UINT64_MAX);

}  // namespace kovrel
