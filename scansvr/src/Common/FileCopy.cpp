// Copying files: over another one without losing the old one on failure, and
// working copies that are not kept.
#include "Common/FileCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>

#include "common/FileData.h"

bool replaceByCopy(const QString& src, const QString& dst)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        return false;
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
}

bool copyForWork(int in, const QString& dst)
{
    const QByteArray to = QFile::encodeName(dst);
    const int out = open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    bool ok = lseek(in, 0, SEEK_SET) == 0 && kovrel::copyFileData(in, out);
    ok = close(out) == 0 && ok;
    if (!ok)
        unlink(to.constData());
    return ok;
}
