// The command channel: frames, RC4, the settings body, and the 0xFFA1 exchange
// against the command-channel printer simulator in a peer network namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "aclchannel.h"
#include "aclsim/AclPrinterSim.h"
#include "netns/NetNamespace.h"
#include "netrequestmanager.h"
#include "common/SlpRequest.h"
#include "slpresponder/SlpResponder.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using kovrel_testing::AclPrinterSim;
using kovrel_testing::PeerNamespace;
using Bytes = std::vector<unsigned char>;

namespace {

// Converts a string byte for byte. A literal argument becomes a std::string first, so it would end
// at its first NUL; the constants below contain none.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Joins the parts in the order given, so an expected frame can be written piece by piece and
// compared as a whole.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The hexadecimal escape ends at the percent sign, which is no hex digit, so this is 9 bytes. A
// frame both opens and closes with it.
const Bytes kExit = text("\x1b%-12345X");
const Bytes kEnterAcl = text("@PJL ENTER LANGUAGE=ACL\r\n");

// An empty frame is 9 bytes of exit sequence, 25 of language line, 16 of command block and 9 of
// exit sequence again: 59. The size argument goes in as the capacity and comes back as the length
// needed or written.
TEST(AclFrame, CapacityAndLayoutWithoutPayload)
{
    ACL_CMD_Data cmd = acl_command(0xFFA1);
    unsigned char buffer[64];
    // The 0xEE fill makes stray writes visible: the refused call must leave all 64 bytes as they
    // were, the accepted one the last 5.
    memset(buffer, 0xEE, sizeof buffer);
    int size = 58;
    EXPECT_EQ(constructAclData(buffer, size, cmd, nullptr, 0), -1);
    EXPECT_EQ(size, 59) << "the capacity needed";
    EXPECT_EQ(Bytes(buffer, buffer + 64), Bytes(64, 0xEE)) << "nothing written";

    size = 59;
    ASSERT_EQ(constructAclData(buffer, size, cmd, nullptr, 0), 0);
    EXPECT_EQ(size, 59);
    // The command code lies high byte first at offsets 2 and 3 of the block, so 0xFFA1 reads FF
    // A1; without a payload the twelve bytes after it are zero.
    const Bytes block{0x00, 0xAC, 0xFF, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(buffer, buffer + 59), cat({kExit, kEnterAcl, block, kExit}));
    EXPECT_EQ(Bytes(buffer + 59, buffer + 64), Bytes(5, 0xEE)) << "nothing beyond the frame";
}

// Four payload bytes make the frame 59 + 4 = 63 long. They start at offset 50, after 9 + 25 + 16
// bytes, and the closing exit sequence moves to 54. The encipherment happens in the caller's own
// buffer, so a caller that still needs the plain bytes must keep a copy.
TEST(AclFrame, PayloadIsEncipheredInPlaceAndCopied)
{
    unsigned char payload[4] = {1, 2, 3, 4};
    unsigned char buffer[80];
    memset(buffer, 0xEE, sizeof buffer);
    int size = sizeof buffer;
    ASSERT_EQ(constructAclData(buffer, size, acl_command(0xFF95), payload, 4), 0);
    EXPECT_EQ(size, 63);
    // The simulator's own RC4 under the channel key gives the expected bytes.
    Bytes expected{1, 2, 3, 4};
    AclPrinterSim::rc4(expected, acl_channel_key());
    EXPECT_EQ(Bytes(buffer + 50, buffer + 54), expected);
    EXPECT_EQ(Bytes(payload, payload + 4), expected) << "the caller's payload stays enciphered";
    EXPECT_EQ(Bytes(buffer + 54, buffer + 63), kExit);
    EXPECT_EQ(buffer[63], 0xEE);
    // A length without payload, or a negative length, carries no payload.
    size = sizeof buffer;
    EXPECT_EQ(constructAclData(buffer, size, acl_command(0xFF95), nullptr, 4), 0);
    EXPECT_EQ(size, 59);
    // The size is reset before each call because the previous one replaced the capacity with the
    // frame length; left at 59, it would no longer describe the 80-byte buffer.
    size = sizeof buffer;
    EXPECT_EQ(constructAclData(buffer, size, acl_command(0xFF95), payload, -3), 0);
    EXPECT_EQ(size, 59);
}

// RC4 XORs the data with a key stream, so the same call enciphers and deciphers. The second call
// restores the text only because the key schedule starts afresh each time; state carried over from
// the first would give other bytes.
TEST(AclRc4, PublishedVectorsAndRoundTrip)
{
    struct Case {
        std::string key, plain;
        Bytes cipher;
    } cases[] = {
        {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
        {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
        {"Secret", "Attack at dawn",
         {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
    };
    for (const Case& c : cases) {
        Bytes data = text(c.plain);
        Bytes key = text(c.key);
        rc4_crypt_new(data.data(), static_cast<unsigned>(data.size()), key.data(), static_cast<unsigned>(key.size()));
        EXPECT_EQ(data, c.cipher) << c.key;
        rc4_crypt_new(data.data(), static_cast<unsigned>(data.size()), key.data(), static_cast<unsigned>(key.size()));
        EXPECT_EQ(data, text(c.plain)) << "twice restores " << c.key;
    }
    Bytes data{9, 8, 7};
    Bytes key = text("k");
    rc4_crypt_new(data.data(), 0, key.data(), 1);
    rc4_crypt_new(data.data(), 3, key.data(), 0);
    EXPECT_EQ(data, (Bytes{9, 8, 7})) << "no length or no key: nothing happens";
    // 300 bytes run past the 256 entries of the RC4 state, so the index has to wrap within one
    // buffer.
    Bytes channel(300, 0x5A);
    rc4_acl_data_process(channel.data(), channel.size());
    rc4_acl_data_process(channel.data(), channel.size());
    EXPECT_EQ(channel, Bytes(300, 0x5A));
}

// The allowed set leaves out the equals sign, so the key must be unpadded; 256 is a multiple of 4,
// as Base64 without padding allows here.
TEST(AclKey, DefaultIsABase64TextOf256Characters)
{
    const std::string key = kDefaultAclChannelKey;
    ASSERT_EQ(key.size(), 256u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);
    // PeerEnvironment points KOVREL_ROOT into a temporary directory before the first test runs, so
    // a settings file on the machine cannot change the key seen here.
    EXPECT_EQ(acl_channel_key(), key) << "no settings file under the test root";
}

// The body length selects the layout: exactly 256 means 32-byte text fields, any other length
// 64-byte ones, which need 1 + 6 x 64 = 385 bytes. A body of 400 is accepted and its surplus
// ignored.
TEST(AclSettingsBody, FieldSizesAndShortBodies)
{
    AclPrinterSim::Site site;
    site.protocol = 7;
    site.texts = {"c0mm", "t2", "t3", "us3r", "aut h", "pr1v"};
    for (int length : {256, 385, 400}) {
        // The comma expression sets the length first and then passes the site itself, so the body
        // is built with this round's length.
        Bytes body = AclPrinterSim::settingsBody((site.bodyLength = length, site));
        _SnmpListInfo info;
        ASSERT_TRUE(rc4_data_fill(info, reinterpret_cast<char*>(body.data()), length)) << length;
        EXPECT_EQ(info.snmp_protocol, 7);
        EXPECT_STREQ(info.community, "c0mm");
        EXPECT_STREQ(info.text2, "t2");
        EXPECT_STREQ(info.text3, "t3");
        EXPECT_STREQ(info.v3_user, "us3r");
        EXPECT_STREQ(info.auth_passphrase, "aut h");
        EXPECT_STREQ(info.priv_passphrase, "pr1v");
    }
    // A 32-byte field filled to the brim stays terminated.
    site.texts = {std::string(32, 'x'), "", "", "", "", ""};
    // 256 selects the 32-byte fields, so the 32 characters leave no room for a terminator in the
    // body; the filled structure has to supply it.
    site.bodyLength = 256;
    Bytes body = AclPrinterSim::settingsBody(site);
    _SnmpListInfo info;
    ASSERT_TRUE(rc4_data_fill(info, reinterpret_cast<char*>(body.data()), 256));
    EXPECT_EQ(std::string(info.community), std::string(32, 'x'));
    // Shorter than the layout (1 + 6 x 64 for any length but 256): refused, nothing read past the end.
    for (int length : {0, 1, 255, 257, 384}) {
        Bytes shortBody(static_cast<size_t>(length), 'y');
        // A non-zero value beforehand proves that a refused body still clears the structure;
        // callers cannot count on their old contents surviving.
        info.snmp_protocol = 9;
        EXPECT_FALSE(rc4_data_fill(info, reinterpret_cast<char*>(shortBody.data()), length)) << length;
        EXPECT_EQ(info.snmp_protocol, 0) << "zero-filled";
    }
    EXPECT_FALSE(rc4_data_fill(info, nullptr, 256));
}

// ---- the exchange against the simulator in a peer namespace ----

struct Fixture {
    // Declared before the peer and so destroyed after it: the directory holding the peer's log
    // files outlives the peer.
    kovrel_testing::TempDir dir{"addprinter-acl"};
    PeerNamespace peer;
    bool up = false;
    // Filled by whichever setup step failed; the exchange tests show it as their reason for being
    // skipped.
    std::string why;
};
// Made by PeerEnvironment::SetUp and deleted by its TearDown, so it is valid in test bodies but
// not during static initialisation.
Fixture* g_fixture = nullptr;

const char* const kPeerLink = "aclp1";
constexpr unsigned short kControlPort = 7120;

// Every site carries the same four secrets, which the log test searches for. The digit in the
// community keeps it from matching an ordinary "public" in a message.
AclPrinterSim::Site site(const std::string& address, AclPrinterSim::Reply reply = AclPrinterSim::Reply::Answer)
{
    AclPrinterSim::Site s;
    s.address = address;
    s.reply = reply;
    s.texts = {"pub1ic", "", "", "v3user", "auth-pass", "priv-pass"};
    return s;
}

// Peer body: the command-channel printer on its addresses, and an SLP
// responder that answers only requests from 10.77.0.11 and opens the gated port.
int printerPeer(PeerNamespace& peer, const std::string& frames, const std::string& slpLog)
{
    using R = AclPrinterSim::Reply;
    // The simulator takes its key from the same function as the client, so both ends agree on it.
    AclPrinterSim sim(acl_channel_key());
    AclPrinterSim::Options o;
    o.sites = {site("10.77.0.2"), site("10.77.0.3"), site("10.77.0.4"), site("10.77.0.5"),
               site("10.77.0.6", R::ShortHeader), site("10.77.0.7", R::ShortBody), site("10.77.0.8"),
               site("10.77.0.9"), site("10.77.0.10", R::Stall), site("::"), site("10.77.0.12")};
    o.sites[1].bodyLength = 385;
    o.sites[1].protocol = 7;
    o.sites[2].bodyLength = 0;
    o.sites[3].result = 2;
    o.sites[5].bodyLength = 385;
    // This body arrives whole, but 200 is not 256, so the 385-byte layout applies and the body is
    // refused as too short, later than the faults in reading it.
    o.sites[6].bodyLength = 200;
    o.sites[7].settingsAfterSlp = true;
    // A printer run late, as a loaded machine runs it: well within the real
    // read deadline (60 s), beyond one shortened a hundredfold.
    o.sites[10].replyDelayMs = 1000;
    o.frameLog = frames;
    o.controlPort = kControlPort;
    std::string why;
    if (!sim.start(o, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    kovrel_testing::SlpResponder slp;
    kovrel_testing::SlpResponder::Options so;
    so.interface6 = kPeerLink;
    so.logFile = slpLog;
    // The callback holds a reference to the simulator, so the responder is declared after it and
    // stopped before it.
    so.onRequest = [&sim](const kovrel_testing::SlpResponder::Request&) { sim.slpSeen(); };
    so.answer = [](const kovrel_testing::SlpResponder::Request& r) {
        return r.source == "10.77.0.11" ? std::vector<Bytes>{{2, 7, 0, 0, 20}} : std::vector<Bytes>{};
    };
    if (!slp.start(so, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 3;
    }
    // Reached only when both servers are up; a failed start returns 2 or 3 without reporting
    // ready.
    peer.ready();
    while (!PeerNamespace::stopRequested())
        usleep(20000);
    slp.stop();
    sim.stop();
    return 0;
}

// Builds the network once for the whole program. When a step fails, the up flag stays false and
// only the AclExchange tests are skipped; the frame, RC4 and settings tests need no network and
// still run.
class PeerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_fixture = new Fixture;
        Fixture& f = *g_fixture;
        // Set before the peer starts, so the key lookup on both sides uses the same root.
        setenv("KOVREL_ROOT", f.dir.file("root").c_str(), 1);
        if (!kovrel_testing::enterNewNetworkNamespace(&f.why))
            return;
        PeerNamespace::Link link;
        link.localName = "aclp0";
        link.peerName = kPeerLink;
        link.localAddresses = {"10.77.0.1/24", "10.77.0.11/24", "fe80::1/64"};
        link.peerAddresses = {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24", "10.77.0.5/24", "10.77.0.6/24",
                              "10.77.0.7/24", "10.77.0.8/24", "10.77.0.9/24", "10.77.0.10/24", "10.77.0.12/24",
                              "fe80::2/64"};
        const std::string frames = f.dir.file("frames.log");
        const std::string slpLog = f.dir.file("slp.log");
        f.up = f.peer.start(link, [frames, slpLog](PeerNamespace& p) { return printerPeer(p, frames, slpLog); },
                            &f.why);
    }
    void TearDown() override
    {
        // The peer's result is checked only if it came up; 0 means that it ran until asked to
        // stop.
        if (g_fixture->up) {
            EXPECT_EQ(g_fixture->peer.stop(), 0) << "the simulator and the SLP responder came up";
        }
        delete g_fixture;
    }
};
// GoogleTest takes ownership of the environment, so it must not be deleted here. Registration
// happens during static initialisation, before the tests are run.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

class AclExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_fixture->up)
            GTEST_SKIP() << "no private network with a printer: " << g_fixture->why;
    }
    // Takes the address by value because getSnmpUserInfo wants a writable character buffer; the
    // copy lets callers pass literals.
    int ask(std::string address, _SnmpListInfo& info) { return getSnmpUserInfo(&address[0], info); }
    // Pauses and deadlines shortened a hundredfold, for peers that never
    // answer; a test whose peers answer installs `answered` over it.
    ShortClock clock{100};
    LogCapture log;
};

// Only the pauses shortened: the deadlines an answering printer must meet stay whole.
ShortClock::Deadlines answered = ShortClock::Deadlines::FullLength;

TEST_F(AclExchange, ReadsBothBodyLayoutsAndMasksTheSecrets)
{
    ShortClock answering{100, answered};
    _SnmpListInfo info;
    ASSERT_EQ(ask("10.77.0.2", info), 1);
    EXPECT_EQ(info.snmp_protocol, 4);
    EXPECT_STREQ(info.community, "pub1ic");
    EXPECT_STREQ(info.v3_user, "v3user");
    EXPECT_STREQ(info.auth_passphrase, "auth-pass");
    EXPECT_STREQ(info.priv_passphrase, "priv-pass");
    EXPECT_TRUE(log.contains("size is 32"));
    EXPECT_FALSE(log.contains("connect ip is")) << "connected at once";

    ASSERT_EQ(ask("10.77.0.3", info), 1);
    EXPECT_EQ(info.snmp_protocol, 7);
    EXPECT_STREQ(info.priv_passphrase, "priv-pass");
    EXPECT_TRUE(log.contains("size is 64"));
    // The capture spans both exchanges: 14 lines are seven for each, as many as the protocol and
    // six texts, and 8 of them are masked, four for each, as many as the secrets searched for
    // below.
    EXPECT_EQ(log.count("################################# "), 14u);
    EXPECT_EQ(log.count("################################# ********"), 8u);
    for (const char* secret : {"pub1ic", "v3user", "auth-pass", "priv-pass"})
        EXPECT_FALSE(log.contains(secret)) << secret << " reached the log";

    // What the printer received: the 59-byte frame of 0xFFA1.
    std::string frames = kovrel_testing::readFile(g_fixture->dir.file("frames.log"));
    // A log line is the address, the port and the frame in hexadecimal. The newline right after
    // the closing exit sequence shows that nothing followed the 59th byte.
    EXPECT_NE(frames.find("10.77.0.2 9120 1b252d31323334355840504a4c20454e544552204c414e47554147453d41434c0d0a"
                          "00acffa10000000000000000000000001b252d313233343558\n"),
              std::string::npos);
}

// The delay is 1 second. The whole 60-second deadline allows it, while one divided by 100 would
// expire after 0.6 seconds.
TEST_F(AclExchange, APrinterRunLateIsStillRead)
{
    // The printer answers a second after the frame: the deadline it must meet
    // is the whole one, though the pauses are shortened.
    ShortClock answering{100, answered};
    _SnmpListInfo info;
    ASSERT_EQ(ask("10.77.0.12", info), 1);
    EXPECT_STREQ(info.v3_user, "v3user");
    EXPECT_FALSE(log.contains("read header error"));
}

TEST_F(AclExchange, FailingReplies)
{
    struct Case {
        const char* address;
        const char* line;
        bool answers;  // the printer answers (a faulty answer), rather than never
    } cases[] = {
        {"10.77.0.4", "read data error or data size != 0", true},
        {"10.77.0.5", "auth_recv.i_acl_ret error", true},
        {"10.77.0.6", "read header error or header size < 16", true},
        {"10.77.0.7", "read data error or data size != ", true},
        {"10.77.0.8", "shorter than its layout", true},
        {"10.77.0.10", "read header error or header size < 16", false},
    };
    for (const Case& c : cases) {
        // Only the stalled printer gets shortened deadlines, as it would otherwise hold the test
        // for the full read time.
        ShortClock caseClock{100, c.answers ? answered : ShortClock::Deadlines::Shortened};
        log.clear();
        _SnmpListInfo info;
        info.snmp_protocol = 99;
        EXPECT_EQ(ask(c.address, info), 0) << c.address;
        EXPECT_TRUE(log.contains(c.line)) << c.address << " wants " << c.line;
        if (std::string(c.address) != "10.77.0.8") {
            EXPECT_EQ(info.snmp_protocol, 99) << c.address << ": info untouched";
        }
    }
    log.clear();
    _SnmpListInfo info;
    EXPECT_EQ(getSnmpUserInfo(nullptr, info), 0);
    EXPECT_TRUE(log.contains("getSnmpUserInfo ip is NULL"));
}

// The address is given without a scope id, which a link-local address needs to name its interface,
// so the client has to supply one itself.
TEST_F(AclExchange, LinkLocalAddressIsReachedThroughTheScopeIds)
{
    // The race's connect deadline at full length: the first contact with a
    // neighbour of a new link waits for neighbour discovery (a success
    // cancels the deadline at once).
    ShortClock answering{100, answered};
    _SnmpListInfo info;
    ASSERT_EQ(ask("[fe80::2]", info), 1);
    EXPECT_STREQ(info.v3_user, "v3user");
    EXPECT_TRUE(log.contains("getSnmpUserInfo ip is fe80::2")) << "brackets removed";
    EXPECT_FALSE(log.contains("slp interface success")) << "no SLP needed";
}

// The SLP responder answers once the printer has opened its gated port, which a loaded machine may do
// later than a shortened deadline: the SLP exchanges run at full length (the address without an answer
// costs its whole receive time).
TEST_F(AclExchange, ConnectsAfterTheSlpFallback)
{
    ShortClock answering{100, answered};
    // An SLP request seen in an earlier test may have opened the port already; gating it again
    // makes the first connection fail whatever the test order.
    ASSERT_TRUE(kovrel_testing::aclSimCommand("10.77.0.9", kControlPort, "gate"));
    _SnmpListInfo info;
    ASSERT_EQ(ask("10.77.0.9", info), 1);
    EXPECT_STREQ(info.community, "pub1ic");
    EXPECT_TRUE(log.inOrder({"connect ip is 10.77.0.9", "slp interface success"}));
    EXPECT_EQ(log.count("slp interface success"), 1u);
}

TEST_F(AclExchange, SendSlpConnectsAfterTheFirstAddressWithAnAnswer)
{
    ShortClock answering{100, answered};
    ASSERT_TRUE(kovrel_testing::aclSimCommand("10.77.0.9", kControlPort, "gate"));
    // The responder's log grows over the whole run, so requests are counted from here and this
    // call's first one has the index held in before.
    const size_t before = kovrel_testing::readSlpRequestLog(g_fixture->dir.file("slp.log")).size();
    auto transport = std::make_shared<net<tcp>>();
    std::shared_ptr<Interface<net<tcp>>> channel = transport;
    ASSERT_TRUE(send_slp(channel, "10.77.0.9"));
    std::vector<kovrel_testing::SlpResponder::Request> requests =
        kovrel_testing::readSlpRequestLog(g_fixture->dir.file("slp.log"));
    // An assertion that ends the test on failure, since the lines below index both new entries.
    ASSERT_EQ(requests.size(), before + 2) << "one request per address up to the one answered";
    EXPECT_EQ(requests[before].source, "10.77.0.1");
    EXPECT_EQ(requests[before + 1].source, "10.77.0.11");
    EXPECT_EQ(requests[before].bytes, slpAttributeRequest());
    EXPECT_EQ(log.count("slp interface success"), 1u);
    EXPECT_FALSE(log.contains("slp interface failed"));
    transport->interface_stop();
}

TEST_F(AclExchange, NoAnswerAnywhereFails)
{
    _SnmpListInfo info;
    EXPECT_EQ(ask("10.77.0.99", info), 0) << "nobody there, the SLP answer does not help";
    EXPECT_TRUE(log.contains("connect error ip is 10.77.0.99"));
}

}  // namespace
