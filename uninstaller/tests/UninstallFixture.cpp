// What the uninstaller's tests set up: a private cupsd with the maker's queues, stand-in pkexec, apt and
// lpadmin at their places under KOVREL_ROOT, a private dpkg database holding a dummy package, and private
// lock and log folders.
#include "UninstallFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "testing/TestEnv.h"

using kovrel_testing::readFile;
using kovrel_testing::runProgram;
using kovrel_testing::writeFile;

namespace uninstall_test {
namespace {

// Template for every test queue. setQueues() puts the model in place of @NICKNAME@, and CUPS
// reports a PPD's NickName as the queue's make-and-model.
const char* const kPpd =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"UNINST.PPD\"\n"
    "*Manufacturer: \"Test\"\n"
    "*Product: \"(Test)\"\n"
    "*ModelName: \"Test queue\"\n"
    "*ShortNickName: \"Test queue\"\n"
    "*NickName: \"@NICKNAME@\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: False\n"
    "*DefaultColorSpace: Gray\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*LandscapeOrientation: Plus90\n"
    "*TTRasterizer: Type42\n"
    "*OpenUI *PageSize/Media Size: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion/Media Size: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageRegion\n"
    "*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4/A4: \"12 12 583 830\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4/A4: \"595 842\"\n";

// pkexec: checks its argument vector (dpkg by its place in the program table) and runs that dpkg
// with the safe PATH pkexec gives, which purges the dummy package from the private database.
const char* const kPkexec =
    "#!/bin/sh\n"
    "d=\"$KV_STUB_DIR\"\n"
    // The queues there are when it is asked, recorded before its arguments, which tests wait for.
    "lpstat -e > \"$d/queues-at-purge.part\" 2>/dev/null; mv \"$d/queues-at-purge.part\" \"$d/queues-at-purge\"\n"
    "printf '%s\\n' \"$@\" > \"$d/pkexec.args.part\"; mv \"$d/pkexec.args.part\" \"$d/pkexec.args\"\n"
    "echo 'Authorising the package removal'\n"
    "if [ -e \"$d/refuse\" ]; then echo 'Error executing command as another user: Not authorized'; exit 127; fi\n"
    "if [ -e \"$d/dismiss\" ]; then echo 'Error executing command as another user: Request dismissed'; exit 126; fi\n"
    "if [ $# -ne 5 ] || [ \"$1\" != --user ] || [ \"$2\" != root ] || [ \"$3\" != \"$KOVREL_ROOT/usr/bin/dpkg\" ] ||"
    " [ \"$4\" != -P ] || [ \"$5\" != com.kovrel.kovrel ]; then echo 'unexpected arguments'; exit 126; fi\n"
    "n=0\n"
    "while [ -e \"$d/hold\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
    "PATH=/usr/sbin:/usr/bin:/sbin:/bin \"$3\" --instdir=\"$d/inst\" --log=\"$d/dpkg.log\" -P \"$5\" || exit $?\n"
    "if [ -e \"$d/fail-after-purge\" ]; then exit 1; fi\n"
    "exit 0\n";

// apt: answers "apt show com.kovrel.kovrel" the way apt prints a package's record.
const char* const kApt =
    "#!/bin/sh\n"
    "if [ $# -ne 2 ] || [ \"$1\" != show ] || [ \"$2\" != com.kovrel.kovrel ]; then exit 100; fi\n"
    "if [ -e \"$KV_STUB_DIR/apt-fails\" ]; then echo 'E: No packages found' >&2; exit 100; fi\n"
    "printf 'Package: com.kovrel.kovrel\\nVersion: 1.0.0\\nPriority: optional\\nSection: utils\\n'\n";

// lpadmin: records its argument vector, then runs the real one (or fails on request).
const char* const kLpadmin =
    "#!/bin/sh\n"
    "line=''\n"
    "for a in \"$@\"; do line=\"$line|$a\"; done\n"
    "echo \"$line\" >> \"$KV_STUB_DIR/lpadmin.calls\"\n"
    "if [ -e \"$KV_STUB_DIR/lpadmin-fails\" ]; then echo 'lpadmin: Forbidden' >&2; exit 1; fi\n"
    "exec /usr/sbin/lpadmin \"$@\"\n";

// The scripts are run as programs, so the execute bits matter as much as the text; false when
// either step fails.
bool writeProgram(const std::string& path, const std::string& body)
{
    return writeFile(path, body) && chmod(path.c_str(), 0755) == 0;
}

// The enum value is the index into the program table, so the table has to keep the enum's order.
const char* tablePath(kovrel::Program program)
{
    return kovrel::programTable()[static_cast<size_t>(program)].path;
}

// Replaces the first occurrence only, which is enough for the template's single @NICKNAME@; text
// without the key comes back unchanged.
std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    const size_t at = text.find(key);
    if (at != std::string::npos)
        text.replace(at, key.size(), value);
    return text;
}

}  // namespace

// Builds the sandbox in dependency order: folders, empty dpkg database, tools, package, and the
// scheduler last. It stops at the first checked step that fails, with the reason in *error, which
// must not be null.
bool UninstallSandbox::start(std::string* error)
{
    const std::string r = root();
    // mkdir makes one level at a time, so each parent is listed before its children.
    for (const std::string& dir : {r + "/stubs", r + "/stubs/inst", r + "/admin", r + "/admin/updates",
                                   r + "/admin/info", r + "/pkg", r + "/pkg/DEBIAN", r + "/tmp", r + "/home",
                                   r + "/root", r + "/root/tmp", r + "/ppd"})
        mkdir(dir.c_str(), 0755);
    // An empty status file is a valid dpkg database with no package installed.
    writeFile(r + "/admin/status", "");
    writeFile(r + "/admin/available", "");
    writeFile(r + "/pkg/DEBIAN/control",
              "Package: com.kovrel.kovrel\nVersion: 1.0.0\nArchitecture: all\n"
              "Maintainer: Test <test@example.invalid>\nDescription: dummy package of the uninstaller tests\n");
    // The stand-ins and the machine's own tools at their places in the program table, under the root.
    for (const char* dir : {"/root/usr", "/root/usr/bin", "/root/usr/sbin"})
        mkdir((r + dir).c_str(), 0755);
    if (!writeProgram(place(kovrel::Program::Pkexec), kPkexec) || !writeProgram(place(kovrel::Program::Apt), kApt) ||
        !writeProgram(place(kovrel::Program::Lpadmin), kLpadmin)) {
        *error = "cannot write the stand-in tools";
        return false;
    }
    // These three are the real programs, reached through links. symlink refuses a name that
    // exists, so start() can succeed only once per sandbox.
    for (kovrel::Program program : {kovrel::Program::Dpkg, kovrel::Program::Pgrep, kovrel::Program::Ps}) {
        if (symlink(tablePath(program), place(program).c_str()) != 0) {
            *error = std::string("cannot link ") + tablePath(program);
            return false;
        }
    }
    std::string out;
    if (runProgram({"dpkg-deb", "--build", r + "/pkg", r + "/kovrel.deb"}, &out) != 0) {
        *error = "dpkg-deb: " + out;
        return false;
    }
    if (!installPackage()) {
        *error = "cannot install the dummy package";
        return false;
    }
    return m_cupsd.start(error);
}

// Also used by SetUp to bring the package back after a test purged it. The database and the
// install folder are both the sandbox's, so the machine's own packages are not touched.
bool UninstallSandbox::installPackage()
{
    std::string out;
    // dpkg wants the system folders on PATH, which the uninstaller's own environment lacks.
    return runProgram({"env", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "dpkg", "--admindir=" + root() + "/admin",
                       "--instdir=" + stubDir() + "/inst",
                       "--log=" + stubDir() + "/dpkg.log", "-i", root() + "/kovrel.deb"},
                      &out) == 0;
}

bool UninstallSandbox::packageInstalled() const
{
    std::string out;
    // The exit status is ignored because dpkg -l also fails for a package it does not know; the
    // text decides. Matching from the line start through the space after the name accepts state
    // "ii" only, not "rc", and no longer package name.
    runProgram({"dpkg", "--admindir=" + root() + "/admin", "-l", kPackage}, &out);
    return out.find("\nii  com.kovrel.kovrel ") != std::string::npos;
}

bool UninstallSandbox::setQueues(const std::vector<std::pair<std::string, std::string>>& queues)
{
    // Deletions are not checked one by one; a queue that stays shows up in the count at the end.
    for (const std::string& name : this->queues())
        m_cupsd.run({"lpadmin", "-x", name});
    for (const auto& [name, model] : queues) {
        // The counter runs on for the sandbox's whole life, so no PPD file name is used twice:
        // after five queues q0 to q4, the next call starts at q5.
        const std::string ppd = root() + "/ppd/q" + std::to_string(m_ppds++) + ".ppd";
        writeFile(ppd, replaced(kPpd, "@NICKNAME@", model));
        std::string out;
        if (!m_cupsd.addQueue(name, ppd, "file:///dev/null", &out)) {
            ADD_FAILURE() << "queue " << name << ": " << out;
            return false;
        }
    }
    // A leftover queue makes the count too high, and a name given twice makes it too low; both
    // return false.
    return this->queues().size() == queues.size();
}

// Keeps lpstat's order, which the tests' expected lists follow: queues added as exact, lower,
// blank, maker, twice are expected back as blank, exact, lower, maker, twice.
std::vector<std::string> UninstallSandbox::queues() const
{
    std::string out;
    m_cupsd.run({"lpstat", "-e"}, &out);
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            names.push_back(line);
    }
    return names;
}

// Holding keeps the job from printing, so the queue still has it when the uninstaller looks.
// Success needs both a zero exit from lp and a job id in its output.
bool UninstallSandbox::holdJob(const std::string& queue)
{
    const std::string file = root() + "/job.txt";
    writeFile(file, "a held job\n");
    std::string out;
    return m_cupsd.run({"lp", "-d", queue, "-H", "hold", file}, &out) == 0 &&
           kovrel_testing::CupsdFixture::jobIdFrom(out) > 0;
}

void UninstallSandbox::setFlag(const std::string& flag, bool on)
{
    const std::string path = stubDir() + "/" + flag;
    if (on)
        writeFile(path, "");
    else
        unlink(path.c_str());
}

std::string UninstallSandbox::pkexecArguments() const
{
    return readFile(stubDir() + "/pkexec.args");
}

std::string UninstallSandbox::queuesAtPurge() const
{
    return readFile(stubDir() + "/queues-at-purge");
}

// Calls add up until SetUp deletes the file; "lpadmin -x hall" is recorded as "|-x|hall".
std::string UninstallSandbox::lpadminCalls() const
{
    return readFile(stubDir() + "/lpadmin.calls");
}

std::string UninstallSandbox::place(kovrel::Program program) const
{
    return root() + "/root" + tablePath(program);
}

std::map<std::string, std::string> UninstallSandbox::environment() const
{
    return {
        // A desktop user's PATH: the program finds its tools at their places, never through PATH.
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"CUPS_SERVER", m_cupsd.socketPath()},
        {"HOME", root() + "/home"},
        {"TMPDIR", root() + "/tmp"},
        {"KOVREL_ROOT", root() + "/root"},
        {"DPKG_ADMINDIR", root() + "/admin"},
        {"KV_STUB_DIR", stubDir()},
    };
}

// Overwrites existing values and does not restore them, so they hold for the rest of the process
// and the children it starts.
void UninstallSandbox::applyEnvironment() const
{
    for (const auto& [name, value] : environment())
        setenv(name.c_str(), value.c_str(), 1);
}

// Shared by all suites derived from SandboxSuite. GoogleTest runs suites one after another, so one
// pointer is enough; box() is valid only between SetUpTestSuite and TearDownTestSuite.
UninstallSandbox* SandboxSuite::s_box = nullptr;
bool SandboxSuite::s_ready = false;
std::string SandboxSuite::s_error;

void SandboxSuite::SetUpTestSuite()
{
    s_box = new UninstallSandbox();
    // A failure is only remembered here; SetUp reports it for every test of the suite.
    s_ready = s_box->start(&s_error);
}

void SandboxSuite::TearDownTestSuite()
{
    // Members are destroyed in reverse order of declaration, so the scheduler's fixture goes
    // before the folder it was declared after.
    delete s_box;
    s_box = nullptr;
}

// Queues and the log file are not reset here, so a test that depends on them sets them up itself.
// A failed assertion keeps the test body from running.
void SandboxSuite::SetUp()
{
    ASSERT_TRUE(s_ready) << s_error;
    for (const char* flag : {"refuse", "dismiss", "hold", "fail-after-purge", "apt-fails", "lpadmin-fails"})
        box().setFlag(flag, false);
    // Stale records would mislead: tests wait for pkexec.args to become non-empty, and an old one
    // would end that wait at once.
    for (const std::string& file : {box().stubDir() + "/pkexec.args", box().stubDir() + "/queues-at-purge",
                                    box().stubDir() + "/lpadmin.calls", box().scanLock(), box().saneLock()})
        unlink(file.c_str());
    if (!box().packageInstalled()) {
        ASSERT_TRUE(box().installPackage());
    }
}

}  // namespace uninstall_test
