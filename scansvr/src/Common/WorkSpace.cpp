// The room of the working folder: free space, and the bounds on the received files copied into it.
#include "Common/WorkSpace.h"

#include <sys/statvfs.h>

#include <mutex>

#include <QFile>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "common/FolderRoom.h"
#include "imaging/PageBounds.h"

namespace {

// A file holds at least this share of its size on its disk unless it is sparse. File systems that compress keep
// scanned data, itself compressed (JPEG, Group 4, deflate), at nearly its size; a file of holes that reads as
// gigabytes of zeros keeps a few blocks.
constexpr qint64 kLeastAllocatedShare = 8;
// Files up to this size are never taken for sparse: a file system may keep a small file's bytes beside its
// inode, with no blocks of its own.
constexpr qint64 kSmallFile = qint64(1) << 20;

// Page images kept at most for documents not in use, and the share of the free space they may take.
constexpr qint64 kMostKeptPageImages = qint64(1) << 30;
constexpr qint64 kKeptShareOfFree = 4;

std::mutex g_roomMakerMutex;
std::function<bool(qint64)> g_roomMaker;

}  // namespace

qint64 freeBytesOf(const QString& folder)
{
    return kovrel::freeBytes(QFile::encodeName(folder).toStdString());
}

qint64 pageImageBudget(qint64 freeBytes, qint64 heldBytes)
{
    if (freeBytes < 0)
        return kMostKeptPageImages;
    return qMin(kMostKeptPageImages, (freeBytes + qMax<qint64>(heldBytes, 0)) / kKeptShareOfFree);
}

void setWorkRoomMaker(std::function<bool(qint64)> maker)
{
    std::lock_guard<std::mutex> lock(g_roomMakerMutex);
    g_roomMaker = std::move(maker);
}

bool makeWorkRoom(qint64 neededBytes)
{
    std::function<bool(qint64)> maker;
    {
        std::lock_guard<std::mutex> lock(g_roomMakerMutex);
        maker = g_roomMaker;
    }
    return maker && maker(neededBytes);
}

qint64 wholeWorkRoom()
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(g_strWorkPath).constData(), &info) != 0)
        return -1;
    const qint64 blocks = qint64(info.f_blocks) - (qint64(info.f_bfree) - qint64(info.f_bavail));
    return qMax<qint64>(blocks, 0) * qint64(info.f_frsize);
}

OpenCause roomForConversion(qint64 neededBytes)
{
    const qint64 room = wholeWorkRoom();
    if (room >= 0 && neededBytes > room) {
        OutputString(QStringLiteral("%1 bytes needed, more than the whole %2 of the working folder's file system")
                         .arg(neededBytes)
                         .arg(room),
                     3);
        return OpenCause::NeverFits;
    }
    return makeWorkRoom(neededBytes) ? OpenCause::Done : OpenCause::NoRoomNow;
}

qint64 largestGenuineFile(const QString& type)
{
    using namespace kovrel::imaging;
    if (type == QLatin1String("JPG") || type == QLatin1String("JPEG"))
        return static_cast<qint64>(kMaxJpegFileBytes);
    if (type == QLatin1String("TIF") || type == QLatin1String("TIFF"))
        return static_cast<qint64>(kMaxTiffFileBytes);
    if (type == QLatin1String("PDF"))
        return static_cast<qint64>(kMaxPdfFileBytes);
    return static_cast<qint64>(kMaxImageFileBytes);
}

QString workCopyRefusal(const QString& type, qint64 size, qint64 allocated)
{
    if (size > largestGenuineFile(type))
        return QStringLiteral("%1 bytes, more than a %2 file holds (%3)").arg(size).arg(type).arg(largestGenuineFile(type));
    if (size > kSmallFile && allocated < size / kLeastAllocatedShare)
        return QStringLiteral("%1 bytes with %2 on its disk: a sparse file").arg(size).arg(allocated);
    return QString();
}
