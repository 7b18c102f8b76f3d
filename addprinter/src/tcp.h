// TCP transport: one connection by host and port, or by an IPv6 link-local
// address raced over a list of interface indexes; blocking writes and reads
// with deadlines.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net.h"

template <>
class net<tcp> : public Interface<net<tcp>> {
public:
    template <typename T>
    class op_interface;

    ~net() override;
    // Makes the working object when there is none.
    void interface_check();
    // Releases the working object (its socket closes); false when there was none.
    bool interface_stop() override;
    // Connects to the first address that host and service resolve to,
    // within 5 seconds; true when the connection stands.
    bool interface_start(std::string host, std::string service);
    bool interface_start(std::string host, const char* service);
    // Connects to the IPv6 address host through every interface index of
    // scope_id_v at once; the first to connect wins and is named in get_info().
    bool interface_start(std::vector<int> scope_id_v, std::string host, std::string port);
    bool interface_start(std::vector<int> scope_id_v, std::string host, const char* port);

    std::mutex net_mutex;
    std::shared_ptr<op_interface<tcp>> net_op;

private:
    // Releases the working object of an earlier start and makes a fresh one.
    std::shared_ptr<op_interface<tcp>> fresh_op();
};

// The working object of one TCP exchange. Every call runs the object's own
// io_context on the calling thread until its work is done or its deadline
// (5 s connect, 60 s write or read) has stopped the exchange.
template <>
class net<tcp>::op_interface<tcp> : public std::enable_shared_from_this<net<tcp>::op_interface<tcp>> {
public:
    op_interface();
    ~op_interface();
    op_interface(const op_interface&) = delete;
    op_interface& operator=(const op_interface&) = delete;

    // Resolves host and service and connects to the first result.
    bool start(std::string host, std::string service);
    void connect_common_address();
    void connect_local_address(std::string host, std::string port, std::vector<int> scope_id_v);
    // Sends the first min(size, data.size()) bytes.
    bool write(unsigned long size, std::vector<unsigned char> data);
    bool write(int size, std::vector<unsigned char> data);
    // Reads exactly size bytes into buffer; got receives the count.
    bool read(int size, char* buffer, std::shared_ptr<unsigned long> got);
    // Interface name -> index of the interface a link-local connect went through.
    std::map<std::string, unsigned long> get_info();

    void handle_connect(const boost::system::error_code& ec);
    void handle_write(const boost::system::error_code& ec, unsigned long bytes);
    void handle_read(const boost::system::error_code& ec, unsigned long bytes, std::shared_ptr<unsigned long> got);
    bool check_active();
    // Ends a pending deadline (the completion handlers' clean-up).
    void cancel_timer();
    // The same with tcp_mutex held: a deadline handler that runs later finds
    // the deadline not passed.
    void disarm_timer();
    void wait(int seconds);
    void check_timer(const boost::system::error_code& ec);
    void stop();

    std::atomic<bool> tcp_run{false};
    std::atomic<bool> tcp_done{false};
    boost::asio::io_context tcp_io_context;
    boost::asio::ip::tcp::resolver tcp_resolver;
    boost::asio::ip::tcp::resolver::results_type tcp_endpoint;
    boost::asio::ip::tcp::socket tcp_socket;
    boost::asio::steady_timer tcp_timer;
    std::map<std::string, unsigned long> nic_map;
    std::mutex tcp_mutex;
};
