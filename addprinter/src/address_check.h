// Classification of address texts: IPv6 or not, link-local or not.
#pragma once

#include <string>

// True when the whole text has the form of an IPv6 address (full, shortened,
// with an embedded IPv4 address, or a lower-case "fe80" link-local address
// with a zone name). A text longer than any such address is refused before
// the pattern runs.
bool interface_check_ipv6(std::string address);

// True when the text begins with the four characters "fe80".
bool interface_check_ipv6_localaddress(std::string address);

// True when the text may stand as the host of a device URI as it is: a
// dotted-decimal IPv4 address, or an IPv6 address in square brackets,
// optionally followed inside the brackets by "+" and an interface name of
// letters, digits, "-", "." and "_" (at most 15 characters). Host names,
// ports, paths and everything else are refused.
bool is_literal_uri_host(const std::string& text);
