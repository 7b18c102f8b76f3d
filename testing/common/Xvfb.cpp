// A private X server for tests that run real programs in windows, with screenshots.
#include "testing/Xvfb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include "testing/RunProgram.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace kovrel_testing {

namespace {

// How long a server may take to start, and a screenshot to be written (both scaled as every wait of a test).
constexpr int kStartLimitMs = 20 * 1000;
constexpr int kScreenshotLimitMs = 30 * 1000;

// Whether display n shows signs of another server: its lock file or its socket file. Servers in
// other network namespaces are invisible to the server's own abstract-socket check, and one that
// took a display already in use would replace the other's socket file.
bool displayTaken(unsigned n)
{
    const std::string number = std::to_string(n);
    return access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0 ||
           access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

}  // namespace

Xvfb::Xvfb(const std::string& screen)
{
    // Numbers far from the usual ones, drawn at random: test programs in their own process and
    // network namespaces cannot see each other's servers, so the server's own choice of the first
    // free number would hand :0 to several of them.
    std::random_device seed;
    std::mt19937 draw(seed());
    std::uniform_int_distribution<unsigned> numbers(1000, 60000);
    for (int attempt = 0; attempt < 10 && m_display.empty(); ++attempt) {
        const unsigned n = numbers(draw);
        if (!displayTaken(n))
            start(screen, n);
    }
}

void Xvfb::start(const std::string& screen, unsigned number)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const std::string fd = std::to_string(fds[1]);
    const std::string display = ":" + std::to_string(number);
    char logPath[] = "/tmp/kovrel-xvfb-XXXXXX";
    const int log = mkstemp(logPath);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(log >= 0 ? log : devnull, 2);
        // -noreset: a server resets each time its last client leaves and closes down with it a client
        // that connected in that moment. The short xdotool, xprop and probe clients come and go all the
        // time, and a program that started then could not connect on a busy machine.
        execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen",
               "0", screen.c_str(), static_cast<char*>(nullptr));
        _exit(97);
    }
    close(fds[1]);
    if (log >= 0)
        close(log);
    if (pid < 0) {
        close(fds[0]);
        unlink(logPath);
        return;
    }
    // The server writes its display number and a line end once it accepts clients; a server that
    // cannot have the display ends and closes the pipe.
    char buf[32] = {};
    std::size_t got = 0;
    while (got < sizeof buf - 1) {
        pollfd p{fds[0], POLLIN, 0};
        if (!waitForEvent("the X server's display number", &p, 1, kStartLimitMs))
            break;
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (buf[got - 1] == '\n')
            break;
    }
    close(fds[0]);
    const std::string written(buf, got);
    if (written == std::to_string(number) + "\n") {
        m_pid = pid;
        m_display = display;
        m_log = logPath;
        return;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    unlink(logPath);
}

Xvfb::~Xvfb()
{
    stopWindowManager();
    if (!m_wmLog.empty())
        unlink(m_wmLog.c_str());
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_log.empty())
        unlink(m_log.c_str());
}

::testing::AssertionResult Xvfb::startWindowManager(const std::vector<std::string>& environment, int limitMs)
{
    if (!ok())
        return ::testing::AssertionFailure() << "no X server for openbox";
    if (m_wmLog.empty()) {
        char path[] = "/tmp/kovrel-openbox-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return ::testing::AssertionFailure() << "no file for openbox's output";
        close(fd);
        m_wmLog = path;
    }
    // Made before the fork: the child of a test program with threads only opens, duplicates and executes.
    // This process's environment with the entries set (replaced where it has them: the first of a name counts).
    std::vector<std::string> added{"DISPLAY=" + m_display};
    added.insert(added.end(), environment.begin(), environment.end());
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(added.begin(), added.end(), [&](const std::string& a) { return a.rfind(name, 0) == 0; }))
            entries.push_back(entry);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* log = m_wmLog.c_str();
    const ::testing::AssertionResult taken = waitForState("openbox to take the screen " + m_display, [&] {
        if (m_wmPid <= 0 || waitpid(m_wmPid, nullptr, WNOHANG) != 0) {
            m_wmPid = fork();
            if (m_wmPid == 0) {
                const int out = open(log, O_WRONLY | O_APPEND);
                if (out >= 0) {
                    dup2(out, 1);
                    dup2(out, 2);
                }
                char* const argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
                execvpe("openbox", argv, envp.data());
                _exit(127);
            }
        }
        return windowManagerRuns() && supportingWindowSet();
    }, limitMs, 20);
    if (!taken)
        return ::testing::AssertionFailure() << taken.message() << "; openbox wrote: " << readFile(m_wmLog);
    return taken;
}

void Xvfb::stopWindowManager()
{
    if (m_wmPid <= 0)
        return;
    kill(m_wmPid, SIGTERM);
    const bool ended = waitForState("openbox to end", [&] {
        const pid_t r = waitpid(m_wmPid, nullptr, WNOHANG);
        return r == m_wmPid || (r < 0 && errno == ECHILD);
    }, kStartLimitMs, 5);
    if (!ended) {
        kill(m_wmPid, SIGKILL);
        waitpid(m_wmPid, nullptr, 0);
    }
    m_wmPid = -1;
}

std::string Xvfb::state() const
{
    if (!ok())
        return "Xvfb did not start";
    // Asked without reaping it: the destructor still waits for it.
    siginfo_t info{};
    const bool running = waitid(P_PID, m_pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    const bool socket = access(("/tmp/.X11-unix/X" + m_display.substr(1)).c_str(), F_OK) == 0;
    return "Xvfb " + m_display + (running ? " runs" : " has ended") + ", its socket file " +
           (socket ? "is there" : "is gone") + "; it wrote: " + readFile(m_log);
}

bool Xvfb::screenshot(const std::string& pngPath, std::string* picture) const
{
    if (!ok())
        return false;
    // Taken under a name made for this call beside the target (mkstemps: unique in any PID namespace) and renamed
    // into place, so that a reader of pngPath never meets a half-written picture, and the picture handed back is
    // this call's even where another run of the suite, over the same build tree, writes the same name at once.
    const std::string::size_type slash = pngPath.rfind('/');
    std::string own = (slash == std::string::npos ? std::string() : pngPath.substr(0, slash + 1)) +
                      ".screenshot-XXXXXX.png";
    const int fd = mkstemps(own.data(), 4);
    if (fd < 0)
        return false;
    close(fd);
    // Bounded: a server that stops answering fails one screenshot instead of holding the test.
    RunSpec spec;
    spec.argv = {"import", "-display", m_display, "-window", "root", own};
    spec.timeoutMs = kScreenshotLimitMs;
    bool written = run(spec).ok();
    if (written && picture != nullptr) {
        *picture = readFile(own);
        written = !picture->empty();
    }
    if (!written || rename(own.c_str(), pngPath.c_str()) != 0) {
        unlink(own.c_str());
        return false;
    }
    return true;
}

bool Xvfb::available()
{
    return haveProgram("Xvfb");
}

std::unique_ptr<Xvfb> startXvfbForQt(std::initializer_list<const char*> programs, const std::string& screen)
{
    if (!Xvfb::available())
        return nullptr;
    for (const char* program : programs) {
        if (!haveProgram(program))
            return nullptr;
    }
    auto server = std::make_unique<Xvfb>(screen);
    if (!server->ok())
        return nullptr;
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return server;
}

}  // namespace kovrel_testing
