// The folder an FTP client sees as "/": client paths made absolute and clean, and opened beneath the root folder's
// descriptor without following any link, so that what is checked is what is used.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// A descriptor that is closed with its owner.
class FtpFd {
public:
    FtpFd() = default;
    explicit FtpFd(int fd)
        : m_fd(fd)
    {
    }
    ~FtpFd() { reset(); }
    FtpFd(FtpFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    FtpFd& operator=(FtpFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FtpFd(const FtpFd&) = delete;
    FtpFd& operator=(const FtpFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

class FtpRoot {
public:
    // The root folder is the folder the user chose, reached through links if
    // the user's path has them; it is opened when a path is first opened,
    // once for this root and its copies (a client that never logs in costs
    // no descriptor).
    explicit FtpRoot(const QString& rootPath);

    // The folder as it was given.
    const QString& rootPath() const { return m_rootPath; }

    // A client's path, absolute or relative to the current folder cwd, made
    // absolute and clean ("/" based); ".." never climbs above "/". Empty when
    // the path holds a NUL character.
    static QString virtualPath(const QString& cwd, const QString& path);
    // The local path of a virtual path: the root + the virtual path.
    QString localPath(const QString& virtualPath) const;
    // The virtual path of a local path: "/" for the root itself, the clean
    // path below it for what lies beneath it, and empty for any other path
    // (one that is not absolute, or leaves the root through "..").
    QString virtualPathOf(const QString& localPath) const;
    // Whether the file system can hold the virtual path's names: none longer
    // than NAME_MAX bytes, and its local path shorter than PATH_MAX.
    bool fits(const QString& virtualPath) const;

    // The folder at the virtual path, opened beneath the root folder: a link
    // anywhere on the way, the folder's own name included, or a name that
    // is no folder refuses it (the descriptor is then invalid).
    FtpFd openFolder(const QString& virtualPath) const;
    // The folder that holds the entry at the virtual path, opened as above,
    // and the entry's own name; false for "/" and when the folder cannot be
    // opened. The entry itself is looked at, made or replaced through this
    // descriptor only.
    bool openParent(const QString& virtualPath, FtpFd* folder, QByteArray* name) const;

private:
    // The root folder's descriptor, opened on first use; -1 when it cannot be opened.
    int rootFolder() const;

    QString m_rootPath;
    // Shared by the copies of this root; invalid until first used, and when the root folder could not be opened.
    std::shared_ptr<FtpFd> m_root;
};
