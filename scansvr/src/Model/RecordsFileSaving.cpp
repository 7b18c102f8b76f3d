// The browser's records written into the records file by a thread of its own: what the browser's model uses until it
// keeps its records in the records store, and goes then (its writer is the one the tests keep).
#include "Model/RecordsFile.h"

#include <QElapsedTimer>

#include "Common/Config.h"
#include "Common/RootFolder.h"
#include "Common/WorkSpace.h"
#include "RecordsFileWriter.h"
#include "common/Clock.h"

namespace {


void note(const QString& path, const QString& what)
{
    OutputString(QStringLiteral("records file %1: %2").arg(path, what), 3);
}

}  // namespace

RecordsFile::RecordsFile(const QString& path)
    : m_path(path)
{
}

RecordsFile::~RecordsFile()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RecordsFile::save(const KeptRecords& kept)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = std::make_unique<KeptRecords>(kept);
        if (!m_thread.joinable())
            m_thread = std::thread([this]() { run(); });
    }
    m_wake.notify_all();
}

bool RecordsFile::roomForLastWrite() const
{
    const QString folder = folderOfPath(m_path);
    const qint64 free = freeBytesOf(roomFolderOf(folder));
    return free < 0 || free >= RecordsFileWriter::inBlocks(folder, m_lastWriteBytes.load());
}

bool RecordsFile::saveWhenDue(quint64 changes, const std::function<KeptRecords()>& make)
{
    const bool changed = changes != m_handedChanges;
    {
        // What is being written now tells nothing yet.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!changed && (m_pending != nullptr || m_writing))
            return false;
    }
    const bool failed = m_failed.load();
    if (!failed)
        m_tries = 0;
    const quint64 now = kovrel::clockInUse().monotonicMs();
    if (!changed && (!failed || m_tries >= kMostTries || now < m_nextTryMs))
        return false;
    // A look at the room costs no try; after a refusal for room, a change waits for it too.
    if (failed && (!changed || m_noRoom.load()) && !roomForLastWrite())
        return false;
    if (changed) {
        m_tries = 0;
    } else {
        ++m_tries;
        note(m_path, QStringLiteral("written again after a failed write (try %1)").arg(m_tries));
    }
    m_nextTryMs = now + quint64(kFirstPauseMs << m_tries);
    m_handedChanges = changes;
    save(make());
    return true;
}

void RecordsFile::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait(lock, [this]() { return m_pending == nullptr && !m_writing; });
}

void RecordsFile::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this]() { return m_stop || m_pending != nullptr; });
        if (m_pending == nullptr)
            return;
        std::unique_ptr<KeptRecords> kept = std::move(m_pending);
        m_writing = true;
        lock.unlock();
        QElapsedTimer took;
        took.start();
        const QByteArray bytes = RecordsFileWriter::encode(*kept);
        m_lastWriteBytes = bytes.size();
        bool noRoom = false;
        m_failed = !RecordsFileWriter::write(m_path, bytes, &noRoom);
        m_noRoom = noRoom;
        kept.reset();
        m_lastWriteMs = took.elapsed();
        lock.lock();
        m_writing = false;
        m_written.notify_all();
    }
}
