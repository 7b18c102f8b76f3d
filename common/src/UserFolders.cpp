// The real user's name, home folder and private data folder, shared by the desktop programs.
#include "common/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "common/FixedPath.h"

namespace kovrel {

QString realUserName()
{
    const struct passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr)
        return QString::number(getuid());
    return QString::fromLocal8Bit(pw->pw_name);
}

QString realUserHome()
{
    const struct passwd* pw = getpwuid(getuid());
    const std::string home = (pw != nullptr && pw->pw_dir != nullptr) ? pw->pw_dir : "";
    return QString::fromLocal8Bit(fixedPath(home).c_str());
}

QString userDataFallbackFolder()
{
    return realUserHome() + "/.com.kovrel.scanapp";
}

bool isOwnFolder(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool makePrivateFolder(const QString& path)
{
    return mkdir(QFile::encodeName(path).constData(), 0700) == 0 && QDir(path).exists();
}

QString ensureUserDataFolder(const QString& userFolder, const QString& fallback, bool* usedFallback)
{
    if (usedFallback != nullptr)
        *usedFallback = false;
    if (isOwnFolder(userFolder) || makePrivateFolder(userFolder))
        return userFolder;
    if (usedFallback != nullptr)
        *usedFallback = true;
    // The fallback lies in the user's own home: whatever folder stands there is the user's choice.
    if (QDir(fallback).exists() || makePrivateFolder(fallback))
        return fallback;
    return QString();
}

}  // namespace kovrel
