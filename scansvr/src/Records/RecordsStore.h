// The browser's records kept across runs in one SQLite database of the user's data folder: a listing reads the rows
// of the names it found, a change hands its rows over, and a writer thread of the store commits them a few seconds
// later in one transaction with the others of their time. No wait on it is without a bound: a store that cannot be
// used costs the records of the run (its files are converted again at the next start), never a hang.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "Records/KeptBounds.h"
#include "Records/StoreConnection.h"

namespace store {
struct Core;
}

// The bytes the store keeps at most: its records, its failures, and the changes waiting for their commit (past it,
// the oldest of them go).
struct RecordsStoreLimits {
    qint64 records = kept::kRecordsBudget;
    qint64 failures = kept::kFailuresBudget;
    qint64 pending = qint64(32) << 20;
    // The work a statement may do in one step (store::Connection::kMostStepWork).
    int stepWork = store::Connection::kMostStepWork;
};

class RecordsStore {
public:
    // The database's name in the data folder.
    static const char kName[];
    // A change is committed this long after the first change not yet committed (on the clock in use).
    static constexpr qint64 kBatchMs = 3000;
    // An open or a commit that ran and failed is tried again after pauses that double from the first, at most this
    // many times: a commit's then at the next change, an open's at the next start. A commit refused for room is
    // tried as soon as a look (every kRoomLookMs, free) finds the room.
    static constexpr int kMostTries = 10;
    static constexpr qint64 kFirstPauseMs = 4000;
    static constexpr qint64 kRoomLookMs = 2000;
    // The store's integrity (SQLite's quick check, which reads it whole) is checked aside after an open when it was
    // last found whole this long ago or more (on the wall clock in use), or never; a check that finds it whole is
    // kept at once. A read or write that meets damage sets the store aside at once, whenever.
    static constexpr qint64 kCheckEverySecs = 7 * 24 * 3600;
    // Read connections at most, beside the writer's.
    static constexpr int kMostReaders = 4;
    // A read waits for the store's open while it works (and no longer than kMostReadWaitMs in all); a store that
    // shows no work for kStallMs is taken as stuck, and the read finds nothing.
    static constexpr qint64 kStallMs = 10000;
    static constexpr qint64 kMostReadWaitMs = 120000;
    // The longest closing or SIGTERM waits for the last commit.
    static constexpr qint64 kMostCloseMs = 10000;

    using Limits = RecordsStoreLimits;

    // The store of the data folder folder, within limits; its writer thread opens it at once.
    explicit RecordsStore(const QString& folder, const Limits& limits = Limits{});
    // Commits what was handed over (as flush does, at most kMostCloseMs), then ends the threads and closes the store:
    // a thread that does not end in time is left to end by itself.
    ~RecordsStore();
    RecordsStore(const RecordsStore&) = delete;
    RecordsStore& operator=(const RecordsStore&) = delete;

    const QString& path() const { return m_path; }

    // The records and failures of the files and what the folders held, of the names asked for in folder ("/" or a
    // path without a slash at its end), by their names' bytes; each record's info.strFilePath is its path. Nothing
    // but the changes handed over when the store cannot be read (not usable, or not open within the wait's bound). A
    // read may wait: the window's thread never asks for one (a listing reads on a thread of its own).
    struct InFolder {
        QHash<QByteArray, FileRecord> records;
        QHash<QByteArray, KeptFailure> failures;
        QHash<QByteArray, FolderContent> subfolders;  // what the folders in it held when it was listed last
    };
    InFolder inFolder(const QString& folder, const QStringList& files, const QStringList& folders);

    // Hand a change over without waiting. False (nothing changes) for a path the store does not keep (over
    // kMostPathBytes, not absolute) or a record or failure a read would not take. A record put without a thumbnail
    // keeps the one the store has of the same file.
    bool putRecord(const QString& path, const FileRecord& record);
    bool removeRecord(const QString& path);
    bool putFailure(const QString& path, const KeptFailure& failure);
    bool removeFailure(const QString& path);
    // What a folder holds now (its path, and its content as a listing of its parent counted it), for the next
    // listing of its parent; kept only while the store keeps records of the folder.
    bool putContent(const QString& folder, const FolderContent& content);
    // The records of folder are used now (they go last past the budget). A touch alone writes nothing: it is
    // committed with the next change.
    void touch(const QString& folder);
    // Commits what was handed over now and waits for it, at most mostMs: false when it was not committed (no room
    // above the uploads' reserve, the store not usable, not done in time): the changes then stay pending.
    bool flush(qint64 mostMs = kMostCloseMs);

private:
    QString m_path;
    std::shared_ptr<store::Core> m_core;
};
