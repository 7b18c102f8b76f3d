// Running a command without a shell and with a time bound, as the installer's and the uninstaller's shellCmd do.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kovrel {

// Standard output of a program as text: UTF-8 up to a first NUL byte.
QString commandOutputText(const QByteArray& bytes);

// Runs program with arguments (each handed over as it is; no shell) and
// waits at most timeoutMs.
// 0: ended with status 0 (out = its standard output; err untouched);
// -1: ended otherwise (err = "err <code>, string: <standard error>", logged
//     as "shellCmd exit with err: " at failureLevel);
// -2: could not start or did not end in time ("shellCmd timeout" logged as
//     a warning; out and err untouched).
int runCommand(const QString& program, const QStringList& arguments, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel);
// The same for a command line split the way QProcess splits one (double
// quotes group words; pipes and redirections are plain arguments).
int runCommandLine(const QString& command, QString& out, QString& err, int timeoutMs, QtMsgType failureLevel);

}  // namespace kovrel
