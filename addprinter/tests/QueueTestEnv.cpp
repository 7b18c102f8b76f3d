// The private world of the queue tests: one cupsd, its client environment and a KOVREL_ROOT.
#include "QueueTestEnv.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "testing/TestEnv.h"

namespace queue_testing {
namespace {

std::unique_ptr<kovrel_testing::CupsdFixture> g_cupsd;
std::unique_ptr<kovrel_testing::TempDir> g_root;
std::string g_rootPath;

class QueueEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_cupsd = std::make_unique<kovrel_testing::CupsdFixture>();
        g_cupsd->addFilter("rastertokovrel", kovrel_testing::programPath("rastertokovrel"));
        std::string error;
        ASSERT_TRUE(g_cupsd->start(&error)) << error;
        // Every CUPS call and lpadmin of the process speaks to this scheduler.
        for (const auto& entry : g_cupsd->clientEnv()) {
            if (entry.first != "PATH")
                setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
        setenv("CUPS_SERVERROOT", g_cupsd->serverRoot().c_str(), 1);
        const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", ("/usr/sbin:/usr/bin:/sbin:/bin:" + path).c_str(), 1);

        g_root = std::make_unique<kovrel_testing::TempDir>("addprinter-root");
        g_rootPath = g_root->path();
        ASSERT_EQ(kovrel_testing::runProgram({"mkdir", "-p", g_rootPath + "/usr/share/cups/model", g_rootPath + "/etc/cups"}), 0);
        ASSERT_EQ(symlink(ADDPRINTER_PPD_DIR, (g_rootPath + "/usr/share/cups/model/kovrel").c_str()), 0);
        ASSERT_EQ(symlink((g_cupsd->serverRoot() + "/ppd").c_str(), (g_rootPath + "/etc/cups/ppd").c_str()), 0);
        setenv("KOVREL_ROOT", g_rootPath.c_str(), 1);
    }
    void TearDown() override
    {
        g_cupsd.reset();
        g_root.reset();
    }
};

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
    std::string out;
    const int rc = g_cupsd->run(argv, &out);
    if (status != nullptr)
        *status = rc;
    return out;
}

bool queueExists(const std::string& name)
{
    int status = -1;
    client({"lpstat", "-v", name}, &status);
    return status == 0;
}

std::string queuePpd(const std::string& name)
{
    return kovrel_testing::readFile(g_cupsd->serverRoot() + "/ppd/" + name + ".ppd");
}

std::string defaultChoice(const std::string& ppdText, const std::string& keyword)
{
    const std::string key = "*Default" + keyword + ": ";
    const size_t at = ppdText.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t end = ppdText.find_first_of("\r\n", at);
    return ppdText.substr(at + key.size(), end - at - key.size());
}

void removeQueue(const std::string& name)
{
    client({"lpadmin", "-x", name});
}

FakeLpadmin::FakeLpadmin(int status, bool realAfterwards) : m_status(status), m_real(realAfterwards)
{
    write();
}

void FakeLpadmin::failFrom(int call, int status)
{
    m_failFrom = call;
    m_failStatus = status;
    write();
}

void FakeLpadmin::write()
{
    std::ostringstream body;
    body << "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$FAKE_DIR/argv\"; done\n"
         << "echo -- >> \"$FAKE_DIR/argv\"\n"
         << "n=$(grep -c -- '^--$' \"$FAKE_DIR/argv\")\n";
    if (m_failFrom > 0)
        body << "if [ \"$n\" -ge " << m_failFrom << " ]; then exit " << m_failStatus << "; fi\n";
    if (m_real)
        body << "exec /usr/sbin/lpadmin \"$@\"\n";
    body << "exit " << m_status << "\n";
    m_stubs.add("lpadmin", body.str());
}

std::vector<std::vector<std::string>> FakeLpadmin::calls() const
{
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
        dup2(p[1], 2);
        dup2(devnull, 1);
        execv(raw[0], raw.data());
        _exit(127);
    }
    close(devnull);
    close(p[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace queue_testing
