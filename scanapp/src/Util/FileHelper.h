// File helpers of the scanner application: temporary folder, folder checks, free space, page file removal.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The system's temporary folder (TMPDIR, else /tmp).
QDir getTempPath();
// True when the folder exists; when it does not and create is set, makes it
// with all missing parents and returns whether that worked.
bool CheckDirExist(QString path, bool create);
// Whether the file system holding path has room for size bytes plus a
// reserve of 10240 KiB; false (and a record) when it cannot be queried.
bool CheckEnoughSpace(QString path, unsigned long& size);
// Whole KiB in `blocks` blocks of `blockSize` bytes (also for blocks under 1 KiB).
unsigned long long AvailableKiB(unsigned long long blockSize, unsigned long long blocks);
// Deletes the file; with wipe set, first overwrites its bytes in place with
// 0x01 and then 0x00. A missing file is no error.
void RemoveFile(QString path, bool wipe);
// RemoveFile(path, false) for every path, in order.
void RemoveFileList(QStringList paths);
