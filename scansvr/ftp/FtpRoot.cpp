// The folder an FTP client sees as "/": client paths made absolute and clean, and opened beneath the root folder's
// descriptor without following any link, so that what is checked is what is used.
#include "FtpRoot.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QStringList>

#include "Common/FileNames.h"
#include "FtpTestSeam.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The virtual path's names as the file system gets them; empty for "/".
QList<QByteArray> namesOf(const QString& virtualPath)
{
    QList<QByteArray> names;
    for (const QString& part : virtualPath.split('/', Qt::SkipEmptyParts))
        names.append(fileNameBytes(part));
    return names;
}

// Opens the folder at the names beneath folder, one name at a time, none of them a link.
int openNameByName(int folder, const QList<QByteArray>& names)
{
    int fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    for (const QByteArray& name : names) {
        if (fd < 0)
            break;
        const int next = name == "." || name == ".." ? -1 : ::openat(fd, name.constData(), kFolderFlags | O_NOFOLLOW);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Opens the folder at the names beneath folder in one call that follows no link and never leaves the folder; -1
// with errno ENOSYS where the kernel (or a sandbox around the program) has no such call.
int openBeneath(int folder, const QList<QByteArray>& names)
{
    const QByteArray relative = names.isEmpty() ? QByteArray(".") : names.join('/');
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, relative.constData(), &how, sizeof(how)));
}

}  // namespace

void FtpFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

FtpRoot::FtpRoot(const QString& rootPath)
    : m_rootPath(QDir::cleanPath(rootPath))
    , m_root(std::make_shared<FtpFd>())
{
}

int FtpRoot::rootFolder() const
{
    if (!m_root->valid())
        m_root->reset(::open(fileNameBytes(m_rootPath).constData(), kFolderFlags));
    return m_root->get();
}

QString FtpRoot::virtualPath(const QString& cwd, const QString& path)
{
    if (path.contains(QChar(0)) || cwd.contains(QChar(0)))
        return QString();
    QStringList parts;
    const QString joined = path.startsWith('/') ? path : cwd + "/" + path;
    for (const QString& part : joined.split('/')) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return "/" + parts.join('/');
}

QString FtpRoot::localPath(const QString& virtualPath) const
{
    if (virtualPath == QLatin1String("/"))
        return m_rootPath;
    return m_rootPath == QLatin1String("/") ? virtualPath : m_rootPath + virtualPath;
}

QString FtpRoot::virtualPathOf(const QString& localPath) const
{
    if (!localPath.startsWith('/') || localPath.contains(QChar(0)))
        return QString();
    const QString clean = QDir::cleanPath(localPath);
    if (m_rootPath == QLatin1String("/"))
        return clean;
    if (clean == m_rootPath)
        return QStringLiteral("/");
    return clean.startsWith(m_rootPath + "/") ? clean.mid(m_rootPath.size()) : QString();
}

bool FtpRoot::fits(const QString& virtualPath) const
{
    if (virtualPath.isEmpty() || fileNameBytes(localPath(virtualPath)).size() >= PATH_MAX)
        return false;
    for (const QByteArray& name : namesOf(virtualPath)) {
        if (name.size() > NAME_MAX)
            return false;
    }
    return true;
}

FtpFd FtpRoot::openFolder(const QString& virtualPath) const
{
    const int root = rootFolder();
    if (root < 0 || virtualPath.isEmpty() || !fits(virtualPath))
        return FtpFd();
    const QList<QByteArray> names = namesOf(virtualPath);
    if (!FtpTestSeam::fails(FtpTestSeam::Fault::NoOpenat2)) {
        const int fd = openBeneath(root, names);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return FtpFd(fd);
    }
    return FtpFd(openNameByName(root, names));
}

bool FtpRoot::openParent(const QString& virtualPath, FtpFd* folder, QByteArray* name) const
{
    const int slash = virtualPath.lastIndexOf('/');
    if (slash < 0 || slash + 1 == virtualPath.size() || !fits(virtualPath))
        return false;
    const QByteArray last = fileNameBytes(virtualPath.mid(slash + 1));
    if (last == "." || last == "..")
        return false;
    *folder = openFolder(slash == 0 ? QStringLiteral("/") : virtualPath.left(slash));
    *name = last;
    return folder->valid();
}
