// A folder beneath the FTP root opened through the root's descriptor without following any link: what the
// receiver lists, counts, writes and removes there goes through that descriptor, never through its path again.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include "FtpRoot.h"

// What a file was when it was looked at: its identity (device and inode), size, last change and, where the file
// system keeps one, its birth. On a file system that numbers its files anew whenever the kernel loads them again
// (numbersFilesAnew) the inode names the file only for now: there a file is known by what that file system keeps,
// its name beneath its folder's descriptor (where the caller looks it up) with its size, last change and birth.
struct FileFacts {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    QDateTime modified;  // in UTC
    qint64 bornNs = 0;        // nanoseconds since the epoch; 0 where the file system gives no birth time
    qint64 changedNs = 0;     // its last change of content or attributes (ctime), nanoseconds; 0 when not known
    bool renumbered = false;  // its file system numbers its files anew

    bool known() const { return inode != 0; }
    // Whether changedNs may be compared: known, on a file system that keeps it as it first gave it (one that numbers
    // its files anew may keep it more coarsely).
    bool changeTimeKnown() const { return changedNs != 0 && !renumbered; }
    // Whether both are the same file: one inode, whatever its size and time now; where the file system numbers its
    // files anew, one size, last change and birth.
    bool sameFile(const FileFacts& other) const
    {
        if (!known() || !other.known() || device != other.device)
            return false;
        if (!renumbered && !other.renumbered)
            return inode == other.inode;
        return size == other.size && modified == other.modified && bornNs == other.bornNs;
    }
};

// An open descriptor of a received file. The kernel keeps the inode of a file that a descriptor holds, and with it
// the number the file has: facts taken while it is held name that file, and no other, on every file system.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { reset(); }
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    int get() const { return m_fd.get(); }
    bool valid() const { return m_fd.valid(); }
    // Holds fd (taken over; -1 holds nothing).
    void reset(int fd = -1);

private:
    FtpFd m_fd;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// Whether the file system of fd numbers its files anew each time the kernel loads them again (FAT, exFAT, most FUSE
// file systems, SMB without server inode numbers): there a file's inode changes once nothing holds it.
bool numbersFilesAnew(int fd);

class RootFolder {
public:
    // One entry: a folder or a regular file (links and other kinds are no entries).
    struct Entry {
        QString name;
        bool folder = false;
        FileFacts facts;
    };

    // Opens the folder at path, the root itself or a folder beneath it: every
    // name on the way opened beneath the root without following a link (see
    // FtpRoot). False for any other path, and for a link or no folder there.
    bool open(const QString& root, const QString& path);
    // Opens the sub-folder name of parent (not a link).
    bool openIn(const RootFolder& parent, const QString& name);
    bool isOpen() const { return m_folder.valid(); }
    int handle() const { return m_folder.get(); }
    const QString& path() const { return m_path; }

    // The entries that are not hidden, by name ignoring case (as the
    // browser lists them), each looked at without following a link.
    QList<Entry> entries() const;
    // What entries() would count (its entries and the bytes of the files among them), without taking the facts of
    // each, nor sorting; false when the folder cannot be read.
    bool countEntries(int* entries, qint64* bytes) const;

    // A new file of the bytes of the private file source under name: written
    // under a hidden name made here (the FTP server's pattern, FtpHiddenCopies; O_EXCL, mode
    // 0600 whatever the umask), synced, then given the name. With `replacing` known, the
    // name must still hold that file, which then goes (exchanged with the new
    // one and removed only once checked; where the file system cannot
    // exchange names, checked and then renamed over); *gone tells when it did
    // not. The new file is opened read-write in *made when given. False when
    // anything failed: the name then holds what it held and nothing new stays,
    // and errno tells why (EISDIR: a folder holds the name).
    bool writeFile(const QByteArray& name, const QString& source, const FileFacts& replacing = FileFacts(),
                   FtpFd* made = nullptr, bool* gone = nullptr) const;
    // Removes the file name when it is still the file of facts; true also when
    // nothing is there any more. False when something else holds the name or
    // the removal failed.
    bool removeFile(const QByteArray& name, const FileFacts& facts) const;
    // Removes this folder, once it is empty, from its parent while its name
    // there is still this folder. False for the root and when it stays.
    bool removeSelf() const;

private:
    bool openChild(int parent, const QByteArray& name);
    // A stream over this folder's entries from its start (through a copy of its descriptor); null when it cannot be
    // read. The caller closes it.
    DIR* readFromStart() const;
    bool putInPlace(const QByteArray& temporary, const QByteArray& name, const FileFacts& replacing, bool* gone) const;

    QString m_path;
    // The parent folder and this folder's name in it; invalid for the root.
    FtpFd m_parent;
    QByteArray m_name;
    FtpFd m_folder;
};

// The facts of the regular file name in folder (not a link), and of the open regular file fd; unknown for
// anything else.
FileFacts factsAt(int folder, const QByteArray& name);
FileFacts factsOfFile(int fd);
// The facts of the regular file at path, its last part not followed when it is a link; unknown otherwise.
FileFacts factsOfPath(const QString& path);
// The folder part and the file name of a path ("/a/b.jpg": "/a", "b.jpg").
QString folderOfPath(const QString& path);
QByteArray nameOfPath(const QString& path);
