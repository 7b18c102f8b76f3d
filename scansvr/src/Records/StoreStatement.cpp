// One statement of the records store, and the fields of its row as read.
#include "Records/StoreStatement.h"

#include <sqlite3.h>

#include <QDateTime>

#include "Records/StoreConnection.h"

namespace store {

// Carries values between C++ types and one SQLite statement, in both directions. get() prepares
// the statement on first use and clears its parameters, so it comes before the binds, and step()
// or run() after them. A Row then reads the columns of the row the statement stands on; a field
// that breaks its type or bound turns the row's flag false, and nothing here turns it back, so one
// look at ok() after the last field covers them all.
Statement::Statement(Connection& connection, QByteArray sql)
    : m_connection(connection)
    , m_sql(std::move(sql))
{
}

Statement::~Statement()
{
    finalize();
}

void Statement::finalize()
{
    sqlite3_finalize(m_s);
    // Null makes a later get() prepare afresh, and a second finalize() harmless.
    m_s = nullptr;
}

sqlite3_stmt* Statement::get()
{
    sqlite3* db = m_connection.handle();
    if (m_s == nullptr && db != nullptr)
        sqlite3_prepare_v3(db, m_sql.constData(), m_sql.size(), SQLITE_PREPARE_PERSISTENT, &m_s, nullptr);
    if (m_s != nullptr) {
        sqlite3_reset(m_s);
        // A reset alone keeps the old bindings, so a parameter left unbound would carry its value
        // from the previous use.
        sqlite3_clear_bindings(m_s);
    }
    return m_s;
}

int Statement::step()
{
    if (m_s == nullptr)
        return SQLITE_ERROR;
    return m_connection.step(m_s);
}

int Statement::run()
{
    // Its parameters stay as bound; one never used is prepared first.
    if (m_s == nullptr && get() == nullptr)
        return SQLITE_ERROR;
    int code = SQLITE_ROW;
    while (code == SQLITE_ROW)
        code = step();
    // Resetting ends the statement's hold on the database; the code returned is still the last
    // step's.
    sqlite3_reset(m_s);
    return code;
}

void Statement::bind(int at, qint64 value)
{
    sqlite3_bind_int64(m_s, at, value);
}

void Statement::bindNull(int at)
{
    sqlite3_bind_null(m_s, at);
}

void Statement::bind(int at, const QByteArray& bytes)
{
    // A null pointer would bind NULL, whatever the size, hence the "" for empty bytes. SQLite
    // takes its own copy, so the caller's bytes may go before the step.
    sqlite3_bind_blob(m_s, at, bytes.isEmpty() ? "" : bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
}

void Statement::bind(int at, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(m_s, at, utf8.isEmpty() ? "" : utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

// Takes seven parameters in a row: with first 4, the device is at 4, the modification time at 7
// and the renumbered flag at 10.
void Statement::bindFacts(int first, const FileFacts& f)
{
    bind(first, static_cast<qint64>(f.device));
    bind(first + 1, static_cast<qint64>(f.inode));
    bind(first + 2, f.size);
    if (f.modified.isValid())
        bind(first + 3, f.modified.toMSecsSinceEpoch());
    else
        bindNull(first + 3);
    bind(first + 4, f.bornNs);
    bind(first + 5, f.changedNs);
    bind(first + 6, qint64(f.renumbered ? 1 : 0));
}

// A value out of bounds is still returned, so it may be used only once ok() has been seen true.
qint64 Row::integerAt(int column, qint64 least, qint64 most)
{
    if (sqlite3_column_type(m_s, column) != SQLITE_INTEGER) {
        m_ok = false;
        return 0;
    }
    const qint64 v = sqlite3_column_int64(m_s, column);
    if (v < least || v > most)
        m_ok = false;
    return v;
}

QByteArray Row::blobAt(int column, int most)
{
    // A blob past its bound was read as NULL (StoreSchema's selectList).
    if (sqlite3_column_type(m_s, column) != SQLITE_BLOB) {
        m_ok = false;
        return QByteArray();
    }
    const int size = sqlite3_column_bytes(m_s, column);
    if (size > most) {
        m_ok = false;
        return QByteArray();
    }
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_s, column)), size);
}

QString Row::textAt(int column, int most)
{
    if (sqlite3_column_type(m_s, column) != SQLITE_TEXT) {
        m_ok = false;
        return QString();
    }
    const char* data = reinterpret_cast<const char*>(sqlite3_column_text(m_s, column));
    const int size = sqlite3_column_bytes(m_s, column);
    if (size > most) {
        m_ok = false;
        return QString();
    }
    const QByteArray utf8(data, size);
    const QString text = QString::fromUtf8(utf8);
    // Malformed bytes decode to U+FFFD and encode back differently: a lone FF returns as EF BF BD,
    // so the row is bad.
    if (utf8.contains('\0') || text.toUtf8() != utf8)
        m_ok = false;
    return text;
}

FileFacts Row::factsAt(int first)
{
    FileFacts f;
    // The full signed range is allowed because bindFacts casts to signed: a number with its top
    // bit set is stored negative and cast back here.
    f.device = static_cast<dev_t>(integerAt(first, std::numeric_limits<qint64>::min(),
                                            std::numeric_limits<qint64>::max()));
    f.inode = static_cast<ino_t>(integerAt(first + 1, std::numeric_limits<qint64>::min(),
                                           std::numeric_limits<qint64>::max()));
    f.size = integerAt(first + 2, 0, std::numeric_limits<qint64>::max());
    // A modification time that was not known is NULL.
    if (sqlite3_column_type(m_s, first + 3) != SQLITE_NULL)
        f.modified = QDateTime::fromMSecsSinceEpoch(
            integerAt(first + 3, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()), Qt::UTC);
    f.bornNs = integerAt(first + 4, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    f.changedNs = integerAt(first + 5, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    // A stored 2 gives false here and marks the row bad.
    f.renumbered = integerAt(first + 6, 0, 1) == 1;
    return f;
}

}  // namespace store
