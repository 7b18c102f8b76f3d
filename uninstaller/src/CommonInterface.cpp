// Running the uninstaller's commands without a shell, bounded in time.
#include "CommonInterface.h"

#include "common/ProgramRunnerQt.h"

QString outputText(const QByteArray& bytes)
{
    return kovrel::commandOutputText(bytes);
}

int CommonInterface::shellCmd(const QString& command, QString& out, QString& err, int timeoutMs)
{
    return kovrel::runCommandLine(command, out, err, timeoutMs, QtWarningMsg);
}

int CommonInterface::shellCmd(const QString& program, const QStringList& arguments, QString& out, QString& err,
                              int timeoutMs)
{
    return kovrel::runCommand(program, arguments, out, err, timeoutMs, QtWarningMsg);
}

int CommonInterface::shellCmd(const std::vector<std::string>& argv, QString& out, QString& err, int timeoutMs)
{
    return kovrel::runCommand(argv, out, err, timeoutMs, QtWarningMsg);
}
