// The records store's inside: what its callers and its writer thread share (under one mutex), and what belongs to the
// writer thread alone. Both live as long as the last of the store and its threads.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Records/PendingChanges.h"
#include "Records/RecordsStore.h"
#include "Records/StoreConnection.h"
#include "Records/StoreFiles.h"

namespace store {

// What the callers and the writer share, each member under mutex but beat.
struct Shared {
    explicit Shared(const RecordsStoreLimits& limits)
        : stepWork(limits.stepWork)
        , pending(limits.pending)
    {
    }

    std::mutex mutex;
    std::condition_variable wake;     // the writer waits on it
    std::condition_variable changed;  // the open's end, commits, flushes, the readers' pool, the writer's end
    // Grows while the writer or a reader works (statements' steps, the writer's turns): a waiter tells a store that
    // works from one that is stuck.
    std::atomic<quint64> beat{0};
    int stepWork = Connection::kMostStepWork;

    PendingChanges pending;
    bool ready = false;   // the first open has ended, whether or not the store is usable
    bool usable = false;  // the store is open
    bool stop = false;
    bool nudged = false;
    bool writerEnded = false;
    quint64 flushAsked = 0;
    quint64 flushServed = 0;
    QString damage;              // why the store is to be set aside (a read or the check found it damaged)
    bool placesInDoubt = false;  // a reader could not open: something may stand at the store's places
    qint64 checkedAt = 0;        // when the check last found the store whole, not kept yet (0: nothing to keep)

    // The pool of read connections, of the store's generation (a new one each time the store is begun anew).
    std::vector<std::unique_ptr<Connection>> readers;
    int readersOpen = 0;
    int readersOut = 0;
    quint64 generation = 0;
    bool resetting = false;
    Connection* writerConnection = nullptr;  // while it is open: a stop interrupts its statement
    Connection* checkConnection = nullptr;   // the integrity check's, while it runs
};

// The writer thread's own state: the store's files, its connection, and the tries of its open and commits.
class Writer {
public:
    Writer(Shared& shared, const QString& folder, const RecordsStoreLimits& limits);
    // The thread's body: opens the store, then commits what is handed over until the store ends.
    void run();
    const QString& path() const { return m_files.path(); }

private:
    enum class Commit { Done, NoRoom, Full, Busy, Damaged, Failed };

    // Opening.
    bool tryOpen();
    Outcome openOnce();
    void noteOpened(bool usable);
    void importOldFile();
    void resetStore(const QString& why);
    void closeReaders(std::unique_lock<std::mutex>& lock);
    // Checking.
    bool checkDue();
    void startCheck();
    void endCheck();
    // Committing.
    void serveOnce(std::unique_lock<std::mutex>& lock);
    Commit commit(const Batch& batch, qint64* needed);
    void afterCommit(const Batch& batch, Commit outcome, qint64 needed);
    void noteFailedTry(bool full, qint64 needed);
    qint64 roomNeeded(const Batch& batch);
    bool roomThere() const;
    bool due(quint64 now, bool changes) const;
    qint64 nextWakeMs(quint64 now, bool changes) const;
    void keepCheckedAt(std::unique_lock<std::mutex>& lock);

    Shared& m_shared;
    const RecordsStoreLimits m_limits;
    StoreFiles m_files;
    Connection m_db;
    bool m_usable = false;
    // The open's tries while the store cannot be opened (busy, or not usable for another passing cause).
    int m_openTries = 0;
    quint64 m_nextOpenMs = 0;
    // The last change seen, when the next commit is due, and the tries since the last one that held.
    quint64 m_seenNumber = 0;
    quint64 m_dueMs = 0;
    int m_tries = 0;
    quint64 m_nextTryMs = 0;
    bool m_needRoom = false;
    bool m_gaveUp = false;
    qint64 m_roomNeeded = 0;
    std::thread m_checker;
};

// The store's inside: shared by the store and its writer thread.
struct Core {
    Core(const QString& folder, const RecordsStoreLimits& limits)
        : shared(limits)
        , writer(shared, folder, limits)
    {
    }
    Shared shared;
    Writer writer;
};

}  // namespace store
