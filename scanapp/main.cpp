// kovrel_scan: start-up of the scanner application with one instance per user.
#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>

#include "Common/PaperGeometry.h"
#include "Gui/MainWindow.h"
#include "ScanDriver/DriverRegistration.h"
#include "Util/AppPaths.h"
#include "Util/BackTrace.h"
#include "common/FixedPath.h"
#include "common/SignalPipe.h"
#include "Util/Logger.h"
#include "Util/SingleInstance.h"

int main(int argc, char** argv)
{
    BackTrace::registerExceptionHandler();

    // Another instance of the same user shows its window instead of this one.
    const int pid = GetPerPID();
    KLOG_WRITE(Logger::LevelInfo, "src/main", "has running : pid = %d", pid);
    if (pid != -1) {
        kill(pid, SIGRTMIN + 1);
        return 0;
    }

    Logger* logger = Logger::getLogger();
    logger->setLogPath(fixedPath("/tmp"));
    logger->setFileName("log");
    logger->setStdOut(true);

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication app(argc, argv);
    qSetMessagePattern("thId:%{threadid} | curTime:%{time mm:ss.zzz} %{file} | Line(%{line}) | %{function} \n%{message}");
    QCoreApplication::setOrganizationName("kovrel");
    QGuiApplication::setQuitOnLastWindowClosed(false);

    kovrel::LLD::registerDriver();
    ConfigurePath();
    InstallShowMainWindowHandler();
    CreateDataPath();

    // SIGTERM ends the event loop, so that the window's destructor removes the page files.
    kovrel::installSignalPipe(SIGTERM, [](int) { QCoreApplication::quit(); });

    MainWindow window(nullptr);
    kovrel::moveToScreenCenter(window);
    g_pMainWindow = &window;

    if (argc > 1 && std::strcmp(argv[1], "0") == 0)
        window.hide();
    else
        window.show();

    return app.exec();
}
