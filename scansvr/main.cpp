// kovrel_scansvr: receives scans that devices upload over FTP; one instance per user.
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Gui/MainWindow.h"
#include "common/UserFolders.h"

int main(int argc, char* argv[])
{
    // File names are carried as their exact bytes from here on, whatever their encoding.
    installFileNameCodec();
    ConfigurePath();
    if (!CreateDataPath()) {
        // Without a folder of its own the receiver has nowhere to keep its settings and files.
        const QString candidate = g_strFolderName + "/" + kovrel::realUserName();
        std::fprintf(stderr, "Create DataPath false : %s\n", candidate.toLocal8Bit().constData());
        return 1;
    }
    if (!LoadConfig()) {
        SetDefaultConfig();
        CreateRootPath();
        SaveConfig();
    }

    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);

    InstallSignalHandlers();
    app.setWindowIcon(QIcon(g_strIconName));

    const int other = GetPerPID();
    OutputString(QStringLiteral("the exist process id is %1.").arg(other), 3);
    if (other != -1) {
        kill(other, SIGRTMIN + 1);
        return 0;
    }

    // This is the only instance: working files of an earlier run that was killed are no one's now.
    RemoveOrphanWorkFiles();
    MainWindow window;
    g_pMainWindow = &window;
    window.startServer();
    window.show();
    window.InitFolderAndFiles();

    QTranslator translator;
    if (translator.load(QStringLiteral("qt_") + QLocale::system().name(),
                        QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);

    const int result = app.exec();
    g_pMainWindow = nullptr;
    return result;
}
