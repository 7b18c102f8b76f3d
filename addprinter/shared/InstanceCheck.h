// Finding a running process of the same user by name, and bringing the main window forward on SIGRTMIN+1.
#pragma once

#include <QString>

class QWidget;

// Process id of a running process of the caller's real user whose name pgrep
// matches, or -1. With exactName the name must equal the process name
// ("pgrep -x"); otherwise pgrep's pattern match is used. The caller's own
// process and ended ones (zombies) are skipped; an owner that cannot be read
// is asked again up to three more times, one second apart. When several
// match, the last listed wins (kovrel::findOwnInstance).
int GetPerPID(const QString& name, bool exactName = false);

// The user id that owns a process as "ps -o uid= -p pid" reports it, or -1.
int GetUidByPid(int pid);

// Shows and activates the registered main window (nothing while none is registered).
void ShowMainWindow(int sig);

// The window that ShowMainWindow brings forward; null unregisters it.
void RegisterMainWindow(QWidget* window);

// Makes SIGRTMIN+1 call ShowMainWindow on the GUI thread: the signal handler
// only writes to a pipe that the event loop reads. Needs the QApplication.
bool InstallShowMainWindowHandler();
