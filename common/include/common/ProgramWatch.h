// A program started through the one runner and followed from the Qt event loop, which it never blocks.
//
// Takes: an argument vector (the program by its absolute path, ProgramRunner.h) and two handlers.
// Gives, on the thread of the event loop that owns the object: output(bytes) each time some of the
// program's standard output and error (merged into one channel) has arrived, when an output handler is
// given (without one, the program writes to this process's own channels); then ended(status) once, with
// the program's wait status, after everything it wrote before its end was handed over.
// An object destroyed while its program runs leaves the program running; it is reaped when it ends.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace kovrel {

class ProgramWatch : public QObject {
public:
    using Output = std::function<void(const QByteArray& bytes)>;
    // The wait status, or -1 when the program could no longer be waited for.
    using Ended = std::function<void(int status)>;

    // Starts argv (standard input from /dev/null) with a watch that parent owns and that removes itself
    // (deleteLater) once ended has run. Null when the program is not named by an absolute path or could
    // not be started (errno tells why); no handler runs then.
    static ProgramWatch* start(QObject* parent, const std::vector<std::string>& argv, Output output, Ended ended);

    ~ProgramWatch() override;
    ProgramWatch(const ProgramWatch&) = delete;
    ProgramWatch& operator=(const ProgramWatch&) = delete;

private:
    ProgramWatch(QObject* parent, Output output, Ended ended);
    bool startProgram(const std::vector<std::string>& argv);
    void readOutput();
    void lookForEnd();
    void stopWatching();

    Output m_output;
    Ended m_ended;
    pid_t m_pid = -1;
    int m_outputFd = -1;
    int m_endFd = -1;
    QSocketNotifier* m_outputNotifier = nullptr;
    QSocketNotifier* m_endNotifier = nullptr;
    // Where the kernel gives no descriptor for a program's end, it is looked for in short steps.
    QTimer* m_endSteps = nullptr;
};

}  // namespace kovrel
