// One connection to the records store's SQLite database.
#include "Model/RecordsDatabase.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QStringList>

#include <limits>

namespace records {
namespace {

// A row's cost in the budget: the bytes of its fields, its folder's path (each row pays it, so that a folder's
// bytes are bounded by the rows in it), and what the row and its index entries take beside them.
#define RECORD_COST(R)                                                                                             \
    "(96 + ifnull(length(" R ".name), 0) + ifnull(length(CAST(" R ".format AS BLOB)), 0) + "                      \
    "ifnull(length(CAST(" R ".time AS BLOB)), 0) + ifnull(length(" R ".thumbnail), 0) + "                         \
    "ifnull((SELECT length(path) FROM folders WHERE id = " R ".folder), 0))"
// A failure named with 8 bytes in a folder whose path takes 20 costs 64 + 8 + 20 = 92. The path is
// looked up when a trigger runs, so a folder's row has to outlive its rows: with the folder gone
// first, the path would count 0 on the way out and its bytes would stay in the total.
#define FAILURE_COST(R)                                                                                            \
    "(64 + ifnull(length(" R ".name), 0) + ifnull((SELECT length(path) FROM folders WHERE id = " R ".folder), 0))"

// The schema: each folder's path once, with when its records were used last (a visit or a record put: one row
// written for a visit of any size) and what it held when its parent was listed last (its entries and files' bytes,
// with the folder as it was then: a listing of its parent reads them instead of the folder); records and failures keyed by their folder and name; the running totals of their
// bytes, kept by triggers whatever changes a row; the number of the last change committed.
const char* const kSchema[] = {
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE, used INTEGER NOT NULL DEFAULT 0, "
    "device INTEGER, inode INTEGER, changed INTEGER, entries INTEGER, bytes INTEGER)",
    "CREATE INDEX folders_by_use ON folders(used)",
    "CREATE TABLE records(id INTEGER PRIMARY KEY, folder INTEGER NOT NULL, name BLOB NOT NULL, device INTEGER, "
    "inode INTEGER, size INTEGER, modified INTEGER, born INTEGER, changed INTEGER, renumbered INTEGER, format TEXT, "
    "time TEXT, color INTEGER, resolution INTEGER, file_size INTEGER, pages INTEGER, thumbnail BLOB, "
    "used INTEGER NOT NULL, checksum INTEGER)",
    "CREATE UNIQUE INDEX records_by_path ON records(folder, name)",
    "CREATE TABLE failures(id INTEGER PRIMARY KEY, folder INTEGER NOT NULL, name BLOB NOT NULL, device INTEGER, "
    "inode INTEGER, size INTEGER, modified INTEGER, born INTEGER, changed INTEGER, renumbered INTEGER, "
    "kind INTEGER, tries INTEGER, pause_end INTEGER, room_needed INTEGER, noted INTEGER NOT NULL, checksum INTEGER)",
    "CREATE UNIQUE INDEX failures_by_path ON failures(folder, name)",
    "CREATE INDEX failures_by_note ON failures(noted)",
    "CREATE TABLE totals(id INTEGER PRIMARY KEY, bytes INTEGER NOT NULL)",
    "CREATE TABLE state(id INTEGER PRIMARY KEY, committed INTEGER NOT NULL, checked INTEGER NOT NULL)",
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
    "INSERT INTO totals VALUES(1, 0), (2, 0)",
    "INSERT INTO state VALUES(1, 0, 0)",
};

// The objects of the schema, by name: a database of ours holds these and no others.
const char kSchemaObjects[] =
    "failure_added failure_changed failure_gone failures failures_by_note failures_by_path folders folders_by_use "
    "record_added record_changed record_gone records records_by_path state totals";

// recordOf reads these by position: id 0, name 1, the seven facts 2 to 8, format 9, and on to
// checksum 17. A column added or moved here moves the numbers there; the lookup by id appends
// folder after them, as column 18.
#define RECORD_COLUMNS                                                                                              \
    "id, name, device, inode, size, modified, born, changed, renumbered, format, time, color, resolution, "        \
    "file_size, pages, thumbnail, used, checksum"
// The first nine stand where they do in RECORD_COLUMNS, so both kinds of row read their name and
// facts alike; failureOf takes kind at 9 through checksum at 14.
#define FAILURE_COLUMNS                                                                                             \
    "id, name, device, inode, size, modified, born, changed, renumbered, kind, tries, pause_end, room_needed, "    \
    "noted, checksum"

// Indexed by Statement, so the order here has to be that of the enumeration. readRows also counts
// on each failures query standing two places after its records query. The puts update on conflict
// instead of replacing the row: its id stays, and the change trigger takes off the old cost, where
// a replace would skip the delete trigger unless recursive triggers are on.
const char* const kStatements[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT committed FROM state WHERE id = 1",
    "UPDATE state SET committed = ?1 WHERE id = 1",
    "SELECT checked FROM state WHERE id = 1",
    "UPDATE state SET checked = ?1 WHERE id = 1",
    "SELECT id FROM folders WHERE path = ?1",
    "INSERT INTO folders(path) VALUES(?1)",
    "DELETE FROM folders WHERE id = ?1 AND NOT EXISTS(SELECT 1 FROM records WHERE folder = ?1) "
    "AND NOT EXISTS(SELECT 1 FROM failures WHERE folder = ?1)",
    "SELECT " RECORD_COLUMNS " FROM records WHERE folder = ?1",
    "SELECT " RECORD_COLUMNS " FROM records WHERE folder = ?1 AND name = ?2",
    "SELECT " FAILURE_COLUMNS " FROM failures WHERE folder = ?1",
    "SELECT " FAILURE_COLUMNS " FROM failures WHERE folder = ?1 AND name = ?2",
    "INSERT INTO records(folder, name, device, inode, size, modified, born, changed, renumbered, format, time, color, "
    "resolution, file_size, pages, thumbnail, used, checksum) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
    "ON CONFLICT(folder, name) DO UPDATE SET device = ?3, inode = ?4, size = ?5, modified = ?6, born = ?7, "
    "changed = ?8, renumbered = ?9, format = ?10, time = ?11, color = ?12, resolution = ?13, file_size = ?14, "
    "pages = ?15, thumbnail = ?16, used = ?17, checksum = ?18",
    "DELETE FROM records WHERE folder = ?1 AND name = ?2",
    "INSERT INTO failures(folder, name, device, inode, size, modified, born, changed, renumbered, kind, tries, "
    "pause_end, room_needed, noted, checksum) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
    "ON CONFLICT(folder, name) DO UPDATE SET device = ?3, inode = ?4, size = ?5, modified = ?6, born = ?7, "
    "changed = ?8, renumbered = ?9, kind = ?10, tries = ?11, pause_end = ?12, room_needed = ?13, noted = ?14, "
    "checksum = ?15",
    "DELETE FROM failures WHERE folder = ?1 AND name = ?2",
    "UPDATE folders SET used = ?1 WHERE id = ?2",
    "SELECT " RECORD_COLUMNS ", folder FROM records WHERE id = ?1",
    "SELECT " FAILURE_COLUMNS ", folder FROM failures WHERE id = ?1",
    "DELETE FROM records WHERE id = ?1",
    "DELETE FROM failures WHERE id = ?1",
    // The records used longest ago: those of the folder used longest ago that holds any, the oldest put first.
    "SELECT id, folder FROM records WHERE folder = (SELECT id FROM folders WHERE "
    "EXISTS(SELECT 1 FROM records WHERE records.folder = folders.id) ORDER BY used LIMIT 1) ORDER BY used LIMIT 64",
    "SELECT id, folder FROM failures ORDER BY noted LIMIT 64",
    "SELECT bytes FROM totals WHERE id = ?1",
    "SELECT max(used) FROM folders",
    "SELECT max(noted) FROM failures",
    // The folders in a folder (their paths between the folder's with a slash and with the slash's next byte).
    "SELECT path, device, inode, changed, entries, bytes FROM folders WHERE path > ?1 AND path < ?2 "
    "AND entries IS NOT NULL",
    "UPDATE folders SET device = ?2, inode = ?3, changed = ?4, entries = ?5, bytes = ?6 WHERE path = ?1",
    "DELETE FROM records",
    "DELETE FROM failures",
    "DELETE FROM folders",
    "SELECT path FROM folders WHERE id = ?1",
};

// Stands for a NULL modified time in what timeOrNone returns, so that 0, the epoch itself, stays a
// time like others.
constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

// The fields of a row as they are read: each of its type and within its bounds, else the row is bad.
class Row {
public:
    // Borrows the statement, which has to stand on a row: the getters read from it directly, so it
    // may be stepped or reset only once they are done.
    explicit Row(sqlite3_stmt* s)
        : m_s(s)
    {
    }
    // One bad field makes this false for good, so a caller reads the whole row first and asks once
    // at the end.
    bool ok() const { return m_ok; }
    qint64 integer(int column)
    {
        // The type is asked before the value, since SQLite would turn a text or a NULL into a
        // number without complaint. A NULL therefore makes the row bad here; columns that may be
        // NULL go through timeOrNone.
        if (sqlite3_column_type(m_s, column) != SQLITE_INTEGER)
            m_ok = false;
        return sqlite3_column_int64(m_s, column);
    }
    // The bounds are checked on the 64-bit value, before the cast could wrap it: 3000000000 is
    // above 2147483647 and makes the row bad. least raises the lower bound, as for a page count,
    // which must be 1 or more.
    qint32 int32(int column, qint64 least = std::numeric_limits<qint32>::min())
    {
        const qint64 v = integer(column);
        if (v < least || v > std::numeric_limits<qint32>::max())
            m_ok = false;
        return static_cast<qint32>(v);
    }
    qint64 timeOrNone(int column)
    {
        // Only NULL means no time; a value of another type still goes through integer and makes
        // the row bad.
        return sqlite3_column_type(m_s, column) == SQLITE_NULL ? kNoTime : integer(column);
    }
    QByteArray blob(int column, int most)
    {
        if (sqlite3_column_type(m_s, column) != SQLITE_BLOB) {
            m_ok = false;
            return QByteArray();
        }
        // The pointer is SQLite's and holds only until the statement moves on, so the bytes are
        // copied into the array returned. The size is asked after the pointer, the order SQLite
        // wants, as fetching the value may convert it.
        const void* data = sqlite3_column_blob(m_s, column);
        const int size = sqlite3_column_bytes(m_s, column);
        if (size > most) {
            m_ok = false;
            return QByteArray();
        }
        return QByteArray(static_cast<const char*>(data), size);
    }
    QString text(int column)
    {
        if (sqlite3_column_type(m_s, column) != SQLITE_TEXT) {
            m_ok = false;
            return QString();
        }
        const char* data = reinterpret_cast<const char*>(sqlite3_column_text(m_s, column));
        const int size = sqlite3_column_bytes(m_s, column);
        const QByteArray utf8(data, size);
        const QString text = QString::fromUtf8(utf8);
        // Turning the text back to UTF-8 finds bytes that were not valid: a lone 0xFF is read as
        // U+FFFD, which is written as three other bytes, so the two differ. The bound counts UTF-8
        // bytes, not characters.
        if (size > kMostShortText || utf8.contains('\0') || text.toUtf8() != utf8)
            m_ok = false;
        return text;
    }
    // The facts in the columns from first on: device, inode, size, modified, born, changed, renumbered.
    FileFacts facts(int first)
    {
        FileFacts f;
        // SQLite's integers are signed. An inode number with its top bit set is stored as a
        // negative one by bindFacts, and this cast brings the same number back.
        f.device = static_cast<dev_t>(integer(first));
        f.inode = static_cast<ino_t>(integer(first + 1));
        f.size = integer(first + 2);
        // A time of none leaves f.modified invalid, which is what bindFacts turns into NULL again.
        const qint64 modified = timeOrNone(first + 3);
        if (modified != kNoTime)
            f.modified = QDateTime::fromMSecsSinceEpoch(modified, Qt::UTC);
        f.bornNs = integer(first + 4);
        f.changedNs = integer(first + 5);
        // Held to 0 or 1, the two values bindFacts writes; a 2 makes the row bad instead of being
        // read as true or false.
        const qint64 renumbered = integer(first + 6);
        if (renumbered != 0 && renumbered != 1)
            m_ok = false;
        f.renumbered = renumbered == 1;
        return f;
    }

private:
    sqlite3_stmt* m_s;
    bool m_ok = true;
};

// SQLite takes a copy of its own (SQLITE_TRANSIENT), so a temporary may be passed, as applyContent
// does with the path it joins. Row::blob refuses a NULL, hence the pointer to something even for
// no bytes.
void bindBytes(sqlite3_stmt* s, int at, const QByteArray& bytes)
{
    // A zero-length blob, never NULL.
    sqlite3_bind_blob(s, at, bytes.isEmpty() ? "" : bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
}

void bindText(sqlite3_stmt* s, int at, const QString& text)
{
    // This array is gone when the function returns, while the statement is stepped later: the copy
    // SQLITE_TRANSIENT asks for is needed. An empty string stays a text of length 0, as Row::text
    // takes no NULL.
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(s, at, utf8.isEmpty() ? "" : utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

// Binds the facts to the parameters from first on, in the order of Row::facts.
void bindFacts(sqlite3_stmt* s, int first, const FileFacts& f)
{
    // Seven parameters are taken: with first 3 they are 3 to 9, and the callers go on at 10.
    sqlite3_bind_int64(s, first, static_cast<sqlite3_int64>(f.device));
    sqlite3_bind_int64(s, first + 1, static_cast<sqlite3_int64>(f.inode));
    sqlite3_bind_int64(s, first + 2, f.size);
    // An invalid time has no milliseconds to store, so it goes in as NULL, apart from a true 0.
    if (f.modified.isValid())
        sqlite3_bind_int64(s, first + 3, f.modified.toMSecsSinceEpoch());
    else
        sqlite3_bind_null(s, first + 3);
    sqlite3_bind_int64(s, first + 4, f.bornNs);
    sqlite3_bind_int64(s, first + 5, f.changedNs);
    sqlite3_bind_int64(s, first + 6, f.renumbered ? 1 : 0);
}

// A record row (RECORD_COLUMNS) of folder; false when it is bad.
bool recordOf(sqlite3_stmt* s, const QByteArray& folder, QByteArray* name, FileRecords::Record* record)
{
    // The fields are read without a look at each, and judged together below. When the answer is
    // false, name and record may be partly filled and are not to be used.
    Row row(s);
    *name = row.blob(1, kMostPathBytes);
    record->facts = row.facts(2);
    _tag_TScanileInfo& info = record->info;
    info.strFormat = row.text(9);
    info.strTime = row.text(10);
    info.nColorType = row.int32(11);
    info.nResolution = row.int32(12);
    // A size may be 0 but not negative, while a record has at least one page.
    info.nFileSize = row.int32(13, 0);
    info.nPageCount = row.int32(14, 1);
    record->thumbnail = row.blob(15, kMostThumbnailBytes);
    record->used = static_cast<quint64>(row.integer(16));
    const qint64 checksum = row.integer(17);
    // The checksum covers the folder's path and the name beside the record, so a row that has come
    // under another folder or name is found bad although its fields are whole.
    if (!row.ok() || !nameKept(folder, *name) || !recordKept(*record) ||
        checksum != recordChecksum(folder, *name, *record))
        return false;
    // The path is no column of its own: it is put together from the folder and the name, and only
    // for a row found good.
    info.strFilePath = pathOf(folder, *name);
    return true;
}

// The counterpart of recordOf for FAILURE_COLUMNS, with the same rule: on false, what was filled
// in is not to be used.
bool failureOf(sqlite3_stmt* s, const QByteArray& folder, QByteArray* name, KeptFailure* failure)
{
    Row row(s);
    *name = row.blob(1, kMostPathBytes);
    failure->facts = row.facts(2);
    // Two flags share this column as bits. Values below 0 or above both bits together are refused
    // at the end.
    const qint64 kind = row.integer(9);
    failure->own = (kind & kFailureOwn) != 0;
    failure->room = (kind & kFailureRoom) != 0;
    failure->tries = row.int32(10, 0);
    failure->pauseEndSecs = row.integer(11);
    failure->roomNeeded = row.integer(12);
    // The value is not kept, but reading it still checks that the column holds an integer.
    row.integer(13);
    const qint64 checksum = row.integer(14);
    return row.ok() && kind >= 0 && kind <= (kFailureOwn | kFailureRoom) && nameKept(folder, *name) &&
           failureKept(*failure) && checksum == failureChecksum(folder, *name, *failure);
}

}  // namespace

Database::~Database()
{
    close();
}

bool Database::open(const QByteArray& path, bool writer, Outcome* outcome)
{
    // Lets one object be opened again: the statements prepared on the earlier connection go with
    // it.
    close();
    // Without SQLITE_OPEN_CREATE a path with no file fails instead of making one, so the file has
    // to be there first, even if empty. A symbolic link is refused. With NOMUTEX the connection
    // has no lock of its own: two threads may not use it at the same time.
    const int flags = (writer ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int code = sqlite3_open_v2(path.constData(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) {
        *outcome = outcomeOf(code);
        // SQLite mostly hands out a connection even when opening fails, and it has to be closed as
        // well. From then on error() can only say that none is open; the reason is in outcome.
        close();
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // The writer waits a moment for a lock (none but a reader's recovery takes one); a reader longer.
    sqlite3_busy_timeout(m_db, writer ? 1000 : 5000);
    *outcome = Outcome::Done;
    return true;
}

void Database::close()
{
    // Statements go before their connection: sqlite3_close_v2 would otherwise keep it alive until
    // the last of them is finalized. Finalizing or closing a null pointer does nothing, so close
    // may run twice, or on an object that was not opened.
    for (sqlite3_stmt*& s : m_statements) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    // The next write reads the stamp anew, since another database may be opened by then.
    m_stampKnown = false;
}

QString Database::error() const
{
    return m_db == nullptr ? QStringLiteral("not open") : QString::fromUtf8(sqlite3_errmsg(m_db));
}

Outcome Database::outcomeOf(int code) const
{
    // Extended codes carry the basic one in their low byte: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR. The cases below thus hold for the whole family of each code.
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return Outcome::Done;
    case SQLITE_FULL:
        return Outcome::NoRoom;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    // SQLite prepares a statement again by itself when the schema has changed, so this code comes
    // through only when that did not help.
    case SQLITE_SCHEMA:
        return Outcome::Damaged;
    // A lock not obtained, an interrupt or a disk error says nothing against the content, so it is
    // kept apart from Damaged.
    default:
        return Outcome::Failed;
    }
}

// Prepares a statement at its first use and keeps it until close; null when no database is open or
// the SQL does not fit the schema.
sqlite3_stmt* Database::statement(Statement which)
{
    sqlite3_stmt*& s = m_statements[which];
    if (s == nullptr && m_db != nullptr)
        sqlite3_prepare_v3(m_db, kStatements[which], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (s != nullptr) {
        // Each call starts the statement afresh, without its earlier parameters. Asking for one
        // that is still being stepped would restart it, so code run in the middle of a row has to
        // use other statements, as folderPathOf does for dropBad.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    return s;
}

Outcome Database::run(sqlite3_stmt* s)
{
    // A statement that could not be prepared is taken as a schema that is not ours.
    if (s == nullptr)
        return Outcome::Damaged;
    int code = SQLITE_ROW;
    while (code == SQLITE_ROW)
        code = sqlite3_step(s);
    const Outcome outcome = outcomeOf(code);
    // Ends the statement at once, so that it holds no read open when the transaction is to be
    // committed. The outcome was taken before.
    sqlite3_reset(s);
    return outcome;
}

// Reads one number. For Total, otherwise is not a fallback alone but also the id of the row to
// read.
qint64 Database::single(Statement which, qint64 otherwise)
{
    sqlite3_stmt* s = statement(which);
    if (s == nullptr)
        return otherwise;
    if (which == Total)
        sqlite3_bind_int64(s, 1, otherwise);
    // max() over a table without rows gives NULL, which counts as 0 here. A total that is missing
    // or no integer gives -1 instead, since 0 is a true total; prepareSchema looks for that.
    const qint64 v = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) == SQLITE_INTEGER
        ? sqlite3_column_int64(s, 0)
        : (which == Total ? -1 : 0);
    sqlite3_reset(s);
    return v;
}

int Database::pageSize()
{
    sqlite3_stmt* s = nullptr;
    int size = 4096;
    if (sqlite3_prepare_v2(m_db, "PRAGMA page_size", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        size = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return size > 0 ? size : 4096;
}

// Sorts what it finds into three: an empty database, which gets the schema; one of ours, with the
// expected marks and objects; and others, which are Damaged. It sets the log's mode and may create
// tables, so it needs a connection opened for writing.
Outcome Database::prepareSchema()
{
    // Reading the header tells a file that is no database; our marks tell a schema of another kind.
    sqlite3_stmt* s = nullptr;
    // The names come sorted and joined by spaces, the form of kSchemaObjects. SQLite's own
    // objects, such as the index behind the UNIQUE path, begin with sqlite_ and are left out.
    int code = sqlite3_prepare_v2(m_db, "SELECT group_concat(name, ' ') FROM "
                                        "(SELECT name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY name)",
                                  -1, &s, nullptr);
    QString objects;
    // An aggregate gives one row even over nothing: for a database without objects its value is
    // NULL, which becomes an empty string. A result other than a row is thus an error, and code
    // still holds it below.
    if (code == SQLITE_OK && (code = sqlite3_step(s)) == SQLITE_ROW)
        objects = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    if (code != SQLITE_ROW)
        return outcomeOf(code);
    int application = 0;
    int version = 0;
    if (sqlite3_prepare_v2(m_db, "SELECT * FROM pragma_application_id, pragma_user_version", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        application = sqlite3_column_int(s, 0);
        version = sqlite3_column_int(s, 1);
    }
    sqlite3_finalize(s);
    // A kill while the schema was made leaves an empty database: it is made again.
    const bool empty = objects.isEmpty() && application == 0 && version == 0;
    // All three have to agree. A database with no objects but a mark set is not empty either, and
    // is refused here.
    if (!empty && (application != kApplicationId || version != kSchemaVersion || objects != kSchemaObjects))
        return Outcome::Damaged;
    // Pages that hold several records of a few kilobytes each, so that the store takes little more on disk than its
    // budget counts: set before anything is written, the log's mode included.
    if (empty) {
        const QByteArray size = "PRAGMA page_size=" + QByteArray::number(kPageBytes);
        code = sqlite3_exec(m_db, size.constData(), nullptr, nullptr, nullptr);
        if (code != SQLITE_OK)
            return outcomeOf(code);
    }
    // In WAL mode readers go on while the writer commits. With synchronous NORMAL a power cut may
    // lose the last commits but does not tear the database. The size limit cuts the log file back
    // to 4 MiB when it is used again from its start.
    code = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                              "PRAGMA journal_size_limit=4194304; PRAGMA foreign_keys=OFF",
                        nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return outcomeOf(code);
    if (empty) {
        // Tables, first rows and both marks go into one transaction. The marks are in the
        // database's header and roll back with the rest, so a run cut short leaves the empty state
        // tested above.
        QString sql = QStringLiteral("BEGIN IMMEDIATE;");
        for (const char* part : kSchema)
            sql += QString::fromLatin1(part) + QLatin1Char(';');
        sql += QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2; COMMIT;")
                   .arg(kApplicationId)
                   .arg(kSchemaVersion);
        code = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            // sqlite3_exec stops at the first error and may leave the transaction open. The answer
            // comes from the code saved before, not from this rollback.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return outcomeOf(code);
        }
    }
    // Every statement prepares on the schema, and its totals and state are there.
    for (int i = 0; i < StatementCount; ++i) {
        if (statement(static_cast<Statement>(i)) == nullptr)
            return Outcome::Damaged;
    }
    if (totalBytes(1) < 0 || totalBytes(2) < 0 || single(Committed, -1) < 0)
        return Outcome::Damaged;
    return Outcome::Done;
}

// which is the row of totals: 1 for records, 2 for failures, as the triggers write them.
qint64 Database::totalBytes(int which)
{
    return single(Total, which);
}

qint64 Database::checkedAt()
{
    return single(Checked, 0);
}

quint64 Database::committed()
{
    // A negative number is raised to 0 before the cast, which would make of -1 the largest number
    // there is.
    return static_cast<quint64>(qMax<qint64>(single(Committed, 0), 0));
}

// An id of 0 with the outcome Done means that the folder has no row and add was not set; callers
// look at both.
qint64 Database::folderId(const QByteArray& folder, bool add, Outcome* outcome)
{
    sqlite3_stmt* s = statement(FolderId);
    if (s == nullptr) {
        *outcome = Outcome::Damaged;
        return 0;
    }
    bindBytes(s, 1, folder);
    const int code = sqlite3_step(s);
    const qint64 id = code == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    *outcome = code == SQLITE_ROW || code == SQLITE_DONE ? Outcome::Done : outcomeOf(code);
    if (id > 0 || !add || *outcome != Outcome::Done)
        return id;
    s = statement(AddFolder);
    bindBytes(s, 1, folder);
    *outcome = run(s);
    // The id is that of the row just inserted, so no other insert may come between.
    return *outcome == Outcome::Done ? sqlite3_last_insert_rowid(m_db) : 0;
}

Outcome Database::readRows(Statement rowsOf, const QByteArray& folder, const QByteArray& name, FolderRows* rows)
{
    // One transaction around the reads: the change number, the rows and the subfolders are of the
    // same moment, even if the writer commits in between.
    Outcome outcome = run(statement(Begin));
    if (outcome != Outcome::Done)
        return outcome;
    rows->committed = committed();
    const qint64 id = folderId(folder, false, &outcome);
    // First records, then failures. A folder without a row has neither, and both passes are
    // skipped.
    for (int pass = 0; pass < 2 && id > 0 && outcome == Outcome::Done; ++pass) {
        const bool failures = pass == 1;
        sqlite3_stmt* s = statement(failures ? static_cast<Statement>(rowsOf + 2) : rowsOf);
        if (s == nullptr) {
            outcome = Outcome::Damaged;
            break;
        }
        sqlite3_bind_int64(s, 1, id);
        // The queries for a whole folder have no second parameter. In the second pass this binds
        // the name for the failure as well.
        if (rowsOf == RecordOf)
            bindBytes(s, 2, name);
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(s)) == SQLITE_ROW) {
            QByteArray rowName;
            FileRecords::Record record;
            KeptFailure failure;
            // A bad row does not end the read: its id is noted, and write can be given such ids to
            // drop.
            if (!failures && recordOf(s, folder, &rowName, &record))
                rows->records.insert(rowName, record);
            else if (failures && failureOf(s, folder, &rowName, &failure))
                rows->failures.insert(rowName, failure);
            else
                (failures ? rows->badFailures : rows->badRecords).insert(sqlite3_column_int64(s, 0));
        }
        outcome = outcomeOf(code);
        sqlite3_reset(s);
    }
    // Only a read of a whole folder takes these, and it does so even when the folder has no row of
    // its own, since folders in it may have one.
    if (outcome == Outcome::Done && rowsOf == RecordsOf)
        outcome = readSubfolders(folder, rows);
    const Outcome ended = run(statement(outcome == Outcome::Done ? Commit : Rollback));
    // The first failure is the one reported, not how the rollback went.
    return outcome == Outcome::Done ? ended : outcome;
}

Outcome Database::readSubfolders(const QByteArray& folder, FolderRows* rows)
{
    sqlite3_stmt* s = statement(SubfoldersOf);
    if (s == nullptr)
        return Outcome::Damaged;
    const QByteArray from = folder + '/';
    QByteArray below = from;
    // The byte after the slash is '0'. For the folder /a the range runs from /a/ to /a0: it holds
    // /a/b and /a/b/c but not /ab, and the index on path finds it without reading the other
    // folders.
    below[below.size() - 1] = '/' + 1;
    bindBytes(s, 1, from);
    bindBytes(s, 2, below);
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(s)) == SQLITE_ROW) {
        Row row(s);
        const QByteArray path = row.blob(0, kMostPathBytes);
        FolderContent content;
        content.device = static_cast<dev_t>(row.integer(1));
        content.inode = static_cast<ino_t>(row.integer(2));
        content.changedNs = row.integer(3);
        content.entries = row.int32(4, 0);
        content.bytes = row.integer(5);
        // A folder deeper down, or a row out of its bounds, is no folder of this one's.
        const QByteArray name = path.mid(from.size());
        // For /a, the path /a/b/c leaves the name b/c, which is skipped for its slash. Rows that
        // fail a test are passed over without being noted as bad.
        if (row.ok() && path.startsWith(from) && !name.contains('/') && nameKept(folder, name) && contentKept(content))
            rows->subfolders.insert(name, content);
    }
    sqlite3_reset(s);
    return outcomeOf(code);
}

Outcome Database::read(const QByteArray& folder, FolderRows* rows)
{
    return readRows(RecordsOf, folder, QByteArray(), rows);
}

// Reads the record and the failure of a single file; its folder's subfolders are left out.
Outcome Database::readOne(const PathKey& key, FolderRows* rows)
{
    return readRows(RecordOf, key.folder, key.name, rows);
}

Outcome Database::write(const Batch& batch, const Budgets& budgets)
{
    if (!m_stampKnown) {
        // Stamps order uses and notes without a clock, going on from the highest stored: with 12
        // among the folders and 15 among the failures, the next is 16. Records need no look, as a
        // put gives its folder the same stamp. After a failed write the stamps used are simply
        // skipped.
        m_stamp = static_cast<quint64>(qMax(single(LastUse, 0), single(LastNote, 0)));
        m_stampKnown = true;
    }
    // Takes the write lock at the start, so that a wait for another connection ends here, before
    // anything has changed.
    Outcome outcome = run(statement(BeginWrite));
    if (outcome != Outcome::Done)
        return outcome;
    outcome = apply(batch);
    // The budgets are applied after the changes and in the same transaction, so what is committed
    // is within them; rows just put count too.
    if (outcome == Outcome::Done)
        outcome = keepWithin(budgets);
    // 0 leaves the stored value as it is.
    if (outcome == Outcome::Done && batch.checked != 0) {
        sqlite3_stmt* s = statement(SetChecked);
        sqlite3_bind_int64(s, 1, batch.checked);
        outcome = run(s);
    }
    // The change number is committed together with the rows it stands for, so a reader that sees
    // upTo sees those changes too.
    if (outcome == Outcome::Done) {
        sqlite3_stmt* s = statement(SetCommitted);
        sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(batch.upTo));
        outcome = run(s);
    }
    if (outcome == Outcome::Done)
        outcome = run(statement(Commit));
    // A statement that failed for room may have ended the transaction itself.
    if (outcome != Outcome::Done && sqlite3_get_autocommit(m_db) == 0)
        run(statement(Rollback));
    return outcome;
}

Outcome Database::apply(const Batch& batch)
{
    // Clearing comes first, so that the puts of the same batch outlive it.
    Outcome outcome = batch.clear ? clearAll() : Outcome::Done;
    if (outcome == Outcome::Done)
        outcome = dropBad(batch.badRecords, false);
    if (outcome == Outcome::Done)
        outcome = dropBad(batch.badFailures, true);
    // Folders that lost a row are only gathered here and looked at last: a later change of the
    // batch may fill one again.
    QSet<qint64> emptied;
    for (size_t i = 0; i < batch.records.size() && outcome == Outcome::Done; ++i) {
        const RecordChange& change = batch.records[i];
        // Only a put may add the folder. A removal in a folder without a row gets 0 and has
        // nothing to do.
        const qint64 folder = folderId(change.key.folder, change.put, &outcome);
        if (folder > 0 && outcome == Outcome::Done)
            outcome = applyRecord(change, folder);
        if (!change.put && folder > 0)
            emptied.insert(folder);
    }
    for (size_t i = 0; i < batch.failures.size() && outcome == Outcome::Done; ++i) {
        const FailureChange& change = batch.failures[i];
        const qint64 folder = folderId(change.key.folder, change.put, &outcome);
        if (folder > 0 && outcome == Outcome::Done)
            outcome = applyFailure(change, folder);
        if (!change.put && folder > 0)
            emptied.insert(folder);
    }
    for (auto touched = batch.touched.constBegin(); touched != batch.touched.constEnd() && outcome == Outcome::Done;
         ++touched) {
        const qint64 folder = folderId(*touched, false, &outcome);
        if (folder <= 0 || outcome != Outcome::Done)
            continue;
        // Each folder gets a stamp of its own, so those visited in one batch still have an order
        // among them.
        ++m_stamp;
        outcome = touchFolder(folder);
    }
    // After the records and failures, because a content is kept only where the folder's row
    // exists, and a put above may just have made it.
    for (size_t i = 0; i < batch.contents.size() && outcome == Outcome::Done; ++i)
        outcome = applyContent(batch.contents[i]);
    return outcome == Outcome::Done ? dropEmptyFolders(emptied) : outcome;
}

Outcome Database::applyContent(const ContentChange& change)
{
    // Kept only on a folder's row the store has for its records: a folder of nothing recorded is counted again.
    sqlite3_stmt* s = statement(PutContent);
    if (s == nullptr)
        return Outcome::Damaged;
    // The key names a folder within its parent; joined by a slash, the two are the path of its own
    // row. When no row matches, the update changes nothing and still counts as Done.
    bindBytes(s, 1, change.key.folder + '/' + change.key.name);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(change.content.device));
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(change.content.inode));
    sqlite3_bind_int64(s, 4, change.content.changedNs);
    sqlite3_bind_int64(s, 5, change.content.entries);
    sqlite3_bind_int64(s, 6, change.content.bytes);
    return run(s);
}

Outcome Database::applyRecord(const RecordChange& change, qint64 folder)
{
    sqlite3_stmt* s = statement(change.put ? PutRecord : RemoveRecord);
    if (s == nullptr)
        return Outcome::Damaged;
    // Folder and name are parameters 1 and 2 in the put and in the removal, so both are bound
    // before the two part.
    sqlite3_bind_int64(s, 1, folder);
    bindBytes(s, 2, change.key.name);
    if (change.put) {
        const FileRecords::Record& r = change.record;
        bindFacts(s, 3, r.facts);
        bindText(s, 10, r.info.strFormat);
        bindText(s, 11, r.info.strTime);
        sqlite3_bind_int64(s, 12, r.info.nColorType);
        sqlite3_bind_int64(s, 13, r.info.nResolution);
        sqlite3_bind_int64(s, 14, r.info.nFileSize);
        sqlite3_bind_int64(s, 15, r.info.nPageCount);
        bindBytes(s, 16, r.thumbnail);
        // The stamp is a new one; the used the record came with is not written.
        sqlite3_bind_int64(s, 17, static_cast<sqlite3_int64>(++m_stamp));
        sqlite3_bind_int64(s, 18, recordChecksum(change.key.folder, change.key.name, r));
    }
    const Outcome outcome = run(s);
    // A put counts as a use of the folder, under the same stamp as the row. A removal does not.
    return outcome == Outcome::Done && change.put ? touchFolder(folder) : outcome;
}

// Writes the stamp as it stands. Callers raise it first, so that a record and its folder can share
// one.
Outcome Database::touchFolder(qint64 folder)
{
    sqlite3_stmt* s = statement(TouchFolder);
    if (s == nullptr)
        return Outcome::Damaged;
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(m_stamp));
    sqlite3_bind_int64(s, 2, folder);
    return run(s);
}

Outcome Database::applyFailure(const FailureChange& change, qint64 folder)
{
    sqlite3_stmt* s = statement(change.put ? PutFailure : RemoveFailure);
    if (s == nullptr)
        return Outcome::Damaged;
    sqlite3_bind_int64(s, 1, folder);
    bindBytes(s, 2, change.key.name);
    if (change.put) {
        const KeptFailure& f = change.failure;
        bindFacts(s, 3, f.facts);
        sqlite3_bind_int64(s, 10, (f.own ? kFailureOwn : 0) | (f.room ? kFailureRoom : 0));
        sqlite3_bind_int64(s, 11, f.tries);
        sqlite3_bind_int64(s, 12, f.pauseEndSecs);
        sqlite3_bind_int64(s, 13, f.roomNeeded);
        // The note's stamp alone decides which failures go first, so unlike a record a failure
        // does not touch its folder.
        sqlite3_bind_int64(s, 14, static_cast<sqlite3_int64>(++m_stamp));
        sqlite3_bind_int64(s, 15, failureChecksum(change.key.folder, change.key.name, f));
    }
    return run(s);
}

Outcome Database::dropBad(const QSet<qint64>& ids, bool failures)
{
    // A row a read found bad goes while it still is bad: a write since may have put a whole one in its place.
    QSet<qint64> emptied;
    for (qint64 id : ids) {
        sqlite3_stmt* s = statement(failures ? FailureById : RecordById);
        if (s == nullptr)
            return Outcome::Damaged;
        sqlite3_bind_int64(s, 1, id);
        const int code = sqlite3_step(s);
        bool bad = false;
        qint64 folder = 0;
        if (code == SQLITE_ROW) {
            // Both queries put folder last, after columns of differing number: it is column 18 for
            // a record and 15 for a failure.
            const int folderColumn = sqlite3_column_count(s) - 1;
            folder = sqlite3_column_int64(s, folderColumn);
            // The checksum is over the folder's path, so the row cannot be judged without it. The
            // lookup is another statement and leaves the one standing on the row alone.
            const QByteArray folderPath = folderPathOf(folder);
            QByteArray name;
            FileRecords::Record record;
            KeptFailure failure;
            bad = !folderKept(folderPath) || (failures ? !failureOf(s, folderPath, &name, &failure)
                                                        : !recordOf(s, folderPath, &name, &record));
        }
        // The row is judged and its folder copied, so the read ends before the delete below
        // changes the table.
        sqlite3_reset(s);
        // No row under the id is fine: it went since the read, and bad is still false.
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            return outcomeOf(code);
        if (!bad)
            continue;
        s = statement(failures ? DropFailureById : DropRecordById);
        sqlite3_bind_int64(s, 1, id);
        const Outcome outcome = run(s);
        if (outcome != Outcome::Done)
            return outcome;
        emptied.insert(folder);
    }
    return dropEmptyFolders(emptied);
}

// Empty when the folder has no row or its path is no blob.
QByteArray Database::folderPathOf(qint64 id)
{
    sqlite3_stmt* s = statement(FolderPath);
    QByteArray path;
    if (s == nullptr)
        return path;
    sqlite3_bind_int64(s, 1, id);
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) == SQLITE_BLOB)
        path = QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    sqlite3_reset(s);
    return path;
}

Outcome Database::clearAll()
{
    // Folders go last: the delete triggers of the other two look up their paths to take the same
    // cost off the totals that was added.
    for (Statement s : {ClearRecords, ClearFailures, ClearFolders}) {
        const Outcome outcome = run(statement(s));
        if (outcome != Outcome::Done)
            return outcome;
    }
    return Outcome::Done;
}

// Records and failures have budgets of their own, so many failures do not push out records. Rows 1
// and 2 of totals are the ones compared.
Outcome Database::keepWithin(const Budgets& budgets)
{
    QSet<qint64> emptied;
    Outcome outcome = dropOldest(OldestRecords, DropRecordById, 1, budgets.records, &emptied);
    if (outcome == Outcome::Done)
        outcome = dropOldest(OldestFailures, DropFailureById, 2, budgets.failures, &emptied);
    return outcome == Outcome::Done ? dropEmptyFolders(emptied) : outcome;
}

Outcome Database::dropOldest(Statement oldest, Statement drop, int which, qint64 budget, QSet<qint64>* folders)
{
    // A round takes at most 64 rows, and records of one folder only. The next round asks again,
    // and the query passes over folders that hold no record any more, so their rows may stay until
    // the end.
    while (totalBytes(which) > budget) {
        sqlite3_stmt* s = statement(oldest);
        if (s == nullptr)
            return Outcome::Damaged;
        // The ids are gathered and the query is reset before the first delete, as a query's
        // results are not defined while rows it has yet to reach are deleted.
        std::vector<std::pair<qint64, qint64>> rows;
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(s)) == SQLITE_ROW)
            rows.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1));
        sqlite3_reset(s);
        if (code != SQLITE_DONE)
            return outcomeOf(code);
        // Nothing left to drop: the total counts rows no more.
        if (rows.empty())
            return Outcome::Done;
        // The total is read again before each delete, the triggers having lowered it. With a total
        // of 1000, a budget of 900 and rows of 60, it goes to 940, then to 880, and stops after
        // two.
        for (size_t i = 0; i < rows.size() && totalBytes(which) > budget; ++i) {
            sqlite3_stmt* d = statement(drop);
            sqlite3_bind_int64(d, 1, rows[i].first);
            const Outcome outcome = run(d);
            if (outcome != Outcome::Done)
                return outcome;
            folders->insert(rows[i].second);
        }
    }
    return Outcome::Done;
}

// The ids are only candidates: the statement itself deletes a folder only when neither a record
// nor a failure is left in it. What was kept of the folder's content goes with its row.
Outcome Database::dropEmptyFolders(const QSet<qint64>& folders)
{
    for (qint64 folder : folders) {
        sqlite3_stmt* s = statement(DropFolder);
        sqlite3_bind_int64(s, 1, folder);
        const Outcome outcome = run(s);
        if (outcome != Outcome::Done)
            return outcome;
    }
    return Outcome::Done;
}

Outcome Database::quickCheck(QString* found)
{
    sqlite3_stmt* s = nullptr;
    int code = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &s, nullptr);
    QStringList lines;
    // SQLITE_OK from preparing lets the loop begin, and SQLITE_ROW keeps it going. Four lines are
    // kept as a sample, but the check runs to its end.
    while (code == SQLITE_OK || code == SQLITE_ROW) {
        code = sqlite3_step(s);
        if (code == SQLITE_ROW && lines.size() < 4)
            lines.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
    }
    sqlite3_finalize(s);
    *found = lines.join(QStringLiteral("; "));
    // A check that was interrupted or met a lock has judged nothing, so it is Failed and not
    // Damaged.
    if (code != SQLITE_DONE)
        return outcomeOf(code) == Outcome::Damaged ? Outcome::Damaged : Outcome::Failed;
    // A sound database gives the single row ok; other lines are the faults found.
    return lines == QStringList({QStringLiteral("ok")}) ? Outcome::Done : Outcome::Damaged;
}

void Database::interrupt()
{
    // SQLite lets another thread call this while a statement runs, as long as the connection is
    // not closed meanwhile. The statement stops with SQLITE_INTERRUPT, which outcomeOf gives as
    // Failed.
    if (m_db != nullptr)
        sqlite3_interrupt(m_db);
}

}  // namespace records
