// TCP transport: connect by address or by racing link-local scopes, write and read with deadlines.
#include "tcp.h"

#include <net/if.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "discovery_clock.h"
#include "discovery_log.h"

using boost::asio::ip::address_v6;
using boost::system::error_code;
using asio_tcp = boost::asio::ip::tcp;

namespace {

// Deadlines of the exchanges, in seconds.
constexpr int kConnectSeconds = 5;
constexpr int kTransferSeconds = 60;
// "No winner yet" in a link-local race.
constexpr unsigned long kNoWinner = 0xFFFF;

// The leading decimal digits of a port text, cut to 16 bits.
unsigned short leadingPort(const std::string& text)
{
    // "443x" gives 443, "70000" gives 70000 - 65536 = 4464, and a text without a leading digit
    // gives 0. The mask in the loop bounds the value for long digit runs and leaves the low 16
    // bits, the only ones returned, unchanged.
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = (value * 10 + static_cast<unsigned long>(c - '0')) & 0xFFFFFFFFul;
    }
    return static_cast<unsigned short>(value & 0xFFFF);
}

// The bytes as text: up to the first zero byte or the end.
QString bytesAsText(const std::vector<unsigned char>& data)
{
    auto end = std::find(data.begin(), data.end(), 0);
    return QString::fromLatin1(reinterpret_cast<const char*>(data.data()), static_cast<int>(end - data.begin()));
}

// The state of one link-local race; shared with the candidates' handlers,
// which may still be delivered after the race has ended.
struct LocalRace {
    // One socket per entry of scope_id_v, at the same position. With scopes 2 and 5 and the second
    // one winning, success_num is 1 (the position) and active_id is 5 (the interface index).
    std::vector<std::unique_ptr<asio_tcp::socket>> sockets;
    unsigned long active_id = kNoWinner;
    size_t success_num = 0;
    bool finished = false;
};

}  // namespace

// ---- front end ----

net<tcp>::~net() = default;

void net<tcp>::interface_check()
{
    std::lock_guard<std::mutex> lock(net_mutex);
    if (!net_op) {
        net_op = std::make_shared<op_interface<tcp>>();
        std::cout << "interface_check net_op is null so make shared it" << std::endl;
    }
}

bool net<tcp>::interface_stop()
{
    return release_working_object(net_mutex, net_op);
}

std::shared_ptr<net<tcp>::op_interface<tcp>> net<tcp>::fresh_op()
{
    if (holds_working_object(net_mutex, net_op))
        interface_stop();
    interface_check();
    // interface_check() takes net_mutex itself, so it is locked here only after that call. The
    // returned shared pointer keeps the working object alive during the caller's connect, even if
    // net_op is released meanwhile.
    std::lock_guard<std::mutex> lock(net_mutex);
    return net_op;
}

bool net<tcp>::interface_start(std::string host, std::string service)
{
    return fresh_op()->start(host, service);
}

bool net<tcp>::interface_start(std::string host, const char* service)
{
    // A std::string must not be built from a null pointer, so null becomes the empty text.
    return interface_start(std::move(host), std::string(service != nullptr ? service : ""));
}

bool net<tcp>::interface_start(std::vector<int> scope_id_v, std::string host, std::string port)
{
    std::shared_ptr<op_interface<tcp>> op = fresh_op();
    op->connect_local_address(host, port, scope_id_v);
    // The object is fresh and its tcp_done starts as false, so a race refused for empty parameters
    // also reports false.
    return op->tcp_done.load();
}

bool net<tcp>::interface_start(std::vector<int> scope_id_v, std::string host, const char* port)
{
    return interface_start(std::move(scope_id_v), std::move(host), std::string(port != nullptr ? port : ""));
}

// ---- working object ----

net<tcp>::op_interface<tcp>::op_interface()
    : tcp_resolver(tcp_io_context), tcp_socket(tcp_io_context), tcp_timer(tcp_io_context)
{
}

net<tcp>::op_interface<tcp>::~op_interface()
{
    // stop() returns early when tcp_run is already false, so the timer and the socket are dealt
    // with again below. The error_code overloads keep the destructor from throwing.
    stop();
    error_code ignored;
    tcp_timer.cancel(ignored);
    tcp_socket.close(ignored);
}

bool net<tcp>::op_interface<tcp>::start(std::string host, std::string service)
{
    // A name that does not resolve makes resolve() throw. The exception ends here, and tcp_done,
    // still false, becomes the result.
    try {
        tcp_endpoint = tcp_resolver.resolve(host, service, asio_tcp::resolver::flags());
        connect_common_address();
    } catch (const std::exception& e) {
        DLOG << "Exception :" << e.what();
    }
    return tcp_done.load();
}

void net<tcp>::op_interface<tcp>::connect_common_address()
{
    if (tcp_endpoint.empty()) {
        DLOG << "tcp_endpoint is null";
        return;
    }
    try {
        // Set before any handler can run: handle_connect() and check_timer() both give up when
        // tcp_run is false.
        tcp_run.store(true);
        tcp_done.store(false);
        wait(kConnectSeconds);
        const asio_tcp::endpoint target = tcp_endpoint.begin()->endpoint();
        std::cout << "Trying: " << target << std::endl;
        {
            std::lock_guard<std::mutex> lock(tcp_mutex);
            error_code openError;
            if (!tcp_socket.is_open())
                tcp_socket.open(target.protocol(), openError);
            // The failure is posted and not handled on the spot, because handle_connect() locks
            // tcp_mutex, which is held here. In this way it also reaches the clean-up that disarms
            // the timer, and run() can end.
            if (openError)
                boost::asio::post(tcp_io_context, [this, openError]() { handle_connect(openError); });
            else
                tcp_socket.async_connect(target, [this](const error_code& ec) { handle_connect(ec); });
        }
        tcp_io_context.run();
    } catch (const std::exception& e) {
        DLOG << "Exception :" << e.what();
    }
}

void net<tcp>::op_interface<tcp>::connect_local_address(std::string host, std::string port,
                                                        std::vector<int> scope_id_v)
{
    if (host.empty() || port.empty() || scope_id_v.empty()) {
        DLOG << "params is null";
        return;
    }
    auto race = std::make_shared<LocalRace>();
    try {
        tcp_run.store(true);
        tcp_done.store(false);
        wait(kConnectSeconds);
        // A zone written in the text has no effect: each candidate gets its own scope.
        const std::string bare = host.substr(0, host.find('%'));
        // "fe80::1%eth0" arrives here as "fe80::1". A text that is no IPv6 address throws; the
        // handler below logs it and tcp_done stays false.
        const address_v6 base = boost::asio::ip::make_address_v6(bare);
        const unsigned short portNumber = leadingPort(port);
        for (size_t i = 0; i < scope_id_v.size(); ++i) {
            const unsigned long index = static_cast<unsigned long>(scope_id_v[i]);
            race->sockets.push_back(std::make_unique<asio_tcp::socket>(tcp_io_context));
            address_v6 scoped = base;
            scoped.scope_id(index);
            const asio_tcp::endpoint target(scoped, portNumber);
            auto onConnect = [this, race, i, index](const error_code& ec) {
                if (race->finished) {
                    if (ec)
                        DLOG << qs(ec.message());
                    return;
                }
                if (ec) {
                    DLOG << qs(ec.message());
                    return;
                }
                if (!race->sockets[i]->is_open()) {
                    DLOG << "scope_id is no active[" << index << "]";
                    return;
                }
                // The first connect to be handled wins, and a later one must not replace it.
                if (race->active_id != kNoWinner)
                    return;
                race->success_num = i;
                race->active_id = index;
                DLOG << "active_id: " << race->active_id << " success num is: " << race->success_num;
                {
                    std::lock_guard<std::mutex> lock(tcp_mutex);
                    disarm_timer();
                    // The other candidates may still be connecting. Stopping the context makes
                    // run() return now, without waiting for them.
                    tcp_io_context.stop();
                }
                DLOG << "timer cancel io stop";
            };
            error_code openError;
            race->sockets[i]->open(asio_tcp::v6(), openError);
            if (openError)
                boost::asio::post(tcp_io_context, [onConnect, openError]() { onConnect(openError); });
            else
                race->sockets[i]->async_connect(target, onConnect);
        }
        // Returns once a winner or the deadline has stopped the context. When all candidates fail,
        // it is the deadline that ends the race.
        tcp_io_context.run();
        char nic_name[128] = {0};
        // The name lookup fails if the interface has gone since the connect. The winner is then
        // not adopted, and the loop at the end closes it with the others.
        if (race->active_id != kNoWinner && if_indextoname(static_cast<unsigned>(race->active_id), nic_name) != nullptr) {
            tcp_done.store(true);
            std::lock_guard<std::mutex> lock(tcp_mutex);
            // The moved-from candidate is no longer open, so the closing loop below passes over it
            // and the connection stays up in tcp_socket.
            tcp_socket = std::move(*race->sockets[race->success_num]);
            nic_map.emplace(nic_name, race->active_id);
        } else {
            DLOG << "active_id is nullptr or nic_name error";
        }
    } catch (const std::exception& e) {
        DLOG << "Exception :" << e.what();
    }
    // Set before the sockets close. Closing aborts the pending connects, and their handlers may be
    // delivered only by a later run(), such as the one in write(). They then find the race
    // finished and do no more than log.
    race->finished = true;
    for (auto& candidate : race->sockets) {
        error_code ignored;
        if (candidate->is_open())
            candidate->close(ignored);
    }
}

bool net<tcp>::op_interface<tcp>::write(unsigned long size, std::vector<unsigned char> data)
{
    // Cleared first, so that a refused or failed write does not return the success of the exchange
    // before it.
    tcp_done.store(false);
    DLOG << "write data is " << bytesAsText(data) << "size is " << size;
    if (data.empty() || size == 0) {
        DLOG << "write_data vector is nullptr or write size is 0";
        return false;
    }
    try {
        if (check_active()) {
            wait(kTransferSeconds);
            // The handler keeps the bytes alive for as long as the write can complete.
            auto bytes = std::make_shared<std::vector<unsigned char>>(
                data.begin(), data.begin() + static_cast<long>(std::min<unsigned long>(size, data.size())));
            {
                std::lock_guard<std::mutex> lock(tcp_mutex);
                // The context is still stopped from the previous run(), whether that ran out of
                // work or was stopped. Without the restart, run() would return at once and nothing
                // would be sent.
                tcp_io_context.restart();
                // Completes when all of the bytes are written or an error occurs. With size 10 and
                // 4 bytes of data, 4 bytes are sent.
                boost::asio::async_write(tcp_socket, boost::asio::buffer(*bytes),
                                         [this, bytes](const error_code& ec, std::size_t n) {
                                             handle_write(ec, static_cast<unsigned long>(n));
                                         });
            }
            tcp_io_context.run();
            DLOG << "io run down";
        }
    } catch (const std::exception& e) {
        DLOG << "Exception : " << e.what();
    }
    return tcp_done.load();
}

bool net<tcp>::op_interface<tcp>::write(int size, std::vector<unsigned char> data)
{
    // A negative size becomes 0 and is refused. Cast directly, it would turn into a huge number
    // and send the whole vector.
    return write(static_cast<unsigned long>(size < 0 ? 0 : size), std::move(data));
}

bool net<tcp>::op_interface<tcp>::read(int size, char* buffer, std::shared_ptr<unsigned long> got)
{
    tcp_done.store(false);
    if (buffer == nullptr || size < 1 || !got) {
        DLOG << "read_data vector is nullptr or read size is 0";
        return false;
    }
    try {
        if (check_active()) {
            wait(kTransferSeconds);
            // The stream buffer lives as long as the read can complete.
            auto received = std::make_shared<boost::asio::streambuf>(static_cast<std::size_t>(size));
            {
                std::lock_guard<std::mutex> lock(tcp_mutex);
                tcp_io_context.restart();
                // The stream buffer holds at most size bytes and no completion condition is given,
                // so the read succeeds only when the buffer is full. A peer that closes earlier
                // produces an error.
                boost::asio::async_read(tcp_socket, *received,
                                        [this, received, got](const error_code& ec, std::size_t n) {
                                            handle_read(ec, static_cast<unsigned long>(n), got);
                                        });
            }
            tcp_io_context.run();
            // Bytes received before an error are copied too. If 100 are wanted and the peer closes
            // after 40, buffer gets the 40, the result is false and got keeps its old value.
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), received->size());
            boost::asio::buffer_copy(boost::asio::buffer(buffer, n), received->data());
            DLOG << "read success size is " << *got;
        }
    } catch (const std::exception& e) {
        DLOG << "Exception :" << e.what();
    }
    return tcp_done.load();
}

std::map<std::string, unsigned long> net<tcp>::op_interface<tcp>::get_info()
{
    // The map is copied under the lock. It is filled only by connect_local_address(), so it is
    // empty after a connect by host and service.
    std::lock_guard<std::mutex> lock(tcp_mutex);
    return nic_map;
}

void net<tcp>::op_interface<tcp>::handle_connect(const error_code& ec)
{
    DLOG << "connect_res: " << qs(ec.message());
    // The clean-up covers each way out of the handler. Unless tcp_done was set, the socket is
    // closed, and the timer is disarmed in either case so that run() can return.
    scope_guard guard([this]() {
        std::lock_guard<std::mutex> lock(tcp_mutex);
        error_code ignored;
        if (!tcp_done.load() && tcp_socket.is_open()) {
            tcp_socket.close(ignored);
            DLOG << "tcp_socket close by connect failed ";
        }
        disarm_timer();
    });
    if (!check_active())
        return;
    if (ec) {
        DLOG << "connect error";
    } else {
        DLOG << "connect success";
        tcp_done.store(true);
    }
}

void net<tcp>::op_interface<tcp>::handle_write(const error_code& ec, unsigned long bytes)
{
    DLOG << "handle_write message : " << qs(ec.message());
    scope_guard guard([this]() { cancel_timer(); });
    // After stop() a completion no longer counts, even if its error code reports success.
    if (!check_active())
        return;
    if (ec) {
        DLOG << "write error";
    } else {
        DLOG << "handle_write data success size is " << bytes;
        tcp_done.store(true);
    }
}

void net<tcp>::op_interface<tcp>::handle_read(const error_code& ec, unsigned long bytes,
                                              std::shared_ptr<unsigned long> got)
{
    DLOG << "handle_read message " << qs(ec.message());
    scope_guard guard([this]() { cancel_timer(); });
    if (!check_active())
        return;
    // got is written only on success, and before tcp_done is set.
    if (ec) {
        DLOG << "read error";
    } else {
        *got = bytes;
        tcp_done.store(true);
        DLOG << "handle_read data success size is " << bytes;
    }
}

void net<tcp>::op_interface<tcp>::cancel_timer()
{
    std::lock_guard<std::mutex> lock(tcp_mutex);
    disarm_timer();
}

// Moving the expiry also cancels the pending wait, whose handler is then delivered with an abort
// code. That leaves run() without work, and it returns. Otherwise a finished exchange would hold
// the calling thread until its deadline.
void net<tcp>::op_interface<tcp>::disarm_timer()
{
    // The exchange ended before its deadline was handled. A deadline handler
    // already queued (the deadline passed while the thread ran late) then
    // finds it not passed, and leaves the completed exchange alone.
    tcp_timer.expires_at(std::chrono::steady_clock::time_point::max());
}

bool net<tcp>::op_interface<tcp>::check_active()
{
    // Callers must not hold tcp_mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(tcp_mutex);
    if (tcp_run.load() && tcp_socket.is_open())
        return true;
    DLOG << "no run or no open";
    return false;
}

void net<tcp>::op_interface<tcp>::wait(int seconds)
{
    std::lock_guard<std::mutex> lock(tcp_mutex);
    // A new expiry replaces the previous one and cancels a wait still pending. This only arms the
    // deadline: its handler runs inside the run() that follows.
    tcp_timer.expires_at(discovery_deadline(std::chrono::seconds(seconds)));
    tcp_timer.async_wait([this](const error_code& ec) { check_timer(ec); });
    DLOG << "async_wait success " << seconds;
}

void net<tcp>::op_interface<tcp>::check_timer(const error_code& ec)
{
    DLOG << "Timer callback message is " << qs(ec.message());
    std::unique_lock<std::mutex> lock(tcp_mutex);
    if (!tcp_run.load()) {
        DLOG << "tcp_run Out";
        return;
    }
    // The expiry decides, not the error code. The aborted wait of a link-local race can be
    // delivered during the next write(); by then the expiry lies about 60 seconds ahead, so that
    // exchange goes on.
    if (tcp_timer.expiry() <= std::chrono::steady_clock::now()) {
        // stop() locks tcp_mutex itself, so it must be released first.
        lock.unlock();
        DLOG << "Timer Out";
        stop();
    }
}

void net<tcp>::op_interface<tcp>::stop()
{
    DLOG << "stop tcp_interface start";
    // The exchange lets one caller do the closing, and further calls return here. Since tcp_run is
    // set again only by a connect, later writes and reads fail in check_active().
    if (!tcp_run.exchange(false)) {
        DLOG << "tcp_run is stop";
        return;
    }
    tcp_done.store(false);
    {
        std::lock_guard<std::mutex> lock(tcp_mutex);
        error_code ignored;
        tcp_timer.cancel(ignored);
        if (tcp_socket.is_open()) {
            tcp_socket.close(ignored);
            DLOG << "tcp_socket close";
        }
        if (!tcp_io_context.stopped()) {
            // Makes a run() in progress return, also when it is running on another thread.
            tcp_io_context.stop();
            DLOG << "tcp_io_context stop";
        }
    }
    DLOG << "stop tcp_interface success";
}
