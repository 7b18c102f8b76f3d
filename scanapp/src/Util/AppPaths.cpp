// Install and per-user data paths of the scanner application and its settings store g_Settings.
#include "Util/AppPaths.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include "Util/BuildInfo.h"
#include "common/FixedPath.h"
#include "Util/Logger.h"
#include "common/UserFolders.h"

// Holds the paths and the settings store that the rest of the program reads, filled in two steps
// at start-up. ConfigurePath must run first: it derives the paths from the user name, the
// program's location and fixed install paths, and opens the settings. CreateDataPath then makes
// the data folder usable and may move g_DataPath to a fallback, while the settings stay where they
// were opened.
QString g_DataPath = QString("");
QString g_HelpDocPath = QString("");
QString g_OcrDataPath = QString("");
QString g_OcrProcPath = QString("");
QString g_confPath = QString("");
QString g_DebugConfigFile = QString("");
QSettings* g_Settings = nullptr;

namespace {

// Records of start-up are filed under the program's main source.
const char* const kMainSource = "src/main";

}  // namespace

void ConfigurePath(const QString& settingsFileName)
{
    KLOG_BUILD_INFO(kMainSource);

    const QString user = kovrel::realUserName();
    g_DataPath = QString("%1/%2").arg(QString::fromStdString(fixedPath(KOVREL_DATA_ROOT)), user);

    QDir programDir(QCoreApplication::applicationDirPath());
    // Goes from the program's folder to the one above: a program in /x/y/bin gives /x/y.
    programDir.cdUp();
    g_confPath = programDir.absolutePath();

    g_OcrProcPath = QString::fromStdString(fixedPath(KOVREL_OCR_PROGRAM));
    g_OcrDataPath = QString::fromStdString(fixedPath(KOVREL_OCR_DATA));
    g_HelpDocPath = QString::fromStdString(fixedPath(KOVREL_HELP_DOC));

    const QString parent = QFileInfo(g_confPath).path();
    // Tests only that the folder above exists, not that it is writable. With /x/y the test is on
    // /x, and for user ann the settings file becomes /x/y/data/ann/ plus the file name.
    if (access(QFile::encodeName(parent).constData(), F_OK) == 0) {
        g_confPath.append(QObject::tr("/data/%1/%2").arg(user, settingsFileName));
        g_Settings = new QSettings(g_confPath, QSettings::IniFormat);
    } else {
        // No install folder around the program: the default per-user store
        // serves, and g_confPath records where that is.
        g_Settings = new QSettings();
        g_confPath = g_Settings->fileName();
    }

    KLOG_WRITE(Logger::LevelInfo, kMainSource, "图像临时存放目录: %s", g_DataPath.toUtf8().constData());
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "配置文件路径: %s", g_Settings->fileName().toUtf8().constData());
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "OCR程序路径: %s", g_OcrProcPath.toUtf8().constData());
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "OCR训练集路径: %s", g_OcrDataPath.toUtf8().constData());
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "帮助文档路径: %s", g_HelpDocPath.toUtf8().constData());
}

void CreateDataPath()
{
    // A name that exists but does not pass this test cannot be created either, so it leads to the
    // fallback below.
    if (kovrel::isOwnFolder(g_DataPath)) {
        KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s Exist", g_DataPath.toUtf8().constData());
    } else if (kovrel::makePrivateFolder(g_DataPath)) {  // fails on any name already there
        KLOG_WRITE(Logger::LevelInfo, kMainSource, "Create %s Succ", g_DataPath.toUtf8().constData());
    } else {
        const QString failure = QString("Create DataPath false : %1").arg(g_DataPath);
        const QString fallback = kovrel::userDataFallbackFolder();
        // An existing fallback folder is taken as it is. If it can't be created either, the
        // failure is only logged and g_DataPath keeps its first value.
        if (QDir(fallback).exists() || kovrel::makePrivateFolder(fallback))
            g_DataPath = fallback;
        else
            KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s", failure.toUtf8().constData());
    }

    // Set after the folder is chosen, so that the file follows g_DataPath into the fallback.
    g_DebugConfigFile = g_DataPath + "/" + "scanapp.conf";

    // Logged again because the folder may differ from the one ConfigurePath recorded.
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s", g_DataPath.toUtf8().constData());
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s", g_DebugConfigFile.toUtf8().constData());
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s", g_OcrDataPath.toUtf8().constData());
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s", g_OcrProcPath.toUtf8().constData());
    KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s", g_HelpDocPath.toUtf8().constData());
}
