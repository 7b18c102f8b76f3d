// The room of the working folder: free space above the uploads' reserve, holds for what the receiver writes there,
// and the bounds on the received files copied into it.
#include "Common/WorkSpace.h"

#include <sys/stat.h>


#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "common/FolderRoom.h"
#include "imaging/Bmp.h"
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
    return kovrel::freeBytes(QFile::encodeName(folder).toStdString(), kovrel::Room::AboveUploadReserve);
}

bool WorkRoom::hold(const QString& path, qint64 bytes, qint64* free)
{
    // One ledger for the working folder and every folder in it.
    return holdIn(inWorkFolder(path) ? g_strWorkPath : QFileInfo(path).absolutePath(), path, bytes, free);
}

bool WorkRoom::holdKept(const QString& path, qint64 bytes, qint64* free)
{
    return holdIn(roomFolderOf(QFileInfo(path).absolutePath()), path, bytes, free);
}

bool WorkRoom::holdIn(const QString& folder, const QString& path, qint64 bytes, qint64* free)
{
    std::int64_t left = -1;
    const bool held = m_room.reserve(QFile::encodeName(folder).toStdString(),
                                     static_cast<std::uint64_t>(qMax<qint64>(bytes, 0)), &left,
                                     kovrel::Room::AboveUploadReserve);
    if (free != nullptr)
        *free = left;
    if (held)
        return true;
    countRoomRefusal();
    OutputString(QStringLiteral("%1: %2 bytes do not fit the %3 free above the uploads' reserve")
                     .arg(path)
                     .arg(bytes)
                     .arg(left),
                 3);
    return false;
}

namespace {
thread_local quint64 t_roomRefusals = 0;
}  // namespace

quint64 roomRefusals()
{
    return t_roomRefusals;
}

void countRoomRefusal()
{
    ++t_roomRefusals;
}

QString roomFolderOf(const QString& folder)
{
    struct stat work;
    struct stat there;
    if (!g_strWorkPath.isEmpty() && ::stat(QFile::encodeName(g_strWorkPath).constData(), &work) == 0 &&
        ::stat(QFile::encodeName(folder).constData(), &there) == 0 && work.st_dev == there.st_dev)
        return g_strWorkPath;
    return folder;
}

bool inWorkFolder(const QString& path)
{
    if (g_strWorkPath.isEmpty())
        return false;
    const QString work = QDir::cleanPath(QDir(g_strWorkPath).absolutePath());
    return QDir::cleanPath(QDir(path).absolutePath()).startsWith(work + "/");
}

bool writeWithinRoom(const QString& path, qint64 bound, const std::function<bool()>& write)
{
    WorkRoom room;
    if (inWorkFolder(path) && !room.hold(path, bound))
        return false;
    return write();
}

bool saveWithinRoom(const QImage& image, const QString& path, const char* format)
{
    return writeWithinRoom(path, pageFileBound(image.width(), image.height()),
                           [&]() { return image.save(path, format); });
}

OpenCause workWriteFailure(const QString& path, qint64 bytes)
{
    const bool room = kovrel::failedForRoom(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString(),
                                            static_cast<std::uint64_t>(qMax<qint64>(bytes, 0)));
    OutputString(QStringLiteral("%1: %2 bytes not written: %3")
                     .arg(path)
                     .arg(bytes)
                     .arg(room ? QStringLiteral("no room on its disk") : QStringLiteral("the file failed")),
                 3);
    return room ? OpenCause::NoRoomNow : OpenCause::WorkFileFailed;
}

qint64 pageFileBound(qint64 width, qint64 height)
{
    // Rows of 4 bytes a pixel; a row's own bytes besides (a PNG's filter byte, a TIFF's strip entries, a deflate
    // block's header) and the headers. A JPEG codes no more than 3 bytes a pixel.
    constexpr qint64 kRowExtra = 16;
    constexpr qint64 kHeaders = 64 * 1024;
    const qint64 rows = qMax<qint64>(height, 0);
    return static_cast<qint64>(kovrel::bmp::fileBytes(static_cast<std::uint64_t>(qMax<qint64>(width, 0)),
                                                      static_cast<std::uint64_t>(rows), 32)) +
           kRowExtra * rows + kHeaders;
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

namespace {
// What conversions of this thread found no room for since it was last forgotten.
thread_local qint64 t_roomWanted = 0;
}  // namespace

qint64 wholeWorkRoom()
{
    kovrel::FileSystemSpace space;
    if (!kovrel::fileSystemSpace(QFile::encodeName(g_strWorkPath).toStdString(), &space))
        return -1;
    // What this user may ever have of it, less the uploads' reserve.
    return qMax<qint64>(qint64(space.userBytes) - qint64(kovrel::uploadReserve(space.totalBytes)), 0);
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
    if (makeWorkRoom(neededBytes))
        return OpenCause::Done;
    t_roomWanted = qMax(t_roomWanted, neededBytes);
    return OpenCause::NoRoomNow;
}

qint64 roomWanted()
{
    return t_roomWanted;
}

void forgetRoomWanted()
{
    t_roomWanted = 0;
}

OpenCause tryWithRoomMade(const std::function<OpenCause(qint64*)>& attempt)
{
    qint64 needed = -1;
    const OpenCause first = attempt(&needed);
    if (first != OpenCause::NoRoomNow)
        return first;
    const OpenCause made = roomForConversion(needed);
    return made == OpenCause::Done ? attempt(&needed) : made;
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
