// The receiver's own logs (the debug log and the scan record log): each kept to its last few MiB and written only
// within the room its file system leaves above the uploads' reserve, so that no flood of uploads makes them take the
// room of the devices' scans.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QFile;

// The most bytes a log of the receiver holds: one that has grown past it is emptied before its next record, as the
// uninstaller's log is.
constexpr qint64 kLogSizeLimit = qint64(5) << 20;

// What became of one append to a log.
enum class LogAppend {
    Written,  // the record is at the log's end
    Emptied,  // the log had grown past its bound: emptied, then the record written
    NoRoom,   // the record would have taken the uploads' reserve: dropped
    Failed,   // the log could not be opened or written: dropped, the log as it was
};

// Empties the log open in file when it holds more than limit bytes; true when it did.
bool emptyLogPastLimit(QFile& file, qint64 limit);
// Whether bytes appended to the log open in file fit the room its file system leaves above the uploads' reserve
// (freeBytesOf), counted in the file system's blocks; true when the file system cannot say.
bool appendFitsRoom(QFile& file, qint64 bytes);
// Appends data whole to the log at path (made when missing), within its bound and the room above the uploads'
// reserve; a write cut short is taken back. Never waits and never raises a message.
LogAppend appendToLog(const QString& path, const QByteArray& data, qint64 limit = kLogSizeLimit);
