// Running a command without a shell and with a time bound, as the installer's and the uninstaller's shellCmd do.
#include "ShellCommand.h"

#include <QDebug>
#include <QProcess>

namespace kovrel {

QString commandOutputText(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

int runCommand(const QString& program, const QStringList& arguments, QString& out, QString& err, int timeoutMs,
               QtMsgType failureLevel)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForFinished(timeoutMs)) {
        qWarning() << "shellCmd timeout";
        return -2;
    }
    out = commandOutputText(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        err = QStringLiteral("err %1, string: %2")
                  .arg(process.exitCode())
                  .arg(commandOutputText(process.readAllStandardError()));
        if (failureLevel == QtCriticalMsg)
            qCritical() << "shellCmd exit with err: " << err;
        else
            qWarning() << "shellCmd exit with err: " << err;
        return -1;
    }
    return 0;
}

int runCommandLine(const QString& command, QString& out, QString& err, int timeoutMs, QtMsgType failureLevel)
{
    QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty()) {
        qWarning() << "shellCmd timeout";
        return -2;
    }
    const QString program = words.takeFirst();
    return runCommand(program, words, out, err, timeoutMs, failureLevel);
}

}  // namespace kovrel
