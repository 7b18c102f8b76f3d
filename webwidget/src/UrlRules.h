// The page and cookie URLs of the viewer, built from the scheme, the host and the value of its command line.
#pragma once

#include <QString>

// Whether the host text is an IPv6 address (and so goes in brackets in a URL).
bool isIpv6Host(const QString& host);
// scheme://host/value, the host in brackets when it is an IPv6 address.
QString pageUrlText(const QString& scheme, const QString& host, const QString& value);
// scheme://host, the host in brackets when it is an IPv6 address.
QString cookieUrlText(const QString& scheme, const QString& host);
