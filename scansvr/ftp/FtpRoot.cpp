// The folder an FTP client sees as "/": client paths made absolute and checked to stay inside it.
#include "FtpRoot.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

FtpRoot::FtpRoot(const QString& rootPath)
    : m_rootPath(QDir::cleanPath(rootPath))
{
}

QString FtpRoot::virtualPath(const QString& cwd, const QString& path)
{
    if (path.contains(QChar(0)) || cwd.contains(QChar(0)))
        return QString();
    QStringList parts;
    const QString joined = path.startsWith('/') ? path : cwd + "/" + path;
    for (const QString& part : joined.split('/')) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return "/" + parts.join('/');
}

QString FtpRoot::localPath(const QString& virtualPath) const
{
    if (virtualPath == QLatin1String("/"))
        return m_rootPath;
    return m_rootPath == QLatin1String("/") ? virtualPath : m_rootPath + virtualPath;
}

bool FtpRoot::inside(const QString& canonicalPath) const
{
    const QString root = QFileInfo(m_rootPath).canonicalFilePath();
    if (root.isEmpty() || canonicalPath.isEmpty())
        return false;
    if (root == QLatin1String("/"))
        return true;
    return canonicalPath == root || canonicalPath.startsWith(root + "/");
}

bool FtpRoot::existingInside(const QString& virtualPath) const
{
    if (virtualPath.isEmpty())
        return false;
    return inside(QFileInfo(localPath(virtualPath)).canonicalFilePath());
}

bool FtpRoot::folderInside(const QString& virtualPath) const
{
    return existingInside(virtualPath) && QFileInfo(localPath(virtualPath)).isDir();
}

bool FtpRoot::newEntryAllowed(const QString& virtualPath, bool mustBeAbsent) const
{
    if (virtualPath.isEmpty() || virtualPath == QLatin1String("/"))
        return false;
    const int slash = virtualPath.lastIndexOf('/');
    const QString parent = slash == 0 ? QStringLiteral("/") : virtualPath.left(slash);
    if (!folderInside(parent))
        return false;
    struct stat st;
    if (lstat(QFile::encodeName(localPath(virtualPath)).constData(), &st) != 0)
        return true;
    return !mustBeAbsent && S_ISREG(st.st_mode);
}
