// Signals handed to the Qt event loop: the handler only writes the signal's number to a pipe.
#include "common/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

namespace kovrel {
namespace {

// Write end (signal handlers) and read end (event loop) of the one pipe.
int g_pipe[2] = {-1, -1};
// The reader lives with the application; a later application gets a new one.
QPointer<QSocketNotifier> g_notifier;

std::map<int, std::function<void(int)>>& handlers()
{
    static std::map<int, std::function<void(int)>> table;
    return table;
}

void onSignal(int sig)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    const ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

void drainPipe()
{
    unsigned char bytes[64];
    ssize_t n;
    while ((n = read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const auto it = handlers().find(bytes[i]);
            if (it != handlers().end() && it->second)
                it->second(bytes[i]);
        }
    }
}

}  // namespace

bool installSignalPipe(int signo, std::function<void(int)> onSignalFn)
{
    if (signo <= 0 || signo > 255)
        return false;
    if (g_pipe[0] == -1 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (g_notifier.isNull()) {
        g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(g_notifier.data(), &QSocketNotifier::activated, []() { drainPipe(); });
    }
    handlers()[signo] = std::move(onSignalFn);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(signo, &action, nullptr) == 0;
}

}  // namespace kovrel
