// The D-Bus session buses the tests reach: one of a test's own, or none.
#include "testing/SessionBus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace kovrel_testing {

// /dev/null is no folder: nothing can ever listen below it.
const char* const kNoSessionBus = "unix:path=/dev/null/kovrel-no-session-bus";

namespace {

// How long the bus may take to listen, and to end once asked (scaled).
constexpr int kStartLimitMs = 15000;
constexpr int kEndLimitMs = 5000;

// Whether a folder can stand in the configuration and in the bus's address as it is: only the characters that
// both take unescaped (the tests' temporary folders have no others).
bool plainFolder(const std::string& folder)
{
    return !folder.empty() &&
           folder.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./") ==
               std::string::npos;
}

// A session bus's configuration without the machine's service folders (<standard_session_servicedirs/>) and
// without the machine's own additions (/etc/dbus-1/session.d): the bus reads only what the test gives it.
std::string configuration(const std::string& folder, const std::string& services)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" + folder + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <servicedir>" + services + "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Whether the child pid has ended; reaps it. A child reaped elsewhere (ECHILD) has ended too.
bool ended(pid_t pid)
{
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    return got == pid || (got < 0 && errno == ECHILD);
}

}  // namespace

void useNoSessionBus()
{
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, 1);
}

SessionBus::SessionBus(const std::string& folder)
    : m_folder(folder)
{
    if (!plainFolder(m_folder)) {
        m_failure = "the bus's folder has characters its address would need escaped: " + m_folder;
        return;
    }
    mkdir(m_folder.c_str(), 0700);
    mkdir(servicesFolder().c_str(), 0700);
    const std::string config = m_folder + "/session.conf";
    const std::string addressFile = m_folder + "/bus.address";
    const std::string log = m_folder + "/bus.log";
    if (!writeFile(config, configuration(m_folder, servicesFolder()))) {
        m_failure = "cannot write " + config;
        return;
    }
    // Everything the child needs is made before the fork.
    const ExecVectors exec({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    const int out = open(addressFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = out >= 0 && err >= 0 ? fork() : -1;
    if (m_pid == 0) {
        // The bus ends with the test that started it, also when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out, 1);
        dup2(err, 2);
        execvp(exec.argv()[0], exec.argv());
        _exit(127);
    }
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
    if (m_pid < 0) {
        m_failure = "cannot start dbus-daemon";
        return;
    }
    // The address is printed once the bus listens.
    bool gone = false;
    waitForState("the session bus's address", [&] {
        gone = gone || ended(m_pid);
        return gone || readFile(addressFile).find('\n') != std::string::npos;
    }, kStartLimitMs, 10);
    const std::string printed = readFile(addressFile);
    if (gone || printed.find('\n') == std::string::npos) {
        m_failure = std::string(gone ? "dbus-daemon ended" : "dbus-daemon printed no address") + ": " + readFile(log);
        if (gone)
            m_pid = -1;
        return;
    }
    m_address = printed.substr(0, printed.find('\n'));
}

SessionBus::~SessionBus()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    if (!waitForState("the session bus to end", [&] { return ended(m_pid); }, kEndLimitMs, 10)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace kovrel_testing
