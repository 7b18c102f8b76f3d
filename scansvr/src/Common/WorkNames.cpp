// Names of the receiver's working files: suffix changes on the file name only, time stamps, unique name families.
#include "Common/WorkNames.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Index of the dot that starts the file name's last extension, or -1.
int suffixDot(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    const int dot = path.lastIndexOf('.');
    return dot > slash + 1 ? dot : -1;
}

// A working name is claimed by creating a file of its name, exclusively, in this hidden folder of the working
// files' folder: no other process (another instance sharing the folder) can then claim it too, and nothing needs
// to list the folder, however many files it holds.
const char* const kClaimsFolder = ".kovrel-stems";

// For each stem asked for (with its folder) while names of it are reserved: how many, and the number the next
// reservation tries first, so that a burst of one stem tries one name a reservation, not every number before it.
struct Family {
    int live = 0;
    int next = 1;
};
// A reservation of this process: whether its claim is on disk, and the stem it was asked for.
struct Reservation {
    bool claimed = false;
    QString family;
};
QMutex g_reservedMutex;
QHash<QString, Family> g_families;
QHash<QString, Reservation> g_reserved;  // by the reserved stem's path

QString candidateName(const QString& stem, int n)
{
    return n == 1 ? stem : stem + "-" + QString::number(n);
}

QByteArray claimPath(const QString& folder, const QString& name)
{
    return QFile::encodeName(folder + "/" + kClaimsFolder + "/" + name);
}

enum class Claim { Made, Taken, Unavailable };

// Creates the claim of name in folder: made, taken already by someone (or something else is there), or not to be
// had (no folder, no room, a name too long for a claim).
Claim claimName(const QString& folder, const QString& name)
{
    const QByteArray path = claimPath(folder, name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return Claim::Made;
        }
        if (errno == EEXIST)
            return Claim::Taken;
        if (errno != ENOENT || attempt > 0)
            break;
        // The claims' folder is made on first use (a working folder emptied since has none).
        if (::mkdir(QFile::encodeName(folder + "/" + kClaimsFolder).constData(), 0700) != 0 && errno != EEXIST)
            break;
    }
    return Claim::Unavailable;
}

}  // namespace

QString fileSuffix(const QString& path)
{
    const int dot = suffixDot(path);
    return dot < 0 ? QString() : path.mid(dot + 1);
}

QString fileStem(const QString& path)
{
    const int slash = path.lastIndexOf('/');
    const int dot = suffixDot(path);
    return dot < 0 ? path.mid(slash + 1) : path.mid(slash + 1, dot - slash - 1);
}

QString replaceSuffix(const QString& path, const QString& suffix)
{
    const int dot = suffixDot(path);
    return (dot < 0 ? path : path.left(dot)) + "." + suffix;
}

QString insertBeforeSuffix(const QString& path, const QString& text)
{
    const int dot = suffixDot(path);
    if (dot < 0)
        return path + text;
    return path.left(dot) + text + path.mid(dot);
}

QString removeFinalExtension(const QString& path, const QString& ext)
{
    if (path.endsWith(ext) && path.size() > ext.size() && path.at(path.size() - ext.size() - 1) != '/')
        return path.left(path.size() - ext.size());
    return path;
}

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMddhhmmss"));
}

QString workStem(const QString& kind)
{
    return kind + timeStamp();
}

bool isOfWorkFamily(const QString& name, const QString& stem)
{
    if (!name.startsWith(stem))
        return false;
    if (name.size() == stem.size())
        return true;
    const QChar next = name.at(stem.size());
    return next == '.' || next == '_';
}

QString reserveWorkStem(const QString& folder, const QString& stem)
{
    QMutexLocker lock(&g_reservedMutex);
    const QString key = folder + "/" + stem;
    Family& family = g_families[key];
    for (int n = family.next;; ++n) {
        const QString candidate = candidateName(stem, n);
        const QString path = folder + "/" + candidate;
        if (g_reserved.contains(path))
            continue;
        // A claim that cannot be made at all (no folder, a name too long) leaves this process's own reservation.
        const Claim claim = claimName(folder, candidate);
        if (claim == Claim::Taken)
            continue;
        g_reserved.insert(path, Reservation{claim == Claim::Made, key});
        ++family.live;
        family.next = n + 1;
        return candidate;
    }
}

void releaseWorkStem(const QString& folder, const QString& stem)
{
    QMutexLocker lock(&g_reservedMutex);
    const auto reserved = g_reserved.find(folder + "/" + stem);
    if (reserved == g_reserved.end())
        return;
    if (reserved->claimed)
        ::unlink(claimPath(folder, stem).constData());
    // A stem none of whose names is reserved any more starts again from the stem itself.
    const auto family = g_families.find(reserved->family);
    if (family != g_families.end() && --family->live <= 0)
        g_families.erase(family);
    g_reserved.erase(reserved);
}
