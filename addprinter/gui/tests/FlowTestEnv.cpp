// The world of the installer window's flow tests: a private network namespace, a private cupsd, a fake USB bus.
#include "FlowTestEnv.h"

#include "InstallerCups.h"
#include "SnmpAgent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTranslator>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "fakeusb/FakeUsb.h"
#include "mainwindow.h"
#include "netns/NetNamespace.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace flow_testing {

const char* const kMissingModel = "Kovrel_W7426_Series_PCL.ppd";

namespace {

bool g_namespace = false;
std::unique_ptr<kovrel_testing::CupsdFixture> g_cupsd;
std::unique_ptr<kovrel_testing::TempDir> g_root;
kovrel_testing::FakeUsb* g_bus = nullptr;

class FlowEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!g_namespace)
            return;
        std::string error;
        g_cupsd = installer_testing::startScheduler(&error);
        ASSERT_NE(g_cupsd, nullptr) << error;
        g_root = std::make_unique<kovrel_testing::TempDir>("addprinter-window-root");
        // net-snmp reads and writes nothing of the machine's.
        ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", g_root->file("snmp")}), 0);
        discovery_testing::isolateSnmpClient(g_root->file("snmp"));
        // Every model PPD but one, the scheduler's queue PPDs, no locale files.
        ASSERT_TRUE(installer_testing::makeInstallerRoot(g_root->path(), *g_cupsd, {kMissingModel}, &error)) << error;
        ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", g_root->file("tmp")}), 0);
    }
    void TearDown() override
    {
        g_cupsd.reset();
        g_root.reset();
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FlowEnvironment);

}  // namespace

bool inNamespace()
{
    return g_namespace && g_cupsd != nullptr;
}

kovrel_testing::CupsdFixture& cupsd()
{
    return *g_cupsd;
}

std::string tempFolder(const std::string& name)
{
    const std::string folder = g_root->file(name);
    mkdir(folder.c_str(), 0700);
    return folder;
}

kovrel_testing::FakeUsb& usbBus()
{
    return *g_bus;
}

std::string client(const std::vector<std::string>& argv, int* status)
{
    return installer_testing::clientOutput(*g_cupsd, argv, status);
}

bool queueExists(const std::string& name)
{
    return installer_testing::queueExists(*g_cupsd, name);
}

std::string queueUri(const std::string& name)
{
    return installer_testing::queueUri(*g_cupsd, name);
}

std::string queuePpd(const std::string& name)
{
    return installer_testing::queuePpd(*g_cupsd, name);
}

std::string defaultChoice(const std::string& ppdText, const std::string& keyword)
{
    return installer_testing::defaultChoice(ppdText, keyword);
}

void removeAllQueues()
{
    std::istringstream in(client({"lpstat", "-e"}));
    std::string name;
    while (std::getline(in, name)) {
        if (!name.empty()) {
            client({"cancel", "-a", name});
            client({"lpadmin", "-x", name});
        }
    }
}

}  // namespace flow_testing

// The namespace is entered before any thread starts, and the fake USB bus
// is in place before the window's USB context is made.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string why;
    flow_testing::g_namespace = kovrel_testing::enterNewNetworkNamespace(&why);
    if (!flow_testing::g_namespace)
        fprintf(stderr, "no private network namespace: %s\n", why.c_str());
    // No client of this process may reach the machine's own bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kovrel-test-bus", 1);
    QApplication app(argc, argv);
    initInstallerResources();
    QTranslator texts;
    texts.load(":/localizable/localizable/zh_CN.qm");
    app.installTranslator(&texts);
    flow_testing::g_bus = new kovrel_testing::FakeUsb;
    return RUN_ALL_TESTS();
}
