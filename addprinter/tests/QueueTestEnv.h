// The private world of the queue tests: one cupsd for the whole program, the
// CUPS client environment pointed at it, and a KOVREL_ROOT whose model PPD
// folder is the built one and whose etc/cups/ppd is the scheduler's.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/CupsdFixture.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"

namespace queue_testing {

// The shared scheduler (started by the program's environment).
kovrel_testing::CupsdFixture& cupsd();
// The KOVREL_ROOT in use.
const std::string& root();

// The table's path of a model PPD and its built file.
std::string tablePpd(const std::string& fileName);
std::string builtPpd(const std::string& fileName);

// Output of a CUPS client program run against the shared scheduler.
std::string client(const std::vector<std::string>& argv, int* status = nullptr);
// Whether the scheduler has a queue of this name.
bool queueExists(const std::string& name);
// The scheduler's PPD copy of a queue ("" when it has none).
std::string queuePpd(const std::string& name);
// The choice of "*Default<keyword>: " in a PPD text ("" when absent).
std::string defaultChoice(const std::string& ppdText, const std::string& keyword);
// Removes a queue (ignoring failures).
void removeQueue(const std::string& name);

// A stand-in lpadmin at lpadmin's place under KOVREL_ROOT that writes each
// call's arguments, one per line in brackets and "--" after each call, and
// then exits with `status`; when `realAfterwards` it passes the call on to
// the real lpadmin. The real lpadmin is back at its place when it goes.
class FakeLpadmin {
public:
    explicit FakeLpadmin(int status = 0, bool realAfterwards = false);
    ~FakeLpadmin();
    FakeLpadmin(const FakeLpadmin&) = delete;
    FakeLpadmin& operator=(const FakeLpadmin&) = delete;
    // Exit status for the n-th call (from 1) and after; earlier calls keep theirs.
    void failFrom(int call, int status);
    // The calls, each a vector of its arguments.
    std::vector<std::vector<std::string>> calls() const;

private:
    void write();
    kovrel_testing::StubPrograms m_stubs;
    std::string m_place;  // where it stands
    int m_status;
    int m_failFrom = 0;
    int m_failStatus = 0;
    bool m_real;
};

// Runs kv_addprinter with arguments and the test's environment; its exit
// status, and its standard error in *err.
int runInstaller(const std::vector<std::string>& args, std::string* err,
                 const std::map<std::string, std::string>& extraEnv = {});

}  // namespace queue_testing
