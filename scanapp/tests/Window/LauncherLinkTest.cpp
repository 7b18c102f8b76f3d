// The window's link with the launcher on a private session bus: the greeting, device switches by the
// launcher's signal (and only by the launcher's), the devices button.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMutex>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

#include "Ability/BaseAbility.h"
#include "Common/Device/ScannerManager.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/MainWindow.h"
#include "Gui/SelectScanner.h"
#include "Util/AppPaths.h"
#include "WindowTestUtil.h"
#include "testing/QtWaits.h"
#include "ui_MainWindow.h"

namespace {

const char* const kService = "com.kvNavigation.Server";
const char* const kPath = "/com/kvNavigation/Server";
const char* const kInterface = "com.Interface.Server";

// The launcher's service as the window calls it; it records the calls.
class FakeLauncher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.Interface.Server")
public:
    // Read by the test thread while the service thread writes.
    QStringList takeMessages() const
    {
        QMutexLocker lock(&mutex);
        return messages;
    }
    int navigationCount() const
    {
        QMutexLocker lock(&mutex);
        return navigations;
    }

signals:
    // Declared so that introspection offers it; the test sends it as a raw message.
    void showNewScanApp(uint cType, uint platform, QString devName, QString ipAddr, uint vid, uint pid);

public slots:
    void printMsg(const QString& text)
    {
        QMutexLocker lock(&mutex);
        messages << text;
    }
    void showNavigationSlot() { showNavigationSlot(true); }
    void showNavigationSlot(bool)
    {
        QMutexLocker lock(&mutex);
        ++navigations;
    }

private:
    mutable QMutex mutex;
    QStringList messages;
    int navigations = 0;
};

// One connection per peer: the launcher owns the service name; another peer does not.
struct Bus {
    QDBusConnection launcher = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-launcher");
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "other-peer");
    FakeLauncher& service = *new FakeLauncher;  // deleted in its own thread
    // The window's calls block until answered: the service answers from a thread of its own.
    QThread thread;

    Bus()
    {
        EXPECT_TRUE(launcher.isConnected());
        EXPECT_TRUE(launcher.registerObject(kPath, &service,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        service.moveToThread(&thread);
        thread.start();
        EXPECT_TRUE(launcher.registerService(kService));
    }
    ~Bus()
    {
        launcher.unregisterObject(kPath);
        launcher.unregisterService(kService);
        service.deleteLater();
        thread.quit();
        kovrel_testing::waitForThreadEnd("the service thread ended", thread, 5000);
    }
    static void emitFrom(QDBusConnection& connection, const kovrel::SimpleScannerInfo& info, const QString& name)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "showNewScanApp");
        signal << 2u << static_cast<unsigned>(info.m_platform) << name << QStringLiteral("10.1.2.3")
               << 0x1234u << 0x5678u;
        EXPECT_TRUE(connection.send(signal));
    }
};

// Made at first use, gone before the program's application object ends.
Bus* g_bus = nullptr;

class BusEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete g_bus;
        g_bus = nullptr;
    }
};
const auto* const kBusEnvironment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

Bus& bus()
{
    if (g_bus == nullptr)
        g_bus = new Bus;
    return *g_bus;
}

TEST(LauncherLink, GreetingAtStartAndDeviceSwitchBySignal)
{
    Bus& b = bus();
    MainWindow& w = windowtest::window();
    ASSERT_TRUE(windowtest::waitFor("the greeting at the launcher's service",
                                    [&] { return !b.service.takeMessages().isEmpty(); }, 10000));
    windowtest::waitFor("a pause for a late second greeting", [] { return false; }, 200);
    EXPECT_EQ(b.service.takeMessages(), QStringList{QString::fromUtf8("新UI已启动")});

    const kovrel::SimpleScannerInfo model = windowtest::modelOfPlatform(14);
    ASSERT_FALSE(model.m_name.isEmpty());
    w.hide();
    Bus::emitFrom(b.launcher, model, model.m_name);
    ASSERT_TRUE(windowtest::waitFor(
        "the launcher's model chosen in the window",
        [&] { return w.currentDevice() && w.currentDevice()->info.m_name == model.m_name; }, 10000));
    EXPECT_TRUE(w.isVisible());
    const kovrel::SimpleScannerInfo chosen = w.currentDevice()->info;
    EXPECT_EQ(chosen.m_addr, "10.1.2.3");
    EXPECT_EQ(chosen.m_usbVPID.first, 0x5678);   // product id
    EXPECT_EQ(chosen.m_usbVPID.second, 0x1234);  // vendor id
    EXPECT_EQ(static_cast<int>(chosen.m_connType), 2);
    // Stored for the next start.
    EXPECT_EQ(g_Settings->value("MainWindow/devinfo").value<kovrel::SimpleScannerInfo>().m_name, model.m_name);
}

TEST(LauncherLink, SignalsOfOtherPeersAndUnknownModelsChangeNothing)
{
    Bus& b = bus();
    MainWindow& w = windowtest::window();
    const auto before = w.currentDevice();
    const kovrel::SimpleScannerInfo model = windowtest::modelOfPlatform(13);
    Bus::emitFrom(b.other, model, model.m_name);
    Bus::emitFrom(b.launcher, model, model.m_name.toLower());  // names are compared exactly
    windowtest::waitFor("a pause for a wrongly taken signal", [] { return false; }, 500);
    EXPECT_EQ(w.currentDevice(), before);
}

TEST(LauncherLink, DevicesButtonHandsBackToTheLauncher)
{
    Bus& b = bus();
    MainWindow& w = windowtest::window();
    w.show();
    const int before = b.service.navigationCount();
    w.form()->devsBtn->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.selectScanner()->isVisible());
    ASSERT_TRUE(windowtest::waitFor("the launcher asked to show itself",
                                    [&] { return b.service.navigationCount() == before + 1; }, 10000));
}

TEST(LauncherLink, StoredDeviceAndTemplateIndexAreRestoredAtTheNextStart)
{
    // What a new start reads: the device and its index as the window wrote them.
    MainWindow& w = windowtest::window();
    const QString name = w.currentDevice()->info.m_name;
    const int last = w.currentDevice()->ability->getTemplates().size() - 1;
    w.form()->templateBox->setCurrentIndex(last);
    EXPECT_EQ(g_Settings->value(name + "/templateIndex").toInt(), last);
    const kovrel::SimpleScannerInfo stored = g_Settings->value("MainWindow/devinfo").value<kovrel::SimpleScannerInfo>();
    EXPECT_EQ(stored.m_name, name);
    w.onDeviceChanged(windowtest::modelOfPlatform(11));
    w.restoreDevice();
    EXPECT_EQ(w.currentDevice()->info.m_name, name);
    EXPECT_EQ(w.form()->templateBox->currentIndex(), last);
}

}  // namespace

#include "LauncherLinkTest.moc"
