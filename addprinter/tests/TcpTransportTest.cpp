// TCP transport against peers of our own on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "tcp.h"
#include "testing/Waits.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using namespace std::chrono_literals;

namespace {

// A port on 127.0.0.1 where nothing listens.
unsigned short closedPort()
{
    unsigned short port = 0;
    // Listening first yields a port number that was free a moment ago. Closing the socket gives it
    // up again, so a connect to it is refused.
    int fd = discovery_testing::listenOnLoopback(1, &port);
    close(fd);
    return port;
}

// A peer on 127.0.0.1: accepts one connection, sends `reply`, keeps what it
// receives, and closes after the reply or stays until the test ends.
class Peer {
public:
    Peer(std::vector<unsigned char> reply, bool closeAfterReply)
    {
        m_listen = discovery_testing::listenOnLoopback(4, &m_port);
        // Started in the body, when every member is initialised: m_stop and the counters are
        // declared after m_thread, so a start in the initialiser list would come too early. The
        // socket already listens, so a client can connect before the thread reaches accept. The
        // reply is copied into the thread.
        m_thread = std::thread([this, reply, closeAfterReply] { serve(reply, closeAfterReply); });
    }
    ~Peer()
    {
        // The order matters: the flag ends the loops in serve(), the join waits for that, and just
        // then may the listening socket that serve() polls be closed.
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    unsigned short port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }
    // Waits (bounded, scaled) until n bytes have arrived; the bytes received.
    std::vector<unsigned char> received(size_t n)
    {
        EXPECT_TRUE(kovrel_testing::waitForState(std::to_string(n) + " bytes at the peer",
                                                 [&] { return m_count.load() >= n; }, 10000, 1));
        return std::vector<unsigned char>(m_bytes, m_bytes + m_count.load());
    }
    int connections() const { return m_connections.load(); }

private:
    void serve(const std::vector<unsigned char>& reply, bool closeAfterReply)
    {
        int conn = -1;
        while (!m_stop) {
            // Watches one socket at a time: the listening one until a client is accepted, then
            // that connection. A second client is therefore not accepted. The 10 ms limit lets the
            // loop look at m_stop regularly.
            pollfd p{conn < 0 ? m_listen : conn, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            if (conn < 0) {
                conn = accept(m_listen, nullptr, nullptr);
                ++m_connections;
                // The reply goes out at once, without waiting for a request. MSG_NOSIGNAL turns a
                // connection closed by the client into an error result, where a SIGPIPE would end
                // the test program.
                if (!reply.empty() && send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                    break;
                if (closeAfterReply) {
                    close(conn);
                    // Marks the connection as closed, so the end of serve() does not close the
                    // same descriptor again.
                    conn = -1;
                    break;
                }
                continue;
            }
            unsigned char buf[4096];
            ssize_t n = recv(conn, buf, sizeof buf, 0);
            // Zero means that the client has closed its side, a negative value is an error. Both
            // end the receiving.
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n && m_count < sizeof m_bytes; ++i)
                m_bytes[m_count++] = buf[i];
        }
        // Keeps the connection open and silent until the destructor runs, so a client does not see
        // a close that the test did not ask for.
        while (!m_stop)
            std::this_thread::sleep_for(5ms);
        if (conn >= 0)
            close(conn);
    }

    int m_listen = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    unsigned char m_bytes[65536] = {0};
    std::atomic<size_t> m_count{0};
};

std::vector<unsigned char> bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

TEST(TcpTransport, RefusedConnectEndsAtOnceWithClosedSocket)
{
    // Real deadlines: a refusal ends the connect without waiting for one.
    LogCapture log;
    auto transport = std::make_shared<net<tcp>>();
    EXPECT_FALSE(transport->interface_start("127.0.0.1", std::to_string(closedPort())));
    EXPECT_TRUE(log.contains("connect error"));
    EXPECT_TRUE(log.contains("tcp_socket close by connect failed"));
    EXPECT_FALSE(log.contains("Timer Out"));
    ASSERT_TRUE(transport->net_op);
    // net_op outlives the failed connect, but with a closed socket, so the write below is refused
    // by the transport's own check.
    EXPECT_FALSE(transport->net_op->tcp_socket.is_open());
    EXPECT_FALSE(transport->net_op->write(4ul, bytes("ping")));
    EXPECT_TRUE(log.contains("no run or no open"));
}

TEST(TcpTransport, SilentAddressEndsByTheDeadline)
{
    ShortClock fast(100);
    LogCapture log;
    discovery_testing::SilentListener silent;
    ASSERT_TRUE(silent.ok());
    auto transport = std::make_shared<net<tcp>>();
    EXPECT_FALSE(transport->interface_start("127.0.0.1", std::to_string(silent.port()).c_str()));
    // The order shows what ended the connect: the timer runs out, its handler stops the interface,
    // and the stop closes the socket. A refusal would log a connect error without the timer line.
    EXPECT_TRUE(log.inOrder({"async_wait success 5", "Timer Out", "stop tcp_interface start", "tcp_socket close",
                             "stop tcp_interface success"}));
    EXPECT_FALSE(transport->net_op->tcp_socket.is_open());
}

TEST(TcpTransport, ReadsAFullBlockOnly)
{
    struct Case {
        const char* what;
        std::string sent;
        bool closeAfter;
        bool ok;
    };
    // The read asks for 16 bytes each time. Of the 19 sent in the second case it delivers the
    // first 16; with 10 it must fail, whether the peer closes or just stays silent.
    const Case cases[] = {
        {"16 bytes", "0123456789abcdef", false, true},
        {"more than asked", "0123456789abcdefXYZ", false, true},
        {"10 bytes then close", "0123456789", true, false},
        {"10 bytes and silence", "0123456789", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the read that the peer leaves unanswered is to run out: the
        // others keep their whole deadline, as a loaded machine may run the
        // peer later than a shortened one.
        const bool peerEndsTheRead = c.ok || c.closeAfter;
        // Just the last case has both `ok` and `closeAfter` false, so it alone gets the shortened
        // deadline.
        ShortClock fast(100, peerEndsTheRead ? ShortClock::Deadlines::FullLength : ShortClock::Deadlines::Shortened);
        LogCapture log;
        Peer peer(bytes(c.sent), c.closeAfter);
        auto transport = std::make_shared<net<tcp>>();
        ASSERT_TRUE(transport->interface_start("127.0.0.1", peer.portText()));
        char buffer[32] = {0};
        auto got = std::make_shared<unsigned long>(0);
        EXPECT_EQ(transport->net_op->read(16, buffer, got), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, 16u);
            EXPECT_EQ(std::string(buffer, 16), c.sent.substr(0, 16));
            EXPECT_TRUE(log.contains("handle_read data success size is 16"));
        } else {
            // The two failures differ in their cause: a close ends the read with an error at once,
            // silence ends it through the timer.
            EXPECT_TRUE(log.contains(c.closeAfter ? "read error" : "Timer Out"));
        }
    }
}

TEST(TcpTransport, AnExchangeThatCompletesFirstIsNotUndoneByItsPassedDeadline)
{
    // Each deadline has passed before the thread looks at its sockets, as
    // when a loaded machine runs it late: the connect, the write and the read
    // (its reply is there before it starts) have completed by then and are
    // handled first, so they stand.
    ShortClock instant(1000000000);
    LogCapture log;
    Peer peer(bytes("0123456789abcdef"), false);
    auto transport = std::make_shared<net<tcp>>();
    ASSERT_TRUE(transport->interface_start("127.0.0.1", peer.portText()));
    EXPECT_TRUE(transport->net_op->write(4ul, bytes("ping")));
    // The peer replies when it accepts, before it reads.
    ASSERT_EQ(peer.received(4), bytes("ping"));
    char buffer[16] = {0};
    auto got = std::make_shared<unsigned long>(0);
    EXPECT_TRUE(transport->net_op->read(16, buffer, got));
    EXPECT_EQ(std::string(buffer, 16), "0123456789abcdef");
    // An expired timer would log this line and close the socket, so the two checks together show
    // that none of the three steps was undone.
    EXPECT_FALSE(log.contains("Timer Out"));
    EXPECT_TRUE(transport->net_op->tcp_socket.is_open());
}

TEST(TcpTransport, WritesTheAskedPartAndRefusesNothingToWrite)
{
    LogCapture log;
    // With an empty reply the peer sends nothing and just collects what is written to it.
    Peer peer({}, false);
    auto transport = std::make_shared<net<tcp>>();
    ASSERT_TRUE(transport->interface_start("127.0.0.1", peer.portText()));
    // The size and the data are checked separately: first data with size 0, then size 4 with no
    // data. Both give the same log line.
    EXPECT_FALSE(transport->net_op->write(0ul, bytes("abc")));
    EXPECT_FALSE(transport->net_op->write(4ul, {}));
    EXPECT_EQ(log.count("write_data vector is nullptr or write size is 0"), 2u);
    EXPECT_TRUE(transport->net_op->write(3ul, bytes("hello")));
    // A size beyond the data is cut to what there is: 99 becomes 5. With the 3 bytes of `hello`
    // before it, the peer receives 8 bytes, `helworld`.
    EXPECT_TRUE(transport->net_op->write(99, bytes("world")));
    EXPECT_EQ(peer.received(8), bytes("helworld"));
    EXPECT_TRUE(log.contains("handle_write data success size is 5"));
    // The log shows the whole text passed in, next to the size really asked for.
    EXPECT_TRUE(log.contains("write data is hello size is 3"));
    EXPECT_TRUE(transport->net_op->get_info().empty());
}

TEST(TcpTransport, OnlyTheFirstResolvedAddressIsTried)
{
    LogCapture log;
    Peer peer({}, false);
    const unsigned short refused = closedPort();
    // Two results: a refused port first, then the listening peer.
    sockaddr_in addrs[2]{};
    // The zero fill leaves ai_next null, which ends the list at the second entry.
    addrinfo infos[2]{};
    const unsigned short ports[2] = {refused, peer.port()};
    for (int i = 0; i < 2; ++i) {
        addrs[i].sin_family = AF_INET;
        addrs[i].sin_port = htons(ports[i]);
        addrs[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        infos[i].ai_family = AF_INET;
        infos[i].ai_socktype = SOCK_STREAM;
        infos[i].ai_protocol = IPPROTO_TCP;
        infos[i].ai_addrlen = sizeof(sockaddr_in);
        infos[i].ai_addr = reinterpret_cast<sockaddr*>(&addrs[i]);
    }
    infos[0].ai_next = &infos[1];
    net<tcp> transport;
    // Creates net_op without connecting, so the test can put its own address list in place before
    // the connect.
    transport.interface_check();
    auto op = transport.net_op;
    // The list is built from the two entries by hand. The host and service names are labels here;
    // nothing is looked up.
    op->tcp_endpoint = boost::asio::ip::tcp::resolver::results_type::create(&infos[0], "printer", "9100");
    ASSERT_EQ(op->tcp_endpoint.size(), 2u);
    op->connect_common_address();
    EXPECT_FALSE(op->tcp_done.load());
    EXPECT_TRUE(log.contains("connect error"));
    // The second address would have accepted, so a transport that moved on after the refusal would
    // show up as a connection here and as tcp_done above.
    EXPECT_EQ(peer.connections(), 0);
}

TEST(TcpTransport, EmptyEndpointListAndUnknownHost)
{
    LogCapture log;
    net<tcp> transport;
    transport.interface_check();
    // No address has been resolved yet, so the list is empty. The call must return without a
    // connect and leave tcp_run false.
    transport.net_op->connect_common_address();
    EXPECT_TRUE(log.contains("tcp_endpoint is null"));
    EXPECT_FALSE(transport.net_op->tcp_run.load());
    // The top-level name `invalid` is reserved and does not resolve. The resolver's exception is
    // caught and logged, and the caller gets false.
    EXPECT_FALSE(transport.interface_start("printer.invalid", "9100"));
    EXPECT_TRUE(log.contains("Exception :"));
}

TEST(TcpTransport, LocalAddressConnectRefusesBadInput)
{
    LogCapture log;
    net<tcp> transport;
    // This overload takes a list of ints first. An empty list is refused by a check of its own,
    // while the input two lines below fails through an exception that is caught inside.
    EXPECT_FALSE(transport.interface_start(std::vector<int>{}, "fe80::1", "9120"));
    EXPECT_TRUE(log.contains("params is null"));
    EXPECT_FALSE(transport.interface_start(std::vector<int>{0, 1}, "192.168.1.1", "9120"));
    EXPECT_TRUE(log.contains("Exception :"));
    EXPECT_TRUE(transport.net_op->get_info().empty());
}

TEST(TcpTransport, StopAndReleaseTwice)
{
    LogCapture log;
    net<tcp> transport;
    // Nothing has been created yet, so there is nothing to stop. After interface_check() the first
    // stop returns true and releases it, and the next returns false again.
    EXPECT_FALSE(transport.interface_stop());
    transport.interface_check();
    // Stopping an operation that has not been run is just logged; it must not keep
    // interface_stop() from succeeding afterwards.
    transport.net_op->stop();
    EXPECT_TRUE(log.contains("tcp_run is stop"));
    EXPECT_TRUE(transport.interface_stop());
    EXPECT_FALSE(transport.interface_stop());
}

TEST(TcpTransport, ReadRefusesBadArguments)
{
    LogCapture log;
    Peer peer(bytes("0123456789abcdef"), false);
    auto transport = std::make_shared<net<tcp>>();
    ASSERT_TRUE(transport->interface_start("127.0.0.1", peer.portText()));
    char buffer[16];
    // Each call spoils one argument and leaves the other two usable: the size, the buffer, then
    // the place for the count. All three share one log line.
    EXPECT_FALSE(transport->net_op->read(0, buffer, std::make_shared<unsigned long>(0)));
    EXPECT_FALSE(transport->net_op->read(16, nullptr, std::make_shared<unsigned long>(0)));
    EXPECT_FALSE(transport->net_op->read(16, buffer, nullptr));
    EXPECT_EQ(log.count("read_data vector is nullptr or read size is 0"), 3u);
    // The connection is still good.
    auto got = std::make_shared<unsigned long>(0);
    // The peer sent exactly 16 bytes, so a full read now also proves that the refused calls took
    // nothing from the stream.
    EXPECT_TRUE(transport->net_op->read(16, buffer, got));
}
