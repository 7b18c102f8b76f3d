// kv_uninstaller: removes the maker's print queues and package; "remove" deletes the queues without a window.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QTranslator>

#include <cstring>

#include "InstanceCheck.h"
#include "LogManager.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "RemovePrinter.h"
#include "Resources.h"
#include "UninstallConstants.h"
#include "common/ProcessLookup.h"

namespace {

// The program's pictures, its Chinese catalogue (whatever the system language; a failed load leaves the
// English texts) and its log, which receives every Qt message from here on.
void setUpApplication(QCoreApplication& app, QTranslator& translator)
{
    initUninstallerResources();
    translator.load(":/localizable/localizable/zh_CN.qm");
    app.installTranslator(&translator);
    qInstallMessageHandler(uninstallerMessageHandler);
}

// "remove": the maker's queues deleted without a window, so without a display (a text console, ssh).
int removeQueues(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTranslator translator;
    setUpApplication(app, translator);
    static RemovePrinter remover;
    // A maker's queue that could not be deleted (CUPS refused, lpadmin
    // would not run) is a failure the caller must hear of.
    return remover.start() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    // The mode is read before anything needs a display.
    if (argc > 1 && std::strcmp(argv[1], "remove") == 0)
        return removeQueues(argc, argv);

    QApplication app(argc, argv);
    QTranslator translator;
    setUpApplication(app, translator);

    if (GetPerPID(KV_ADDPRINTER_NAME) != -1) {
        MessageBox box;
        box.setAttribute(Qt::WA_DeleteOnClose, false);
        box.setMessageBox(QObject::tr("Addprinter Tool is Running"), MSG_TIP_WARNING);
        box.setModal(true);
        box.exec();
        return 0;
    }

    InstallShowMainWindowHandler();

    // Only a process named exactly like us is asked to show its window:
    // SIGRTMIN+1 would end any other program.
    const int other = GetPerPID(KV_UNINSTALLER_NAME, true);
    qDebug("the exist process id is %d.\n", other);
    if (other != -1) {
        if (kovrel::processHasName(other, KV_UNINSTALLER_NAME))
            kill(other, SIGRTMIN + 1);
        return 0;
    }

    MainWindow window;
    window.setWindowTitle(QObject::tr("uninstall kovrel").replace(KV_TITLE_PLACEHOLDER, KV_TITLE_TEXT));
    window.show();
    RegisterMainWindow(&window);
    return app.exec();
}
