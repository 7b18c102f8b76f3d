// The changes handed over to the records store and not yet committed, by folder and name, each with its number in
// the order handed over, within a byte bound (past it, the oldest go): reads lay them over the rows they read, and
// the writer takes them as a batch. Not thread-safe: the store guards it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <map>

#include "Records/StoreConnection.h"

namespace store {

class PendingChanges {
public:
    explicit PendingChanges(qint64 mostBytes);

    // A record, failure or folder's content put (or, for a record or failure, removed: null); returns the number of
    // the oldest changes dropped to keep within the bound.
    int putRecord(const kept::PathKey& key, const FileRecord* record);
    int putFailure(const kept::PathKey& key, const KeptFailure* failure);
    int putContent(const kept::PathKey& key, const FolderContent& content);
    // The folder's records are used now (committed with the next change).
    void touch(const QByteArray& folder);
    // Rows a read found bad, deleted at the next write.
    void noteBad(const QSet<qint64>& records, const QSet<qint64>& failures);
    // The rows read of the names asked for, with the changes handed over after the last commit the read saw laid
    // over them.
    FolderRows overlaid(const NamesAsked& asked, FolderRows read) const;

    // Whether anything waits for its commit (a touch alone does not).
    bool hasChanges() const { return !m_byNumber.empty() || !m_badRecords.isEmpty() || !m_badFailures.isEmpty(); }
    quint64 lastNumber() const { return m_lastNumber; }
    quint64 committedNumber() const { return m_committed; }
    qint64 bytes() const { return m_bytes; }
    qint64 mostBytes() const { return m_mostBytes; }
    // Everything waiting, in the order handed over.
    Batch batch() const;
    // The batch is committed: its changes go, but those handed over again meanwhile.
    void committed(const Batch& batch);
    // The store opened holding changes up to stored: those handed over before come after them.
    void storeOpened(quint64 stored);
    // The store was begun anew: the bad rows were the old store's.
    void storeBegunAnew();

private:
    struct Change {
        quint64 number = 0;
        bool put = false;
        FileRecord record;
        KeptFailure failure;
        FolderContent content;
        qint64 bytes = 0;
    };
    enum class Kind { Record, Failure, Content };
    struct Folder {
        QHash<QByteArray, Change> records;
        QHash<QByteArray, Change> failures;
        QHash<QByteArray, Change> contents;  // of the folders in this one, by their names
        quint64 touched = 0;
        bool empty() const { return records.isEmpty() && failures.isEmpty() && contents.isEmpty() && touched == 0; }
        QHash<QByteArray, Change>& of(Kind kind)
        {
            return kind == Kind::Failure ? failures : kind == Kind::Content ? contents : records;
        }
        const QHash<QByteArray, Change>& of(Kind kind) const
        {
            return kind == Kind::Failure ? failures : kind == Kind::Content ? contents : records;
        }
    };
    struct Key {
        QByteArray folder;
        QByteArray name;
        Kind kind = Kind::Record;
    };

    int handOver(const Key& key, Change change);
    void drop(const Key& key);
    int keepWithin();

    const qint64 m_mostBytes;
    QHash<QByteArray, Folder> m_folders;
    std::map<quint64, Key> m_byNumber;  // the oldest first
    qint64 m_bytes = 0;
    quint64 m_lastNumber = 0;
    quint64 m_committed = 0;
    QSet<qint64> m_badRecords;
    QSet<qint64> m_badFailures;
};

}  // namespace store
