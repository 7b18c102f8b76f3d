// Running lpadmin, the one program through which the installer creates and changes CUPS queues.
#include "lpadmin.h"

#include <string>
#include <vector>

#include "Util/ProcessLookup.h"
#include "discovery_log.h"

bool run_lpadmin(const QStringList& arguments)
{
    std::vector<std::string> argv{"lpadmin"};
    for (const QString& argument : arguments)
        argv.push_back(argument.toUtf8().toStdString());
    int exitCode = -1;
    if (!kovrel::runForOutput(argv, nullptr, kLpadminTimeoutMs, &exitCode)) {
        DLOG << "lpadmin could not run or did not end in time:" << arguments.join(QLatin1Char(' '));
        return false;
    }
    if (exitCode != 0) {
        DLOG << "lpadmin failed with status" << exitCode << ":" << arguments.join(QLatin1Char(' '));
        return false;
    }
    return true;
}
