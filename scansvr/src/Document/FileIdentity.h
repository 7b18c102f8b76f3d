// Whether a received file is still the one a document was opened from.
#pragma once

#include "Common/RootFolder.h"

// Whether both saw the same change time, where both know it (FileFacts::changeTimeKnown): a file rewritten in place
// with its modification time put back has another.
inline bool sameChangeTime(const FileFacts& opened, const FileFacts& now)
{
    return !opened.changeTimeKnown() || !now.changeTimeKnown() || opened.changedNs == now.changedNs;
}

// The file as it is now (now) is the one that was opened (opened): the same
// file on the same device, of the same size and time of last change (its
// content's and, where known, its inode's). A file not known at either end is
// never the same.
inline bool unchangedSinceOpened(const FileFacts& opened, const FileFacts& now)
{
    return opened.known() && opened.sameFile(now) && opened.size == now.size && opened.modified == now.modified &&
           sameChangeTime(opened, now);
}
