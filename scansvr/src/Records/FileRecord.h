// What the browser keeps of a file across runs: its record (the row and thumbnail shown without opening it), the
// failure of its last opening, and what a folder held when it was counted last.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

#include "Common/RootFolder.h"
#include "Model/ScanFileInfo.h"

// The row of a file as its document showed it, while the file stays as facts say.
struct FileRecord {
    FileFacts facts;         // the file as it was when its record was made
    _tag_TScanileInfo info;  // its row (no document)
    QByteArray thumbnail;    // its first page in the thumbnail's box, as JPEG; empty when none was made
    quint64 used = 0;        // when it was last put or found
};

// A failed opening of a file, as it outlives the run.
struct KeptFailure {
    FileFacts facts;          // the file as the opening found it
    bool own = true;          // its own failure: waits for the file to change
    bool room = false;        // a refusal for room
    qint32 tries = 0;         // openings of this file that failed for a passing cause
    qint64 pauseEndSecs = 0;  // wall-clock seconds since the epoch at which its pause ends (0: none)
    qint64 roomNeeded = 0;    // a refusal for room: the bytes the working folder's room lacked
};

// What a folder's row shows of it: its entries (files and folders, not hidden, no links) and the bytes of the files
// among them, counted when the folder was as its number and change time say (a folder whose entries come or go
// changes its change time).
struct FolderContent {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 changedNs = 0;
    int entries = 0;
    qint64 bytes = 0;
};
