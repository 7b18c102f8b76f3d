// One instance per user of kovrel_scan: finding another instance and showing the window on SIGRTMIN+1.
#include "Util/SingleInstance.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "Util/BuildInfo.h"
#include "Util/Logger.h"

QWidget* g_pMainWindow = nullptr;

namespace {

const char* const kMainSource = "src/main";

// Write end (signal handler) and read end (event loop) of the show request pipe.
int g_showPipe[2] = {-1, -1};

// A decimal number with white space around it; 0 when the text is not a number.
int toNumber(const char* line)
{
    return QByteArray(line).trimmed().toInt();
}

// The SIGRTMIN+1 handler: async-signal-safe, it only queues the request.
void onShowSignal(int sig)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig - SIGRTMIN);
    const ssize_t ignored = write(g_showPipe[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

}  // namespace

int GetPerPID()
{
    const int self = static_cast<int>(getpid());
    const int uid = static_cast<int>(getuid());
    const QString command = QObject::tr("pgrep -x %1").arg(KOVREL_SCAN_PROCESS_NAME);
    FILE* pipe = popen(command.toLocal8Bit().constData(), "re");
    if (pipe == nullptr)
        return -1;
    int result = -1;
    char line[260];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s", line);
        const int pid = toNumber(line);
        if (pid == self)
            continue;
        if (GetUidByPid(pid) == uid)
            result = pid;
    }
    pclose(pipe);
    return result;
}

int GetUidByPid(int pid)
{
    const QString command = QString("ps -o uid= -p %1").arg(pid);
    FILE* pipe = popen(command.toLocal8Bit().constData(), "re");
    if (pipe == nullptr)
        return -1;
    int result = -1;
    char line[255];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        KLOG_WRITE(Logger::LevelInfo, kMainSource, "%s", line);
        result = toNumber(line);
    }
    pclose(pipe);
    return result;
}

void ShowMainWindow(int sig)
{
    (void)sig;
    KLOG_BUILD_INFO(kMainSource);
    if (g_pMainWindow != nullptr) {
        g_pMainWindow->show();
        g_pMainWindow->activateWindow();
    }
}

void InstallShowMainWindowHandler()
{
    if (g_showPipe[0] == -1 && pipe2(g_showPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        KLOG_ERROR("cannot create the show-window pipe: %s", strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(g_showPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, []() {
        unsigned char bytes[64];
        ssize_t n;
        while ((n = read(g_showPipe[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                ShowMainWindow(SIGRTMIN + bytes[i]);
        }
    });

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onShowSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGRTMIN + 1, &action, nullptr);
}
