// The FTP control connection's input: command lines cut from the byte stream, and the arguments that carry addresses.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// Bytes of the control connection waiting to become command lines; each byte
// is looked at once, so a burst of lines costs time in proportion to its size.
class FtpLineBuffer {
public:
    enum class Next { Line, NeedMore, TooLong };

    // Adds what arrived.
    void append(const QByteArray& bytes);
    // Bytes held that no line has taken yet.
    int pending() const { return m_data.size() - m_pos; }
    // Takes the next line, without its LF and a CR before it, when one is
    // complete; TooLong when the line (complete or not) is longer than maxLine.
    Next next(QByteArray* line, int maxLine);
    // Whether a complete line still held is the command verb alone, such as
    // "QUIT" (any case, blanks around, Telnet commands before it).
    bool holds(const QByteArray& verb) const;
    // The same for the complete lines still held that no earlier call of
    // this looked at: what arrives while lines wait (a transfer runs) is
    // looked at once, however slowly it comes.
    bool arrivedLineIs(const QByteArray& verb);

private:
    QByteArray m_data;
    int m_pos = 0;    // start of the first line not taken
    int m_scan = 0;   // bytes from m_pos known to hold no LF
    // For arrivedLineIs, in m_data: the start of the first line it has not
    // looked at, and how far from there no LF is known to be.
    int m_looked = 0;
    int m_lookedNoLf = 0;
};

// A command line split at its first blank: the verb in upper case and the
// argument as sent (its exact bytes, fileNameText), with whether those bytes
// are a name the server takes (isFileName).
// Telnet commands before the verb (the interrupt and synch a client may
// send before ABOR) are left out.
struct FtpCommandLine {
    QString verb;
    QString arg;
    bool argIsName = true;
};
FtpCommandLine parseCommandLine(const QByteArray& line);
// Whether the bytes are a name the server takes: any bytes (UTF-8, or the GBK
// or Latin-1 that older devices send) without a control character: none below
// 0x20, no DEL, and in a name that is UTF-8 text none of the C1 characters
// U+0080-U+009F. So no name carries a line end or an escape into replies and
// listings, and the file gets the bytes the device sent.
bool isFileName(const QByteArray& bytes);

// The host and port of a data connection the client asks for.
struct FtpHostPort {
    QHostAddress address;
    quint16 port = 0;
};
// PORT h1,h2,h3,h4,p1,p2 (each 0..255, port not 0); false when malformed.
bool parsePortArgument(const QString& arg, FtpHostPort* out);
// EPRT <d>proto<d>address<d>port<d> with proto 1 (IPv4) or 2 (IPv6) matching
// the address, port 1..65535; false when malformed.
bool parseEprtArgument(const QString& arg, FtpHostPort* out);
// The path of a LIST or NLST argument: options such as "-la" before it are dropped.
QString listingPath(const QString& arg);
