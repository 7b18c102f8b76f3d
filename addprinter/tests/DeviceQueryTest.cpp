// Device queries: the SNMP session set-up, GETs against the real snmpd in a
// peer namespace (compared with snmpget), and the device-id model check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "SnmpAgent.h"
#include "netns/NetNamespace.h"
#include "netrequestmanager.h"
#include "testing/TempDir.h"
#include "testing/Waits.h"

using discovery_testing::LogCapture;
using discovery_testing::snmpgetBytes;
using kovrel_testing::PeerNamespace;
using Bytes = std::vector<unsigned char>;

namespace {

// Reads SNMP objects from an snmpd in a peer network namespace through getDataFromSnmp and
// compares them with the bytes snmpget returns. One global environment brings the network and
// agent up before the first test and takes them down after the last. Tests that talk to the agent
// begin with REQUIRE_AGENT and are skipped when it is not up. The checks of incomplete records,
// session fields and device ids run without it. The v1 and v3 helpers build the records that the
// queries and session checks use.
const char* const kPeerV4 = "10.78.0.2";
const char* const kPeerV6 = "fd00:78::2";
// The position is the oidtype: a record with oidtype 2 must read the same object as snmpget with
// kOids[2]. The value 4 is the first one out of range, which the Failures test uses.
const char* const kOids[] = {"1.3.6.1.4.1.52841.1.1.3.16.2", "1.3.6.1.4.1.52841.1.1.3.16.1",
                             "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1", "1.3.6.1.4.1.52841.10.4.2"};

// Null until SetUp runs, so it may be read only from inside tests, not from static initialisers.
discovery_testing::AgentNetwork* g_fixture = nullptr;

class AgentEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_fixture = new discovery_testing::AgentNetwork("addprinter-query");
        PeerNamespace::Link link;
        link.localName = "query0";
        link.peerName = "query1";
        // Both ends share a /24 and a /64, so they reach each other without extra routes. The peer
        // addresses, less their prefix lengths, must stay equal to kPeerV4 and kPeerV6.
        link.localAddresses = {"10.78.0.1/24", "fd00:78::1/64"};
        link.peerAddresses = {"10.78.0.2/24", "fd00:78::2/64"};
        // The outcome is not judged here; each test that needs the agent looks at g_fixture->up.
        g_fixture->start(link);
        // A query without an answer gives up after one second.
        kovrel_testing::writeFile(g_fixture->dir.file("client-conf") + "/snmp.conf", "timeout 1\nretries 0\n");
    }
    void TearDown() override
    {
        // EXPECT rather than ASSERT, so the fixture is deleted even when the exit value is wrong.
        EXPECT_EQ(g_fixture->stop(), 0) << "snmpd came up in the peer";
        delete g_fixture;
    }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AgentEnvironment);

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would leave only the helper.
#define REQUIRE_AGENT()                                                                      \
    do {                                                                                     \
        if (!g_fixture->up)                                                                  \
            GTEST_SKIP() << "no private network with an agent: " << g_fixture->why;          \
    } while (0)

// Passing nullptr as the community gives the incomplete record that the validation test needs.
SnmpData v1(int oidtype, const char* community = "public")
{
    SnmpData d;
    d.snmpVersion = 1;
    d.oidtype = oidtype;
    d.snmp_community = community;
    return d;
}

// User and pass phrases must match what the agent knows, or the version 3 queries below fail.
SnmpData v3(int oidtype)
{
    SnmpData d;
    d.snmpVersion = 3;
    d.oidtype = oidtype;
    d.snmp_v3_user = "Mibagent_q7";
    d.kovrel_auth_passphrase = "gravel_sign_lock";
    d.kovrel_priv_passphrase = "gravel_hide_lock";
    return d;
}

// Each bad record must be refused twice: by fill_snmp_data itself and by getDataFromSnmp, which
// reports the failed fill and leaves the caller's bytes alone.
TEST(SnmpSession, RecordsThatLackWhatTheirVersionNeeds)
{
    struct Case {
        const char* name;
        SnmpData data;
        const char* line;
    };
    // Both the user and a pass phrase are missing, so the expected log line also fixes the order
    // of the checks: pass phrases first, then the user.
    SnmpData noPriv = v3(0);
    noPriv.snmp_v3_user = nullptr;
    noPriv.kovrel_priv_passphrase = nullptr;
    SnmpData noUser = v3(0);
    noUser.snmp_v3_user = nullptr;
    SnmpData version2 = v1(0);
    version2.snmpVersion = 2;
    const Case cases[] = {
        {"v3 without privacy pass phrase (the user is not looked at)", noPriv,
         "snmpVersion V3 kovrel_priv_passphrase or kovrel_auth_passphrase is nullptr"},
        {"v3 without user", noUser, "snmpVersion V3 snmp_v3_user is nullptr"},
        {"v1 without community", v1(0, nullptr), "snmpVersion V1 snmp_community is nullptr"},
        {"version 2", version2, "snmpVersion error"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        snmp_session session;
        // A copy, so that getDataFromSnmp below starts from the record as the table gives it.
        SnmpData data = c.data;
        EXPECT_FALSE(fill_snmp_data(data, session)) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
        // A marker value: an emptied or overwritten vector would no longer equal {7}.
        Bytes result{7};
        EXPECT_FALSE(getDataFromSnmp(kPeerV4, result, c.data)) << c.name;
        EXPECT_TRUE(log.contains("fill snmp data failed")) << c.name;
        EXPECT_EQ(result, Bytes{7}) << c.name;
    }
}

// Both records fill the same session, so the version 3 fill must set its fields on a session that
// already held version 1 data.
TEST(SnmpSession, VersionOneAndThreeRecords)
{
    LogCapture log;
    snmp_session session;
    SnmpData community = v1(2, "c0mmunity");
    ASSERT_TRUE(fill_snmp_data(community, session));
    EXPECT_EQ(session.version, SNMP_VERSION_1);
    // The community is a byte buffer with a length, so the text is built from both rather than up
    // to a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(session.community), session.community_len), "c0mmunity");

    SnmpData user = v3(2);
    ASSERT_TRUE(fill_snmp_data(user, session));
    EXPECT_EQ(session.version, SNMP_VERSION_3);
    EXPECT_EQ(std::string(session.securityName, session.securityNameLen), "Mibagent_q7");
    EXPECT_EQ(session.securityLevel, SNMP_SEC_LEVEL_AUTHPRIV);
    EXPECT_EQ(snmp_oid_compare(session.securityAuthProto, session.securityAuthProtoLen, usmHMACMD5AuthProtocol,
                               USM_AUTH_PROTO_MD5_LEN),
              0);
    EXPECT_EQ(snmp_oid_compare(session.securityPrivProto, session.securityPrivProtoLen, usmDESPrivProtocol,
                               USM_PRIV_PROTO_DES_LEN),
              0);
    // An MD5 digest has 16 bytes. DES privacy uses 16 as well: 8 for the key and 8 for the pre-IV.
    EXPECT_EQ(session.securityAuthKeyLen, 16u) << "MD5 key";
    EXPECT_EQ(session.securityPrivKeyLen, 16u) << "privacy key derived with the authentication hash";
    EXPECT_TRUE(log.contains("session.securityName = ********"));
    EXPECT_FALSE(log.contains("Mibagent_q7")) << "the user name stays out of the log";
}

TEST(SnmpQuery, EveryObjectEqualsSnmpgetsBytesWithVersionOneAndThree)
{
    REQUIRE_AGENT();
    for (int oidtype = 0; oidtype < 4; ++oidtype) {
        SCOPED_TRACE(oidtype);
        const Bytes expected = snmpgetBytes(discovery_testing::kSnmpgetV1, kPeerV4, kOids[oidtype]);
        // Two failed reads would both be empty and compare equal, so an empty reference value ends
        // the test.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(snmpgetBytes(discovery_testing::kSnmpgetV3, kPeerV4, kOids[oidtype]), expected);
        // Filled beforehand with 25 bytes, so appending to the vector or leaving an old tail would
        // show in the comparison.
        Bytes one{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
        ASSERT_TRUE(getDataFromSnmp(kPeerV4, one, v1(oidtype)));
        EXPECT_EQ(one, expected) << "exactly the value's bytes";
        Bytes three;
        ASSERT_TRUE(getDataFromSnmp(kPeerV4, three, v3(oidtype)));
        EXPECT_EQ(three, expected);
    }
}

TEST(SnmpQuery, Ipv6AddressesInBrackets)
{
    REQUIRE_AGENT();
    // The peer's IPv6 address may still be settling after the link came up:
    // wait (bounded) until the agent answers there before asking through ours.
    EXPECT_TRUE(kovrel_testing::waitForState("the agent answering at the peer's IPv6 address", [] {
        const std::string peer = std::string("udp6:[") + kPeerV6 + "]:161";
        return !snmpgetBytes(discovery_testing::kSnmpgetV1, peer, kOids[2]).empty();
    }, 20000, 200));
    LogCapture log;
    Bytes value;
    ASSERT_TRUE(getDataFromSnmp(std::string("[") + kPeerV6 + "]", value, v1(2)));
    EXPECT_EQ(std::string(value.begin(), value.end()), "MFG:Kovrel;MDL:RX6120DN;CLS:PRINTER;");
    EXPECT_TRUE(log.contains(std::string("snmp session ip is udp6:[") + kPeerV6 + "]:161"));
    log.clear();
    // The return value is left unchecked, since only the address text in the log matters. The log
    // was cleared first, so the line can come only from this call.
    getDataFromSnmp("[fe80::2]", value, v1(2));
    EXPECT_TRUE(log.contains("snmp session ip is udp6:[fe80::2]:161"));
}

// One marker value passes through all three failing calls and is checked at the end. The check
// that no session was logged must come before the wrong community, because that query does open
// one.
TEST(SnmpQuery, Failures)
{
    REQUIRE_AGENT();
    LogCapture log;
    Bytes value{42};
    EXPECT_FALSE(getDataFromSnmp("", value, v1(2)));
    EXPECT_TRUE(log.contains("ipaddress is nullptr"));
    EXPECT_FALSE(getDataFromSnmp(kPeerV4, value, v1(4)));
    EXPECT_TRUE(log.contains("no oidtype is 4"));
    EXPECT_FALSE(log.contains("snmp session ip is")) << "no session for an unknown object";
    EXPECT_FALSE(getDataFromSnmp(kPeerV4, value, v1(2, "wrong")));
    EXPECT_TRUE(log.contains("interface_transfer error")) << "the agent ignores a wrong community";
    EXPECT_EQ(value, Bytes{42}) << "unchanged on failure";
}

// Thread 0 asks with version 1 and then 3, thread 1 the other way round, so both versions can
// overlap. Four threads with two queries each make 8 good answers.
TEST(SnmpQuery, OverlappingQueriesOnFourThreads)
{
    REQUIRE_AGENT();
    const Bytes deviceId = snmpgetBytes(discovery_testing::kSnmpgetV1, kPeerV4, kOids[2]);
    const Bytes staticBlock = snmpgetBytes(discovery_testing::kSnmpgetV1, kPeerV4, kOids[1]);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&good, &deviceId, &staticBlock, t]() {
            for (int i = 0; i < 2; ++i) {
                Bytes value;
                const bool odd = (t + i) % 2 == 1;
                if (getDataFromSnmp(kPeerV4, value, odd ? v3(1) : v1(2)) && value == (odd ? staticBlock : deviceId))
                    ++good;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 8);
}

TEST(ModelCheck, DeviceIdsAgainstTheDeviceTable)
{
    // The maker matches in any letter case, the model only in its own: "mfg:kovrel" passes,
    // "rx6120dn" does not. A MODEL value ends at the comma, so "RM5210, Printer" gives RM5210. A
    // supported DES value wins over MODEL, while a lower-case "des" is not read.
    struct Case {
        const char* id;
        bool supported;
        const char* product;
    } cases[] = {
        {"MFG:Kovrel;MDL:RX6120DN;CLS:PRINTER;", true, "Kovrel RX6120DN"},
        {"MFG:KOVREL;MDL:RX6163QN Plus;CMD:PCL;", true, "Kovrel RX6163QN Plus"},
        {"mfg:kovrel;MDL:RX6120DN;", true, "Kovrel RX6120DN"},
        {"MFG:Kovrel;MDL:rx6120dn;", false, nullptr},
        {"MFG:Kovrel;MDL:RX6120;", false, nullptr},
        {"MFG:Kovrel;CMD:PCL;", false, nullptr},
        {"MANUFACTURER:Kovrel;MODEL:RM5210, Printer;", true, "Kovrel RM5210"},
        {"MANUFACTURER:Kovrel;MODEL:Other;MODEL:RV7320, Printer, x;", true, "Kovrel RV7320"},
        {"MANUFACTURER:Kovrel;MODEL:RM5210;DES:Kovrel QZ5274;", true, "Kovrel QZ5274"},
        {"MANUFACTURER:Kovrel;DES:QZ5284DN;MODEL:RM5210, P;", true, "Kovrel QZ5284DN"},
        {"MANUFACTURER:KOVREL;des:RM5210;MODEL:RM5220N, P;", true, "Kovrel RM5220N"},
        {"MFG:Other;MDL:RX6120DN;", false, nullptr},
        {"CMD:PCL;MFG:Kovrel;MDL:RX6120DN;", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        QString product = QStringLiteral("untouched");
        const std::string id = c.id;
        EXPECT_EQ(isSupportPrinterFromSnmpData(Bytes(id.begin(), id.end()), product), c.supported) << c.id;
        // A null product in the table means the output text must keep its old value.
        EXPECT_EQ(product, c.product != nullptr ? QString::fromUtf8(c.product) : QStringLiteral("untouched")) << c.id;
    }
}

}  // namespace
