// The browser's records kept across runs in one SQLite database of the user's data folder: a listing reads the rows
// of its folder, a change writes its rows, a few seconds later and in one transaction with the others of its time.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Model/FailedOpenings.h"
#include "Model/FileRecords.h"
#include "Model/RecordsDatabase.h"
#include "Model/RecordsStoreFiles.h"

// The bytes the store keeps at most: its records, its failures, and the changes waiting for their commit (past it,
// the oldest of them go).
struct RecordsStoreLimits {
    static constexpr qint64 kMostPendingBytes = qint64(32) << 20;
    qint64 records = FileRecords::kDefaultBudget;
    qint64 failures = FailedOpenings::kBudget;
    qint64 pending = kMostPendingBytes;
};

// Reads run on any thread, each on a read connection of a small pool, and see the changes handed over and not yet
// committed. Changes are handed over without waiting; a writer thread of the store commits them a few seconds after
// the first of them (kBatchMs) and at once on flush(). The writer thread also opens the store (setting aside what may
// not be used), reads the records file of the earlier versions into it once, and a thread aside checks the store's
// integrity after the open.
class RecordsStore {
public:
    // The database's name in the data folder (its companions add "-wal" and "-shm").
    static const char kName[];
    // The most bytes of a path the store keeps: one over is neither written nor read.
    static constexpr int kMostPathBytes = records::kMostPathBytes;
    // A change is committed this long after the first change not yet committed (on the clock in use).
    static constexpr qint64 kBatchMs = 3000;
    // A commit that ran and failed is tried again after pauses that double from the first, at most this many times;
    // a new change then tries again. A commit refused for room is tried as soon as a look (every kRoomLookMs, free)
    // finds the room.
    static constexpr int kMostTries = 10;
    static constexpr qint64 kFirstPauseMs = 4000;
    static constexpr qint64 kRoomLookMs = 2000;
    // The store's integrity (SQLite's quick check, which reads it whole) is checked aside after an open when it was
    // last found whole this long ago or more (on the wall clock in use), or never; the time it was found whole is
    // committed with the next change. A read or write that meets damage sets the store aside at once, whenever.
    static constexpr qint64 kCheckEverySecs = 7 * 24 * 3600;
    static constexpr qint64 kMostPendingBytes = RecordsStoreLimits::kMostPendingBytes;
    // Read connections at most, beside the writer's.
    static constexpr int kMostReaders = 4;

    using Limits = RecordsStoreLimits;

    // The store of the data folder folder, within limits; its writer thread opens it at once.
    explicit RecordsStore(const QString& folder, const Limits& limits = Limits{});
    // Commits what was handed over (as flush does), then ends the threads and closes the store.
    ~RecordsStore();
    RecordsStore(const RecordsStore&) = delete;
    RecordsStore& operator=(const RecordsStore&) = delete;

    const QString& path() const { return m_files.path(); }
    // Whether the store is open and the records file of the earlier versions read into it (reads wait for that).
    bool isReady();
    void waitReady();

    // The records and the failures of the files directly in folder ("/" or a path without a slash at its end), by
    // their names' bytes, read together; each record's info.strFilePath is its path.
    struct InFolder {
        QHash<QByteArray, FileRecords::Record> records;
        QHash<QByteArray, KeptFailure> failures;
        QHash<QByteArray, FolderContent> subfolders;  // what the folders in it held when it was listed last
    };
    InFolder inFolder(const QString& folder);
    // The record of path; false when there is none.
    bool record(const QString& path, FileRecords::Record* record);

    // Hand a change over without waiting. False (nothing changes) for a path the store does not keep (over
    // kMostPathBytes, not absolute) or a record or failure a read would not take.
    bool putRecord(const QString& path, const FileRecords::Record& record);
    bool removeRecord(const QString& path);
    bool putFailure(const QString& path, const KeptFailure& failure);
    bool removeFailure(const QString& path);
    // What a folder holds now (its path, and its content as a listing of its parent counted it), for the next
    // listing of its parent; kept only while the store keeps records of the folder.
    bool putContent(const QString& folder, const FolderContent& content);
    // Every record and failure goes.
    void clear();
    // The records of folder are used now (they go last past the budget). A touch alone writes nothing: it is
    // committed with the next change.
    void touch(const QString& folder);
    // Commits what was handed over now and waits for it; false when it could not be committed (no room above the
    // uploads' reserve, the store not usable): the changes then stay pending.
    bool flush();

private:
    struct PendingRecord {
        quint64 number = 0;
        bool put = false;
        FileRecords::Record record;
        qint64 bytes = 0;
    };
    struct PendingFailure {
        quint64 number = 0;
        bool put = false;
        KeptFailure failure;
        qint64 bytes = 0;
    };
    struct PendingContent {
        quint64 number = 0;
        bool put = true;
        FolderContent content;
        qint64 bytes = 0;
    };
    struct PendingFolder {
        QHash<QByteArray, PendingRecord> records;
        QHash<QByteArray, PendingFailure> failures;
        QHash<QByteArray, PendingContent> contents;  // of the folders in this one, by their names
        quint64 touched = 0;
        bool empty() const { return records.isEmpty() && failures.isEmpty() && contents.isEmpty() && touched == 0; }
    };
    enum class Kind { Record, Failure, Content };
    struct PendingKey {
        QByteArray folder;
        QByteArray name;
        Kind kind = Kind::Record;
    };
    enum class Commit { Done, NoRoom, Full, Damaged, Failed };

    // The caller's side.
    void handOver(const records::PathKey& key, Kind kind, bool put, const FileRecords::Record* record,
                  const KeptFailure* kept, const FolderContent* content = nullptr);
    void dropPending(const PendingKey& key);
    void keepPendingWithin();
    void noteChange();
    void renumberPending(quint64 by);
    bool hasRealChanges() const;
    // Reads on a pooled connection; the overlay of pending changes applied over the rows read.
    bool readRows(const QByteArray& folder, const records::PathKey* one, records::FolderRows* rows);
    std::unique_ptr<records::Database> takeReader(quint64* generation);
    void giveBack(std::unique_ptr<records::Database> reader, quint64 generation);

    // The writer thread.
    void run();
    bool openStore();
    void importOldFile();
    // Whether the integrity check is due after this open.
    bool checkDue();
    void startCheck();
    void endCheck();
    void resetStore(const QString& why);
    void closeReaders();
    void serveOnce(std::unique_lock<std::mutex>& lock);
    records::Batch takeBatch() const;
    Commit commit(const records::Batch& batch, qint64* needed);
    void afterCommit(const records::Batch& batch, Commit outcome, qint64 needed);
    void noteCommitted(const records::Batch& batch);
    void noteFailedTry(bool full, qint64 needed);
    qint64 roomNeeded(const records::Batch& batch);
    bool roomThere() const;
    bool due(quint64 now) const;
    qint64 nextWakeMs(quint64 now) const;

    const Limits m_limits;
    records::StoreFiles m_files;
    records::Database m_db;  // the writer's connection
    bool m_usable = false;   // the writer's: the store is open

    std::mutex m_mutex;
    std::condition_variable m_wake;     // the writer waits on it
    std::condition_variable m_changed;  // readiness, commits, the pool
    bool m_ready = false;
    bool m_stop = false;
    bool m_nudged = false;
    qint64 m_checkedAt = 0;  // when the check last found the store whole, not committed yet (0: nothing to commit)
    QString m_damage;  // why the store is to be set aside (a read or the check found it damaged)

    // Changes not yet committed, by folder and name; the oldest first by number.
    QHash<QByteArray, PendingFolder> m_pending;
    std::map<quint64, PendingKey> m_byNumber;
    quint64 m_clear = 0;
    qint64 m_pendingBytes = 0;
    quint64 m_lastNumber = 0;
    quint64 m_committed = 0;
    QSet<qint64> m_badRecords;
    QSet<qint64> m_badFailures;
    quint64 m_flushAsked = 0;
    quint64 m_flushServed = 0;

    // When the next commit is due, and the tries since the last one that held.
    quint64 m_dueMs = 0;
    int m_tries = 0;
    quint64 m_nextTryMs = 0;
    bool m_needRoom = false;
    bool m_gaveUp = false;
    qint64 m_roomNeeded = 0;

    // The pool of read connections, of the store's generation (a new one each time the store is begun anew).
    std::vector<std::unique_ptr<records::Database>> m_readers;
    int m_readersOpen = 0;
    int m_readersOut = 0;
    quint64 m_generation = 0;
    bool m_resetting = false;

    records::Database* m_checkDb = nullptr;  // the integrity check's connection while it runs
    std::thread m_checker;
    std::thread m_writer;
};
