// The last step of every save: the files made in the working folder put at the names the user chose, in the folder
// the save was asked for.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Common/RootFolder.h"
#include "Document/SaveReport.h"

// The folder a save writes into, opened once as the save begins: the question before files are replaced looks into
// it, and every file of the save goes in by its name through it, whatever its path names by then. Beneath the FTP
// root it is opened through the root without following any link (RootFolder); elsewhere as its path names it when
// it is opened. What stands at a name is never followed nor opened: a link or a FIFO there is replaced as a file is.
class SaveFolder {
public:
    // What stands at a name of the folder.
    enum class Entry {
        Nothing,
        Folder,  // a folder (never replaced)
        Other,   // a file, a link of any kind, a FIFO ...: what a file saved there replaces
    };

    // Opens the folder at path; false, errno telling why, when it cannot be.
    bool open(const QString& path);
    bool isOpen() const { return handle() >= 0; }
    const QString& path() const { return m_path; }
    Entry at(const QByteArray& name) const;

    // Puts the file made at target (a path in this folder, its name the one used) and notes in report that target
    // was written, or was not and why (the errno of the write). Beneath the root the file comes in as received files
    // do (RootFolder::writeFile, mode 0600); elsewhere a copy beside it is renamed over it (replaceByCopyIn). With
    // replaceable given, something at target that it does not name (come since the user was asked) stays
    // (FileInTheWay). written (when given) gets the new file beneath the root. True when target was written.
    bool place(const QString& made, const QString& target, const QStringList* replaceable, SaveReport& report,
               FtpFd* written = nullptr) const;

private:
    int handle() const { return m_beneathRoot ? m_root.handle() : m_folder.get(); }

    QString m_path;
    bool m_beneathRoot = false;
    RootFolder m_root;
    FtpFd m_folder;
};

// Whether path lies beneath the FTP root, where the receiver writes only through RootFolder.
bool beneathRoot(const QString& path);
