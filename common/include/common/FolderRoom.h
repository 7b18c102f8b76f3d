// The room a folder leaves for files: its file system's free space, less what conversions running into it at the
// same time have reserved, and, for the scan receiver, less the reserve kept for devices' uploads. One reader of
// free space for the programs that write page images.
//
// Conversions that run at once (one process each) hold their bytes in a small ledger beside their output,
// ".kovrel-room": a slot per conversion with the bytes it has still to write, alive while its process holds a lock
// on it. The kernel drops that lock when the conversion ends, however it ends (a process killed included), so a
// reservation never outlives its conversion; the bytes a conversion has written leave its slot as they are
// written, so that they are counted once, in the free space. A folder where no ledger can be kept (not writable)
// gives its plain free space.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kovrel {

// The bytes the scan receiver leaves free on the file system of its working folder, whatever it writes there, so
// that devices' uploads (into a root that may share that file system) keep coming: the larger of 1 GiB and 5 % of
// the file system, but at most 4 GiB, so that a large disk nearly full still shows scans, and never more than half
// of the file system, so that a small disk still leaves room to work.
std::uint64_t uploadReserve(std::uint64_t fileSystemBytes);

// What of a folder's free space a writer may take: all of it, or what lies above the uploads' reserve.
enum class Room { All, AboveUploadReserve };

// The environment entry under which the scan receiver runs the JPEG tool, so that the tool's outputs keep the
// uploads' reserve; its other callers run it without, and keep all of the free space.
constexpr const char* kUploadReserveVariable = "KOVREL_KEEP_UPLOAD_RESERVE";
constexpr const char* kUploadReserveEnvironment = "KOVREL_KEEP_UPLOAD_RESERVE=1";
// The room this process's environment asks for (the entry above: AboveUploadReserve; otherwise All).
Room roomOfEnvironment();

// What a file system holds, in bytes, as statvfs tells it.
struct FileSystemSpace {
    std::uint64_t totalBytes = 0;  // all its blocks
    std::uint64_t userBytes = 0;   // what this user may ever have of it: the blocks not kept for the superuser
    std::uint64_t freeBytes = 0;   // what it leaves this user now
};
// The space of the file system that holds folder, or the open descriptor fd when it is not -1; false when it cannot
// say.
bool fileSystemSpace(const std::string& folder, FileSystemSpace* space, int fd = -1);

// The bytes the file system of folder leaves to this user (less the uploads' reserve when room asks so), less
// the bytes that conversions into folder hold reserved now; -1 when the file system cannot say.
std::int64_t freeBytes(const std::string& folder, Room room = Room::All);
// The bytes the file system of folder leaves to this user, all of them (nothing reserved or held taken off): what
// an outside program that writes there finds. -1 when the file system cannot say.
std::int64_t fileSystemFreeBytes(const std::string& folder);
// Whether a write of up to bytes into folder that failed failed for want of room: the file system leaves this user
// fewer free bytes than that (all of them, reserve and holds not taken off: what the write found). Another
// writer (a device's upload) may take the room a conversion held.
bool failedForRoom(const std::string& folder, std::uint64_t bytes);

// Bytes held for one conversion in a folder while this object lives (or until release()).
class RoomReservation {
public:
    RoomReservation() = default;
    ~RoomReservation() { release(); }
    RoomReservation(const RoomReservation&) = delete;
    RoomReservation& operator=(const RoomReservation&) = delete;

    // Holds bytes in folder when they fit what freeBytes(folder, room) leaves; false, holding nothing, when they
    // do not. *free (when given) tells what was left; -1 when the file system cannot say, which holds nothing and
    // lets the writing find out.
    bool reserve(const std::string& folder, std::uint64_t bytes, std::int64_t* free = nullptr, Room room = Room::All);
    // Bytes of the reservation now written (in the file system, so out of its free space): held no more.
    void written(std::uint64_t bytes);
    // Ends the reservation; the ledger goes with the last one.
    void release();

private:
    std::string m_ledgerPath;
    int m_ledger = -1;
    off_t m_slot = 0;
    std::uint64_t m_bytes = 0;
};

}  // namespace kovrel
