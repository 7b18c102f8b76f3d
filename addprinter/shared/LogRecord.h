// The log files of the installer and the uninstaller: opened safely, one record per message, emptied past a size.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

#include "common/OwnFiles.h"

namespace kovrel {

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
