// The browser's records kept across runs in one SQLite database of the user's data folder.
#include "Model/RecordsStore.h"

#include "Common/FileNames.h"
#include "common/Clock.h"

using records::Outcome;

namespace {

// Monotonic milliseconds from the clock in use, so a change of the wall clock does not shift the
// batch time that noteChange sets.
quint64 nowMs()
{
    return kovrel::clockInUse().monotonicMs();
}

}  // namespace

const char RecordsStore::kName[] = "KovrelScanServerRecords.db";

// The constructor returns without waiting for the store to be ready. Reads block in waitReady
// until it is, while changes are accepted at once and numbered from this object's own count until
// renumberPending shifts them.
RecordsStore::RecordsStore(const QString& folder, const Limits& limits)
    : m_limits(limits)
    , m_files(folder, kName)
{
    // Started in the body, not in the initializer list, so that run() finds every member already
    // constructed.
    m_writer = std::thread([this]() { run(); });
}

// m_stop is set under the mutex so that the writer cannot miss it between checking its condition
// and going to sleep. The join keeps the members alive until the writer has left run(), so no
// other thread may still be calling the store here.
RecordsStore::~RecordsStore()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

bool RecordsStore::isReady()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ready;
}

void RecordsStore::waitReady()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this]() { return m_ready; });
}

// ---------------------------------------------------------------- reads

std::unique_ptr<records::Database> RecordsStore::takeReader(quint64* generation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Waits for an idle reader or for a free slot to open one; while m_resetting is set no
        // reader is given out, not even an idle one.
        m_changed.wait(lock, [this]() {
            return m_ready && !m_resetting && (!m_readers.empty() || m_readersOpen < kMostReaders);
        });
        // Ready does not mean usable: with a store that can't be used, the caller gets null and
        // goes on with the pending changes alone.
        if (!m_usable)
            return nullptr;
        *generation = m_generation;
        ++m_readersOut;
        if (!m_readers.empty()) {
            std::unique_ptr<records::Database> reader = std::move(m_readers.back());
            m_readers.pop_back();
            return reader;
        }
        // The slot is taken before the lock is released for the slow open, so that threads opening
        // readers at the same time cannot together exceed kMostReaders.
        ++m_readersOpen;
        lock.unlock();
        auto reader = std::make_unique<records::Database>();
        Outcome outcome = Outcome::Done;
        if (reader->open(m_files.databasePath(), false, &outcome))
            return reader;
        records::note(path(), QStringLiteral("a reader did not open: %1").arg(reader->error()));
        // A failed open gives back both counts and wakes the waiters; otherwise its slot would
        // stay taken for good.
        lock.lock();
        --m_readersOpen;
        --m_readersOut;
        m_changed.notify_all();
        return nullptr;
    }
}

// Ends what takeReader began and must follow each reader it gave out. A reader taken under an
// earlier generation, or returned while the store stops, is closed and frees its slot instead of
// going back among the idle ones.
void RecordsStore::giveBack(std::unique_ptr<records::Database> reader, quint64 generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_readersOut;
    if (generation == m_generation && !m_stop) {
        m_readers.push_back(std::move(reader));
    } else {
        reader.reset();
        --m_readersOpen;
    }
    // All waiters are woken, since m_changed serves waits for different conditions: readiness, a
    // free reader and a served flush.
    m_changed.notify_all();
}

bool RecordsStore::readRows(const QByteArray& folder, const records::PathKey* one, records::FolderRows* rows)
{
    quint64 generation = 0;
    std::unique_ptr<records::Database> reader = takeReader(&generation);
    if (reader == nullptr)
        return false;
    // Reads the single row of one when it is given, else the whole folder; the database is read
    // without the mutex, so changes can be handed over meanwhile.
    const Outcome outcome = one != nullptr ? reader->readOne(*one, rows) : reader->read(folder, rows);
    // Copied before the reader is given back, since it may be closed there or taken by another
    // thread.
    const QString error = reader->error();
    giveBack(std::move(reader), generation);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Rows found bad go at the next write; a damaged store is set aside by the writer.
    m_badRecords.unite(rows->badRecords);
    m_badFailures.unite(rows->badFailures);
    // Only the first damage found is kept, until m_damage is emptied; the writer is woken for it
    // without waiting for a change.
    if (outcome == Outcome::Damaged && m_damage.isEmpty()) {
        m_damage = QStringLiteral("a read found it damaged (%1)").arg(error);
        m_wake.notify_all();
    }
    return outcome == Outcome::Done;
}

namespace {

// The rows read, with the changes handed over after the last commit they saw laid over them.
template <typename Row, typename Pending>
QHash<QByteArray, Row> overlaid(QHash<QByteArray, Row> rows, const QHash<QByteArray, Pending>& pending,
                                quint64 committed, const Row Pending::*value)
{
    for (auto change = pending.constBegin(); change != pending.constEnd(); ++change) {
        // The rows read already hold this change or a later one. With committed at 7, a pending
        // change 7 is skipped and 8 is laid over the rows.
        if (change->number <= committed)
            continue;
        if (change->put)
            rows.insert(change.key(), (*change).*value);
        else
            rows.remove(change.key());
    }
    return rows;
}

}  // namespace

RecordsStore::InFolder RecordsStore::inFolder(const QString& folder)
{
    QByteArray key;
    if (!records::folderKey(folder, &key))
        return {};
    waitReady();
    // The changes pending first, then the rows: a change committed meanwhile is in the rows read or among these.
    PendingFolder pending;
    quint64 clear = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending = m_pending.value(key);
        clear = m_clear;
    }
    records::FolderRows rows;
    // Rows from before a pending clear() count as not read: with clear at 12 and rows committed up
    // to 11, only the pending changes are returned.
    const bool read = readRows(key, nullptr, &rows) && clear <= rows.committed;
    InFolder found;
    found.records = overlaid(read ? rows.records : QHash<QByteArray, FileRecords::Record>(), pending.records,
                             rows.committed, &PendingRecord::record);
    found.failures = overlaid(read ? rows.failures : QHash<QByteArray, KeptFailure>(), pending.failures,
                              rows.committed, &PendingFailure::failure);
    found.subfolders = overlaid(read ? rows.subfolders : QHash<QByteArray, FolderContent>(), pending.contents,
                                rows.committed, &PendingContent::content);
    return found;
}

bool RecordsStore::record(const QString& path, FileRecords::Record* record)
{
    records::PathKey key;
    if (!records::pathKey(path, &key))
        return false;
    waitReady();
    PendingRecord pending;
    quint64 clear = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending = m_pending.value(key.folder).records.value(key.name);
        clear = m_clear;
    }
    records::FolderRows rows;
    const bool read = readRows(key.folder, &key, &rows);
    // A pending change newer than the rows decides alone, even when the read failed; a pending
    // removal gives false and leaves *record untouched.
    if (pending.number > rows.committed) {
        if (pending.put)
            *record = pending.record;
        return pending.put;
    }
    if (!read || clear > rows.committed || !rows.records.contains(key.name))
        return false;
    *record = rows.records.value(key.name);
    return true;
}

// ---------------------------------------------------------------- changes handed over

bool RecordsStore::putRecord(const QString& path, const FileRecords::Record& record)
{
    records::PathKey key;
    if (!records::pathKey(path, &key) || !records::recordKept(record))
        return false;
    // The copy takes its path from the key and drops the text path, the process pointer and the
    // index, so that a record read back while pending carries none of the caller's own state.
    FileRecords::Record kept = record;
    kept.info.strFilePath = records::pathOf(key.folder, key.name);
    kept.info.strTextPath.clear();
    kept.info.pProcess = nullptr;
    kept.info.nIndex = -1;
    handOver(key, Kind::Record, true, &kept, nullptr);
    return true;
}

bool RecordsStore::removeRecord(const QString& path)
{
    records::PathKey key;
    if (!records::pathKey(path, &key))
        return false;
    // A removal is handed over as a change too, so reads hide the row before the commit has
    // deleted it.
    handOver(key, Kind::Record, false, nullptr, nullptr);
    return true;
}

bool RecordsStore::putFailure(const QString& path, const KeptFailure& failure)
{
    records::PathKey key;
    if (!records::pathKey(path, &key) || !records::failureKept(failure))
        return false;
    handOver(key, Kind::Failure, true, nullptr, &failure);
    return true;
}

bool RecordsStore::removeFailure(const QString& path)
{
    records::PathKey key;
    if (!records::pathKey(path, &key))
        return false;
    handOver(key, Kind::Failure, false, nullptr, nullptr);
    return true;
}

bool RecordsStore::putContent(const QString& folder, const FolderContent& content)
{
    records::PathKey key;
    // A folder's content is keyed like a file, by its parent and its own name, which is how
    // inFolder of the parent finds it among the subfolders. "/" has no name and is refused.
    if (!records::pathKey(folder, &key) || !records::contentKept(content))
        return false;
    handOver(key, Kind::Content, true, nullptr, nullptr, &content);
    return true;
}

void RecordsStore::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // What was pending goes with everything committed.
    m_pending.clear();
    m_byNumber.clear();
    m_pendingBytes = 0;
    // The clear takes a number in the same sequence as the changes, so a read can tell whether its
    // rows come from before it, and changes handed over later still count.
    m_clear = ++m_lastNumber;
    noteChange();
}

void RecordsStore::touch(const QString& folder)
{
    QByteArray key;
    if (!records::folderKey(folder, &key))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // There is no noteChange here: a touch alone neither sets a batch time nor wakes the writer,
    // and flush does not wait for it.
    m_pending[key].touched = ++m_lastNumber;
}

void RecordsStore::handOver(const records::PathKey& key, Kind kind, bool put, const FileRecords::Record* record,
                            const KeptFailure* kept, const FolderContent* content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An earlier change of the same key and kind goes first, so that its bytes are counted once
    // and it has one entry in m_byNumber. It must come before the reference to the folder is
    // taken, since it can erase that folder.
    dropPending(PendingKey{key.folder, key.name, kind});
    const quint64 number = ++m_lastNumber;
    PendingFolder& folder = m_pending[key.folder];
    qint64 bytes = 0;
    if (kind == Kind::Failure) {
        PendingFailure& change = folder.failures[key.name];
        change.number = number;
        change.put = put;
        if (put)
            change.failure = *kept;
        change.bytes = bytes = records::pendingFailureBytes(key);
    } else if (kind == Kind::Content) {
        PendingContent& change = folder.contents[key.name];
        change.number = number;
        change.content = *content;
        change.bytes = bytes = records::pendingContentBytes(key);
    } else {
        PendingRecord& change = folder.records[key.name];
        change.number = number;
        change.put = put;
        if (put)
            change.record = *record;
        change.bytes = bytes = records::pendingRecordBytes(key, change.record);
    }
    m_byNumber.emplace(number, PendingKey{key.folder, key.name, kind});
    m_pendingBytes += bytes;
    keepPendingWithin();
    noteChange();
}

namespace {

// Takes the change of name out of changes; the number it had (0 when none) and its bytes.
template <typename Change>
quint64 takeOut(QHash<QByteArray, Change>& changes, const QByteArray& name, qint64* bytes)
{
    const auto change = changes.find(name);
    if (change == changes.end())
        return 0;
    const quint64 number = change->number;
    *bytes = change->bytes;
    changes.erase(change);
    return number;
}

}  // namespace

void RecordsStore::dropPending(const PendingKey& key)
{
    const auto folder = m_pending.find(key.folder);
    if (folder == m_pending.end())
        return;
    qint64 bytes = 0;
    const quint64 number = key.kind == Kind::Failure ? takeOut(folder->failures, key.name, &bytes)
        : key.kind == Kind::Content                  ? takeOut(folder->contents, key.name, &bytes)
                                                     : takeOut(folder->records, key.name, &bytes);
    if (number == 0)
        return;
    m_pendingBytes -= bytes;
    // The three books, the folder's changes, m_byNumber and m_pendingBytes, must change together,
    // or keepPendingWithin would count bytes that are gone.
    m_byNumber.erase(number);
    if (folder->empty())
        m_pending.erase(folder);
}

void RecordsStore::keepPendingWithin()
{
    int dropped = 0;
    // The newest change stays even when it alone is over the limit. With a limit of 100, changes
    // of 60 and then 50 bytes lose the 60; a single one of 120 is kept. For a dropped change,
    // reads give what the store holds again.
    while (m_pendingBytes > m_limits.pending && m_byNumber.size() > 1) {
        // A copy, not a reference: dropPending erases this very entry of m_byNumber while still
        // using the key.
        const PendingKey oldest = m_byNumber.begin()->second;
        dropPending(oldest);
        ++dropped;
    }
    if (dropped > 0)
        records::note(path(), QStringLiteral("%1 changes waiting for their commit dropped, the oldest: more than %2 "
                                             "bytes waited")
                                  .arg(dropped)
                                  .arg(m_limits.pending));
}

void RecordsStore::noteChange()
{
    // A change after the tries ran out tries again; one after a refusal for room waits for the room as well.
    if (m_gaveUp) {
        m_gaveUp = false;
        m_tries = 0;
        m_nextTryMs = 0;
    }
    // Only the first change of a batch sets the time; later ones do not push it back, so a steady
    // stream of changes cannot put off the commit.
    if (m_dueMs == 0)
        m_dueMs = nowMs() + quint64(kBatchMs);
    m_nudged = true;
    m_wake.notify_all();
}

// Every number moves by the same amount, which keeps their order: with by at 40, changes 1 and 2
// become 41 and 42. It takes no lock itself.
void RecordsStore::renumberPending(quint64 by)
{
    // Changes handed over before the store opened come after every change it holds.
    std::map<quint64, PendingKey> byNumber;
    for (auto& folder : m_pending) {
        for (PendingRecord& change : folder.records)
            change.number += by;
        for (PendingFailure& change : folder.failures)
            change.number += by;
        for (PendingContent& change : folder.contents)
            change.number += by;
        // Zero means no touch, and for m_clear no clear, so it must stay zero.
        if (folder.touched != 0)
            folder.touched += by;
    }
    // The keys of a map cannot be changed in place, so the map is built anew.
    for (const auto& entry : m_byNumber)
        byNumber.emplace(entry.first + by, entry.second);
    m_byNumber.swap(byNumber);
    if (m_clear != 0)
        m_clear += by;
    m_lastNumber += by;
    m_committed += by;
}

bool RecordsStore::hasRealChanges() const
{
    // Touches are left out on purpose: they have no entry in m_byNumber.
    return !m_byNumber.empty() || m_clear != 0;
}

bool RecordsStore::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this]() { return m_ready; });
    if (!hasRealChanges())
        return true;
    // The target is fixed now, so changes handed over during the wait do not prolong it. Each call
    // takes its own ticket, and serving a later ticket also releases the earlier ones.
    const quint64 target = m_lastNumber;
    const quint64 asked = ++m_flushAsked;
    m_wake.notify_all();
    m_changed.wait(lock, [this, asked]() { return m_flushServed >= asked; });
    // Being served does not mean being written: when the commit did not reach the target, the
    // result is false.
    return m_committed >= target;
}
