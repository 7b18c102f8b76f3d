// Finding a running process of the same user by name, and bringing the main window forward on SIGRTMIN+1.
#include "InstanceCheck.h"

#include <unistd.h>

#include <QDebug>
#include <QPointer>
#include <QWidget>

#include <csignal>
#include <string>

#include "Util/ProcessLookup.h"
#include "Util/SignalPipe.h"

namespace {

QPointer<QWidget>& mainWindow()
{
    static QPointer<QWidget> window;
    return window;
}

}  // namespace

int GetPerPID(const QString& name, bool exactName)
{
    const int self = static_cast<int>(getpid());
    const int uid = static_cast<int>(getuid());
    int result = -1;
    for (const std::string& line : kovrel::pgrepLines(name.toStdString(), exactName)) {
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
    return kovrel::processOwnerUid(pid);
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
