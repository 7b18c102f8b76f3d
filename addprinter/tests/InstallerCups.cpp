// The private CUPS world of the installer's tests: scheduler, client environment, KOVREL_ROOT.
#include "InstallerCups.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/filter_scheduler.h"
#include "testing/StubPrograms.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

namespace installer_testing {

// Returns the running scheduler, owned by the caller, or null with the reason in why. The filters
// are added before the start. The environment is changed for the whole process and is not put back
// when the fixture goes.
std::unique_ptr<kovrel_testing::CupsdFixture> startScheduler(std::string* why)
{
    auto cupsd = std::make_unique<kovrel_testing::CupsdFixture>();
    // The model PPDs send PDF through both filters.
    if (driver_test::add_print_filters(*cupsd).empty()) {
        *why = "cannot make the print filters' root in " + cupsd->root();
        return nullptr;
    }
    if (!cupsd->start(why))
        return nullptr;
    // PATH is left out here because it is extended below instead of being replaced.
    for (const auto& entry : cupsd->clientEnv()) {
        if (entry.first != "PATH")
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
    }
    setenv("CUPS_SERVERROOT", cupsd->serverRoot().c_str(), 1);
    const char* path = getenv("PATH");
    setenv("PATH", ("/usr/sbin:/usr/bin:/sbin:/bin:" + std::string(path != nullptr ? path : "")).c_str(), 1);
    return cupsd;
}

// Needs a fresh root: if etc/cups/ppd is already there, the symlink fails and so does the call.
// The names in leaveOut are whole file names, and a test uses them to make models missing.
bool makeInstallerRoot(const std::string& root, const kovrel_testing::CupsdFixture& cupsd,
                       const std::vector<std::string>& leaveOut, std::string* why)
{
    const std::string models = root + "/usr/share/cups/model/kovrel";
    if (kovrel_testing::runProgram({"mkdir", "-p", models, root + "/etc/cups"}) != 0) {
        *why = "cannot make " + models;
        return false;
    }
    DIR* dir = opendir(ADDPRINTER_PPD_DIR);
    if (dir == nullptr) {
        *why = std::string("no model PPDs in ") + ADDPRINTER_PPD_DIR;
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end())
            continue;
        symlink((std::string(ADDPRINTER_PPD_DIR) + "/" + name).c_str(), (models + "/" + name).c_str());
    }
    closedir(dir);
    // Queue PPDs in the scheduler's folder thus show up under the root too, as the same files
    // queuePpd reads.
    if (symlink((cupsd.serverRoot() + "/ppd").c_str(), (root + "/etc/cups/ppd").c_str()) != 0) {
        *why = "cannot link " + root + "/etc/cups/ppd";
        return false;
    }
    // Set before linkReal, which puts lpadmin under this root.
    setenv("KOVREL_ROOT", root.c_str(), 1);
    // The programs run lpadmin from its place in the program table, under the root.
    kovrel_testing::StubPrograms::linkReal(kovrel::Program::Lpadmin);
    return true;
}

// The output is returned even when the program fails, so a caller that must notice a failure
// passes status; null is allowed.
std::string clientOutput(const kovrel_testing::CupsdFixture& cupsd, const std::vector<std::string>& argv,
                         int* status)
{
    std::string out;
    const int rc = cupsd.run(argv, &out);
    if (status != nullptr)
        *status = rc;
    return out;
}

// Goes by lpstat's exit status alone, so any failure of lpstat counts as no queue.
bool queueExists(const kovrel_testing::CupsdFixture& cupsd, const std::string& name)
{
    int status = -1;
    clientOutput(cupsd, {"lpstat", "-v", name}, &status);
    return status == 0;
}

std::string queueUri(const kovrel_testing::CupsdFixture& cupsd, const std::string& name)
{
    int status = -1;
    const std::string out = clientOutput(cupsd, {"lpstat", "-v", name}, &status);
    const size_t at = out.find(": ");
    if (status != 0 || at == std::string::npos)
        return std::string();
    return out.substr(at + 2, out.find('\n', at) - at - 2);
}

std::string queuePpd(const kovrel_testing::CupsdFixture& cupsd, const std::string& name)
{
    return kovrel_testing::readFile(cupsd.serverRoot() + "/ppd/" + name + ".ppd");
}

// The colon in the key keeps a keyword from matching a longer one: Page does not find PageSize.
// The first match counts, and a missing keyword gives empty text.
std::string defaultChoice(const std::string& ppdText, const std::string& keyword)
{
    const std::string key = "*Default" + keyword + ": ";
    const size_t at = ppdText.find(key);
    if (at == std::string::npos)
        return std::string();
    // Stopping at either character keeps the carriage return of a CRLF file out of the choice.
    const size_t end = ppdText.find_first_of("\r\n", at);
    return ppdText.substr(at + key.size(), end - at - key.size());
}

}  // namespace installer_testing
