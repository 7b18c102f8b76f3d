// Puts received files on disk away from the network: written data goes to disk while more arrives, and the last
// sync and rename of a finished upload run on a helper thread.
#include "FtpFileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSaveFile>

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
    for (const Done& done : m_done)
        delete done.file;
}

void FtpFileSync::writeOut(int fd, qint64 from, qint64 to)
{
    if (fd < 0 || to <= from)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A range still waiting for the same file grows instead of queueing
        // another: the helper never lags more than one range behind.
        if (!m_jobs.empty() && m_jobs.back().file == nullptr && m_jobs.back().to == from) {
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        job.file = file;
        job.path = path;
        m_jobs.push_back(job);
    }
    m_wake.notify_one();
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
        if (job.file == nullptr) {
            // Started and waited for here, so that the sync before the rename finds little left.
            sync_file_range(job.fd, job.from, job.to - job.from,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::close(job.fd);
        } else {
            // Syncs the file to disk, then renames it.
            const bool ok = job.file->commit();
            lock.lock();
            m_done.push_back(Done{job.file, job.path, ok});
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
        delete item.file;
        --m_pending;
        emit committed(item.path, item.ok);
    }
}
