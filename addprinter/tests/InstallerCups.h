// The private CUPS world of the installer's tests: one scheduler with the
// print filters, the process's CUPS clients and lpadmin pointed at it, and a
// KOVREL_ROOT whose model PPDs are the built ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/CupsdFixture.h"

namespace installer_testing {

// Starts a scheduler with the print filters and points every CUPS client of
// the process at it: its client environment, CUPS_SERVERROOT, and the
// system folders first on PATH (the tests' own tools). Null, with *why, when it
// does not start.
std::unique_ptr<kovrel_testing::CupsdFixture> startScheduler(std::string* why);

// Makes root the installer's KOVREL_ROOT: usr/share/cups/model/kovrel holds
// the built model PPDs but those named in leaveOut, etc/cups/ppd is the
// scheduler's PPD folder, usr/sbin/lpadmin the machine's lpadmin; sets
// KOVREL_ROOT. False, with *why, on failure.
bool makeInstallerRoot(const std::string& root, const kovrel_testing::CupsdFixture& cupsd,
                       const std::vector<std::string>& leaveOut, std::string* why);

// Output (standard output and error) of a CUPS client program run against the scheduler.
std::string clientOutput(const kovrel_testing::CupsdFixture& cupsd, const std::vector<std::string>& argv,
                         int* status = nullptr);
// Whether the scheduler has a queue of this name.
bool queueExists(const kovrel_testing::CupsdFixture& cupsd, const std::string& name);
// "lpstat -v" of one queue: its device URI, or "".
std::string queueUri(const kovrel_testing::CupsdFixture& cupsd, const std::string& name);
// The scheduler's PPD copy of a queue ("" when it has none).
std::string queuePpd(const kovrel_testing::CupsdFixture& cupsd, const std::string& name);
// The choice of "*Default<keyword>: " in a PPD text ("" when absent).
std::string defaultChoice(const std::string& ppdText, const std::string& keyword);

}  // namespace installer_testing
