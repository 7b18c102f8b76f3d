// Whether a received file is still the one a document or a record was made of.
#pragma once

#include "Common/RootFolder.h"

// Whether both saw the same change time, where both know it (FileFacts::changeTimeKnown): a file rewritten in place
// with its modification time put back has another.
inline bool sameChangeTime(const FileFacts& opened, const FileFacts& now)
{
    return !opened.changeTimeKnown() || !now.changeTimeKnown() || opened.changedNs == now.changedNs;
}

// Whether both name one file, whatever number its device has now: a file system mounted again (a USB disk plugged in
// another order, an exFAT stick, a network or FUSE mount) comes back with another. One inode; where the file system
// numbers its files anew, one size, last change and birth.
inline bool sameFileOnAnyDevice(const FileFacts& opened, const FileFacts& now)
{
    if (!opened.known() || !now.known())
        return false;
    if (!opened.renumbered && !now.renumbered)
        return opened.inode == now.inode;
    return opened.size == now.size && opened.modified == now.modified && opened.bornNs == now.bornNs;
}

// The file as it is now (now) is the one that was opened (opened): the same file, of the same size and time of last
// change (its content's and, where known, its inode's). A file not known at either end is never the same.
inline bool unchangedSinceOpened(const FileFacts& opened, const FileFacts& now)
{
    return sameFileOnAnyDevice(opened, now) && opened.size == now.size && opened.modified == now.modified &&
           sameChangeTime(opened, now);
}
