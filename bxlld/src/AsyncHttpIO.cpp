// One HTTP/1.1 exchange with a device per call, run on the caller's thread.
#include "AsyncHttpIO.h"

#include "Session.h"

#include <utility>

AsyncHttpIO::AsyncHttpIO(std::string addr, std::string service) : host(std::move(addr)), port(std::move(service)) {}

AsyncHttpIO::~AsyncHttpIO() = default;

template <class Res, class Req>
bxhttp::error_code AsyncHttpIO::send(
    const typename bxhttp::NonDeduced<
        std::function<void(bxhttp::http::request<Req>&, bxhttp::http::response<Res>&)>>::type& initFunc,
    const typename bxhttp::NonDeduced<std::function<void(bxhttp::http::response<Res>&)>>::type& _CallBack)
{
    // A stop left by the previous exchange's failure is cleared.
    io.restart();
    auto session = std::make_shared<Session<Res, Req>>(io);
    bxhttp::error_code result;
    session->failCallBack = [this, &result](bxhttp::error_code ec) {
        result = ec;
        io.stop();
    };
    initFunc(session->getReq(), session->getResp());
    session->send(host, port);
    io.run();
    // Steps cut off by a failure still wait in the context: close the
    // connection and let them run out now, as no-ops, so that none reaches
    // this call's state later.
    session->failCallBack = nullptr;
    session->finish();
    io.restart();
    io.poll();
    session->settle();
    _CallBack(session->getResp());
    return result;
}

template bxhttp::error_code AsyncHttpIO::send<bxhttp::http::string_body, bxhttp::http::string_body>(
    const std::function<void(bxhttp::TextRequest&, bxhttp::TextReply&)>&,
    const std::function<void(bxhttp::TextReply&)>&);
template bxhttp::error_code AsyncHttpIO::send<bxhttp::http::file_body, bxhttp::http::string_body>(
    const std::function<void(bxhttp::TextRequest&, bxhttp::FileReply&)>&,
    const std::function<void(bxhttp::FileReply&)>&);
