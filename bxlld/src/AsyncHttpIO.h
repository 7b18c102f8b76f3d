// One HTTP/1.1 exchange with a device per call, over a new TCP connection, run on the caller's thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <string>

namespace bxhttp {
namespace http = boost::beast::http;
using error_code = boost::beast::error_code;
using TextRequest = http::request<http::string_body>;
using TextReply = http::response<http::string_body>;
using FileReply = http::response<http::file_body>;
// Keeps a parameter out of template argument deduction.
template <class T>
struct NonDeduced {
    using type = T;
};
}  // namespace bxhttp

// The transport of one handle: the device's address and port and the I/O
// context that every exchange of the handle runs on. No lock: one thread at a time.
class AsyncHttpIO {
public:
    AsyncHttpIO(std::string addr, std::string service);
    ~AsyncHttpIO();
    AsyncHttpIO(const AsyncHttpIO&) = delete;
    AsyncHttpIO& operator=(const AsyncHttpIO&) = delete;

    // Runs one exchange: initFunc fills the request (and, for a file reply,
    // opens the file the body goes to), the request is sent, the reply read,
    // then _CallBack reads the reply, also after a failure. A reply that never
    // came has status 0. The result is the transport failure, empty when the
    // whole reply arrived; any HTTP status counts as an answer.
    template <class Res, class Req = boost::beast::http::string_body>
    bxhttp::error_code send(
        const typename bxhttp::NonDeduced<
            std::function<void(bxhttp::http::request<Req>&, bxhttp::http::response<Res>&)>>::type& initFunc,
        const typename bxhttp::NonDeduced<std::function<void(bxhttp::http::response<Res>&)>>::type& _CallBack);

    const std::string& getHost() const { return host; }
    const std::string& getPort() const { return port; }

private:
    boost::asio::io_context io;
    std::string host;
    std::string port;
};

extern template bxhttp::error_code AsyncHttpIO::send<bxhttp::http::string_body, bxhttp::http::string_body>(
    const std::function<void(bxhttp::TextRequest&, bxhttp::TextReply&)>&,
    const std::function<void(bxhttp::TextReply&)>&);
extern template bxhttp::error_code AsyncHttpIO::send<bxhttp::http::file_body, bxhttp::http::string_body>(
    const std::function<void(bxhttp::TextRequest&, bxhttp::FileReply&)>&,
    const std::function<void(bxhttp::FileReply&)>&);
