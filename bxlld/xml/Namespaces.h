// Namespace names and SOAP actions of the device's management services, kept in one place.
#pragma once

#include <string>
#include <string_view>

namespace bxns {

// Host part of every vendor namespace name and SOAPAction value. An invented
// example: a real device expects its maker's own host here.
inline constexpr std::string_view kVendorNamespaceHost = "www.kovrel.example";

inline constexpr std::string_view kSoapEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kSchema = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kManagementRoot = "urn:dawnpress:names:ssm:1.0:management:root";

// Paths of the vendor namespaces.
inline constexpr std::string_view kManagement = "/2003/12/ssm/management";
inline constexpr std::string_view kJob = "/2003/12/ssm/management/job";
inline constexpr std::string_view kJobEx = "/2007/07/ssm/management/job";
inline constexpr std::string_view kStatusConfig = "/2003/12/ssm/management/statusConfig";
inline constexpr std::string_view kMailBox = "/2003/12/ssm/management/mailbox";
inline constexpr std::string_view kJobTemplateManagement = "/2003/12/ssm/management/jobTemplate";
inline constexpr std::string_view kJobTemplateExecution = "/2005/12/ssm/management/jobTemplate";
inline constexpr std::string_view kJobTemplate = "/2003/12/ssm/jobTemplate";

// The full name of a vendor namespace: the plain web scheme, the vendor host, the path.
inline std::string vendor(std::string_view path)
{
    std::string name = "http://";
    name += kVendorNamespaceHost;
    name += path;
    return name;
}

// The declarations of soap, xsi and xsd that every request envelope carries.
inline std::string envelopeDeclarations()
{
    return std::string("xmlns:soap=\"") + std::string(kSoapEnvelope) + "\" xmlns:xsi=\"" +
           std::string(kSchemaInstance) + "\" xmlns:xsd=\"" + std::string(kSchema) + "\"";
}

}  // namespace bxns
