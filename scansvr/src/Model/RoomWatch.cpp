// The look at the working folder's room for refusals that wait for it.
#include "Model/RoomWatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/Utils.h"
#include "Common/WorkSpace.h"
#include "Document/FileIdentity.h"

// Matches refusals that wait for room against the free room of the working folder and reports
// those that now fit. wake starts the pace; a tick or lookNow leads to look, which takes the
// waiting refusals and runs find on them in the background. The result returns through the
// application's event queue to lookEnded, which hands it to m_found. m_underWay spans that whole
// trip, so two looks never overlap, and an empty waiting list stops the pace until the next wake.
RoomWatch::RoomWatch(Waiting waiting, std::function<bool()> ready, std::function<void(const Found&)> found,
                     QObject* parent, Pace pace)
    : QObject(parent)
    , m_waiting(std::move(waiting))
    , m_ready(std::move(ready))
    , m_found(std::move(found))
    , m_pace(std::move(pace))
{
    if (m_pace)
        return;
    QTimer* timer = new QTimer(this);
    timer->setInterval(kLookMs);
    connect(timer, &QTimer::timeout, this, &RoomWatch::look);
    // The timer is a child of the watch, and QObject deletes children after the members are gone,
    // so m_pace never outlives it.
    m_pace = [timer](bool on) {
        if (on)
            timer->start();
        else
            timer->stop();
    };
}

void RoomWatch::wake()
{
    if (m_paced)
        return;
    m_paced = true;
    m_pace(true);
}

void RoomWatch::lookNow()
{
    // After the caller has finished what it does now.
    QTimer::singleShot(0, this, &RoomWatch::look);
}

void RoomWatch::look()
{
    // A tick that comes too early is dropped, not queued; while the pace goes, the next one tries
    // again.
    if (m_underWay || !m_ready())
        return;
    const QList<FailedOpenings::RoomWait> waiting = m_waiting();
    if (waiting.isEmpty()) {
        m_paced = false;
        m_pace(false);
        return;
    }
    m_underWay = true;
    // The file system may be slow to answer: the window never waits for it.
    dispatchAsync([self = QPointer<RoomWatch>(this), work = g_strWorkPath, waiting]() {
        const Found found = find(work, waiting);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [self, found]() {
                    if (self)
                        self->lookEnded(found);
                },
                Qt::QueuedConnection);
    });
}

RoomWatch::Found RoomWatch::find(const QString& work, const QList<FailedOpenings::RoomWait>& waiting)
{
    Found found;
    found.waiting = waiting.size();
    found.free = freeBytesOf(work);
    qint64 left = found.free;
    for (const FailedOpenings::RoomWait& file : waiting) {
        // A file too large is passed over without ending the search: with 100 bytes free and needs
        // of 60, 70 and 30, the first and third are chosen and 10 remain.
        if (file.needed > left)
            continue;
        const FileFacts now = factsOfPath(file.path);
        if (!unchangedSinceOpened(file.facts, now)) {
            found.changed.append({file.path, now});
            continue;
        }
        found.fit.append({file.path, now});
        left -= file.needed;
        if (found.fit.size() == kMostFilesALook) {
            found.more = true;
            break;
        }
    }
    return found;
}

void RoomWatch::lookEnded(const Found& found)
{
    m_underWay = false;
    // A look that finds what the last one told (the same room, refusals and choice) tells nothing.
    if (found.fit.size() != m_toldFit || !found.changed.isEmpty() || found.free != m_toldFree ||
        found.waiting != m_toldWaiting) {
        OutputString(QStringLiteral("room for refused files: %1 bytes free above the uploads' reserve, %2 of the %3 "
                                    "refused for room fit")
                         .arg(found.free)
                         .arg(found.fit.size())
                         .arg(found.waiting),
                     3);
        m_toldFree = found.free;
        m_toldWaiting = found.waiting;
        m_toldFit = found.fit.size();
    }
    // Called even when nothing new was logged.
    m_found(found);
}
