// The FTP control connection's input: command lines cut from the byte stream, and the arguments that carry addresses.
#include "FtpCommand.h"

#include <algorithm>
#include <cstring>

#include <QStringList>

#include "Common/FileNames.h"

namespace {

// Telnet's "interpret as command" byte, which starts a command of two bytes.
constexpr char kTelnetCommand = '\xff';

// The line without the Telnet commands before its text.
QByteArray withoutTelnetCommands(const QByteArray& line)
{
    int start = 0;
    while (start + 1 < line.size() && line.at(start) == kTelnetCommand)
        start += 2;
    return start == 0 ? line : line.mid(start);
}

// Whether a line (without its LF) is the verb alone: any case, blanks around, Telnet commands before it.
bool isVerbLine(const QByteArray& line, const QByteArray& verb)
{
    return withoutTelnetCommands(line.trimmed()).trimmed().toUpper() == verb;
}

}  // namespace

void FtpLineBuffer::append(const QByteArray& bytes)
{
    // Taken lines are dropped once they are at least half of what is held, so
    // that every byte is moved a bounded number of times.
    if (m_pos > 0 && m_pos * 2 >= m_data.size()) {
        m_data.remove(0, m_pos);
        m_looked = std::max(0, m_looked - m_pos);
        m_lookedNoLf = std::max(0, m_lookedNoLf - m_pos);
        m_pos = 0;
    }
    m_data.append(bytes);
}

FtpLineBuffer::Next FtpLineBuffer::next(QByteArray* line, int maxLine)
{
    const char* start = m_data.constData() + m_pos;
    const void* lf = std::memchr(start + m_scan, '\n', static_cast<size_t>(pending() - m_scan));
    if (lf == nullptr) {
        m_scan = pending();
        return pending() > maxLine ? Next::TooLong : Next::NeedMore;
    }
    int length = static_cast<int>(static_cast<const char*>(lf) - start);
    m_pos += length + 1;
    m_scan = 0;
    if (length > 0 && start[length - 1] == '\r')
        --length;
    if (length > maxLine)
        return Next::TooLong;
    *line = QByteArray(start, length);
    return Next::Line;
}

bool FtpLineBuffer::holds(const QByteArray& verb) const
{
    int from = m_pos;
    while (from < m_data.size()) {
        const int end = m_data.indexOf('\n', from);
        if (end < 0)
            break;
        if (isVerbLine(m_data.mid(from, end - from), verb))
            return true;
        from = end + 1;
    }
    return false;
}

bool FtpLineBuffer::arrivedLineIs(const QByteArray& verb)
{
    // Lines taken meanwhile are not looked at again.
    if (m_looked < m_pos) {
        m_looked = m_pos;
        m_lookedNoLf = m_pos;
    }
    bool found = false;
    for (;;) {
        const int from = std::max(m_looked, m_lookedNoLf);
        const void* lf = std::memchr(m_data.constData() + from, '\n', static_cast<size_t>(m_data.size() - from));
        if (lf == nullptr) {
            m_lookedNoLf = m_data.size();
            return found;
        }
        const int end = static_cast<int>(static_cast<const char*>(lf) - m_data.constData());
        found = found || isVerbLine(m_data.mid(m_looked, end - m_looked), verb);
        m_looked = end + 1;
        m_lookedNoLf = m_looked;
    }
}

bool isFileName(const QByteArray& bytes)
{
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F)
            return false;
    }
    // In UTF-8 text the C1 control characters (U+0080-U+009F) are control characters as much as those below 0x20;
    // in a name of another encoding the same bytes belong to its characters.
    if (!isUtf8(bytes))
        return true;
    for (const QChar c : fileNameText(bytes)) {
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
            return false;
    }
    return true;
}

FtpCommandLine parseCommandLine(const QByteArray& sent)
{
    const QByteArray line = withoutTelnetCommands(sent);
    // The line is split as bytes: the argument keeps the bytes the client sent, whatever their encoding.
    const int space = line.indexOf(' ');
    FtpCommandLine command;
    command.verb = QString::fromLatin1(space < 0 ? line : line.left(space)).toUpper();
    if (space >= 0) {
        const QByteArray arg = line.mid(space + 1);
        command.arg = fileNameText(arg);
        command.argIsName = isFileName(arg);
    }
    return command;
}

bool parsePortArgument(const QString& arg, FtpHostPort* out)
{
    const QStringList fields = arg.trimmed().split(',');
    if (fields.size() != 6)
        return false;
    int value[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        value[i] = fields[i].trimmed().toInt(&ok);
        if (!ok || value[i] < 0 || value[i] > 255)
            return false;
    }
    const quint16 port = static_cast<quint16>(value[4] * 256 + value[5]);
    if (port == 0)
        return false;
    out->address = QHostAddress(static_cast<quint32>(value[0]) << 24 | static_cast<quint32>(value[1]) << 16 |
                                static_cast<quint32>(value[2]) << 8 | static_cast<quint32>(value[3]));
    out->port = port;
    return true;
}

bool parseEprtArgument(const QString& arg, FtpHostPort* out)
{
    const QString text = arg.trimmed();
    if (text.isEmpty())
        return false;
    // "|proto|address|port|" splits into "", proto, address, port, "".
    const QStringList fields = text.split(text.at(0));
    if (fields.size() != 5 || !fields[0].isEmpty() || !fields[4].isEmpty())
        return false;
    const int proto = fields[1].toInt();
    const QHostAddress address(fields[2]);
    bool portOk = false;
    const int port = fields[3].toInt(&portOk);
    if (!portOk || port <= 0 || port > 65535)
        return false;
    if (!((proto == 1 && address.protocol() == QAbstractSocket::IPv4Protocol) ||
          (proto == 2 && address.protocol() == QAbstractSocket::IPv6Protocol)))
        return false;
    out->address = address;
    out->port = static_cast<quint16>(port);
    return true;
}

QString listingPath(const QString& arg)
{
    QString path = arg.trimmed();
    while (path.startsWith('-')) {
        const int space = path.indexOf(' ');
        path = space < 0 ? QString() : path.mid(space + 1).trimmed();
    }
    return path;
}
