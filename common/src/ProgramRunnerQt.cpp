// The runner of outside programs in Qt's terms: QString arguments, and the shellCmd contract of the desktop programs.
#include "common/ProgramRunnerQt.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

#include "common/ProgramRunner.h"

namespace kovrel {

// Turns Qt strings into the byte-string argument vector that runBounded takes, and its result into
// an int: 0 for exit code 0, -1 for a crash or another exit code, -2 when no finished run can be
// reported. The command-line form splits its text and calls the program-and-arguments form, which
// calls the vector form, where the result is judged.
std::vector<std::string> programArgv(const QString& program, const QStringList& arguments)
{
    std::vector<std::string> argv{QFile::encodeName(program).toStdString()};
    for (const QString& argument : arguments)
        argv.push_back(QFile::encodeName(argument).toStdString());
    return argv;
}

QString commandOutputText(const QByteArray& bytes)
{
    // Text ends at the first NUL byte: the bytes 'a', 'b', NUL, 'c' give "ab".
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

int runCommand(const std::vector<std::string>& argv, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel)
{
    CommandSpec spec;
    spec.argv = argv;
    spec.timeoutMs = timeoutMs;
    const CommandResult run = runBounded(spec);
    // A program that was refused or could not be started also lands here; out and err then keep
    // what the caller had in them.
    if (run.end != CommandResult::End::Exited && run.end != CommandResult::End::Crashed) {
        qWarning() << "shellCmd timeout";
        return -2;
    }
    // Set before the exit code is judged, so the output of a failed program reaches the caller
    // too.
    out = commandOutputText(QByteArray::fromStdString(run.out));
    if (run.end != CommandResult::End::Exited || run.exitCode != 0) {
        // After a crash exitCode holds a signal number, so 0 is shown instead: exit code 3 gives
        // "err 3", death by signal 11 gives "err 0".
        err = QStringLiteral("err %1, string: %2")
                  .arg(run.end == CommandResult::End::Exited ? run.exitCode : 0)
                  .arg(commandOutputText(QByteArray::fromStdString(run.err)));
        if (failureLevel == QtCriticalMsg)
            qCritical() << "shellCmd exit with err: " << err;
        else
            qWarning() << "shellCmd exit with err: " << err;
        return -1;
    }
    return 0;
}

int runCommand(const QString& program, const QStringList& arguments, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel)
{
    return runCommand(programArgv(program, arguments), out, err, timeoutMs, failureLevel);
}

int runCommandLine(const QString& command, QString& out, QString& err, int timeoutMs, QtMsgType failureLevel)
{
    QStringList words = QProcess::splitCommand(command);
    // An empty or blank command has no first word to take; it gets the same -2 as a run that did
    // not finish.
    if (words.isEmpty()) {
        qWarning() << "shellCmd timeout";
        return -2;
    }
    const QString program = words.takeFirst();
    return runCommand(program, words, out, err, timeoutMs, failureLevel);
}

}  // namespace kovrel
