// A received file while its data arrives, and how it gets its name: on disk first, then named, then the folder
// synced; a failure leaves the name as it was.
#include "FtpIncomingFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "FtpHiddenCopies.h"
#include "common/FileData.h"
#include "FtpTestSeam.h"

namespace {

using Fault = FtpTestSeam::Fault;
using Step = FtpTestSeam::Step;

constexpr int kHiddenNameTries = 16;

// linkat, on a file system that has hard links.
int linkName(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    if (FtpTestSeam::fails(Fault::NoHardLinks)) {
        errno = EPERM;
        return -1;
    }
    return ::linkat(fromFolder, from, toFolder, to, flags);
}

// Whether a failed linkat says that the file system has no hard links (rather than that this one failed).
bool noHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

}  // namespace

FtpIncomingFile::FtpIncomingFile(FtpFd folder, const QByteArray& name)
    : m_folder(std::move(folder))
    , m_name(name)
{
}

FtpIncomingFile::~FtpIncomingFile()
{
    // The hidden name goes only when it still names this file.
    if (!m_temporary.isEmpty() && isThisFile(m_temporary))
        ::unlinkat(m_folder.get(), m_temporary.constData(), 0);
    if (m_inode != 0) {
        std::lock_guard<std::mutex> lock(FtpHiddenCopies::liveMutex());
        FtpHiddenCopies::removeLive(m_device, m_inode);
    }
}

bool FtpIncomingFile::isThisFile(const QByteArray& name) const
{
    struct stat there;
    return m_fd.valid() && ::fstatat(m_folder.get(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           there.st_dev == m_device && there.st_ino == m_inode;
}

bool FtpIncomingFile::isOlderFile(const QByteArray& name) const
{
    struct stat there;
    return ::fstatat(m_folder.get(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           there.st_dev == m_olderDevice && there.st_ino == m_olderInode;
}

bool FtpIncomingFile::open()
{
    if (m_name.isEmpty() || !m_folder.valid())
        return false;
    // A file without a name: a receiver killed in the middle of an upload leaves no part of it.
    if (!FtpTestSeam::fails(Fault::NoTmpFile))
        m_fd.reset(::openat(m_folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    // Known as this process's from the start, so that no sweep takes it for a leftover.
    std::lock_guard<std::mutex> lock(FtpHiddenCopies::liveMutex());
    if (!m_fd.valid() && !openHidden())
        return false;
    struct stat st;
    if (::fstat(m_fd.get(), &st) != 0)
        return false;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    FtpHiddenCopies::addLive(m_device, m_inode);
    // Received scans are the user's alone, whatever the umask.
    return ::fchmod(m_fd.get(), 0600) == 0;
}

bool FtpIncomingFile::openHidden()
{
    // File systems without files without a name: a hidden name from the start.
    for (int i = 0; i < kHiddenNameTries; ++i) {
        const QByteArray name = FtpHiddenCopies::newName(m_name);
        m_fd.reset(::openat(m_folder.get(), name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                            0600));
        if (m_fd.valid()) {
            m_temporary = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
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
    for (int i = 0; i < kHiddenNameTries; ++i) {
        const QByteArray name = FtpHiddenCopies::newName(m_name);
        if (linkName(AT_FDCWD, self.constData(), m_folder.get(), name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
            linkName(m_fd.get(), "", m_folder.get(), name.constData(), AT_EMPTY_PATH) == 0) {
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
    if (!m_fd.valid() || FtpTestSeam::fails(Fault::DataSyncFails) || ::fdatasync(m_fd.get()) != 0 ||
        !nameTemporary())
        return false;
    FtpTestSeam::reach(Step::HiddenNamed);
    return true;
}

FtpIncomingFile::Naming FtpIncomingFile::giveName()
{
    bool unsupported = false;
    const Naming naming = giveNameByFlags(&unsupported);
    return unsupported ? giveNameKeepingOlder() : naming;
}

FtpIncomingFile::Naming FtpIncomingFile::giveNameByFlags(bool* unsupported)
{
    const int folder = m_folder.get();
    if (FtpHiddenCopies::renameWith(folder, m_temporary, m_name, RENAME_NOREPLACE) == 0) {
        m_temporary.clear();
        return Naming::New;
    }
    // The older entry swaps places with this file, so that it can come back; only a plain file is replaced.
    if (errno == EEXIST && FtpHiddenCopies::renameWith(folder, m_temporary, m_name, RENAME_EXCHANGE) == 0) {
        m_older.swap(m_temporary);
        struct stat older;
        if (::fstatat(folder, m_older.constData(), &older, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(older.st_mode)) {
            ::renameat2(folder, m_older.constData(), folder, m_name.constData(), RENAME_EXCHANGE);
            m_temporary.swap(m_older);
            return Naming::Failed;
        }
        m_olderDevice = older.st_dev;
        m_olderInode = older.st_ino;
        return Naming::Exchanged;
    }
    *unsupported = errno == EINVAL || errno == ENOSYS;
    return Naming::Failed;
}

FtpIncomingFile::Naming FtpIncomingFile::giveNameKeepingOlder()
{
    // A file system without those renames: the older file keeps a hidden name of its own until the folder's sync
    // has succeeded, and a plain rename gives this file the name.
    const int folder = m_folder.get();
    struct stat older;
    if (::fstatat(folder, m_name.constData(), &older, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(older.st_mode) || !keepOlder(older))
            return Naming::Failed;
        FtpTestSeam::reach(Step::OlderKept);
    } else if (errno != ENOENT) {
        return Naming::Failed;
    }
    if (::renameat(folder, m_temporary.constData(), folder, m_name.constData()) != 0) {
        dropOlder();
        return Naming::Failed;
    }
    m_temporary.clear();
    return m_older.isEmpty() ? Naming::New : Naming::Kept;
}

bool FtpIncomingFile::keepOlder(const struct stat& older)
{
    const int folder = m_folder.get();
    for (int i = 0; i < kHiddenNameTries; ++i) {
        const QByteArray hidden = FtpHiddenCopies::newName(m_name);
        if (linkName(folder, m_name.constData(), folder, hidden.constData(), 0) != 0) {
            if (errno == EEXIST)
                continue;
            // A file system without hard links: a copy.
            return noHardLinks(errno) && copyOlder(older, hidden);
        }
        // The very file that was looked at, and still a plain one.
        m_older = hidden;
        m_olderDevice = older.st_dev;
        m_olderInode = older.st_ino;
        if (isOlderFile(hidden))
            return true;
        ::unlinkat(folder, hidden.constData(), 0);
        m_older.clear();
        return false;
    }
    return false;
}

bool FtpIncomingFile::copyOlder(const struct stat& older, const QByteArray& hidden)
{
    const int folder = m_folder.get();
    const FtpFd source(::openat(folder, m_name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!source.valid() || ::fstat(source.get(), &st) != 0 || st.st_dev != older.st_dev ||
        st.st_ino != older.st_ino || !S_ISREG(st.st_mode))
        return false;
    FtpFd copy(::openat(folder, hidden.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat made;
    if (!copy.valid())
        return false;
    if (::fchmod(copy.get(), 0600) != 0 || !kovrel::copyFileData(source.get(), copy.get()) ||
        ::fdatasync(copy.get()) != 0 || ::fstat(copy.get(), &made) != 0) {
        ::unlinkat(folder, hidden.constData(), 0);
        return false;
    }
    m_older = hidden;
    m_olderDevice = made.st_dev;
    m_olderInode = made.st_ino;
    m_olderMode = st.st_mode & 07777;
    m_olderCopy = std::move(copy);
    return true;
}

void FtpIncomingFile::takeNameBack(Naming naming)
{
    // Only this file is taken back; what else the name holds by now stays.
    if (!isThisFile(m_name))
        return;
    const int folder = m_folder.get();
    if (naming == Naming::Exchanged) {
        // The older file gets its name again, and this one the hidden name, which goes with this object.
        if (::renameat2(folder, m_older.constData(), folder, m_name.constData(), RENAME_EXCHANGE) == 0)
            m_temporary.swap(m_older);
    } else if (naming == Naming::Kept) {
        // The older file (or its copy, with the older file's permissions) takes the name back from this one.
        if (!isOlderFile(m_older) || (m_olderCopy.valid() && ::fchmod(m_olderCopy.get(), m_olderMode) != 0))
            return;
        if (::renameat(folder, m_older.constData(), folder, m_name.constData()) == 0)
            m_older.clear();
    } else {
        ::unlinkat(folder, m_name.constData(), 0);
    }
}

void FtpIncomingFile::dropOlder()
{
    if (!m_older.isEmpty() && isOlderFile(m_older))
        ::unlinkat(m_folder.get(), m_older.constData(), 0);
    m_older.clear();
    m_olderCopy.reset();
}

bool FtpIncomingFile::commit()
{
    if (!m_fd.valid() || m_temporary.isEmpty())
        return false;
    std::lock_guard<std::mutex> lock(FtpHiddenCopies::namingMutex());
    const Naming naming = giveName();
    if (naming == Naming::Failed)
        return false;
    FtpTestSeam::reach(Step::Named);
    if (FtpTestSeam::fails(Fault::FolderSyncFails) || ::fsync(m_folder.get()) != 0) {
        // The name may not be on disk: it holds again what it held before.
        takeNameBack(naming);
        return false;
    }
    FtpTestSeam::reach(Step::FolderSynced);
    // The older file, replaced for good, goes from its hidden name.
    dropOlder();
    return true;
}
