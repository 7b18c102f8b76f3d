// Whether a received file is still the one a document was opened from.
#pragma once

#include "Common/RootFolder.h"

// The file as it is now (now) is the one that was opened (opened): the same
// file on the same device, of the same size and time of last change. A file
// not known at either end is never the same.
inline bool unchangedSinceOpened(const FileFacts& opened, const FileFacts& now)
{
    return opened.known() && opened.sameFile(now) && opened.size == now.size && opened.modified == now.modified;
}
