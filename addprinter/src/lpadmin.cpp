// Running lpadmin, the one program through which the installer creates and changes CUPS queues.
#include "lpadmin.h"

#include <string>
#include <vector>

#include "Util/ProcessLookup.h"
#include "discovery_log.h"

bool run_lpadmin(const QStringList& arguments)
{
    std::vector<std::string> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(argument.toUtf8().toStdString());
    return run_lpadmin(bytes);
}

bool run_lpadmin(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"lpadmin"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QStringList shown;
    for (const std::string& argument : arguments)
        shown << QString::fromUtf8(argument.c_str(), static_cast<int>(argument.size()));
    int exitCode = -1;
    if (!kovrel::runForOutput(argv, nullptr, kLpadminTimeoutMs, &exitCode)) {
        DLOG << "lpadmin could not run or did not end in time:" << shown.join(QLatin1Char(' '));
        return false;
    }
    if (exitCode != 0) {
        DLOG << "lpadmin failed with status" << exitCode << ":" << shown.join(QLatin1Char(' '));
        return false;
    }
    return true;
}
