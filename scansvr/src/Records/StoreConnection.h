// One connection to the records store's SQLite database: opened through the store's guarded files, with SQLite's
// defensive settings on and every statement bounded in the work it may do; the schema found whole (a store of an
// earlier version upgraded) or made; the rows of the names a listing asks for read and validated; a batch of changes
// written in one transaction within the store's budgets.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Records/FileRecord.h"
#include "Records/KeptBounds.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class Statement;
struct Statements;

// What a read found of the names asked for: the rows that are whole, and the ids of those that are not (deleted at
// the next write).
struct FolderRows {
    QHash<QByteArray, FileRecord> records;         // name bytes -> record
    QHash<QByteArray, KeptFailure> failures;       // name bytes -> failure
    QHash<QByteArray, FolderContent> subfolders;   // name bytes -> what a folder in it holds
    QSet<qint64> badRecords;
    QSet<qint64> badFailures;
    quint64 committed = 0;  // the number of the last change in the store as read
};

// What a read asks for: the files and the folders, by name, of one folder.
struct NamesAsked {
    QByteArray folder;  // as kept::folderKey gives it
    QList<QByteArray> files;
    QList<QByteArray> folders;
};

// A change of one path, as the writer commits it.
struct RecordChange {
    kept::PathKey key;
    bool put = false;
    FileRecord record;
    quint64 number = 0;  // in the order handed over
};
struct FailureChange {
    kept::PathKey key;
    bool put = false;
    KeptFailure failure;
    quint64 number = 0;
};
// What a folder holds now; its key is the folder's own path (its parent's key and its name).
struct ContentChange {
    kept::PathKey key;
    FolderContent content;
    quint64 number = 0;
};

// What one transaction writes.
struct Batch {
    std::vector<RecordChange> records;  // in the order handed over: a record put later is used later
    std::vector<FailureChange> failures;
    std::vector<ContentChange> contents;
    QSet<QByteArray> touched;  // folders whose records are used now
    QSet<qint64> badRecords;
    QSet<qint64> badFailures;
    quint64 upTo = 0;  // the number of the last change in it
    bool empty() const
    {
        return records.empty() && failures.empty() && contents.empty() && touched.isEmpty() && badRecords.isEmpty() &&
               badFailures.isEmpty();
    }
};

struct Budgets {
    qint64 records;
    qint64 failures;
};

// How an open, statement or transaction ended, as the store acts on it.
enum class Outcome {
    Done,
    NoRoom,   // the file system is full
    Busy,     // another connection or process holds a lock: tried again later
    Damaged,  // not a database SQLite can read, not ours, of a newer version, or a statement past its bound of work
    Failed,   // anything else (an error of the system, a file in the way, stopped)
};

class Connection {
public:
    enum class Role {
        Writer,   // finds the schema ours (upgrading an earlier version) or makes it; writes
        Reader,   // reads; finds the schema ours
        Checker,  // runs the integrity check, which reads the whole store: no bound of work but a stop
    };
    // Work a statement may do in one step, in thousands of steps of SQLite's virtual machine: several times what
    // the largest statement of the store does at its budget's scale. Past it the statement ends, and the store is
    // taken for one that is not ours.
    static constexpr int kProgressEvery = 1000;
    static constexpr int kMostStepWork = 50000;
    // The records or failures one write drops at most to keep within a budget: a store far past it (its totals
    // claiming more than its rows hold) shrinks over several writes.
    static constexpr int kMostDropsPerWrite = 4096;
    // The rows of a folder a listing reads beyond the files it found, before it looks up the names it still lacks
    // one by one: in a store the receiver wrote, a folder's rows are about those of the files it holds.
    static constexpr int kMostRowsBeyondTheListing = 64;

    // beat (when given) grows while a statement works: waiters tell a store that works from one that is stuck.
    explicit Connection(std::atomic<quint64>* beat = nullptr, int mostStepWork = kMostStepWork);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the database file at path through the store's guarded files (StoreGuard.h); false with *outcome when
    // it cannot be opened.
    bool open(const QByteArray& path, Role role, Outcome* outcome);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    // The schema as the role needs it: ours, as the store's description has it whole; an empty database made (a
    // writer); a store of an earlier version upgraded step by step (a writer; a reader finds it Busy until then).
    // Damaged for a file SQLite cannot read as a database, or a schema of another kind or a newer version.
    Outcome prepare();
    // The last error (or why prepare found the store not ours), for the debug log.
    QString error() const;
    // The version the last prepare found (0: a new store).
    int foundVersion() const { return m_foundVersion; }

    // The rows of the names asked for, each validated: any thread, on its own connection.
    Outcome read(const NamesAsked& asked, FolderRows* rows);
    // Writes batch in one transaction, then removes the records (and failures) used longest ago past the budgets;
    // rolled back whole when anything fails.
    Outcome write(const Batch& batch, const Budgets& budgets);
    // Keeps when the store's integrity was last found whole (wall-clock seconds), in a transaction of its own.
    Outcome setCheckedAt(qint64 seconds);
    // The bytes of the records and of the failures, as the triggers count them (-1: not read).
    qint64 recordBytes();
    qint64 failureBytes();
    // The number of the last change committed.
    quint64 committed();
    // When the store's integrity was last found whole (wall-clock seconds since the epoch; 0 never).
    qint64 checkedAt();
    // PRAGMA quick_check: Done when it says ok, Damaged when it finds damage.
    Outcome quickCheck(QString* found);
    int pageSize();

    // From any thread: the statement that runs ends, and no later one does work, until the connection closes.
    void stop();

    // For the statements: the database, and one step of a statement with the work bound counted from it.
    sqlite3* handle() const { return m_db; }
    int step(sqlite3_stmt* s);
    Outcome outcomeOf(int code) const;

private:
    static int onProgress(void* self);
    // How a read of the header or the schema that ended with code tells on the store.
    Outcome unreadable(int code);
    Outcome checkSchema();
    Outcome upgrade(int from);
    Outcome make();
    Outcome exec(const QByteArray& sql);
    qint64 folderId(const QByteArray& folder, bool add, Outcome* outcome);
    Outcome readFiles(qint64 folder, const NamesAsked& asked, FolderRows* rows);
    // The row s stands on, of the file name the listing asked for: taken whole, or its id noted as bad.
    Outcome takeRow(bool failure, Statement& s, const NamesAsked& asked, const QByteArray& name, FolderRows* rows);
    Outcome readSubfolders(const NamesAsked& asked, FolderRows* rows);
    Outcome markBad(Statement& byName, qint64 folder, const QByteArray& name, QSet<qint64>* bad);
    Outcome apply(const Batch& batch);
    // The row of name in folder goes (remove: the records' or the failures' statement).
    Outcome removeByName(Statement& remove, qint64 folder, const QByteArray& name);
    Outcome applyRecord(const RecordChange& change, qint64 folder);
    Outcome applyFailure(const FailureChange& change, qint64 folder);
    Outcome applyContent(const ContentChange& change);
    // The thumbnail a put without one keeps: the one the store has of the same file.
    QByteArray keptThumbnail(qint64 folder, const RecordChange& change);
    Outcome touchFolder(qint64 folder);
    Outcome dropBad(const QSet<qint64>& ids, bool failures);
    QByteArray folderPathOf(qint64 id);
    Outcome keepWithin(const Budgets& budgets);
    Outcome dropOldest(bool failures, qint64 budget, QSet<qint64>* folders, int* drops);
    Outcome dropEmptyFolders(const QSet<qint64>& folders);
    qint64 number(Statement& s, qint64 otherwise);
    qint64 total(int which);

    sqlite3* m_db = nullptr;
    std::mutex m_handleMutex;  // m_db against a stop from another thread
    QString m_why;             // why the last prepare found the store not ours
    Role m_role = Role::Reader;
    std::unique_ptr<Statements> m_statements;
    std::atomic<quint64>* m_beat;
    const int m_mostStepWork;
    std::atomic<bool> m_stopped{false};
    // Progress calls of the step that runs; whether the last step went past its bound.
    int m_calls = 0;
    bool m_overWork = false;
    bool m_wentOverWork = false;  // a step of the read, write or prepare under way did
    int m_foundVersion = 0;
    quint64 m_stamp = 0;  // the last use stamp given (records) and note (failures)
    bool m_stampKnown = false;
};

}  // namespace store
