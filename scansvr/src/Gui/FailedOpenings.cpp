// Files whose opening failed, and when each is opened again.
#include "Gui/FailedOpenings.h"

#include "Common/Config.h"
#include "Common/OpenCause.h"
#include "Document/FileIdentity.h"
#include "Document/ImageProcess.h"
#include "common/Clock.h"

// Remembers failed openings by path and tells a listing whether to open a file, try it again or
// leave it. note records how an opening ended, next answers from that record and the file's
// present facts, and waiting and addOlder pass on the failures that wait for a change. A hash
// holds the records and a map orders their paths by note number, so both and the byte count must
// change together, as put, forget and clear see to. process must not be null even for a success,
// because its facts are read first.
void FailedOpenings::note(const QString& path, const ImageProcess* process, bool ok)
{
    const FailureKind kind = ok ? FailureKind::None : failureKind(process->openCause());
    const FileFacts& facts = process->receivedFacts();
    if (kind == FailureKind::None) {
        forget(path);
        return;
    }
    // A cancel says nothing of the file; a file never known cannot be told from the next one under its name.
    if (kind == FailureKind::Stopped || !facts.known())
        return;
    // Used up before put, which erases this record and leaves the iterator invalid.
    const auto earlier = m_failures.constFind(path);
    Failure failure;
    failure.facts = facts;
    failure.waits = kind == FailureKind::OwnFault;
    if (!failure.waits) {
        const bool sameFile = earlier != m_failures.constEnd() && unchangedSinceOpened(earlier->facts, facts);
        failure.tries = sameFile ? earlier->tries + 1 : 1;
        // Tries 1, 2 and 3 pause for 60 s, 5 min and 30 min; the fourth failure of the same file
        // waits for a change.
        failure.waits = failure.tries > static_cast<int>(kRetryPausesMs.size());
        if (!failure.waits)
            failure.nextMs = kovrel::clockInUse().monotonicMs() + quint64(kRetryPausesMs[size_t(failure.tries - 1)]);
    }
    OutputString(QStringLiteral("%1: opening failed (%2), %3")
                     .arg(path, causeName(process->openCause()))
                     .arg(failure.waits ? QStringLiteral("not opened again until it changes")
                                        : QStringLiteral("tried again in %1 s")
                                              .arg(kRetryPausesMs[size_t(failure.tries - 1)] / 1000)),
                 3);
    put(path, failure);
}

FailedOpenings::Next FailedOpenings::next(const QString& path, const FileFacts& now) const
{
    const auto failure = m_failures.constFind(path);
    if (failure == m_failures.constEnd() || !unchangedSinceOpened(failure->facts, now))
        return Next::Open;
    if (failure->waits || kovrel::clockInUse().monotonicMs() < failure->nextMs)
        return Next::Wait;
    return Next::Retry;
}

qint64 FailedOpenings::bytesOf(const QString& path)
{
    // The path in the hash and in the index by note, the record and the two containers' own shares.
    return qint64(path.size()) * 2 * 2 + qint64(sizeof(Failure)) + 96;
}

void FailedOpenings::put(const QString& path, Failure failure)
{
    forget(path);
    failure.noted = ++m_changes;
    m_failures.insert(path, failure);
    m_byNote.emplace(failure.noted, path);
    m_bytes += bytesOf(path);
    // The record just put has the highest number, so it stays even if it alone exceeds the budget.
    while (m_bytes > kBudget && m_failures.size() > 1) {
        // A copy, because forget erases the map entry that holds the string.
        const QString oldest = m_byNote.begin()->second;
        forget(oldest);
    }
}

void FailedOpenings::forget(const QString& path)
{
    const auto found = m_failures.find(path);
    if (found == m_failures.end())
        return;
    m_bytes -= bytesOf(path);
    m_byNote.erase(found->noted);
    m_failures.erase(found);
    ++m_changes;
}

void FailedOpenings::clear()
{
    if (m_failures.isEmpty())
        return;
    m_failures.clear();
    m_byNote.clear();
    m_bytes = 0;
    // The counter is not set back to 0, so a later note number cannot repeat an earlier one.
    ++m_changes;
}

// Passing failures are left out: their nextMs is a reading of a monotonic clock, which means
// nothing to another run.
QHash<QString, FileFacts> FailedOpenings::waiting() const
{
    QHash<QString, FileFacts> waiting;
    for (auto failure = m_failures.constBegin(); failure != m_failures.constEnd(); ++failure) {
        if (failure->waits)
            waiting.insert(failure.key(), failure->facts);
    }
    return waiting;
}

void FailedOpenings::addOlder(const QHash<QString, FileFacts>& older)
{
    for (auto failure = older.constBegin(); failure != older.constEnd(); ++failure) {
        if (m_failures.contains(failure.key()))
            continue;
        Failure kept;
        kept.facts = failure.value();
        kept.waits = true;
        put(failure.key(), kept);
    }
}
