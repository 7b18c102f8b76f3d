// The real receiver against a hostile FTP client (kovrel_ftphostile from another address): after each case the
// receiver is up, greets the next client at once, kept its memory within a bound and still receives and processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/ScanLog.h"
#include "DocSupport.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "sandbox/Sandbox.h"
#include "testing/TestEnv.h"
#include "testing/Waits.h"

namespace {

using scansvr_test::Install;
using scansvr_test::running;

// What the receiver must do whatever a client did: greet a new client within this many milliseconds (scaled) of the
// time the test could run, and stay below this resident memory (it holds about 40 MiB at rest and some more while it
// processes pages).
constexpr long kGreetingBoundMs = 2000;
constexpr long kMemoryBoundMiB = 200;
// The receiver's time-outs run twenty times sooner (KOVREL_FTP_SECOND_MS; its second scaled and grown by the test's
// slowdown when the receiver starts, at most a real one), and it may open 1024 files, the usual limit of a desktop
// session.
int secondMs()
{
    static const int second = std::min(1000, kovrel_testing::grownMs(50));
    return second;
}
constexpr int kDescriptorLimit = 1024;
constexpr int kPort = 2121;
const char* const kHostileAddress = "127.0.0.2";

// A stopwatch on the time the test could run (testing/Waits.h).
using Took = kovrel_testing::RunnableTime;

// The process's resident memory in MiB; -1 when it cannot be read.
long residentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    }
    return -1;
}

// The highest resident memory of a process while the sampler lives.
class MemoryPeak {
public:
    explicit MemoryPeak(pid_t pid)
        : m_thread([this, pid]() {
            while (!m_stop) {
                const long now = residentMiB(pid);
                if (now > m_peak)
                    m_peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~MemoryPeak() { stop(); }

    long stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

// Milliseconds of the time the test could run a new client from 127.0.0.1 waits for the greeting; -1 when none comes
// within 30 s (scaled) of that time.
long greetingMs()
{
    Took took;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(kPort);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    char reply[4] = {};
    std::size_t got = 0;
    bool failed = connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 && errno != EINPROGRESS;
    kovrel_testing::waitForStateWith(
        "the greeting",
        [&] {
            const ssize_t n = recv(fd, reply + got, 3 - got, 0);
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
            failed = failed || n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
            return failed || got == 3;
        },
        30000,
        [fd] {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, kovrel_testing::kBlockingStepMs);
        });
    close(fd);
    return !failed && std::string(reply) == "220" ? took.runnableMs() : -1;
}

// One run of the hostile client from its own address: its output as it comes; it holds what it opened until its input
// ends.
class HostileRun : public scansvr_test::Background {
public:
    explicit HostileRun(const std::vector<std::string>& args)
        : Background(argvOf(args))
    {
    }

    // Reads output until the client holds its connections or has ended; at most timeoutMs (scaled).
    void waitHolding(int timeoutMs) { waitForOutput("holding yes\n", timeoutMs); }

private:
    static std::vector<std::string> argvOf(const std::vector<std::string>& args)
    {
        // The client waits for the receiver's word in the receiver's seconds (its longest idle limit is 300 of them,
        // a logged-in session's), and at least as long as 20 s of this test's running time now.
        const int holdMs = std::max(400 * secondMs(), kovrel_testing::grownMs(20000));
        std::vector<std::string> argv{kovrel_testing::programPath("kovrel_ftphostile"), "--bind", kHostileAddress,
                                      "--port", std::to_string(kPort), "--hold-ms", std::to_string(holdMs)};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

// The receiver, started once for the whole program (each case then leaves it as it found it).
class Receiver {
public:
    Receiver()
    {
        // Received pages are opened by the JPEG tool at its fixed path.
        m_install.linkBuiltJpegTool();
        m_pid = m_install.start(scansvr_test::User(), {"KOVREL_FTP_SECOND_MS=" + std::to_string(secondMs())},
                                kDescriptorLimit);
        m_ready = m_install.waitForLog("\tstartserver===>Leave\r\n", m_pid);
        m_page = m_install.root() + "/page.jpg";
        m_ready = m_ready && scansvr_test::makeJpeg(QString::fromStdString(m_page), 850, 1100, false, 100);
    }
    ~Receiver()
    {
        kill(m_pid, SIGTERM);
        scansvr_test::waitExit(m_pid);
    }

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    const Install& install() const { return m_install; }
    const std::string& page() const { return m_page; }
    std::string root() const { return m_install.home() + "/KovrelImages"; }

    QList<_tag_TLogInfo> records() const
    {
        QList<_tag_TLogInfo> list;
        ReadLogRecords(QString::fromStdString(m_install.data() + "/kzScanServerLog.log"), list);
        return list;
    }

    // An upload as a device makes it, from 127.0.0.1; true once it is received and its batch recorded (under
    // the name of the folder it went to, if any).
    bool uploadAndProcess(const std::string& name, std::string* out) const
    {
        if (kovrel_testing::runProgram({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(60), "-u",
                                        "admin:qorbez", "--ftp-create-dirs", "-T", m_page,
                                        "ftp://127.0.0.1:" + std::to_string(kPort) + "/" + name},
                                       out) != 0)
            return false;
        const QString batch = QString::fromStdString(name).section('/', 0, 0);
        bool recorded = false;
        kovrel_testing::waitForState("the batch " + name + " recorded", [&] {
            for (const _tag_TLogInfo& record : records())
                recorded = recorded || (record.strName == batch && record.nPageCount == 1);
            return recorded || !running(m_pid);
        }, 90000, 100);
        return recorded;
    }

private:
    Install m_install;
    pid_t m_pid = -1;
    bool m_ready = false;
    std::string m_page;
};

class HostileClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CI runs the suite as root, where the sandbox can be had; anywhere else the tests say they did not run.
        ASSERT_TRUE(kovrel_testing::inSandbox()) << kovrel_testing::sandboxFailure();
        scansvr_test::ensureApp();
        if (!s_receiver)
            s_receiver = std::make_unique<Receiver>();
        ASSERT_TRUE(s_receiver->ready()) << s_receiver->install().output(0);
        ASSERT_TRUE(running(s_receiver->pid())) << s_receiver->install().output(0);
    }

    static void TearDownTestSuite() { s_receiver.reset(); }

    static std::unique_ptr<Receiver> s_receiver;
};

std::unique_ptr<Receiver> HostileClientTest::s_receiver;

struct HostileCase {
    const char* name;
    std::vector<std::string> args;
    // Lines the client must print (in this order, among others).
    std::vector<std::string> expected;
    // The client's batch counts as failed: a failure record comes before the next upload's.
    bool failedBatch;
};

std::string fileOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(HostileClientTest, EveryCaseLeavesTheReceiverServing)
{
    const std::string page = s_receiver->page();
    const HostileCase cases[] = {
        // 8 MB of short command lines at once, no login, no reply read.
        {"command burst", {"burst", "8000000"}, {"sent "}, false},
        // 40 MB of commands whose replies the client never reads, in pieces the receiver takes as they come.
        {"unread replies", {"burst", "40000000", "1"}, {"sent "}, false},
        // 300 MB on the control connection while an upload is held open: the session is closed with a reply.
        {"control flood during an upload", {"control-flood", "300000000"}, {"reply 421"}, true},
        // 1,100 connections from one host that never log in: some are turned away, none goes unanswered.
        {"idle connections from one host", {"idle-flood", "1100"}, {"greeted ", "refused ", "silent 0\n"}, false},
        // Sessions that go quiet are closed with a reply, before their login (after 60 s) and after it (300 s).
        {"idle sessions", {"idle-sessions"}, {"before-login 421 closed ", "after-login 421 closed "}, false},
        // An upload whose data connection goes quiet ends with a reply and fails.
        {"stalled upload", {"stalled-upload"}, {"reply 426 "}, true},
        // A third of a JPEG, then the data connection is reset and the control connection after it.
        {"cut upload, data reset first", {"cut-upload", page, "cut1.jpg", "data-first"}, {"sent "}, true},
        // The same with the control connection reset first.
        {"cut upload, control reset first", {"cut-upload", page, "cut2.jpg", "control-first"}, {"sent "}, true},
        // Wrong passwords are answered a second apart, and the third ends the session.
        {"password guesses", {"login-guess", "4"}, {"replies 530,530,530,closed"}, false},
        // ABOR in the middle of an upload (as urgent data, as some clients send it, or plain), answered at once; then
        // both connections reset, the control connection first.
        {"ABOR, then the client goes", {"abort-upload", page, "abor1.jpg", "urgent"}, {"sent ", "abor 426,226"}, true},
        {"plain ABOR, then the client goes", {"abort-upload", page, "abor2.jpg", "plain"}, {"sent ", "abor 426,226"},
         true},
        // The same name uploaded again and again.
        {"same-name uploads", {"same-name", "30", page, "same.jpg"}, {"stored 30 of 30"}, false},
    };
    int row = 0;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = s_receiver->records().size();
        MemoryPeak memory(s_receiver->pid());
        HostileRun run(c.args);
        Took caseTook;
        run.waitHolding(120000);
        // The next client is greeted at once, while the hostile one still holds what it opened.
        const long greeting = greetingMs();
        const long caseMs = caseTook.runnableMs();
        const std::string& out = run.finish();
        // A failed batch is recorded as soon as the client has gone (a bound far above that, far below any wait).
        Took gone;
        long recordMs = -1;
        if (c.failedBatch) {
            EXPECT_TRUE(kovrel_testing::waitForState("the failed batch recorded",
                                                     [&] { return s_receiver->records().size() > before; }, 60000));
            recordMs = gone.runnableMs();
            EXPECT_LT(recordMs, kovrel_testing::scaledMs(5000));
        }
        size_t at = 0;
        for (const std::string& line : c.expected) {
            at = out.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in:\n" << out;
        }
        EXPECT_GE(greeting, 0);
        EXPECT_LE(greeting, kovrel_testing::scaledMs(kGreetingBoundMs)) << "after " << caseMs << " ms of the case";
        ASSERT_TRUE(running(s_receiver->pid())) << s_receiver->install().output(0);

        // A device's upload that follows is received and processed.
        const std::string name = "normal" + std::to_string(++row) + ".jpg";
        std::string curlOut;
        EXPECT_TRUE(s_receiver->uploadAndProcess(name, &curlOut)) << curlOut;
        const long peak = memory.stop();
        EXPECT_LE(peak, kMemoryBoundMiB);
        // A failed batch gives one failure record, never two.
        const QList<_tag_TLogInfo> records = s_receiver->records();
        int failures = 0;
        for (int i = before; i < records.size(); ++i)
            failures += records[i].strName.isEmpty() && records[i].nFileSize == 0 ? 1 : 0;
        EXPECT_EQ(failures, c.failedBatch ? 1 : 0);
        std::string said = out;
        std::replace(said.begin(), said.end(), '\n', ';');
        std::printf("[ case ] %-32s greeting %ld ms, peak %ld MiB, %ld ms, failure record %ld ms after; client: %s\n",
                    c.name, greeting, peak, caseMs, recordMs, said.c_str());
    }
    // Nothing of the cut uploads arrived, nor was announced; what the same-name uploads stored is whole.
    struct stat st;
    for (const char* cut : {"/cut1.jpg", "/cut2.jpg"}) {
        EXPECT_NE(stat((s_receiver->root() + cut).c_str(), &st), 0) << cut;
        EXPECT_EQ(s_receiver->install().log().find("OnUpdateFinished, the name " + s_receiver->root() + cut),
                  std::string::npos)
            << cut;
    }
    EXPECT_EQ(fileOf(s_receiver->root() + "/same.jpg"), fileOf(page));
}

// Eight hosts hold as many connections as they can without logging in and keep them busy with NOOP; a device that
// comes to upload is served at once, within the login deadline, and the hosts' sessions end at that deadline.
TEST_F(HostileClientTest, ADeviceIsServedWhileHostsHoldConnectionsWithoutLogin)
{
    HostileRun run({"noop-flood", "8", "16", "100"});
    run.waitHolding(30000);
    // The hosts have taken every place they can: each connection was greeted or turned away.
    ASSERT_TRUE(run.waitForOutput("settled yes\n", 30000));
    Took upload;
    std::string out;
    const int status = kovrel_testing::runProgram({"curl", "-sS", "--max-time", kovrel_testing::grownSecondsArg(30),
                                                   "-u", "admin:qorbez", "-T", s_receiver->page(),
                                                   "ftp://127.0.0.1:" + std::to_string(kPort) + "/flooded.jpg"},
                                                  &out);
    const long uploadMs = upload.runnableMs();
    // Sessions without login end kLoginSeconds (60) after their connection.
    EXPECT_TRUE(run.waitForOutput("first-greeted-gone yes\n", 60000));
    const std::string said = run.finish();
    EXPECT_EQ(status, 0) << out;
    EXPECT_LE(uploadMs, 60 * secondMs()) << out;
    EXPECT_NE(said.find("greeted "), std::string::npos) << said;
    const size_t ended = said.find("ended ");
    ASSERT_NE(ended, std::string::npos) << said;
    EXPECT_GT(std::atol(said.c_str() + ended + 6), 0) << said;
    struct stat st;
    EXPECT_EQ(stat((s_receiver->root() + "/flooded.jpg").c_str(), &st), 0);
    std::printf("[ case ] noop flood: device's upload %ld ms; client: %s\n", uploadMs, said.c_str());
}

// The addresses prefix + 1, 2, ... count (hexadecimal), comma-separated, each with the suffix (a link: "%lo").
std::string addressRange(const std::string& prefix, int count, const std::string& suffix = "")
{
    std::string list;
    for (int i = 1; i <= count; ++i) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(i));
        list += (list.empty() ? "" : ",") + prefix + hex + suffix;
    }
    return list;
}

// Puts the IPv6 addresses prefix + 1 ... count on lo (with their /64), as far as they are not there already.
::testing::AssertionResult addAddresses(const std::string& prefix, int count)
{
    for (int i = 1; i <= count; ++i) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(i));
        std::string out;
        const int status = kovrel_testing::runProgram(
            {"ip", "-6", "addr", "replace", prefix + hex + "/64", "dev", "lo", "nodad"}, &out);
        if (status != 0)
            return ::testing::AssertionFailure() << prefix << hex << ": " << out;
    }
    return ::testing::AssertionSuccess();
}

// Hosts with many addresses, 80 IPv4 addresses and 80 IPv6 addresses of one /64, hold a session that never logs in
// from each address and open it again at once whenever the receiver ends it. A device that connects and logs in at
// once (taking up to 20 ms before each of its commands) is served every time, and its uploads arrive, while the
// hosts churn through the places.
TEST_F(HostileClientTest, ADeviceIsServedWhileManyAddressesFlood)
{
    constexpr int kAddresses = 80;
    constexpr int kDeviceLogins = 10;
    const std::string prefix = "fd6b:7672::";
    std::string out;
    ASSERT_TRUE(addAddresses(prefix, kAddresses));
    HostileRun flood({"address-flood", std::to_string(kAddresses), prefix, std::to_string(kAddresses)});
    flood.waitHolding(30000);
    // The hosts have taken every place they can and churn: every address has had its first answer.
    ASSERT_TRUE(flood.waitForOutput("settled yes\n", 30000));
    std::string device;
    kovrel_testing::runProgram({kovrel_testing::programPath("kovrel_ftphostile"), "--port", std::to_string(kPort),
                                "device-logins", std::to_string(kDeviceLogins), "20"},
                               &device);
    int uploads = 0;
    std::string failures;
    for (int i = 0; i < 3; ++i) {
        if (kovrel_testing::runProgram({"curl", "-sS", "-v", "--max-time", kovrel_testing::grownSecondsArg(10), "-u",
                                        "admin:qorbez", "-T", s_receiver->page(),
                                        "ftp://127.0.0.1:" + std::to_string(kPort) + "/device" + std::to_string(i) +
                                            ".jpg"},
                                       &out) == 0)
            ++uploads;
        else
            failures += out;
    }
    const std::string said = flood.finish();
    EXPECT_NE(device.find("served " + std::to_string(kDeviceLogins) + " of " + std::to_string(kDeviceLogins)),
              std::string::npos)
        << device;
    EXPECT_EQ(uploads, 3) << failures;
    // The hosts did hold places and lost them to others: the flood was on.
    const size_t greeted = said.find("greeted ");
    const size_t ended = said.find("ended ");
    ASSERT_NE(greeted, std::string::npos) << said;
    ASSERT_NE(ended, std::string::npos) << said;
    EXPECT_GE(std::atol(said.c_str() + greeted + 8), 64) << said;
    EXPECT_GT(std::atol(said.c_str() + ended + 6), 0) << said;
    std::string line = device + said;
    std::replace(line.begin(), line.end(), '\n', ';');
    std::printf("[ case ] address flood: %d of 3 uploads; device and flood: %s\n", uploads, line.c_str());
}

// The number the client printed after "key "; -1 when it printed none.
long countIn(const std::string& said, const std::string& key)
{
    const size_t at = said.find(key + " ");
    return at == std::string::npos ? -1 : std::atol(said.c_str() + at + key.size() + 1);
}

// What a device that connects and logs in at once saw while a session flood held what it could, and what the flood
// said.
struct FloodRound {
    std::string device;
    std::string flood;
};

// The hostile client's session-flood (mode, addresses, sessions per address, period) runs while a device logs in
// count times, taking up to thinkMs before its USER and its PASS. Expects every login of the device served.
FloodRound deviceDuringFlood(const std::string& what, const std::vector<std::string>& flood, int count, int thinkMs)
{
    std::vector<std::string> args{"session-flood"};
    args.insert(args.end(), flood.begin(), flood.end());
    HostileRun run(args);
    run.waitHolding(30000);
    FloodRound round;
    kovrel_testing::runProgram({kovrel_testing::programPath("kovrel_ftphostile"), "--port", std::to_string(kPort),
                                "device-logins", std::to_string(count), std::to_string(thinkMs)},
                               &round.device);
    round.flood = run.finish();
    const std::string served = std::to_string(count);
    EXPECT_NE(round.device.find("served " + served + " of " + served), std::string::npos) << round.device;
    std::string line = round.device + round.flood;
    std::replace(line.begin(), line.end(), '\n', ';');
    std::printf("[ case ] %s: %s\n", what.c_str(), line.c_str());
    return round;
}

// Hosts that send USER at once on 8 connections each and never a password, and close them all and open them again
// every 4 s (the receiver's seconds): from 8 IPv4 addresses, and from 8 link-local addresses of one link. Each round
// they hold every place they can within the login's grace. A device that connects and logs in at once is served every
// time (its 10 logins take about five of the flood's rounds): one login of a host has the grace at a time, and a
// host whose logins never come has it no more.
TEST_F(HostileClientTest, ADeviceIsServedWhileHostsKeepSendingUser)
{
    ASSERT_TRUE(addAddresses("fe80::", 8));
    struct Case {
        const char* what;
        std::string addresses;
        // The places the flood can hold in one round.
        int places;
    };
    const Case cases[] = {
        {"8 IPv4 addresses", "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9", 64},
        {"8 link-local addresses of one link", addressRange("fe80::", 8, "%lo"), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FloodRound round = deviceDuringFlood(std::string("USER flood from ") + c.what,
                                                   {"user", c.addresses, "8", std::to_string(4 * secondMs())}, 10,
                                                   2 * secondMs());
        // The flood was on: it held its places round after round.
        EXPECT_GE(countIn(round.flood, "greeted"), 2 * c.places) << round.flood;
    }
}

// The addresses prefix + 1 ... count (hexadecimal) + suffix, each in a /64 of its own, put on lo; comma-separated.
std::string addressesInOwn64s(const std::string& prefix, int count, const std::string& suffix)
{
    std::string list;
    for (int i = 1; i <= count; ++i) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(i));
        const std::string address = prefix + hex + suffix;
        std::string out;
        if (kovrel_testing::runProgram({"ip", "-6", "addr", "replace", address + "/64", "dev", "lo", "nodad"}, &out) !=
            0) {
            ADD_FAILURE() << address << ": " << out;
            return std::string();
        }
        list += (list.empty() ? "" : ",") + address;
    }
    return list;
}

// Hosts that know the device login (it is on the device's page) hold sessions that log in and send NOOP now and then:
// 16 from each of 8 addresses of one IPv6 /64, from each of 4, 8 or 16 IPv4 addresses, from each of 16 /64s of one
// /48, or both. A device that connects and logs in at once is served every time: one host holds no more than 8
// logged-in sessions, all hosts together leave room for sessions that wait for their login, and a login finds a
// logged-in place, taken from a host that holds more.
TEST_F(HostileClientTest, ADeviceIsServedWhileHostsHoldLoggedInSessions)
{
    ASSERT_TRUE(addAddresses("fd6b:7673::", 8));
    const std::string fourIpv4 = "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5";
    const std::string eightIpv4 = fourIpv4 + ",127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9";
    const std::string sixteen64s = addressesInOwn64s("fd6b:7674:0:", 16, "::1");
    ASSERT_FALSE(sixteen64s.empty());
    const std::pair<const char*, std::string> cases[] = {
        {"8 addresses of one /64", addressRange("fd6b:7673::", 8)},
        {"4 IPv4 addresses", fourIpv4},
        {"8 IPv4 addresses", eightIpv4},
        {"both at once", addressRange("fd6b:7673::", 8) + "," + fourIpv4},
        {"16 IPv4 addresses", eightIpv4 + ",127.0.0.10,127.0.0.11,127.0.0.12,127.0.0.13,127.0.0.14,127.0.0.15,"
                                          "127.0.0.16,127.0.0.17"},
        {"16 /64s of one /48", sixteen64s},
    };
    for (const auto& [what, addresses] : cases) {
        SCOPED_TRACE(what);
        const FloodRound round = deviceDuringFlood(std::string("logged-in flood from ") + what,
                                                   {"login", addresses, "16", std::to_string(20 * secondMs())}, 10, 20);
        // The flood was on: its hosts held as many logged-in sessions as one host may.
        EXPECT_GE(countIn(round.flood, "logged-in"), 8) << round.flood;
    }
}

// A host with many IPv4 addresses (1,100) sends USER on one connection from each and never a password, and closes
// them all and opens them again every 2 of the receiver's seconds: more hosts than the receiver remembers at once
// when they spend their grace, coming back well within the time they are remembered for. A device that connects and
// logs in at once is served every time: no host gets a grace again within that time, and however many fresh hosts
// send USER, graces are left out for some of their sessions, whose places a device may take.
TEST_F(HostileClientTest, ADeviceIsServedWhileAUserFloodRotatesOverManyAddresses)
{
    constexpr int kAddresses = 1100;
    std::string addresses;
    for (int i = 0; i < kAddresses; ++i)
        addresses += (addresses.empty() ? "" : ",") + std::string("127.0.") + std::to_string(1 + i / 250) + "." +
                     std::to_string(1 + i % 250);
    const FloodRound round = deviceDuringFlood("USER flood over 1,100 addresses",
                                               {"user", addresses, "1", std::to_string(2 * secondMs())}, 20,
                                               2 * secondMs());
    // The flood was on: it held every place it could, round after round.
    EXPECT_GE(countIn(round.flood, "greeted"), 2 * kAddresses) << round.flood;
}

// Received scans, the root folder made for them and the folders a device makes are the user's alone.
TEST_F(HostileClientTest, ReceivedScansArePrivate)
{
    std::string out;
    ASSERT_TRUE(s_receiver->uploadAndProcess("Private/inside.jpg", &out)) << out;
    struct Entry {
        std::string path;
        mode_t mode;
    };
    const std::string root = s_receiver->root();
    for (const Entry& e : {Entry{root, 0700}, Entry{root + "/Private", 0700}, Entry{root + "/Private/inside.jpg", 0600},
                           Entry{root + "/normal1.jpg", 0600}}) {
        struct stat st;
        ASSERT_EQ(stat(e.path.c_str(), &st), 0) << e.path;
        EXPECT_EQ(st.st_mode & 0777, e.mode) << e.path;
    }
}

}  // namespace
