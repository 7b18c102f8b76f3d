// A private X server for tests that run real programs in windows, with screenshots.
#include "testing/Xvfb.h"

#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include "testing/TestEnv.h"

namespace kovrel_testing {

Xvfb::Xvfb(const std::string& screen)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const std::string fd = std::to_string(fds[1]);
    m_pid = fork();
    if (m_pid == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
               static_cast<char*>(nullptr));
        _exit(97);
    }
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return;
    }
    // The server writes its display number and a line end once it accepts clients.
    char buf[32] = {};
    std::size_t got = 0;
    while (got < sizeof buf - 1) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (buf[got - 1] == '\n')
            break;
    }
    close(fds[0]);
    const std::string number(buf, got);
    if (!number.empty() && number[0] >= '0' && number[0] <= '9' && number.find('\n') != std::string::npos)
        m_display = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool Xvfb::screenshot(const std::string& pngPath) const
{
    if (!ok())
        return false;
    // Bounded: a server that stops answering fails one screenshot instead of holding the test.
    return runProgram({"timeout", "30", "import", "-display", m_display, "-window", "root", pngPath}) == 0;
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
