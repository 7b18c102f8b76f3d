// Copying files: over another one without losing the old one on failure, and
// working copies that are not kept.
#include "Common/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>

#include "Common/WorkSpace.h"
#include "common/FileData.h"

bool replaceByCopy(const QString& src, const QString& dst)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    return writeWithinRoom(dst, in.size(), [&]() {
        QSaveFile out(dst);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        static constexpr qint64 kChunk = 1 << 20;
        QByteArray chunk;
        while (!in.atEnd()) {
            chunk = in.read(kChunk);
            if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
                out.cancelWriting();
                return false;
            }
        }
        return out.commit();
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
