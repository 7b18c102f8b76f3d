// What the package tests do inside the throw-away root: run programs (bounded,
// also as another user), keep programs running in the background, ask dpkg,
// and run a private cupsd that the installed programs reach as the system's.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/CupsdFixture.h"
#include "testing/Waits.h"

namespace package_test {

// Where the package puts things.
constexpr const char* kPackage = "com.kovrel.kovrel";
constexpr const char* kOptDir = "/opt/kovrel/com.kovrel.kovrel";
constexpr const char* kFilesDir = "/opt/apps/com.kovrel.kovrel/files";
constexpr const char* kDataRoot = "/opt/apps/com.kovrel.kovrel/files/data";
constexpr const char* kPpdDir = "/usr/share/cups/model/kovrel";
constexpr const char* kFilterDir = "/usr/lib/cups/filter";

using Env = std::map<std::string, std::string>;

struct Result {
    int status = -1;  // exit status; 124 when the time ran out, -1 when the program could not run
    std::string output;  // standard output and error
};

// Runs a program with an argument vector, the process's environment plus env, ending it after timeoutSec
// (scaled, testing/Waits.h) of the time the test could run.
Result run(const std::vector<std::string>& argv, const Env& env = {}, int timeoutSec = 120);

// Waits until done() holds, at most timeoutMs (scaled, testing/Waits.h); a failure names `what`, the state waited
// for, and how long it waited.
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& done, int timeoutMs = 30000);

std::string readText(const std::string& path);
bool contains(const std::string& text, const std::string& part);

// The name of a file in folder whose name begins with prefix and ends with suffix, other than those in known; ""
// while there is none. The receiver names its working files by their kind, not by the uploaded file.
std::string fileNamed(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      const std::set<std::string>& known = {});

// A user of the root with a home folder (made once, by useradd).
struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};
User addUser(const std::string& name);
// The argument vector that runs argv as the user with a login-like environment of its own plus env.
std::vector<std::string> asUser(const User& user, const std::vector<std::string>& argv, const Env& env = {});

// A program running in the background, its output in a file; ended (SIGTERM, then SIGKILL) by stop() or
// the destructor.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::string& outputFile, const Env& env = {});
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // Exit status (-1000 - signal for a signal), or -1 when it did not end within timeoutMs.
    int wait(int timeoutMs);
    void stop();
    std::string output() const;

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_output;
};

// The package in the root's dpkg database.
std::string packageStatus();  // "install ok installed", "deinstall ok config-files", "" when unknown
std::vector<std::string> packageFiles();  // dpkg -L, empty when not installed
Result dpkg(const std::vector<std::string>& args, const Env& env = {});

// A private cupsd that the installed programs reach as the system's scheduler: its socket at
// /run/cups/cups.sock, its queue PPDs at /etc/cups/ppd. Start it after the package is installed (its
// filter folder links the installed filters at start).
class RootCups {
public:
    bool start(std::string* why);
    void stop();
    kovrel_testing::CupsdFixture& fixture() { return *m_fixture; }
    // Queue name -> device URI.
    std::map<std::string, std::string> queues();
    // The make and model of a queue's PPD (its *NickName), "" when unknown.
    std::string makeAndModel(const std::string& queue);
    Result lp(const std::vector<std::string>& args);

private:
    std::unique_ptr<kovrel_testing::CupsdFixture> m_fixture;
};

}  // namespace package_test
