// Why the work on a received file ended, and whether a failure is the file's own.
#include "Common/OpenCause.h"

#include <iterator>

namespace {

struct CauseRow {
    OpenCause cause;
    FailureKind kind;
    const char* name;
};

// Every cause once, in the order of the enumeration.
constexpr CauseRow kCauses[] = {
    {OpenCause::Done, FailureKind::None, "done"},
    {OpenCause::NotGiven, FailureKind::OwnFault, "no cause given"},
    {OpenCause::Cancelled, FailureKind::Stopped, "cancelled"},
    {OpenCause::BeyondBounds, FailureKind::OwnFault, "beyond the bounds"},
    {OpenCause::NotValid, FailureKind::OwnFault, "not a valid file of its kind"},
    {OpenCause::NeverFits, FailureKind::OwnFault, "more room than could ever be had"},
    {OpenCause::NoRoomNow, FailureKind::Passing, "no room now"},
    {OpenCause::OutOfTime, FailureKind::Passing, "out of time"},
    {OpenCause::OutOfMemory, FailureKind::Passing, "out of memory"},
    {OpenCause::ProgramFailed, FailureKind::Passing, "an outside program did not run"},
    {OpenCause::WorkFileFailed, FailureKind::Passing, "a working file could not be made or read"},
    // These two are remembered with the file as the opening found it, before it changed: the next listing sees
    // another file and opens it, once.
    {OpenCause::ChangedWhileRead, FailureKind::OwnFault, "changed while it was read"},
    {OpenCause::FileGone, FailureKind::OwnFault, "gone from its name"},
};

constexpr bool everyCauseInOrder()
{
    for (size_t i = 0; i < std::size(kCauses); ++i) {
        if (static_cast<size_t>(kCauses[i].cause) != i)
            return false;
    }
    return std::size(kCauses) == static_cast<size_t>(OpenCause::FileGone) + 1;
}
static_assert(everyCauseInOrder(), "every cause has its row, in order");

const CauseRow& rowOf(OpenCause cause)
{
    const auto index = static_cast<size_t>(cause);
    // A value outside the enumeration is no cause given.
    return index < std::size(kCauses) ? kCauses[index] : kCauses[static_cast<size_t>(OpenCause::NotGiven)];
}

}  // namespace

FailureKind failureKind(OpenCause cause)
{
    return rowOf(cause).kind;
}

const char* causeName(OpenCause cause)
{
    return rowOf(cause).name;
}
