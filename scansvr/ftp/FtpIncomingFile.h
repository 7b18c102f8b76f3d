// A received file while its data arrives, and how it gets its name: on disk first, then named, then the folder
// synced; a failure leaves the name as it was.
#pragma once

#include <sys/types.h>

#include <QByteArray>

#include "FtpRoot.h"

// A received file while its data arrives: a file without a name in its
// target's folder (or, where the file system has none, under a hidden
// temporary name there), the user's alone. It gets its target's name only
// by commit(); destroyed before, it leaves nothing behind.
class FtpIncomingFile {
public:
    // The file that is to have the name in the open folder, whose descriptor it takes over.
    FtpIncomingFile(FtpFd folder, const QByteArray& name);
    ~FtpIncomingFile();
    FtpIncomingFile(const FtpIncomingFile&) = delete;
    FtpIncomingFile& operator=(const FtpIncomingFile&) = delete;

    // Opens the file in the folder; false when it cannot.
    bool open();
    int handle() const { return m_fd.get(); }
    // Writes all the bytes; false when they could not all be written.
    bool write(const char* data, qint64 size);
    // Puts the data on disk, as a mail server does before it accepts a
    // message: synced, then linked under a hidden name in the folder.
    // False when that failed.
    bool prepare();
    // Gives the prepared file its name, replacing an older plain file of
    // that name, and syncs the folder. False when any step failed; the name
    // then holds what it held before (an older file it replaced comes back,
    // on every file system that can exchange two names, as tmpfs, ext4,
    // XFS and Btrfs can). Names in the root change under one lock of the
    // process, so an undo never touches another session's file.
    bool commit();

private:
    enum class Naming { Failed, New, Exchanged, Replaced };

    bool nameTemporary();
    Naming giveName();
    void takeNameBack(Naming naming);
    bool isThisFile(const QByteArray& name) const;

    FtpFd m_folder;
    QByteArray m_name;
    // The hidden name the file has in the folder before it gets its own (after the rename: that of the older
    // file it replaced, until that goes); empty while there is none.
    QByteArray m_temporary;
    FtpFd m_fd;
    // The older file that the rename moved to the hidden name.
    dev_t m_olderDevice = 0;
    ino_t m_olderInode = 0;
};
