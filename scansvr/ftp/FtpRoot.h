// The folder an FTP client sees as "/": client paths made absolute and checked to stay inside it.
#pragma once

#include <QString>

class FtpRoot {
public:
    explicit FtpRoot(const QString& rootPath);

    // The folder as it was given.
    const QString& rootPath() const { return m_rootPath; }

    // A client's path, absolute or relative to the current folder cwd, made
    // absolute and clean ("/" based); ".." never climbs above "/". Empty when
    // the path holds a NUL character.
    static QString virtualPath(const QString& cwd, const QString& path);
    // The local path of a virtual path: the root + the virtual path.
    QString localPath(const QString& virtualPath) const;

    // Whether the entry exists and, once every link is resolved, lies inside the root.
    bool existingInside(const QString& virtualPath) const;
    // The same, for an existing folder.
    bool folderInside(const QString& virtualPath) const;
    // Whether a new entry may be made at the virtual path: it is not "/", its
    // parent is a folder inside the root, and the name itself is no link and,
    // when it exists already, a plain file (replaceable) or, with
    // mustBeAbsent, nothing at all.
    bool newEntryAllowed(const QString& virtualPath, bool mustBeAbsent) const;

private:
    bool inside(const QString& canonicalPath) const;

    QString m_rootPath;
};
