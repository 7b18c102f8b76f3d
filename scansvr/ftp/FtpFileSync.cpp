// Puts received files on disk away from the network: written data goes to disk while more arrives, and a
// finished upload is synced and renamed on a helper thread; only the announcement comes back to this object's
// thread.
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
    // The helper ends once its queue is empty: every file handed over has its name, unannounced.
    m_thread.join();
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
    const quint64 id = ++m_nextId;
    m_paths.insert(id, path);
    // The file is used on the helper from now on and takes no events.
    file->setParent(nullptr);
    file->moveToThread(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        job.id = id;
        job.file = file;
        m_jobs.push_back(job);
    }
    m_wake.notify_one();
}

bool FtpFileSync::finish(QSaveFile* file)
{
    // QSaveFile::commit syncs too but ignores a failed sync: a file whose data may not be on disk is dropped.
    const bool synced = ::fdatasync(file->handle()) == 0;
    if (!synced)
        file->cancelWriting();
    const bool ok = file->commit() && synced;
    delete file;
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
            // The finished files waiting behind this one are taken along: their data goes to disk
            // together, so that their syncs share the file system's journal commits.
            std::vector<Job> batch{job};
            lock.lock();
            while (!m_jobs.empty() && m_jobs.front().id != 0) {
                batch.push_back(m_jobs.front());
                m_jobs.pop_front();
            }
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (s_holdCommits && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (const Job& finished : batch)
                sync_file_range(finished.file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
            std::vector<Done> done;
            for (const Job& finished : batch)
                done.push_back(Done{finished.id, finish(finished.file)});
            lock.lock();
            m_done.insert(m_done.end(), done.begin(), done.end());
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
        const QString path = m_paths.take(item.id);
        emit committed(path, item.ok);
    }
}
