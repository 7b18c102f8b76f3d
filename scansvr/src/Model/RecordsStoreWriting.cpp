// The records store's writer thread: it opens the store (setting aside what may not be used), reads the records
// file of the earlier versions into it once, commits what was handed over within the room above the uploads'
// reserve, tries again bounded, and begins the store anew when it is found damaged.
#include "Model/RecordsStore.h"

#include <sys/stat.h>

#include <QFileInfo>

#include <algorithm>

#include "Common/WorkSpace.h"
#include "Model/RecordsFile.h"
#include "common/Clock.h"

using records::Outcome;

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

}  // namespace

// ---------------------------------------------------------------- the writer thread

void RecordsStore::run()
{
    const bool usable = openStore();
    if (usable)
        importOldFile();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_usable = usable;
        m_ready = true;
    }
    m_changed.notify_all();
    if (usable && checkDue())
        startCheck();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_damage.isEmpty()) {
            const QString why = m_damage;
            lock.unlock();
            resetStore(why);
            lock.lock();
            m_damage.clear();
            continue;
        }
        const bool real = hasRealChanges();
        if (m_stop && (!real || !m_usable))
            break;
        serveOnce(lock);
        if (m_stop)
            break;
    }
    lock.unlock();
    endCheck();
    lock.lock();
    m_resetting = true;
    m_changed.wait(lock, [this]() { return m_readersOut == 0; });
    lock.unlock();
    closeReaders();
    // The writer's connection closes last: it checkpoints the log into the database and removes it.
    m_db.close();
}

void RecordsStore::serveOnce(std::unique_lock<std::mutex>& lock)
{
    const bool flushAsked = m_flushAsked != m_flushServed;
    const quint64 asked = m_flushAsked;
    const quint64 now = nowMs();
    if (hasRealChanges() && m_usable && (flushAsked || m_stop || due(now))) {
        const records::Batch batch = takeBatch();
        lock.unlock();
        qint64 needed = 0;
        const Commit outcome = commit(batch, &needed);
        lock.lock();
        afterCommit(batch, outcome, needed);
    }
    if (flushAsked) {
        m_flushServed = asked;
        m_changed.notify_all();
    }
    if (m_stop || !m_damage.isEmpty() || m_flushAsked != m_flushServed)
        return;
    m_nudged = false;
    const qint64 wait = nextWakeMs(nowMs());
    const auto woken = [this]() {
        return m_stop || m_nudged || !m_damage.isEmpty() || m_flushAsked != m_flushServed;
    };
    if (wait < 0)
        m_wake.wait(lock, woken);
    else
        kovrel::clockInUse().waitMs(m_wake, lock, static_cast<std::uint32_t>(qMin<qint64>(wait, 3600 * 1000)),
                                    woken);
}

bool RecordsStore::due(quint64 now) const
{
    if (m_gaveUp || (m_tries > 0 && now < m_nextTryMs))
        return false;
    // After a refusal for room, a look at the room decides (it costs no try).
    if (m_needRoom)
        return roomThere();
    return now >= m_dueMs;
}

qint64 RecordsStore::nextWakeMs(quint64 now) const
{
    if (!hasRealChanges() || m_gaveUp || !m_usable)
        return -1;
    if (m_tries > 0 && now < m_nextTryMs)
        return qint64(m_nextTryMs - now);
    if (m_needRoom)
        return kRoomLookMs;
    return m_dueMs > now ? qint64(m_dueMs - now) : 0;
}

bool RecordsStore::roomThere() const
{
    const qint64 free = freeBytesOf(roomFolderOf(QFileInfo(path()).absolutePath()));
    return free < 0 || free >= m_roomNeeded;
}

records::Batch RecordsStore::takeBatch() const
{
    records::Batch batch;
    batch.clear = m_clear != 0;
    batch.upTo = m_lastNumber;
    batch.checked = m_checkedAt;
    batch.badRecords = m_badRecords;
    batch.badFailures = m_badFailures;
    for (auto folder = m_pending.constBegin(); folder != m_pending.constEnd(); ++folder) {
        for (auto r = folder->records.constBegin(); r != folder->records.constEnd(); ++r)
            batch.records.push_back({{folder.key(), r.key()}, r->put, r->record, r->number});
        for (auto f = folder->failures.constBegin(); f != folder->failures.constEnd(); ++f)
            batch.failures.push_back({{folder.key(), f.key()}, f->put, f->failure, f->number});
        for (auto c = folder->contents.constBegin(); c != folder->contents.constEnd(); ++c)
            batch.contents.push_back({{folder.key(), c.key()}, c->content, c->number});
        if (folder->touched != 0)
            batch.touched.insert(folder.key());
    }
    const auto byNumber = [](const auto& a, const auto& b) { return a.number < b.number; };
    std::sort(batch.records.begin(), batch.records.end(), byNumber);
    std::sort(batch.failures.begin(), batch.failures.end(), byNumber);
    return batch;
}

qint64 RecordsStore::roomNeeded(const records::Batch& batch)
{
    // The pages the transaction changes, generously: each row's own with its overflow, the index leaves and the
    // pages above them (no more than the database has, and the new ones), a touched folder's row and its index
    // leaves, everything for a clear; near the budget, about as many rows go as come.
    const qint64 page = m_db.pageSize();
    const qint64 payload = page - 256;
    const QByteArray database = m_files.databasePath();
    const qint64 databasePages = fileBytes(database) / page;
    const qint64 rows = qint64(batch.records.size() + batch.failures.size() + batch.contents.size() +
                               batch.badRecords.size() +
                               batch.badFailures.size());
    qint64 bytes = 0;
    qint64 pages = 16 + rows;
    for (const records::RecordChange& change : batch.records) {
        const qint64 row = change.record.thumbnail.size() + change.key.folder.size() + change.key.name.size();
        pages += row / payload;
        bytes += row;
    }
    pages += qMin(3 * rows, databasePages + rows / 8 + 16);
    pages += 3 * qint64(batch.touched.size());
    if (batch.clear)
        pages += databasePages;
    if (m_db.totalBytes(1) + bytes > m_limits.records)
        pages *= 2;
    // Its frames in the log, the same pages again in the database at the checkpoint, and the log's frames not yet
    // checkpointed.
    return 2 * pages * (page + 24) + fileBytes(database + "-wal") + (64 << 10);
}

RecordsStore::Commit RecordsStore::commit(const records::Batch& batch, qint64* needed)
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
    case Outcome::Damaged:
        return Commit::Damaged;
    case Outcome::Failed:
        break;
    }
    return Commit::Failed;
}

void RecordsStore::afterCommit(const records::Batch& batch, Commit outcome, qint64 needed)
{
    if (outcome == Commit::Done) {
        noteCommitted(batch);
    } else if (outcome == Commit::Damaged) {
        if (m_damage.isEmpty())
            m_damage = QStringLiteral("a commit found it damaged (%1)").arg(m_db.error());
    } else if (outcome == Commit::NoRoom) {
        // Nothing ran: tried again as soon as a look finds the room.
        if (!m_needRoom)
            records::note(path(), QStringLiteral("not committed: %1 bytes do not fit above the uploads' reserve; "
                                                 "committed once they do")
                                      .arg(needed));
        m_needRoom = true;
        m_roomNeeded = needed;
    } else {
        noteFailedTry(outcome == Commit::Full, needed);
    }
}

void RecordsStore::noteCommitted(const records::Batch& batch)
{
    m_committed = batch.upTo;
    if (batch.checked != 0 && batch.checked == m_checkedAt)
        m_checkedAt = 0;
    // What was handed over again meanwhile stays pending.
    for (const records::RecordChange& change : batch.records) {
        const PendingRecord pending = m_pending.value(change.key.folder).records.value(change.key.name);
        if (pending.number != 0 && pending.number <= batch.upTo)
            dropPending(PendingKey{change.key.folder, change.key.name, Kind::Record});
    }
    for (const records::FailureChange& change : batch.failures) {
        const PendingFailure pending = m_pending.value(change.key.folder).failures.value(change.key.name);
        if (pending.number != 0 && pending.number <= batch.upTo)
            dropPending(PendingKey{change.key.folder, change.key.name, Kind::Failure});
    }
    for (const records::ContentChange& change : batch.contents) {
        const PendingContent pending = m_pending.value(change.key.folder).contents.value(change.key.name);
        if (pending.number != 0 && pending.number <= batch.upTo)
            dropPending(PendingKey{change.key.folder, change.key.name, Kind::Content});
    }
    for (auto folder = m_pending.begin(); folder != m_pending.end();) {
        if (folder->touched <= batch.upTo)
            folder->touched = 0;
        if (folder->empty())
            folder = m_pending.erase(folder);
        else
            ++folder;
    }
    if (m_clear <= batch.upTo)
        m_clear = 0;
    m_badRecords.subtract(batch.badRecords);
    m_badFailures.subtract(batch.badFailures);
    if (m_tries > 0 || m_needRoom)
        records::note(path(), QStringLiteral("committed after %1 failed tries").arg(m_tries));
    m_tries = 0;
    m_needRoom = false;
    m_gaveUp = false;
    m_dueMs = hasRealChanges() ? nowMs() + quint64(kBatchMs) : 0;
    m_changed.notify_all();
}

void RecordsStore::noteFailedTry(bool full, qint64 needed)
{
    ++m_tries;
    const qint64 pause = kFirstPauseMs << qMin(m_tries - 1, 20);
    m_nextTryMs = nowMs() + quint64(pause);
    m_needRoom = full;
    m_roomNeeded = needed;
    m_gaveUp = m_tries >= kMostTries;
    records::note(path(), QStringLiteral("commit failed (%1; try %2 of %3), %4")
                              .arg(full ? QStringLiteral("its file system is full") : m_db.error())
                              .arg(m_tries)
                              .arg(kMostTries)
                              .arg(m_gaveUp ? QStringLiteral("tried again at the next change")
                                            : QStringLiteral("tried again in %1 s").arg(pause / 1000)));
}

// ---------------------------------------------------------------- opening, checking, beginning anew

bool RecordsStore::openStore()
{
    if (!m_files.openFolder())
        return false;
    // A store set aside is begun anew; what stands in its place is set aside too, a bounded number of times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        records::Checked checked[3];
        bool placesFree = true;
        for (int i = 0; i < 3; ++i)
            placesFree = m_files.check(records::kCompanions[i], &checked[i]) && placesFree;
        if (!placesFree)
            return false;
        // Companions without their database belong to none: a new database must not take them for its own.
        if (!checked[0].there() && (checked[1].there() || checked[2].there())) {
            m_files.setAsideAll(QStringLiteral("a log without its database"));
            continue;
        }
        if (!checked[0].there() && !m_files.create(&checked[0]))
            return false;
        Outcome outcome = Outcome::Done;
        if (!m_db.open(m_files.databasePath(), true, &outcome)) {
            records::note(path(), QStringLiteral("did not open (%1)").arg(m_db.error()));
            if (outcome != Outcome::Damaged)
                return false;
            m_files.setAsideAll(QStringLiteral("not a database: begun anew, its files are converted again"));
            continue;
        }
        outcome = m_db.prepareSchema();
        if (outcome == Outcome::Done && m_files.unchanged("", checked[0]) && m_files.unchanged("-wal", checked[1]) &&
            m_files.unchanged("-shm", checked[2])) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const quint64 stored = m_db.committed();
            if (stored > m_committed)
                renumberPending(stored - m_committed);
            return true;
        }
        const QString error = m_db.error();
        m_db.close();
        if (outcome == Outcome::Failed) {
            records::note(path(), QStringLiteral("not usable (%1)").arg(error));
            return false;
        }
        m_files.setAsideAll(outcome == Outcome::Damaged
                                ? QStringLiteral("damaged or of another kind (%1): begun anew, its files are "
                                                 "converted again")
                                      .arg(error)
                                : QStringLiteral("replaced while it was opened"));
    }
    return false;
}

void RecordsStore::importOldFile()
{
    const QByteArray old = RecordsFile::kName;
    if (!m_files.present(old))
        return;
    const QString oldPath = QFileInfo(path()).absolutePath() + QLatin1Char('/') + QLatin1String(RecordsFile::kName);
    // Read with all the old file's checks: one not to be trusted gives nothing, and is set aside all the same.
    const KeptRecords kept = RecordsFile::read(oldPath);
    records::Batch batch;
    batch.upTo = m_committed;
    kept.records.forEachOldestFirst([&batch](const QString& path, const FileRecords::Record& record) {
        records::PathKey key;
        if (records::pathKey(path, &key) && records::recordKept(record))
            batch.records.push_back({key, true, record, 0});
    });
    for (auto failure = kept.failures.constBegin(); failure != kept.failures.constEnd(); ++failure) {
        records::PathKey key;
        if (records::pathKey(failure.key(), &key) && records::failureKept(failure.value()))
            batch.failures.push_back({key, true, failure.value(), 0});
    }
    qint64 needed = 0;
    const Commit outcome = batch.records.empty() && batch.failures.empty() ? Commit::Done : commit(batch, &needed);
    if (outcome != Commit::Done) {
        records::note(path(), QStringLiteral("%1 not read into the store (%2 bytes needed): read again at the next "
                                             "start")
                                  .arg(oldPath)
                                  .arg(needed));
        return;
    }
    m_files.setAside(old, ".imported-",
                          QStringLiteral("%1 records and %2 failures read into the store")
                              .arg(batch.records.size())
                              .arg(batch.failures.size()));
}

bool RecordsStore::checkDue()
{
    const qint64 now = static_cast<qint64>(kovrel::clockInUse().wallSeconds());
    const qint64 last = m_db.checkedAt();
    // A clock put back makes a check found whole "later" than now: it is due then too.
    return last <= 0 || now - last >= kCheckEverySecs || last > now;
}

void RecordsStore::startCheck()
{
    // The check reads the whole database: on a thread aside, while listings read and the writer commits.
    m_checker = std::thread([this]() {
        records::Database check;
        Outcome outcome = Outcome::Done;
        if (!check.open(m_files.databasePath(), false, &outcome))
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
            m_checkDb = &check;
        }
        QString found;
        outcome = check.quickCheck(&found);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_checkDb = nullptr;
        if (outcome == Outcome::Damaged && m_damage.isEmpty()) {
            m_damage = QStringLiteral("its integrity check found %1").arg(found);
            m_wake.notify_all();
        } else if (outcome == Outcome::Done) {
            m_checkedAt = static_cast<qint64>(kovrel::clockInUse().wallSeconds());
        }
    });
}

void RecordsStore::endCheck()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_checkDb != nullptr)
            m_checkDb->interrupt();
    }
    if (m_checker.joinable())
        m_checker.join();
}

void RecordsStore::closeReaders()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readersOpen -= int(m_readers.size());
    m_readers.clear();
}

void RecordsStore::resetStore(const QString& why)
{
    // Every connection closes before the files are set aside; reads wait meanwhile, and see the new store after.
    endCheck();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_resetting = true;
        m_changed.wait(lock, [this]() { return m_readersOut == 0; });
    }
    closeReaders();
    m_db.close();
    m_files.setAsideAll(why + QStringLiteral(": begun anew, its files are converted again"));
    const bool usable = openStore();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_usable = usable;
    ++m_generation;
    m_resetting = false;
    // The rows found bad were the old store's.
    m_badRecords.clear();
    m_badFailures.clear();
    m_changed.notify_all();
}
