// The private avahi-daemon of the tests: bus, daemon in its own mount namespace, publishers.
#include "avahi/PrivateAvahi.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace kovrel_testing {

namespace {

// How long the bus and the daemon may take to start, and a publisher to be established (scaled).
constexpr std::chrono::seconds kStartLimit(15);

// Ends one child and reaps it, then sets the caller's pid to -1, so a repeated call does nothing.
void endProcess(pid_t& pid)
{
    // kill() gives 0 and -1 a wider meaning, the process group and every process it may signal, so
    // an unset pid must never get there.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Bounded: a process that ignores SIGTERM is killed after two seconds (scaled).
    int status = 0;
    if (waitForState("the process to end", [&] { return waitpid(pid, &status, WNOHANG) == pid; }, 2000, 10)) {
        pid = -1;
        return;
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait is for the kernel to finish the process and
    // leaves no zombie.
    waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace

PrivateAvahi::~PrivateAvahi()
{
    stop();
}

bool PrivateAvahi::available()
{
    return haveProgram("dbus-daemon") && haveProgram("avahi-publish") &&
           (access("/usr/sbin/avahi-daemon", X_OK) == 0 || haveProgram("avahi-daemon"));
}

std::string PrivateAvahi::busAddress() const
{
    // Built from the folder of the last start(), so it has no useful value before that. The bus
    // configuration, the children's environment and the wait for the bus all use this one text.
    return "unix:path=" + m_options.folder + "/bus";
}

pid_t PrivateAvahi::spawn(const std::vector<std::string>& argv, const std::string& log, bool privateRun)
{
    // Everything the child needs is made before the fork: it must not allocate.
    const ExecVectors exec(argv);
    // The private address goes in and an inherited one is left out below, so the child cannot see
    // two values and pick the machine's bus.
    std::vector<std::string> env{"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0)
            env.push_back(*e);
    }
    // The pointers refer to the characters inside env, so env must be complete by now: a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string services = m_options.servicesFolder;
    const std::string hosts = m_options.hostsFile;
    // Append mode makes writes through both descriptors land at the end of the log. The
    // close-on-exec flag does not pass to the copies that dup2 makes, so the program keeps only
    // descriptors 1 and 2.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid != 0) {
        close(out);
        return pid;
    }
    // The child: ends with the process that started it; its own log, the
    // private bus, and for the daemon a private /run, where it keeps its pid
    // file and socket.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out, 1);
    dup2(out, 2);
    if (privateRun) {
        // The order matters: a new mount namespace, then private propagation, and only then the
        // mount on /run. Without the second step the tmpfs could spread to the machine's own /run.
        // The tmpfs also hides what lay under /run, so the folder and the static files must be
        // elsewhere.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            _exit(126);
        // A bind mount needs an existing target, so the child ends with 125 when
        // /etc/avahi/services is absent; the hosts file below follows the same rule.
        if (!services.empty() && mount(services.c_str(), "/etc/avahi/services", nullptr, MS_BIND, nullptr) != 0)
            _exit(125);
        if (!hosts.empty() && mount(hosts.c_str(), "/etc/avahi/hosts", nullptr, MS_BIND, nullptr) != 0)
            _exit(125);
    }
    execvpe(exec.argv()[0], exec.argv(), envp.data());
    // Reached only if the program could not be started. _exit skips the exit handlers and buffered
    // output copied from the parent, which would otherwise run or appear twice.
    _exit(127);
}

// Polls the log for text that marks readiness and watches the process meanwhile, so an early end
// is reported at once, with the log, instead of after the full limit.
bool PrivateAvahi::waitForLine(const std::string& log, const std::string& line, pid_t pid, std::string* why)
{
    for (RunnableLimit limit(scaled(kStartLimit)); !limit.passed();) {
        if (readFile(log).find(line) != std::string::npos)
            return true;
        int status = 0;
        // This also reaps the child: its pid is spent from here on and the caller must not signal
        // it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (why != nullptr)
                *why = log + ": ended before \"" + line + "\": " + readFile(log);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (why != nullptr)
        *why = log + ": no \"" + line + "\" in time: " + readFile(log);
    return false;
}

bool PrivateAvahi::start(const Options& options, std::string* why)
{
    // Has to be first, since busAddress() and spawn() read m_options.
    m_options = options;
    const std::string& dir = options.folder;
    // The open policy lets the daemon take its name and the publishers call it without the policy
    // files a system bus normally loads.
    writeFile(dir + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>system</type><listen>" + busAddress() + "</listen><auth>EXTERNAL</auth>\n"
              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
              "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
    std::ostringstream conf;
    conf << "[server]\nhost-name=" << options.hostName << "\nuse-ipv4=yes\nuse-ipv6=" << (options.ipv6 ? "yes" : "no")
         << "\nenable-dbus=yes\nratelimit-interval-usec=0\n";
    // Further settings must be written before the [publish] heading below, which ends the [server]
    // section.
    for (const std::string& setting : options.serverSettings)
        conf << setting << "\n";
    // Left out when no interface is named, so the daemon applies its own default; two names a and
    // b give allow-interfaces=a,b.
    if (!options.interfaces.empty()) {
        conf << "allow-interfaces=";
        for (size_t i = 0; i < options.interfaces.size(); ++i)
            conf << (i ? "," : "") << options.interfaces[i];
        conf << "\n";
    }
    conf << "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    writeFile(dir + "/avahi-daemon.conf", conf.str());

    const std::string busLog = dir + "/bus.log";
    // The bus prints its address once it listens: its socket file is there from the bind on, and a daemon that
    // connects between the bind and the listen is refused and ends.
    m_bus = spawn({"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--nopidfile", "--print-address=1"},
                  busLog, false);
    // The printed address may be followed by more text such as a guid, which the search for a
    // substring tolerates.
    if (!waitForLine(busLog, busAddress(), m_bus, why)) {
        // A bus that ended was reaped by the wait.
        int status = 0;
        // Zero means the bus still runs and stop() has to end it. A pid or an error means it is
        // already reaped, so the number is forgotten before stop() could signal it.
        if (waitpid(m_bus, &status, WNOHANG) != 0)
            m_bus = -1;
        stop();
        return false;
    }
    const std::string daemonLog = dir + "/avahi-daemon.log";
    // Started after the bus because it connects there. Without the option to daemonize it stays in
    // the foreground, so the pid from the fork is the daemon's own.
    m_daemon = spawn({"avahi-daemon", "-f", dir + "/avahi-daemon.conf", "--no-drop-root", "--no-chroot",
                      "--no-rlimits", "--no-proc-title"},
                     daemonLog, true);
    if (!waitForLine(daemonLog, "Server startup complete", m_daemon, why)) {
        stop();
        return false;
    }
    return true;
}

bool PrivateAvahi::publish(const std::string& name, const std::string& type, int port,
                           const std::vector<std::string>& txt, const std::string& host, std::string* why)
{
    std::vector<std::string> argv{"avahi-publish", "-s"};
    if (!host.empty()) {
        argv.push_back("-H");
        argv.push_back(host);
    }
    argv.insert(argv.end(), {name, type, std::to_string(port)});
    argv.insert(argv.end(), txt.begin(), txt.end());
    // Both publish calls share the counter, so each publisher writes a log of its own and the wait
    // cannot match the line of another: publish-1.log, publish-2.log and so on.
    const std::string log = m_options.folder + "/publish-" + std::to_string(++m_published) + ".log";
    const pid_t pid = spawn(argv, log, false);
    // avahi-publish holds the record only while it runs, so the pid is kept for stop(). It is
    // stored before the wait, which covers a publisher that is still running when the wait times
    // out.
    m_publishers.push_back(pid);
    return waitForLine(log, "Established under name", pid, why);
}

bool PrivateAvahi::waitForStaticServices(size_t count, std::string* why)
{
    const std::string log = m_options.folder + "/avahi-daemon.log";
    size_t established = 0;
    const bool all = waitForState(
        std::to_string(count) + " static services established",
        [&] {
            const std::string text = readFile(log);
            // Each round reads the whole log again, so the count starts from zero; adding to the
            // old one would count earlier lines twice.
            established = 0;
            // Lines such as: Service "name" (/etc/avahi/services/x.service) successfully established.
            for (size_t at = text.find("\nService \""); at != std::string::npos;
                 at = text.find("\nService \"", at + 1)) {
                // The search starts one past the match, because the match itself begins with a
                // newline. For a last line still being written there is no end yet; substr then
                // takes the rest, which counts only once the closing words are there.
                const size_t end = text.find('\n', at + 1);
                if (text.substr(at, end - at).find(") successfully established.") != std::string::npos)
                    ++established;
            }
            return established >= count;
        },
        60000, 100);
    if (!all && why != nullptr)
        *why = log + ": " + std::to_string(established) + " of " + std::to_string(count) +
               " static services established in time";
    return all;
}

bool PrivateAvahi::publishAddress(const std::string& host, const std::string& address, std::string* why)
{
    const std::string log = m_options.folder + "/publish-" + std::to_string(++m_published) + ".log";
    const pid_t pid = spawn({"avahi-publish", "-a", "-R", host, address}, log, false);
    m_publishers.push_back(pid);
    return waitForLine(log, "Established under name", pid, why);
}

// Clients end before what they depend on: the publishers, then the daemon, then the bus. Pids are
// reset and the list is emptied, so the destructor can call this again after an explicit stop().
void PrivateAvahi::stop()
{
    for (pid_t& pid : m_publishers)
        endProcess(pid);
    m_publishers.clear();
    endProcess(m_daemon);
    endProcess(m_bus);
}

}  // namespace kovrel_testing
