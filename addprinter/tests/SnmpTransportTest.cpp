// SNMP transport against the real snmpd in a peer network namespace.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "SnmpAgent.h"
#include "netns/NetNamespace.h"
#include "snmp.h"
#include "snmp_credentials.h"
#include "testing/OtherUser.h"
#include "testing/TempDir.h"
#include "testing/TestEnv.h"

using discovery_testing::LogCapture;
using discovery_testing::printerObjects;
using discovery_testing::SnmpAgent;
using discovery_testing::snmpgetBytes;
using kovrel_testing::PeerNamespace;
using kovrel_testing::TempDir;

namespace {

// The object ids from here to kEmptyOid must stay among those of printerObjects(): two binary
// blocks, the device id as readable text, an INTEGER and an empty string.
const char* const kDynamicOid = "1.3.6.1.4.1.52841.1.1.3.16.2";
const char* const kStaticOid = "1.3.6.1.4.1.52841.1.1.3.16.1";
const char* const kDeviceIdOid = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";
const char* const kIntegerOid = "1.3.6.1.4.1.52841.10.4.3";
const char* const kEmptyOid = "1.3.6.1.4.1.52841.1.1.3.16.3";
// Both peer addresses must match the peerAddresses that AgentEnvironment gives the link, there
// written with their prefix lengths.
const char* const kPeerV4 = "10.79.0.2";
const char* const kPeerV6 = "fd00:79::2";

// Null until AgentEnvironment::SetUp has run, so it can be used inside test bodies but not in
// static initialisers.
discovery_testing::AgentNetwork* g_fixture = nullptr;

// Holds one agent for the whole program, because starting a namespace and snmpd for each test
// would be slow. A start that fails is no test failure: up stays false, the tests that need the
// agent skip themselves, and stop() returns 0.
class AgentEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_fixture = new discovery_testing::AgentNetwork("addprinter-snmp");
        PeerNamespace::Link link;
        link.localName = "snmp0";
        link.peerName = "snmp1";
        link.localAddresses = {"10.79.0.1/24", "fd00:79::1/64"};
        link.peerAddresses = {"10.79.0.2/24", "fd00:79::2/64"};
        g_fixture->start(link);
    }
    void TearDown() override
    {
        EXPECT_EQ(g_fixture->stop(), 0) << "snmpd came up in the peer";
        delete g_fixture;
    }
};
// Registered during static initialisation, so SetUp runs before the first test and before any test
// starts a thread, as entering a namespace and setting the environment require. GoogleTest owns
// the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AgentEnvironment);

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; from a
// helper it would leave the helper alone and the test would go on. The do-while makes it a single
// statement.
#define REQUIRE_AGENT()                                                   \
    do {                                                                  \
        if (!g_fixture->up)                                               \
            GTEST_SKIP() << "no private network with an agent: " << g_fixture->why; \
    } while (0)

const std::vector<std::string>& kV1 = discovery_testing::kSnmpgetV1;
const std::vector<std::string>& kV3 = discovery_testing::kSnmpgetV3;

// One GET through a fresh transport with a ready-made profile.
bool query(int profile, const std::string& address, bool ipv6, const std::string& oid,
           std::vector<unsigned char>& value)
{
    auto transport = std::make_shared<net<snmp>>();
    // The tests here take net_op only after interface_check(); keep that order.
    transport->interface_check();
    auto op = transport->net_op;
    // The profile comes first: snmp_init() fills version, credentials and time-out into the
    // session, and start_impl() then opens that session to the address.
    if (!op->snmp_init(profile))
        return false;
    if (!op->start_impl(op->session, address, ipv6, "kv_addprinter", snmp_persistent_dir()))
        return false;
    // On a failure here or above, value keeps what the caller put in; several tests pass a marker
    // byte to check that.
    return op->transfer(oid, value);
}

// The user-based security model's password-to-key transformation with MD5,
// computed here independently of net-snmp.
std::vector<unsigned char> md5Ku(const std::string& pass)
{
    // The pass phrase is repeated to exactly 1048576 bytes and the whole is hashed once.
    // "gravel_sign_lock" has 16 characters and fits 65536 times. "Gravel_sign_lock_512" has 20, so
    // 52429 copies make 1048580 bytes and the resize cuts off the last four. pass must not be
    // empty, or the loop would not end.
    std::string stream;
    stream.reserve(1048576);
    while (stream.size() < 1048576)
        stream += pass;
    stream.resize(1048576);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(stream.data(), stream.size(), digest, &length, EVP_md5(), nullptr);
    return std::vector<unsigned char>(digest, digest + length);
}

}  // namespace

TEST(SnmpTransport, ReadyMadeProfiles)
{
    LogCapture log;
    struct Case {
        int type;
        bool ok;
        long version;
        const char* community;
        const char* auth;
        const char* priv;
    };
    // Types 0 and 1 are the community profiles and 3 and 4 the SNMPv3 ones, which differ in their
    // pass phrases. A null community selects the SNMPv3 checks below. The types left out, such as
    // 2, are the refused ones tried at the end.
    const Case cases[] = {
        {0, true, SNMP_VERSION_1, "public", nullptr, nullptr},
        {1, true, SNMP_VERSION_2c, "cmtyread9", nullptr, nullptr},
        {3, true, SNMP_VERSION_3, nullptr, "gravel_sign_lock", "gravel_hide_lock"},
        {4, true, SNMP_VERSION_3, nullptr, "Gravel_sign_lock_512", "Gravel_hide_lock_512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        net<snmp> transport;
        transport.interface_check();
        auto op = transport.net_op;
        // Set before snmp_init(), which points the session's peername at this string's buffer. The
        // check below compares the pointers, not the text.
        op->snmp_ip = "10.0.0.9";
        ASSERT_EQ(op->snmp_init(c.type), c.ok);
        EXPECT_EQ(op->session.version, c.version);
        // net-snmp counts this in microseconds, so it is a quarter of a second for each try.
        EXPECT_EQ(op->session.timeout, 250000);
        EXPECT_EQ(op->session.peername, op->snmp_ip.data());
        if (c.community != nullptr) {
            // The session keeps the community with a length and needs no terminating zero, so the
            // string is built from both.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(op->session.community), op->session.community_len),
                      c.community);
        } else {
            EXPECT_EQ(std::string(op->session.securityName, op->session.securityNameLen), "Mibagent_q7");
            EXPECT_EQ(op->session.securityLevel, SNMP_SEC_LEVEL_AUTHPRIV);
            EXPECT_EQ(snmp_oid_compare(op->session.securityAuthProto, op->session.securityAuthProtoLen,
                                       usmHMACMD5AuthProtocol, USM_AUTH_PROTO_MD5_LEN),
                      0);
            EXPECT_EQ(snmp_oid_compare(op->session.securityPrivProto, op->session.securityPrivProtoLen,
                                       usmDESPrivProtocol, USM_PRIV_PROTO_DES_LEN),
                      0);
            // These are the keys before they are bound to an agent's engine id, so they can be
            // checked without any agent. The privacy key is made with MD5 too, although it serves
            // DES, because the user-based security model derives it with the hash of the
            // authentication protocol.
            EXPECT_EQ(std::vector<unsigned char>(op->session.securityAuthKey,
                                                 op->session.securityAuthKey + op->session.securityAuthKeyLen),
                      md5Ku(c.auth));
            EXPECT_EQ(std::vector<unsigned char>(op->session.securityPrivKey,
                                                 op->session.securityPrivKey + op->session.securityPrivKeyLen),
                      md5Ku(c.priv));
        }
    }
    // One line for each of the two SNMPv3 profiles, 3 and 4; the community profiles derive no key.
    EXPECT_EQ(log.count("try snmp_v3_generate_ku success"), 2u);

    for (int type : {2, 5, -1}) {
        net<snmp> transport;
        transport.interface_check();
        snmp_session before;
        // The session is copied and compared as raw bytes, so that a change to any field by a
        // refused type is noticed, pointers and lengths included.
        memcpy(&before, &transport.net_op->session, sizeof before);
        EXPECT_FALSE(transport.net_op->snmp_init(type));
        EXPECT_EQ(memcmp(&before, &transport.net_op->session, sizeof before), 0) << type;
    }
}

TEST(SnmpTransport, CredentialsComeFromTheReadOnlySettings)
{
    // No such file is made, so these are the built-in values; they must agree with what SnmpAgent
    // configures for the community and the first user.
    const snmp_credentials defaults = snmp_credentials::load(g_fixture->dir.file("missing.ini"));
    EXPECT_EQ(defaults.v1_community, "public");
    EXPECT_EQ(defaults.v2c_community, "cmtyread9");
    EXPECT_EQ(defaults.v3_user, "Mibagent_q7");
    EXPECT_EQ(defaults.v3_auth_pass, "gravel_sign_lock");
    EXPECT_EQ(defaults.v3_priv_pass_2, "Gravel_hide_lock_512");

    const std::string file = g_fixture->dir.file("credentials.ini");
    // Three keys are set and the others left out, to show that defaults are filled in key by key:
    // v3 takes its user from the file but keeps the built-in auth_pass. The blank in "another
    // phrase" must survive the reading.
    kovrel_testing::writeFile(file, "[v1]\ncommunity=site-read\n[v3]\nuser=operator\npriv_pass_2=another phrase\n");
    const snmp_credentials site = snmp_credentials::load(file);
    EXPECT_EQ(site.v1_community, "site-read");
    EXPECT_EQ(site.v2c_community, "cmtyread9");
    EXPECT_EQ(site.v3_user, "operator");
    EXPECT_EQ(site.v3_auth_pass, "gravel_sign_lock");
    EXPECT_EQ(site.v3_priv_pass_2, "another phrase");
}

// The names the folder may have in a root: the user's, and the user's own one beside it.
std::string snmpFolderIn(const std::string& root, bool perUser)
{
    // For user id 1000 the names end in kv_addprinter-snmp-1000 and, for the one beside it,
    // kv_addprinter-snmp-1000_1000.
    const std::string uid = std::to_string(getuid());
    return root + "/tmp/kv_addprinter-snmp-" + uid + (perUser ? "_" + uid : "");
}

bool emptyFolder(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    int entries = 0;
    while (readdir(dir) != nullptr)
        ++entries;
    closedir(dir);
    // readdir also returns "." and "..", so an empty folder has two entries. A folder that is
    // missing or cannot be opened counts as not empty.
    return entries == 2;
}

// What the user finds under the folder's name in /tmp, and the folder the queries then use: the
// user's private folder, or, when the name holds anything else, the user's own one beside it.
TEST(SnmpTransport, PrivatePersistentFolderOrTheUsersOwnBesideIt)
{
    enum class Found { Nothing, OwnPrivate, OwnOpenToOthers, Link, AnotherUsersFolder };
    const struct {
        const char* what;
        Found found;
        bool perUser;
    } cases[] = {
        {"nothing", Found::Nothing, false},
        {"the user's folder of an earlier start", Found::OwnPrivate, false},
        {"the user's folder open to others", Found::OwnOpenToOthers, true},
        {"a link planted in its place", Found::Link, true},
        {"a folder another user planted", Found::AnotherUsersFolder, true},
    };
    const char* saved = getenv("KOVREL_ROOT");
    ASSERT_NE(saved, nullptr);
    // Copied at once, because the setenv calls in the loop may invalidate the pointer that getenv
    // returned.
    const std::string root = saved;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmpRoot("addprinter-snmp-root");
        TempDir other("addprinter-snmp-other");
        const std::string tmp = tmpRoot.path() + "/tmp";
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        // mkdir applies the umask, so the mode is set separately. 01777 is that of a usual /tmp:
        // anyone may create entries, and the sticky bit keeps users from removing each other's.
        ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
        const std::string wanted = snmpFolderIn(tmpRoot.path(), false);
        switch (c.found) {
        case Found::Nothing:
            break;
        case Found::OwnPrivate:
        case Found::OwnOpenToOthers:
        case Found::AnotherUsersFolder:
            ASSERT_EQ(mkdir(wanted.c_str(), 0700), 0);
            // Set by chmod again, since a usual umask would turn 0777 into 0755 and the case would
            // no longer show a folder that others can write to.
            ASSERT_EQ(chmod(wanted.c_str(), c.found == Found::OwnOpenToOthers ? 0777 : 0700), 0);
            if (c.found == Found::AnotherUsersFolder) {
                // Giving a folder to another user needs privilege; without it the test fails here.
                // The mode stays 0700, so the owner is what sets this case apart from OwnPrivate.
                ASSERT_EQ(chown(wanted.c_str(), kovrel_testing::kOtherUid, kovrel_testing::kOtherUid), 0);
            }
            break;
        case Found::Link:
            // The link leads to a real and empty folder, so queries that followed it would work,
            // and their files would show in the emptyFolder() check below.
            ASSERT_EQ(symlink(other.path().c_str(), wanted.c_str()), 0);
            break;
        }
        struct stat before = {};
        // lstat describes the link itself and not its target. With nothing there it fails and
        // before stays zeroed, which does no harm as that case does not compare it.
        lstat(wanted.c_str(), &before);
        setenv("KOVREL_ROOT", tmpRoot.path().c_str(), 1);
        const std::string used = snmp_persistent_dir();
        // The queries go through the folder in use.
        std::vector<unsigned char> value;
        // The choice of the folder is tested without an agent too; the query is then left out.
        const bool answered = g_fixture->up && query(0, kPeerV4, false, kStaticOid, value);
        // Put back before the first check on the results, because a failing ASSERT leaves the
        // function and later tests would go on with a root that TempDir has removed.
        setenv("KOVREL_ROOT", root.c_str(), 1);

        EXPECT_EQ(used, snmpFolderIn(tmpRoot.path(), c.perUser));
        struct stat st;
        // lstat again, so that a link under the name in use would not pass for a folder.
        ASSERT_EQ(lstat(used.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (g_fixture->up) {
            EXPECT_TRUE(answered);
        }
        if (c.perUser) {
            // What was found is left as it was, and nothing of the queries went into it.
            struct stat after = {};
            ASSERT_EQ(lstat(wanted.c_str(), &after), 0);
            // The same inode number, owner and mode show that the entry was neither replaced nor
            // taken over by changing its rights.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_TRUE(emptyFolder(c.found == Found::Link ? other.path() : wanted));
        }
    }
}

// Compares the transport with an independent client, so that neither a cut at a zero byte nor a
// changed high byte goes unnoticed.
TEST(SnmpTransport, V1GetsEqualWhatSnmpgetReads)
{
    REQUIRE_AGENT();
    for (const char* oid : {kDynamicOid, kStaticOid, kDeviceIdOid}) {
        SCOPED_TRACE(oid);
        const std::vector<unsigned char> expected = snmpgetBytes(kV1, kPeerV4, oid);
        // snmpgetBytes() gives an empty vector when snmpget fails, so without this check two
        // failures would compare as equal.
        ASSERT_FALSE(expected.empty());
        std::vector<unsigned char> value;
        EXPECT_TRUE(query(0, kPeerV4, false, oid, value));
        EXPECT_EQ(value, expected);
    }
}

TEST(SnmpTransport, V3GetEqualsWhatSnmpgetReads)
{
    REQUIRE_AGENT();
    const std::vector<unsigned char> expected = snmpgetBytes(kV3, kPeerV4, kDynamicOid);
    // The exact size and the byte AC are checked against printerObjects(), to be sure that the
    // reference itself holds the whole binary value.
    ASSERT_EQ(expected.size(), 14u);
    EXPECT_EQ(expected[1], 0xAC);
    std::vector<unsigned char> value;
    EXPECT_TRUE(query(3, kPeerV4, false, kDynamicOid, value));
    EXPECT_EQ(value, expected);
    // The second pass-phrase pair is not the agent's: no answer.
    std::vector<unsigned char> untouched{7};
    EXPECT_FALSE(query(4, kPeerV4, false, kDynamicOid, untouched));
    EXPECT_EQ(untouched, std::vector<unsigned char>{7});
}

TEST(SnmpTransport, Ipv6PeerText)
{
    REQUIRE_AGENT();
    LogCapture log;
    // snmpget is given the complete transport text, with brackets and port, while start_impl()
    // gets the bare address and has to build the same text from it.
    const std::vector<unsigned char> expected = snmpgetBytes(kV1, std::string("udp6:[") + kPeerV6 + "]:161", kStaticOid);
    ASSERT_FALSE(expected.empty());
    {
        net<snmp> transport;
        transport.interface_check();
        auto op = transport.net_op;
        op->snmp_init(0);
        ASSERT_TRUE(op->start_impl(op->session, kPeerV6, true, "kv_addprinter", snmp_persistent_dir()));
        EXPECT_EQ(op->snmp_ip, std::string("udp6:[") + kPeerV6 + "]:161");
        std::vector<unsigned char> value;
        EXPECT_TRUE(op->transfer(kStaticOid, value));
        EXPECT_EQ(value, expected);
    }
    // From here on just the peer text is checked, so the results of start_impl() are ignored and
    // no agent needs to answer at these addresses.
    net<snmp> transport;
    transport.interface_check();
    auto op = transport.net_op;
    op->snmp_init(0);
    op->start_impl(op->session, "fe80::1", true, "kv_addprinter", snmp_persistent_dir());
    EXPECT_EQ(op->snmp_ip, "udp6:[fe80::1]:161");
    op->stop();
    // The same object is started again after stop() with an IPv4 address: the text must be the
    // bare address, with nothing left of the IPv6 form.
    op->start_impl(op->session, "10.0.0.1", false, "kv_addprinter", snmp_persistent_dir());
    EXPECT_EQ(op->snmp_ip, "10.0.0.1");
    EXPECT_TRUE(log.contains("snmp session ip is udp6:[fe80::1]:161"));
}

TEST(SnmpTransport, IntegerOnlyIsFalseAndAnEmptyStringIsTrue)
{
    REQUIRE_AGENT();
    std::vector<unsigned char> value{1, 2};
    // The agent does answer this GET, but transfer() accepts string values alone; it returns false
    // and leaves the two marker bytes.
    EXPECT_FALSE(query(0, kPeerV4, false, kIntegerOid, value));
    EXPECT_EQ(value, (std::vector<unsigned char>{1, 2}));
    // value still holds 1 and 2 here, so this also shows that a successful empty answer clears the
    // old content.
    EXPECT_TRUE(query(0, kPeerV4, false, kEmptyOid, value));
    EXPECT_TRUE(value.empty());
    // An object the agent does not have: an error status, false.
    value = {3};
    EXPECT_FALSE(query(0, kPeerV4, false, "1.3.6.1.4.1.52841.9.9.9", value));
    EXPECT_EQ(value, std::vector<unsigned char>{3});
}

TEST(SnmpTransport, FailuresAndStop)
{
    REQUIRE_AGENT();
    LogCapture log;
    net<snmp> transport;
    transport.interface_check();
    auto op = transport.net_op;
    std::vector<unsigned char> value;
    // No session has been started yet, which has its own message and is not among the "params
    // error" lines counted below.
    EXPECT_FALSE(op->transfer(kDynamicOid, value));
    EXPECT_TRUE(log.contains("snmp_run out or snmp_handler is nullptr"));
    EXPECT_FALSE(op->transfer("", value));
    EXPECT_FALSE(op->start_impl(op->session, "", false, "kv_addprinter", "/x"));
    EXPECT_FALSE(op->start_impl(op->session, kPeerV4, false, "kv_addprinter", ""));
    // One for the empty object id, one for the empty address and one for the empty folder. The
    // first came although no session was running, so transfer() checks its arguments before its
    // state.
    EXPECT_EQ(log.count("params error"), 3u);

    op->snmp_init(0);
    ASSERT_TRUE(op->start_impl(op->session, kPeerV4, false, "kv_addprinter", snmp_persistent_dir()));
    // The session is running now, so the failure comes from the object id's text and not from the
    // state tested above.
    EXPECT_FALSE(op->transfer("not.an.oid", value));
    EXPECT_TRUE(log.contains("snmp_parse_oid failed"));
    // Cleared so that the whole log can be compared: the closing messages must come in this order,
    // with the session closed before the library is shut down, and with no others between.
    log.clear();
    op->stop();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"stop snmp_interface start", "snmp_sess_close success",
                                                     "snmp shutdown and shutdown_mib",
                                                     "stop snmp_interface success"}));
    log.clear();
    // A second stop() finds the session gone and ends after its second message, without closing
    // anything twice.
    op->stop();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"stop snmp_interface start", "snmp_run is out"}));

    // Nobody answers on this host: the GET ends by the session's time-out.
    log.clear();
    EXPECT_FALSE(query(0, "127.0.0.1", false, kDynamicOid, value));
    EXPECT_TRUE(log.contains("execute failed"));
}

TEST(SnmpTransport, OverlappingQueriesOnFourThreads)
{
    REQUIRE_AGENT();
    // The expected values are read before the threads start, one by SNMPv1 and the other by
    // SNMPv3, crosswise to the versions the threads use for them.
    const std::vector<unsigned char> dynamicBlock = snmpgetBytes(kV1, kPeerV4, kDynamicOid);
    const std::vector<unsigned char> staticBlock = snmpgetBytes(kV3, kPeerV4, kStaticOid);
    ASSERT_FALSE(dynamicBlock.empty());
    ASSERT_FALSE(staticBlock.empty());
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Capturing by reference is sound because the threads are joined before any captured
        // variable goes out of scope. The threads just read the two blocks, and good is atomic.
        threads.emplace_back([&] {
            std::vector<unsigned char> a;
            std::vector<unsigned char> b;
            if (query(0, kPeerV4, false, kDynamicOid, a) && a == dynamicBlock)
                ++good;
            if (query(3, kPeerV4, false, kStaticOid, b) && b == staticBlock)
                ++good;
        });
    }
    for (auto& t : threads)
        t.join();
    // Four threads with two queries each.
    EXPECT_EQ(good.load(), 8);
    // The library was shut down by the last one and starts again for the next query.
    std::vector<unsigned char> again;
    EXPECT_TRUE(query(0, kPeerV4, false, kDynamicOid, again));
    EXPECT_EQ(again, dynamicBlock);
}
