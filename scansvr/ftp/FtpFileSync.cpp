// Puts received files on disk away from the network: written data goes to disk while more arrives, and a
// finished upload is synced and named on a helper thread; only the outcome comes back to this object's thread.
#include "FtpFileSync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include <chrono>

std::atomic<bool> FtpIncomingFile::s_failSyncs{false};
std::atomic<bool> FtpFileSync::s_holdCommits{false};

namespace {

// Temporary names stay well within a file name's 255 bytes.
constexpr int kMaxNameInTemporary = 200;
constexpr int kTemporaryNameTries = 16;

// A hidden name beside the target's: "." + (the start of) its name + "." + random letters + ".part".
QByteArray temporaryName(const QByteArray& name)
{
    return "." + name.left(kMaxNameInTemporary) + "." +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
}

}  // namespace

FtpIncomingFile::FtpIncomingFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int slash = encoded.lastIndexOf('/');
    m_folder = slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : encoded.left(slash);
    m_name = encoded.mid(slash + 1);
}

FtpIncomingFile::~FtpIncomingFile()
{
    if (!m_temporary.isEmpty() && m_folderFd >= 0)
        ::unlinkat(m_folderFd, m_temporary.constData(), 0);
    closeAll();
}

void FtpIncomingFile::failSyncsForTest(bool fail)
{
    s_failSyncs = fail;
}

void FtpIncomingFile::closeAll()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_fd = -1;
    m_folderFd = -1;
}

bool FtpIncomingFile::open()
{
    if (m_name.isEmpty())
        return false;
    m_folderFd = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return false;
    // A file without a name: a receiver killed in the middle of an upload leaves no part of it.
    m_fd = ::openat(m_folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        // File systems without such files: a hidden temporary name.
        for (int i = 0; i < kTemporaryNameTries && m_fd < 0; ++i) {
            const QByteArray name = temporaryName(m_name);
            m_fd = ::openat(m_folderFd, name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd >= 0)
                m_temporary = name;
            else if (errno != EEXIST)
                break;
        }
    }
    // Received scans are the user's alone, whatever the umask.
    if (m_fd < 0 || ::fchmod(m_fd, 0600) != 0) {
        if (!m_temporary.isEmpty())
            ::unlinkat(m_folderFd, m_temporary.constData(), 0);
        m_temporary.clear();
        closeAll();
        return false;
    }
    return true;
}

bool FtpIncomingFile::write(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t done = ::write(m_fd, data, static_cast<size_t>(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

bool FtpIncomingFile::nameTemporary()
{
    if (!m_temporary.isEmpty())
        return true;
    // The file without a name gets a hidden one, which the rename then moves to the target's.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        const QByteArray name = temporaryName(m_name);
        if (::linkat(AT_FDCWD, self.constData(), m_folderFd, name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(m_fd, "", m_folderFd, name.constData(), AT_EMPTY_PATH) == 0) {
            m_temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool FtpIncomingFile::commit()
{
    if (m_fd < 0)
        return false;
    if (s_failSyncs || ::fdatasync(m_fd) != 0 || !nameTemporary())
        return false;
    if (::renameat(m_folderFd, m_temporary.constData(), m_folderFd, m_name.constData()) != 0)
        return false;
    m_temporary.clear();
    if (::fsync(m_folderFd) != 0) {
        // The name may not be on disk: the file is not kept.
        ::unlinkat(m_folderFd, m_name.constData(), 0);
        closeAll();
        return false;
    }
    closeAll();
    return true;
}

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
    // The helper ends once its queue is empty: every file handed over is committed, unannounced.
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

void FtpFileSync::commit(FtpIncomingFile* file, const QString& path)
{
    const quint64 id = ++m_nextId;
    m_paths.insert(id, path);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        job.id = id;
        job.file = file;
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
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        if (job.id == 0) {
            // Started and waited for here, so that the sync at the end finds little left.
            sync_file_range(job.fd, job.from, job.to - job.from,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::close(job.fd);
        } else {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (s_holdCommits && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const bool ok = job.file->commit();
            delete job.file;
            lock.lock();
            m_done.push_back(Done{job.id, ok});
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
