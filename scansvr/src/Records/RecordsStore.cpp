// The browser's records kept across runs in one SQLite database of the user's data folder: the callers' side.
#include "Records/RecordsStore.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>

#include "Common/FileNames.h"
#include "Records/StoreCore.h"

using store::Connection;
using store::Outcome;
using store::Shared;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits on the store's changes until ready() holds, while the store shows work (its beat grows within each
// stallMs), at most mostMs in all: whether ready() holds.
bool waitWhileWorking(Shared& s, std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                      qint64 mostMs)
{
    const auto end = SteadyClock::now() + std::chrono::milliseconds(mostMs);
    quint64 beat = s.beat.load();
    auto stallEnd = SteadyClock::now() + std::chrono::milliseconds(RecordsStore::kStallMs);
    while (!ready()) {
        if (s.changed.wait_until(lock, std::min(end, stallEnd), ready))
            return true;
        const auto now = SteadyClock::now();
        const quint64 beatNow = s.beat.load();
        if (now >= end || beatNow == beat)
            return false;
        beat = beatNow;
        stallEnd = now + std::chrono::milliseconds(RecordsStore::kStallMs);
    }
    return true;
}

}  // namespace

const char RecordsStore::kName[] = "KovrelScanServerRecords.db";

RecordsStore::RecordsStore(const QString& folder, const Limits& limits)
    : m_core(std::make_shared<store::Core>(folder, limits))
{
    m_path = m_core->writer.path();
    // The thread holds the inside as long as it runs: a store that ends before it leaves it to end by itself.
    std::thread([core = m_core]() { core->writer.run(); }).detach();
}

RecordsStore::~RecordsStore()
{
    flush(kMostCloseMs);
    Shared& s = m_core->shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.stop = true;
    s.wake.notify_all();
    // The integrity check ends at once; the writer ends its turn and closes the store, which checkpoints its log.
    if (s.checkConnection != nullptr)
        s.checkConnection->stop();
    const auto ended = [&s]() { return s.writerEnded; };
    if (s.changed.wait_for(lock, std::chrono::milliseconds(kMostCloseMs), ended))
        return;
    // Past the bound, the statement under way ends: what was not committed is converted again at the next start.
    if (s.writerConnection != nullptr)
        s.writerConnection->stop();
    s.changed.wait_for(lock, std::chrono::milliseconds(kMostCloseMs), ended);
}

// ---------------------------------------------------------------- reads

namespace {

// A reader of the pool, of the store's generation when it was taken; null when the store cannot be read.
struct TakenReader {
    std::unique_ptr<Connection> connection;
    quint64 generation = 0;
};

TakenReader takeReader(Shared& s, const QByteArray& database)
{
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto free = [&s]() {
        return s.stop || (s.ready && !s.resetting && (!s.readers.empty() || s.readersOpen < RecordsStore::kMostReaders));
    };
    if (!waitWhileWorking(s, lock, free, RecordsStore::kMostReadWaitMs) || s.stop || !s.usable)
        return {};
    TakenReader taken;
    taken.generation = s.generation;
    ++s.readersOut;
    if (!s.readers.empty()) {
        taken.connection = std::move(s.readers.back());
        s.readers.pop_back();
        return taken;
    }
    ++s.readersOpen;
    lock.unlock();
    auto reader = std::make_unique<Connection>(&s.beat, s.stepWork);
    Outcome outcome = Outcome::Done;
    if (reader->open(database, Connection::Role::Reader, &outcome))
        outcome = reader->prepare();
    lock.lock();
    if (outcome == Outcome::Done) {
        taken.connection = std::move(reader);
        return taken;
    }
    store::note(QFileInfo(QFile::decodeName(database)).filePath(),
                QStringLiteral("a reader did not open (%1)").arg(reader->error()));
    --s.readersOpen;
    --s.readersOut;
    // What it met is the writer's to act on: a store it cannot read as ours, or something in the store's places.
    if (outcome == Outcome::Damaged && s.damage.isEmpty())
        s.damage = QStringLiteral("a reader found it %1").arg(reader->error());
    else if (outcome == Outcome::Failed)
        s.placesInDoubt = true;
    s.wake.notify_all();
    s.changed.notify_all();
    return {};
}

void giveBack(Shared& s, TakenReader taken)
{
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.readersOut;
    if (taken.generation == s.generation && !s.stop) {
        s.readers.push_back(std::move(taken.connection));
    } else {
        taken.connection.reset();
        --s.readersOpen;
    }
    s.changed.notify_all();
}

}  // namespace

RecordsStore::InFolder RecordsStore::inFolder(const QString& folder, const QStringList& files,
                                              const QStringList& folders)
{
    store::NamesAsked asked;
    if (!kept::folderKey(folder, &asked.folder))
        return {};
    for (const QString& name : files)
        asked.files.append(fileNameBytes(name));
    for (const QString& name : folders)
        asked.folders.append(fileNameBytes(name));
    Shared& s = m_core->shared;
    store::FolderRows rows;
    TakenReader reader = takeReader(s, QFile::encodeName(m_path));
    // The changes pending are taken after the rows: a change committed meanwhile is in the rows read or among them.
    const Outcome outcome = reader.connection != nullptr ? reader.connection->read(asked, &rows) : Outcome::Failed;
    const QString error = reader.connection != nullptr ? reader.connection->error() : QString();
    if (reader.connection != nullptr)
        giveBack(s, std::move(reader));
    if (outcome != Outcome::Done)
        rows = store::FolderRows();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Rows found bad go at the next write; a damaged store is set aside by the writer.
    s.pending.noteBad(rows.badRecords, rows.badFailures);
    if (outcome == Outcome::Damaged && s.damage.isEmpty()) {
        s.damage = QStringLiteral("a read found it damaged (%1)").arg(error);
        s.wake.notify_all();
    }
    // What was not read is not used: the pending changes alone are laid over nothing but what this run handed over
    // since the store's last commit it knows of.
    const store::FolderRows found = s.pending.overlaid(asked, rows);
    InFolder in;
    in.records = found.records;
    in.failures = found.failures;
    in.subfolders = found.subfolders;
    return in;
}

// ---------------------------------------------------------------- changes handed over

namespace {

// After a change handed over: the writer looks at it, and the debug log tells the changes dropped to make room.
void handedOver(Shared& s, const QString& path, int dropped)
{
    s.nudged = true;
    s.wake.notify_all();
    if (dropped > 0)
        store::note(path, QStringLiteral("%1 changes waiting for their commit dropped, the oldest: more than %2 "
                                         "bytes waited")
                              .arg(dropped)
                              .arg(s.pending.mostBytes()));
}

}  // namespace

bool RecordsStore::putRecord(const QString& path, const FileRecord& record)
{
    kept::PathKey key;
    if (!kept::pathKey(path, &key) || !kept::recordKept(record))
        return false;
    FileRecord put = record;
    put.info.strFilePath = kept::pathOf(key.folder, key.name);
    put.info.strTextPath.clear();
    put.info.pProcess = nullptr;
    put.info.nIndex = -1;
    Shared& s = m_core->shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    handedOver(s, m_path, s.pending.putRecord(key, &put));
    return true;
}

bool RecordsStore::removeRecord(const QString& path)
{
    kept::PathKey key;
    if (!kept::pathKey(path, &key))
        return false;
    Shared& s = m_core->shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    handedOver(s, m_path, s.pending.putRecord(key, nullptr));
    return true;
}

bool RecordsStore::putFailure(const QString& path, const KeptFailure& failure)
{
    kept::PathKey key;
    if (!kept::pathKey(path, &key) || !kept::failureKept(failure))
        return false;
    Shared& s = m_core->shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    handedOver(s, m_path, s.pending.putFailure(key, &failure));
    return true;
}

bool RecordsStore::removeFailure(const QString& path)
{
    kept::PathKey key;
    if (!kept::pathKey(path, &key))
        return false;
    Shared& s = m_core->shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    handedOver(s, m_path, s.pending.putFailure(key, nullptr));
    return true;
}

bool RecordsStore::putContent(const QString& folder, const FolderContent& content)
{
    kept::PathKey key;
    if (!kept::pathKey(folder, &key) || !kept::contentKept(content))
        return false;
    Shared& s = m_core->shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    handedOver(s, m_path, s.pending.putContent(key, content));
    return true;
}

void RecordsStore::touch(const QString& folder)
{
    QByteArray key;
    if (!kept::folderKey(folder, &key))
        return;
    Shared& s = m_core->shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pending.touch(key);
}

bool RecordsStore::flush(qint64 mostMs)
{
    Shared& s = m_core->shared;
    const auto end = SteadyClock::now() + std::chrono::milliseconds(mostMs);
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!waitWhileWorking(s, lock, [&s]() { return s.ready; }, mostMs))
        return false;
    if (!s.pending.hasChanges())
        return true;
    const quint64 target = s.pending.lastNumber();
    const quint64 asked = ++s.flushAsked;
    s.wake.notify_all();
    s.changed.wait_until(lock, end, [&s, asked]() { return s.flushServed >= asked || s.writerEnded; });
    return s.pending.committedNumber() >= target;
}
