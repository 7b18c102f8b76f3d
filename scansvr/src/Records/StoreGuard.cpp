// The records store's files opened through SQLite's own files, each looked at first.
#include "Records/StoreGuard.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace store {
namespace {

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_guarded;

// Whether what stands at name may be opened: nothing, or a private regular file of this user. Looked at without
// following a link; a file swapped in after the look can only be one of this user's own doing, in a private folder.
bool mayOpen(const char* name)
{
    struct stat st;
    if (::lstat(name, &st) != 0)
        return errno == ENOENT;
    return doubtOf(st).isEmpty();
}

int guardedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    if (name != nullptr && !mayOpen(name)) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    return g_base->xOpen(g_base, name, file, flags, outFlags);
}

}  // namespace

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a fifo");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISREG(mode))
        return QStringLiteral("a file");
    return QStringLiteral("a device");
}

QString doubtOf(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return kindOf(st.st_mode);
    if (st.st_uid != ::getuid())
        return QStringLiteral("a file of user %1").arg(st.st_uid);
    if ((st.st_mode & 07777) != 0600)
        return QStringLiteral("a file of mode %1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (st.st_nlink != 1)
        return QStringLiteral("a file of %1 names").arg(st.st_nlink);
    return QString();
}

const char* guardedFiles()
{
    static const char* const name = []() -> const char* {
        sqlite3_initialize();
        g_base = sqlite3_vfs_find(nullptr);
        if (g_base == nullptr)
            return nullptr;
        // Everything as the platform's own files do it, but the open.
        std::memcpy(&g_guarded, g_base, sizeof(g_guarded));
        g_guarded.zName = "kovrel-store";
        g_guarded.pNext = nullptr;
        g_guarded.xOpen = guardedOpen;
        return sqlite3_vfs_register(&g_guarded, 0) == SQLITE_OK ? g_guarded.zName : nullptr;
    }();
    return name;
}

}  // namespace store
