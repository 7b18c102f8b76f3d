// USB identity helpers: string descriptors, device ids, device URIs, reply hand-over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "usb.h"
#include "usbdiscovery.h"

using discovery_testing::LogCapture;

namespace {

std::string descriptorText(std::vector<unsigned char> src, int dstLen)
{
    // Filled with 'x' so that a missing terminator shows up as stray letters in the result. The
    // extra byte is not part of the size given to the helper.
    std::vector<char> dst(static_cast<size_t>(dstLen) + 1, 'x');
    utf16le_to_string(src.data(), static_cast<int>(src.size()), dst.data(), dstLen);
    return std::string(dst.data());
}

// A device-id reply: two length bytes (as given) and the text.
std::vector<unsigned char> reply(unsigned char b0, unsigned char b1, const std::string& text, size_t total)
{
    std::vector<unsigned char> bytes{b0, b1};
    bytes.insert(bytes.end(), text.begin(), text.end());
    // Cuts or pads to total: with 64, two length bytes and the first 62 characters of the text
    // remain.
    bytes.resize(total, 'z');
    return bytes;
}

}  // namespace

TEST(UsbIdentity, StringDescriptorText)
{
    // A USB string descriptor starts with its length and the type 3, followed by UTF-16LE text: 2
    // + 3 * 2 = 8 bytes for "ABC".
    const std::vector<unsigned char> abc{8, 3, 'A', 0, 'B', 0, 'C', 0};
    EXPECT_EQ(descriptorText(abc, 16), "ABC");
    // The destination size includes the terminator, so 3 bytes hold two characters, and a size of
    // 1 leaves only the empty string.
    EXPECT_EQ(descriptorText(abc, 3), "AB");
    EXPECT_EQ(descriptorText({2, 3}, 16), "");
    EXPECT_EQ(descriptorText(abc, 1), "");
    EXPECT_EQ(descriptorText({3, 3, 'Q'}, 16), "Q");
    EXPECT_EQ(descriptorText({4, 3, 0x41, 0x04}, 16), "A");  // U+0441 keeps only its low byte

    // 17 bytes: 8 characters, the last being byte 16 (an odd trailing byte counts).
    std::vector<unsigned char> odd{17, 3};
    // Even steps add the letters a to h, odd steps the zero high bytes. With the two header bytes
    // that makes 2 + 15 = 17, and the h has no high byte.
    for (int i = 0; i < 15; ++i)
        odd.push_back(static_cast<unsigned char>(i % 2 == 0 ? 'a' + i / 2 : 0));
    ASSERT_EQ(odd.size(), 17u);
    EXPECT_EQ(descriptorText(odd, 64), "abcdefgh");

    // A 512-byte buffer keeps at most 511 characters.
    std::vector<unsigned char> longDescriptor{255, 3};
    // This gives 600 characters although the first byte says 255. Getting 511 of them shows that
    // the size passed in and the destination set the limit, not that length byte.
    for (int i = 0; i < 1200; ++i)
        longDescriptor.push_back(i % 2 == 0 ? 'k' : 0);
    EXPECT_EQ(descriptorText(longDescriptor, 512), std::string(511, 'k'));
}

TEST(UsbIdentity, DeviceIdReply)
{
    const std::string id = "MFG:Kovrel;CMD:PCL,PJL;MDL:KV-P3300DN;CLS:PRINTER;DES:a printer of the tests;";
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::string expected;
    };
    // The length counts its own two bytes: 0x0040 is 64 and leaves 62 characters, 0x0010 is 16 and
    // leaves 14. Bytes 0x0d 0x00 read as 3328, above the 64 received, or swapped as 13, which is
    // too short, so the text is empty. 0x7f7f is too large either way, and the received size is
    // used instead.
    const Case cases[] = {
        {"length high byte first", reply(0x00, 0x40, id, 64), id.substr(0, 62)},
        {"length low byte first", reply(0x40, 0x00, id, 64), id.substr(0, 62)},
        {"length shorter than the reply", reply(0x00, 0x10, id, 64), id.substr(0, 14)},
        {"12 bytes", reply(0x00, 0x0c, id, 12), ""},
        {"length below 14 both ways", reply(0x0d, 0x00, id, 64), ""},
        {"length above the reply both ways", reply(0x7f, 0x7f, id, 64), id.substr(0, 62)},
    };
    for (const Case& c : cases) {
        // change works in place, moving the text to the front over the length bytes, so each case
        // runs on a copy.
        std::vector<unsigned char> bytes = c.bytes;
        bytes.push_back('#');  // beyond the count: never touched
        change(bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), c.expected) << c.what;
        EXPECT_EQ(bytes.back(), '#') << c.what;
    }
    // A single byte has room for the terminator only.
    unsigned char one = 'x';
    change(&one, 1);
    EXPECT_EQ(one, 0);
}

TEST(UsbIdentity, DeviceUri)
{
    const char* id = "MFG:Kovrel;CMD:PCL,PJL;MDL:Kovrel Demo 100 Series;CLS:PRINTER;";
    struct Case {
        const char* id;
        int iface;
        const char* serial;
        const char* uri;  // null: refused
    };
    // The rows fix these rules: a maker's name leading the model is dropped unless nothing else
    // would remain, the last MDL wins, the long key names work too, and an interface of 0 or below
    // is left out of the URI.
    const Case cases[] = {
        {id, 0, "AB12CD", "usb://Kovrel/Demo%20100%20Series?serial=AB12CD"},
        {id, 1, "AB12CD", "usb://Kovrel/Demo%20100%20Series?serial=AB12CD&interface=1"},
        {id, -3, "AB12CD", "usb://Kovrel/Demo%20100%20Series?serial=AB12CD"},
        {"MANUFACTURER:Kovrel;MODEL:Demo 100;", 0, "S1", "usb://Kovrel/Demo%20100?serial=S1"},
        {"MDL:Kovrel;MFG:Kovrel;", 0, "S1", "usb://Kovrel/Kovrel?serial=S1"},
        {"MFG:Kovrel;MDL:A;MDL:B;", 0, "S1", "usb://Kovrel/B?serial=S1"},
        {"MFG:Kovrel;MDL:KV-P3300DN;", 0, "AB 1/2", "usb://Kovrel/KV-P3300DN?serial=AB%201%2F2"},
        // Text of the device is not filled in again: "%1" stays as written, encoded.
        {"MFG:Kovrel;MDL:Model %1 X;", 2, "S%2", "usb://Kovrel/Model%20%251%20X?serial=S%252&interface=2"},
        {"MFG:Ko&vrel;MDL:X?Y#Z;", 0, "S", "usb://Ko%26vrel/X%3FY%23Z?serial=S"},
        {"MFG:Kovrel;", 0, "S1", nullptr},
        {"MDL:X;", 0, "S1", nullptr},
        {id, 0, "", nullptr},
        {"", 0, "S1", nullptr},
        {nullptr, 0, "S1", nullptr},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that a message logged by an earlier row cannot satisfy
        // the check below.
        LogCapture log;
        // A refused call must leave the caller's string alone, which this value makes visible.
        QString uri = QStringLiteral("untouched");
        const bool made = makeDeviceUri(c.id, c.iface, QString::fromLatin1(c.serial), uri);
        EXPECT_EQ(made, c.uri != nullptr) << (c.id ? c.id : "null");
        EXPECT_EQ(uri.toStdString(), c.uri != nullptr ? c.uri : "untouched") << (c.id ? c.id : "null");
        if (c.uri == nullptr) {
            const bool emptyInput = c.id == nullptr || *c.id == 0 || *c.serial == 0;
            EXPECT_TRUE(log.contains(emptyInput ? "params error" : "mdl or mfg parse error"));
        }
    }
}

TEST(UsbIdentity, ReplyHandOver)
{
    // The old content checks that the reply replaces the vector and is not appended to it.
    std::vector<unsigned char> out{9, 9};
    std::atomic<bool> done{false};
    ep0_cb({1, 2, 3}, out, done);
    EXPECT_TRUE(done.load());
    EXPECT_EQ(out, (std::vector<unsigned char>{1, 2, 3}));
    // Reset so that the second call has to set it again: an empty reply also counts as finished,
    // and it clears the earlier bytes.
    done = false;
    ep0_cb({}, out, done);
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(out.empty());
}
