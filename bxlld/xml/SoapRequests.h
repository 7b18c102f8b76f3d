// The SOAP operations of the device: service path and SOAPAction of each request.
#pragma once

#include "AsyncHttpIO.h"

#include <string>
#include <string_view>

namespace bxsoap {

struct Operation {
    std::string_view path;             // service path on the device
    std::string_view actionNamespace;  // vendor namespace path before "#"
    std::string_view action;           // operation word after "#"
};

inline constexpr std::string_view kStatusConfigPath = "/ssm/Management/Anonymous/StatusConfig";
inline constexpr std::string_view kMailBoxPath = "/ssm/Management/Anonymous/MailBox";
inline constexpr std::string_view kJobPath = "/ssm/Management/Anonymous/Job";
inline constexpr std::string_view kExecutionPath = "/ssm/Management/Anonymous/JobTemplate/Execution";

inline constexpr Operation kGetAttribute{kStatusConfigPath, "/2003/12/ssm/management/statusConfig", "GetAttribute"};
inline constexpr Operation kGetMailBox{kMailBoxPath, "/2003/12/ssm/management/mailbox", "GetMailBox"};
inline constexpr Operation kAddMailBox{kMailBoxPath, "/2003/12/ssm/management/mailbox", "AddMailBox"};
inline constexpr Operation kExecuteJobTemplate{kExecutionPath, "/2005/12/ssm/management/jobTemplate",
                                               "ExecuteJobTemplate"};
inline constexpr Operation kOperateJob{kJobPath, "/2003/12/ssm/management/job", "OperateJob"};
inline constexpr Operation kGetJobList{kJobPath, "/2003/12/ssm/management/job", "GetJobList"};
// The extended list goes out under the same action as the plain one.
inline constexpr Operation kGetJobListEx{kJobPath, "/2003/12/ssm/management/job", "GetJobList"};

// The SOAPAction value, with its double quotes.
std::string soapAction(const Operation& op);

// Fills a SOAP request: POST to the operation's path with, in this order,
// SoapAction, Content-Type, Expect and Content-Length, and the body.
void fillSoapRequest(bxhttp::TextRequest& req, const Operation& op, const std::string& body);

// Sends one SOAP request on io and returns the reply; a reply that never came has status 0.
bxhttp::TextReply exchange(AsyncHttpIO& io, const Operation& op, const std::string& body,
                           bxhttp::error_code* error = nullptr);

}  // namespace bxsoap

namespace bxsoap {
// Writes a reply (status line, fields, body) and a line feed to standard
// output; only the line feed when no reply came.
void printReply(const bxhttp::TextReply& reply);
}  // namespace bxsoap
