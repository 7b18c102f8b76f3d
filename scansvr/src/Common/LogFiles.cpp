// The receiver's own logs: kept to their last few MiB and out of the uploads' reserve.
#include "Common/LogFiles.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "Common/WorkSpace.h"
#include "common/DesktopLog.h"

namespace {

// Bytes a file of size bytes holds on a file system of blocks of blockSize.
qint64 inBlocks(qint64 size, qint64 blockSize)
{
    return (size + blockSize - 1) / blockSize * blockSize;
}

}  // namespace

bool emptyLogPastLimit(QFile& file, qint64 limit)
{
    return kovrel::emptyPastLimit(file.handle(), limit);
}

bool appendFitsRoom(QFile& file, qint64 bytes)
{
    struct stat st;
    if (fstat(file.handle(), &st) != 0)
        return true;
    const qint64 free = freeBytesOf(QFileInfo(file.fileName()).absolutePath());
    if (free < 0)
        return true;
    // A small file system's free space counts whole blocks: the append takes the blocks it starts.
    const qint64 block = st.st_blksize > 0 ? qint64(st.st_blksize) : 4096;
    const qint64 size = qint64(st.st_size);
    return inBlocks(size + qMax<qint64>(bytes, 0), block) - inBlocks(size, block) <= free;
}

LogAppend appendToLog(const QString& path, const QByteArray& data, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return LogAppend::Failed;
    const bool emptied = emptyLogPastLimit(file, limit);
    if (!appendFitsRoom(file, data.size()))
        return LogAppend::NoRoom;
    const qint64 before = file.size();
    if (file.write(data) != data.size()) {
        file.resize(before);
        return LogAppend::Failed;
    }
    return emptied ? LogAppend::Emptied : LogAppend::Written;
}
