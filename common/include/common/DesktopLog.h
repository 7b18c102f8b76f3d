// The desktop programs' log file: every Qt message handed to it becomes one record, the file is emptied past a size.
//
// Takes: the folder (the user's own, chosen by the program), the file's name and mode, the size
// cap, and Qt messages. Gives: records "[yyyy-MM-dd hh:mm:ss.zzz] [Thread ID <n>] [<type>]
// <message>" in a file opened with the first record, never through a link and only when it is a
// regular file of the real user (OwnFiles.h); the file is emptied when it has grown past the cap.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <string>

namespace kovrel {

// The name of a Qt message type in a record ("Debug", "Warning", "Critical",
// "Fatal", "Info"); `unknown` for any other value.
const char* logTypeName(QtMsgType type, const char* unknown);
// "[yyyy-MM-dd hh:mm:ss.zzz] [Thread ID <n>] [<type>] <message>" and a line
// feed, UTF-8, n being the calling thread's id.
QByteArray logRecord(const char* type, const QString& message);
// Empties the file open at fd when it holds more than limit bytes, judged by the descriptor (the file's name may
// meanwhile stand for another file); true when it was emptied. The one size rule of the programs' logs.
bool emptyPastLimit(int fd, long long limit);

class DesktopLog {
public:
    // A log named `name` in `folder` (UTF-8; "" for no log at all), made with `mode` when
    // missing, emptied when it holds more than `limit` bytes; `unknownType` names message types
    // outside Qt's five.
    DesktopLog(const std::string& folder, const std::string& name, int mode, long long limit,
               const char* unknownType);
    ~DesktopLog();
    DesktopLog(const DesktopLog&) = delete;
    DesktopLog& operator=(const DesktopLog&) = delete;

    // The file's path (UTF-8); empty without a folder.
    const std::string& path() const { return m_path; }
    // Opens the file for appending unless it is open.
    void open();
    void close();
    // Empties the open file when path names it and it holds more than the limit.
    void capSize(const std::string& path);
    // Opens the file when needed, applies the cap and writes the message's record, all under one
    // lock; a fatal message ends the process after its record.
    void write(QtMsgType type, const QString& message);

private:
    std::string m_folder;
    std::string m_name;
    std::string m_path;
    int m_mode;
    long long m_limit;
    const char* m_unknownType;
    int m_fd = -1;
    QMutex m_mutex;
};

}  // namespace kovrel
