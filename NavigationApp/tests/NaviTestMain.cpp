// Entry of the launcher's window tests: one offscreen QApplication, HOME and the fixed paths in a
// private folder, g_Settings an INI file there, and no session bus. The scanner applications'
// folder holds kovrel_scan only (a stand-in), as an installation does.
#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "Util/AppPaths.h"
#include "Util/AppStarter.h"
#include "Util/Logger.h"
#include "testing/TempDir.h"

#ifdef NAVI_TEST_PRIVATE_NETWORK
#include "netns/NetNamespace.h"

// Whether the program runs in a network namespace of its own (the searches broadcast there only).
bool g_naviPrivateNetwork = false;
std::string g_naviNoNetwork;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef NAVI_TEST_PRIVATE_NETWORK
    // Before any thread starts, so that every later thread lives in it.
    g_naviPrivateNetwork = kovrel_testing::enterNewNetworkNamespace(&g_naviNoNetwork);
#endif
    Logger::getLogger()->setSyslogSink([](const char*) {});
    kovrel_testing::TempDir home("kovrel-navi-test");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("KOVREL_ROOT", home.path().c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("kovrel");
    const std::string apps = home.file("bin");
    mkdir(apps.c_str(), 0755);
    kovrel_testing::writeFile(apps + "/" KOVREL_NEW_APP_NAME, "#!/bin/sh\nexit 0\n");
    chmod((apps + "/" KOVREL_NEW_APP_NAME).c_str(), 0755);
    setScanAppFolder(QString::fromStdString(apps));
    g_Settings = new QSettings(QString::fromStdString(home.file("kovrel_navi.conf")), QSettings::IniFormat);
    const int result = RUN_ALL_TESTS();
    delete g_Settings;
    g_Settings = nullptr;
    return result;
}
