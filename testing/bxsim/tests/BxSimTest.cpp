// The simulator records requests byte for byte and plays its scripted replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "bxsim/BxSim.h"
#include "testing/Waits.h"

using namespace bxsim;

namespace {

// Sends raw bytes to the simulator and reads until it closes (at most 10 s).
std::string roundTrip(std::uint16_t port, const std::string& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        // Handed back in place of a reply, so the caller's comparison fails and can show the
        // reason.
        return "connect failed";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    // Only a poll that found nothing adds to waited, 100 ms at a time, and data does not reset it.
    // The limit is therefore 100 idle polls in total, and a reply that keeps arriving may take
    // longer than 10 s.
    for (int waited = 0; waited < 10000;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 0) {
            waited += 100;
            continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A close and an error both end the reading, and what came before is still returned. The
        // test of a reply cut short depends on that.
        if (n <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// Builds a SOAP call whose Content-Length is taken from the body, so callers need not count. The
// part of SoapAction after '#' is what the tests find again as the operation's name, in the
// scripts and in the records.
std::string soap(const std::string& action, const std::string& body)
{
    return "POST /ssm/Management/Anonymous/Job HTTP/1.1\r\nSoapAction: \"http://x/y#" + action +
           "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\nHost: 127.0.0.1\r\n\r\n" + body;
}

}  // namespace

TEST(BxSim, RecordsRequestsAndAnswersAsTheDevice)
{
    BxSim sim;
    sim.addMailBox(200, "kovrel");
    // The "3" is the page count that the listing must give back in sss:Pages, and the last value
    // is the content that the GET below must return.
    sim.setFiles(200, {StoredFile{"doc1", "image/tiff", "Color", "3", "", "TIFFDATA"}});
    // Port 0 lets the system pick a free port, so simulators can run side by side. The real number
    // is known only after the start, from sim.port().
    ASSERT_TRUE(sim.start("127.0.0.1", 0));

    const std::string listing = "PROPFIND /dav/box-200 HTTP/1.1\r\nDepth: 1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string reply = roundTrip(sim.port(), listing);
    // rfind with position 0 can match only at the very start, so this asks whether the reply
    // begins with the status line.
    EXPECT_EQ(reply.rfind("HTTP/1.1 207", 0), 0u) << reply;
    EXPECT_NE(reply.find("<d:href>/dav/box-200/doc1</d:href>"), std::string::npos);
    EXPECT_NE(reply.find("<sss:Pages>3</sss:Pages>"), std::string::npos);

    const std::string get = "GET /dav/box-200/doc1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The blank line is part of the text searched for, which ties the data to the start of the
    // body.
    EXPECT_NE(roundTrip(sim.port(), get).find("\r\n\r\nTIFFDATA"), std::string::npos);

    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw, listing);
    EXPECT_EQ(requests[0].op, "PROPFIND");
    // The request spelled it "Depth", so this also checks that header names are looked up without
    // regard to case.
    EXPECT_EQ(requests[0].field("depth"), "1");
    EXPECT_EQ(requests[1].op, "GET");
}

// Each operation is called twice. The first call takes the scripted reply; the second finds none
// left and gets the device's own answer.
TEST(BxSim, ScriptedRepliesAreUsedOnceEach)
{
    BxSim sim;
    Reply refused;
    refused.status = 500;
    refused.subcode = "flt:UsePlaten";
    refused.interim100 = true;
    sim.script("ExecuteJobTemplate", refused);
    Reply cut;
    cut.hasBody = true;
    cut.body = std::string(1000, 'x');
    cut.delivery = Delivery::Cut;
    // The header still promises 1000 bytes but only 10 are sent before the close, so a client can
    // tell that the body is short only by comparing it with Content-Length.
    cut.cutAfter = 10;
    sim.script("GetJobList", cut);
    ASSERT_TRUE(sim.start("127.0.0.1", 0));

    const std::string body = "<jt:BoxIdentifier>200</jt:BoxIdentifier>";
    std::string reply = roundTrip(sim.port(), soap("ExecuteJobTemplate", body));
    // The interim reply has its own blank line and comes before the real status. A client that
    // took the first header block for the answer would miss the 500.
    EXPECT_EQ(reply.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500", 0), 0u) << reply;
    EXPECT_NE(reply.find("<env:Value>flt:UsePlaten</env:Value>"), std::string::npos);
    reply = roundTrip(sim.port(), soap("ExecuteJobTemplate", body));
    EXPECT_NE(reply.find("<JobID>J1</JobID>"), std::string::npos) << reply;

    reply = roundTrip(sim.port(), soap("GetJobList", "<JobID>J1</JobID>"));
    EXPECT_NE(reply.find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), std::string(10, 'x'));
    reply = roundTrip(sim.port(), soap("GetJobList", "<JobID>J1</JobID>"));
    EXPECT_NE(reply.find("<Status>completed</Status>"), std::string::npos) << reply;
    // The record holds the requests in the order they came, whether a script or the device itself
    // answered them.
    EXPECT_EQ(sim.ops(), (std::vector<std::string>{"ExecuteJobTemplate", "ExecuteJobTemplate", "GetJobList",
                                                   "GetJobList"}));
}

TEST(BxSim, GeneratedFilesFollowThePattern)
{
    BxSim sim;
    sim.addMailBox(200, "kovrel");
    StoredFile big;
    big.name = "big";
    big.generatedSize = 300000;
    sim.setFiles(200, {big});
    Reply slow;
    // This reply sets neither a body nor a size, so it changes only the delivery: the 300000 bytes
    // still come from the stored file, in three pieces of 100000 with pauses of 50 ms.
    slow.delivery = Delivery::Trickle;
    slow.chunk = 100000;
    slow.pauseMs = 50;
    sim.script("GET", slow);
    ASSERT_TRUE(sim.start("127.0.0.1", 0));
    const std::string reply = roundTrip(sim.port(), "GET /dav/box-200/big HTTP/1.1\r\n\r\n");
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    ASSERT_EQ(body.size(), 300000u);
    // Checks 308 bytes spread over all three pieces, so a pattern that started afresh at a piece's
    // border would show. 977 is prime, which keeps the samples from falling on the same place in
    // each block of a round size.
    for (std::size_t i = 0; i < body.size(); i += 977)
        ASSERT_EQ(static_cast<unsigned char>(body[i]), patternByte(i)) << i;
}

TEST(BxSim, HostileDeliveries)
{
    struct Case {
        const char* name;
        Reply reply;
        std::string expected;  // the whole reply as it arrives
        int atLeastMs;         // how long it must take to arrive
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
    Reply text;
    text.hasBody = true;
    text.body = "0123456789";
    Reply chunked = text;
    chunked.chunked = true;
    // Ten bytes in chunks of 4 go out as 4, 4 and 2, then the empty chunk that ends the body.
    // Transfer-Encoding stands in the header in place of Content-Length.
    chunked.chunk = 4;
    Reply interims = text;
    // Two interim replies with a pause of 100 ms for each give the 200 ms that the case below
    // demands as its least time.
    interims.interims = 2;
    interims.interimPauseMs = 100;
    Reply generated;
    generated.generatedSize = 5;
    std::string pattern;
    for (int i = 0; i < 5; ++i)
        pattern += static_cast<char>(patternByte(i));
    const std::string plain = head + "Content-Length: 10\r\nConnection: close\r\n\r\n0123456789";
    const Case cases[] = {
        {"chunks of 4 bytes", chunked,
         head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n",
         0},
        {"two interim replies", interims, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" + plain, 200},
        {"generated body", generated, head + "Content-Length: 5\r\nConnection: close\r\n\r\n" + pattern, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case, so no script or record carries over from the one before.
        BxSim sim;
        sim.script("GetJobList", c.reply);
        ASSERT_TRUE(sim.start("127.0.0.1", 0));
        // Taken before the connection is made, so the time covers the whole exchange. Only a lower
        // bound is checked, because a loaded machine may take longer.
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(roundTrip(sim.port(), soap("GetJobList", "<JobID>J1</JobID>")), c.expected);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(c.atLeastMs));
    }
}

TEST(BxSim, ItsRecordOfAReplyShowsEachWriteAndAClientThatLeft)
{
    BxSim sim;
    Reply trickle;
    trickle.hasBody = true;
    trickle.body = "0123456789";
    trickle.delivery = Delivery::Trickle;
    // Ten bytes in pieces of 4 make three writes, and the header makes a fourth: the count
    // expected of the first record below.
    trickle.chunk = 4;
    trickle.pauseMs = 100;
    sim.script("GetJobList", trickle);
    Reply drip;
    // A mebibyte sent one byte at a time with 10 ms between bytes would take almost three hours,
    // so this reply can end within the test only because its client leaves. It is scripted second
    // for the same operation, so the second GetJobList gets it.
    drip.generatedSize = 1u << 20;
    drip.delivery = Delivery::Trickle;
    drip.chunk = 1;
    drip.pauseMs = 10;
    sim.script("GetJobList", drip);
    ASSERT_TRUE(sim.start("127.0.0.1", 0));

    // A whole trickled reply: the header and three pieces, at least one pause apart.
    const std::string whole = roundTrip(sim.port(), soap("GetJobList", "<JobID>J1</JobID>"));
    EXPECT_EQ(whole.substr(whole.size() - 10), "0123456789");
    // A client that reads a few drips and leaves.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(sim.port());
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const std::string request = soap("GetJobList", "<JobID>J1</JobID>");
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    // Reads until the header, its blank line of 4 characters and 3 bytes of body are there. At one
    // byte a write, that means at least four writes, which the second record is checked for. The
    // npos test comes first because the sum means nothing without a header end.
    while (got.find("\r\n\r\n") == std::string::npos || got.size() < got.find("\r\n\r\n") + 4 + 3) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The device's own reply to another operation.
    EXPECT_NE(roundTrip(sim.port(), soap("GetAttribute", "")).find("200 OK"), std::string::npos);

    std::vector<ReplyRecord> replies;
    // The simulator may still be finishing its records after the client has closed, so the checks
    // wait until all three are marked as ended. The lambda fills replies by reference, which
    // leaves the snapshot that passed for the lines below.
    ASSERT_TRUE(kovrel_testing::waitForState("the device done with its three replies", [&] {
        replies = sim.replies();
        return replies.size() == 3 &&
               std::all_of(replies.begin(), replies.end(), [](const ReplyRecord& r) { return r.ended; });
    }));
    EXPECT_EQ(replies[0].op, "GetJobList");
    EXPECT_TRUE(replies[0].scripted);
    EXPECT_TRUE(replies[0].ended);
    EXPECT_FALSE(replies[0].clientGone);
    EXPECT_EQ(replies[0].sent.size(), 4u) << "the header and three pieces";
    EXPECT_GE(replies[0].longestPause(), std::chrono::milliseconds(100));
    // The request reached the device (the kernel's stamp) before the simulator had read it whole.
    ASSERT_FALSE(sim.requests().empty());
    EXPECT_LE(replies[0].requested, sim.requests()[0].at);
    EXPECT_LE(replies[0].requested, replies[0].sent.front().began);

    EXPECT_TRUE(replies[1].scripted);
    EXPECT_TRUE(replies[1].ended);
    // After the client closes, a write or more can still succeed before one fails, so the number
    // of writes may exceed what the client read.
    EXPECT_TRUE(replies[1].clientGone) << "it ended on a write that found the client gone";
    EXPECT_GE(replies[1].sent.size(), 4u) << "the header and the drips the client read";
    // Far below the 1048576 drips of the whole reply, which shows that the sending stopped soon
    // after the client left.
    EXPECT_LT(replies[1].sent.size(), 1000u);
    EXPECT_GE(replies[1].longestPause(), std::chrono::milliseconds(10));

    EXPECT_EQ(replies[2].op, "GetAttribute");
    EXPECT_FALSE(replies[2].scripted);
    EXPECT_TRUE(replies[2].ended);
}
