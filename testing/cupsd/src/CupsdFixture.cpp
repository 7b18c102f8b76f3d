// A private CUPS scheduler for one test, and a socket printer for its queues.
#include "testing/CupsdFixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/TempDir.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace kovrel_testing {

namespace {

// Where the system keeps the scheduler and its helper programs.
constexpr const char* kCupsd = "/usr/sbin/cupsd";
// The folder is only read: start() links its entries into the private tree, except "filter", whose
// contents are linked one by one.
constexpr const char* kSystemServerBin = "/usr/lib/cups";
constexpr int kStartTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 10000;

// Access and the default policy of Debian's cupsd.conf: anyone prints;
// changing, enabling and removing queues needs a user of the SystemGroup.
constexpr const char* kDebianPolicy =
    "<Location />\n  Order allow,deny\n</Location>\n"
    "<Location /admin>\n  Order allow,deny\n</Location>\n"
    "<Policy default>\n"
    "  JobPrivateAccess default\n  JobPrivateValues default\n"
    "  SubscriptionPrivateAccess default\n  SubscriptionPrivateValues default\n"
    "  <Limit Create-Job Print-Job Print-URI Validate-Job>\n    Order deny,allow\n  </Limit>\n"
    "  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes "
    "Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job "
    "Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job>\n"
    "    Require user @OWNER @SYSTEM\n    Order deny,allow\n  </Limit>\n"
    "  <Limit CUPS-Get-Document>\n    AuthType Default\n    Require user @OWNER @SYSTEM\n"
    "    Order deny,allow\n  </Limit>\n"
    "  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class "
    "CUPS-Set-Default CUPS-Get-Devices>\n    AuthType Default\n    Require user @SYSTEM\n"
    "    Order deny,allow\n  </Limit>\n"
    "  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job "
    "Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer "
    "Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>\n"
    "    AuthType Default\n    Require user @SYSTEM\n    Order deny,allow\n  </Limit>\n"
    "  <Limit Cancel-Job CUPS-Authenticate-Job>\n    Require user @OWNER @SYSTEM\n"
    "    Order deny,allow\n  </Limit>\n"
    "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
    "</Policy>\n";

// A free TCP port on 127.0.0.1 (the kernel's choice for port 0).
int free_port() {
    // Returns 0 when the socket, the bind or the lookup fails; start() reports that as "no free
    // port".
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // bind() leaves the 0 in `a` untouched, so getsockname() is what fetches the port the kernel
    // picked.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A connection that the kernel accepts is proof enough that the scheduler listens; it is closed
// again without a request being sent.
bool socket_answers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The program as the PATH of the environment given finds it (execvpe would
// search the caller's own PATH, which a test may have changed).
std::string inPathOf(const std::string& program, const std::map<std::string, std::string>& env) {
    // With PATH "/usr/sbin:/usr/bin", "lpstat" is tried as /usr/sbin/lpstat, then as
    // /usr/bin/lpstat. A name with a slash is returned unchanged, and so is one that no folder
    // holds.
    const auto path = env.find("PATH");
    if (program.find('/') != std::string::npos || path == env.end()) return program;
    std::istringstream dirs(path->second);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

// Starts a program with an argument vector and a whole environment;
// standard output and error go to `outFd` (or stay when -1).
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env, int outFd,
            bool ownGroup) {
    // The path search and the vectors are done before the fork, so the child need not allocate
    // memory: another thread, such as a SocketPrinter's, could have held the allocator's lock at
    // that moment.
    if (!argv.empty()) argv[0] = inPathOf(argv[0], env);
    const ExecVectors exec(argv, env);
    const pid_t pid = fork();
    if (pid == 0) {
        // With a group of its own, the program and the children that stay in its group can be
        // killed together; stop() relies on this.
        if (ownGroup) setpgid(0, 0);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (outFd >= 0) {
            // The copies made by dup2 lack the close-on-exec flag, so they survive the exec while
            // the original descriptor is closed by it.
            dup2(outFd, 1);
            dup2(outFd, 2);
        }
        execvpe(exec.argv()[0], exec.argv(), exec.envp());
        // Reached only when the exec failed. _exit skips the exit handlers and buffers inherited
        // from the test process; run() hands the 127 on as the exit code.
        _exit(127);
    }
    return pid;
}

}  // namespace

CupsdFixture::CupsdFixture() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kovrel-cupsd-XXXXXX";
    // mkdtemp writes the final name over the X's in place. On failure m_root stays empty, which
    // start() reports and the destructor takes as nothing to remove.
    if (!mkdtemp(tmpl.data())) return;
    m_root = tmpl;
    // The scheduler runs filters as its own user (lp when started by
    // root): the tree must be open to it.
    chmod(m_root.c_str(), 0755);
    // mkdir makes one level at a time, so each parent stands before its children in the list.
    for (const char* dir : {"/conf", "/conf/ppd", "/bin", "/bin/filter", "/spool", "/cache", "/state", "/log", "/run"})
        mkdir((m_root + dir).c_str(), 0755);
    mkdir(tempDir().c_str(), 01777);
    // mkdir's mode is reduced by the umask (01777 becomes 01755 under 022), so chmod sets it again
    // to let every user write here.
    chmod(tempDir().c_str(), 01777);
}

CupsdFixture::~CupsdFixture() {
    // The scheduler must end first, or it could still write into the tree while it is being
    // removed.
    stop();
    if (!m_root.empty()) {
        std::error_code ec;
        // Links are removed, not followed, so the system's CUPS programs stay. The error_code form
        // reports failure without throwing from the destructor.
        std::filesystem::remove_all(m_root, ec);
    }
}

// Only noted here; start() does the copying, so filters must be added before it. Of two with the
// same name the later one wins.
void CupsdFixture::addFilter(const std::string& name, const std::string& programPath) {
    m_filters.emplace_back(name, programPath);
}

// Takes effect through the SetEnv lines that start() writes, so it too must be called before
// start().
void CupsdFixture::setFilterEnv(const std::string& name, const std::string& value) { m_env.emplace_back(name, value); }

bool CupsdFixture::start(std::string* error) {
    // Every failure leaves through here, so a cupsd that was started but did not answer is stopped
    // as well; without a process stop() does nothing.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        stop();
        return false;
    };
    if (m_root.empty()) return fail("no temporary folder");

    // ServerBin: the system's helpers and filters, plus ours.
    DIR* d = opendir(kSystemServerBin);
    if (!d) return fail(std::string("cannot read ") + kSystemServerBin);
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // "filter" must remain the real folder made by the constructor: linked as a whole, it
        // would lead our own filters into the system's folder.
        if (n == "." || n == ".." || n == "filter") continue;
        symlink((std::string(kSystemServerBin) + "/" + n).c_str(), (serverBin() + "/" + n).c_str());
    }
    closedir(d);
    const std::string systemFilters = std::string(kSystemServerBin) + "/filter";
    if ((d = opendir(systemFilters.c_str()))) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            symlink((systemFilters + "/" + n).c_str(), (serverBin() + "/filter/" + n).c_str());
        }
        closedir(d);
    }
    // Our filters are copied in: the scheduler's user may not reach the
    // build tree (a home folder closed to others).
    for (const auto& f : m_filters) {
        const std::string copy = serverBin() + "/filter/" + f.first;
        // copy_file refuses an existing target, so the link or earlier copy goes first. This lets
        // a test's filter replace the system's filter of the same name.
        unlink(copy.c_str());
        std::error_code ec;
        if (!std::filesystem::copy_file(f.second, copy, ec) || chmod(copy.c_str(), 0755) != 0)
            return fail("cannot copy filter " + f.first + ": " + ec.message());
    }

    m_port = free_port();
    if (m_port == 0) return fail("no free port");
    // Paths and identities go to cups-files.conf, behaviour to cupsd.conf. Everything the
    // scheduler writes is directed below m_root; DataDir and DocumentRoot still name the system's
    // folders.
    std::ostringstream files;
    files << "ServerRoot " << serverRoot() << "\n"
          << "ServerBin " << serverBin() << "\n"
          << "DataDir /usr/share/cups\n"
          << "DocumentRoot /usr/share/cups/doc-root\n"
          << "RequestRoot " << spoolDir() << "\n"
          << "TempDir " << tempDir() << "\n"
          << "CacheDir " << m_root << "/cache\n"
          << "StateDir " << m_root << "/state\n"
          << "AccessLog " << logDir() << "/access_log\n"
          << "ErrorLog " << logDir() << "/error_log\n"
          << "PageLog " << logDir() << "/page_log\n"
          << "Printcap " << m_root << "/state/printcap\n"
          << "FileDevice Yes\n"
          // As Debian installs CUPS: members of lpadmin (and root) administer
          // queues, known by the peer credentials of the local socket.
          << "SystemGroup lpadmin root\n"
          << "PeerCred on\n";
    // cupsd hands these to the filters and backends it runs; its own environment, given to spawn
    // below, holds just PATH and LANG.
    for (const auto& e : m_env) files << "SetEnv " << e.first << " " << e.second << "\n";
    std::ostringstream conf;
    // The debug level brings the per-job lines that tests look for through errorLog() and
    // waitForLog().
    conf << "LogLevel debug\n"
         << "Listen " << socketPath() << "\n"
         << "Listen 127.0.0.1:" << m_port << "\n"
         << "Browsing Off\n"
         << "BrowseLocalProtocols none\n"
         << "DefaultAuthType Basic\n"
         << "WebInterface No\n"
         << "JobKillDelay 5\n"
         << "PreserveJobFiles No\n";
    conf << kDebianPolicy;
    // No community name: backends ask no SNMP questions of test printers.
    if (!writeFile(serverRoot() + "/cups-files.conf", files.str()) || !writeFile(serverRoot() + "/cupsd.conf", conf.str()) ||
        !writeFile(serverRoot() + "/snmp.conf", "Address @LOCAL\nCommunity\n"))
        return fail("cannot write the configuration");

    // Catches what cupsd prints itself, such as complaints made before its error log is open. If
    // the open fails, spawn gets -1 and leaves the output where it was.
    const int out = open((logDir() + "/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // "-f" keeps cupsd in the foreground; otherwise it would detach and m_pid would name a process
    // that has already ended.
    m_pid = spawn({kCupsd, "-f", "-c", serverRoot() + "/cupsd.conf", "-s", serverRoot() + "/cups-files.conf"},
                  {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C"}}, out, true);
    if (out >= 0) close(out);
    if (m_pid < 0) return fail("cannot start cupsd");
    bool ended = false;
    const ::testing::AssertionResult answered = waitForState("cupsd to answer on its socket", [&] {
        int status = 0;
        // waitpid gives 0 while cupsd runs and its pid once it has ended, so a bad configuration
        // ends the wait at once instead of using up the time limit.
        ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
        return ended || socket_answers(socketPath());
    }, kStartTimeoutMs, 20);
    if (ended) {
        // The process has been reaped and its pid may be reused, so it is forgotten before fail()
        // calls stop().
        m_pid = -1;
        return fail("cupsd ended at start: " + readFile(logDir() + "/cupsd.out") + errorLog());
    }
    return answered || fail(answered.message());
}

void CupsdFixture::stop() {
    // Makes repeated calls harmless: the destructor calls stop() even after a test has done so.
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // A successful wait has also reaped the process. After a time-out m_pid is still positive,
    // which selects the forced end below.
    if (waitForState("cupsd to end", [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, kStopTimeoutMs, 20))
        m_pid = -1;
    if (m_pid > 0) {
        // Takes the whole process group, so filters and backends still in it go too. SIGKILL
        // cannot be caught, so the waitpid that follows may block without a limit.
        killpg(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

std::string CupsdFixture::errorLog() const { return readFile(logDir() + "/error_log"); }

// CUPS_SERVER leads the client programs to the private socket, HOME keeps them from the user's own
// CUPS settings, and LANG=C fixes the wording that jobIdFrom() and the tests compare.
std::map<std::string, std::string> CupsdFixture::clientEnv() const {
    return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"CUPS_SERVER", socketPath()}, {"HOME", m_root},
            {"LANG", "C"}};
}

// Returns the exit code, or -1 when the program could not be forked or was ended by a signal.
// `output` receives standard output and error mixed, replacing what it held.
int CupsdFixture::run(const std::vector<std::string>& argv, std::string* output) const {
    if (argv.empty()) return -1;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(argv, clientEnv(), p[1], false);
    // While this end stayed open, the read loop would never see the end of the output.
    close(p[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The output is drained before waitpid: a program that fills the pipe would block, and waiting
    // for it first would hang both sides.
    while ((n = read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    close(p[0]);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CupsdFixture::addQueue(const std::string& name, const std::string& ppdPath, const std::string& deviceUri,
                            std::string* output) const {
    // "-E" must follow "-p name": there it enables the queue and lets it accept jobs, while before
    // it the option asks for encryption.
    return run({"lpadmin", "-p", name, "-E", "-v", deviceUri, "-P", ppdPath}, output) == 0;
}

int CupsdFixture::jobIdFrom(const std::string& lpOutput) {
    const std::string key = "request id is ";
    const size_t at = lpOutput.find(key);
    if (at == std::string::npos) return -1;
    // Without a following space `end` is npos, and substr then simply takes the rest of the text.
    const size_t end = lpOutput.find(' ', at + key.size());
    const std::string id = lpOutput.substr(at + key.size(), end - at - key.size());
    // The last dash counts because queue names may hold dashes: "my-queue-3" gives 3.
    const size_t dash = id.rfind('-');
    return dash == std::string::npos ? -1 : std::atoi(id.c_str() + dash + 1);
}

::testing::AssertionResult CupsdFixture::waitForIdle(const std::string& queue, int timeoutMs) const {
    return waitForState("queue " + queue + " without jobs", [&] {
        std::string out;
        // A failing lpstat also may print no jobs, so its exit code must be 0 before empty output
        // counts as idle.
        return run({"lpstat", "-o", queue}, &out) == 0 && out.find_first_not_of(" \n") == std::string::npos;
    }, timeoutMs, 50);
}

::testing::AssertionResult CupsdFixture::waitForLog(const std::string& text, int timeoutMs) const {
    // The whole log is searched at each check, so text logged before the call counts as well.
    return waitForState("\"" + text + "\" in cupsd's error log",
                        [&] { return errorLog().find(text) != std::string::npos; }, timeoutMs, 20);
}

// Shared by the serving thread and the test's calls: `lock` guards the jobs, the held connections
// and the count, and `changed` is notified after each update.
struct SocketPrinter::State {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<std::string> jobs;
    std::vector<int> held;  // accepted but unread connections (stalled)
    size_t connections = 0;
    std::thread thread;
};

SocketPrinter::SocketPrinter(bool stalled) : m_stalled(stalled), m_state(new State) {
    listenOn("127.0.0.1", 0);
}

SocketPrinter::SocketPrinter(const std::string& address, unsigned short port) : m_stalled(false), m_state(new State) {
    listenOn(address, port);
}

// A failed step returns early without a thread, and before the port is known m_port is not set;
// tests check port() for this.
void SocketPrinter::listenOn(const std::string& address, unsigned short port) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_stalled) {
        // Small buffers so that a busy printer holds back the sender soon.
        const int small = 4096;
        // Set before listen() because accepted connections inherit the buffer size from the
        // listening socket.
        setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    const int reuse = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (m_listen < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 8) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    m_port = ntohs(a.sin_port);
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) return;
    // Started last, since serve() uses the listening socket and the stop pipe from its first poll.
    m_state->thread = std::thread(&SocketPrinter::serve, this);
}

SocketPrinter::~SocketPrinter() {
    if (m_stopPipe[1] >= 0) {
        // serve() polls without a time limit; this byte wakes it and makes it leave its loop.
        const char b = 1;
        ssize_t ignored = write(m_stopPipe[1], &b, 1);
        (void)ignored;
    }
    // The thread must be gone before the descriptors it polls are closed and the state it uses is
    // deleted.
    if (m_state->thread.joinable()) m_state->thread.join();
    for (int fd : m_state->held) close(fd);
    for (int fd : {m_listen, m_stopPipe[0], m_stopPipe[1]})
        if (fd >= 0) close(fd);
    delete m_state;
}

void SocketPrinter::serve() {
    int client = -1;
    std::string data;
    for (;;) {
        // While a client is connected it takes the listening socket's place, so jobs are read one
        // at a time and later callers wait in the backlog. A stalled printer has no client and
        // goes on accepting.
        pollfd fds[2] = {{m_stopPipe[0], POLLIN, 0}, {client >= 0 ? client : m_listen, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (!fds[1].revents) continue;
        if (client < 0) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> g(m_state->lock);
            ++m_state->connections;
            // A held connection is never read, so the buffers fill up and the sender blocks until
            // the destructor closes it.
            if (m_stalled)
                m_state->held.push_back(fd);
            else
                client = fd;
            m_state->changed.notify_all();
            continue;
        }
        char buf[65536];
        const ssize_t n = read(client, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The end of the stream and a read error both finish the job. A connection that sent
        // nothing is recorded as an empty one.
        close(client);
        client = -1;
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->jobs.push_back(data);
        data.clear();
        m_state->changed.notify_all();
    }
    // A job cut off by the stop is closed here without being added to `jobs`.
    if (client >= 0) close(client);
}

std::vector<std::string> SocketPrinter::jobs() const {
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->jobs;
}

size_t SocketPrinter::connections() const {
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->connections;
}

// Satisfied by `count` or more jobs. A job counts once its connection has ended, not when its
// first bytes arrive.
bool SocketPrinter::waitForJobs(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> g(m_state->lock);
    return waitOn(std::to_string(count) + " jobs at the socket printer", m_state->changed, g,
                  [&] { return m_state->jobs.size() >= count; }, timeoutMs);
}

}  // namespace kovrel_testing
