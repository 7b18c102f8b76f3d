// One instance per user of kovrel_scan: finding another instance and showing the window on SIGRTMIN+1.
#include "Util/SingleInstance.h"

#include <QWidget>

#include <csignal>
#include <string>
#include <vector>

#include "Util/BuildInfo.h"
#include "Util/Logger.h"
#include "common/ProcessLookup.h"
#include "common/SignalPipe.h"

// Finds an already running instance of the same user and brings this instance's window forward on
// a signal. GetPerPID hands the shared lookup two callbacks, one that logs pgrep's lines and one
// that gets a process's owner from GetUidByPid. InstallShowMainWindowHandler connects the signal
// to ShowMainWindow, which uses the global window pointer.
QWidget* g_pMainWindow = nullptr;

const InstanceLookupLog kScanLookupLog{"src/main", "", ""};

namespace {

const char* const kMainSource = "src/main";

}  // namespace

int GetPerPID(const char* processName, const InstanceLookupLog& log)
{
    kovrel::InstanceLookup lookup;
    lookup.name = processName;
    // Each line is recorded under this function's name, as the lookup's own records are.
    lookup.onLine = [&log, func = __func__](const std::string& line) {
        // func is captured outside because __func__ inside a lambda names the lambda's own call
        // operator.
        Logger* logger = Logger::getLogger();
        if (logger->getLevel() >= Logger::LevelInfo)
            logger->logv(Logger::LevelInfo, log.source, __LINE__, func, "%s%s", log.linePrefix, line.c_str());
    };
    lookup.owner = [&log](int pid) { return GetUidByPid(pid, log); };
    return kovrel::findOwnInstance(lookup);
}

int GetUidByPid(int pid, const InstanceLookupLog& log)
{
    std::vector<std::string> lines;
    const int uid = kovrel::processOwnerUid(pid, [&lines](const std::string& line) { lines.push_back(line); });
    for (const std::string& line : lines)
        KLOG_WRITE(Logger::LevelInfo, log.source, "%s%s", log.ownerPrefix, line.c_str());
    return uid;
}

void ShowMainWindow(int sig)
{
    (void)sig;
    KLOG_BUILD_INFO(kMainSource);
    // A signal that comes before the window exists is only logged.
    if (g_pMainWindow != nullptr) {
        g_pMainWindow->show();
        g_pMainWindow->activateWindow();
    }
}

void InstallShowMainWindowHandler()
{
    // Failure is not fatal: start-up goes on without the signal.
    if (!kovrel::installSignalPipe(SIGRTMIN + 1, ShowMainWindow))
        KLOG_ERROR("cannot install the show-window signal handler");
}
