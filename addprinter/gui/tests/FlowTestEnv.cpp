// The world of the installer window's flow tests: a private network namespace, a private cupsd, a fake USB bus.
#include "FlowTestEnv.h"

#include "SnmpAgent.h"

#include <gtest/gtest.h>
#include <dirent.h>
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

// KOVREL_ROOT: every model PPD but one, the scheduler's queue PPDs, no locale files.
void makeRoot(const std::string& root)
{
    const std::string models = root + "/usr/share/cups/model/kovrel";
    ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", models, root + "/etc/cups", root + "/tmp", root + "/snmp"}), 0);
    DIR* dir = opendir(ADDPRINTER_PPD_DIR);
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == kMissingModel)
            continue;
        symlink((std::string(ADDPRINTER_PPD_DIR) + "/" + name).c_str(), (models + "/" + name).c_str());
    }
    closedir(dir);
    ASSERT_EQ(symlink((g_cupsd->serverRoot() + "/ppd").c_str(), (root + "/etc/cups/ppd").c_str()), 0);
}

class FlowEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!g_namespace)
            return;
        g_cupsd = std::make_unique<kovrel_testing::CupsdFixture>();
        g_cupsd->addFilter("rastertokovrel", kovrel_testing::programPath("rastertokovrel"));
        std::string error;
        ASSERT_TRUE(g_cupsd->start(&error)) << error;
        for (const auto& entry : g_cupsd->clientEnv()) {
            if (entry.first != "PATH")
                setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
        setenv("CUPS_SERVERROOT", g_cupsd->serverRoot().c_str(), 1);
        const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", ("/usr/sbin:/usr/bin:/sbin:/bin:" + path).c_str(), 1);
        g_root = std::make_unique<kovrel_testing::TempDir>("addprinter-window-root");
        // net-snmp reads and writes nothing of the machine's.
        discovery_testing::isolateSnmpClient(g_root->file("snmp"));
        makeRoot(g_root->path());
        setenv("KOVREL_ROOT", g_root->path().c_str(), 1);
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
    std::string out;
    const int rc = g_cupsd->run(argv, &out);
    if (status != nullptr)
        *status = rc;
    return out;
}

bool queueExists(const std::string& name)
{
    int status = -1;
    client({"lpstat", "-v", name}, &status);
    return status == 0;
}

std::string queueUri(const std::string& name)
{
    int status = -1;
    const std::string out = client({"lpstat", "-v", name}, &status);
    const size_t at = out.find(": ");
    if (status != 0 || at == std::string::npos)
        return std::string();
    return out.substr(at + 2, out.find('\n', at) - at - 2);
}

std::string queuePpd(const std::string& name)
{
    return kovrel_testing::readFile(g_cupsd->serverRoot() + "/ppd/" + name + ".ppd");
}

std::string defaultChoice(const std::string& ppdText, const std::string& keyword)
{
    const std::string key = "*Default" + keyword + ": ";
    const size_t at = ppdText.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t end = ppdText.find_first_of("\r\n", at);
    return ppdText.substr(at + key.size(), end - at - key.size());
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
