// The room of the working folder: the free space its file system leaves above the reserve kept for devices'
// uploads, what the receiver holds there while it writes, and what a received file may be for a copy of it to be
// made there.
#pragma once

#include <QImage>
#include <QString>

#include <functional>

#include "Common/OpenCause.h"
#include "common/FolderRoom.h"

// The bytes the file system of folder leaves to the receiver: its free space above the uploads' reserve
// (kovrel::uploadReserve), less what conversions running into folder hold reserved (common/FolderRoom.h); -1 when
// it cannot say.
qint64 freeBytesOf(const QString& folder);

// Bytes held in the working folder's ledger for what the receiver writes there itself (work copies, rendered
// pages, turned and cleaned pages, a save's files), within the room above the uploads' reserve, while it lives;
// the JPEG tool holds its own outputs' bytes.
class WorkRoom {
public:
    // Holds bytes for the file written at path when they fit freeBytesOf its folder (the working folder for
    // anything within it); false, holding nothing, when they do not. *free (when given) tells what was left.
    bool hold(const QString& path, qint64 bytes, qint64* free = nullptr);
    // The same for a file the receiver keeps outside the working folder (its records store), in the ledger of
    // roomFolderOf its folder.
    bool holdKept(const QString& path, qint64 bytes, qint64* free = nullptr);
    // Bytes of the hold now written (on the disk): held no more.
    void written(qint64 bytes) { m_room.written(static_cast<std::uint64_t>(qMax<qint64>(bytes, 0))); }

private:
    bool holdIn(const QString& folder, const QString& path, qint64 bytes, qint64* free);

    kovrel::RoomReservation m_room;
};

// Refusals for room above the uploads' reserve on the calling thread so far: holds that did not fit (WorkRoom) and
// runs of the JPEG tool that found no room. Work that failed tells a refusal for room from any other failure by
// the count before and after it.
quint64 roomRefusals();
// Counts a refusal for room on the calling thread.
void countRoomRefusal();

// The folder whose ledger holds what the receiver keeps in folder: the working folder when folder lies on its file
// system (the conversions there then count those bytes), else folder itself.
QString roomFolderOf(const QString& folder);

// Whether path lies in the working folder (or a folder of it): what is written there keeps the uploads' reserve.
bool inWorkFolder(const QString& path);
// Writes a file of at most bound bytes at path through write(), holding those bytes while it writes when path lies
// in the working folder; false, writing nothing, when they do not fit there.
bool writeWithinRoom(const QString& path, qint64 bound, const std::function<bool()>& write);
// The most bytes of an image file of a page of width x height pixels that Qt or the page operations write (BMP
// of up to 32 bits a pixel, PNG, JPEG, uncompressed TIFF).
qint64 pageFileBound(qint64 width, qint64 height);
// Saves image at path in format as QImage::save does, within the room of the working folder (writeWithinRoom).
bool saveWithinRoom(const QImage& image, const QString& path, const char* format);
// Why a working file of up to bytes at path was not written (what it wrote removed): NoRoomNow when its file system
// has not the room for them now (kovrel::failedForRoom: another writer took what was held), WorkFileFailed otherwise.
OpenCause workWriteFailure(const QString& path, qint64 bytes);

// The most bytes a genuine received file of this type (its suffix in upper case: "JPG", "TIF", "PDF" ...) holds.
qint64 largestGenuineFile(const QString& type);

// The bytes of page images the receiver keeps for documents not in use, when the working folder leaves freeBytes
// (freeBytesOf: above the uploads' reserve) and those documents hold heldBytes: 1 GiB, or a quarter of what would
// be free without them, whichever is smaller.
qint64 pageImageBudget(qint64 freeBytes, qint64 heldBytes);

// Who gives up the page images kept for documents not in use when a conversion finds no room for its own (the
// browser): the maker is told the bytes the conversion needs in the working folder, gives up page images only
// when giving up those not in use makes them fit its free space, and returns whether it did. An empty maker:
// nobody.
void setWorkRoomMaker(std::function<bool(qint64 neededBytes)> maker);
// Asks the maker above (any thread) for room for neededBytes; true when it gave up page images so that they fit,
// and the conversion may try again.
bool makeWorkRoom(qint64 neededBytes);
// The whole room of the working folder's file system for this user: its size, less the part only the superuser
// may fill and the uploads' reserve: more than a conversion could have even with the working folder and all else of
// the user's empty. -1 when it cannot say.
qint64 wholeWorkRoom();
// What a conversion that found too little room for neededBytes in the working folder is to do: NeverFits when
// they are more than the whole room of its file system (the file is what it is: its want is never met), Done when
// the page images kept but not in use were given up to make room (it tries again), NoRoomNow otherwise.
OpenCause roomForConversion(qint64 neededBytes);
// The most bytes a conversion on this thread asked for and found no room for (roomForConversion gave NoRoomNow)
// since forgetRoomWanted; 0 when none.
qint64 roomWanted();
void forgetRoomWanted();
// Make room, then try once more: runs attempt, which tells how it ended and, for NoRoomNow, the bytes it needed in
// the working folder; when it found no room, asks for them (roomForConversion) and, once room was made, runs it
// again. How the last attempt ended, or why no room was made (NeverFits, NoRoomNow).
OpenCause tryWithRoomMade(const std::function<OpenCause(qint64* neededBytes)>& attempt);

// Why a received file of this type, size bytes long with allocated bytes on its disk, is not copied for work:
// larger than a genuine file of its kind, or sparse. Empty when it may be copied.
QString workCopyRefusal(const QString& type, qint64 size, qint64 allocated);
