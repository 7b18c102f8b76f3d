// IPv6 address checks by pattern and by prefix.
#include "address_check.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <regex>

namespace {

// The longest text the pattern can accept: a full IPv6 address with an
// embedded IPv4 address (45 characters), "%" and an interface name of at
// most 15 characters.
constexpr size_t kMaxAddressText = 45 + 1 + 15;

const std::regex& ipv6Pattern()
{
    static const std::regex pattern(
        "("
        "([0-9a-fA-F]{1,4}:){7,7}[0-9a-fA-F]{1,4}|"
        "([0-9a-fA-F]{1,4}:){1,7}:|"
        "([0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}|"
        "([0-9a-fA-F]{1,4}:){1,5}(:[0-9a-fA-F]{1,4}){1,2}|"
        "([0-9a-fA-F]{1,4}:){1,4}(:[0-9a-fA-F]{1,4}){1,3}|"
        "([0-9a-fA-F]{1,4}:){1,3}(:[0-9a-fA-F]{1,4}){1,4}|"
        "([0-9a-fA-F]{1,4}:){1,2}(:[0-9a-fA-F]{1,4}){1,5}|"
        "[0-9a-fA-F]{1,4}:((:[0-9a-fA-F]{1,4}){1,6})|"
        ":((:[0-9a-fA-F]{1,4}){1,7}|:)|"
        "fe80:(:[0-9a-fA-F]{0,4}){0,4}%[0-9a-zA-Z]{1,}|"
        "::(ffff(:0{1,4}){0,1}:){0,1}((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\\.){3,3}"
        "(25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])|"
        "([0-9a-fA-F]{1,4}:){1,4}:((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\\.){3,3}"
        "(25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])"
        ")",
        std::regex::ECMAScript);
    return pattern;
}

}  // namespace

bool interface_check_ipv6(std::string address)
{
    if (address.size() > kMaxAddressText)
        return false;
    return std::regex_match(address, ipv6Pattern());
}

bool interface_check_ipv6_localaddress(std::string address)
{
    static const char kPrefix[] = "fe80";
    for (size_t i = 0; i < 4; ++i) {
        if (i >= address.size() || address[i] != kPrefix[i])
            return false;
    }
    return true;
}

bool is_literal_uri_host(const std::string& text)
{
    unsigned char address[sizeof(in6_addr)];
    // The conversions read up to a NUL byte: one inside would hide the rest.
    if (text.find('\0') != std::string::npos)
        return false;
    if (text.empty() || text.front() != '[')
        return inet_pton(AF_INET, text.c_str(), address) == 1;
    if (text.back() != ']')
        return false;
    const std::string inner = text.substr(1, text.size() - 2);
    const size_t plus = inner.find('+');
    if (plus != std::string::npos) {
        const std::string zone = inner.substr(plus + 1);
        if (zone.empty() || zone.size() >= IFNAMSIZ)
            return false;
        for (const char c : zone) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '.' || c == '_';
            if (!plain)
                return false;
        }
    }
    return inet_pton(AF_INET6, inner.substr(0, plus).c_str(), address) == 1;
}
