// Files whose opening failed, as they were then, and when each is opened again: a failure for what the file is
// waits for the file to change; a refusal for room is tried again once the working folder has the room it needed;
// the other passing failures (time, memory, an outside program) are tried again after growing pauses, a bounded
// number of times, and then once at each start of the program. The tries and the end of the pause outlive the run
// (in the records store, told of every change).
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <map>

#include "Common/OpenCause.h"
#include "Common/RootFolder.h"
#include "Records/FileRecord.h"
#include "Records/KeptBounds.h"

class ImageProcess;

class FailedOpenings {
public:
    // The pauses before each try again of a passing failure, in milliseconds; their number bounds the tries
    // again in a run. Past them, a failure waits for the next start (after the last pause), and is tried once then.
    static constexpr std::array<qint64, 3> kRetryPausesMs{60 * 1000, 5 * 60 * 1000, 30 * 60 * 1000};

    // What a listing does with a file.
    enum class Next {
        Open,   // never failed as it is now: opened
        Retry,  // a passing failure whose time has come: tried again (after the other runs, without a box)
        Wait,   // failed as it is now: not opened
    };

    // The end of an opening of the file at path into process (ok: it opened), the pauses counted on the clock in
    // use (common/Clock.h). A success forgets the file; a failure is remembered as the opening found the file,
    // with the tries of the same file counted; a cancelled one changes nothing. arrived: the file arrived by upload
    // in this run (remembered with the same file's later failures).
    void note(const QString& path, const ImageProcess* process, bool ok, bool arrived = false);
    // The same for a failure of cause (roomNeeded: what a refusal for room lacked).
    void noteFailure(const QString& path, const FileFacts& facts, OpenCause cause, qint64 roomNeeded = 0,
                     bool arrived = false);
    // What a listing that finds the file at path as now does with it; freeBytes: the working folder's room as the
    // listing looked at it (freeBytesOf; -1 when it could not say, and a refusal for room then waits for its pause).
    Next next(const QString& path, const FileFacts& now, qint64 freeBytes = -1) const;
    // Whether a failure of path is remembered.
    bool failed(const QString& path) const { return m_failures.contains(path); }
    // Whether the failure remembered of path is that of a file that arrived by upload in this run.
    bool arrived(const QString& path) const { return m_failures.value(path).arrived; }

    // A refusal for room that may be tried again in this run once its room is there: the file as it was refused,
    // and the bytes the room lacked.
    struct RoomWait {
        QString path;
        FileFacts facts;
        qint64 needed = 0;
    };
    // The refusals for room that wait for their room (neither past their tries nor the file's own failure), those
    // noted longest ago first; whether the failure of path is one of them.
    QList<RoomWait> waitingForRoom() const;
    bool waitsForRoom(const QString& path) const;
    void forget(const QString& path);
    // Forgets every failure here; those kept across runs stay kept (no change is told).
    void clear();

    // Told of every failure noted (with what is kept of it) or forgotten (null), here or past the budget, so that what
    // outlives the run follows; not of those taken from earlier runs, nor of clear().
    using Changed = std::function<void(const QString& path, const KeptFailure* kept)>;
    void setOnChange(Changed changed) { m_changed = std::move(changed); }
    // What is kept of the failure of path across runs (its pause's end on the wall clock); null when none.
    bool keptOf(const QString& path, KeptFailure* kept) const;

    // Takes failures kept before this run (as the records store keeps them, read once a run for each folder) where
    // none of the same path is remembered now, their pauses going on where they were (at most the longest pause). A
    // start gives each one that had had all its tries one more.
    void addOlder(const QHash<QString, KeptFailure>& older);
    // Counts every change of what is remembered: whether there is anything new to keep.
    quint64 changes() const { return m_changes; }

    // Bytes the failures may take together; past them, those noted longest ago go (a file among them is then
    // opened once more at its next listing).
    static constexpr qint64 kBudget = kept::kFailuresBudget;
    qint64 bytes() const { return m_bytes; }

private:
    struct Failure {
        KeptFailure kept;
        quint64 nextMs = 0;   // when a passing failure's pause ends, on the monotonic clock in use
        bool spent = false;   // it has had its tries in this run: it waits for the next start
        bool arrived = false; // the file arrived by upload in this run
        quint64 noted = 0;    // when it was noted, in changes
    };
    static qint64 bytesOf(const QString& path);
    void put(const QString& path, Failure failure, bool tell);
    // Takes the failure of path out; true when there was one.
    bool drop(const QString& path);
    void tell(const QString& path);

    QHash<QString, Failure> m_failures;
    std::map<quint64, QString> m_byNote;  // paths by when they were noted, longest ago first
    quint64 m_changes = 0;
    qint64 m_bytes = 0;
    Changed m_changed;
};
