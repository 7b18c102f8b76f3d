// The last step of every save: a file made in the working folder put at the name the user chose.
#pragma once

#include <QString>
#include <QStringList>

#include "Common/RootFolder.h"
#include "Document/SaveReport.h"

// Puts the file made at target, and notes in report that target was written, or was not and why (the errno of the
// write). Beneath the FTP root the file goes in through the descriptor of target's folder, no link followed
// (RootFolder::writeFile: folder when given, else opened here); elsewhere by a copy beside target renamed over it.
// With replaceable given, a file already at target that it does not name stays (FileInTheWay). written (when given)
// gets the new file beneath the root. True when target was written.
bool placeSavedFile(const QString& made, const QString& target, const QStringList* replaceable, SaveReport& report,
                    const RootFolder* folder = nullptr, FtpFd* written = nullptr);

// Whether path lies beneath the FTP root, where the receiver writes only through RootFolder.
bool beneathRoot(const QString& path);
