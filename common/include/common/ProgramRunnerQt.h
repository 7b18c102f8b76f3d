// The runner of outside programs in Qt's terms: QString arguments, and the shellCmd contract of the desktop programs.
//
// Takes: a program and arguments as QString (each encoded as file names are) or a command line
// split the way QProcess splits one. Gives: argument vectors for the one runner
// (ProgramRunner.h), and runCommand's three results with its records through Qt's message
// handler: "shellCmd timeout", "shellCmd exit with err: ".
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <string>
#include <vector>

namespace kovrel {

// The argument vector of a program and its arguments, each encoded as file names are.
std::vector<std::string> programArgv(const QString& program, const QStringList& arguments);

// Standard output of a program as text: UTF-8 up to a first NUL byte.
QString commandOutputText(const QByteArray& bytes);

// Runs argv (see CommandSpec) and waits at most timeoutMs.
// 0: ended with status 0 (out = its standard output; err untouched);
// -1: ended otherwise (err = "err <code>, string: <standard error>", logged
//     as "shellCmd exit with err: " at failureLevel);
// -2: could not start (also: no absolute program) or did not end in time
//     ("shellCmd timeout" logged as a warning; out and err untouched).
int runCommand(const std::vector<std::string>& argv, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel);
// The same for a program and arguments given as text (each encoded as file
// names are).
int runCommand(const QString& program, const QStringList& arguments, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel);
// The same for a command line split the way QProcess splits one (double
// quotes group words; pipes and redirections are plain arguments); its first
// word must be an absolute path.
int runCommandLine(const QString& command, QString& out, QString& err, int timeoutMs, QtMsgType failureLevel);

}  // namespace kovrel
