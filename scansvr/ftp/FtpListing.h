// Directory listing lines in the "ls -l" form that FTP clients parse.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>

// One line of a LIST reply for the entry, ended by CR LF: permissions, link
// count, owner, group, size, date (time of day within half a year of now,
// else the year) and name.
QByteArray ftpListLine(const QFileInfo& info, const QDateTime& now);
