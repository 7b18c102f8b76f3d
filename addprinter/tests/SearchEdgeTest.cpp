// The mDNS search with no printer to find and with no daemon to ask, and the
// SLP search with no address but the loopback ones. The avahi client reads
// the system bus address once per process, so each case runs in a process
// of its own (see the test's registrations).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <chrono>

#include "DiscoveryTestSupport.h"
#include "avahi/PrivateAvahi.h"
#include "bonjourdiscovery.h"
#include "srvlocdiscovery.h"
#include "netns/NetNamespace.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using discovery_testing::LogCapture;
using kovrel_testing::PrivateAvahi;

namespace {

int g_argc = 1;
char g_arg0[] = "addprinter_search_edge_tests";
char* g_argv[] = {g_arg0, nullptr};
bool g_private = false;
std::string g_why;

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        new QCoreApplication(g_argc, g_argv);
        qRegisterMetaType<QList<BonjourInfo>>("QList<BonjourInfo>");
        qRegisterMetaType<QList<SrvlocInfo>>("QList<SrvlocInfo>");
        // No client of this process may reach the machine's own bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kovrel-test-bus", 1);
        g_private = kovrel_testing::enterNewNetworkNamespace(&g_why);
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Runs one search to its end (bounded) and gives what it emitted.
std::vector<QList<BonjourInfo>> search(std::chrono::milliseconds* took)
{
    std::vector<QList<BonjourInfo>> results;
    BonjourDiscovery discovery;
    QObject context;
    QObject::connect(&discovery, &BonjourDiscovery::completionSignal, &context,
                     [&results](QList<BonjourInfo> data) { results.push_back(data); });
    kovrel_testing::RunnableTime timer;
    discovery.startThread();
    QThread& thread = discovery;
    kovrel_testing::waitForStateWith(
        "the search ended", [&] { return !thread.isRunning() && !discovery.getIsRunning(); }, 20000,
        [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    QCoreApplication::processEvents();
    *took = std::chrono::milliseconds(timer.runnableMs());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(discovery.getIsRunning());
    return results;
}

TEST(MdnsEdge, NoPrinterAnnouncesItself)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    if (!PrivateAvahi::available())
        GTEST_SKIP() << "avahi-daemon, avahi-publish or dbus-daemon missing";
    kovrel_testing::TempDir dir("mdns-edge");
    // A daemon with no interface to use: every browser is done at once, with nothing.
    PrivateAvahi lonely;
    PrivateAvahi::Options o;
    o.folder = dir.path();
    o.hostName = "kvlonely";
    o.interfaces = {"nosuch0"};
    std::string why;
    ASSERT_TRUE(lonely.start(o, &why)) << why;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", lonely.busAddress().c_str(), 1);
    LogCapture log;
    std::chrono::milliseconds took(0);
    EXPECT_TRUE(search(&took).empty());
    EXPECT_TRUE(log.contains("BonjourDiscovery isEmpty---------------------------------"));
    EXPECT_LT(took.count(), kovrel_testing::scaledMs(12500)) << "at most twelve ticks";
}

TEST(MdnsEdge, NoDaemonToAsk)
{
    kovrel_testing::TempDir dir("mdns-edge");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus-here")).c_str(), 1);
    LogCapture log;
    std::chrono::milliseconds took(0);
    EXPECT_TRUE(search(&took).empty());
    // The captured log shows other than ASCII characters as "?".
    EXPECT_TRUE(log.contains("???? Avahi ???.")) << "the client could not be made";
    EXPECT_FALSE(log.contains("BonjourDiscovery isEmpty")) << "the search ended before it began";
}

TEST(SlpEdge, OnlyLoopbackAddresses)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    LogCapture log;
    SrvlocDiscovery discovery;
    EXPECT_TRUE(discovery.getLocalNetworkInterfaces().isEmpty()) << "127.0.0.1 and ::1 are left out";
    int emitted = 0;
    QObject context;
    QObject::connect(&discovery, &SrvlocDiscovery::completionSignal, &context,
                     [&emitted](QList<SrvlocInfo>) { ++emitted; });
    discovery.startThread();
    QThread& thread = discovery;
    kovrel_testing::waitForStateWith("the search ended", [&] { return !thread.isRunning(); }, 10000,
                                     [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    QCoreApplication::processEvents();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(emitted, 0);
    EXPECT_FALSE(discovery.getIsRunning());
    EXPECT_FALSE(log.contains("handleSrvlocRequest")) << "no request was sent";
}

}  // namespace
