// Directory listing lines in the "ls -l" form that FTP clients parse, and the listing of a folder read through its
// descriptor.
#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QDateTime>

// One line of a LIST reply for the entry name with the status st, ended by
// CR LF: permissions, link count, owner, group, size, date (time of day
// within half a year of now, else the year) and name.
QByteArray ftpListLine(const QByteArray& name, const struct stat& st, const QDateTime& now);
// The reply to LIST (namesOnly false) or NLST of the open folder, entries
// in name order; links are left out (they may point out of the root), as
// are names no client could have sent (isFileName: control characters), the hidden copies of
// files being received (FtpHiddenCopies) and what cannot be looked at. The
// descriptor stays the caller's.
QByteArray ftpListFolder(int folder, bool namesOnly, const QDateTime& now);
