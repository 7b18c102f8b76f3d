// Starting the two scanner applications that the launcher serves, when this user does not run them yet.
#pragma once

#include <QString>

#include "Util/SingleInstance.h"

// The launcher's own process name, and those of the two applications.
#define KOVREL_NAVI_PROCESS_NAME "kovrel_navi"
#define KOVREL_NEW_APP_NAME "kovrel_scan"
#define KOVREL_OLD_APP_NAME "kovrel_scanapp"

// The launcher's records of its lookup of another launcher: "line: " before each pgrep line,
// "text: " before each ps line, under its main source.
extern const InstanceLookupLog kNaviLookupLog;

// Upper bound of one pgrep run: the check runs on the GUI thread.
constexpr int kAppCheckTimeoutMs = 3000;

// Whether this real user runs a process named exactly `name`; *shownPid is its process id,
// or 0 when pgrep lists several.
bool appRunning(const QString& name, int* shownPid);

// The folder the two applications are started from: the launcher's own (a test names another).
QString scanAppFolder();
void setScanAppFolder(const QString& folder);
// Whether the application of that process name is installed there (an executable file).
bool scanAppInstalled(const char* name);

// For kovrel_scan, then kovrel_scanapp, in the program's own folder: starts the
// application with the argument "0" unless this user already runs it. The started
// programs write to the launcher's own standard output and error.
void execScanapp();
