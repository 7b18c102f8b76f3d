// SNMP transport: session profiles, key derivation, session open, GET and stop.
#include "snmp.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

#include "discovery_log.h"
#include "common/FixedPath.h"
#include "common/OwnFiles.h"
#include "snmp_credentials.h"

namespace {

// Time-out of the ready-made profiles, in microseconds.
constexpr long kProfileTimeoutUs = 250000;
// Room for the sub-identifiers of an OID text beyond its own length.
constexpr size_t kOidSlack = 128;

// Guards the two variables below and is also held around the session calls of all working objects,
// so that they enter the library one at a time.
std::mutex g_libraryMutex;
int g_libraryUsers = 0;
std::string g_libraryApp;

}  // namespace

// ---- the process-wide library ----

std::mutex& net_snmp_library::mutex()
{
    return g_libraryMutex;
}

// The caller must hold mutex(); this function does not lock. Only the first user initialises the
// library, and the directory is set before that so that init_snmp already works with it. The name
// is kept because the shutdown must use the one given to init_snmp, whatever names later users
// pass.
void net_snmp_library::acquire(const std::string& app_name, const std::string& persistent_dir)
{
    set_persistent_directory(persistent_dir.c_str());
    if (g_libraryUsers++ == 0) {
        g_libraryApp = app_name;
        init_snmp(g_libraryApp.c_str());
    }
}

// The caller must hold mutex() here too. With two open sessions the first call lowers the count to
// 1 and gives false, the second shuts the library down and gives true. A call with no users left
// changes nothing.
bool net_snmp_library::release()
{
    if (g_libraryUsers == 0 || --g_libraryUsers > 0)
        return false;
    shutdown_mib();
    snmp_shutdown(g_libraryApp.c_str());
    return true;
}

// Locks the library mutex itself, so it must not be called by a thread that already holds it: the
// mutex is not recursive.
void net_snmp_library::session_defaults(snmp_session& session)
{
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    snmp_sess_init(&session);
}

std::string snmp_persistent_dir()
{
    const std::string wanted = fixedPath("/tmp/kv_addprinter-snmp-" + std::to_string(getuid()));
    // A folder another user planted under the name (or one open to others, or a link) is left
    // alone for the user's own private folder beside it.
    bool perUser = false;
    const std::string used = kovrel::privateOrOwnFolder(wanted, &perUser);
    if (used.empty())
        DLOG << "no private snmp folder of the user at or beside" << qs(wanted);
    else if (perUser)
        DLOG << "the snmp folder is not a private folder of the user:" << qs(wanted) << "using" << qs(used);
    // An empty result, passed on as persistent_dir, makes start_impl refuse to open a session.
    return used;
}

// ---- front end ----

net<snmp>::~net() = default;

// Test and creation happen under one lock, so two threads cannot each create a working object.
void net<snmp>::interface_check()
{
    std::lock_guard<std::mutex> lock(net_mutex);
    if (!net_op) {
        net_op = std::make_shared<op_interface<snmp>>();
        std::cout << "interface_check net_op is null so make shared it" << std::endl;
    }
}

bool net<snmp>::interface_stop()
{
    return release_working_object(net_mutex, net_op);
}

// ---- working object ----

net<snmp>::op_interface<snmp>::op_interface()
{
    // The record starts from the library's defaults: an all-zero record
    // (message sizes, security model) cannot be opened once a profile is in.
    memset(&session, 0, sizeof session);
    net_snmp_library::session_defaults(session);
}

net<snmp>::op_interface<snmp>::~op_interface()
{
    // Returns at once when no session was opened or it has already been stopped.
    stop();
}

// Fills the member session that start_impl opens, so a profile has to be chosen first. Types 3 and
// 4 differ only in their pair of pass phrases; type 2 and other values give false and leave the
// session as it was.
bool net<snmp>::op_interface<snmp>::snmp_init(int type)
{
    const snmp_credentials& credentials = snmp_credentials::current();
    switch (type) {
    case 0:
        snmp_init_session_v1();
        return true;
    case 1:
        snmp_init_session_v2();
        return true;
    case 3:
    case 4: {
        // Local copies, because the key derivation takes writable char pointers. They may go after
        // the call, since the session keeps the derived keys and not the phrases.
        std::string auth = type == 3 ? credentials.v3_auth_pass : credentials.v3_auth_pass_2;
        std::string priv = type == 3 ? credentials.v3_priv_pass : credentials.v3_priv_pass_2;
        return snmp_init_session_v3(auth.data(), priv.data());
    }
    default:
        return false;
    }
}

void net<snmp>::op_interface<snmp>::snmp_init_session_v1()
{
    community_profile(SNMP_VERSION_1, snmp_credentials::current().v1_community);
}

void net<snmp>::op_interface<snmp>::snmp_init_session_v2()
{
    community_profile(SNMP_VERSION_2c, snmp_credentials::current().v2c_community);
}

void net<snmp>::op_interface<snmp>::community_profile(long version, const std::string& community)
{
    // The session stores a bare pointer to the text, so the text has to live in a member and not
    // in a local variable.
    m_community = community;
    session.timeout = kProfileTimeoutUs;
    session.version = version;
    session.community = reinterpret_cast<u_char*>(m_community.data());
    session.community_len = m_community.size();
    session.peername = snmp_ip.data();
}

bool net<snmp>::op_interface<snmp>::snmp_init_session_v3(char* auth_pass, char* priv_pass)
{
    m_user = snmp_credentials::current().v3_user;
    session.timeout = kProfileTimeoutUs;
    session.version = SNMP_VERSION_3;
    session.peername = snmp_ip.data();
    session.securityName = m_user.data();
    session.securityNameLen = m_user.size();
    session.securityAuthProto = usmHMACMD5AuthProtocol;
    session.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
    session.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    // The key lengths first state the room in the key buffers; generate_Ku then overwrites them
    // with the length it really wrote. Protocols and lengths must therefore be set before the
    // derivation below.
    session.securityAuthKeyLen = USM_AUTH_KU_LEN;
    session.securityPrivProto = usmDESPrivProtocol;
    session.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
    session.securityPrivKeyLen = USM_PRIV_KU_LEN;
    const bool derived = snmp_v3_generate_ku(auth_pass, priv_pass);
    DLOG << (derived ? "try snmp_v3_generate_ku success" : "snmp_v3_generate_ku error");
    return derived;
}

bool net<snmp>::op_interface<snmp>::snmp_v3_generate_ku(char* auth_pass, char* priv_pass)
{
    if (auth_pass == nullptr || priv_pass == nullptr) {
        snmp_perror("generate_Ku");
        return false;
    }
    int result = generate_Ku(session.securityAuthProto, static_cast<u_int>(session.securityAuthProtoLen),
                             reinterpret_cast<u_char*>(auth_pass), strlen(auth_pass), session.securityAuthKey,
                             &session.securityAuthKeyLen);
    if (result == SNMPERR_SUCCESS) {
        // The privacy key is derived with the authentication protocol's hash as well, as SNMPv3's
        // user security model requires. MD5 gives 16 bytes, which is what DES privacy takes.
        result = generate_Ku(session.securityAuthProto, static_cast<u_int>(session.securityAuthProtoLen),
                             reinterpret_cast<u_char*>(priv_pass), strlen(priv_pass), session.securityPrivKey,
                             &session.securityPrivKeyLen);
    }
    if (result != SNMPERR_SUCCESS) {
        snmp_perror("generate_Ku");
        return false;
    }
    return true;
}

// The session argument is ignored; the member prepared by snmp_init is opened. An empty argument
// returns snmp_done as it stands, without touching the session.
bool net<snmp>::op_interface<snmp>::start_impl(const snmp_session& /*session*/, std::string ip, bool ipv6,
                                               std::string app_name, std::string persistent_dir)
{
    if (ip.empty() || app_name.empty() || persistent_dir.empty()) {
        DLOG << "params error";
        return snmp_done.load();
    }
    // Lock order is snmp_mutex, then the library mutex, here as in transfer and stop; taking them
    // the other way round in one place could deadlock.
    std::lock_guard<std::mutex> lock(snmp_mutex);
    snmp_app_name = app_name;
    // The brackets keep the colons of an IPv6 address apart from the port. An IPv4 address goes in
    // bare, and the library adds UDP and port 161.
    snmp_ip = ipv6 ? "udp6:[" + ip + "]:161" : ip;
    DLOG << "snmp session ip is " << qs(snmp_ip);
    // Set again because the assignment above may have moved the string's buffer, leaving the
    // pointer stored by the profile dangling.
    session.peername = snmp_ip.data();
    std::lock_guard<std::mutex> library(net_snmp_library::mutex());
    net_snmp_library::acquire(snmp_app_name, persistent_dir);
    snmp_handler = snmp_sess_open(&session);
    if (snmp_handler != nullptr) {
        snmp_done.store(true);
        snmp_run.store(true);
    } else {
        snmp_perror("snmp_open_error");
        snmp_sess_perror("snmp_sess_open", &session);
        DLOG << "open error code is " << snmp_errno;
        // Gives back the use taken above. snmp_run was not set here, so a later stop() does not
        // release it a second time.
        net_snmp_library::release();
    }
    return snmp_done.load();
}

// Sends one GET and copies the first octet string of the answer into value. snmp_done starts as
// false and turns true only when such a string is found; on every failure value keeps its old
// content.
bool net<snmp>::op_interface<snmp>::transfer(std::string oid_text, std::vector<unsigned char>& value)
{
    snmp_done.store(false);
    if (oid_text.empty()) {
        DLOG << "params error";
        return false;
    }
    if (!snmp_run.load() || snmp_handler == nullptr) {
        DLOG << "snmp_run out or snmp_handler is nullptr";
        return false;
    }
    std::lock_guard<std::mutex> lock(snmp_mutex);
    // Held through the whole round trip, so requests of different sessions run one after another,
    // and a slow printer delays the others until its time-out.
    std::lock_guard<std::mutex> library(net_snmp_library::mutex());
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    if (pdu == nullptr) {
        DLOG << "snmp_pdu_create failed";
        snmp_perror("snmp_pdu_create");
        return false;
    }
    std::vector<oid> name(oid_text.size() + kOidSlack);
    // Goes in as the room in the vector and comes back as the number of sub-identifiers parsed.
    size_t nameLength = name.size();
    if (snmp_parse_oid(oid_text.c_str(), name.data(), &nameLength) == nullptr) {
        DLOG << "snmp_parse_oid failed";
        snmp_perror("snmp_parse_oid");
        // Freed by hand only up to this point: once passed to snmp_sess_synch_response, the
        // request belongs to the library.
        snmp_free_pdu(pdu);
        return false;
    }
    snmp_add_null_var(pdu, name.data(), nameLength);
    netsnmp_pdu* response = nullptr;
    scope_guard freeResponse([&response]() {
        if (response != nullptr)
            snmp_free_pdu(response);
        DLOG << "pdu is free";
    });
    const int status = snmp_sess_synch_response(snmp_handler, pdu, &response);
    // An error reported by the agent counts as failure too. SNMPv1 reports an unknown OID this
    // way, while v2c answers without an error but with a special variable type, which the loop
    // below skips.
    if (status != STAT_SUCCESS || response == nullptr || response->errstat != SNMP_ERR_NOERROR ||
        response->errindex != 0) {
        DLOG << "snmp_sess_synch_response(sessp, pdu, &response) execute failed, response is NULL. status is "
             << status << " snmp_errno is " << snmp_errno;
        if (response != nullptr)
            DLOG << "response->errstat = " << response->errstat;
        snmp_sess_perror("snmp_sess_synch_response", snmp_sess_session(snmp_handler));
        return false;
    }
    DLOG << "response->errstat " << response->errstat << " status is " << 0;
    for (netsnmp_variable_list* vars = response->variables; vars != nullptr; vars = vars->next_variable) {
        const QString text = vars->val.string != nullptr
                                 ? QString::fromLatin1(reinterpret_cast<const char*>(vars->val.string),
                                                       static_cast<int>(vars->val_len))
                                 : QString();
        DLOG << "vars->val.string: " << text << " len is " << vars->val_len;
        qDebug("ip:%s type is %d\n", snmp_ip.c_str(), vars->type);
        // An empty octet string is still a successful answer and clears value; other types are
        // passed over.
        if (vars->type == ASN_OCTET_STR) {
            if (vars->val_len > 0 && vars->val.string != nullptr)
                value.assign(vars->val.string, vars->val.string + vars->val_len);
            else
                value.clear();
            snmp_done.store(true);
            break;
        }
    }
    return snmp_done.load();
}

void net<snmp>::op_interface<snmp>::stop()
{
    DLOG << "stop snmp_interface start";
    // The exchange lets a single caller do the closing. Clearing the flag before the locks are
    // taken also turns away new transfers while this call waits for a running one.
    if (!snmp_run.exchange(false)) {
        DLOG << "snmp_run is out";
        return;
    }
    snmp_done.store(false);
    std::lock_guard<std::mutex> lock(snmp_mutex);
    std::lock_guard<std::mutex> library(net_snmp_library::mutex());
    if (snmp_handler != nullptr) {
        snmp_sess_close(snmp_handler);
        snmp_handler = nullptr;
        DLOG << "snmp_sess_close success";
    }
    // Pairs with the acquire in start_impl and comes after the close, because the last release
    // shuts the library down.
    if (net_snmp_library::release())
        DLOG << "snmp shutdown and shutdown_mib";
    else
        DLOG << "snmp library kept for the other open sessions";
    DLOG << "stop snmp_interface success";
}
