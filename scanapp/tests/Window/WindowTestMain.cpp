// Entry of the main-window test programs: one QApplication (offscreen by default), the per-user
// settings stores and HOME moved into a private folder, g_Settings an INI file in it.
#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>

#include "Common/MetaTypes.h"
#include "Util/AppPaths.h"
#include "Util/Logger.h"
#include "testing/TempDir.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Logger::getLogger()->setSyslogSink([](const char*) {});
    kovrel_testing::TempDir home("kovrel-window-test");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("kovrel");
    QCoreApplication::setApplicationName("kovrel_scan_test");
    kovrel::registerMetaTypes();
    g_Settings = new QSettings(QString::fromStdString(home.file("scanapp.conf")), QSettings::IniFormat);
    const int result = RUN_ALL_TESTS();
    delete g_Settings;
    g_Settings = nullptr;
    return result;
}
