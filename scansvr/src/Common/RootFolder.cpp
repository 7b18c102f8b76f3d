// A folder beneath the FTP root opened through the root's descriptor without following any link: what the
// receiver lists, counts, writes and removes there goes through that descriptor, never through its path again.
#include "Common/RootFolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <mutex>

#include "FtpHiddenCopies.h"
#include "FtpTestSeam.h"
#include "common/FileData.h"

namespace {

constexpr int kTemporaryNameTries = 16;

// File systems whose inode numbers are made up each time the kernel loads a file (statfs's f_type).
constexpr unsigned long kMsdosMagic = 0x4d44;       // FAT, vfat
constexpr unsigned long kExfatMagic = 0x2011bab0;   // exFAT
constexpr unsigned long kFuseMagic = 0x65735546;    // FUSE: exfat-fuse and most others number by their own table
constexpr unsigned long kCifsMagic = 0xff534d42;    // SMB without the server's inode numbers
constexpr unsigned long kSmb2Magic = 0xfe534d42;

// Looks at name in folder without following a link ("" with AT_EMPTY_PATH in flags: at folder itself): its mode
// in *mode and its facts, as those of a file system that numbers its files anew when renumbered. False, with errno
// set, when it cannot be looked at.
bool lookAt(int folder, const char* name, int flags, bool renumbered, mode_t* mode, FileFacts* facts)
{
    struct statx st;
    if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
                &st) != 0)
        return false;
    *mode = st.stx_mode;
    facts->device = makedev(st.stx_dev_major, st.stx_dev_minor);
    facts->inode = FtpTestSeam::seenInode(facts->device, st.stx_ino);
    facts->size = static_cast<qint64>(st.stx_size);
    // In UTC: a time in local time asks the time zone of every file looked at; a row shows it in local time.
    facts->modified = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st.stx_mtime.tv_sec) * 1000 +
                                                         st.stx_mtime.tv_nsec / 1000000,
                                                     Qt::UTC);
    facts->bornNs = (st.stx_mask & STATX_BTIME) != 0
                        ? static_cast<qint64>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec
                        : 0;
    facts->changedNs = static_cast<qint64>(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec;
    facts->renumbered = renumbered;
    return true;
}

// Whether the entry name in folder is the file of facts (a link or another file is not).
bool namesFile(int folder, const QByteArray& name, const FileFacts& facts)
{
    return factsAt(folder, name).sameFile(facts);
}

// A file of this process under a hidden name: the FTP server's sweep of leftovers at its start leaves it alone
// while it lives.
class LiveHiddenFile {
public:
    LiveHiddenFile() = default;
    ~LiveHiddenFile()
    {
        if (m_facts.known()) {
            std::lock_guard<std::mutex> lock(FtpHiddenCopies::liveMutex());
            FtpHiddenCopies::removeLive(m_facts.device, m_facts.inode);
        }
    }
    LiveHiddenFile(const LiveHiddenFile&) = delete;
    LiveHiddenFile& operator=(const LiveHiddenFile&) = delete;

    // Makes a new file in folder under a hidden name beside name (the FTP server's pattern), the user's alone;
    // *temporary gets its name.
    FtpFd make(int folder, const QByteArray& name, QByteArray* temporary)
    {
        std::lock_guard<std::mutex> lock(FtpHiddenCopies::liveMutex());
        for (int i = 0; i < kTemporaryNameTries; ++i) {
            const QByteArray candidate = FtpHiddenCopies::newName(name);
            FtpFd fd(::openat(folder, candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600));
            if (!fd.valid()) {
                if (errno != EEXIST)
                    break;
                continue;
            }
            *temporary = candidate;
            m_facts = factsOfFile(fd.get());
            if (m_facts.known() && ::fchmod(fd.get(), 0600) == 0) {
                FtpHiddenCopies::addLive(m_facts.device, m_facts.inode);
                return fd;
            }
            m_facts = FileFacts();
            ::unlinkat(folder, candidate.constData(), 0);
            break;
        }
        return FtpFd();
    }

    const FileFacts& facts() const { return m_facts; }

private:
    FileFacts m_facts;
};

}  // namespace

HeldFile::HeldFile(HeldFile&& other) noexcept
{
    *this = std::move(other);
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    if (this != &other) {
        reset();
        m_fd = std::move(other.m_fd);
        m_device = other.m_device;
        m_inode = other.m_inode;
        other.m_device = 0;
        other.m_inode = 0;
    }
    return *this;
}

void HeldFile::reset(int fd)
{
    if (m_fd.valid())
        FtpTestSeam::releaseInode(m_device, m_inode);
    m_fd.reset(fd);
    m_device = 0;
    m_inode = 0;
    struct stat st;
    if (m_fd.valid() && ::fstat(m_fd.get(), &st) == 0) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
    if (m_fd.valid())
        FtpTestSeam::holdInode(m_device, m_inode);
}

bool numbersFilesAnew(int fd)
{
    if (FtpTestSeam::numbersInodesAnew())
        return true;
    struct statfs fs;
    if (fd < 0 || ::fstatfs(fd, &fs) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
    return type == kMsdosMagic || type == kExfatMagic || type == kFuseMagic || type == kCifsMagic ||
           type == kSmb2Magic;
}

FileFacts factsAt(int folder, const QByteArray& name)
{
    mode_t mode = 0;
    FileFacts facts;
    return folder >= 0 && lookAt(folder, name.constData(), 0, numbersFilesAnew(folder), &mode, &facts) &&
                   S_ISREG(mode)
               ? facts
               : FileFacts();
}

FileFacts factsOfFile(int fd)
{
    mode_t mode = 0;
    FileFacts facts;
    return fd >= 0 && lookAt(fd, "", AT_EMPTY_PATH, numbersFilesAnew(fd), &mode, &facts) && S_ISREG(mode)
               ? facts
               : FileFacts();
}

FileFacts factsOfPath(const QString& path)
{
    const int folder = ::open(QFile::encodeName(folderOfPath(path)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return FileFacts();
    const FileFacts facts = factsAt(folder, QFile::encodeName(path.mid(path.lastIndexOf('/') + 1)));
    ::close(folder);
    return facts;
}

QString folderOfPath(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QByteArray nameOfPath(const QString& path)
{
    return QFile::encodeName(path.mid(path.lastIndexOf('/') + 1));
}

bool RootFolder::open(const QString& root, const QString& path)
{
    m_path = path;
    m_parent.reset();
    m_name.clear();
    m_folder.reset();
    const FtpRoot beneath(root);
    const QString virtualPath = beneath.virtualPathOf(path);
    if (virtualPath == QLatin1String("/")) {
        m_folder = beneath.openFolder(virtualPath);
        return isOpen();
    }
    FtpFd parent;
    QByteArray name;
    if (virtualPath.isEmpty() || !beneath.openParent(virtualPath, &parent, &name))
        return false;
    if (!openChild(parent.get(), name))
        return false;
    m_parent = std::move(parent);
    return true;
}

bool RootFolder::openIn(const RootFolder& parent, const QString& name)
{
    m_path = parent.path() + "/" + name;
    m_parent.reset();
    m_folder.reset();
    const QByteArray encoded = QFile::encodeName(name);
    if (!parent.isOpen() || name.isEmpty() || name.contains('/') || encoded == "." || encoded == "..")
        return false;
    if (!openChild(parent.handle(), encoded))
        return false;
    m_parent.reset(::fcntl(parent.handle(), F_DUPFD_CLOEXEC, 0));
    return m_parent.valid();
}

bool RootFolder::openChild(int parent, const QByteArray& name)
{
    m_name = name;
    m_folder.reset(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return isOpen();
}

DIR* RootFolder::readFromStart() const
{
    const int copy = isOpen() ? ::fcntl(m_folder.get(), F_DUPFD_CLOEXEC, 0) : -1;
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return nullptr;
    }
    // The copy shares its position with this folder's descriptor: the folder is read from its start.
    ::rewinddir(dir);
    return dir;
}

QList<RootFolder::Entry> RootFolder::entries() const
{
    QList<Entry> found;
    DIR* dir = readFromStart();
    if (dir == nullptr)
        return found;
    const bool renumbered = numbersFilesAnew(::dirfd(dir));
    while (const dirent* item = ::readdir(dir)) {
        mode_t mode = 0;
        FileFacts facts;
        if (item->d_name[0] == '.' || !lookAt(::dirfd(dir), item->d_name, 0, renumbered, &mode, &facts))
            continue;
        if (!S_ISDIR(mode) && !S_ISREG(mode))
            continue;
        found.append({QFile::decodeName(item->d_name), S_ISDIR(mode), facts});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        const int order = a.name.compare(b.name, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return found;
}

bool RootFolder::countEntries(int* entries, qint64* bytes) const
{
    *entries = 0;
    *bytes = 0;
    DIR* dir = readFromStart();
    if (dir == nullptr)
        return false;
    while (const dirent* item = ::readdir(dir)) {
        struct stat st;
        if (item->d_name[0] == '.' || ::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ++*entries;
        } else if (S_ISREG(st.st_mode)) {
            ++*entries;
            *bytes += st.st_size;
        }
    }
    ::closedir(dir);
    return true;
}

bool RootFolder::writeFile(const QByteArray& name, const QString& source, const FileFacts& replacing, FtpFd* made,
                           bool* gone) const
{
    if (gone != nullptr)
        *gone = false;
    if (!isOpen()) {
        errno = EBADF;
        return false;
    }
    FtpFd input(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!input.valid())
        return false;
    QByteArray temporary;
    LiveHiddenFile hidden;
    FtpFd output = hidden.make(m_folder.get(), name, &temporary);
    if (!output.valid())
        return false;
    if (!kovrel::copyFileData(input.get(), output.get()) || ::fdatasync(output.get()) != 0 ||
        !putInPlace(temporary, name, replacing, gone)) {
        // The caller learns why from errno, whatever the clean-up does to it.
        const int error = errno;
        {
            // The hidden name goes only while it is still the file made here (as it is now, written).
            std::lock_guard<std::mutex> lock(FtpHiddenCopies::namingMutex());
            if (namesFile(m_folder.get(), temporary, factsOfFile(output.get())))
                ::unlinkat(m_folder.get(), temporary.constData(), 0);
        }
        output.reset();
        errno = error;
        return false;
    }
    if (made != nullptr)
        *made = std::move(output);
    return true;
}

bool RootFolder::putInPlace(const QByteArray& temporary, const QByteArray& name, const FileFacts& replacing,
                            bool* gone) const
{
    const int folder = m_folder.get();
    // Names change one at a time with the FTP server's commits and its sweep.
    std::lock_guard<std::mutex> lock(FtpHiddenCopies::namingMutex());
    if (!replacing.known())
        return ::renameat(folder, temporary.constData(), folder, name.constData()) == 0;
    if (FtpHiddenCopies::renameWith(folder, temporary, name, RENAME_EXCHANGE) == 0) {
        // What the name held is now under the hidden name: the replaced file goes, anything else comes back.
        if (namesFile(folder, temporary, replacing)) {
            ::unlinkat(folder, temporary.constData(), 0);
            return true;
        }
        FtpHiddenCopies::renameWith(folder, temporary, name, RENAME_EXCHANGE);
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system that cannot exchange names: checked, then renamed over.
        if (namesFile(folder, name, replacing))
            return ::renameat(folder, temporary.constData(), folder, name.constData()) == 0;
    } else if (errno != ENOENT) {
        return false;
    }
    if (gone != nullptr)
        *gone = true;
    return false;
}

bool RootFolder::removeFile(const QByteArray& name, const FileFacts& facts) const
{
    if (!isOpen())
        return false;
    std::lock_guard<std::mutex> lock(FtpHiddenCopies::namingMutex());
    mode_t mode = 0;
    FileFacts there;
    if (!lookAt(m_folder.get(), name.constData(), 0, numbersFilesAnew(m_folder.get()), &mode, &there))
        return errno == ENOENT;
    return S_ISREG(mode) && there.sameFile(facts) && ::unlinkat(m_folder.get(), name.constData(), 0) == 0;
}

bool RootFolder::removeSelf() const
{
    struct stat mine;
    struct stat there;
    if (!isOpen() || !m_parent.valid() || ::fstat(m_folder.get(), &mine) != 0 ||
        ::fstatat(m_parent.get(), m_name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISDIR(there.st_mode) && mine.st_dev == there.st_dev && mine.st_ino == there.st_ino &&
           ::unlinkat(m_parent.get(), m_name.constData(), AT_REMOVEDIR) == 0;
}
