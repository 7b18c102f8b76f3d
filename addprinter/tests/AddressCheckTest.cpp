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
