// UDP transport: local addresses, SLP destinations, send and receive with deadlines.
#include "udp.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>

#include "discovery_clock.h"
#include "discovery_log.h"

using boost::system::error_code;
using asio_udp = boost::asio::ip::udp;

namespace {

// Each write() and each read() arms this deadline anew, so a send followed by one receive may take
// up to twice as long.
constexpr int kExchangeSeconds = 5;
constexpr unsigned short kSlpPort = 427;
// The UDP length field has 16 bits, so no datagram is larger than this buffer and none is cut
// short on receipt.
constexpr std::size_t kMaxDatagram = 65535;

// Numeric text of an interface address, or empty.
std::string numericHost(const sockaddr* address, socklen_t length)
{
    char host[1025] = {0};
    // NI_NUMERICHOST formats the address without asking a name server. Any failure becomes an
    // empty string, which get_ip_address() skips.
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return host;
}

}  // namespace

// ---- front end ----

net<udp>::~net() = default;

void net<udp>::interface_check()
{
    // The test and the creation share one lock, so callers arriving together end up with the same
    // object, and an existing one is kept with its state.
    std::lock_guard<std::mutex> lock(net_mutex);
    if (!net_op) {
        net_op = std::make_shared<op_interface<udp>>();
        std::cout << "interface_check net_op is null so make shared it" << std::endl;
    }
}

bool net<udp>::interface_stop()
{
    return release_working_object(net_mutex, net_op);
}

// ---- working object ----

net<udp>::op_interface<udp>::op_interface()
    : udp_context(std::make_shared<boost::asio::io_context>()),
      udp_timer(*udp_context),
      broadcast_endpoint(boost::asio::ip::make_address_v4("255.255.255.255"), kSlpPort),
      multicast_endpoint(boost::asio::ip::make_address_v6("ff02::116"), kSlpPort)
{
}

net<udp>::op_interface<udp>::~op_interface()
{
    // stop() returns early when udp_run is already false and then leaves the timer alone, which is
    // why the timer is cancelled once more below.
    stop();
    error_code ignored;
    udp_timer.cancel(ignored);
}

net<udp>::op_interface<udp>::socket_ptr net<udp>::op_interface<udp>::start(std::string local_address)
{
    if (local_address.empty()) {
        DLOG << "param empty";
        return socket_ptr();
    }
    socket_ptr socket;
    try {
        const boost::asio::ip::address address = boost::asio::ip::make_address(local_address);
        std::shared_ptr<boost::asio::io_context> context = udp_context;
        // The deleter holds a copy of the context pointer. A caller may therefore keep the socket
        // longer than this object: the socket is deleted first, and the context can go only after
        // it.
        socket = socket_ptr(new asio_udp::socket(*context), [context](asio_udp::socket* s) { delete s; });
        // The socket's family follows the local address, since bind() fails when the two differ.
        socket->open(address.is_v6() ? asio_udp::v6() : asio_udp::v4());
        // Port 0 lets the system choose a free port. Answers sent back to the sender of a request
        // arrive on that port, so the same socket has to be used for the read.
        socket->bind(asio_udp::endpoint(address, 0));
        // Without this option the system refuses a send to 255.255.255.255.
        socket->set_option(boost::asio::socket_base::broadcast(true));
        if (!socket->is_open()) {
            DLOG << "socket not open success";
            socket.reset();
        } else {
            // write() and read() are refused until this flag is set. stop() clears it, also after
            // a time-out, so another start() is needed before the next exchange.
            udp_run.store(true);
        }
    } catch (const std::exception& e) {
        // Text that is no address, a failed open or bind and a refused option all throw and end
        // here; the caller gets an empty pointer.
        DLOG << "Exception : " << e.what();
        socket.reset();
    }
    DLOG << qs(local_address) << " udp socket success";
    return socket;
}

bool net<udp>::op_interface<udp>::write(socket_ptr socket, std::vector<unsigned char> data, unsigned long size,
                                        bool multicast)
{
    // The value of multicast has to suit the socket's family: the multicast destination is IPv6,
    // the broadcast destination IPv4.
    if (!exchange_ready(socket, size != 0))
        return false;
    try {
        // The copy is owned by the completion handler, so the bytes stay valid until the send is
        // over. The length is the smaller of the two: size 300 with 200 bytes of data sends 200.
        auto bytes = std::make_shared<std::vector<unsigned char>>(
            data.begin(), data.begin() + static_cast<long>(std::min<unsigned long>(size, data.size())));
        // A context whose run() has ended counts as stopped. Without the restart, the next run()
        // would return at once and no handler would be called.
        udp_context->restart();
        wait(kExchangeSeconds);
        socket->async_send_to(boost::asio::buffer(*bytes), multicast ? multicast_endpoint : broadcast_endpoint,
                              [this, bytes](const error_code& ec, std::size_t n) {
                                  handle_write(ec, static_cast<unsigned long>(n));
                              });
        // Blocks the calling thread until the send and the timer handlers have both run, or until
        // stop() stops the context.
        udp_context->run();
    } catch (const std::exception& e) {
        DLOG << "Exception : " << e.what();
    }
    // True only if handle_write() saw a send without error; a deadline that passes goes through
    // stop() and leaves it false.
    return udp_done.load();
}

bool net<udp>::op_interface<udp>::read(socket_ptr socket, std::vector<char>& data)
{
    if (!exchange_ready(socket, true))
        return false;
    try {
        // Buffer, count and sender live as long as the receive can complete.
        auto buffer = std::make_shared<std::vector<char>>(kMaxDatagram, 0);
        auto count = std::make_shared<unsigned long>(0);
        auto sender = std::make_shared<asio_udp::endpoint>();
        udp_context->restart();
        wait(kExchangeSeconds);
        socket->async_receive_from(boost::asio::buffer(*buffer), *sender,
                                   [this, buffer, count, sender](const error_code& ec, std::size_t n) {
                                       handle_read(ec, static_cast<unsigned long>(n), *count);
                                   });
        udp_context->run();
        DLOG << "read_size success is " << *count;
        // On a time-out, an error or an empty datagram the count stays 0, and data keeps what the
        // caller had in it.
        if (*count != 0) {
            data.assign(buffer->begin(), buffer->begin() + static_cast<long>(*count));
            udp_done.store(true);
        }
    } catch (const std::exception& e) {
        DLOG << "Exception : " << e.what();
    }
    return udp_done.load();
}

bool net<udp>::op_interface<udp>::exchange_ready(const socket_ptr& socket, bool sized)
{
    // Cleared before the checks, so that the result of an earlier exchange can't be taken for that
    // of this one.
    udp_done.store(false);
    if (!socket || !socket->is_open() || !sized) {
        DLOG << "param error";
        return false;
    }
    if (!udp_run.load()) {
        DLOG << "udp_run out";
        return false;
    }
    return true;
}

std::map<std::string, bool> net<udp>::op_interface<udp>::get_info()
{
    // The addresses are read afresh on each call; the caller gets a copy made under the lock and
    // needs no lock to use it.
    get_ip_address();
    std::lock_guard<std::mutex> lock(udp_mutex);
    return ip_map;
}

void net<udp>::op_interface<udp>::get_ip_address()
{
    {
        // Emptied before the system is asked, so a failing getifaddrs() leaves an empty map, not
        // old addresses.
        std::lock_guard<std::mutex> lock(udp_mutex);
        ip_map.clear();
    }
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        DLOG << "getifaddrs fail";
        return;
    }
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs() also lists interfaces that have no address. Entries of families other than
        // IPv4 and IPv6 match neither branch below and are passed over.
        if (entry->ifa_addr == nullptr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const std::string text = numericHost(entry->ifa_addr, sizeof(sockaddr_in));
            if (text.empty() || text.compare(0, 9, "127.0.0.1") == 0)
                continue;
            DLOG << "v4 : " << qs(text);
            std::lock_guard<std::mutex> lock(udp_mutex);
            ip_map.emplace(text, false);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const std::string text = numericHost(entry->ifa_addr, sizeof(sockaddr_in6));
            if (text.empty() || text.compare(0, 3, "::1") == 0)
                continue;
            DLOG << "v6 : " << qs(text);
            std::lock_guard<std::mutex> lock(udp_mutex);
            ip_map.emplace(text, true);
        }
    }
    freeifaddrs(list);
}

void net<udp>::op_interface<udp>::handle_write(const error_code& ec, unsigned long bytes)
{
    // The guard ends the deadline on every way out. Otherwise run() would go on waiting for the
    // timer after the send is complete.
    scope_guard guard([this]() { cancel_timer(); });
    if (!udp_run.load()) {
        DLOG << "udp_run out";
        return;
    }
    if (ec) {
        DLOG << " error message(): " << qs(ec.message());
    } else {
        DLOG << "udp interface write success size is " << bytes;
        udp_done.store(true);
    }
}

void net<udp>::op_interface<udp>::handle_read(const error_code& ec, unsigned long bytes, unsigned long& read_size)
{
    // As in handle_write(), the deadline must end on every path so that run() can return.
    scope_guard guard([this]() { cancel_timer(); });
    if (!udp_run.load()) {
        DLOG << "udp_run out";
        return;
    }
    if (ec || bytes == 0) {
        DLOG << " error message(): " << qs(ec.message()) << " or read_size <= 0 ";
    } else {
        DLOG << "udp interface read success size is " << bytes;
        // Only the count is reported here; read() copies the bytes and sets udp_done once run()
        // has returned.
        read_size = bytes;
    }
}

void net<udp>::op_interface<udp>::cancel_timer()
{
    // The exchange ended before its deadline was handled. A deadline handler
    // already queued (the deadline passed while the thread ran late) then
    // finds it not passed, and leaves the completed exchange alone.
    {
        std::lock_guard<std::mutex> lock(udp_mutex);
        // Moving the expiry also aborts the pending wait, whose handler then runs with an error
        // code. That leaves run() without work, and it returns.
        udp_timer.expires_at(std::chrono::steady_clock::time_point::max());
    }
    DLOG << "udp_timer cancel";
}

void net<udp>::op_interface<udp>::wait(int seconds)
{
    // Arms the deadline and returns at once; check_timer() is called later, from within run().
    std::lock_guard<std::mutex> lock(udp_mutex);
    udp_timer.expires_at(discovery_deadline(std::chrono::seconds(seconds)));
    udp_timer.async_wait([this](const error_code& ec) { check_timer(ec); });
}

void net<udp>::op_interface<udp>::check_timer(const error_code& ec)
{
    DLOG << "Timer callback message is " << qs(ec.message());
    std::unique_lock<std::mutex> lock(udp_mutex);
    // The handler runs for an aborted wait as well as for a passed deadline, so the expiry decides
    // between them and the error code is just logged.
    if (udp_timer.expiry() <= std::chrono::steady_clock::now()) {
        // stop() takes udp_mutex itself, and a std::mutex can't be locked twice by one thread.
        lock.unlock();
        DLOG << "Timer Out";
        stop();
    }
}

void net<udp>::op_interface<udp>::stop()
{
    DLOG << "stop udp_interface start";
    // The exchange lets one caller through for each start; further calls, such as the destructor's
    // after a time-out, return here.
    if (!udp_run.exchange(false)) {
        DLOG << "udp_run is stop";
        return;
    }
    udp_done.store(false);
    {
        std::lock_guard<std::mutex> lock(udp_mutex);
        error_code ignored;
        udp_timer.cancel(ignored);
        if (!udp_context->stopped()) {
            // Makes run() return although a send or receive may still be pending; this is how a
            // deadline ends a blocked exchange.
            udp_context->stop();
            DLOG << "udp_context stop";
        }
    }
    DLOG << "stop udp_interface success";
}
