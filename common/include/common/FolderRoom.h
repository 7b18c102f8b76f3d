// The room a folder leaves for files: its file system's free space, less what conversions running into it at the
// same time have reserved. One reader of free space for the programs that write page images.
//
// Conversions that run at once (one process each) hold their bytes in a small ledger beside their output,
// ".kovrel-room": a slot per conversion with its bytes, alive while its process holds a lock on it. The kernel
// drops that lock when the conversion ends, however it ends (a process killed included), so a reservation never
// outlives its conversion. A folder where no ledger can be kept (not writable) gives its plain free space.
#pragma once

#include <cstdint>
#include <string>

namespace kovrel {

// The bytes the file system of folder leaves to this user, less the bytes that conversions into folder hold
// reserved now; -1 when the file system cannot say.
std::int64_t freeBytes(const std::string& folder);

// Bytes held for one conversion in a folder while this object lives (or until release()).
class RoomReservation {
public:
    RoomReservation() = default;
    ~RoomReservation() { release(); }
    RoomReservation(const RoomReservation&) = delete;
    RoomReservation& operator=(const RoomReservation&) = delete;

    // Holds bytes in folder when they fit what freeBytes(folder) leaves; false, holding nothing, when they do
    // not. *free (when given) tells what was left; -1 when the file system cannot say, which holds nothing and
    // lets the writing find out.
    bool reserve(const std::string& folder, std::uint64_t bytes, std::int64_t* free = nullptr);
    // Ends the reservation; the ledger goes with the last one.
    void release();

private:
    std::string m_ledgerPath;
    int m_ledger = -1;
};

}  // namespace kovrel
