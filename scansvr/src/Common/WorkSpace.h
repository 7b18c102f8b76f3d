// The room of the working folder: the free space its file system leaves, and what a received file may be for a
// copy of it to be made there.
#pragma once

#include <QString>

#include <functional>

// The bytes the file system of folder leaves to this user, less what conversions running into folder hold
// reserved (common/FolderRoom.h); -1 when it cannot say.
qint64 freeBytesOf(const QString& folder);

// The most bytes a genuine received file of this type (its suffix in upper case: "JPG", "TIF", "PDF" ...) holds.
qint64 largestGenuineFile(const QString& type);

// The bytes of page images the receiver keeps for documents not in use, when the working folder's file system
// leaves freeBytes and those documents hold heldBytes: 1 GiB, or a quarter of what would be free without them,
// whichever is smaller.
qint64 pageImageBudget(qint64 freeBytes, qint64 heldBytes);

// Who gives up the page images kept for documents not in use when a conversion finds no room for its own (the
// browser); maker returns whether it gave any up. An empty maker: nobody.
void setWorkRoomMaker(std::function<bool()> maker);
// Asks the maker above (any thread) to give up those page images; true when it did, and the conversion may try
// again.
bool makeWorkRoom();

// Why a received file of this type, size bytes long with allocated bytes on its disk, is not copied for work:
// larger than a genuine file of its kind, or sparse. Empty when it may be copied.
QString workCopyRefusal(const QString& type, qint64 size, qint64 allocated);
