// Directory listing lines in the "ls -l" form that FTP clients parse, and the listing of a folder read through its
// descriptor.
#include "FtpListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QLocale>

#include "FtpCommand.h"
#include "FtpHiddenCopies.h"

#include <algorithm>
#include <vector>

namespace {

// Entries older or newer than this show their year instead of the time of day.
constexpr qint64 kRecentSeconds = 180LL * 24 * 3600;

QByteArray permissionText(mode_t mode)
{
    QByteArray text = S_ISDIR(mode) ? "d" : "-";
    const mode_t bits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & bits[i]) ? letters[i] : '-';
    return text;
}

}  // namespace

QByteArray ftpListLine(const QByteArray& name, const struct stat& st, const QDateTime& now)
{
    const bool folder = S_ISDIR(st.st_mode);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    const QLocale c = QLocale::c();
    const QString date = qAbs(modified.secsTo(now)) < kRecentSeconds ? c.toString(modified, "MMM dd hh:mm")
                                                                      : c.toString(modified, "MMM dd  yyyy");
    const qint64 size = folder ? 4096 : static_cast<qint64>(st.st_size);
    const QString fields = QStringLiteral(" %1 ftp ftp %2 %3 ").arg(folder ? 2 : 1).arg(size, 12).arg(date);
    return permissionText(st.st_mode) + fields.toUtf8() + name + "\r\n";
}

QByteArray ftpListFolder(int folder, bool namesOnly, const QDateTime& now)
{
    const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return QByteArray();
    }
    // The copy shares its position with the caller's descriptor: the folder is read from its start.
    rewinddir(dir);
    std::vector<QByteArray> names;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    QByteArray listing;
    for (const QByteArray& name : names) {
        struct stat st;
        if (!isFileName(name) || fstatat(dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && FtpHiddenCopies::isHiddenName(name)))
            continue;
        listing += namesOnly ? name + "\r\n" : ftpListLine(name, st, now);
    }
    closedir(dir);
    return listing;
}
