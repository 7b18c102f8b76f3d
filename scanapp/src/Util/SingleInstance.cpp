// One instance per user of kovrel_scan: finding another instance and showing the window on SIGRTMIN+1.
#include "Util/SingleInstance.h"

#include <unistd.h>

#include <QWidget>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Util/BuildInfo.h"
#include "Util/Logger.h"
#include "Util/ProcessLookup.h"
#include "Util/SignalPipe.h"

QWidget* g_pMainWindow = nullptr;

const InstanceLookupLog kScanLookupLog{"src/main", "", ""};

namespace {

const char* const kMainSource = "src/main";

// Whether pid has ended and waits to be reaped: such a process can no longer show a window.
bool defunct(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

int GetPerPID(const char* processName, const InstanceLookupLog& log)
{
    const int self = static_cast<int>(getpid());
    const int uid = static_cast<int>(getuid());
    int result = -1;
    for (const std::string& line : kovrel::pgrepLines(processName, true)) {
        KLOG_WRITE(Logger::LevelInfo, log.source, "%s%s", log.linePrefix, line.c_str());
        const int pid = kovrel::pidFromLine(line);
        if (pid == self || defunct(pid))
            continue;
        if (GetUidByPid(pid, log) == uid)
            result = pid;
    }
    return result;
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
    if (g_pMainWindow != nullptr) {
        g_pMainWindow->show();
        g_pMainWindow->activateWindow();
    }
}

void InstallShowMainWindowHandler()
{
    if (!kovrel::installSignalPipe(SIGRTMIN + 1, ShowMainWindow))
        KLOG_ERROR("cannot install the show-window signal handler");
}
