// The SOAP operations of the device and their request fields.
#include "SoapRequests.h"

#include "Namespaces.h"

#include <boost/beast/http/write.hpp>

#include <iostream>

namespace bxsoap {

// Turns an Operation and a body into an HTTP POST, sends it through AsyncHttpIO and hands back the
// reply. The request is filled inside a callback that exchange gives to send, and a second
// callback moves the reply out. Status 0 is the mark for a missing reply that exchange sets and
// printReply tests.
std::string soapAction(const Operation& op)
{
    return "\"" + bxns::vendor(op.actionNamespace) + "#" + std::string(op.action) + "\"";
}

void fillSoapRequest(bxhttp::TextRequest& req, const Operation& op, const std::string& body)
{
    req.method(bxhttp::http::verb::post);
    req.target(std::string(op.path));
    req.set("SoapAction", soapAction(op));
    req.set("Content-Type", "text/xml");
    req.set("Expect", "100-continue");
    req.set("Content-Length", std::to_string(body.size()));
    req.body() = body;
}

bxhttp::TextReply exchange(AsyncHttpIO& io, const Operation& op, const std::string& body, bxhttp::error_code* error)
{
    bxhttp::TextReply reply;
    // A fresh Beast response reads as 200, so without this a failed exchange would look like a
    // success.
    reply.result(0);
    bxhttp::error_code ec = io.send<bxhttp::http::string_body>(
        [&](bxhttp::TextRequest& req, bxhttp::TextReply&) { fillSoapRequest(req, op, body); },
        [&](bxhttp::TextReply& resp) { reply = std::move(resp); });
    if (error != nullptr)
        *error = ec;
    return reply;
}

void printReply(const bxhttp::TextReply& reply)
{
    if (reply.result_int() != 0)
        std::cout << reply;
    std::cout << '\n';
    std::cout.flush();
}

}  // namespace bxsoap
