// The records store's schema, described once: its tables with their columns and bounds, its indexes and triggers,
// its marks, and its versions with the steps that upgrade a store of an earlier one. A new store is made from it,
// the open checks a store against it whole, and the statements' column lists, their readers' columns and their
// binders' parameters all take their positions from the columns' enumerations here.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "Records/KeptBounds.h"

namespace store {

// X(enumerator, name, declaration, most bytes of a value (the bounds of what the receiver writes, KeptBounds.h), 0
// for a number): the columns of each table, in the table's order. A file's facts take the same columns, in the same order, in the records and the failures.
#define STORE_FACT_COLUMNS(X)                                                                                       \
    X(Device, "device", "INTEGER", 0)                                                                               \
    X(Inode, "inode", "INTEGER", 0)                                                                                 \
    X(Size, "size", "INTEGER", 0)                                                                                   \
    X(Modified, "modified", "INTEGER", 0)                                                                           \
    X(Born, "born", "INTEGER", 0)                                                                                   \
    X(Changed, "changed", "INTEGER", 0)                                                                             \
    X(Renumbered, "renumbered", "INTEGER", 0)

// Each folder's path once, when its records were used last (a visit or a record put), and what it held when its
// parent was listed last (its entries and files' bytes, with the folder as it was then).
#define STORE_FOLDER_COLUMNS(X)                                                                                     \
    X(Id, "id", "INTEGER PRIMARY KEY", 0)                                                                           \
    X(Path, "path", "BLOB NOT NULL UNIQUE", kept::kMostPathBytes)                                                   \
    X(Used, "used", "INTEGER NOT NULL DEFAULT 0", 0)                                                                \
    X(Device, "device", "INTEGER", 0)                                                                               \
    X(Inode, "inode", "INTEGER", 0)                                                                                 \
    X(Changed, "changed", "INTEGER", 0)                                                                             \
    X(Entries, "entries", "INTEGER", 0)                                                                             \
    X(Bytes, "bytes", "INTEGER", 0)

// A file's record, keyed by its folder and name.
#define STORE_RECORD_COLUMNS(X)                                                                                     \
    X(Id, "id", "INTEGER PRIMARY KEY", 0)                                                                           \
    X(Folder, "folder", "INTEGER NOT NULL", 0)                                                                      \
    X(Name, "name", "BLOB NOT NULL", kept::kMostPathBytes)                                                          \
    STORE_FACT_COLUMNS(X)                                                                                           \
    X(Format, "format", "TEXT", kept::kMostShortText)                                                               \
    X(Time, "time", "TEXT", kept::kMostShortText)                                                                   \
    X(Color, "color", "INTEGER", 0)                                                                                 \
    X(Resolution, "resolution", "INTEGER", 0)                                                                       \
    X(FileSize, "file_size", "INTEGER", 0)                                                                          \
    X(Pages, "pages", "INTEGER", 0)                                                                                 \
    X(Thumbnail, "thumbnail", "BLOB", kept::kMostThumbnailBytes)                                                    \
    X(Used, "used", "INTEGER NOT NULL", 0)                                                                          \
    X(Checksum, "checksum", "INTEGER", 0)

// A file's failed opening, keyed by its folder and name.
#define STORE_FAILURE_COLUMNS(X)                                                                                    \
    X(Id, "id", "INTEGER PRIMARY KEY", 0)                                                                           \
    X(Folder, "folder", "INTEGER NOT NULL", 0)                                                                      \
    X(Name, "name", "BLOB NOT NULL", kept::kMostPathBytes)                                                          \
    STORE_FACT_COLUMNS(X)                                                                                           \
    X(Kind, "kind", "INTEGER", 0)                                                                                   \
    X(Tries, "tries", "INTEGER", 0)                                                                                 \
    X(PauseEnd, "pause_end", "INTEGER", 0)                                                                          \
    X(RoomNeeded, "room_needed", "INTEGER", 0)                                                                      \
    X(Noted, "noted", "INTEGER NOT NULL", 0)                                                                        \
    X(Checksum, "checksum", "INTEGER", 0)

// The running totals of the records' and the failures' bytes, kept by the triggers whatever changes a row.
#define STORE_TOTAL_COLUMNS(X)                                                                                      \
    X(Id, "id", "INTEGER PRIMARY KEY", 0)                                                                           \
    X(Bytes, "bytes", "INTEGER NOT NULL", 0)

// The number of the last change committed, and when the store's integrity was last found whole.
#define STORE_STATE_COLUMNS(X)                                                                                      \
    X(Id, "id", "INTEGER PRIMARY KEY", 0)                                                                           \
    X(Committed, "committed", "INTEGER NOT NULL", 0)                                                                \
    X(Checked, "checked", "INTEGER NOT NULL", 0)

#define STORE_ENUMERATOR(e, name, declaration, most) e,
enum class FolderColumn { STORE_FOLDER_COLUMNS(STORE_ENUMERATOR) Count };
enum class RecordColumn { STORE_RECORD_COLUMNS(STORE_ENUMERATOR) Count };
enum class FailureColumn { STORE_FAILURE_COLUMNS(STORE_ENUMERATOR) Count };
enum class TotalColumn { STORE_TOTAL_COLUMNS(STORE_ENUMERATOR) Count };
enum class StateColumn { STORE_STATE_COLUMNS(STORE_ENUMERATOR) Count };
#undef STORE_ENUMERATOR

// The facts sit at the same place in a record and a failure.
static_assert(int(RecordColumn::Device) == int(FailureColumn::Device), "the facts' columns of both tables");
static_assert(int(RecordColumn::Renumbered) == int(FailureColumn::Renumbered), "the facts' columns of both tables");

// The rows of the totals table.
enum class Total { Records = 1, Failures = 2 };

// A column as a table declares it.
struct Column {
    const char* name;
    const char* declaration;
    int most;  // the most bytes of a value (a blob or text); 0 for a number
};

// A table: its name and its columns in order.
struct Table {
    const char* name;
    std::vector<Column> columns;
};

const Table& folders();
const Table& records();
const Table& failures();
const Table& totals();
const Table& state();

// The schema's marks in the database header, and its version now.
constexpr int kApplicationId = 0x4b765253;  // "KvRS"
constexpr int kVersion = 3;

// The statements that make the schema in an empty database, its seeded rows included, in order.
std::vector<QByteArray> creation();

// The steps that upgrade a store of version from (1 .. kVersion - 1) to the next, run in one transaction with the
// others; a table whose columns change is made again under its name (its rows copied), so that every object ends as
// a new store of that version has it.
std::vector<QByteArray> upgradeFrom(int from);

// The objects of the schema as SQLite keeps them ("type name table sql" lines, sorted): a store is ours when its own
// are exactly these.
QByteArray objects();
// The query that lists a database's objects in that form.
extern const char kObjectsQuery[];

// Column lists and statements derived from a table's columns: every column in order, each text or blob column read
// as NULL past its bound (the value is never brought into memory then); an insert of every column but the id at
// parameters numbered as the columns' places, which on a conflict over the keys sets every other column.
QByteArray selectList(const Table& table);
QByteArray upsert(const Table& table, const QByteArray& keys);

}  // namespace store
