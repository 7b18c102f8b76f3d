// One statement of the records store, prepared once on its connection and kept, with its parameters bound by the
// columns' places of the schema and its row read by the same places, each field checked against its bound.
#pragma once

#include <QByteArray>
#include <QString>

#include <limits>

#include "Records/FileRecord.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class Connection;

class Statement {
public:
    Statement(Connection& connection, QByteArray sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepared at its first use (null when it does not prepare on this database), reset and its parameters
    // cleared: ready to be bound and stepped anew.
    sqlite3_stmt* get();
    // As it stands, its row read after a step (null when it did not prepare).
    sqlite3_stmt* current() const { return m_s; }
    // One step, the connection's work bound counted from it: SQLite's code.
    int step();
    // Steps to its end with the parameters bound, then resets: SQLite's code of the end.
    int run();
    void finalize();

    void bind(int at, qint64 value);
    void bindNull(int at);
    // A blob, never NULL (a zero-length one for empty bytes).
    void bind(int at, const QByteArray& bytes);
    void bind(int at, const QString& text);
    // The file's facts at the parameters from first on, in the columns' order of the facts (StoreSchema.h).
    void bindFacts(int first, const FileFacts& facts);

    template <typename E>
    void bind(E at, qint64 value) { bind(int(at), value); }
    template <typename E>
    void bind(E at, const QByteArray& bytes) { bind(int(at), bytes); }
    template <typename E>
    void bind(E at, const QString& text) { bind(int(at), text); }

private:
    Connection& m_connection;
    QByteArray m_sql;
    sqlite3_stmt* m_s = nullptr;
};

// The fields of the row a statement stands on, as read: each of its type and within its bounds, else the row is bad.
class Row {
public:
    explicit Row(sqlite3_stmt* s)
        : m_s(s)
    {
    }
    bool ok() const { return m_ok; }
    template <typename E>
    qint64 integer(E column, qint64 least = std::numeric_limits<qint64>::min(),
                   qint64 most = std::numeric_limits<qint64>::max())
    {
        return integerAt(int(column), least, most);
    }
    template <typename E>
    qint32 int32(E column, qint32 least = std::numeric_limits<qint32>::min(),
                 qint32 most = std::numeric_limits<qint32>::max())
    {
        return static_cast<qint32>(integerAt(int(column), least, most));
    }
    // A blob of at most most bytes.
    template <typename E>
    QByteArray blob(E column, int most)
    {
        return blobAt(int(column), most);
    }
    // UTF-8 text of at most most bytes, without a NUL.
    template <typename E>
    QString text(E column, int most)
    {
        return textAt(int(column), most);
    }
    // The facts in the columns from first on.
    template <typename E>
    FileFacts facts(E first)
    {
        return factsAt(int(first));
    }

private:
    qint64 integerAt(int column, qint64 least, qint64 most);
    QByteArray blobAt(int column, int most);
    QString textAt(int column, int most);
    FileFacts factsAt(int first);

    sqlite3_stmt* m_s;
    bool m_ok = true;
};

}  // namespace store
