// Entry of the main-window test programs: one QApplication (offscreen by default); HOME, the per-user
// settings stores, the temporary folder and the fixed paths (KOVREL_ROOT: lock file, planted
// /proc/meminfo) moved into a private folder; g_Settings an INI file in it; no session bus.
#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Common/MetaTypes.h"
#include "Util/AppPaths.h"
#include "Util/Logger.h"
#include "WindowTestUtil.h"
#ifdef WINDOW_TEST_REAL_DRIVER
#include "ScanDriver/DriverRegistration.h"
#include "netns/NetNamespace.h"
#endif
#include "testing/SessionBus.h"
#include "testing/TempDir.h"
#ifdef WINDOW_TEST_FAKE_USB
#include "fakeusb/FakeUsb.h"
#endif
#ifdef WINDOW_TEST_PRIVATE_MOUNTS
#include "TempSpace.h"
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef WINDOW_TEST_REAL_DRIVER
    // The scanners' fixed ports in a network namespace of this program's own, before any thread starts.
    windowtest::privateNetwork() = kovrel_testing::enterNewNetworkNamespace(nullptr);
#endif
#ifdef WINDOW_TEST_PRIVATE_MOUNTS
    // Small tmpfs folders for the free-space check, in a mount namespace of this program's own.
    std::string noMounts;
    if (!job_test::enterMountNamespace(&noMounts))
        std::fprintf(stderr, "no private mount namespace: %s\n", noMounts.c_str());
#endif
    Logger::getLogger()->setSyslogSink([](const char*) {});
    kovrel_testing::TempDir home("kovrel-window-test");
    // The window's records go to a file of the program's own, for the tests that read them.
    Logger::getLogger()->setLogPath(home.path());
    Logger::getLogger()->setFileName("window");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    const std::string tmp = home.path() + "/tmp";
    const std::string root = home.path() + "/root";
    mkdir(tmp.c_str(), 0700);
    mkdir(root.c_str(), 0700);
    mkdir((root + "/tmp").c_str(), 0700);
    mkdir((root + "/proc").c_str(), 0700);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("KOVREL_ROOT", root.c_str(), 1);
    windowtest::plantMemory(4096);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("kovrel");
    QCoreApplication::setApplicationName("kovrel_scan_test");
    kovrel::registerMetaTypes();
    g_Settings = new QSettings(QString::fromStdString(home.file("scanapp.conf")), QSettings::IniFormat);
#ifdef WINDOW_TEST_PRIVATE_BUS
    // A session bus of this program's own, in its private folder (without it, the test program reaches none).
    std::unique_ptr<kovrel_testing::SessionBus> bus(new kovrel_testing::SessionBus(home.path() + "/bus"));
    if (!bus->ok()) {
        std::fprintf(stderr, "cannot start dbus-daemon: %s\n", bus->failure().c_str());
        return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
#endif
#ifdef WINDOW_TEST_REAL_DRIVER
    kovrel::LLD::registerDriver();
#else
    windowtest::installScriptedDriver();
#endif
#ifdef WINDOW_TEST_FAKE_USB
    // The bus the window's monitors and the driver see from the start; it outlives the window.
    std::unique_ptr<kovrel_testing::FakeUsb> usb(new kovrel_testing::FakeUsb);
    windowtest::fakeUsb() = usb.get();
#endif
    const int result = RUN_ALL_TESTS();
    windowtest::destroyWindow();
#ifdef WINDOW_TEST_FAKE_USB
    windowtest::fakeUsb() = nullptr;
    usb.reset();
#endif
    delete g_Settings;
    g_Settings = nullptr;
#ifdef WINDOW_TEST_PRIVATE_BUS
    bus.reset();
#endif
    return result;
}
