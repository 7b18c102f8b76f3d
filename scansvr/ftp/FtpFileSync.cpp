// Puts received files on disk away from the network: written data goes to disk while more arrives, and a
// finished upload is synced and named on a helper thread; only the outcome comes back to this object's thread.
#include "FtpFileSync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>

#include <chrono>
#include <cstdio>

std::atomic<bool> FtpIncomingFile::s_failSyncs{false};
std::atomic<bool> FtpIncomingFile::s_failFolderSyncs{false};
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

// Names in the root change one file at a time in this process, from the rename to the end of its undo: what an
// undo finds under a name and acts on is then never another session's file.
std::mutex& namingMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

FtpIncomingFile::FtpIncomingFile(FtpFd folder, const QByteArray& name)
    : m_folder(std::move(folder))
    , m_name(name)
{
}

FtpIncomingFile::~FtpIncomingFile()
{
    // The hidden name is this file's (or, after a replace, the older file's while it waits to go): it goes only
    // when it still names this file.
    if (!m_temporary.isEmpty() && isThisFile(m_temporary))
        ::unlinkat(m_folder.get(), m_temporary.constData(), 0);
}

void FtpIncomingFile::failSyncsForTest(bool fail)
{
    s_failSyncs = fail;
}

void FtpIncomingFile::failFolderSyncsForTest(bool fail)
{
    s_failFolderSyncs = fail;
}

bool FtpIncomingFile::isThisFile(const QByteArray& name) const
{
    struct stat mine;
    struct stat there;
    return m_fd.valid() && ::fstat(m_fd.get(), &mine) == 0 &&
           ::fstatat(m_folder.get(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

bool FtpIncomingFile::open()
{
    if (m_name.isEmpty() || !m_folder.valid())
        return false;
    // A file without a name: a receiver killed in the middle of an upload leaves no part of it.
    m_fd.reset(::openat(m_folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    // File systems without such files: a hidden temporary name.
    for (int i = 0; i < kTemporaryNameTries && !m_fd.valid(); ++i) {
        const QByteArray name = temporaryName(m_name);
        m_fd.reset(::openat(m_folder.get(), name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                            0600));
        if (m_fd.valid())
            m_temporary = name;
        else if (errno != EEXIST)
            break;
    }
    // Received scans are the user's alone, whatever the umask.
    return m_fd.valid() && ::fchmod(m_fd.get(), 0600) == 0;
}

bool FtpIncomingFile::write(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t done = ::write(m_fd.get(), data, static_cast<size_t>(size));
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
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        const QByteArray name = temporaryName(m_name);
        if (::linkat(AT_FDCWD, self.constData(), m_folder.get(), name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(m_fd.get(), "", m_folder.get(), name.constData(), AT_EMPTY_PATH) == 0) {
            m_temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool FtpIncomingFile::prepare()
{
    return m_fd.valid() && !s_failSyncs && ::fdatasync(m_fd.get()) == 0 && nameTemporary();
}

FtpIncomingFile::Naming FtpIncomingFile::giveName()
{
    const int folder = m_folder.get();
    if (::renameat2(folder, m_temporary.constData(), folder, m_name.constData(), RENAME_NOREPLACE) == 0) {
        m_temporary.clear();
        return Naming::New;
    }
    if (errno == EEXIST) {
        // The older entry swaps places with this file, so that it can come back; only a plain file is replaced.
        if (::renameat2(folder, m_temporary.constData(), folder, m_name.constData(), RENAME_EXCHANGE) == 0) {
            struct stat older;
            if (::fstatat(folder, m_temporary.constData(), &older, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(older.st_mode)) {
                ::renameat2(folder, m_temporary.constData(), folder, m_name.constData(), RENAME_EXCHANGE);
                return Naming::Failed;
            }
            m_olderDevice = older.st_dev;
            m_olderInode = older.st_ino;
            return Naming::Exchanged;
        }
    }
    if (errno != EINVAL && errno != ENOSYS)
        return Naming::Failed;
    // A file system without these renames: a plain one, after which an older file cannot come back.
    if (::renameat(folder, m_temporary.constData(), folder, m_name.constData()) != 0)
        return Naming::Failed;
    m_temporary.clear();
    return Naming::Replaced;
}

void FtpIncomingFile::takeNameBack(Naming naming)
{
    // Only this file is taken back; what else the name holds by now stays.
    if (!isThisFile(m_name))
        return;
    const int folder = m_folder.get();
    if (naming == Naming::Exchanged) {
        // The older file gets its name again, and this one the hidden name, which goes with this object.
        ::renameat2(folder, m_temporary.constData(), folder, m_name.constData(), RENAME_EXCHANGE);
        return;
    }
    ::unlinkat(folder, m_name.constData(), 0);
}

bool FtpIncomingFile::commit()
{
    if (!m_fd.valid() || m_temporary.isEmpty())
        return false;
    std::lock_guard<std::mutex> lock(namingMutex());
    const Naming naming = giveName();
    if (naming == Naming::Failed)
        return false;
    if (s_failFolderSyncs || ::fsync(m_folder.get()) != 0) {
        // The name may not be on disk: it holds again what it held before.
        takeNameBack(naming);
        return false;
    }
    if (naming == Naming::Exchanged) {
        // The older file, replaced for good, goes from its hidden name.
        struct stat older;
        if (::fstatat(m_folder.get(), m_temporary.constData(), &older, AT_SYMLINK_NOFOLLOW) == 0 &&
            older.st_dev == m_olderDevice && older.st_ino == m_olderInode)
            ::unlinkat(m_folder.get(), m_temporary.constData(), 0);
        m_temporary.clear();
    }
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
    // The helper ends once its queue is empty; what comes back is not announced.
    m_thread.join();
    for (const Done& done : m_done)
        delete done.file;
    qDeleteAll(m_waiting);
}

void FtpFileSync::holdCommitsForTest(bool hold)
{
    s_holdCommits = hold;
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
    case Step::Prepare: {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (s_holdCommits && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ok = job.file->prepare();
        break;
    }
    case Step::Commit:
        ok = job.file->commit();
        break;
    case Step::Discard:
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
