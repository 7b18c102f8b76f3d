// Finding a running process of the same user by name, and bringing the main window forward on SIGRTMIN+1.
#include "InstanceCheck.h"

#include <unistd.h>

#include <QDebug>
#include <QPointer>
#include <QWidget>

#include <csignal>

#include "common/ProcessLookup.h"
#include "common/SignalPipe.h"

namespace {

// Hands a name search with its settings to kovrel::findOwnInstance, and keeps one window pointer
// for the process, which registration sets and the signal's callback reads. A QPointer turns null
// when its widget is destroyed, so a late signal finds no dangling pointer.
QPointer<QWidget>& mainWindow()
{
    static QPointer<QWidget> window;
    return window;
}

}  // namespace

int GetPerPID(const QString& name, bool exactName)
{
    kovrel::InstanceLookup lookup;
    lookup.name = name.toStdString();
    lookup.exactName = exactName;
    lookup.ownerRetries = 3;
    lookup.retryPauseMs = 1000;
    // GetUidByPid serves as the owner query, so each owner lookup of the search also leaves its
    // log line.
    lookup.owner = GetUidByPid;
    lookup.onOwner = [](int pid, int owner) {
        qDebug("the process(pid=%d) uid is %d, the current uid is %d", pid, owner, static_cast<int>(getuid()));
    };
    return kovrel::findOwnInstance(lookup);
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
    // Null means either that no window is registered or that the registered one is gone.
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
