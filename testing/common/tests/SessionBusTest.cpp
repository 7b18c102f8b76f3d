// The tests' D-Bus session buses: a private bus activates only the test's own services, and a test program
// reaches no other bus.
#include "testing/SessionBus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using namespace kovrel_testing;

namespace {

// An activation file whose program leaves a mark when the bus starts it, and fails.
void writeService(const std::string& folder, const std::string& name, const std::string& mark)
{
    ASSERT_EQ(runProgram({"mkdir", "-p", folder}), 0);
    ASSERT_TRUE(writeFile(folder + "/" + name + ".service",
                          "[D-BUS Service]\nName=" + name + "\nExec=/bin/sh -c 'touch " + mark + "; exit 1'\n"));
}

// dbus-send on the session bus at address; its output in *out.
int dbusSend(const std::string& address, const std::vector<std::string>& args, std::string* out)
{
    RunSpec spec;
    spec.argv = {"dbus-send", "--session", "--print-reply"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.environment = {"DBUS_SESSION_BUS_ADDRESS=" + address};
    spec.mergeError = true;
    const RunResult result = run(spec);
    *out = result.out;
    return result.status();
}

}  // namespace

// The names a desktop's session bus would find in the user's and the machine's data folders (where an installed
// package keeps its activation files) are unknown on the private bus; a name from its own service folder is started.
TEST(SessionBus, ActivatesOnlyTheTestsOwnServices)
{
    if (!haveProgram("dbus-daemon") || !haveProgram("dbus-send"))
        GTEST_SKIP() << "dbus-daemon or dbus-send missing";
    TempDir dir("kovrel-session-bus");
    const std::string busFolder = dir.file("bus");
    writeService(busFolder + "/services", "com.kovrel.test.Ours", dir.file("ours.started"));
    writeService(dir.file("data/dbus-1/services"), "com.kovrel.test.Machines", dir.file("machines.started"));
    const char* const dataHome = std::getenv("XDG_DATA_HOME");
    const std::string keptDataHome = dataHome != nullptr ? dataHome : "";
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    SessionBus bus(busFolder);
    if (dataHome != nullptr)
        setenv("XDG_DATA_HOME", keptDataHome.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(bus.ok()) << bus.failure();
    EXPECT_EQ(bus.servicesFolder(), busFolder + "/services");

    std::string names;
    ASSERT_EQ(dbusSend(bus.address(),
                       {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.ListActivatableNames"},
                       &names),
              0)
        << names;
    // Exactly the bus itself and the test's own service: nothing of /usr/share/dbus-1/services either.
    std::size_t listed = 0;
    for (std::size_t at = names.find("string \""); at != std::string::npos; at = names.find("string \"", at + 1))
        ++listed;
    EXPECT_EQ(listed, 2U) << names;
    EXPECT_NE(names.find("\"org.freedesktop.DBus\""), std::string::npos) << names;
    EXPECT_NE(names.find("\"com.kovrel.test.Ours\""), std::string::npos) << names;

    const struct {
        const char* name;
        const char* mark;
        bool started;
    } cases[] = {{"com.kovrel.test.Ours", "ours.started", true}, {"com.kovrel.test.Machines", "machines.started", false}};
    for (const auto& c : cases) {
        std::string said;
        // A started program that ends without taking its name fails the call too, at once.
        EXPECT_NE(dbusSend(bus.address(), {std::string("--dest=") + c.name, "/", "org.freedesktop.DBus.Peer.Ping"},
                           &said),
                  0)
            << c.name;
        EXPECT_EQ(access(dir.file(c.mark).c_str(), F_OK) == 0, c.started) << c.name << ": " << said;
    }
}

// A test program starts on no bus: a client fails at once instead of reaching the user's bus or starting one.
TEST(SessionBus, ATestProgramReachesNoBusOfItsOwnAccord)
{
    if (!haveProgram("dbus-send"))
        GTEST_SKIP() << "dbus-send missing";
    const char* const address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    EXPECT_STREQ(address, kNoSessionBus);
    std::string said;
    EXPECT_NE(dbusSend(address, {"--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.Peer.Ping"}, &said), 0);
    EXPECT_NE(said.find("/dev/null/kovrel-no-session-bus"), std::string::npos) << said;
}
