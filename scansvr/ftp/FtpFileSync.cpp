// Puts received files on disk away from the network: written data goes to disk while more arrives, and a
// finished upload is synced and named on a helper thread; only the outcome comes back to this object's thread.
#include "FtpFileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include "FtpTestSeam.h"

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
    // The helper ends once its queue is empty; what comes back is not announced.
    m_thread.join();
    for (const Done& done : m_done)
        delete done.file;
    qDeleteAll(m_waiting);
}

void FtpFileSync::queue(const Job& job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(job);
    }
    m_wake.notify_one();
}

void FtpFileSync::writeOut(int fd, qint64 from, qint64 to)
{
    if (fd < 0 || to <= from)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A range still waiting for the same file grows instead of queueing
        // another: the helper never lags more than one range behind.
        if (!m_jobs.empty() && m_jobs.back().step == Step::WriteOut && m_jobs.back().to == from) {
            m_jobs.back().to = to;
            return;
        }
    }
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    Job job;
    job.fd = copy;
    job.from = from;
    job.to = to;
    queue(job);
}

quint64 FtpFileSync::prepare(FtpIncomingFile* file)
{
    Job job;
    job.step = Step::Prepare;
    job.id = ++m_nextId;
    job.file = file;
    ++m_pending;
    queue(job);
    return job.id;
}

void FtpFileSync::decide(quint64 id, bool keep)
{
    FtpIncomingFile* file = m_waiting.take(id);
    if (file == nullptr)
        return;
    Job job;
    job.step = keep ? Step::Commit : Step::Discard;
    job.id = id;
    job.file = file;
    queue(job);
}

FtpFileSync::Done FtpFileSync::runFileStep(const Job& job)
{
    bool ok = false;
    switch (job.step) {
    case Step::Prepare:
        FtpTestSeam::reach(FtpTestSeam::Step::Prepare);
        ok = job.file->prepare();
        break;
    case Step::Commit:
        ok = job.file->commit();
        break;
    case Step::Discard:
        FtpTestSeam::reach(FtpTestSeam::Step::Discard);
        break;
    case Step::WriteOut:
        break;
    }
    // A prepared file goes back for its verdict; any other is done with.
    if (job.step == Step::Prepare && ok)
        return Done{job.step, job.id, true, job.file};
    delete job.file;
    return Done{job.step, job.id, ok, nullptr};
}

void FtpFileSync::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this]() { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        if (job.step == Step::WriteOut) {
            // Started and waited for here, so that the sync at the end finds little left.
            sync_file_range(job.fd, job.from, job.to - job.from,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::close(job.fd);
        } else {
            const Done done = runFileStep(job);
            lock.lock();
            m_done.push_back(done);
            lock.unlock();
            QMetaObject::invokeMethod(this, [this]() { deliver(); }, Qt::QueuedConnection);
        }
        lock.lock();
        m_busy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

void FtpFileSync::drain()
{
    // What is emitted may hand the helper more work (a verdict): it is waited for too.
    do {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this]() { return m_jobs.empty() && !m_busy; });
    } while (deliver());
}

bool FtpFileSync::deliver()
{
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        done.swap(m_done);
    }
    for (const Done& item : done) {
        if (item.file != nullptr) {
            m_waiting.insert(item.id, item.file);
            emit prepared(item.id);
        } else {
            --m_pending;
            emit committed(item.id, item.ok);
        }
    }
    return !done.empty();
}
