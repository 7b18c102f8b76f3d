// UDP transport: sockets bound to local addresses that send one datagram to
// the SLP destinations (255.255.255.255 or FF02::116, port 427) and receive
// answers one at a time, each within 5 seconds.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net.h"

template <>
class net<udp> : public Interface<net<udp>> {
public:
    template <typename T>
    class op_interface;

    ~net() override;
    // Makes the working object when there is none.
    void interface_check();
    // Releases the working object; false when there was none.
    bool interface_stop() override;

    std::mutex net_mutex;
    std::shared_ptr<op_interface<udp>> net_op;
};

// The working object of the UDP exchanges. The sockets it makes belong to
// their callers (each keeps the object's io_context alive); every send and
// receive runs that context on the calling thread.
template <>
class net<udp>::op_interface<udp> : public std::enable_shared_from_this<net<udp>::op_interface<udp>> {
public:
    using socket_ptr = std::shared_ptr<boost::asio::ip::udp::socket>;

    op_interface();
    ~op_interface();
    op_interface(const op_interface&) = delete;
    op_interface& operator=(const op_interface&) = delete;

    // A broadcast-enabled socket bound to (local_address, any port); empty on failure.
    socket_ptr start(std::string local_address);
    // Sends the first min(size, data.size()) bytes as one datagram to the
    // multicast destination (multicast true) or the broadcast destination.
    bool write(socket_ptr socket, std::vector<unsigned char> data, unsigned long size, bool multicast);
    // Receives one datagram into data; false when none came in time.
    bool read(socket_ptr socket, std::vector<char>& data);
    // The host's addresses: numeric text -> true for IPv6, false for IPv4.
    std::map<std::string, bool> get_info();

    void get_ip_address();
    void handle_write(const boost::system::error_code& ec, unsigned long bytes);
    void handle_read(const boost::system::error_code& ec, unsigned long bytes, unsigned long& read_size);
    // Ends a pending deadline (the completion handlers' clean-up): a deadline
    // handler that runs later finds the deadline not passed.
    void cancel_timer();
    void wait(int seconds);
    void check_timer(const boost::system::error_code& ec);
    void stop();

    std::atomic<bool> udp_run{false};
    std::atomic<bool> udp_done{false};
    std::mutex udp_mutex;
    std::map<std::string, bool> ip_map;
    // Shared with the sockets made on it, so that none outlives it.
    std::shared_ptr<boost::asio::io_context> udp_context;
    boost::asio::steady_timer udp_timer;
    boost::asio::ip::udp::endpoint broadcast_endpoint;
    boost::asio::ip::udp::endpoint multicast_endpoint;

private:
    // Clears the done flag; whether a send or receive may start on socket
    // (sized: the send has something to send).
    bool exchange_ready(const socket_ptr& socket, bool sized);
};
