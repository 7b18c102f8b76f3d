// The command-channel printer answers frames as its sites are set up, inside a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "aclsim/AclPrinterSim.h"
#include "netns/NetNamespace.h"
#include "testing/Waits.h"

using kovrel_testing::AclPrinterSim;
using Bytes = AclPrinterSim::Bytes;

namespace {

// Set once before the first test runs. The tests bind fixed ports on loopback addresses, so they
// skip themselves when the namespace could not be entered.
bool g_private = false;
std::string g_why;

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { g_private = kovrel_testing::enterNewNetworkNamespace(&g_why); }
};
// Registered during static initialisation, which lets the environment take effect without a main()
// of its own; GoogleTest takes ownership of the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// A frame without payload for the command code, typed out byte by byte.
Bytes frame(unsigned char high, unsigned char low)
{
    const std::string exit = "\x1b%-12345X";
    const std::string pjl = "@PJL ENTER LANGUAGE=ACL\r\n";
    Bytes f(exit.begin(), exit.end());
    f.insert(f.end(), pjl.begin(), pjl.end());
    // The command takes the third and fourth byte and the rest stays zero. With the 34 bytes
    // before it and the 9 after it, the frame reaches exactly the 59 bytes the simulator asks for.
    Bytes block{0x00, 0xAC, high, low, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), block.begin(), block.end());
    f.insert(f.end(), exit.begin(), exit.end());
    return f;
}

// Connects to 127.0.0.1:port, sends data and reads until the peer closes (or 1 s, scaled, of silence).
Bytes exchange(unsigned short port, const Bytes& data, bool* connected = nullptr)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (connected != nullptr)
        *connected = ok;
    Bytes out;
    if (ok) {
        send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        unsigned char buf[1024];
        ssize_t n = 0;
        // Waiting for readability bounds each recv, so a site that never closes ends the loop
        // after the silence limit instead of hanging the test.
        pollfd readable{fd, POLLIN, 0};
        while (kovrel_testing::waitForEvent("the simulator's reply", &readable, 1, 1000) &&
               (n = recv(fd, buf, sizeof buf, 0)) > 0)
            out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return out;
}

TEST(AclPrinterSim, AnswersSettingsAndOptionsAndOpensTheGatedPort)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    const std::string key = "k3y";
    AclPrinterSim sim(key);
    AclPrinterSim::Options options;
    AclPrinterSim::Site site;
    site.address = "127.0.0.1";
    site.options = 0x0102;
    site.texts = {"comm", "", "", "u", "a", "p"};
    AclPrinterSim::Site gated;
    gated.address = "127.0.0.2";
    gated.settingsAfterSlp = true;
    options.sites = {site, gated};
    options.controlPort = 7777;
    std::string why;
    ASSERT_TRUE(sim.start(options, &why)) << why;

    // The header echoes the command, then carries result 1 and length 256, both high byte first,
    // as 00 01 01 00.
    Bytes reply = exchange(9120, frame(0xFF, 0xA1));
    ASSERT_EQ(reply.size(), 16u + 256u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), (Bytes{0x00, 0xAC, 0xFF, 0xA1, 0x00, 0x01, 0x01, 0x00}));
    Bytes body(reply.begin() + 16, reply.end());
    // The header travels in clear and only the body is encrypted, so decryption starts after 16
    // bytes with a fresh key stream.
    AclPrinterSim::rc4(body, key);
    EXPECT_EQ(body[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&body[1])), "comm");
    // With 32-byte fields after the protocol byte, the fourth text starts at 1 + 3 * 32 = 97 and
    // the sixth at 161. The zero padding behind each text ends the string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&body[1 + 3 * 32])), "u");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&body[1 + 5 * 32])), "p");

    reply = exchange(9100, frame(0xFF, 0x95));
    // The options 0x0102 appear as 02 01, low byte first, and no body follows.
    EXPECT_EQ(reply, (Bytes{0x00, 0xAC, 0xFF, 0x95, 0x00, 0x01, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The gated site refuses 9120 until an SLP request was seen; "gate" shuts it again.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9120);
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
    // Returns only after the serving thread has handled the request, so the connect below needs no
    // retry.
    sim.slpSeen();
    // Each attempt takes a fresh socket, because the state of one whose connect failed is not
    // something to build on.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
    // The "ok" is sent after the listener is closed, so the next connect is refused without a
    // wait.
    EXPECT_TRUE(kovrel_testing::aclSimCommand("127.0.0.2", 7777, "gate"));
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
}

// Calls the static body builder directly; no simulator, thread or socket takes part.
TEST(AclPrinterSim, ShortAndLongBodies)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    AclPrinterSim::Site site;
    // 385 is the exact size of the wide layout, 1 + 6 * 64, so nothing is padded or cut at the
    // end.
    site.bodyLength = 385;
    site.texts = {std::string(70, 'c'), "", "", "", "", "p"};
    Bytes body = AclPrinterSim::settingsBody(site);
    ASSERT_EQ(body.size(), 385u);
    // Of the 70 characters 64 remain, in bytes 1 to 64; the second field begins at 65 and is not
    // overwritten.
    EXPECT_EQ(std::string(body.begin() + 1, body.begin() + 65), std::string(64, 'c')) << "field cut to 64 bytes";
    EXPECT_EQ(body[1 + 5 * 64], 'p');
    site.bodyLength = 100;
    EXPECT_EQ(AclPrinterSim::settingsBody(site).size(), 100u) << "a body shorter than its layout";
}

}  // namespace

// A slow site answers its frame only after its delay; other sites answer meanwhile.
TEST(AclPrinterSim, DelayedReplyLeavesAfterItsDelayWhileOthersAnswer)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    AclPrinterSim sim("k");
    AclPrinterSim::Options options;
    AclPrinterSim::Site slow;
    slow.address = "127.0.0.3";
    slow.options = 0x1200;
    // Long enough that the quick site's exchange fits inside it, however starved the test.
    const int delayMs = kovrel_testing::grownMs(700);
    slow.replyDelayMs = delayMs;
    AclPrinterSim::Site quick;
    quick.address = "127.0.0.1";
    // Both sites are served by the same thread, so a delay that blocked it would hold up the quick
    // site too.
    options.sites = {slow, quick};
    options.ports = {9100};
    std::string why;
    ASSERT_TRUE(sim.start(options, &why)) << why;

    // Taken before either site is asked, so both durations share one origin and the slow one
    // cannot come out shorter than the delay.
    const auto start = std::chrono::steady_clock::now();
    Bytes slowReply;
    std::chrono::steady_clock::duration slowTook{};
    // Atomic because the main thread polls it while the other runs. The reply and the duration are
    // plain variables, read only after the join.
    std::atomic<bool> asked{false};
    std::thread waiting([&] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9100);
        inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const Bytes f = frame(0xFF, 0x95);
            send(fd, f.data(), f.size(), MSG_NOSIGNAL);
            asked = true;
            unsigned char buf[64];
            ssize_t n = 0;
            pollfd readable{fd, POLLIN, 0};
            // The wait exceeds the delay by five seconds, so the silence before the reply does not
            // end the loop early.
            while (kovrel_testing::waitForEvent("the slow site's reply", &readable, 1, 5000 + delayMs) &&
                   (n = recv(fd, buf, sizeof buf, 0)) > 0)
                slowReply.insert(slowReply.end(), buf, buf + n);
        } else {
            // Set on failure as well; otherwise the main thread would wait for its full limit
            // before the test reports the missing reply.
            asked = true;
        }
        slowTook = std::chrono::steady_clock::now() - start;
        close(fd);
    });
    // The slow site has been asked (or could not be reached) before the quick one is.
    EXPECT_TRUE(kovrel_testing::waitForState("the slow site asked", [&] { return asked.load(); }));
    const Bytes quickReply = exchange(9100, frame(0xFF, 0x95));
    const auto quickTook = std::chrono::steady_clock::now() - start;
    // Must come before the checks, which read what the thread has written.
    waiting.join();
    EXPECT_EQ(quickReply.size(), 16u);
    EXPECT_LT(quickTook, slowTook) << "the quick site answered while the slow one waited";
    // The options 0x1200 leave as 00 12, low byte first; the delay changes when the reply is sent,
    // not its content.
    EXPECT_EQ(slowReply, (Bytes{0x00, 0xAC, 0xFF, 0x95, 0x00, 0x01, 0x00, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_GE(slowTook, std::chrono::milliseconds(delayMs));
}
