// One connection to the records store's SQLite database: its schema, its prepared statements, the rows of a folder
// read and validated, and a batch of changes written in one transaction within the store's budgets.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

#include "Model/RecordsRows.h"

struct sqlite3;
struct sqlite3_stmt;

namespace records {

// What a read found: the rows that are whole, and the ids of those that are not (to be deleted at the next write).
struct FolderRows {
    QHash<QByteArray, FileRecords::Record> records;  // name bytes -> record
    QHash<QByteArray, KeptFailure> failures;         // name bytes -> failure
    QHash<QByteArray, FolderContent> subfolders;     // name bytes -> what a folder in it holds (a whole read only)
    QSet<qint64> badRecords;
    QSet<qint64> badFailures;
    quint64 committed = 0;  // the number of the last change in the store as read
};

// A change of one path, as the writer commits it.
struct RecordChange {
    PathKey key;
    bool put = false;
    FileRecords::Record record;
    quint64 number = 0;  // in the order handed over
};
struct FailureChange {
    PathKey key;
    bool put = false;
    KeptFailure failure;
    quint64 number = 0;
};
// What a folder holds now; its key is the folder's own path (its parent's key and its name).
struct ContentChange {
    PathKey key;
    FolderContent content;
    quint64 number = 0;
};

// What one transaction writes.
struct Batch {
    bool clear = false;  // everything committed before goes first
    std::vector<RecordChange> records;  // in the order handed over: a record put later is used later
    std::vector<FailureChange> failures;
    std::vector<ContentChange> contents;
    QSet<QByteArray> touched;  // folders whose records are used now
    QSet<qint64> badRecords;
    QSet<qint64> badFailures;
    quint64 upTo = 0;  // the number of the last change in it
    qint64 checked = 0;  // when the store's integrity was last found whole (wall-clock seconds; 0: not now)
};

struct Budgets {
    qint64 records;
    qint64 failures;
};

// How a statement or transaction ended, as the store acts on it.
enum class Outcome {
    Done,
    NoRoom,   // the file system is full
    Damaged,  // the database is damaged or not one of ours
    Failed,   // anything else (locked, an error of the system)
};

class Database {
public:
    // The schema's marks in the database header.
    static constexpr int kApplicationId = 0x4b765253;  // "KvRS"
    static constexpr int kSchemaVersion = 3;
    // The page size of a new store.
    static constexpr int kPageBytes = 16384;

    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the database file at path (its name not followed when a link), read-only or for writing; false with
    // *outcome when it cannot be opened.
    bool open(const QByteArray& path, bool writer, Outcome* outcome);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    // The writer's first step: makes the schema in an empty database (WAL mode, synchronous=NORMAL), or finds
    // ours there. Damaged when the file is not a database or holds another schema.
    Outcome prepareSchema();
    // The last error, for the debug log.
    QString error() const;

    // The rows of folder, each validated: any thread, on its own connection. Failed when the read did not run.
    Outcome read(const QByteArray& folder, FolderRows* rows);
    // The row of one path.
    Outcome readOne(const PathKey& key, FolderRows* rows);
    // Writes batch in one transaction, then removes the records (and failures) used longest ago past the budgets;
    // rolled back whole when anything fails.
    Outcome write(const Batch& batch, const Budgets& budgets);
    // The bytes of the records and failures as the store counts them.
    qint64 totalBytes(int which);
    // The number of the last change committed.
    quint64 committed();
    // When the store's integrity was last found whole (wall-clock seconds since the epoch; 0 never).
    qint64 checkedAt();
    // PRAGMA quick_check: Done when it says ok, Damaged when it finds damage.
    Outcome quickCheck(QString* found);
    // Ends a statement running on this connection from another thread (quickCheck at the store's end).
    void interrupt();
    int pageSize();

private:
    enum Statement {
        Begin, BeginWrite, Commit, Rollback, Committed, SetCommitted, Checked, SetChecked, FolderId, AddFolder, DropFolder,
        RecordsOf, RecordOf, FailuresOf, FailureOf, PutRecord, RemoveRecord, PutFailure, RemoveFailure,
        TouchFolder, RecordById, FailureById, DropRecordById, DropFailureById, OldestRecords, OldestFailures,
        Total, LastUse, LastNote, SubfoldersOf, PutContent, ClearRecords, ClearFailures, ClearFolders, FolderPath, StatementCount
    };
    sqlite3_stmt* statement(Statement which);
    Outcome outcomeOf(int code) const;
    Outcome readRows(Statement rowsOf, const QByteArray& folder, const QByteArray& name, FolderRows* rows);
    qint64 folderId(const QByteArray& folder, bool add, Outcome* outcome);
    Outcome apply(const Batch& batch);
    Outcome applyRecord(const RecordChange& change, qint64 folder);
    Outcome applyFailure(const FailureChange& change, qint64 folder);
    Outcome applyContent(const ContentChange& change);
    Outcome readSubfolders(const QByteArray& folder, FolderRows* rows);
    // The folder's records are used now (the last stamp given).
    Outcome touchFolder(qint64 folder);
    Outcome dropBad(const QSet<qint64>& ids, bool failures);
    QByteArray folderPathOf(qint64 id);
    Outcome clearAll();
    Outcome keepWithin(const Budgets& budgets);
    Outcome dropOldest(Statement oldest, Statement drop, int which, qint64 budget, QSet<qint64>* folders);
    Outcome dropEmptyFolders(const QSet<qint64>& folders);
    Outcome run(sqlite3_stmt* s);
    qint64 single(Statement which, qint64 otherwise);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statements[StatementCount] = {};
    quint64 m_stamp = 0;  // the last use stamp given (records) and note (failures)
    bool m_stampKnown = false;
};

}  // namespace records
