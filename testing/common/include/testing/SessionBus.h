// The D-Bus session buses the tests reach: one of a test's own, or none.
//
// A test never reaches the user's session bus nor the one libdbus starts by itself where no address is set (its
// autolaunch, with the machine's configuration): those read the machine's service folders
// (/usr/share/dbus-1/services), where an installed package keeps its activation files, so that a call to a name
// nobody owns would start the installed program instead of the one under test. Every test program starts with
// useNoSessionBus(); a test that needs a bus starts a SessionBus and hands its address to the programs it runs.
#pragma once

#include <sys/types.h>

#include <string>

namespace kovrel_testing {

// The session bus address of no bus: connecting to it fails at once.
extern const char* const kNoSessionBus;

// Points DBUS_SESSION_BUS_ADDRESS at no bus: every test program does this when it starts
// (testing/common/TestWatchdog.cpp).
void useNoSessionBus();

// A dbus-daemon of the test's own, with a configuration of its own in the given folder: it listens there and the
// only service folder it reads is servicesFolder(), so that a name is activated only from the files the test puts
// there. Connections from this process's user only, as on a desktop's session bus. Ended with the object.
class SessionBus {
public:
    // Starts the bus in folder (made when missing; letters, digits and "-_./" only, as a temporary folder has) and
    // waits until it listens; ok() tells whether it does.
    explicit SessionBus(const std::string& folder);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool ok() const { return !m_address.empty(); }
    // The address to set as DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
    const std::string& address() const { return m_address; }
    // Why the bus did not start (with what it printed).
    const std::string& failure() const { return m_failure; }
    std::string servicesFolder() const { return m_folder + "/services"; }

private:
    std::string m_folder;
    std::string m_address;
    std::string m_failure;
    pid_t m_pid = -1;
};

}  // namespace kovrel_testing
