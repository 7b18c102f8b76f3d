// A received file opened beneath the FTP root without following any link: its folder, its name there and the file
// itself. Every step after the opening reads the file through its descriptor and writes beside it through the
// folder's descriptor, so that a folder or name swapped for a link meanwhile leads nowhere outside the root.
// The descriptor is held while the file is open (HeldFile): its facts name it even where the file system numbers
// its files anew.
#pragma once

#include <QByteArray>
#include <QString>

#include "Common/FileCopy.h"
#include "Common/OpenCause.h"
#include "Common/RootFolder.h"

class ReceivedFile {
public:
    // Opens the regular file at path beneath root (FtpRoot's resolution: no
    // link anywhere on the way, the file's own name included). False for
    // any other path, a link, or no regular file there.
    bool open(const QString& root, const QString& path);
    bool isOpen() const { return m_file.valid(); }
    // Its path as it was given, for names and messages only, and the root it was opened beneath.
    const QString& path() const { return m_path; }
    const QString& root() const { return m_root; }
    int handle() const { return m_file.get(); }
    // The open file as it is now.
    FileFacts facts() const { return factsOfFile(m_file.get()); }

    // Why the file is not copied for work: larger than a genuine file of its
    // kind (by its suffix), or sparse (Common/WorkSpace.h). Empty when it may be.
    QString workCopyRefusal() const;
    // Copies the file into copy, which must not exist (mode 0600), unless it
    // is refused: for what workCopyRefusal says (BeyondBounds), for more
    // bytes than the free space of copy's folder (NoRoomNow, the file's size
    // in *neededBytes when given), or for holding more (or fewer) bytes while
    // it is copied than when it was checked (ChangedWhileRead); the copy never
    // takes more than the bytes checked. A copy that could not be made is
    // NoRoomNow when its disk had no room for it (workWriteFailure), else
    // WorkFileFailed. Why it was refused in *refusal when given.
    OpenCause copyForWork(const QString& copy, QString* refusal, qint64* neededBytes = nullptr) const;
    bool copyTo(const QString& copy) const { return copyForWork(copy, nullptr) == OpenCause::Done; }
    // Replaces the file by a new one of the bytes of source (a private file)
    // under its name, mode 0600, while the name still holds this file
    // (RootFolder::writeFile); from then on this object is the new file.
    bool replaceWith(const QString& source);
    // Whether a replaceWith found that the name no longer holds this file: a
    // link, another file or nothing took its place.
    bool lost() const { return m_lost; }

private:
    QString m_root;
    QString m_path;
    RootFolder m_folder;
    QByteArray m_name;
    HeldFile m_file;
    bool m_lost = false;
};
