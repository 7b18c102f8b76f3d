// The records store's schema, described once, and its versions.
#include "Records/StoreSchema.h"

#include <sqlite3.h>

#include <QStringList>

namespace store {
namespace {

#define STORE_COLUMN(e, name, declaration, most) {name, declaration, most},

// A row's cost in the budget: the bytes of its fields, its folder's path (each row pays it, so that a folder's
// bytes are bounded by the rows in it), and what the row and its index entries take beside them.
#define RECORD_COST(R)                                                                                             \
    "(96 + ifnull(length(" R ".name), 0) + ifnull(length(CAST(" R ".format AS BLOB)), 0) + "                      \
    "ifnull(length(CAST(" R ".time AS BLOB)), 0) + ifnull(length(" R ".thumbnail), 0) + "                         \
    "ifnull((SELECT length(path) FROM folders WHERE id = " R ".folder), 0))"
#define FAILURE_COST(R)                                                                                            \
    "(64 + ifnull(length(" R ".name), 0) + ifnull((SELECT length(path) FROM folders WHERE id = " R ".folder), 0))"

// The indexes: folders by their last use, records and failures by their paths, failures by when they were noted.
const char* const kIndexes[] = {
    "CREATE INDEX folders_by_use ON folders(used)",
    "CREATE UNIQUE INDEX records_by_path ON records(folder, name)",
    "CREATE UNIQUE INDEX failures_by_path ON failures(folder, name)",
    "CREATE INDEX failures_by_note ON failures(noted)",
};

// The triggers that keep the totals whatever changes a row.
const char* const kTriggers[] = {
    "CREATE TRIGGER record_added AFTER INSERT ON records BEGIN "
    "UPDATE totals SET bytes = bytes + " RECORD_COST("NEW") " WHERE id = 1; END",
    "CREATE TRIGGER record_gone AFTER DELETE ON records BEGIN "
    "UPDATE totals SET bytes = bytes - " RECORD_COST("OLD") " WHERE id = 1; END",
    "CREATE TRIGGER record_changed AFTER UPDATE OF folder, name, format, time, thumbnail ON records BEGIN "
    "UPDATE totals SET bytes = bytes - " RECORD_COST("OLD") " + " RECORD_COST("NEW") " WHERE id = 1; END",
    "CREATE TRIGGER failure_added AFTER INSERT ON failures BEGIN "
    "UPDATE totals SET bytes = bytes + " FAILURE_COST("NEW") " WHERE id = 2; END",
    "CREATE TRIGGER failure_gone AFTER DELETE ON failures BEGIN "
    "UPDATE totals SET bytes = bytes - " FAILURE_COST("OLD") " WHERE id = 2; END",
    "CREATE TRIGGER failure_changed AFTER UPDATE OF folder, name ON failures BEGIN "
    "UPDATE totals SET bytes = bytes - " FAILURE_COST("OLD") " + " FAILURE_COST("NEW") " WHERE id = 2; END",
};

// The rows a new store begins with: both totals at nothing, no change committed, never checked.
const char* const kSeeds[] = {
    "INSERT INTO totals VALUES(1, 0), (2, 0)",
    "INSERT INTO state VALUES(1, 0, 0)",
};

QByteArray createTable(const Table& table)
{
    QByteArray sql = QByteArray("CREATE TABLE ") + table.name + '(';
    for (size_t i = 0; i < table.columns.size(); ++i)
        sql += QByteArray(i == 0 ? "" : ", ") + table.columns[i].name + ' ' + table.columns[i].declaration;
    return sql + ')';
}

// The steps of each version to the next. Their tables' definitions are those of the version they make, kept as
// they were: a later version changes its own steps, never these.
const char* const kFrom1[] = {
    // Version 2 keeps when a folder's records were used last on the folder's row, not on each record's.
    "DROP INDEX records_by_use",
    "ALTER TABLE folders RENAME TO folders_before_2",
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE, used INTEGER NOT NULL DEFAULT 0)",
    "INSERT INTO folders(id, path, used) SELECT id, path, ifnull((SELECT max(used) FROM records WHERE "
    "records.folder = folders_before_2.id), 0) FROM folders_before_2",
    "DROP TABLE folders_before_2",
    "CREATE INDEX folders_by_use ON folders(used)",
};
const char* const kFrom2[] = {
    // Version 3 keeps what a folder held when its parent was listed last, and when the store was last found whole.
    "ALTER TABLE folders RENAME TO folders_before_3",
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE, used INTEGER NOT NULL DEFAULT 0, "
    "device INTEGER, inode INTEGER, changed INTEGER, entries INTEGER, bytes INTEGER)",
    "INSERT INTO folders(id, path, used) SELECT id, path, used FROM folders_before_3",
    "DROP TABLE folders_before_3",
    "CREATE INDEX folders_by_use ON folders(used)",
    "ALTER TABLE state RENAME TO state_before_3",
    "CREATE TABLE state(id INTEGER PRIMARY KEY, committed INTEGER NOT NULL, checked INTEGER NOT NULL)",
    "INSERT INTO state(id, committed, checked) SELECT id, committed, 0 FROM state_before_3",
    "DROP TABLE state_before_3",
};

template <size_t N>
std::vector<QByteArray> steps(const char* const (&list)[N])
{
    return std::vector<QByteArray>(std::begin(list), std::end(list));
}

}  // namespace

const Table& folders()
{
    static const Table table{"folders", {STORE_FOLDER_COLUMNS(STORE_COLUMN)}};
    return table;
}

const Table& records()
{
    static const Table table{"records", {STORE_RECORD_COLUMNS(STORE_COLUMN)}};
    return table;
}

const Table& failures()
{
    static const Table table{"failures", {STORE_FAILURE_COLUMNS(STORE_COLUMN)}};
    return table;
}

const Table& totals()
{
    static const Table table{"totals", {STORE_TOTAL_COLUMNS(STORE_COLUMN)}};
    return table;
}

const Table& state()
{
    static const Table table{"state", {STORE_STATE_COLUMNS(STORE_COLUMN)}};
    return table;
}

std::vector<QByteArray> creation()
{
    std::vector<QByteArray> sql;
    for (const Table* table : {&folders(), &records(), &failures(), &totals(), &state()})
        sql.push_back(createTable(*table));
    sql.insert(sql.end(), std::begin(kIndexes), std::end(kIndexes));
    sql.insert(sql.end(), std::begin(kTriggers), std::end(kTriggers));
    sql.insert(sql.end(), std::begin(kSeeds), std::end(kSeeds));
    return sql;
}

std::vector<QByteArray> upgradeFrom(int from)
{
    switch (from) {
    case 1:
        return steps(kFrom1);
    case 2:
        return steps(kFrom2);
    default:
        return {};
    }
}

const char kObjectsQuery[] = "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') FROM "
                             "sqlite_schema ORDER BY type, name";

QByteArray objects()
{
    // Made once in a database of memory alone, as a new store is made, and listed as the open lists a store's.
    static const QByteArray made = []() {
        sqlite3* db = nullptr;
        QByteArray listed;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK) {
            bool ok = true;
            for (const QByteArray& sql : creation())
                ok = ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_stmt* s = nullptr;
            if (ok && sqlite3_prepare_v2(db, kObjectsQuery, -1, &s, nullptr) == SQLITE_OK) {
                while (sqlite3_step(s) == SQLITE_ROW)
                    listed += QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + '\n';
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return listed;
    }();
    return made;
}

QByteArray selectList(const Table& table)
{
    QByteArray list;
    for (const Column& column : table.columns) {
        if (!list.isEmpty())
            list += ", ";
        if (column.most > 0)
            list += QByteArray("CASE WHEN length(") + column.name + ") <= " + QByteArray::number(column.most) +
                    " THEN " + column.name + " END";
        else
            list += column.name;
    }
    return list;
}

QByteArray upsert(const Table& table, const QByteArray& keys)
{
    QByteArray names;
    QByteArray values;
    QByteArray sets;
    const QList<QByteArray> keyNames = keys.split(',');
    for (size_t i = 1; i < table.columns.size(); ++i) {
        const QByteArray name = table.columns[i].name;
        names += (i == 1 ? "" : ", ") + name;
        values += (i == 1 ? "?" : ", ?") + QByteArray::number(qulonglong(i));
        bool key = false;
        for (const QByteArray& k : keyNames)
            key = key || k.trimmed() == name;
        if (!key)
            sets += (sets.isEmpty() ? "" : ", ") + name + " = excluded." + name;
    }
    return QByteArray("INSERT INTO ") + table.name + '(' + names + ") VALUES(" + values + ") ON CONFLICT(" + keys +
           ") DO UPDATE SET " + sets;
}

}  // namespace store
