// Looks at the working folder's room at a bounded pace while refusals for room wait for it, off the GUI thread, and
// tells which of the refused files the room holds now.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

#include "Common/RootFolder.h"
#include "Model/FailedOpenings.h"

class RoomWatch : public QObject {
    Q_OBJECT
public:
    // How often the room is looked at while refusals wait for it, and the files one look chooses at most: the
    // room may be taken again before their tries run.
    static constexpr int kLookMs = 5000;
    static constexpr int kMostFilesALook = 16;

    // What a look found.
    struct Found {
        qint64 free = -1;                          // the room above the uploads' reserve (freeBytesOf); -1: unknown
        QList<QPair<QString, FileFacts>> fit;      // refused files the room holds, each still as it was refused
        QList<QPair<QString, FileFacts>> changed;  // refused files changed or gone since (as they are now)
        int waiting = 0;                           // the refusals looked at
        bool more = false;                         // a look's most were chosen: the room may hold more
    };
    using Waiting = std::function<QList<FailedOpenings::RoomWait>()>;
    // Sets the pace of the looks going (true: a look every kLookMs from now on) or stops it (false).
    using Pace = std::function<void(bool on)>;

    // waiting: the refusals that wait for their room now (none: the looks stop until wake); ready: whether a look
    // may begin now; found: what each look found, on the GUI thread; pace: what paces the looks (empty: a timer of
    // the watch).
    RoomWatch(Waiting waiting, std::function<bool()> ready, std::function<void(const Found&)> found,
              QObject* parent = nullptr, Pace pace = {});

    // Refusals may wait: the looks go on at their pace.
    void wake();
    // Looks at once (the tries of the last look have ended, and the room may hold more).
    void lookNow();

    // A look's choice (any thread): the room of the folder work, then each refused file in turn whose bytes fit
    // what is left of it and that is still as it was refused, up to the most of a look.
    static Found find(const QString& work, const QList<FailedOpenings::RoomWait>& waiting);

private:
    void look();
    void lookEnded(const Found& found);

    Waiting m_waiting;
    std::function<bool()> m_ready;
    std::function<void(const Found&)> m_found;
    Pace m_pace;
    bool m_paced = false;  // the pace goes
    bool m_underWay = false;
    // What the last look told the debug log: a look that finds the same tells nothing.
    qint64 m_toldFree = -2;
    int m_toldWaiting = -1;
    int m_toldFit = -1;
};
