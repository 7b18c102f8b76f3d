// Files whose opening failed, as they were then, and when each is opened again: a failure for what the file is
// waits for the file to change; a passing one (room, time, memory, an outside program) is tried again after
// growing pauses, a bounded number of times, and then waits for a change as well.
#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <map>

#include "Common/RootFolder.h"

class ImageProcess;

class FailedOpenings {
public:
    // The pauses before each try again of a passing failure, in milliseconds; their number bounds the tries
    // again (a file is opened at most once more than that).
    static constexpr std::array<qint64, 3> kRetryPausesMs{60 * 1000, 5 * 60 * 1000, 30 * 60 * 1000};

    // What a listing does with a file.
    enum class Next {
        Open,   // never failed as it is now: opened
        Retry,  // a passing failure whose pause is over: tried again (after the other runs, without a box)
        Wait,   // failed as it is now: not opened
    };

    // The end of an opening of the file at path into process (ok: it opened), the pauses counted on the clock in
    // use (common/Clock.h). A success forgets the file; a failure is remembered as the opening found the file,
    // with the tries of the same file counted; a cancelled one changes nothing.
    void note(const QString& path, const ImageProcess* process, bool ok);
    // What a listing that finds the file at path as now does with it.
    Next next(const QString& path, const FileFacts& now) const;
    // Whether a failure of path is remembered.
    bool failed(const QString& path) const { return m_failures.contains(path); }
    void forget(const QString& path);
    void clear();

    // The failures that wait for their files to change, as the files were then: what outlives the run.
    QHash<QString, FileFacts> waiting() const;
    // Takes failures that waited for a change before this run (as a records file kept them) where none of the same
    // path is remembered now.
    void addOlder(const QHash<QString, FileFacts>& older);
    // Counts every change of what is remembered: whether there is anything new to keep.
    quint64 changes() const { return m_changes; }

    // Bytes the failures may take together; past them, those noted longest ago go (a file among them is then
    // opened once more at its next listing).
    static constexpr qint64 kBudget = qint64(8) << 20;
    qint64 bytes() const { return m_bytes; }

private:
    struct Failure {
        FileFacts facts;      // the file as the opening found it
        bool waits = false;   // its own failure, or past the bound: waits for a change
        int tries = 0;        // openings of this file that failed for a passing cause
        quint64 nextMs = 0;   // when a passing failure is tried again
        quint64 noted = 0;    // when it was noted, in changes
    };
    static qint64 bytesOf(const QString& path);
    void put(const QString& path, Failure failure);

    QHash<QString, Failure> m_failures;
    std::map<quint64, QString> m_byNote;  // paths by when they were noted, longest ago first
    quint64 m_changes = 0;
    qint64 m_bytes = 0;
};
