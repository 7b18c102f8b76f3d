// Whether a received file is still the one a document was opened from.
#pragma once

#include "Common/RootFolder.h"

// Whether both saw the same change time, where both know it: a file rewritten in place with its modification time
// put back has another. A file system that numbers its files anew may keep it more coarsely than it first gave it,
// so there it is not compared.
inline bool sameChangeTime(const FileFacts& opened, const FileFacts& now)
{
    return opened.changedNs == 0 || now.changedNs == 0 || opened.renumbered || now.renumbered ||
           opened.changedNs == now.changedNs;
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
