// Copying files: over another one without losing the old one on failure, and
// working copies that are not kept.
#include "Common/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "Common/WorkSpace.h"
#include "common/FileData.h"

namespace {

constexpr int kMostNamesTried = 100;

// A new file beside target under a short name of its own (".copy-" and random digits), whatever the length of
// target's name, opened for writing; its path in *part. It takes target's permissions when target exists (private
// until then), else those of a new file. -1 when none could be made.
int temporaryBeside(const QString& target, QByteArray* part)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    struct stat existing;
    const bool exists = ::stat(QFile::encodeName(target).constData(), &existing) == 0;
    for (int i = 0; i < kMostNamesTried; ++i) {
        *part = folder + "/.copy-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const int fd = ::open(part->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd >= 0) {
            if (exists)
                ::fchmod(fd, existing.st_mode & 07777);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

bool replaceByCopy(const QString& src, const QString& dst)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // A link is written through, as a save over it is meant.
    const QFileInfo link(dst);
    const QString target = link.isSymLink() ? link.symLinkTarget() : dst;
    return writeWithinRoom(target, in.size(), [&]() {
        QByteArray part;
        const int out = temporaryBeside(target, &part);
        if (out < 0)
            return false;
        bool ok = kovrel::copyFileData(in.handle(), out, static_cast<quint64>(qMax<qint64>(in.size(), 0))) &&
                  ::fsync(out) == 0;
        int error = errno;
        if (::close(out) != 0 && ok) {
            error = errno;
            ok = false;
        }
        if (ok && ::rename(part.constData(), QFile::encodeName(target).constData()) != 0) {
            error = errno;
            ok = false;
        }
        if (!ok) {
            ::unlink(part.constData());
            // The caller learns why from errno.
            errno = error;
        }
        return ok;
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
