// Puts received files on disk away from the network: written data goes to disk while more arrives, and the last
// sync of a finished upload runs on a helper thread, which sees only descriptors; the file's rename then runs
// back on this object's thread, which owns the QSaveFile.
#include "FtpFileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSaveFile>

#include <chrono>

std::atomic<bool> FtpFileSync::s_holdCommits{false};

FtpFileSync::FtpFileSync(QObject* parent)
    : QObject(parent)
    , m_thread([this]() { run(); })
{
}

FtpFileSync::~FtpFileSync()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Every file handed over still gets its name, without being announced.
    for (const Done& done : m_done) {
        const Owned owned = m_files.take(done.id);
        finish(owned, done.synced);
    }
    for (const Owned& owned : m_files)
        finish(owned, true);
}

void FtpFileSync::holdCommitsForTest(bool hold)
{
    s_holdCommits = hold;
}

void FtpFileSync::writeOut(int fd, qint64 from, qint64 to)
{
    if (fd < 0 || to <= from)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A range still waiting for the same file grows instead of queueing
        // another: the helper never lags more than one range behind.
        if (!m_jobs.empty() && m_jobs.back().id == 0 && m_jobs.back().to == from) {
            m_jobs.back().to = to;
            return;
        }
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return;
        Job job;
        job.fd = copy;
        job.from = from;
        job.to = to;
        m_jobs.push_back(job);
    }
    m_wake.notify_one();
}

void FtpFileSync::commit(QSaveFile* file, const QString& path)
{
    ++m_pending;
    const quint64 id = ++m_nextId;
    m_files.insert(id, Owned{file, path});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        // Without a duplicate the sync is left to the rename (QSaveFile::commit syncs too).
        job.fd = fcntl(file->handle(), F_DUPFD_CLOEXEC, 0);
        job.id = id;
        m_jobs.push_back(job);
    }
    m_wake.notify_one();
}

bool FtpFileSync::finish(const Owned& owned, bool synced)
{
    if (owned.file == nullptr)
        return false;
    if (!synced)
        owned.file->cancelWriting();
    // Syncs what may be left (little after the helper's sync), then renames.
    const bool ok = owned.file->commit();
    delete owned.file;
    return ok;
}

void FtpFileSync::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this]() { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        Job job = m_jobs.front();
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        bool delivered = false;
        if (job.id == 0) {
            // Started and waited for here, so that the sync before the rename finds little left.
            sync_file_range(job.fd, job.from, job.to - job.from,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::close(job.fd);
        } else {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (s_holdCommits && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            bool synced = true;
            if (job.fd >= 0) {
                synced = ::fdatasync(job.fd) == 0;
                ::close(job.fd);
            }
            lock.lock();
            m_done.push_back(Done{job.id, synced});
            lock.unlock();
            delivered = true;
        }
        if (delivered)
            QMetaObject::invokeMethod(this, [this]() { deliver(); }, Qt::QueuedConnection);
        lock.lock();
        m_busy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

void FtpFileSync::drain()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this]() { return m_jobs.empty() && !m_busy; });
    }
    deliver();
}

void FtpFileSync::deliver()
{
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        done.swap(m_done);
    }
    for (const Done& item : done) {
        const Owned owned = m_files.take(item.id);
        const bool ok = finish(owned, item.synced);
        --m_pending;
        emit committed(owned.path, ok);
    }
}
