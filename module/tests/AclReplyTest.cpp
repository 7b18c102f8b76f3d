// Command codes and command-channel reply bodies, through the dlopen host.
#include <gtest/gtest.h>

#include "ModuleHost.h"
#include "TestBlocks.h"

using namespace modtest;

namespace {

// Walks the types from one below the lowest valid value to one above the highest, so both ends of
// the range are checked along with the codes. An answer of 0 means the type has no command.
TEST(AclCommands, CodePerFamilyAndType) {
    // Types -1 to 12.
    const unsigned short standard[] = {0,      0xFF27, 0xFF27, 0xFF28, 0xFF29, 0xFF2A, 0xFF2B,
                                       0xFF2C, 0xFF2D, 0xFF2E, 0xFF2F, 0xFF82, 0xFF83, 0};
    // Types 0 to 9 are one code above the standard ones, except type 3, which has none. Types 10
    // and 11 are the same in both tables.
    const unsigned short pelgo[] = {0,      0xFF28, 0xFF28, 0xFF29, 0,      0xFF2B, 0xFF2C,
                                    0xFF2D, 0xFF2E, 0xFF2F, 0xFF30, 0xFF82, 0xFF83, 0};
    for (const std::string& family : families()) {
        // The index is type + 1, because the first entry belongs to type -1.
        const unsigned short* expected = family == "Pelgo" ? pelgo : standard;
        for (int type = -1; type <= 12; ++type)
            EXPECT_EQ(host(family).aclCmdId(type), expected[type + 1]) << family << " type " << type;
        // Asking twice gives the same answer: the lookup leaves the table alone.
        EXPECT_EQ(host(family).aclCmdId(12), 0) << family;
        EXPECT_EQ(host(family).aclCmdId(100000), 0) << family;
    }
}

// Network settings with the fields packed tightly. The port fills bytes 48 to 52 and "on" starts
// at 53, so no NUL separates them and the parser has to stop at the field width. The host name
// takes exactly 16 bytes, 55 to 70, and any 'Z' in the reply would show a read past it.
Block netBody() {
    Block b(80);
    b.text(0, "  192.168.3.9").text(16, "00:11:22:33:44:55").text(48, " 9120").text(53, "on");
    b.text(55, "PRINTER-ABCDEFGH").fill(71, 9, 'Z');
    return b;
}

// Leading spaces are dropped and trailing ones kept, so the serial number becomes "KV123 ". The
// status "idle" fills its four bytes without a NUL, and the four spaces after it become an empty
// toner text.
Block manageBody() {
    Block b(32);
    b.text(0, "   KV123 ").text(16, "idle").text(20, "    ").fill(24, 8, 'Z');
    return b;
}

// One body is run through each listed family, and the reply is compared as exact text, so member
// order counts too.
struct AclCase {
    const char* name;
    std::vector<std::string> families;
    unsigned int type;
    Block body;
    std::string expected;
};

const std::vector<std::string> kAll{"3751", "4796", "5310N", "Pelgo"};

TEST(AclReplies, ExactTextAndLengthPerCase) {
    const std::string netText =
        "{\"ip\":\"192.168.3.9\",\"mac\":\"00:11:22:33:44:55\",\"port\":\"9120\",\"dhcp\":\"on\","
        "\"hostname\":\"PRINTER-ABCDEFGH\"}";
    // Sleep time in type 0 is one signed byte: 0xF6 is -10. In type 11 it is two bytes, high byte
    // first: 0x01 0xE0 is 480 and 0x02 0x58 is 600, so the single body shows which offset a family
    // reads.
    const AclCase cases[] = {
        {"system parameters", kAll, 0, Block(3).bytes(0, {0x01, 0x1E, 0x00}),
         "{\"ink_saving\":true,\"sleep_time\":30,\"silent_printing\":false}"},
        {"negative sleep time", kAll, 0, Block(3).bytes(0, {0x00, 0xF6, 0x05}),
         "{\"ink_saving\":false,\"sleep_time\":-10,\"silent_printing\":true}"},
        {"sleep time at bytes 4 and 5", {"3751", "4796"}, 11, Block(8).bytes(0, {0, 0, 0, 0, 0x01, 0xE0, 0x02, 0x58}),
         "{\"sleep_time\":480}"},
        {"sleep time at bytes 6 and 7", {"5310N", "Pelgo"}, 11, Block(8).bytes(0, {0, 0, 0, 0, 0x01, 0xE0, 0x02, 0x58}),
         "{\"sleep_time\":600}"},
        {"largest sleep time", {"3751"}, 11, Block(6).bytes(4, {0xFF, 0xFF}), "{\"sleep_time\":65535}"},
        {"network settings", {"3751", "4796", "Pelgo"}, 2, netBody(), netText},
        {"no network rule in the 5310N module", {"5310N"}, 2, netBody(), "{}"},
        {"management data", {"3751", "4796", "Pelgo"}, 4, manageBody(),
         "{\"serial_number\":\"KV123 \",\"status\":\"idle\",\"toner\":\"\"}"},
        {"no management rule in the 5310N module", {"5310N"}, 4, manageBody(), "{}"},
        {"protocol text unchanged", kAll, 9, Block(16).text(0, "  IPP/2.0 raw "), "{\"protocol\":\"  IPP/2.0 raw \"}"},
        {"empty protocol text", kAll, 9, Block(1), "{\"protocol\":\"\"}"},
        {"types without a rule", kAll, 5, Block(80).fill(0, 80, 'x'), "{}"},
        {"type 1", kAll, 1, Block(80).fill(0, 80, 'x'), "{}"},
        {"type 3", kAll, 3, Block(80).fill(0, 80, 'x'), "{}"},
        {"type 12", kAll, 12, Block(80).fill(0, 80, 'x'), "{}"},
        {"largest type", kAll, 0xFFFFFFFFu, Block(80).fill(0, 80, 'x'), "{}"},
    };
    for (const AclCase& c : cases) {
        for (const std::string& family : c.families) {
            SCOPED_TRACE(std::string(c.name) + " / " + family);
            // No length goes in with the body, so each Block has to be as long as its rule reads.
            const JsonResult r = host(family).parseAcl(c.type, c.body.data());
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.text, c.expected);
            EXPECT_EQ(r.len, static_cast<int>(c.expected.size()));
        }
    }
}

// The literal pins the length independently of the expected string: the terminating NUL is not
// counted.
TEST(AclReplies, SystemParameterTextIs59Bytes) {
    const Block body = Block(3).bytes(0, {0x01, 0x1E, 0x00});
    EXPECT_EQ(host("3751").parseAcl(0, body.data()).len, 59);
}

TEST(AclReplies, NullPointersAreRefused) {
    const Block body(80);
    for (const std::string& family : kAll) {
        SCOPED_TRACE(family);
        const ModuleHost::AclFn acl = host(family).aclFn();
        // The outputs start with values the module would not produce, so the checks prove that a
        // refused call resets them.
        char marker = 0;
        char* json = &marker;
        int len = 77;
        EXPECT_EQ(acl(0, nullptr, &json, &len), -1);
        EXPECT_EQ(json, nullptr);
        EXPECT_EQ(len, 0);
        len = 77;
        // Even when one output pointer is null, the other is still cleared before the call returns
        // -1.
        EXPECT_EQ(acl(0, const_cast<unsigned char*>(body.data()), nullptr, &len), -1);
        EXPECT_EQ(len, 0);
        json = &marker;
        EXPECT_EQ(acl(0, const_cast<unsigned char*>(body.data()), &json, nullptr), -1);
        EXPECT_EQ(json, nullptr);
    }
}

}  // namespace
