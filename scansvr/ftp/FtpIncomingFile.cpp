// A received file while its data arrives, and how it gets its name: on disk first, then named, then the folder
// synced; a failure leaves the name as it was.
#include "FtpIncomingFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>

#include <mutex>

#include "FtpTestSeam.h"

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
    if (!FtpTestSeam::fails(FtpTestSeam::Fault::NoTmpFile))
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
    for (int i = 0; i < kTemporaryNameTries && !FtpTestSeam::fails(FtpTestSeam::Fault::NoHardLinks); ++i) {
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
    if (!m_fd.valid() || FtpTestSeam::fails(FtpTestSeam::Fault::DataSyncFails) || ::fdatasync(m_fd.get()) != 0 ||
        !nameTemporary())
        return false;
    FtpTestSeam::reach(FtpTestSeam::Step::HiddenNamed);
    return true;
}

FtpIncomingFile::Naming FtpIncomingFile::giveName()
{
    const int folder = m_folder.get();
    if (FtpTestSeam::fails(FtpTestSeam::Fault::NoRenameFlags)) {
        errno = EINVAL;
    } else if (::renameat2(folder, m_temporary.constData(), folder, m_name.constData(), RENAME_NOREPLACE) == 0) {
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
    FtpTestSeam::reach(FtpTestSeam::Step::Named);
    if (FtpTestSeam::fails(FtpTestSeam::Fault::FolderSyncFails) || ::fsync(m_folder.get()) != 0) {
        // The name may not be on disk: it holds again what it held before.
        takeNameBack(naming);
        return false;
    }
    FtpTestSeam::reach(FtpTestSeam::Step::FolderSynced);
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
