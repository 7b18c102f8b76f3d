// The records store's files in the user's data folder, checked before SQLite opens them.
#include "Records/StoreFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <vector>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Records/StoreGuard.h"

namespace store {

// Checks, creates and moves aside the database and its companions through one folder descriptor,
// m_fd, which openFolder() must fill before names are looked at, made or moved. checkPlaces()
// passes each name to check(), which either reports a file's device and inode or hands the object
// to setAside(); that renames it to a numbered hidden name and lets trimSetAsides() remove the
// surplus. The identity reported by checkPlaces() or create() is what unchanged() later compares
// with the file then at the database's name.
void note(const QString& path, const QString& what)
{
    OutputString(QStringLiteral("records store %1: %2").arg(path, what), 3);
}

StoreFiles::StoreFiles(const QString& folder, const QByteArray& name)
    : m_folder(folder)
    , m_name(name)
    , m_path(folder + QLatin1Char('/') + fileNameText(name))
{
}

StoreFiles::~StoreFiles()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool StoreFiles::openFolder()
{
    // A repeated call keeps the first descriptor and the folder path resolved with it.
    if (m_fd >= 0)
        return true;
    const QByteArray folder = fileNameBytes(m_folder);
    // Lookups relative to this descriptor stay in the same folder even if its path is renamed or
    // replaced later.
    m_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char* real = ::realpath(folder.constData(), nullptr);
    // When the path cannot be resolved, the folder as given stands in for it.
    m_realFolder = real != nullptr ? QByteArray(real) : folder;
    ::free(real);
    if (m_fd < 0)
        note(m_path, QStringLiteral("its folder did not open (%1)").arg(errno));
    return m_fd >= 0;
}

QByteArray StoreFiles::databasePath() const
{
    // Needs openFolder() first, which fills m_realFolder. The root folder becomes an empty prefix,
    // so that the result is "/name" and not "//name".
    return (m_realFolder == "/" ? QByteArray() : m_realFolder) + '/' + m_name;
}

bool StoreFiles::check(const QByteArray& name, Checked* checked, bool storeOpen)
{
    *checked = Checked();
    struct stat looked;
    // Only ENOENT proves the place free; after another error nothing is known about it, so the
    // check fails.
    if (::fstatat(m_fd, name.constData(), &looked, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    QString doubt = doubtOf(looked);
    if (doubt.isEmpty() && !storeOpen) {
        // Opened without following a link or waiting on a fifo: it must be the file looked at.
        const int fd = ::openat(m_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // The open file's own facts are tested again, since its mode or link count can change
        // between the look and the open even when the inode stays the same.
        struct stat opened;
        if (fd < 0 || ::fstat(fd, &opened) != 0)
            doubt = QStringLiteral("a file that did not open (%1)").arg(errno);
        else if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino)
            doubt = QStringLiteral("a file replaced while it was looked at");
        else
            doubt = doubtOf(opened);
        if (fd >= 0)
            ::close(fd);
    }
    if (doubt.isEmpty()) {
        checked->device = looked.st_dev;
        checked->inode = looked.st_ino;
        return true;
    }
    // checked stays zero here, so a caller sees an object that was moved away as nothing there.
    return setAside(name, "set-aside", doubt + QStringLiteral(", not used"));
}

bool StoreFiles::checkPlaces(Checked* database, bool storeOpen)
{
    bool placesFree = check(m_name, database, storeOpen);
    // Counts only companions that passed the check and still stand at their names, not those just
    // set aside.
    bool companions = false;
    for (const char* suffix : kCompanions) {
        Checked companion;
        // check() stands left of the && so that it runs for every companion, even after an earlier
        // place could not be freed.
        placesFree = check(m_name + suffix, &companion, storeOpen) && placesFree;
        companions = companions || companion.there();
    }
    // A database set aside just above also reads as absent below, so its sound journal or log
    // follows it out of the way.
    if (!placesFree)
        return false;
    // Companions without their database belong to none: a new database must not take them for its own.
    if (!database->there() && companions)
        return setAsideAll(QStringLiteral("a journal or log without its database"));
    return true;
}

bool StoreFiles::unchanged(const Checked& database) const
{
    struct stat st;
    if (::fstatat(m_fd, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != database.device || st.st_ino != database.inode || !doubtOf(st).isEmpty())
        return false;
    // A companion SQLite made since the check: a private file like the database.
    for (const char* suffix : kCompanions) {
        if (::fstatat(m_fd, (m_name + suffix).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !doubtOf(st).isEmpty())
            return false;
    }
    return true;
}

bool StoreFiles::create(Checked* checked)
{
    // O_EXCL makes the open fail if anything stands at the name, even a dangling link, so an
    // existing file is never taken for the new one.
    const int fd = ::openat(m_fd, m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        note(m_path, QStringLiteral("not made (%1)").arg(errno));
        return false;
    }
    struct stat st;
    // The umask can take bits away from the mode given to openat (0277 would leave 0400), while
    // doubtOf() accepts exactly 0600.
    const bool made = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!made)
        return false;
    checked->device = st.st_dev;
    checked->inode = st.st_ino;
    return true;
}

bool StoreFiles::setAsideAll(const QString& why)
{
    bool all = true;
    std::vector<QByteArray> names{m_name};
    for (const char* suffix : kCompanions)
        names.push_back(m_name + suffix);
    for (const QByteArray& name : names) {
        struct stat st;
        // Absent names are skipped, since renaming them would fail and count as one that stayed.
        if (::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            all = setAside(name, "set-aside", why) && all;
    }
    return all;
}

bool StoreFiles::present(const QByteArray& other) const
{
    struct stat st;
    // A link counts as present even when its target is missing.
    return ::fstatat(m_fd, other.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// A set-aside of a name beside it: its own name, its number, when it was set aside and its bytes.
struct Aside {
    QByteArray name;
    qint64 number = 0;
    qint64 changedNs = 0;
    qint64 bytes = 0;
};

// The set-asides of name in the folder fd (those whose names are "." + name + "." + a kind + "-" + a number).
std::vector<Aside> setAsidesOf(int fd, const QByteArray& name)
{
    std::vector<Aside> found;
    // closedir() closes the descriptor it was given, so a copy spares m_fd. The copy shares its
    // read position with the original, hence the rewind: without it a second listing would start
    // where the first ended.
    const int copy = ::dup(fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return found;
    }
    ::rewinddir(dir);
    // For "a.db" the prefix is ".a.db.", which ".a.db-wal.set-aside-0" does not match, so each
    // companion's set-asides are counted apart from the database's.
    const QByteArray prefix = (name.startsWith('.') ? name : '.' + name) + '.';
    while (const struct dirent* entry = ::readdir(dir)) {
        const QByteArray entryName(entry->d_name);
        // The last dash is the one before the number, as a kind such as "set-aside" holds a dash
        // itself.
        const int dash = entryName.lastIndexOf('-');
        bool isNumber = false;
        const qint64 number = dash > 0 ? entryName.mid(dash + 1).toLongLong(&isNumber) : 0;
        // The prefix's dot is followed by the kind: no other name of the store's starts so.
        if (!entryName.startsWith(prefix) || !isNumber || entryName.indexOf('.', prefix.size()) >= 0)
            continue;
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The time is the inode's change time, which a rename commonly updates on Linux, unlike
        // the modification time. Anything but a regular file counts as 0 bytes, a folder's
        // contents included.
        found.push_back({entryName, number, qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                         S_ISREG(st.st_mode) ? qint64(st.st_size) : 0});
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool StoreFiles::setAside(const QByteArray& name, const char* kind, const QString& why)
{
    struct stat st;
    // Looked at before the rename, while the object still stands at name, for the log lines below.
    const QString what = ::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOf(st.st_mode)
                                                                                           : QStringLiteral("nothing");
    const QByteArray hidden = (name.startsWith('.') ? name : '.' + name) + '.' + kind + '-';
    // A number past every one taken: a name of its own beside it, never one that is taken.
    qint64 next = 0;
    // Only numbers of the same kind count, and gaps are not filled: with 0 and 3 taken, next is 4.
    for (const Aside& aside : setAsidesOf(m_fd, name)) {
        if (aside.name.startsWith(hidden))
            next = qMax(next, aside.number + 1);
    }
    // RENAME_NOREPLACE refuses a name taken since the listing; the next number is then tried, four
    // in all, while another error ends the loop at once.
    for (int attempt = 0; attempt < 4; ++attempt, ++next) {
        const QByteArray aside = hidden + QByteArray::number(next);
        if (::renameat2(m_fd, name.constData(), m_fd, aside.constData(), RENAME_NOREPLACE) == 0) {
            note(m_path, QStringLiteral("%1: %2 at %3 set aside as %4")
                             .arg(why, what, fileNameText(name), fileNameText(aside)));
            trimSetAsides(name, aside);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    note(m_path,
         QStringLiteral("%1: %2 at %3 could not be set aside (%4)").arg(why, what, fileNameText(name)).arg(errno));
    return false;
}

void StoreFiles::trimSetAsides(const QByteArray& name, const QByteArray& newest)
{
    // Takes in the set-asides of every kind, so the bounds hold for the name as a whole.
    std::vector<Aside> asides = setAsidesOf(m_fd, name);
    std::sort(asides.begin(), asides.end(), [](const Aside& a, const Aside& b) {
        return a.changedNs != b.changedNs ? a.changedNs > b.changedNs : a.number > b.number;
    });
    // The newest first: each one past the count, or past the bytes of those kept before it, goes.
    int kept = 0;
    qint64 bytes = 0;
    for (const Aside& aside : asides) {
        // The newest is matched by name, so it stays whatever its size. If it alone exceeds the
        // byte bound, those sorted after it all go, empty ones too. One that is dropped adds
        // nothing to bytes, so a smaller, older one may still fit.
        const bool keep = aside.name == newest || (kept < kMostSetAsides && bytes + aside.bytes <= kMostSetAsideBytes);
        if (keep) {
            ++kept;
            bytes += aside.bytes;
            continue;
        }
        const QString path = m_folder + QLatin1Char('/') + fileNameText(aside.name);
        struct stat st;
        // Not following links matters here: a link to a folder is unlinked itself, and the folder
        // it leads to is not emptied.
        const bool folder = ::fstatat(m_fd, aside.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISDIR(st.st_mode);
        const bool gone = folder ? QDir(path).removeRecursively()
                                 : ::unlinkat(m_fd, aside.name.constData(), 0) == 0;
        note(m_path, gone ? QStringLiteral("%1 removed: set-asides are kept within %2 and %3 bytes")
                                .arg(fileNameText(aside.name))
                                .arg(kMostSetAsides)
                                .arg(kMostSetAsideBytes)
                          : QStringLiteral("%1 could not be removed (%2)").arg(fileNameText(aside.name)).arg(errno));
    }
}

}  // namespace store
