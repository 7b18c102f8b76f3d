// What the uninstaller's tests set up: a private cupsd with the maker's queues, stand-in pkexec, apt and
// lpadmin at their places under KOVREL_ROOT, a private dpkg database holding a dummy package, and private
// lock and log folders.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ProgramPaths.h"
#include "testing/CupsdFixture.h"
#include "testing/TempDir.h"

namespace uninstall_test {

// The package id the uninstaller purges.
constexpr const char* kPackage = "com.kovrel.kovrel";

class UninstallSandbox {
public:
    // Starts the scheduler and writes the stand-in tools; *error says what failed.
    bool start(std::string* error);

    // Replaces all queues by these (name, make-and-model) pairs, each with a
    // PPD whose nickname is the make-and-model and a file device URI.
    bool setQueues(const std::vector<std::pair<std::string, std::string>>& queues);
    // Queue names as lpstat lists them.
    std::vector<std::string> queues() const;
    // A held job on the queue ("lp -H hold").
    bool holdJob(const std::string& queue);

    // Installs the dummy package into the private database (again).
    bool installPackage();
    // "ii" while the dummy package is installed, "" when it is gone, as dpkg -l says.
    bool packageInstalled() const;

    // Flags the stand-ins read: "refuse" (pkexec refuses, 127), "dismiss" (126), "hold" (pkexec
    // waits for the flag to go), "fail-after-purge" (pkexec purges, then
    // reports failure), "apt-fails", "lpadmin-fails" (lpadmin -x fails).
    void setFlag(const std::string& flag, bool on);
    // Arguments pkexec received, one per line; empty when it did not run.
    std::string pkexecArguments() const;
    // The queues that existed while pkexec ran.
    std::string queuesAtPurge() const;
    // Every lpadmin call, one argument vector per line ("|"-separated).
    std::string lpadminCalls() const;

    // Environment the uninstaller needs: a desktop user's PATH, CUPS_SERVER,
    // HOME, TMPDIR (log), KOVREL_ROOT (lock files, the stand-ins and tools at
    // their places), DPKG_ADMINDIR.
    std::map<std::string, std::string> environment() const;
    // Sets that environment in this process.
    void applyEnvironment() const;

    const kovrel_testing::CupsdFixture& cupsd() const { return m_cupsd; }
    const std::string& root() const { return m_dir.path(); }
    std::string stubDir() const { return m_dir.path() + "/stubs"; }
    // Where the program looks for an outside program (its place under KOVREL_ROOT).
    std::string place(kovrel::Program program) const;
    std::string logFile() const { return m_dir.path() + "/tmp/kovrel/uninstall.log"; }
    std::string scanLock() const { return m_dir.path() + "/root/tmp/.kovrelScanApp.lock"; }
    std::string saneLock() const { return m_dir.path() + "/root/tmp/.saneScan.lock"; }

private:
    kovrel_testing::TempDir m_dir{"kovrel-uninstall"};
    kovrel_testing::CupsdFixture m_cupsd;
    int m_ppds = 0;
};

// A test suite sharing one sandbox: started once for the suite, every
// flag, record file and lock cleared and the package back before each test.
class SandboxSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    static UninstallSandbox& box() { return *s_box; }

    static UninstallSandbox* s_box;
    static bool s_ready;
    static std::string s_error;
};

}  // namespace uninstall_test
