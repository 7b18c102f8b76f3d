// The log files of the installer and the uninstaller: opened safely, one record per message, emptied past a size.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

namespace kovrel {

// Opens a folder itself (no link followed, also with a trailing "/") when
// it is a folder of the real user; its descriptor, or -1.
int openOwnFolder(const std::string& folder);
// Opens name inside folder for appending (made with mode when missing),
// through the folder's own descriptor: never through a link, and only when
// the folder and the file are the real user's and the file is a regular
// one. The descriptor, or -1.
int openOwnLogFile(const std::string& folder, const char* name, int mode);
// The name of a Qt message type in a record ("Debug", "Warning", "Critical",
// "Fatal", "Info"); `unknown` for any other value.
const char* logTypeName(QtMsgType type, const char* unknown);
// "[yyyy-MM-dd hh:mm:ss.zzz] [Thread ID <n>] [<type>] <message>" and a line
// feed, UTF-8, n being the calling thread's id.
QByteArray logRecord(const char* type, const QString& message);
// Empties the file behind fd when it holds more than limit bytes.
void capLogFile(int fd, long long limit);
// Writes all of data (again after an interruption); stops at an error.
void writeWhole(int fd, const QByteArray& data);

}  // namespace kovrel
