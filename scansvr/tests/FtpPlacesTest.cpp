// The hosts that client addresses count for, by which the server shares its places out.
#include <gtest/gtest.h>

#include <QHostAddress>

#include "FtpPlaces.h"

namespace {

// Addresses of one host count as one, and of different hosts apart: an IPv4 address is a host; an IPv6 /64 is one
// (the block one host may have); every link-local address of one link is one host, whatever its /64 says.
TEST(FtpPlaces, AddressesCountForTheirHost)
{
    struct Case {
        const char* a;
        const char* b;
        bool sameHost;
    };
    const Case cases[] = {
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "::ffff:192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"169.254.1.1", "169.254.1.2", false},  // IPv4 link-local addresses are hosts of their own
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"fe80::1%lo", "fe80::2%lo", true},
        {"fe80::1%lo", "fe80::abcd:1234:5678:9%lo", true},
        {"fe80::1%lo", "fe80::1%eth0", false},  // another link
        {"fe80::1%lo", "fe80::1", false},       // no link named
        {"fe80::1%lo", "fd00::1", false},
    };
    for (const Case& c : cases) {
        const QString a = FtpPlaces::hostOf(QHostAddress(QString::fromLatin1(c.a)));
        const QString b = FtpPlaces::hostOf(QHostAddress(QString::fromLatin1(c.b)));
        EXPECT_EQ(a == b, c.sameHost) << c.a << " " << a.toStdString() << ", " << c.b << " " << b.toStdString();
    }
}

}  // namespace
