// A received file while its data arrives, and how it gets its name: on disk first, then named, then the folder
// synced; a failure leaves the name as it was.
#pragma once

#include <sys/types.h>

#include <QByteArray>

#include "FtpRoot.h"

// A received file while its data arrives: a file without a name in its
// target's folder (or, where the file system has none, under a hidden name
// there, FtpHiddenCopies), the user's alone. It gets its target's name only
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
    // then holds what it held before, on every file system: the older file
    // is kept under a hidden name until the folder's sync has succeeded
    // (exchanged with this one where renameat2 can, linked or copied
    // where it cannot). Names in the root change under one lock of the
    // process, so an undo never touches another session's file.
    bool commit();

private:
    // How the file got its name: none; where nothing was; exchanged with the older file (now under the hidden
    // name); over the older file, kept under another hidden name.
    enum class Naming { Failed, New, Exchanged, Kept };

    bool openHidden();
    bool nameTemporary();
    Naming giveName();
    Naming giveNameByFlags(bool* unsupported);
    Naming giveNameKeepingOlder();
    bool keepOlder(const struct stat& older);
    bool copyOlder(const struct stat& older, const QByteArray& hidden);
    void takeNameBack(Naming naming);
    void dropOlder();
    bool isThisFile(const QByteArray& name) const;
    bool isOlderFile(const QByteArray& name) const;

    FtpFd m_folder;
    QByteArray m_name;
    // The hidden name the file has in the folder before it gets its own; empty while there is none.
    QByteArray m_temporary;
    FtpFd m_fd;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    // The older file the name held, under its hidden name until the folder's sync has succeeded: the file itself,
    // or its copy (with the older file's permissions to take back).
    QByteArray m_older;
    dev_t m_olderDevice = 0;
    ino_t m_olderInode = 0;
    mode_t m_olderMode = 0;
    FtpFd m_olderCopy;
};
