// Files whose opening failed, and when each is opened again.
#include "Model/FailedOpenings.h"

#include "Common/Config.h"
#include "Document/FileIdentity.h"
#include "Document/ImageProcess.h"
#include "common/Clock.h"

namespace {

// The last pause is taken as the longest, so kRetryPausesMs has to stay in ascending order.
constexpr qint64 kLongestPauseMs = FailedOpenings::kRetryPausesMs.back();

quint64 nowMs()
{
    return kovrel::clockInUse().monotonicMs();
}

// The end of a pause is kept across runs in wall-clock seconds, because a monotonic reading of one
// run cannot be relied on in the next.
qint64 nowSecs()
{
    return static_cast<qint64>(kovrel::clockInUse().wallSeconds());
}

}  // namespace

void FailedOpenings::note(const QString& path, const ImageProcess* process, bool ok, bool arrived)
{
    if (ok) {
        forget(path);
        return;
    }
    const OpenCause cause = process->openCause();
    noteFailure(path, process->receivedFacts(), cause, process->roomNeeded(), arrived);
}

void FailedOpenings::noteFailure(const QString& path, const FileFacts& facts, OpenCause cause, qint64 roomNeeded,
                                 bool arrived)
{
    const FailureKind kind = failureKind(cause);
    if (kind == FailureKind::None) {
        forget(path);
        return;
    }
    // A cancel says nothing of the file; a file never known cannot be told from the next one under its name.
    if (kind == FailureKind::Stopped || !facts.known())
        return;
    const auto earlier = m_failures.constFind(path);
    // The earlier failure is read here and below, before put erases it. Another file under the
    // same name starts again at one try and does not inherit the arrival.
    const bool sameFile = earlier != m_failures.constEnd() && unchangedSinceOpened(earlier->kept.facts, facts);
    Failure failure;
    failure.kept.facts = facts;
    failure.kept.own = kind == FailureKind::OwnFault;
    failure.arrived = arrived || (sameFile && earlier->arrived);
    QString then = QStringLiteral("not opened again until it changes");
    if (!failure.kept.own) {
        failure.kept.tries = sameFile ? earlier->kept.tries + 1 : 1;
        failure.kept.room = cause == OpenCause::NoRoomNow;
        // At least 1 byte is asked for: with 0 recorded, next would answer Retry even when the
        // folder has 0 bytes free.
        failure.kept.roomNeeded = failure.kept.room ? qMax<qint64>(roomNeeded, 1) : 0;
        failure.spent = failure.kept.tries > static_cast<int>(kRetryPausesMs.size());
        // Tries 1, 2 and 3 take pauses of 60, 300 and 1800 s. A fourth failure is spent, and the
        // index stays at 2, so the pause kept for the next start is 1800 s again.
        const qint64 pause = kRetryPausesMs[size_t(qMin<int>(failure.kept.tries, int(kRetryPausesMs.size())) - 1)];
        failure.nextMs = nowMs() + quint64(pause);
        if (failure.spent)
            then = QStringLiteral("tried again at the next start, %1 s from now at the earliest").arg(pause / 1000);
        else if (failure.kept.room)
            then = QStringLiteral("tried again once %1 bytes are free").arg(failure.kept.roomNeeded);
        else
            then = QStringLiteral("tried again in %1 s").arg(pause / 1000);
    }
    OutputString(QStringLiteral("%1: opening failed (%2), %3").arg(path, causeName(cause), then), 3);
    put(path, failure, true);
}

FailedOpenings::Next FailedOpenings::next(const QString& path, const FileFacts& now, qint64 freeBytes) const
{
    const auto failure = m_failures.constFind(path);
    if (failure == m_failures.constEnd() || !unchangedSinceOpened(failure->kept.facts, now))
        return Next::Open;
    // This comes before the room is looked at: a refusal for room that is past its tries waits
    // even when the space is back.
    if (failure->kept.own || failure->spent)
        return Next::Wait;
    // A refusal for room is tried as soon as the room it lacked is there; nothing is converted to find out.
    if (failure->kept.room && freeBytes >= 0)
        return freeBytes >= failure->kept.roomNeeded ? Next::Retry : Next::Wait;
    // A refusal for room gets here too when freeBytes is negative, and then goes by its pause like
    // the other passing failures.
    return nowMs() < failure->nextMs ? Next::Wait : Next::Retry;
}

QList<FailedOpenings::RoomWait> FailedOpenings::waitingForRoom() const
{
    QList<RoomWait> waiting;
    for (const auto& noted : m_byNote) {
        if (waitsForRoom(noted.second)) {
            // The lookup is not checked for a miss, since put, drop and clear change m_failures
            // and m_byNote together.
            const KeptFailure& kept = m_failures.constFind(noted.second)->kept;
            waiting.append({noted.second, kept.facts, kept.roomNeeded});
        }
    }
    return waiting;
}

bool FailedOpenings::waitsForRoom(const QString& path) const
{
    const auto failure = m_failures.constFind(path);
    return failure != m_failures.constEnd() && failure->kept.room && !failure->kept.own && !failure->spent;
}

qint64 FailedOpenings::bytesOf(const QString& path)
{
    // The path in the hash and in the index by note, the record and the two containers' own shares.
    return qint64(path.size()) * 2 * 2 + qint64(sizeof(Failure)) + 96;
}

// The old failure is dropped first, so that its bytes and its entry in m_byNote go with it. The
// raised change count then serves as the key in m_byNote: it is unique, and the failure noted last
// sorts last. The new failure is told before older ones are forgotten for the budget, and it stays
// even if it exceeds the budget alone.
void FailedOpenings::put(const QString& path, Failure failure, bool told)
{
    drop(path);
    failure.noted = ++m_changes;
    m_failures.insert(path, failure);
    m_byNote.emplace(failure.noted, path);
    m_bytes += bytesOf(path);
    if (told)
        tell(path);
    while (m_bytes > kBudget && m_failures.size() > 1) {
        // The path is copied because forget erases the entry of m_byNote that holds it and still
        // needs the path afterwards to tell of it.
        const QString oldest = m_byNote.begin()->second;
        forget(oldest);
    }
}

bool FailedOpenings::drop(const QString& path)
{
    const auto found = m_failures.find(path);
    if (found == m_failures.end())
        return false;
    // The size depends on the path alone, so exactly what put added is taken off. The iterator is
    // read for its note before it is erased.
    m_bytes -= bytesOf(path);
    m_byNote.erase(found->noted);
    m_failures.erase(found);
    ++m_changes;
    return true;
}

void FailedOpenings::forget(const QString& path)
{
    if (drop(path))
        tell(path);
}

void FailedOpenings::tell(const QString& path)
{
    if (!m_changed)
        return;
    KeptFailure kept;
    // The change has to be made before this call: a path no longer found is told as null. The
    // pointer is to a local, so the receiver must copy what it wants to keep.
    m_changed(path, keptOf(path, &kept) ? &kept : nullptr);
}

void FailedOpenings::clear()
{
    if (m_failures.isEmpty())
        return;
    m_failures.clear();
    m_byNote.clear();
    m_bytes = 0;
    ++m_changes;
}

bool FailedOpenings::keptOf(const QString& path, KeptFailure* kept) const
{
    const auto failure = m_failures.constFind(path);
    if (failure == m_failures.constEnd())
        return false;
    *kept = failure->kept;
    if (!kept->own) {
        const quint64 monotonic = nowMs();
        const quint64 left = failure->nextMs > monotonic ? failure->nextMs - monotonic : 0;
        // The rest of the pause is rounded up to whole seconds so that a restart does not shorten
        // it: 1500 ms left gives 2 s, 60000 ms gives 60 s, and a pause already over gives the
        // present second.
        kept->pauseEndSecs = nowSecs() + static_cast<qint64>((left + 999) / 1000);
    }
    return true;
}

// Failures of this run win over older ones of the same path. An older one comes in with spent
// unset whatever its tries, which is what gives it one more; failing again with 4 tries kept makes
// 5, and it is spent at once.
void FailedOpenings::addOlder(const QHash<QString, KeptFailure>& older)
{
    const quint64 monotonic = nowMs();
    const qint64 wall = nowSecs();
    for (auto failure = older.constBegin(); failure != older.constEnd(); ++failure) {
        if (m_failures.contains(failure.key()))
            continue;
        Failure kept;
        kept.kept = failure.value();
        if (!kept.kept.own) {
            // The pause goes on where it was; a clock put back holds it no longer than the longest pause.
            const qint64 leftSecs = qBound<qint64>(0, kept.kept.pauseEndSecs - wall, kLongestPauseMs / 1000);
            // An end 90 s ahead gives 90000 ms from now, one already past gives 0 and is due at
            // once, and one 5000 s ahead is held to 1800 s.
            kept.nextMs = monotonic + quint64(leftSecs) * 1000;
        }
        // Not told, as the failure came from what is already kept; those the budget pushes out
        // meanwhile are still told as forgotten.
        put(failure.key(), kept, false);
    }
}
