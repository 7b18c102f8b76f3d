// The records store's files in the user's data folder, checked before SQLite opens them.
#include "Model/RecordsStoreFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Config.h"
#include "Common/FileNames.h"

namespace records {
namespace {

// Numbers 0 to 15 are tried for each object set aside; with all sixteen names taken, setAside
// gives up and the object stays where it is.
constexpr int kMostAsideNames = 16;


// Why the object of st is not a store's file; empty when it may be one.
QString doubtOf(const struct stat& st)
{
    // The callers stat without following links, so a link is judged as a link and never as the
    // file it points to.
    if (!S_ISREG(st.st_mode))
        return kindOf(st.st_mode);
    if (st.st_uid != ::getuid())
        return QStringLiteral("a file of user %1").arg(st.st_uid);
    // The match is exact and includes the setuid, setgid and sticky bits: 0640 is refused, but so
    // is 0400. The log shows four octal digits, such as 0640.
    if ((st.st_mode & 07777) != 0600)
        return QStringLiteral("a file of mode %1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // A second hard link would let the same content be reached under another name; a file already
    // unlinked counts 0 and is refused too.
    if (st.st_nlink != 1)
        return QStringLiteral("a file of %1 names").arg(st.st_nlink);
    return QString();
}

}  // namespace

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a fifo");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISREG(mode))
        return QStringLiteral("a file");
    return QStringLiteral("a device");
}

void note(const QString& path, const QString& what)
{
    OutputString(QStringLiteral("records store %1: %2").arg(path, what), 3);
}

StoreFiles::StoreFiles(const QString& folder, const QByteArray& name)
    : m_folder(folder)
    , m_name(name)
    , m_path(folder + QLatin1Char('/') + fileNameText(name))
{
}

StoreFiles::~StoreFiles()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Must succeed before the other file operations, which work relative to the descriptor kept here
// until destruction. A second call changes nothing.
bool StoreFiles::openFolder()
{
    if (m_fd >= 0)
        return true;
    const QByteArray folder = fileNameBytes(m_folder);
    m_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char* real = ::realpath(folder.constData(), nullptr);
    m_realFolder = real != nullptr ? QByteArray(real) : folder;
    ::free(real);
    if (m_fd < 0)
        note(m_path, QStringLiteral("its folder did not open (%1)").arg(errno));
    return m_fd >= 0;
}

QByteArray StoreFiles::databasePath() const
{
    // For the root folder the joined path would otherwise begin with two slashes.
    return (m_realFolder == "/" ? QByteArray() : m_realFolder) + '/' + m_name;
}

bool StoreFiles::check(const char* suffix, Checked* checked)
{
    *checked = Checked();
    const QByteArray name = m_name + suffix;
    struct stat looked;
    // Only ENOENT means that nothing is there, which leaves checked at zero and is a success.
    // Other errors return false, and openStore then gives up.
    if (::fstatat(m_fd, name.constData(), &looked, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    QString doubt = doubtOf(looked);
    if (doubt.isEmpty()) {
        // Opened without following a link or waiting on a fifo: it must be the file looked at.
        const int fd = ::openat(m_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        if (fd < 0 || ::fstat(fd, &opened) != 0)
            doubt = QStringLiteral("a file that did not open (%1)").arg(errno);
        else if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino)
            doubt = QStringLiteral("a file replaced while it was looked at");
        else
            doubt = doubtOf(opened);
        // Closing any descriptor of a file drops the POSIX locks this process holds on it, and
        // SQLite relies on such locks. So check must run while no connection has the database
        // open, as openStore does.
        if (fd >= 0)
            ::close(fd);
    }
    if (doubt.isEmpty()) {
        checked->device = looked.st_dev;
        checked->inode = looked.st_ino;
        return true;
    }
    // Once the object is moved away the place is free: this returns true with checked still zero,
    // and openStore goes on as if nothing had been there.
    return setAside(name, ".set-aside-", doubt + QStringLiteral(", not used"));
}

bool StoreFiles::unchanged(const char* suffix, const Checked& checked) const
{
    const QByteArray name = m_name + suffix;
    struct stat st;
    if (::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && !checked.there();
    // The identity is compared only if a file was there at the check. One that appeared since,
    // such as a new "-wal", has only to pass doubtOf.
    if (checked.there() && (st.st_dev != checked.device || st.st_ino != checked.inode))
        return false;
    // A companion SQLite made since the check: a private file like the database.
    return doubtOf(st).isEmpty();
}

bool StoreFiles::create(Checked* checked)
{
    // O_EXCL makes this fail if anything, even a dangling link, has taken the name since the
    // check.
    const int fd = ::openat(m_fd, m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        note(m_path, QStringLiteral("not made (%1)").arg(errno));
        return false;
    }
    struct stat st;
    // The umask can take bits away from the mode given to openat, while doubtOf accepts exactly
    // 0600. The fstat supplies the identity that unchanged compares later.
    const bool made = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!made)
        return false;
    checked->device = st.st_dev;
    checked->inode = st.st_ino;
    return true;
}

bool StoreFiles::setAsideAll(const QString& why)
{
    bool all = true;
    for (const char* suffix : kCompanions) {
        const QByteArray name = m_name + suffix;
        struct stat st;
        // setAside stands before "&& all" so that it still runs for the remaining companions after
        // one has failed.
        if (::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            all = setAside(name, ".set-aside-", why) && all;
    }
    return all;
}

bool StoreFiles::present(const QByteArray& other) const
{
    struct stat st;
    return ::fstatat(m_fd, other.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool StoreFiles::setAside(const QByteArray& name, const char* suffix, const QString& why)
{
    struct stat st;
    const QString kind = ::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOf(st.st_mode)
                                                                                           : QStringLiteral("nothing");
    // With the suffix and number, "name-wal" becomes ".name-wal.set-aside-0"; a name already
    // hidden gets no second dot.
    const QByteArray hidden = name.startsWith('.') ? name : '.' + name;
    // A name of its own beside it, never one that is taken.
    for (int n = 0; n < kMostAsideNames; ++n) {
        const QByteArray aside = hidden + suffix + QByteArray::number(n);
        // RENAME_NOREPLACE tests and renames in one step, so an object set aside earlier is never
        // overwritten.
        if (::renameat2(m_fd, name.constData(), m_fd, aside.constData(), RENAME_NOREPLACE) == 0) {
            note(m_path, QStringLiteral("%1: %2 at %3 set aside as %4")
                             .arg(why, kind, fileNameText(name), fileNameText(aside)));
            return true;
        }
        // Only a taken name is worth the next number; another error would meet each number alike.
        if (errno != EEXIST)
            break;
    }
    note(m_path, QStringLiteral("%1: %2 at %3 could not be set aside (%4)").arg(why, kind, fileNameText(name)).arg(errno));
    return false;
}

}  // namespace records
