// The room a folder leaves for files: its free space (less the uploads' reserve where asked) less what running
// conversions reserved in its ledger.
#include "common/FolderRoom.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kovrel {

namespace {

constexpr const char* kLedgerName = ".kovrel-room";
// Byte 0 of the ledger is its lock: held alone to reserve or release, shared to read. The slots follow, each
// the bytes of one conversion, alive while an open ledger holds a lock on it (open file description locks, which
// the kernel drops when the process that holds them ends).
constexpr off_t kSlotsStart = 8;
constexpr off_t kSlotBytes = 8;
// More conversions into one folder at once than any caller runs (the receiver four, the scanner driver one a
// scan). Slots are taken first free, so no live slot lies beyond them: a ledger is read that far at most, however
// long a stale or damaged one is, and the next reservation cuts it back to its live slots.
constexpr off_t kMostSlots = 1024;

// The uploads' reserve: the larger of 1 GiB and a twentieth (5 %) of the file system, at most 4 GiB (a day of
// many devices' scans; more would leave a large disk that is nearly full no room to show a scan) and at most half
// of the file system.
constexpr std::uint64_t kLeastUploadReserve = std::uint64_t(1) << 30;
constexpr std::uint64_t kMostUploadReserve = std::uint64_t(4) << 30;
constexpr std::uint64_t kUploadReserveShare = 20;

std::string ledgerOf(const std::string& folder)
{
    return (folder.empty() ? std::string(".") : folder) + "/" + kLedgerName;
}

bool lockRange(int fd, short type, off_t start, off_t length, bool wait)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

off_t slotOffset(off_t slot)
{
    return kSlotsStart + slot * kSlotBytes;
}

// Whether another open ledger holds the slot: its conversion is running.
bool heldByOther(int fd, off_t slot)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = slotOffset(slot);
    lock.l_len = kSlotBytes;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// What the ledger holds for other conversions, the first slot none of them holds (kMostSlots: none free), and
// where the last slot one of them holds ends.
struct Holdings {
    std::uint64_t bytes = 0;
    int conversions = 0;
    off_t freeSlot = -1;
    off_t liveEnd = kSlotsStart;
};

Holdings holdingsOf(int fd)
{
    Holdings held;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return held;
    const off_t slots =
        std::min(info.st_size > kSlotsStart ? (info.st_size - kSlotsStart) / kSlotBytes : 0, kMostSlots);
    for (off_t i = 0; i < slots; ++i) {
        std::uint64_t bytes = 0;
        if (!heldByOther(fd, i) || pread(fd, &bytes, sizeof bytes, slotOffset(i)) != sizeof bytes) {
            if (held.freeSlot < 0)
                held.freeSlot = i;
            continue;
        }
        held.bytes = bytes > UINT64_MAX - held.bytes ? UINT64_MAX : held.bytes + bytes;
        ++held.conversions;
        held.liveEnd = slotOffset(i + 1);
    }
    if (held.freeSlot < 0)
        held.freeSlot = slots;
    return held;
}

std::int64_t lessHeld(std::int64_t free, std::uint64_t held)
{
    if (free < 0)
        return free;
    return held >= static_cast<std::uint64_t>(free) ? 0 : free - static_cast<std::int64_t>(held);
}

std::uint64_t bytesOf(std::uint64_t units, std::uint64_t unitBytes)
{
    return unitBytes != 0 && units > UINT64_MAX / unitBytes ? UINT64_MAX : units * unitBytes;
}

// The free space of the file system that holds the open ledger (when there is one, so that the room read is that
// of the folder the ledger was opened in, even should its name lead elsewhere by now) or folder, less the uploads'
// reserve when room asks so; -1 when it cannot say.
std::int64_t fileSystemRoom(const std::string& folder, int ledger, Room room)
{
    FileSystemSpace info;
    if (!fileSystemSpace(folder, &info, ledger))
        return -1;
    const std::int64_t space =
        info.freeBytes > std::uint64_t(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(info.freeBytes);
    if (room == Room::All)
        return space;
    return lessHeld(space, uploadReserve(info.totalBytes));
}

bool namesFile(const std::string& path, int fd)
{
    struct stat named;
    struct stat open;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// The ledger at path opened and locked: shared to read, alone to write (made when missing); -1 when there is
// none to read or none can be made. A ledger that its last conversion removed while this one waited for its lock
// is opened again under its name. A ledger is a file of this user's under that one name: what another user left
// there (a file of theirs, or a second name of a file elsewhere) is no ledger, and is never written, cut or removed.
int openLedger(const std::string& path, bool write)
{
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (write ? O_RDWR | O_CREAT : O_RDONLY);
    for (;;) {
        const int fd = open(path.c_str(), flags, 0600);
        if (fd < 0)
            return -1;
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink > 1 ||
            !lockRange(fd, write ? F_WRLCK : F_RDLCK, 0, 1, true)) {
            close(fd);
            return -1;
        }
        if (namesFile(path, fd))
            return fd;
        close(fd);
    }
}

// Cuts a ledger longer than its live slots (a stale or damaged one) back to them. Should that fail, no more of it
// than the most slots is read anyway.
void cutBack(int fd, off_t liveEnd)
{
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_size > liveEnd && ftruncate(fd, liveEnd) != 0)
        return;
}

// Closes a ledger opened to write, removing it when no other conversion holds a slot.
void closeLedger(int fd, const std::string& path)
{
    if (holdingsOf(fd).conversions == 0 && namesFile(path, fd))
        unlink(path.c_str());
    close(fd);
}

}  // namespace

std::uint64_t uploadReserve(std::uint64_t fileSystemBytes)
{
    const std::uint64_t share = std::min(std::max(kLeastUploadReserve, fileSystemBytes / kUploadReserveShare),
                                         kMostUploadReserve);
    return std::min(share, fileSystemBytes / 2);
}

Room roomOfEnvironment()
{
    const char* value = std::getenv(kUploadReserveVariable);
    return value != nullptr && std::strcmp(value, "1") == 0 ? Room::AboveUploadReserve : Room::All;
}

bool fileSystemSpace(const std::string& folder, FileSystemSpace* space, int fd)
{
    struct statvfs info;
    if ((fd >= 0 ? fstatvfs(fd, &info) : statvfs(folder.empty() ? "." : folder.c_str(), &info)) != 0)
        return false;
    space->totalBytes = bytesOf(info.f_blocks, info.f_frsize);
    // The blocks kept for the superuser are those free to it but not to others.
    const std::uint64_t kept = info.f_bfree > info.f_bavail ? info.f_bfree - info.f_bavail : 0;
    space->userBytes = bytesOf(info.f_blocks > kept ? info.f_blocks - kept : 0, info.f_frsize);
    space->freeBytes = bytesOf(info.f_bavail, info.f_frsize);
    return true;
}

std::int64_t freeBytes(const std::string& folder, Room room)
{
    const int fd = openLedger(ledgerOf(folder), false);
    const std::int64_t free = fileSystemRoom(folder, fd, room);
    if (fd < 0)
        return free;
    const std::int64_t left = lessHeld(free, holdingsOf(fd).bytes);
    close(fd);
    return left;
}

std::int64_t fileSystemFreeBytes(const std::string& folder)
{
    return fileSystemRoom(folder, -1, Room::All);
}

bool failedForRoom(const std::string& folder, std::uint64_t bytes)
{
    const std::int64_t free = fileSystemFreeBytes(folder);
    return free >= 0 && static_cast<std::uint64_t>(free) < bytes;
}

bool RoomReservation::reserve(const std::string& folder, std::uint64_t bytes, std::int64_t* free, Room room)
{
    release();
    const std::string path = ledgerOf(folder);
    const int fd = openLedger(path, true);
    // Read under the ledger's lock: what a conversion wrote meanwhile has left its slot or ended it, and is in the
    // free space.
    const std::int64_t space = fileSystemRoom(folder, fd, room);
    if (fd < 0) {
        if (free != nullptr)
            *free = space;
        return space < 0 || bytes <= static_cast<std::uint64_t>(space);
    }
    const Holdings held = holdingsOf(fd);
    const std::int64_t left = lessHeld(space, held.bytes);
    if (free != nullptr)
        *free = left;
    if (left < 0 || bytes > static_cast<std::uint64_t>(left)) {
        closeLedger(fd, path);
        return left < 0;
    }
    cutBack(fd, held.liveEnd);
    const off_t slot = slotOffset(held.freeSlot);
    if (held.freeSlot >= kMostSlots || pwrite(fd, &bytes, sizeof bytes, slot) != sizeof bytes ||
        !lockRange(fd, F_WRLCK, slot, kSlotBytes, false)) {
        // No slot to hold: the check against the free space stands alone.
        closeLedger(fd, path);
        return true;
    }
    lockRange(fd, F_UNLCK, 0, 1, false);
    m_ledger = fd;
    m_ledgerPath = path;
    m_slot = held.freeSlot;
    m_bytes = bytes;
    return true;
}

void RoomReservation::written(std::uint64_t bytes)
{
    if (m_ledger < 0)
        return;
    m_bytes -= std::min(bytes, m_bytes);
    // Changed under the ledger's lock, so that a reader sees the slot before or after, never half of it. A slot
    // that cannot be changed keeps more than is left to write: others are refused sooner, never let past the room.
    if (!lockRange(m_ledger, F_WRLCK, 0, 1, true))
        return;
    const ssize_t put = pwrite(m_ledger, &m_bytes, sizeof m_bytes, slotOffset(m_slot));
    static_cast<void>(put);
    lockRange(m_ledger, F_UNLCK, 0, 1, false);
}

void RoomReservation::release()
{
    if (m_ledger < 0)
        return;
    if (lockRange(m_ledger, F_WRLCK, 0, 1, true))
        closeLedger(m_ledger, m_ledgerPath);
    else
        close(m_ledger);
    m_ledger = -1;
    m_ledgerPath.clear();
    m_bytes = 0;
}

}  // namespace kovrel
