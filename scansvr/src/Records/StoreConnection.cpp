// One connection to the records store's SQLite database.
#include "Records/StoreConnection.h"

#include <sqlite3.h>

#include <QStringList>

#include "Document/FileIdentity.h"
#include "Records/StoreGuard.h"
#include "Records/StoreSchema.h"
#include "Records/StoreStatement.h"

namespace store {

using Rc = RecordColumn;
using Fc = FailureColumn;
using Dc = FolderColumn;

// The statements of a connection, each by its name.
struct Statements {
    explicit Statements(Connection& c)
        : begin(c, "BEGIN")
        , beginWrite(c, "BEGIN IMMEDIATE")
        , commit(c, "COMMIT")
        , rollback(c, "ROLLBACK")
        , committed(c, "SELECT committed FROM state WHERE id = 1")
        , setCommitted(c, "UPDATE state SET committed = ?1 WHERE id = 1")
        , checked(c, "SELECT checked FROM state WHERE id = 1")
        , setChecked(c, "UPDATE state SET checked = ?1 WHERE id = 1")
        , total(c, "SELECT bytes FROM totals WHERE id = ?1")
        , folderId(c, "SELECT id FROM folders WHERE path = ?1")
        , addFolder(c, "INSERT INTO folders(path) VALUES(?1)")
        , dropFolder(c, "DELETE FROM folders WHERE id = ?1 AND NOT EXISTS(SELECT 1 FROM records WHERE folder = ?1) "
                        "AND NOT EXISTS(SELECT 1 FROM failures WHERE folder = ?1)")
        , folderPath(c, "SELECT path FROM folders WHERE id = ?1")
        , touchFolder(c, "UPDATE folders SET used = ?1 WHERE id = ?2")
        , lastUse(c, "SELECT max(used) FROM folders")
        , lastNote(c, "SELECT max(noted) FROM failures")
        , subfolder(c, "SELECT " + selectList(folders()) + " FROM folders WHERE path = ?1 AND entries IS NOT NULL")
        , foldersUnder(c, "SELECT " + selectList(folders()) +
                              " FROM folders WHERE path > ?1 AND path < ?2 AND entries IS NOT NULL LIMIT ?3")
        , putContent(c, "UPDATE folders SET device = ?2, inode = ?3, changed = ?4, entries = ?5, bytes = ?6 "
                        "WHERE path = ?1")
        , recordsInFolder(c, "SELECT " + selectList(records()) + " FROM records WHERE folder = ?1 LIMIT ?2")
        , recordByName(c, "SELECT " + selectList(records()) + " FROM records WHERE folder = ?1 AND name = ?2")
        , recordIdByName(c, "SELECT id FROM records WHERE folder = ?1 AND name = ?2")
        , recordById(c, "SELECT " + selectList(records()) + " FROM records WHERE id = ?1")
        , putRecord(c, upsert(records(), "folder, name"))
        , removeRecord(c, "DELETE FROM records WHERE folder = ?1 AND name = ?2")
        , dropRecord(c, "DELETE FROM records WHERE id = ?1")
        , failuresInFolder(c, "SELECT " + selectList(failures()) + " FROM failures WHERE folder = ?1 LIMIT ?2")
        , failureByName(c, "SELECT " + selectList(failures()) + " FROM failures WHERE folder = ?1 AND name = ?2")
        , failureIdByName(c, "SELECT id FROM failures WHERE folder = ?1 AND name = ?2")
        , failureById(c, "SELECT " + selectList(failures()) + " FROM failures WHERE id = ?1")
        , putFailure(c, upsert(failures(), "folder, name"))
        , removeFailure(c, "DELETE FROM failures WHERE folder = ?1 AND name = ?2")
        , dropFailure(c, "DELETE FROM failures WHERE id = ?1")
        // The records used longest ago: those of the folder used longest ago that holds any, the oldest put first.
        , oldestRecords(c, "SELECT id, folder FROM records WHERE folder = (SELECT id FROM folders WHERE "
                           "EXISTS(SELECT 1 FROM records WHERE records.folder = folders.id) ORDER BY used LIMIT 1) "
                           "ORDER BY used LIMIT 64")
        , oldestFailures(c, "SELECT id, folder FROM failures ORDER BY noted LIMIT 64")
    {
    }

    Statement begin, beginWrite, commit, rollback;
    Statement committed, setCommitted, checked, setChecked, total;
    Statement folderId, addFolder, dropFolder, folderPath, touchFolder, lastUse, lastNote, subfolder, foldersUnder;
    Statement putContent;
    Statement recordsInFolder, recordByName, recordIdByName, recordById, putRecord, removeRecord, dropRecord;
    Statement failuresInFolder, failureByName, failureIdByName, failureById, putFailure, removeFailure, dropFailure;
    Statement oldestRecords, oldestFailures;
};

namespace {

// The most bytes of any one value SQLite makes: a value past it is refused before it is brought into memory. Many
// times the largest the store writes (a thumbnail), so that a row a little past its bounds is still read, found bad
// and deleted alone.
constexpr int kMostValueBytes = 16 * kept::kMostThumbnailBytes;

// A record row (every column of the records, in order) under the key's folder; false when it is bad.
bool recordOf(sqlite3_stmt* s, const QByteArray& folder, kept::PathKey* key, FileRecord* record)
{
    Row row(s);
    key->folder = folder;
    key->name = row.blob(Rc::Name, kept::kMostPathBytes);
    record->facts = row.facts(Rc::Device);
    _tag_TScanileInfo& info = record->info;
    info.strFormat = row.text(Rc::Format, kept::kMostShortText);
    info.strTime = row.text(Rc::Time, kept::kMostShortText);
    info.nColorType = row.int32(Rc::Color, 0, kept::kMostColorType);
    info.nResolution = row.int32(Rc::Resolution, 0, kept::kMostResolution);
    info.nFileSize = row.int32(Rc::FileSize, 0);
    info.nPageCount = row.int32(Rc::Pages, 1, kept::kMostPages);
    record->thumbnail = row.blob(Rc::Thumbnail, kept::kMostThumbnailBytes);
    record->used = static_cast<quint64>(row.integer(Rc::Used, 0));
    const qint64 checksum = row.integer(Rc::Checksum);
    if (!row.ok() || !kept::nameKept(folder, key->name) || !kept::recordKept(*record) ||
        checksum != kept::recordChecksum(*key, *record))
        return false;
    info.strFilePath = kept::pathOf(folder, key->name);
    return true;
}

bool failureOf(sqlite3_stmt* s, const QByteArray& folder, kept::PathKey* key, KeptFailure* failure)
{
    Row row(s);
    key->folder = folder;
    key->name = row.blob(Fc::Name, kept::kMostPathBytes);
    failure->facts = row.facts(Fc::Device);
    const bool kind = kept::setFailureKind(row.integer(Fc::Kind), failure);
    failure->tries = row.int32(Fc::Tries, 0);
    failure->pauseEndSecs = row.integer(Fc::PauseEnd);
    failure->roomNeeded = row.integer(Fc::RoomNeeded, 0);
    row.integer(Fc::Noted);
    const qint64 checksum = row.integer(Fc::Checksum);
    return row.ok() && kind && kept::nameKept(folder, key->name) && kept::failureKept(*failure) &&
           checksum == kept::failureChecksum(*key, *failure);
}

}  // namespace

Connection::Connection(std::atomic<quint64>* beat, int mostStepWork)
    : m_beat(beat)
    , m_mostStepWork(mostStepWork)
{
}

Connection::~Connection()
{
    close();
}

bool Connection::open(const QByteArray& path, Role role, Outcome* outcome)
{
    close();
    m_role = role;
    m_why.clear();
    const int flags = (role == Role::Writer ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(path.constData(), &db, flags, guardedFiles());
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        m_db = db;
    }
    if (code != SQLITE_OK) {
        *outcome = outcomeOf(code);
        close();
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A store of the user's own is read as one not to be trusted: no writes to the schema by statements, no
    // functions but the harmless ones in its triggers, no views at all, and no value larger than any the store
    // writes.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, kMostValueBytes);
    sqlite3_limit(m_db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    sqlite3_progress_handler(m_db, kProgressEvery, &Connection::onProgress, this);
    // A lock another connection holds is waited for a moment; the store tries again later, spaced.
    sqlite3_busy_timeout(m_db, 1000);
    m_statements = std::make_unique<Statements>(*this);
    *outcome = Outcome::Done;
    return true;
}

void Connection::close()
{
    m_statements.reset();
    std::lock_guard<std::mutex> lock(m_handleMutex);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_stampKnown = false;
}

void Connection::stop()
{
    m_stopped = true;
    // sqlite3_interrupt may be called from any thread while the connection is open.
    std::lock_guard<std::mutex> lock(m_handleMutex);
    if (m_db != nullptr)
        sqlite3_interrupt(m_db);
}

int Connection::onProgress(void* self)
{
    Connection* c = static_cast<Connection*>(self);
    if (c->m_beat != nullptr)
        c->m_beat->fetch_add(1, std::memory_order_relaxed);
    if (c->m_stopped.load(std::memory_order_relaxed))
        return 1;
    if (c->m_role != Role::Checker && ++c->m_calls > c->m_mostStepWork) {
        c->m_overWork = true;
        c->m_wentOverWork = true;
        return 1;
    }
    return 0;
}

int Connection::step(sqlite3_stmt* s)
{
    m_calls = 0;
    m_overWork = false;
    if (m_stopped)
        return SQLITE_INTERRUPT;
    return sqlite3_step(s);
}

QString Connection::error() const
{
    if (!m_why.isEmpty())
        return m_why;
    if (m_db == nullptr)
        return QStringLiteral("not open");
    if (m_wentOverWork)
        return QStringLiteral("a statement went past its bound of work");
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

Outcome Connection::outcomeOf(int code) const
{
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return Outcome::Done;
    case SQLITE_FULL:
        return Outcome::NoRoom;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Outcome::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_TOOBIG:
        return Outcome::Damaged;
    case SQLITE_INTERRUPT:
        // Past the bound of work: a store of ours never takes so much.
        return m_overWork ? Outcome::Damaged : Outcome::Failed;
    default:
        return Outcome::Failed;
    }
}

Outcome Connection::exec(const QByteArray& sql)
{
    Statement s(*this, sql);
    if (s.get() == nullptr) {
        const int code = sqlite3_errcode(m_db);
        return code == SQLITE_OK ? Outcome::Failed : outcomeOf(code);
    }
    return outcomeOf(s.run());
}

// ---------------------------------------------------------------- the schema

Outcome Connection::unreadable(int code)
{
    // Only a lock, the system or a stop say nothing of the file: any other error reading its header or schema means
    // SQLite cannot read it as a database (one of a format it does not know among them).
    const Outcome outcome = outcomeOf(code);
    if (outcome == Outcome::Busy || outcome == Outcome::NoRoom ||
        (outcome == Outcome::Failed && (code & 0xff) != SQLITE_ERROR))
        return outcome;
    m_why = QStringLiteral("not a database SQLite can read (%1)").arg(QString::fromUtf8(sqlite3_errmsg(m_db)));
    return Outcome::Damaged;
}

Outcome Connection::checkSchema()
{
    // The schema is read before any statement uses it: a file SQLite cannot read as a database (one of a format it
    // does not know among them) tells so here.
    sqlite3_stmt* s = nullptr;
    int code = sqlite3_prepare_v2(m_db, kObjectsQuery, -1, &s, nullptr);
    QByteArray found;
    while (code == SQLITE_OK || code == SQLITE_ROW) {
        code = step(s);
        if (code == SQLITE_ROW)
            found += QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + '\n';
    }
    sqlite3_finalize(s);
    if (code != SQLITE_DONE)
        return unreadable(code);
    return found == objects() ? Outcome::Done : Outcome::Damaged;
}


Outcome Connection::prepare()
{
    m_wentOverWork = false;
    // Reading the header tells a file that is no database; the marks tell a store of another kind or version.
    Statement marks(*this, "SELECT * FROM pragma_application_id, pragma_user_version, "
                           "(SELECT count(*) FROM sqlite_schema)");
    const int code = marks.get() != nullptr ? marks.step() : sqlite3_errcode(m_db);
    if (code != SQLITE_ROW)
        return unreadable(code);
    const int application = sqlite3_column_int(marks.current(), 0);
    const int version = sqlite3_column_int(marks.current(), 1);
    const int objectCount = sqlite3_column_int(marks.current(), 2);
    marks.finalize();
    m_foundVersion = version;
    // A kill while a store was made leaves an empty database: it is made again.
    const bool empty = application == 0 && version == 0 && objectCount == 0;
    Outcome outcome = Outcome::Done;
    if (empty && m_role == Role::Writer) {
        outcome = make();
    } else if (application != kApplicationId) {
        m_why = QStringLiteral("a database of another kind");
        return Outcome::Damaged;
    } else if (version < 1 || version > kVersion) {
        m_why = QStringLiteral("a store of version %1, which this program does not know").arg(version);
        return Outcome::Damaged;
    } else if (version < kVersion) {
        if (m_role != Role::Writer) {
            m_why = QStringLiteral("a store of version %1 not upgraded").arg(version);
            return Outcome::Damaged;
        }
        outcome = upgrade(version);
    }
    if (outcome != Outcome::Done)
        return outcome;
    outcome = checkSchema();
    if (outcome == Outcome::Damaged && m_why.isEmpty())
        m_why = QStringLiteral("a schema that is not the store's");
    if (outcome != Outcome::Done)
        return outcome;
    // A cell that claims more than its page holds is found as it is read; sorting never spills into a file.
    outcome = exec("PRAGMA cell_size_check=ON");
    if (outcome == Outcome::Done)
        outcome = exec("PRAGMA temp_store=MEMORY");
    if (outcome == Outcome::Done && m_role == Role::Writer) {
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                   "PRAGMA journal_size_limit=4194304", "PRAGMA foreign_keys=OFF"}) {
            if (outcome == Outcome::Done)
                outcome = exec(pragma);
        }
    }
    if (outcome != Outcome::Done)
        return outcome;
    // Its totals and state are there.
    if (recordBytes() < 0 || failureBytes() < 0 || number(m_statements->committed, -1) < 0) {
        m_why = QStringLiteral("its totals or state missing");
        return Outcome::Damaged;
    }
    return Outcome::Done;
}

Outcome Connection::make()
{
    // Pages that hold several records of a few kilobytes each, so that the store takes little more on disk than its
    // budget counts: set before anything is written, the log's mode included.
    Outcome outcome = exec("PRAGMA page_size=16384");
    if (outcome == Outcome::Done)
        outcome = exec("PRAGMA journal_mode=WAL");
    if (outcome == Outcome::Done)
        outcome = exec("BEGIN IMMEDIATE");
    if (outcome != Outcome::Done)
        return outcome;
    for (const QByteArray& sql : creation()) {
        if (outcome == Outcome::Done)
            outcome = exec(sql);
    }
    if (outcome == Outcome::Done)
        outcome = exec("PRAGMA application_id=" + QByteArray::number(kApplicationId));
    if (outcome == Outcome::Done)
        outcome = exec("PRAGMA user_version=" + QByteArray::number(kVersion));
    if (outcome == Outcome::Done)
        outcome = exec("COMMIT");
    if (outcome != Outcome::Done && sqlite3_get_autocommit(m_db) == 0)
        exec("ROLLBACK");
    return outcome;
}

Outcome Connection::upgrade(int from)
{
    // Every step to this version in one transaction: a kill or a failure leaves the store as it was. A table is made
    // again under its own name: the triggers that name it stay as they are.
    Outcome outcome = exec("PRAGMA legacy_alter_table=ON");
    if (outcome == Outcome::Done)
        outcome = exec("BEGIN IMMEDIATE");
    if (outcome != Outcome::Done)
        return outcome;
    for (int version = from; version < kVersion && outcome == Outcome::Done; ++version) {
        for (const QByteArray& sql : upgradeFrom(version)) {
            if (outcome == Outcome::Done)
                outcome = exec(sql);
        }
    }
    if (outcome == Outcome::Done)
        outcome = exec("PRAGMA user_version=" + QByteArray::number(kVersion));
    if (outcome == Outcome::Done)
        outcome = exec("COMMIT");
    if (outcome != Outcome::Done && sqlite3_get_autocommit(m_db) == 0)
        exec("ROLLBACK");
    exec("PRAGMA legacy_alter_table=OFF");
    // A step that does not run on the store's tables says the store is not of the version it claims.
    if (outcome == Outcome::Failed || outcome == Outcome::Damaged) {
        m_why = QStringLiteral("a store of version %1 that did not upgrade").arg(from);
        return Outcome::Damaged;
    }
    return outcome;
}

// ---------------------------------------------------------------- single numbers

qint64 Connection::number(Statement& s, qint64 otherwise)
{
    if (s.get() == nullptr)
        return otherwise;
    const qint64 v = s.step() == SQLITE_ROW && sqlite3_column_type(s.current(), 0) == SQLITE_INTEGER
        ? sqlite3_column_int64(s.current(), 0)
        : otherwise;
    sqlite3_reset(s.current());
    return v;
}

qint64 Connection::total(int which)
{
    Statement& s = m_statements->total;
    if (s.get() == nullptr)
        return -1;
    s.bind(1, qint64(which));
    const qint64 v = s.step() == SQLITE_ROW && sqlite3_column_type(s.current(), 0) == SQLITE_INTEGER
        ? sqlite3_column_int64(s.current(), 0)
        : -1;
    sqlite3_reset(s.current());
    return v;
}

qint64 Connection::recordBytes()
{
    return total(int(Total::Records));
}

qint64 Connection::failureBytes()
{
    return total(int(Total::Failures));
}

quint64 Connection::committed()
{
    return static_cast<quint64>(qMax<qint64>(number(m_statements->committed, 0), 0));
}

qint64 Connection::checkedAt()
{
    return number(m_statements->checked, 0);
}

int Connection::pageSize()
{
    Statement s(*this, "PRAGMA page_size");
    int size = 4096;
    if (s.get() != nullptr && s.step() == SQLITE_ROW)
        size = sqlite3_column_int(s.current(), 0);
    return size > 0 ? size : 4096;
}

Outcome Connection::setCheckedAt(qint64 seconds)
{
    Statement& s = m_statements->setChecked;
    if (s.get() == nullptr)
        return Outcome::Damaged;
    s.bind(1, seconds);
    return outcomeOf(s.run());
}

// ---------------------------------------------------------------- reads

qint64 Connection::folderId(const QByteArray& folder, bool add, Outcome* outcome)
{
    Statement& s = m_statements->folderId;
    if (s.get() == nullptr) {
        *outcome = Outcome::Damaged;
        return 0;
    }
    s.bind(1, folder);
    const int code = s.step();
    const qint64 id = code == SQLITE_ROW ? sqlite3_column_int64(s.current(), 0) : 0;
    sqlite3_reset(s.current());
    *outcome = code == SQLITE_ROW || code == SQLITE_DONE ? Outcome::Done : outcomeOf(code);
    if (id > 0 || !add || *outcome != Outcome::Done)
        return id;
    Statement& a = m_statements->addFolder;
    if (a.get() == nullptr) {
        *outcome = Outcome::Damaged;
        return 0;
    }
    a.bind(1, folder);
    *outcome = outcomeOf(a.run());
    return *outcome == Outcome::Done ? sqlite3_last_insert_rowid(m_db) : 0;
}

Outcome Connection::read(const NamesAsked& asked, FolderRows* rows)
{
    m_wentOverWork = false;
    Outcome outcome = outcomeOf(m_statements->begin.run());
    if (outcome != Outcome::Done)
        return outcome;
    rows->committed = committed();
    const qint64 id = folderId(asked.folder, false, &outcome);
    if (outcome == Outcome::Done && id > 0)
        outcome = readFiles(id, asked, rows);
    if (outcome == Outcome::Done)
        outcome = readSubfolders(asked, rows);
    const Outcome ended = outcomeOf((outcome == Outcome::Done ? m_statements->commit : m_statements->rollback).run());
    return outcome == Outcome::Done ? ended : outcome;
}

Outcome Connection::markBad(Statement& byName, qint64 folder, const QByteArray& name, QSet<qint64>* bad)
{
    // The row's id alone, for the next write to delete it.
    if (byName.get() == nullptr)
        return Outcome::Damaged;
    byName.bind(1, folder);
    byName.bind(2, name);
    const int code = byName.step();
    if (code == SQLITE_ROW)
        bad->insert(sqlite3_column_int64(byName.current(), 0));
    sqlite3_reset(byName.current());
    return code == SQLITE_ROW || code == SQLITE_DONE ? Outcome::Done : outcomeOf(code);
}

Outcome Connection::takeRow(bool failure, Statement& s, const NamesAsked& asked, const QByteArray& name,
                            FolderRows* rows)
{
    kept::PathKey key;
    FileRecord record;
    KeptFailure kept;
    const bool whole = (failure ? failureOf(s.current(), asked.folder, &key, &kept)
                                : recordOf(s.current(), asked.folder, &key, &record)) &&
                       key.name == name;
    if (whole) {
        if (failure)
            rows->failures.insert(name, kept);
        else
            rows->records.insert(name, record);
        return Outcome::Done;
    }
    // A row out of its bounds costs that row alone: its id, for the next write to delete it.
    Row row(s.current());
    const qint64 id = failure ? row.integer(Fc::Id, 1) : row.integer(Rc::Id, 1);
    if (!row.ok())
        return Outcome::Damaged;
    (failure ? rows->badFailures : rows->badRecords).insert(id);
    return Outcome::Done;
}

Outcome Connection::readFiles(qint64 folder, const NamesAsked& asked, FolderRows* rows)
{
    // The folder's rows in one pass of at most as many as the listing found files, and some: what the store holds
    // beyond that is never read. The names that pass did not reach (the folder's rows of files since gone took its
    // places), or all of them when it met a row SQLite cannot read, are looked up one by one.
    Statements& st = *m_statements;
    const QSet<QByteArray> wanted(asked.files.begin(), asked.files.end());
    const qint64 most = static_cast<qint64>(asked.files.size()) + kMostRowsBeyondTheListing;
    for (int pass = 0; pass < 2; ++pass) {
        const bool failures = pass == 1;
        Statement& inFolder = failures ? st.failuresInFolder : st.recordsInFolder;
        if (inFolder.get() == nullptr)
            return Outcome::Damaged;
        inFolder.bind(1, folder);
        inFolder.bind(2, most);
        QSet<QByteArray> taken;
        qint64 read = 0;
        int code = SQLITE_ROW;
        Outcome outcome = Outcome::Done;
        while (outcome == Outcome::Done && (code = inFolder.step()) == SQLITE_ROW) {
            ++read;
            const QByteArray name = failures ? Row(inFolder.current()).blob(Fc::Name, kept::kMostPathBytes)
                                             : Row(inFolder.current()).blob(Rc::Name, kept::kMostPathBytes);
            if (!wanted.contains(name) || taken.contains(name))
                continue;
            outcome = takeRow(failures, inFolder, asked, name, rows);
            // A row whose id cannot be read is looked up by name below, and costs that row alone.
            if (outcome == Outcome::Done)
                taken.insert(name);
        }
        sqlite3_reset(inFolder.current());
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            outcome = outcomeOf(code);
        if (outcome != Outcome::Done && outcome != Outcome::Damaged)
            return outcome;
        if (outcome == Outcome::Done && read < most)
            continue;
        Statement& byName = failures ? st.failureByName : st.recordByName;
        for (const QByteArray& name : asked.files) {
            if (taken.contains(name))
                continue;
            if (byName.get() == nullptr)
                return Outcome::Damaged;
            byName.bind(1, folder);
            byName.bind(2, name);
            code = byName.step();
            outcome = code == SQLITE_ROW ? takeRow(failures, byName, asked, name, rows) : outcomeOf(code);
            sqlite3_reset(byName.current());
            if (outcome == Outcome::Damaged) {
                // A row SQLite cannot even read costs that row alone.
                outcome = markBad(failures ? st.failureIdByName : st.recordIdByName, folder, name,
                                  failures ? &rows->badFailures : &rows->badRecords);
            }
            if (outcome != Outcome::Done)
                return outcome;
        }
    }
    return Outcome::Done;
}

namespace {

// The content of a folder as its row holds it; false when it is out of its bounds (it is counted again).
bool contentOf(sqlite3_stmt* s, FolderContent* content)
{
    Row row(s);
    content->device = static_cast<dev_t>(row.integer(Dc::Device));
    content->inode = static_cast<ino_t>(row.integer(Dc::Inode));
    content->changedNs = row.integer(Dc::Changed);
    content->entries = row.int32(Dc::Entries, 0);
    content->bytes = row.integer(Dc::Bytes, 0);
    return row.ok() && kept::contentKept(*content);
}

}  // namespace

Outcome Connection::readSubfolders(const NamesAsked& asked, FolderRows* rows)
{
    // The rows of the folders beneath it in one pass (their paths between its own with a slash and its own with the
    // byte after one), at most as many as the listing found folders and some; the names that pass did not reach
    // (folders deeper down took its places) are looked up one by one.
    QSet<QByteArray> wanted;
    for (const QByteArray& name : asked.folders) {
        if (kept::nameKept(asked.folder, name))
            wanted.insert(name);
    }
    if (wanted.isEmpty())
        return Outcome::Done;
    const QByteArray beneath = asked.folder + '/';
    const qint64 most = static_cast<qint64>(wanted.size()) + kMostRowsBeyondTheListing;
    Statement& under = m_statements->foldersUnder;
    if (under.get() == nullptr)
        return Outcome::Damaged;
    under.bind(1, beneath);
    under.bind(2, QByteArray(asked.folder + char('/' + 1)));
    under.bind(3, most);
    QSet<QByteArray> taken;
    qint64 read = 0;
    int code = SQLITE_ROW;
    while ((code = under.step()) == SQLITE_ROW) {
        ++read;
        const QByteArray path = Row(under.current()).blob(Dc::Path, kept::kMostPathBytes);
        if (!path.startsWith(beneath))
            continue;
        const QByteArray name = path.mid(beneath.size());
        if (!wanted.contains(name) || taken.contains(name))
            continue;
        taken.insert(name);
        FolderContent content;
        if (contentOf(under.current(), &content))
            rows->subfolders.insert(name, content);
    }
    sqlite3_reset(under.current());
    if (code != SQLITE_DONE)
        return outcomeOf(code);
    if (read < most)
        return Outcome::Done;
    Statement& s = m_statements->subfolder;
    for (const QByteArray& name : asked.folders) {
        if (!wanted.contains(name) || taken.contains(name))
            continue;
        if (s.get() == nullptr)
            return Outcome::Damaged;
        s.bind(1, beneath + name);
        code = s.step();
        FolderContent content;
        if (code == SQLITE_ROW && contentOf(s.current(), &content))
            rows->subfolders.insert(name, content);
        sqlite3_reset(s.current());
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            return outcomeOf(code);
    }
    return Outcome::Done;
}

// ---------------------------------------------------------------- writes

Outcome Connection::write(const Batch& batch, const Budgets& budgets)
{
    m_wentOverWork = false;
    Statements& st = *m_statements;
    if (!m_stampKnown) {
        m_stamp = static_cast<quint64>(qMax(number(st.lastUse, 0), number(st.lastNote, 0)));
        m_stampKnown = true;
    }
    Outcome outcome = outcomeOf(st.beginWrite.run());
    if (outcome != Outcome::Done)
        return outcome;
    outcome = apply(batch);
    if (outcome == Outcome::Done)
        outcome = keepWithin(budgets);
    if (outcome == Outcome::Done) {
        if (st.setCommitted.get() == nullptr)
            outcome = Outcome::Damaged;
        else {
            st.setCommitted.bind(1, static_cast<qint64>(batch.upTo));
            outcome = outcomeOf(st.setCommitted.run());
        }
    }
    if (outcome == Outcome::Done)
        outcome = outcomeOf(st.commit.run());
    // A statement that failed for room may have ended the transaction itself.
    if (outcome != Outcome::Done && sqlite3_get_autocommit(m_db) == 0)
        st.rollback.run();
    return outcome;
}

Outcome Connection::apply(const Batch& batch)
{
    Outcome outcome = dropBad(batch.badRecords, false);
    if (outcome == Outcome::Done)
        outcome = dropBad(batch.badFailures, true);
    QSet<qint64> emptied;
    for (size_t i = 0; i < batch.records.size() && outcome == Outcome::Done; ++i) {
        const RecordChange& change = batch.records[i];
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
        ++m_stamp;
        outcome = touchFolder(folder);
    }
    for (size_t i = 0; i < batch.contents.size() && outcome == Outcome::Done; ++i)
        outcome = applyContent(batch.contents[i]);
    return outcome == Outcome::Done ? dropEmptyFolders(emptied) : outcome;
}

Outcome Connection::applyContent(const ContentChange& change)
{
    // Kept only on a folder's row the store has for its records: a folder of nothing recorded is counted again.
    Statement& s = m_statements->putContent;
    if (s.get() == nullptr)
        return Outcome::Damaged;
    s.bind(1, change.key.folder + '/' + change.key.name);
    s.bind(2, static_cast<qint64>(change.content.device));
    s.bind(3, static_cast<qint64>(change.content.inode));
    s.bind(4, change.content.changedNs);
    s.bind(5, qint64(change.content.entries));
    s.bind(6, change.content.bytes);
    return outcomeOf(s.run());
}

QByteArray Connection::keptThumbnail(qint64 folder, const RecordChange& change)
{
    Statement& s = m_statements->recordByName;
    if (s.get() == nullptr)
        return QByteArray();
    s.bind(1, folder);
    s.bind(2, change.key.name);
    QByteArray thumbnail;
    kept::PathKey key;
    FileRecord stored;
    if (s.step() == SQLITE_ROW && recordOf(s.current(), change.key.folder, &key, &stored) &&
        unchangedSinceOpened(stored.facts, change.record.facts))
        thumbnail = stored.thumbnail;
    sqlite3_reset(s.current());
    return thumbnail;
}

Outcome Connection::removeByName(Statement& remove, qint64 folder, const QByteArray& name)
{
    if (remove.get() == nullptr)
        return Outcome::Damaged;
    remove.bind(1, folder);
    remove.bind(2, name);
    return outcomeOf(remove.run());
}

Outcome Connection::applyRecord(const RecordChange& change, qint64 folder)
{
    Statements& st = *m_statements;
    if (!change.put)
        return removeByName(st.removeRecord, folder, change.key.name);
    FileRecord r = change.record;
    // A record put without a thumbnail keeps the one the store has of the same file.
    if (r.thumbnail.isEmpty())
        r.thumbnail = keptThumbnail(folder, change);
    Statement& s = st.putRecord;
    if (s.get() == nullptr)
        return Outcome::Damaged;
    s.bind(Rc::Folder, folder);
    s.bind(Rc::Name, change.key.name);
    s.bindFacts(int(Rc::Device), r.facts);
    s.bind(Rc::Format, r.info.strFormat);
    s.bind(Rc::Time, r.info.strTime);
    s.bind(Rc::Color, qint64(r.info.nColorType));
    s.bind(Rc::Resolution, qint64(r.info.nResolution));
    s.bind(Rc::FileSize, qint64(r.info.nFileSize));
    s.bind(Rc::Pages, qint64(r.info.nPageCount));
    s.bind(Rc::Thumbnail, r.thumbnail);
    s.bind(Rc::Used, static_cast<qint64>(++m_stamp));
    s.bind(Rc::Checksum, kept::recordChecksum(change.key, r));
    const Outcome outcome = outcomeOf(s.run());
    return outcome == Outcome::Done ? touchFolder(folder) : outcome;
}

Outcome Connection::touchFolder(qint64 folder)
{
    Statement& s = m_statements->touchFolder;
    if (s.get() == nullptr)
        return Outcome::Damaged;
    s.bind(1, static_cast<qint64>(m_stamp));
    s.bind(2, folder);
    return outcomeOf(s.run());
}

Outcome Connection::applyFailure(const FailureChange& change, qint64 folder)
{
    Statements& st = *m_statements;
    if (!change.put)
        return removeByName(st.removeFailure, folder, change.key.name);
    const KeptFailure& f = change.failure;
    Statement& s = st.putFailure;
    if (s.get() == nullptr)
        return Outcome::Damaged;
    s.bind(Fc::Folder, folder);
    s.bind(Fc::Name, change.key.name);
    s.bindFacts(int(Fc::Device), f.facts);
    s.bind(Fc::Kind, kept::failureKind(f));
    s.bind(Fc::Tries, qint64(f.tries));
    s.bind(Fc::PauseEnd, f.pauseEndSecs);
    s.bind(Fc::RoomNeeded, f.roomNeeded);
    s.bind(Fc::Noted, static_cast<qint64>(++m_stamp));
    s.bind(Fc::Checksum, kept::failureChecksum(change.key, f));
    return outcomeOf(s.run());
}

Outcome Connection::dropBad(const QSet<qint64>& ids, bool failures)
{
    // A row a read found bad goes while it still is bad: a write since may have put a whole one in its place.
    Statements& st = *m_statements;
    QSet<qint64> emptied;
    for (qint64 id : ids) {
        Statement& s = failures ? st.failureById : st.recordById;
        if (s.get() == nullptr)
            return Outcome::Damaged;
        s.bind(1, id);
        const int code = s.step();
        bool bad = outcomeOf(code) == Outcome::Damaged;
        qint64 folder = 0;
        if (code == SQLITE_ROW) {
            folder = sqlite3_column_int64(s.current(), int(failures ? int(Fc::Folder) : int(Rc::Folder)));
            const QByteArray folderPath = folderPathOf(folder);
            kept::PathKey key;
            FileRecord record;
            KeptFailure failure;
            bad = !kept::folderKept(folderPath) || (failures ? !failureOf(s.current(), folderPath, &key, &failure)
                                                             : !recordOf(s.current(), folderPath, &key, &record));
        }
        sqlite3_reset(s.current());
        if (code != SQLITE_ROW && code != SQLITE_DONE && !bad)
            return outcomeOf(code);
        if (!bad)
            continue;
        Statement& drop = failures ? st.dropFailure : st.dropRecord;
        if (drop.get() == nullptr)
            return Outcome::Damaged;
        drop.bind(1, id);
        const Outcome outcome = outcomeOf(drop.run());
        if (outcome != Outcome::Done)
            return outcome;
        if (folder > 0)
            emptied.insert(folder);
    }
    return dropEmptyFolders(emptied);
}

QByteArray Connection::folderPathOf(qint64 id)
{
    Statement& s = m_statements->folderPath;
    QByteArray path;
    if (s.get() == nullptr)
        return path;
    s.bind(1, id);
    if (s.step() == SQLITE_ROW) {
        Row row(s.current());
        path = row.blob(0, kept::kMostPathBytes);
        if (!row.ok())
            path = QByteArray(1, '\0');
    }
    sqlite3_reset(s.current());
    return path;
}

Outcome Connection::keepWithin(const Budgets& budgets)
{
    QSet<qint64> emptied;
    int drops = 0;
    Outcome outcome = dropOldest(false, budgets.records, &emptied, &drops);
    if (outcome == Outcome::Done)
        outcome = dropOldest(true, budgets.failures, &emptied, &drops);
    return outcome == Outcome::Done ? dropEmptyFolders(emptied) : outcome;
}

Outcome Connection::dropOldest(bool failures, qint64 budget, QSet<qint64>* folders, int* drops)
{
    Statements& st = *m_statements;
    const int which = int(failures ? Total::Failures : Total::Records);
    while (total(which) > budget && *drops < kMostDropsPerWrite) {
        Statement& oldest = failures ? st.oldestFailures : st.oldestRecords;
        if (oldest.get() == nullptr)
            return Outcome::Damaged;
        std::vector<std::pair<qint64, qint64>> rows;
        int code = SQLITE_ROW;
        while ((code = oldest.step()) == SQLITE_ROW)
            rows.emplace_back(sqlite3_column_int64(oldest.current(), 0), sqlite3_column_int64(oldest.current(), 1));
        sqlite3_reset(oldest.current());
        if (code != SQLITE_DONE)
            return outcomeOf(code);
        // Nothing left to drop: the total counts rows no more.
        if (rows.empty())
            return Outcome::Done;
        for (size_t i = 0; i < rows.size() && total(which) > budget && *drops < kMostDropsPerWrite; ++i) {
            Statement& drop = failures ? st.dropFailure : st.dropRecord;
            if (drop.get() == nullptr)
                return Outcome::Damaged;
            drop.bind(1, rows[i].first);
            const Outcome outcome = outcomeOf(drop.run());
            if (outcome != Outcome::Done)
                return outcome;
            folders->insert(rows[i].second);
            ++*drops;
        }
    }
    return Outcome::Done;
}

Outcome Connection::dropEmptyFolders(const QSet<qint64>& folders)
{
    Statement& s = m_statements->dropFolder;
    for (qint64 folder : folders) {
        if (s.get() == nullptr)
            return Outcome::Damaged;
        s.bind(1, folder);
        const Outcome outcome = outcomeOf(s.run());
        if (outcome != Outcome::Done)
            return outcome;
    }
    return Outcome::Done;
}

// ---------------------------------------------------------------- the integrity check

Outcome Connection::quickCheck(QString* found)
{
    Statement s(*this, "PRAGMA quick_check");
    QStringList lines;
    int code = s.get() != nullptr ? SQLITE_ROW : sqlite3_errcode(m_db);
    while (code == SQLITE_ROW) {
        code = s.step();
        if (code == SQLITE_ROW && lines.size() < 4)
            lines.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.current(), 0))));
    }
    *found = lines.join(QStringLiteral("; "));
    if (code != SQLITE_DONE)
        return outcomeOf(code) == Outcome::Damaged ? Outcome::Damaged : Outcome::Failed;
    return lines == QStringList({QStringLiteral("ok")}) ? Outcome::Done : Outcome::Damaged;
}

}  // namespace store
