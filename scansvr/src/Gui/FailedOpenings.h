// Files whose opening failed, as they were then, and when each is opened again: a failure for what the file is
// waits for the file to change; a passing one (room, time, memory, an outside program) is tried again after
// growing pauses, a bounded number of times, and then waits for a change as well.
#pragma once

#include <QHash>
#include <QString>

#include <array>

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
    void forget(const QString& path) { m_failures.remove(path); }
    void clear() { m_failures.clear(); }

private:
    struct Failure {
        FileFacts facts;      // the file as the opening found it
        bool waits = false;   // its own failure, or past the bound: waits for a change
        int tries = 0;        // openings of this file that failed for a passing cause
        quint64 nextMs = 0;   // when a passing failure is tried again
    };
    QHash<QString, Failure> m_failures;
};
