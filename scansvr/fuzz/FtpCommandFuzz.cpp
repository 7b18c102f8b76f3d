// Fuzz target of the FTP server's command input: bytes cut into lines in pieces, each line parsed as the session parses it.
// FtpCommandSeeds/ holds inputs to start from (names the server refuses, ABOR and QUIT after Telnet commands, addresses,
// names of the form of its hidden copies).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QList>

#include "Common/FileNames.h"
#include "FtpCommand.h"
#include "FtpHiddenCopies.h"
#include "FtpRoot.h"

namespace {

// Line limit small enough that inputs reach it.
constexpr int kMaxLine = 64;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void parseLine(const QByteArray& line)
{
    const FtpCommandLine command = parseCommandLine(line);
    check(command.verb == command.verb.toUpper());
    // The argument is the client's bytes as they came; one taken as a name has no control character (C0, DEL, and
    // C1 in UTF-8 text).
    const QByteArray bytes = fileNameBytes(command.arg);
    check(line.endsWith(bytes));
    if (command.argIsName) {
        for (const char c : bytes)
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        for (const QChar c : command.arg)
            check(!isUtf8(bytes) || c.unicode() < 0x80 || c.unicode() > 0x9F);
        check(isFileName(bytes));
    }
    // A name of the form of the server's hidden copies is one of a file: a dot first, ".part" last.
    if (FtpHiddenCopies::isHiddenName(bytes))
        check(bytes.startsWith('.') && bytes.endsWith(".part") && bytes.size() > 8);
    FtpHostPort target;
    if (parsePortArgument(command.arg, &target))
        check(target.port != 0 && target.address.protocol() == QAbstractSocket::IPv4Protocol);
    if (parseEprtArgument(command.arg, &target))
        check(target.port != 0 && !target.address.isNull());
    const QString listed = listingPath(command.arg);
    check(!listed.startsWith('-'));
    // Client paths always come out absolute and clean, never above the root.
    for (const QString& cwd : {QStringLiteral("/"), QStringLiteral("/a/b")}) {
        const QString path = FtpRoot::virtualPath(cwd, command.arg);
        if (path.isEmpty()) {
            check(command.arg.contains(QChar(0)));
            continue;
        }
        check(path.startsWith('/') && !path.contains(QStringLiteral("//")));
        for (const QString& part : path.split('/'))
            check(part != QLatin1String("..") && part != QLatin1String("."));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the size of the pieces the bytes arrive in.
    const int piece = 1 + data[0] % 32;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));

    // The lines a plain split gives, which the buffer must give the same.
    QList<QByteArray> expected;
    int from = 0;
    for (int lf = input.indexOf('\n'); lf >= 0; lf = input.indexOf('\n', from)) {
        QByteArray line = input.mid(from, lf - from);
        if (line.endsWith('\r'))
            line.chop(1);
        expected.append(line);
        from = lf + 1;
    }

    FtpLineBuffer buffer;
    int taken = 0;
    bool tooLong = false;
    for (int at = 0; at < input.size() && !tooLong; at += piece) {
        buffer.append(input.mid(at, piece));
        buffer.arrivedLineIs("ABOR");
        QByteArray line;
        for (;;) {
            const FtpLineBuffer::Next next = buffer.next(&line, kMaxLine);
            if (next == FtpLineBuffer::Next::NeedMore)
                break;
            if (next == FtpLineBuffer::Next::TooLong) {
                tooLong = true;
                break;
            }
            check(taken < expected.size() && line == expected[taken] && line.size() <= kMaxLine);
            ++taken;
            buffer.holds("QUIT");
            buffer.holds("ABOR");
            parseLine(line);
        }
        check(tooLong || buffer.pending() <= kMaxLine);
    }
    // Every line is taken unless one was too long.
    check(tooLong || taken == expected.size());
    return 0;
}
