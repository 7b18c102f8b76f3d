// Files whose opening failed, and when each is opened again.
#include "Gui/FailedOpenings.h"

#include "Common/Config.h"
#include "Common/OpenCause.h"
#include "Document/FileIdentity.h"
#include "Document/ImageProcess.h"
#include "common/Clock.h"

void FailedOpenings::note(const QString& path, const ImageProcess* process, bool ok)
{
    const FailureKind kind = ok ? FailureKind::None : failureKind(process->openCause());
    const FileFacts& facts = process->receivedFacts();
    if (kind == FailureKind::None) {
        m_failures.remove(path);
        return;
    }
    // A cancel says nothing of the file; a file never known cannot be told from the next one under its name.
    if (kind == FailureKind::Stopped || !facts.known())
        return;
    const auto earlier = m_failures.constFind(path);
    Failure failure;
    failure.facts = facts;
    failure.waits = kind == FailureKind::OwnFault;
    if (!failure.waits) {
        const bool sameFile = earlier != m_failures.constEnd() && unchangedSinceOpened(earlier->facts, facts);
        failure.tries = sameFile ? earlier->tries + 1 : 1;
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
    m_failures.insert(path, failure);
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
