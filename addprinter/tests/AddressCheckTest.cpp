// IPv6 address checks: the pattern, the link-local prefix and over-long texts.
#include <gtest/gtest.h>

#include <string>

#include "address_check.h"

namespace {

struct Case {
    const char* text;
    bool expected;
};

}  // namespace

TEST(AddressCheck, Ipv6Pattern)
{
    const Case cases[] = {
        {"fe80::1%eth0", true},
        {"fe80::1", true},
        {"::1", true},
        {"::", true},
        {"1::", true},
        {"2001:db8::1", true},
        {"1:2:3:4:5:6:7:8", true},
        {"::ffff:192.168.1.1", true},
        {"::ffff:0:192.168.1.1", true},
        {"1:2:3:4::192.168.1.1", true},
        {"FE80::1", true},
        {"fe80::a:b:c:d%wlan0", true},
        {"FE80::1%eth0", false},
        {"fe80::1%br-lan", false},
        {"fe80::1%", false},
        {"fe80::a:b:c:d:e%wlan0", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"192.168.1.1", false},
        {"2001:db8::1/64", false},
        {"::ffff:256.1.1.1", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(interface_check_ipv6(c.text), c.expected) << c.text;
}

TEST(AddressCheck, OverLongTextIsRefusedBeforeThePatternRuns)
{
    // Long accepted forms still pass.
    EXPECT_TRUE(interface_check_ipv6("1111:2222:3333:4444::255.255.255.255"));
    EXPECT_TRUE(interface_check_ipv6("fe80::1111:2222:3333:4444%abcdefghijklmno"));
    EXPECT_TRUE(interface_check_ipv6("1111:2222:3333:4444:5555:6666:7777:8888"));
    // Long input does not reach the regular expression (which would recurse on it).
    EXPECT_FALSE(interface_check_ipv6("fe80::1%" + std::string(100000, 'a')));
    EXPECT_FALSE(interface_check_ipv6(std::string(1000000, ':')));
}

TEST(AddressCheck, LinkLocalPrefix)
{
    const Case cases[] = {
        {"fe80::1", true}, {"fe80", true},   {"fe80x", true},  {"FE80::1", false},
        {"fe8", false},    {"fe81::1", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(interface_check_ipv6_localaddress(c.text), c.expected) << c.text;
}

// What an address text from a peer may be to stand as a device URI's host.
TEST(AddressCheck, LiteralUriHost)
{
    const Case cases[] = {
        {"10.0.0.7", true},
        {"255.255.255.255", true},
        {"[fe80::2]", true},
        {"[fe80::2+eth0]", true},
        {"[2001:db8::1+br-lan.10_x]", true},
        {"[::ffff:10.0.0.7]", true},
        {"", false},
        {"evil.example.net", false},
        {"evil.example.net:4444/#", false},
        {"10.0.0.7:9100", false},
        {"10.0.0.7/queue", false},
        {"10.0.0.7 ", false},
        {" 10.0.0.7", false},
        {"10.0.7", false},
        {"010.0.0.7", false},
        {"256.0.0.7", false},
        {"fe80::2", false},           // an IPv6 address stands in brackets
        {"[10.0.0.7]", false},
        {"[fe80::2", false},
        {"[fe80::2]]", false},
        {"[fe80::2]:9100", false},
        {"[fe80::2%eth0]", false},
        {"[fe80::2+]", false},
        {"[fe80::2+eth0/#]", false},
        {"[fe80::2+eth0+eth1]", false},
        {"[fe80::2+abcdefghijklmnop]", false},  // longer than an interface name
        {"[evil.example.net+eth0]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_literal_uri_host(c.text), c.expected) << c.text;
    // The conversions stop at a NUL byte; the text does not.
    EXPECT_FALSE(is_literal_uri_host(std::string("10.0.0.7\0\0", 10)));
    EXPECT_FALSE(is_literal_uri_host(std::string("[fe80::2]\0x", 11)));
}
