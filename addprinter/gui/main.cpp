// Entry point of the printer installer kv_addprinter.
#include <QApplication>
#include <QDebug>
#include <QTranslator>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "InstanceCheck.h"
#include "common/ProgramRunner.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "startup.h"
#include "updateprinter.h"

namespace {

// Runs either the windowless update or the installer window. For the window, resources and
// translators come first so that the notices can be translated. Then a running uninstaller,
// another instance or a refused release check can each end the start with exit code 0. After these
// checks the window is built, shown and registered, and the event loop runs.
void tipsAndLeave(const QString& text)
{
    auto* box = new MessageBox();
    box->setMessageBox(MSG_BOX_TIPS, text);
    box->setModal(true);
    box->exec();
}

// The process id of another instance of the same user with exactly this name, or -1.
int exactInstance(const QString& name)
{
    return GetPerPID(name, true);
}

}  // namespace

int main(int argc, char* argv[])
{
    // The update mode opens no window: it runs where no display is (a
    // package's maintainer scripts) and needs no more than a core application.
    if (argc > 1 && std::strcmp(argv[1], "update") == 0) {
        // No event loop is started here: the process ends as soon as start() returns.
        QCoreApplication app(argc, argv);
        qDebug() << "argv[1]" << argv[1];
        UpdatePrinter updater;
        updater.start();
        return 0;
    }
    // Qt reads the high-DPI scaling attribute while QApplication is constructed, so it has to be
    // set before that.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    // The catalogues below are resource paths and load only once the resources are registered.
    initInstallerResources();
    for (const char* catalogue : {":/localizable/localizable/zh_CN.qm", ":/localizable/localizable/zh_CN_widgets.qm"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(catalogue))
            app.installTranslator(translator);
    }
    if (argc > 1 && std::strcmp(argv[1], "root") == 0) {
        // The -1 for "none" must not reach kill(), where it would signal every process this user
        // may signal.
        const int installer = exactInstance("kylin-installer");
        if (installer != -1)
            kill(installer, SIGTERM);
    }
    // Any process whose name holds the uninstaller's counts here.
    if (GetPerPID("kv_uninstaller") != -1) {
        tipsAndLeave(QObject::tr("Uninstaller is Running"));
        return 0;
    }
    InstallShowMainWindowHandler();
    const QString appName = QCoreApplication::applicationName();
    const int other = exactInstance(appName);
    if (other != -1) {
        const QString argument = GetCommandByPid(other);
        qDebug() << "the exist process id is " << other << argument;
        // An instance whose argument reads "update" does not match, so a running update does not
        // keep the window from opening.
        if (argument == "root" || argument.isEmpty()) {
            kill(other, SIGRTMIN + 1);
            return 0;
        }
    }
    std::string release;
    if (kovrel::programOutput(kovrel::Program::LsbRelease, {"-a"}, &release)) {
        // getenv() gives null when USER is unset; the check then gets an empty name.
        const char* user = std::getenv("USER");
        bool uos = false;
        if (checkReleaseLines(QString::fromLocal8Bit(release.c_str()), user != nullptr ? user : "", &uos) == 1) {
            tipsAndLeave(QObject::tr("No Permission"));
            return 0;
        }
        if (uos) {
            const QString language = systemLanguage();
            // "zh_CN.GB18030" becomes "zh_CN.UTF-8"; an empty name makes setlocale() take the
            // locale from the environment.
            const QString locale = language.isEmpty() ? QString() : language.section('.', 0, 0) + ".UTF-8";
            std::setlocale(LC_ALL, locale.toLocal8Bit().constData());
        }
    }
    MainWindow window;
    window.setWindowTitle(QObject::tr("Add kovrel printer").replace("%text%", "添加凯沃打印机"));
    window.show();
    RegisterMainWindow(&window);
    return app.exec();
}
