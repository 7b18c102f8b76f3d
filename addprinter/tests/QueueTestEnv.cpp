// The private world of the queue tests: one cupsd, its client environment and a KOVREL_ROOT.
#include "QueueTestEnv.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "InstallerCups.h"
#include "testing/TestEnv.h"

namespace queue_testing {
namespace {

// Keeps one scheduler and one root folder for the whole test program and gives the tests thin
// helpers that work on them. SetUp fills the three globals, and cupsd(), client(), queueExists()
// and queuePpd() dereference g_cupsd unchecked, so they may run only between SetUp and TearDown.
// FakeLpadmin puts a logging shell script at lpadmin's place, and runInstaller starts the
// installer as a child process and collects its standard error.
std::unique_ptr<kovrel_testing::CupsdFixture> g_cupsd;
std::unique_ptr<kovrel_testing::TempDir> g_root;
std::string g_rootPath;

class QueueEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Every CUPS call and lpadmin of the process speaks to this scheduler.
        std::string error;
        g_cupsd = installer_testing::startScheduler(&error);
        // A failed ASSERT returns from SetUp, so the dereference of g_cupsd further down is not
        // reached with a null pointer.
        ASSERT_NE(g_cupsd, nullptr) << error;
        g_root = std::make_unique<kovrel_testing::TempDir>("addprinter-root");
        g_rootPath = g_root->path();
        ASSERT_TRUE(installer_testing::makeInstallerRoot(g_rootPath, *g_cupsd, {}, &error)) << error;
    }
    void TearDown() override
    {
        // The scheduler goes first, while the folder tree that was built for it still exists.
        g_cupsd.reset();
        g_root.reset();
    }
};

// The framework owns the environment object; the variable exists so that registration happens
// during static initialization, before the tests run.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QueueEnvironment);

}  // namespace

kovrel_testing::CupsdFixture& cupsd()
{
    return *g_cupsd;
}

const std::string& root()
{
    return g_rootPath;
}

std::string tablePpd(const std::string& fileName)
{
    return "/usr/share/cups/model/kovrel/" + fileName;
}

std::string builtPpd(const std::string& fileName)
{
    return std::string(ADDPRINTER_PPD_DIR) + "/" + fileName;
}

std::string client(const std::vector<std::string>& argv, int* status)
{
    return installer_testing::clientOutput(*g_cupsd, argv, status);
}

bool queueExists(const std::string& name)
{
    return installer_testing::queueExists(*g_cupsd, name);
}

std::string queuePpd(const std::string& name)
{
    return installer_testing::queuePpd(*g_cupsd, name);
}

std::string defaultChoice(const std::string& ppdText, const std::string& keyword)
{
    return installer_testing::defaultChoice(ppdText, keyword);
}

void removeQueue(const std::string& name)
{
    client({"lpadmin", "-x", name});
}

FakeLpadmin::FakeLpadmin(int status, bool realAfterwards)
    : m_place(kovrel::programPath(kovrel::Program::Lpadmin)), m_status(status), m_real(realAfterwards)
{
    write();
}

FakeLpadmin::~FakeLpadmin()
{
    // symlink() does not replace an existing file, so the script has to be removed first.
    unlink(m_place.c_str());
    symlink("/usr/sbin/lpadmin", m_place.c_str());
}

void FakeLpadmin::failFrom(int call, int status)
{
    m_failFrom = call;
    m_failStatus = status;
    write();
}

void FakeLpadmin::write()
{
    // Logging comes before any exit, so failing calls are recorded too. n counts the "--" lines
    // including this call's own, hence numbering from 1; an argument "--" is logged as "[--]" and
    // not counted.
    std::ostringstream body;
    body << "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$FAKE_DIR/argv\"; done\n"
         << "echo -- >> \"$FAKE_DIR/argv\"\n"
         << "n=$(grep -c -- '^--$' \"$FAKE_DIR/argv\")\n";
    // With failFrom(2, 1), call 1 passes this test and calls 2, 3 and so on exit with 1.
    if (m_failFrom > 0)
        body << "if [ \"$n\" -ge " << m_failFrom << " ]; then exit " << m_failStatus << "; fi\n";
    // exec replaces the shell, so the caller gets the real program's status and not m_status.
    if (m_real)
        body << "exec /usr/sbin/lpadmin \"$@\"\n";
    body << "exit " << m_status << "\n";
    m_stubs.add(kovrel::Program::Lpadmin, body.str());
}

std::vector<std::vector<std::string>> FakeLpadmin::calls() const
{
    // The last vector is the call being filled. "[-x]", "[q]", "--" gives {{-x, q}, {}}, and the
    // trailing empty one is dropped at the end; an empty log gives no calls.
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream in(kovrel_testing::readFile(m_stubs.folder() + "/argv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line == "--") {
            calls.emplace_back();
        } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            calls.back().push_back(line.substr(1, line.size() - 2));
        }
    }
    calls.pop_back();
    return calls;
}

int runInstaller(const std::vector<std::string>& args, std::string* err,
                 const std::map<std::string, std::string>& extraEnv)
{
    std::vector<std::string> argv{kovrel_testing::programPath("kv_addprinter")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& entry : extraEnv) {
        const char* old = getenv(entry.first.c_str());
        // "\x01" marks a variable that was unset, since an empty string is a valid old value.
        saved.emplace_back(entry.first, old != nullptr ? old : std::string("\x01"));
        setenv(entry.first.c_str(), entry.second.c_str(), 1);
    }
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    // Standard error only: the program writes its report there.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 leaves close-on-exec off on the copies, so only descriptors 1 and 2 outlive execv.
        dup2(p[1], 2);
        dup2(devnull, 1);
        execv(raw[0], raw.data());
        _exit(127);
    }
    close(devnull);
    // While the parent held this write end, read would never report the end of the output.
    close(p[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid, so a child with much output cannot block on a full pipe.
    while ((n = read(p[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (const auto& entry : saved) {
        if (entry.second == "\x01")
            unsetenv(entry.first.c_str());
        else
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
    }
    if (err != nullptr)
        *err = text;
    // A child killed by a signal gives -1; 127 can mean that execv failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace queue_testing
