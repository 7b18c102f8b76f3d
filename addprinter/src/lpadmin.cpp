// Running lpadmin, the one program through which the installer creates and changes CUPS queues.
#include "lpadmin.h"

#include <string>
#include <vector>

#include "common/ProgramPaths.h"
#include "common/ProgramRunner.h"
#include "discovery_log.h"

bool run_lpadmin(const QStringList& arguments)
{
    std::vector<std::string> bytes;
    // Converts to UTF-8 once and hands over to the byte overload, so both forms share one timeout
    // and one way of reporting failures.
    for (const QString& argument : arguments)
        bytes.push_back(argument.toUtf8().toStdString());
    return run_lpadmin(bytes);
}

bool run_lpadmin(const std::vector<std::string>& arguments)
{
    kovrel::CommandSpec spec;
    spec.argv.push_back(kovrel::programPath(kovrel::Program::Lpadmin));
    // Each argument stays its own element after the program path, so blanks or quotes in a
    // description need no escaping.
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.timeoutMs = kLpadminTimeoutMs;
    // This copy serves the log only. Bytes that are not UTF-8 may look different there, while
    // spec.argv keeps them unchanged.
    QStringList shown;
    for (const std::string& argument : arguments)
        shown << QString::fromUtf8(argument.c_str(), static_cast<int>(argument.size()));
    const kovrel::CommandResult run = kovrel::runBounded(spec);
    // Only an exit with status 0 gives true. TimedOut and Stopped leave the switch and share the
    // warning at the end.
    switch (run.end) {
    case kovrel::CommandResult::End::Exited:
        if (run.exitCode == 0)
            return true;
        // CUPS's refusal (no right to administer printers, a bad URI or PPD) is in lpadmin's own words.
        qWarning().noquote() << "lpadmin failed with status" << run.exitCode << ":" << shown.join(QLatin1Char(' '))
                             << ":" << QString::fromUtf8(run.err.c_str()).trimmed();
        return false;
    case kovrel::CommandResult::End::Crashed:
        // Here exitCode is reported as the signal number, not as an exit status.
        qWarning().noquote() << "lpadmin ended by signal" << run.exitCode << ":" << shown.join(QLatin1Char(' '));
        return false;
    case kovrel::CommandResult::End::NotStarted:
        qWarning().noquote() << "lpadmin could not run:" << QString::fromStdString(spec.argv[0])
                             << shown.join(QLatin1Char(' '));
        return false;
    case kovrel::CommandResult::End::TimedOut:
    case kovrel::CommandResult::End::Stopped:
        break;
    }
    qWarning().noquote() << "lpadmin did not end in time:" << shown.join(QLatin1Char(' '));
    return false;
}
