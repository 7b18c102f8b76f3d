// The records store's writer thread: it opens the store (setting aside what may not be used, upgrading a store of an
// earlier version, trying a busy one again spaced), reads the records file of the earlier versions into it once,
// commits what was handed over within the room above the uploads' reserve, tries again bounded, keeps the time the
// integrity check found it whole, and begins the store anew when it is found damaged.
#include "Records/StoreCore.h"

#include <sys/stat.h>

#include <QFileInfo>

#include <algorithm>
#include <chrono>

#include "Common/WorkSpace.h"
#include "Records/OldRecordsFile.h"
#include "Records/StoreSchema.h"
#include "common/Clock.h"

namespace store {
namespace {

quint64 nowMs()
{
    return kovrel::clockInUse().monotonicMs();
}

qint64 fileBytes(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_size) : 0;
}

const char* outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return "done";
    case Outcome::NoRoom:
        return "its file system is full";
    case Outcome::Busy:
        return "busy: another program holds it";
    case Outcome::Damaged:
        return "damaged";
    case Outcome::Failed:
        break;
    }
    return "failed";
}

}  // namespace

Writer::Writer(Shared& shared, const QString& folder, const RecordsStoreLimits& limits)
    : m_shared(shared)
    , m_limits(limits)
    , m_files(folder, RecordsStore::kName)
    , m_db(&shared.beat, limits.stepWork)
{
    m_shared.writerConnection = &m_db;
}

void Writer::run()
{
    const bool usable = tryOpen();
    if (usable)
        importOldFile();
    noteOpened(usable);
    std::unique_lock<std::mutex> lock(m_shared.mutex);
    while (!m_shared.stop) {
        m_shared.beat.fetch_add(1, std::memory_order_relaxed);
        if (!m_shared.damage.isEmpty() || m_shared.placesInDoubt) {
            const QString why = m_shared.damage.isEmpty() ? QStringLiteral("a reader could not open it")
                                                          : m_shared.damage;
            const bool damaged = !m_shared.damage.isEmpty();
            m_shared.placesInDoubt = false;
            lock.unlock();
            // What stands in the store's places is set aside; the store itself only when it is damaged or replaced.
            Checked database;
            if (damaged || !m_files.checkPlaces(&database, true) || !m_files.unchanged(database))
                resetStore(why);
            lock.lock();
            m_shared.damage.clear();
            continue;
        }
        if (!m_usable && m_nextOpenMs != 0 && nowMs() >= m_nextOpenMs) {
            lock.unlock();
            if (tryOpen()) {
                importOldFile();
                noteOpened(true);
            }
            lock.lock();
            continue;
        }
        serveOnce(lock);
    }
    lock.unlock();
    endCheck();
    lock.lock();
    closeReaders(lock);
    m_shared.writerConnection = nullptr;
    lock.unlock();
    // The writer's connection closes last: it checkpoints the log into the database and removes it.
    m_db.close();
    lock.lock();
    m_shared.writerEnded = true;
    m_shared.changed.notify_all();
}

// ---------------------------------------------------------------- opening

Outcome Writer::openOnce()
{
    Checked database;
    if (!m_files.checkPlaces(&database))
        return Outcome::Failed;
    if (!database.there() && !m_files.create(&database))
        return Outcome::Failed;
    Outcome outcome = Outcome::Done;
    if (!m_db.open(m_files.databasePath(), Connection::Role::Writer, &outcome))
        return outcome;
    outcome = m_db.prepare();
    if (outcome == Outcome::Done && !m_files.unchanged(database)) {
        note(path(), QStringLiteral("replaced while it was opened"));
        outcome = Outcome::Damaged;
    }
    if (outcome == Outcome::Done && m_db.foundVersion() != 0 && m_db.foundVersion() < kVersion)
        note(path(), QStringLiteral("upgraded from version %1 to %2, its records kept")
                         .arg(m_db.foundVersion())
                         .arg(kVersion));
    if (outcome != Outcome::Done && outcome != Outcome::Damaged)
        note(path(), QStringLiteral("did not open (%1: %2)").arg(QString::fromLatin1(outcomeName(outcome)),
                                                                  m_db.error()));
    return outcome;
}

bool Writer::tryOpen()
{
    if (!m_files.openFolder())
        return false;
    // A store that is not ours is set aside and begun anew; what stands in its place is set aside too, a bounded
    // number of times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const Outcome outcome = openOnce();
        if (outcome == Outcome::Done) {
            if (m_openTries > 0)
                note(path(), QStringLiteral("opened after %1 tries").arg(m_openTries));
            m_openTries = 0;
            m_nextOpenMs = 0;
            return true;
        }
        const QString why = m_db.error();
        m_db.close();
        if (outcome == Outcome::Damaged) {
            m_files.setAsideAll(QStringLiteral("%1: begun anew, its files are converted again").arg(why));
            continue;
        }
        // Busy, or not usable for another passing cause: tried again spaced, a bounded number of times.
        ++m_openTries;
        const bool again = m_openTries < RecordsStore::kMostTries;
        const qint64 pause = RecordsStore::kFirstPauseMs << qMin(m_openTries - 1, 20);
        m_nextOpenMs = again ? nowMs() + quint64(pause) : 0;
        note(path(), QStringLiteral("not usable (try %1 of %2), %3")
                         .arg(m_openTries)
                         .arg(RecordsStore::kMostTries)
                         .arg(again ? QStringLiteral("tried again in %1 s; the changes meanwhile wait").arg(pause / 1000)
                                    : QStringLiteral("tried again at the next start")));
        return false;
    }
    return false;
}

void Writer::noteOpened(bool usable)
{
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    m_usable = usable;
    m_shared.usable = usable;
    m_shared.ready = true;
    if (usable)
        m_shared.pending.storeOpened(m_db.committed());
    m_shared.changed.notify_all();
    if (usable && checkDue())
        startCheck();
}

void Writer::importOldFile()
{
    const QByteArray old = OldRecordsFile::kName;
    if (!m_files.present(old))
        return;
    const QString oldPath = m_files.folder() + QLatin1Char('/') + QLatin1String(OldRecordsFile::kName);
    // Read with all the old file's checks: one not to be trusted gives nothing, and is set aside all the same.
    const OldRecords kept = OldRecordsFile::read(oldPath);
    Batch batch;
    batch.upTo = m_db.committed();
    kept.records.forEachOldestFirst([&batch](const QString& path, const FileRecord& record) {
        kept::PathKey key;
        if (kept::pathKey(path, &key) && kept::recordKept(record))
            batch.records.push_back({key, true, record, 0});
    });
    for (auto failure = kept.failures.constBegin(); failure != kept.failures.constEnd(); ++failure) {
        kept::PathKey key;
        if (kept::pathKey(failure.key(), &key) && kept::failureKept(failure.value()))
            batch.failures.push_back({key, true, failure.value(), 0});
    }
    qint64 needed = 0;
    const Commit outcome = batch.records.empty() && batch.failures.empty() ? Commit::Done : commit(batch, &needed);
    if (outcome != Commit::Done) {
        note(path(), QStringLiteral("%1 not read into the store (%2 bytes needed): read again at the next start")
                         .arg(oldPath)
                         .arg(needed));
        return;
    }
    m_files.setAside(old, "imported",
                     QStringLiteral("%1 records and %2 failures read into the store")
                         .arg(batch.records.size())
                         .arg(batch.failures.size()));
}

void Writer::closeReaders(std::unique_lock<std::mutex>&)
{
    m_shared.readersOpen -= int(m_shared.readers.size());
    m_shared.readers.clear();
}

void Writer::resetStore(const QString& why)
{
    // Every connection closes before the files are set aside; reads wait meanwhile, and see the new store after.
    // A read's statements are bounded: it gives its connection back soon.
    endCheck();
    {
        std::unique_lock<std::mutex> lock(m_shared.mutex);
        m_shared.resetting = true;
        m_shared.changed.wait_for(lock, std::chrono::milliseconds(RecordsStore::kMostCloseMs),
                                  [this]() { return m_shared.readersOut == 0 || m_shared.stop; });
        closeReaders(lock);
    }
    m_db.close();
    m_files.setAsideAll(why + QStringLiteral(": begun anew, its files are converted again"));
    m_openTries = 0;
    const bool usable = tryOpen();
    std::lock_guard<std::mutex> lock(m_shared.mutex);
    m_usable = usable;
    m_shared.usable = usable;
    ++m_shared.generation;
    m_shared.resetting = false;
    m_shared.pending.storeBegunAnew();
    m_shared.changed.notify_all();
}

// ---------------------------------------------------------------- the integrity check

bool Writer::checkDue()
{
    const qint64 now = static_cast<qint64>(kovrel::clockInUse().wallSeconds());
    const qint64 last = m_db.checkedAt();
    // A clock put back makes a check found whole "later" than now: it is due then too.
    return last <= 0 || now - last >= RecordsStore::kCheckEverySecs || last > now;
}

void Writer::startCheck()
{
    // The check reads the whole database: on a thread aside, while listings read and the writer commits. Called
    // under the shared mutex.
    const QByteArray database = m_files.databasePath();
    m_checker = std::thread([this, database]() {
        Connection check(&m_shared.beat);
        Outcome outcome = Outcome::Done;
        if (!check.open(database, Connection::Role::Checker, &outcome))
            return;
        {
            std::lock_guard<std::mutex> lock(m_shared.mutex);
            if (m_shared.stop)
                return;
            m_shared.checkConnection = &check;
        }
        QString found;
        outcome = check.quickCheck(&found);
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.checkConnection = nullptr;
        if (outcome == Outcome::Damaged && m_shared.damage.isEmpty()) {
            m_shared.damage = QStringLiteral("its integrity check found %1").arg(found);
            m_shared.wake.notify_all();
        } else if (outcome == Outcome::Done) {
            // Kept at once: the starts that follow need not read the whole store again.
            m_shared.checkedAt = static_cast<qint64>(kovrel::clockInUse().wallSeconds());
            m_shared.nudged = true;
            m_shared.wake.notify_all();
        }
    });
}

void Writer::endCheck()
{
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        if (m_shared.checkConnection != nullptr)
            m_shared.checkConnection->stop();
    }
    if (m_checker.joinable())
        m_checker.join();
}

void Writer::keepCheckedAt(std::unique_lock<std::mutex>& lock)
{
    const qint64 checked = m_shared.checkedAt;
    lock.unlock();
    const Outcome outcome = m_db.setCheckedAt(checked);
    lock.lock();
    if (outcome == Outcome::Done || outcome == Outcome::Damaged) {
        if (m_shared.checkedAt == checked)
            m_shared.checkedAt = 0;
    }
    if (outcome == Outcome::Damaged && m_shared.damage.isEmpty())
        m_shared.damage = QStringLiteral("keeping its check's time found it damaged (%1)").arg(m_db.error());
}

// ---------------------------------------------------------------- committing

void Writer::serveOnce(std::unique_lock<std::mutex>& lock)
{
    Shared& s = m_shared;
    const bool flushAsked = s.flushAsked != s.flushServed;
    const quint64 asked = s.flushAsked;
    const quint64 now = nowMs();
    const bool changes = s.pending.hasChanges();
    // A change handed over since the last turn: its commit is due a few seconds on, and one after the tries ran out
    // tries again.
    if (s.pending.lastNumber() != m_seenNumber) {
        m_seenNumber = s.pending.lastNumber();
        if (changes && m_gaveUp) {
            m_gaveUp = false;
            m_tries = 0;
            m_nextTryMs = 0;
        }
        if (changes && m_dueMs == 0)
            m_dueMs = now + quint64(RecordsStore::kBatchMs);
    }
    if (changes && m_usable && (flushAsked || due(now, changes))) {
        const Batch batch = s.pending.batch();
        lock.unlock();
        qint64 needed = 0;
        const Commit outcome = commit(batch, &needed);
        lock.lock();
        afterCommit(batch, outcome, needed);
    }
    if (m_usable && s.checkedAt != 0 && s.damage.isEmpty())
        keepCheckedAt(lock);
    if (flushAsked) {
        s.flushServed = asked;
        s.changed.notify_all();
    }
    if (s.stop || !s.damage.isEmpty() || s.placesInDoubt || s.flushAsked != s.flushServed)
        return;
    s.nudged = false;
    const bool pendingNow = s.pending.hasChanges();
    const qint64 wait = nextWakeMs(nowMs(), pendingNow);
    const auto woken = [&s]() {
        return s.stop || s.nudged || !s.damage.isEmpty() || s.placesInDoubt || s.flushAsked != s.flushServed;
    };
    if (wait < 0)
        s.wake.wait(lock, woken);
    else
        kovrel::clockInUse().waitMs(s.wake, lock, static_cast<std::uint32_t>(qMin<qint64>(wait, 3600 * 1000)),
                                    woken);
}

bool Writer::due(quint64 now, bool changes) const
{
    if (!changes || m_gaveUp || (m_tries > 0 && now < m_nextTryMs))
        return false;
    // After a refusal for room, a look at the room decides (it costs no try).
    if (m_needRoom)
        return roomThere();
    return m_dueMs != 0 && now >= m_dueMs;
}

qint64 Writer::nextWakeMs(quint64 now, bool changes) const
{
    if (!m_usable)
        return m_nextOpenMs == 0 ? -1 : (m_nextOpenMs > now ? qint64(m_nextOpenMs - now) : 0);
    if (!changes || m_gaveUp)
        return -1;
    if (m_tries > 0 && now < m_nextTryMs)
        return qint64(m_nextTryMs - now);
    if (m_needRoom)
        return RecordsStore::kRoomLookMs;
    return m_dueMs > now ? qint64(m_dueMs - now) : 0;
}

bool Writer::roomThere() const
{
    const qint64 free = freeBytesOf(roomFolderOf(m_files.folder()));
    return free < 0 || free >= m_roomNeeded;
}

qint64 Writer::roomNeeded(const Batch& batch)
{
    // The pages the transaction changes, generously: each row's own with its overflow, the index leaves and the
    // pages above them (no more than the database has, and the new ones), a touched folder's row and its index
    // leaves; near the budget, about as many rows go as come.
    const qint64 page = m_db.pageSize();
    const qint64 payload = page - 256;
    const QByteArray database = m_files.databasePath();
    const qint64 databasePages = fileBytes(database) / page;
    const qint64 rows = qint64(batch.records.size() + batch.failures.size() + batch.contents.size() +
                               batch.badRecords.size() + batch.badFailures.size());
    qint64 bytes = 0;
    qint64 pages = 16 + rows;
    for (const RecordChange& change : batch.records) {
        const qint64 row = change.record.thumbnail.size() + change.key.folder.size() + change.key.name.size();
        pages += row / payload;
        bytes += row;
    }
    pages += qMin(3 * rows, databasePages + rows / 8 + 16);
    pages += 3 * qint64(batch.touched.size());
    if (m_db.recordBytes() + bytes > m_limits.records)
        pages *= 2;
    // Its frames in the log, the same pages again in the database at the checkpoint, and the log's frames not yet
    // checkpointed.
    return 2 * pages * (page + 24) + fileBytes(database + "-wal") + (64 << 10);
}

Writer::Commit Writer::commit(const Batch& batch, qint64* needed)
{
    *needed = roomNeeded(batch);
    WorkRoom room;
    if (!room.holdKept(path(), *needed))
        return Commit::NoRoom;
    switch (m_db.write(batch, {m_limits.records, m_limits.failures})) {
    case Outcome::Done:
        return Commit::Done;
    case Outcome::NoRoom:
        return Commit::Full;
    case Outcome::Busy:
        return Commit::Busy;
    case Outcome::Damaged:
        return Commit::Damaged;
    case Outcome::Failed:
        break;
    }
    return Commit::Failed;
}

void Writer::afterCommit(const Batch& batch, Commit outcome, qint64 needed)
{
    Shared& s = m_shared;
    if (outcome == Commit::Done) {
        s.pending.committed(batch);
        if (m_tries > 0 || m_needRoom)
            note(path(), QStringLiteral("committed after %1 failed tries").arg(m_tries));
        m_tries = 0;
        m_needRoom = false;
        m_gaveUp = false;
        m_dueMs = s.pending.hasChanges() ? nowMs() + quint64(RecordsStore::kBatchMs) : 0;
        s.changed.notify_all();
    } else if (outcome == Commit::Damaged) {
        if (s.damage.isEmpty())
            s.damage = QStringLiteral("a commit found it damaged (%1)").arg(m_db.error());
    } else if (outcome == Commit::NoRoom) {
        // Nothing ran: tried again as soon as a look finds the room.
        if (!m_needRoom)
            note(path(), QStringLiteral("not committed: %1 bytes do not fit above the uploads' reserve; "
                                        "committed once they do")
                             .arg(needed));
        m_needRoom = true;
        m_roomNeeded = needed;
    } else {
        noteFailedTry(outcome == Commit::Full, needed);
    }
}

void Writer::noteFailedTry(bool full, qint64 needed)
{
    ++m_tries;
    const qint64 pause = RecordsStore::kFirstPauseMs << qMin(m_tries - 1, 20);
    m_nextTryMs = nowMs() + quint64(pause);
    m_needRoom = full;
    m_roomNeeded = needed;
    m_gaveUp = m_tries >= RecordsStore::kMostTries;
    note(path(), QStringLiteral("commit failed (%1; try %2 of %3), %4")
                     .arg(full ? QStringLiteral("its file system is full") : m_db.error())
                     .arg(m_tries)
                     .arg(RecordsStore::kMostTries)
                     .arg(m_gaveUp ? QStringLiteral("tried again at the next change")
                                   : QStringLiteral("tried again in %1 s").arg(pause / 1000)));
}

}  // namespace store
