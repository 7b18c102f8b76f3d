// Why the work on a received file ended, and the one table that says whether a failure is the file's own (it waits
// for the file to change) or passing (it is tried again, a bounded number of times), and whether the refusal box
// tells it.
#pragma once

#include <QtGlobal>

#include <mutex>

enum class OpenCause {
    Done,              // it opened (a step: it succeeded)
    NotGiven,          // the road gave no cause: taken as the file's own, so that nothing is tried without end
    Cancelled,         // the user's cancel stopped it
    BeyondBounds,      // content refused by the bounds: page size, page count, a genuine file's size, sparse, not a PDF
    NotValid,          // not a valid file of its kind: damaged data, a page image that cannot be read
    NeverFits,         // more room than the working folder's whole file system holds: a want never met
    NoRoomNow,         // no room now
    OutOfTime,         // an outside program, or the whole opening, ran beyond its time
    OutOfMemory,       // no memory (or, from the JPEG tool, an output it could not write for want of other than room)
    ProgramFailed,     // an outside program did not run, or ended on a signal
    WorkFileFailed,    // a working file could not be made or read
    ChangedWhileRead,  // the file grew or shrank while it was copied
    FileGone,          // the file is gone from its name, or another took its place
};

// What a cause means for the file.
enum class FailureKind {
    None,      // no failure
    Stopped,   // not the file's, and nothing to count: opened again at the next listing
    OwnFault,  // what the file is: not opened again until it changes
    Passing,   // room, time, memory or an outside program: tried again a bounded number of times
};

// Whether the refusal box ("文件打开失败！") tells a failure of the cause (unless the opening is quiet).
enum class RefusalBox {
    None,          // nothing to tell: it opened, or the user's cancel stopped it
    Shown,         // the box
    OncePerBurst,  // the box, for the receiver's own runs only once in a burst of refusals for it (room)
};

// The kind of a cause, from the table of causes.
FailureKind failureKind(OpenCause cause);
// The refusal box of a cause, from the table of causes.
RefusalBox refusalBox(OpenCause cause);
// The cause's name for the debug log.
const char* causeName(OpenCause cause);

// The refusals for room of one burst (RefusalBox::OncePerBurst), whichever run opened the file (an upload, a
// listing): the first shows its box, the others are told in the debug log only. A burst lasts while openings keep
// being refused for room less than kGapMs apart (on the clock in use); a refusal after a longer quiet begins the
// next. Any thread.
class RoomRefusalBurst {
public:
    static constexpr quint64 kGapMs = 60 * 1000;
    // Counts a refusal for room now; whether it is the first of its burst.
    bool countIsFirstOfBurst();

private:
    std::mutex m_mutex;
    bool m_any = false;
    quint64 m_lastMs = 0;
};

// What an opening road gives: its pages, or why it has none. Neither is no choice: a road that has no pages and
// names no cause gives NotGiven.
class Opening {
public:
    static Opening pages(int count) { return Opening(count, count > 0 ? OpenCause::Done : OpenCause::NotGiven); }
    static Opening failed(OpenCause cause)
    {
        return Opening(0, cause == OpenCause::Done ? OpenCause::NotGiven : cause);
    }

    int pageCount() const { return m_pages; }
    OpenCause cause() const { return m_cause; }

private:
    Opening(int pages, OpenCause cause)
        : m_pages(qMax(pages, 0))
        , m_cause(cause)
    {
    }

    int m_pages;
    OpenCause m_cause;
};
