// File helpers of the scanner application: temporary folder, folder checks, free space, page file removal.
#include "Util/FileHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Util/Logger.h"

namespace {

// Space kept free on top of what a save needs.
constexpr unsigned long long kReserveKiB = 10240;
// Bytes written per call when a file is overwritten.
constexpr std::size_t kWipeChunk = 64 * 1024;

// Writes `value` over the first `size` bytes of the open file and forces it to disk.
bool overwriteWith(int fd, off_t size, unsigned char value)
{
    std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<off_t>(size, kWipeChunk)), value);
    off_t done = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - done, kWipeChunk));
        const ssize_t n = pwrite(fd, chunk.data(), want, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    // Without this the page cache could merge both passes and the first never reaches the disk.
    return fdatasync(fd) == 0;
}

// Overwrites a regular file in place (never through a symbolic link), without truncating it first.
void wipeFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = open(native.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (overwriteWith(fd, st.st_size, 0x01))
            overwriteWith(fd, st.st_size, 0x00);
    }
    close(fd);
}

}  // namespace

QDir getTempPath()
{
    return QDir(QDir::tempPath());
}

bool CheckDirExist(QString path, bool create)
{
    if (QDir(path).exists())
        return true;
    if (!create)
        return false;
    return QDir().mkpath(path);
}

unsigned long long AvailableKiB(unsigned long long blockSize, unsigned long long blocks)
{
    // Counted per 1024 blocks first, so that blocks under 1 KiB are not rounded down to nothing.
    return (blocks / 1024) * blockSize + (blocks % 1024) * blockSize / 1024;
}

bool CheckEnoughSpace(QString path, unsigned long& size)
{
    struct statfs st;
    const int ret = statfs(path.toUtf8().constData(), &st);
    if (ret != 0) {
        KLOG_INFO("statfs err=%d", ret);
        return false;
    }
    const unsigned long long availableKiB = AvailableKiB(static_cast<unsigned long long>(st.f_bsize),
                                                         static_cast<unsigned long long>(st.f_bavail));
    const unsigned long long requiredKiB = (static_cast<unsigned long long>(size) >> 10) + kReserveKiB;
    return requiredKiB <= availableKiB;
}

void RemoveFile(QString path, bool wipe)
{
    if (wipe)
        wipeFile(path);
    QFile::remove(path);
}

void RemoveFileList(QStringList paths)
{
    for (const QString& path : paths)
        RemoveFile(path, false);
}
