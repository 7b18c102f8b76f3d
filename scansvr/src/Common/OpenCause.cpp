// Why the work on a received file ended, whether a failure is the file's own, and whether the refusal box tells it.
#include "Common/OpenCause.h"

#include <iterator>

#include "common/Clock.h"

namespace {

struct CauseRow {
    OpenCause cause;
    FailureKind kind;
    RefusalBox box;
    const char* name;
};

// Every cause once, in the order of the enumeration.
constexpr CauseRow kCauses[] = {
    {OpenCause::Done, FailureKind::None, RefusalBox::None, "done"},
    {OpenCause::NotGiven, FailureKind::OwnFault, RefusalBox::Shown, "no cause given"},
    {OpenCause::Cancelled, FailureKind::Stopped, RefusalBox::None, "cancelled"},
    {OpenCause::BeyondBounds, FailureKind::OwnFault, RefusalBox::Shown, "beyond the bounds"},
    {OpenCause::NotValid, FailureKind::OwnFault, RefusalBox::Shown, "not a valid file of its kind"},
    {OpenCause::NeverFits, FailureKind::OwnFault, RefusalBox::Shown, "more room than could ever be had"},
    // A disk nearly full refuses every scan that arrives or is listed: the user hears of it once for a burst.
    {OpenCause::NoRoomNow, FailureKind::Passing, RefusalBox::OncePerBurst, "no room now"},
    {OpenCause::OutOfTime, FailureKind::Passing, RefusalBox::Shown, "out of time"},
    {OpenCause::OutOfMemory, FailureKind::Passing, RefusalBox::Shown, "out of memory"},
    {OpenCause::ProgramFailed, FailureKind::Passing, RefusalBox::Shown, "an outside program did not run"},
    {OpenCause::WorkFileFailed, FailureKind::Passing, RefusalBox::Shown, "a working file could not be made or read"},
    // These two are remembered with the file as the opening found it, before it changed: the next listing sees
    // another file and opens it, once.
    {OpenCause::ChangedWhileRead, FailureKind::OwnFault, RefusalBox::Shown, "changed while it was read"},
    {OpenCause::FileGone, FailureKind::OwnFault, RefusalBox::Shown, "gone from its name"},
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

RefusalBox refusalBox(OpenCause cause)
{
    return rowOf(cause).box;
}

const char* causeName(OpenCause cause)
{
    return rowOf(cause).name;
}

bool RoomRefusalBurst::countIsFirstOfBurst()
{
    const quint64 now = kovrel::clockInUse().monotonicMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool first = !m_any || now - m_lastMs >= kGapMs;
    m_any = true;
    m_lastMs = now;
    return first;
}
