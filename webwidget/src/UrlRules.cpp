// The page and cookie URLs of the viewer, built from the scheme, the host and the value of its command line.
#include "UrlRules.h"

#include <QHostAddress>

bool isIpv6Host(const QString& host)
{
    if (host.isEmpty())
        return false;
    // Every written form of an IPv6 address, "::1" and full forms included;
    // a host already in brackets (perhaps with a port) is left as it is.
    const QHostAddress address(host);
    return !address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol;
}

QString pageUrlText(const QString& scheme, const QString& host, const QString& value)
{
    if (isIpv6Host(host))
        return scheme + "://[" + host + "]/" + value;
    return scheme + "://" + host + "/" + value;
}

QString cookieUrlText(const QString& scheme, const QString& host)
{
    if (isIpv6Host(host))
        return scheme + "://[" + host + "]";
    return scheme + "://" + host;
}
