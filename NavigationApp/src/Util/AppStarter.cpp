// Starting the two scanner applications that the launcher serves, when this user does not run them yet.
#include "Util/AppStarter.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <string>

#include "Util/Logger.h"
#include "common/ProcessLookup.h"
#include "common/ProgramPaths.h"
#include "common/ProgramRunner.h"
#include "common/ProgramRunnerQt.h"

const InstanceLookupLog kNaviLookupLog{"main", "line: ", "text: "};

namespace {

QString& namedScanAppFolder()
{
    static QString folder;
    return folder;
}

// Checks one application and starts it when it is not running; `label` names it in the failure line.
void startUnlessRunning(const QString& path, const QString& name, const char* label)
{
    int pid = 0;
    if (appRunning(name, &pid)) {
        KLOG_INFO("%s already running: %d", path.toUtf8().constData(), pid);
        return;
    }
    // Detached: the application outlives the launcher, is never waited for, and keeps the
    // launcher's standard output and error instead of a pipe nobody reads.
    if (kovrel::startDetached(kovrel::programArgv(path, QStringList{"0"})))
        KLOG_INFO("state: Running");
    else
        KLOG_INFO("%s->waitForStarted(3000) = false", label);
}

}  // namespace

bool appRunning(const QString& name, int* shownPid)
{
    std::string out;
    // Only this user's processes count: another user's application cannot serve our session.
    const std::vector<std::string> argv{kovrel::programPath(kovrel::Program::Pgrep), "-x", "-U", std::to_string(getuid()),
                                        name.toStdString()};
    kovrel::runForOutput(argv, &out, kAppCheckTimeoutMs);
    if (out.empty())
        return false;
    const std::size_t end = out.find('\n');
    const bool oneLine = end == std::string::npos || end + 1 == out.size();
    *shownPid = oneLine ? kovrel::pidFromLine(out.substr(0, end)) : 0;
    return true;
}

QString scanAppFolder()
{
    const QString& named = namedScanAppFolder();
    return named.isEmpty() ? QCoreApplication::applicationDirPath() : named;
}

void setScanAppFolder(const QString& folder)
{
    namedScanAppFolder() = folder;
}

bool scanAppInstalled(const char* name)
{
    const QFileInfo program(scanAppFolder() + "/" + name);
    return program.isFile() && program.isExecutable();
}

void execScanapp()
{
    const QString dir = scanAppFolder();
    const QString newApp = dir + "/" KOVREL_NEW_APP_NAME;
    const QString oldApp = dir + "/" KOVREL_OLD_APP_NAME;
    KLOG_INFO("newAppPath: %s", newApp.toUtf8().constData());
    KLOG_INFO("oldAppPath: %s", oldApp.toUtf8().constData());
    startUnlessRunning(newApp, KOVREL_NEW_APP_NAME, "newProcess");
    startUnlessRunning(oldApp, KOVREL_OLD_APP_NAME, "oldProcess");
}
