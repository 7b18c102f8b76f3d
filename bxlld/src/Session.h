// State of one HTTP exchange: resolve, connect, write the request, read the reply under a silence limit,
// an overall deadline and, for a reply held in memory, a size limit.
#pragma once

#include "Clock.h"
#include "Limits.h"
#include "Log.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

// Res is the reply's body kind, Req the request's. Handlers hold the session
// alive; once the exchange is over (finished) late handlers do nothing.
// A file reply (a download) goes to its file as it arrives and is limited in
// time only; any other reply is held in memory and limited in size as well.
template <class Res, class Req>
class Session : public std::enable_shared_from_this<Session<Res, Req>> {
public:
    using Request = boost::beast::http::request<Req>;
    using Response = boost::beast::http::response<Res>;
    using Parser = boost::beast::http::response_parser<Res>;
    using tcp = boost::asio::ip::tcp;
    using error_code = boost::beast::error_code;

    explicit Session(boost::asio::io_context& ioc)
        : _resolver(boost::asio::make_strand(ioc)),
          _stream(boost::asio::make_strand(ioc)),
          _deadline(ioc),
          _buffer(bxdrv::kMaxReadBufferBytes),
          _resp(newParser())
    {
        _req.version(11);
        // Room for whole 64 KiB reads from the start: an empty buffer would be read into 512 bytes at a time.
        _buffer.reserve(kReadBlock);
        // One limit for connecting, sending and the first read together.
        bxdrv::exchangeStep(BXExchangeBegun);
        _stream.expires_after(bxdrv::ioLimit());
    }

    ~Session() = default;

    Request& getReq() { return _req; }
    Response& getResp() { return _resp->get(); }

    // Sets Host (the host text alone) and starts the exchange and its overall deadline.
    void send(const std::string& host, const std::string& port)
    {
        _req.set(boost::beast::http::field::host, host);
        _deadline.expires_after(bxdrv::exchangeLimit(kDownload));
        _deadline.async_wait(boost::beast::bind_front_handler(&Session::on_deadline, this->shared_from_this()));
        _resolver.async_resolve(host, port,
            boost::beast::bind_front_handler(&Session::on_resolve, this->shared_from_this()));
    }

    // Ends the exchange for good: the connection closes and pending steps complete as aborted, doing nothing.
    void finish()
    {
        _finished = true;
        error_code ignored;
        _deadline.cancel();
        _resolver.cancel();
        _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        _stream.close();
    }

    // Once every step has run out: what part of a reply over a limit arrived is
    // not handed on (the reply is left empty); a file keeps what it got.
    void settle()
    {
        if (_overLimit && !kDownload)
            _resp = newParser();
    }

    std::function<void(error_code)> failCallBack;

private:
    static constexpr std::size_t kReadBlock = 65536;
    static constexpr bool kDownload = std::is_same<Res, boost::beast::http::file_body>::value;

    static std::unique_ptr<Parser> newParser()
    {
        auto parser = std::make_unique<Parser>();
        // A reply that never came keeps status 0 ("no status").
        parser->get().result(0);
        // Scanned documents may be of any size: no body limit for a file. (The
        // largest value, not "none": this Boost version's Content-Length check
        // treats "none" as a limit every length exceeds.)
        parser->body_limit(kDownload ? std::numeric_limits<std::uint64_t>::max() : bxdrv::kMaxTextReplyBytes);
        return parser;
    }

    // Whether a read failed because the reply outgrew the memory it may take.
    static bool tooBig(error_code ec)
    {
        return ec == boost::beast::http::error::body_limit || ec == boost::beast::http::error::buffer_overflow;
    }

    void on_deadline(error_code ec)
    {
        if (_finished || ec == boost::asio::error::operation_aborted)
            return;
        _overLimit = true;
        _deadlinePassed = true;
        fail(boost::beast::error::timeout,
             "exchange deadline of " + std::to_string(kDownload ? bxdrv::kDownloadExchangeSeconds
                                                                : bxdrv::kTextExchangeSeconds) +
                 " s passed");
    }

    void on_resolve(error_code ec, tcp::resolver::results_type results)
    {
        if (_finished)
            return;
        if (ec)
            return fail(ec, "on_resolve");
        _stream.async_connect(results,
            boost::beast::bind_front_handler(&Session::on_connect, this->shared_from_this()));
    }

    void on_connect(error_code ec, tcp::resolver::results_type::endpoint_type)
    {
        if (_finished)
            return;
        if (ec)
            return fail(ec, "on_connect");
        // The whole request at once, also with "Expect: 100-continue".
        boost::beast::http::async_write(_stream, _req,
            boost::beast::bind_front_handler(&Session::on_write, this->shared_from_this()));
    }

    void on_write(error_code ec, std::size_t)
    {
        if (_finished)
            return;
        if (ec)
            return fail(ec, "on_write");
        readSome();
    }

    void readSome()
    {
        boost::beast::http::async_read_some(_stream, _buffer, *_resp,
            boost::beast::bind_front_handler(&Session::on_read, this->shared_from_this()));
    }

    void on_read(error_code ec, std::size_t)
    {
        if (_finished)
            return;
        if (ec)
            return fail(ec, "on_read");
        bxdrv::exchangeStep(BXExchangeRead);
        // The limit is on silence between reads, not on the whole reply.
        _stream.expires_after(bxdrv::ioLimit());
        if (_resp->is_header_done() && _resp->get().result_int() == 100) {
            // Interim reply: the final one is parsed into a fresh parser; a reply file moves along.
            auto next = newParser();
            next->get().body() = std::move(_resp->get().body());
            _resp = std::move(next);
            return readSome();
        }
        if (_resp->is_done()) {
            _finished = true;
            bxdrv::exchangeStep(BXExchangeEnded);
            _deadline.cancel();
            error_code ignored;
            _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        readSome();
    }

    void fail(error_code ec, const std::string& msg)
    {
        _finished = true;
        // The stream's own time-out is the silence limit; the overall deadline fails with the same error.
        bxdrv::exchangeStep(ec == boost::beast::error::timeout && !_deadlinePassed ? BXExchangeSilent
                                                                                   : BXExchangeEnded);
        _deadline.cancel();
        BX_ERROR(msg << ", " << ec.message());
        _overLimit = _overLimit || tooBig(ec);
        if (failCallBack) {
            error_code ignored;
            _stream.cancel();
            _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            failCallBack(ec);
        }
    }

    tcp::resolver _resolver;
    boost::beast::tcp_stream _stream;
    boost::asio::steady_timer _deadline;
    boost::beast::flat_buffer _buffer;
    Request _req;
    std::unique_ptr<Parser> _resp;
    bool _finished = false;
    bool _overLimit = false;
    bool _deadlinePassed = false;
};
