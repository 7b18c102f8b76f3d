// Start-up of the scan receiver: install paths, the per-user data folder, the FTP root, one instance per user.
#pragma once

#include <functional>

#include <QString>

// Fills the fixed install paths (help document, data root, JPEG tool, OCR).
void ConfigurePath();
// Settles g_strDataPath: the user's own folder under the data root (mode 0700),
// else a private folder in the home. Makes the working folder, writes the
// debug switch file and logs the path. False when no data folder could be had.
bool CreateDataPath();
// Makes sure the working folder g_strWorkPath exists (mode 0700).
bool EnsureWorkPath();
// Empties the working folder. Called at start by the only instance, before
// any record or conversion of this run exists, so that nothing it removes is
// named by anyone: it clears what an earlier run left when it was killed.
void RemoveOrphanWorkFiles();
// Settles the FTP root: the home folder itself becomes home + "/KovrelImages";
// a missing folder is created (with its parents).
void CreateRootPath();
// Sets the first-run settings: login "admin"/"qorbez", port "2121", home as save folder and root.
void SetDefaultConfig();

// Process id of another running kovrel_scansvr of the same real user, or -1
// (kovrel::findOwnInstance: ended processes are passed over). Only processes
// named exactly g_strProcessName count; pgrep's and ps's lines go to the debug log.
int GetPerPID();
// Owner's user id of a process as ps reports it, or -1.
int GetUidByPid(int pid);
// The show request (SIGRTMIN+1), run on the GUI thread: shows and activates the main window.
void ShowMainWindow(int sig);
// SIGTERM, run on the GUI thread: logs, runs what was set to run before the end (setBeforeQuit), and ends the
// process at once with status 0.
void QuitMain(int sig);
// What SIGTERM runs before the process ends (empty: nothing): what changed is committed, not lost.
void setBeforeQuit(std::function<void()> fn);
// Installs both handlers; the signal handlers only write to a pipe that the event loop reads.
bool InstallSignalHandlers();
