// One instance per user of kovrel_scan: finding another instance and showing the window on SIGRTMIN+1.
#pragma once

class QWidget;

// The main window that SIGRTMIN+1 shows; null until main has built it.
extern QWidget* g_pMainWindow;

// The name under which instances find each other with "pgrep -x".
#define KOVREL_SCAN_PROCESS_NAME "kovrel_scan"

// How a program's instance lookup writes its records: the source they name, and the text put
// before each line of pgrep's output and of ps's.
struct InstanceLookupLog {
    const char* source;
    const char* linePrefix;
    const char* ownerPrefix;
};
// The scanner application's: every line as it is, under "src/main".
extern const InstanceLookupLog kScanLookupLog;

// Process id of another running process named exactly processName ("pgrep -x")
// of the same real user, or -1 (kovrel::findOwnInstance, owners asked once).
// The program's name by default.
int GetPerPID(const char* processName = KOVREL_SCAN_PROCESS_NAME, const InstanceLookupLog& log = kScanLookupLog);
// Owner's user id of a process as ps reports it, or -1.
int GetUidByPid(int pid, const InstanceLookupLog& log = kScanLookupLog);
// Runs on the GUI thread for each SIGRTMIN+1 received: logs the build
// identification, then shows and activates g_pMainWindow (when it exists).
void ShowMainWindow(int sig);
// Installs the SIGRTMIN+1 handler. The handler only writes to a pipe; the
// event loop reads it and calls ShowMainWindow. Needs the QApplication.
void InstallShowMainWindowHandler();
