// Running the uninstaller's commands without a shell, bounded in time.
#include "CommonInterface.h"

#include <QDebug>
#include <QProcess>

QString outputText(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

int CommonInterface::shellCmd(const QString& command, QString& out, QString& err, int timeoutMs)
{
    QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty()) {
        qWarning() << "shellCmd timeout";
        return -2;
    }
    const QString program = words.takeFirst();
    return shellCmd(program, words, out, err, timeoutMs);
}

int CommonInterface::shellCmd(const QString& program, const QStringList& arguments, QString& out, QString& err,
                              int timeoutMs)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForFinished(timeoutMs)) {
        qWarning() << "shellCmd timeout";
        return -2;
    }
    out = outputText(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        err = QString("err %1, string: %2").arg(process.exitCode()).arg(outputText(process.readAllStandardError()));
        qWarning() << "shellCmd exit with err: " << err;
        return -1;
    }
    return 0;
}
