// Copying files: over another one without losing the old one on failure, and
// working copies that are not kept.
#include "Common/FileCopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "Common/RootFolder.h"
#include "Common/WorkSpace.h"
#include "common/FileData.h"

namespace {

constexpr int kMostNamesTried = 100;

// A new file in folder under a short name of its own (".copy-" and random digits), whatever the length of name,
// opened for writing; its name in *part. It takes the permissions of the regular file at name (private until
// then), else those of a new file: a link or anything else at name is not looked through. -1 when none could be
// made.
int temporaryBeside(int folder, const QByteArray& name, QByteArray* part)
{
    struct stat existing;
    const bool file = ::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(existing.st_mode);
    for (int i = 0; i < kMostNamesTried; ++i) {
        *part = ".copy-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const int fd = ::openat(folder, part->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                file ? 0600 : 0666);
        if (fd >= 0) {
            if (file)
                ::fchmod(fd, existing.st_mode & 07777);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Gives the complete file part the name name in folder: over whatever is there, or (replace false) only where
// nothing is. EISDIR when a folder holds the name.
bool putAtName(int folder, const QByteArray& part, const QByteArray& name, bool replace)
{
    if (replace)
        return ::renameat(folder, part.constData(), folder, name.constData()) == 0;
    if (::renameat2(folder, part.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system that cannot keep a name from being replaced: looked at, then renamed.
        struct stat there;
        if (::fstatat(folder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return ::renameat(folder, part.constData(), folder, name.constData()) == 0;
        errno = EEXIST;
    }
    struct stat there;
    if (errno == EEXIST && ::fstatat(folder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(there.st_mode))
        errno = EISDIR;
    return false;
}

}  // namespace

bool replaceByCopyIn(int folder, const QByteArray& name, const QString& src, bool replace)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray part;
    const int out = temporaryBeside(folder, name, &part);
    if (out < 0)
        return false;
    bool ok = kovrel::copyFileData(in.handle(), out, static_cast<quint64>(qMax<qint64>(in.size(), 0))) &&
              ::fsync(out) == 0;
    int error = errno;
    if (::close(out) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && !putAtName(folder, part, name, replace)) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlinkat(folder, part.constData(), 0);
        // The caller learns why from errno.
        errno = error;
    }
    return ok;
}

bool replaceByCopy(const QString& src, const QString& dst)
{
    const QFileInfo in(src);
    if (!in.isFile()) {
        errno = ENOENT;
        return false;
    }
    return writeWithinRoom(dst, in.size(), [&]() {
        const FtpFd folder(::open(QFile::encodeName(folderOfPath(dst)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return folder.valid() && replaceByCopyIn(folder.get(), nameOfPath(dst), src);
    });
}

WorkCopy copyForWork(int in, qint64 size, const QString& dst)
{
    const QByteArray to = QFile::encodeName(dst);
    const int out = open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return WorkCopy::Failed;
    WorkCopy result = WorkCopy::Failed;
    struct stat copied;
    char beyond = 0;
    if (size >= 0 && lseek(in, 0, SEEK_SET) == 0 && kovrel::copyFileData(in, out, static_cast<quint64>(size)) &&
        fstat(out, &copied) == 0) {
        // Shorter than it was, or longer: a byte beyond the size checked.
        const ssize_t more = pread(in, &beyond, 1, size);
        if (more >= 0)
            result = copied.st_size == size && more == 0 ? WorkCopy::Made : WorkCopy::Changed;
    }
    if (close(out) != 0 && result == WorkCopy::Made)
        result = WorkCopy::Failed;
    if (result != WorkCopy::Made)
        unlink(to.constData());
    return result;
}
