// Finding a running process of the same user by name, and bringing the main window forward on SIGRTMIN+1.
#include "InstanceCheck.h"

#include <unistd.h>

#include <QDebug>
#include <QPointer>
#include <QWidget>

#include <csignal>
#include <string>
#include <vector>

#include "ShellCommand.h"
#include "Util/ProcessLookup.h"
#include "Util/SignalPipe.h"

namespace {

QPointer<QWidget>& mainWindow()
{
    static QPointer<QWidget> window;
    return window;
}

// The lines of a text, each with its line end.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

}  // namespace

int GetPerPID(const QString& name, bool exactName)
{
    const int self = static_cast<int>(getpid());
    const int uid = static_cast<int>(getuid());
    int result = -1;
    std::vector<std::string> arguments;
    if (exactName)
        arguments.push_back("-x");
    arguments.push_back(name.toStdString());
    std::string out;
    kovrel::programOutput(kovrel::Program::Pgrep, arguments, &out);
    for (const std::string& line : linesOf(out)) {
        const int pid = kovrel::pidFromLine(line);
        if (pid == self)
            continue;
        int owner = GetUidByPid(pid);
        for (int retry = 0; owner == -1 && retry < 3; ++retry) {
            sleep(1);
            owner = GetUidByPid(pid);
        }
        qDebug("the process(pid=%d) uid is %d, the current uid is %d", pid, owner, uid);
        if (owner == uid)
            result = pid;
    }
    return result;
}

int GetUidByPid(int pid)
{
    qDebug("GetUidByPid command is: %s", QString("ps -o uid= -p %1").arg(pid).toUtf8().constData());
    std::string out;
    if (!kovrel::programOutput(kovrel::Program::Ps, {"-o", "uid=", "-p", std::to_string(pid)}, &out))
        return -1;
    int uid = -1;
    for (const std::string& line : linesOf(out))
        uid = kovrel::pidFromLine(line);
    return uid;
}

void ShowMainWindow(int sig)
{
    qDebug() << "str:" << QString("ShowMainWindow sig = %1").arg(sig);
    QWidget* window = mainWindow().data();
    if (window == nullptr)
        return;
    window->show();
    window->activateWindow();
}

void RegisterMainWindow(QWidget* window)
{
    mainWindow() = window;
}

bool InstallShowMainWindowHandler()
{
    return kovrel::installSignalPipe(SIGRTMIN + 1, ShowMainWindow);
}
