// The room of the working folder: the free space its file system leaves, and what a received file may be for a
// copy of it to be made there.
#pragma once

#include <QString>

// The bytes the file system of folder leaves to this user, less what conversions running into folder hold
// reserved (common/FolderRoom.h); -1 when it cannot say.
qint64 freeBytesOf(const QString& folder);

// The most bytes a genuine received file of this type (its suffix in upper case: "JPG", "TIF", "PDF" ...) holds.
qint64 largestGenuineFile(const QString& type);

// Why a received file of this type, size bytes long with allocated bytes on its disk, is not copied for work:
// larger than a genuine file of its kind, or sparse. Empty when it may be copied.
QString workCopyRefusal(const QString& type, qint64 size, qint64 allocated);
