// The SLP responder answers, logs and decides per request, inside a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netns/NetNamespace.h"
#include "slpresponder/SlpResponder.h"
#include "testing/TempDir.h"

using kovrel_testing::SlpResponder;

namespace {

bool g_private = false;
std::string g_why;

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { g_private = kovrel_testing::enterNewNetworkNamespace(&g_why); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// Sends one datagram to 127.0.0.1:427 and collects the answers that come within 300 ms.
std::vector<SlpResponder::Bytes> ask(const std::string& request)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct timeval tv = {0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(427);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::vector<SlpResponder::Bytes> answers;
    for (;;) {
        unsigned char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            break;
        answers.emplace_back(buf, buf + n);
    }
    close(fd);
    return answers;
}

TEST(SlpResponder, AnswersLogsAndDecidesPerRequest)
{
    if (!g_private)
        GTEST_SKIP() << "no private network namespace: " << g_why;
    kovrel_testing::TempDir dir("slp-responder");
    SlpResponder::Options options;
    SlpResponder::Bytes longReply = SlpResponder::attributeReply("(printer-name=P1)", 100);
    options.replies = {{'a', 'b'}, longReply};
    options.logFile = dir.file("requests.log");
    int seen = 0;
    options.onRequest = [&seen](const SlpResponder::Request&) { ++seen; };
    SlpResponder responder;
    std::string why;
    ASSERT_TRUE(responder.start(options, &why)) << why;

    std::vector<SlpResponder::Bytes> answers = ask("hello");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (SlpResponder::Bytes{'a', 'b'}));
    ASSERT_EQ(answers[1].size(), 100u);
    EXPECT_EQ(answers[1][1], 7) << "attribute reply";
    EXPECT_EQ(answers[1][19], 17) << "attribute list length";
    EXPECT_EQ(std::string(answers[1].begin() + 20, answers[1].begin() + 37), "(printer-name=P1)");
    EXPECT_EQ(answers[1][37], 0) << "padding";
    responder.stop();
    EXPECT_EQ(seen, 1);

    std::vector<SlpResponder::Request> logged = kovrel_testing::readSlpRequestLog(options.logFile);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].family, 4);
    EXPECT_EQ(logged[0].destination, "127.0.0.1");
    EXPECT_EQ(logged[0].source, "127.0.0.1");
    EXPECT_EQ(std::string(logged[0].bytes.begin(), logged[0].bytes.end()), "hello");
    EXPECT_EQ(responder.requests().size(), 1u);

    // An answer function decides per request.
    SlpResponder::Options decided;
    decided.answer = [](const SlpResponder::Request& r) {
        return std::vector<SlpResponder::Bytes>(r.bytes.size() == 1 ? 0 : 1, r.bytes);
    };
    SlpResponder echo;
    ASSERT_TRUE(echo.start(decided, &why)) << why;
    EXPECT_TRUE(ask("x").empty());
    ASSERT_EQ(ask("xy").size(), 1u);
}

}  // namespace
