// A program started through the one runner and followed from the Qt event loop.
#include "common/ProgramWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <utility>

#include "common/ProgramRunner.h"

namespace kovrel {
namespace {

// How often the end is looked for without a descriptor for it.
constexpr int kEndStepMs = 50;
// Read at most this much at a time, so that a program that writes without pause leaves the event loop turns.
constexpr int kReadsPerTurn = 16;

// Stops a notifier or timer of the watch, before its descriptor is closed; it may be the one whose
// signal runs now, so it goes later.
void retire(QSocketNotifier*& notifier)
{
    if (notifier == nullptr)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

void retire(QTimer*& timer)
{
    if (timer == nullptr)
        return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

}  // namespace

ProgramWatch* ProgramWatch::start(QObject* parent, const std::vector<std::string>& argv, Output output, Ended ended)
{
    auto* watch = new ProgramWatch(parent, std::move(output), std::move(ended));
    if (watch->startProgram(argv))
        return watch;
    const int error = errno;
    delete watch;
    errno = error;
    return nullptr;
}

ProgramWatch::ProgramWatch(QObject* parent, Output output, Ended ended)
    : QObject(parent)
    , m_output(std::move(output))
    , m_ended(std::move(ended))
{
}

ProgramWatch::~ProgramWatch()
{
    stopWatching();
    // Nobody hears of its end any more, yet it must not stay a zombie.
    if (m_pid > 0)
        reapWhenEnded(m_pid);
}

bool ProgramWatch::startProgram(const std::vector<std::string>& argv)
{
    ProgramStart program;
    program.argv = argv;
    int writeEnd = -1;
    if (m_output) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        m_outputFd = fds[0];
        writeEnd = fds[1];
        program.outputFd = writeEnd;
        program.errorFd = writeEnd;
    }
    m_pid = kovrel::startProgram(program);
    const int error = errno;
    if (writeEnd >= 0)
        close(writeEnd);
    if (m_pid < 0) {
        stopWatching();
        errno = error;
        return false;
    }
    if (m_outputFd >= 0) {
        m_outputNotifier = new QSocketNotifier(m_outputFd, QSocketNotifier::Read, this);
        connect(m_outputNotifier, &QSocketNotifier::activated, this, [this] { readOutput(); });
    }
    m_endFd = programEndFd(m_pid);
    if (m_endFd >= 0) {
        m_endNotifier = new QSocketNotifier(m_endFd, QSocketNotifier::Read, this);
        connect(m_endNotifier, &QSocketNotifier::activated, this, [this] { lookForEnd(); });
    } else {
        m_endSteps = new QTimer(this);
        connect(m_endSteps, &QTimer::timeout, this, [this] { lookForEnd(); });
        m_endSteps->start(kEndStepMs);
    }
    return true;
}

void ProgramWatch::readOutput()
{
    if (m_outputFd < 0)
        return;
    QByteArray bytes;
    char buffer[65536];
    bool open = true;
    for (int reads = 0; reads < kReadsPerTurn; ++reads) {
        const ssize_t n = read(m_outputFd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<int>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // 0: every writer has closed the channel; EAGAIN: nothing more for now.
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    if (!open) {
        retire(m_outputNotifier);
        close(m_outputFd);
        m_outputFd = -1;
    }
    if (!bytes.isEmpty())
        m_output(bytes);
}

void ProgramWatch::lookForEnd()
{
    int status = 0;
    const WaitEnd end = waitProgram(m_pid, 0, &status);
    if (end == WaitEnd::OutOfTime)
        return;
    if (end != WaitEnd::Ended)
        status = -1;
    m_pid = -1;
    // What it wrote before its end is still in the channel (a child it left may keep writing: that is not waited for).
    readOutput();
    stopWatching();
    if (m_ended)
        m_ended(status);
    deleteLater();
}

void ProgramWatch::stopWatching()
{
    retire(m_outputNotifier);
    retire(m_endNotifier);
    retire(m_endSteps);
    for (int* fd : {&m_outputFd, &m_endFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

}  // namespace kovrel
