// kovrel_navi: the scanner launcher, one per user; a second start shows the first one's window.
#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>

#include "Common/PaperGeometry.h"
#include "Gui/Navigation.h"
#include "Util/AppPaths.h"
#include "Util/AppStarter.h"
#include "common/FixedPath.h"
#include "Util/Logger.h"
#include "Util/SingleInstance.h"
#include "common/SignalPipe.h"

namespace {

// Runs on the GUI thread for each SIGRTMIN+1: starts what has ended since, then shows the window.
void showNavigation(int sig)
{
    KLOG_INFO("sig: %d", sig);
    execScanapp();
    if (g_pMainWindow != nullptr) {
        g_pMainWindow->show();
        g_pMainWindow->activateWindow();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int pid = GetPerPID(KOVREL_NAVI_PROCESS_NAME, kNaviLookupLog);
    if (pid != -1) {
        kill(pid, SIGRTMIN + 1);
        return 0;
    }

    Logger* logger = Logger::getLogger();
    logger->setLogPath(fixedPath("/tmp"));
    logger->setFileName("navi_log");
    logger->setStdOut(true);

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);

    ConfigurePath(QStringLiteral("kovrel_navi.conf"));

    qSetMessagePattern("thId:%{threadid} | curTime:%{time mm:ss.zzz} %{file} | Line(%{line}) | %{function} \n%{message}");
    QCoreApplication::setOrganizationName("kovrel");
    QGuiApplication::setQuitOnLastWindowClosed(false);

    Navigation navigation(nullptr);
    g_pMainWindow = &navigation;

    if (argc > 1 && std::strcmp(argv[1], "0") == 0) {
        navigation.hide();
        KLOG_INFO("background execution...");
    } else {
        navigation.show();
        KLOG_INFO("Navigation show ");
    }
    kovrel::moveToScreenCenter(navigation);

    // Installed before the applications start, so a second start during their start-up is not fatal.
    kovrel::installSignalPipe(SIGRTMIN + 1, showNavigation);
    execScanapp();

    const int result = app.exec();
    g_pMainWindow = nullptr;
    return result;
}
