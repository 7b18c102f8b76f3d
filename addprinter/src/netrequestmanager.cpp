// Device queries: SNMP GETs, the device-id model check and the SLP fallback.
#include "netrequestmanager.h"

#include <QStringList>

#include <chrono>
#include <cstring>

#include "address_check.h"
#include "commoninterface.h"
#include "discovery_clock.h"
#include "discovery_log.h"
#include "common/SlpRequest.h"
#include "snmp.h"
#include "udp.h"

// Queries one printer over SNMP, reads the model out of a device id, and uses an SLP exchange to
// get a TCP channel connected. getDataFromSnmp turns the query's oidtype into an object id, lets
// fill_snmp_data prepare a session from the credentials, and runs one transfer on a transport of
// its own. isSupportPrinterFromSnmpData takes such reply bytes and looks their model up in the
// device table. send_slp tries one local address after another and, at the first that draws an
// answer, restarts the caller's channel through reconnect. Nothing is kept here between calls.
const char* const dynamic_status_oid = "1.3.6.1.4.1.52841.1.1.3.16.2";
const char* const static_status_oid = "1.3.6.1.4.1.52841.1.1.3.16.1";
const char* const printer_status_oid = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";
const char* const dynamic_status_oid_4682 = "1.3.6.1.4.1.52841.10.4.2";

namespace {

const char* const kAppName = "kv_addprinter";
const char* const kSettingsPort = "9120";
constexpr int kMaxScopeId = 64;
// The receive phase of one local address lasts at most this long, however
// many answers keep arriving.
constexpr std::chrono::seconds kSlpReceiveLimit(10);

// Gives null for a type outside 0 to 3, which getDataFromSnmp turns into a failed query before it
// builds a session.
const char* oidOf(int oidtype)
{
    switch (oidtype) {
    case 0:
        return dynamic_status_oid;
    case 1:
        return static_status_oid;
    case 2:
        return printer_status_oid;
    case 3:
        return dynamic_status_oid_4682;
    default:
        return nullptr;
    }
}

// A user name as the log may show it.
const char* maskedName(const char* text)
{
    // Null, empty and set names stay distinguishable in the log, and a null pointer never reaches
    // the %s of qDebug.
    return text == nullptr ? "(null)" : (text[0] == '\0' ? "(empty)" : "********");
}

// The first piece of text before separator (all of it when it has none).
QString before(const QString& text, const QString& separator)
{
    // split returns at least one piece even when the separator is absent, so first() has an
    // element to give.
    return text.split(separator).first();
}

// Connects the channel to ip on the settings port: the address itself, then,
// for a link-local IPv6 address, over the interface indexes.
bool reconnect(std::shared_ptr<net<tcp>>& channel, const std::string& ip)
{
    // A net object keeps one working object, so the old connection is released before a new start.
    channel->interface_stop();
    if (channel->interface_start(ip, kSettingsPort))
        return true;
    // Only a link-local IPv6 address can need an interface index; for other addresses the failed
    // plain connect is final.
    if (!interface_check_ipv6(ip) || !interface_check_ipv6_localaddress(ip))
        return false;
    return channel->interface_start(link_local_scope_ids(), ip, kSettingsPort);
}

}  // namespace

std::string strip_address_brackets(std::string address)
{
    // "[fe80::1]" becomes "fe80::1". The last character is dropped without being looked at, so
    // bracketed input has to end in its closing bracket. A lone "[" is already empty after the
    // erase, and the second check keeps pop_back away from it.
    if (!address.empty() && address.front() == '[') {
        address.erase(0, 1);
        if (!address.empty())
            address.pop_back();
    }
    return address;
}

std::vector<int> link_local_scope_ids()
{
    std::vector<int> ids;
    // Both ends count, so the list holds 65 indexes, starting with 0.
    for (int i = 0; i <= kMaxScopeId; ++i)
        ids.push_back(i);
    return ids;
}

// Checks what the version needs before it touches session. The session only borrows the user name
// or community from data, so those strings must outlive its use; derived keys are written into the
// session's own arrays.
bool fill_snmp_data(SnmpData& data, snmp_session& session)
{
    if (data.snmpVersion == 3) {
        if (data.kovrel_priv_passphrase == nullptr || data.kovrel_auth_passphrase == nullptr) {
            DLOG << "snmpVersion V3 kovrel_priv_passphrase or kovrel_auth_passphrase is nullptr";
            return false;
        }
        if (data.snmp_v3_user == nullptr) {
            DLOG << "snmpVersion V3 snmp_v3_user is nullptr";
            return false;
        }
    } else if (data.snmpVersion == 1) {
        if (data.snmp_community == nullptr) {
            DLOG << "snmpVersion V1 snmp_community is nullptr";
            return false;
        }
    } else {
        DLOG << "snmpVersion error";
        return false;
    }
    qDebug("snmpVersion:%d", data.snmpVersion);
    // The defaults have to come first, as they would overwrite the version and credentials set
    // below.
    net_snmp_library::session_defaults(session);
    if (data.snmpVersion == 3) {
        session.version = SNMP_VERSION_3;
        session.securityName = const_cast<char*>(data.snmp_v3_user);
        session.securityNameLen = strlen(data.snmp_v3_user);
        session.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
        session.securityAuthProto = usmHMACMD5AuthProtocol;
        session.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
        session.securityPrivProto = usmDESPrivProtocol;
        session.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
        // On entry these lengths tell generate_Ku how much room the key arrays have; on success it
        // replaces them with the real key length, 16 bytes for MD5.
        session.securityAuthKeyLen = USM_AUTH_KU_LEN;
        session.securityPrivKeyLen = USM_PRIV_KU_LEN;
        // Held to the end of the SNMPv3 branch, so both key derivations and their error output run
        // under the library mutex.
        std::lock_guard<std::mutex> library(net_snmp_library::mutex());
        const char* auth = data.kovrel_auth_passphrase;
        // Net-SNMP refuses a pass phrase shorter than 8 characters, so one of that kind ends in
        // this failure branch.
        if (generate_Ku(session.securityAuthProto, static_cast<u_int>(session.securityAuthProtoLen),
                        reinterpret_cast<const u_char*>(auth), strlen(auth), session.securityAuthKey,
                        &session.securityAuthKeyLen) != SNMPERR_SUCCESS) {
            snmp_perror("generate_Ku");
            DLOG << "Error generating Ku from authentication pass phrase.";
            return false;
        }
        const char* priv = data.kovrel_priv_passphrase;
        // The privacy key is also derived with the authentication hash, as the SNMPv3 user-based
        // security model requires; DES matters only when the key is used.
        if (generate_Ku(session.securityAuthProto, static_cast<u_int>(session.securityAuthProtoLen),
                        reinterpret_cast<const u_char*>(priv), strlen(priv), session.securityPrivKey,
                        &session.securityPrivKeyLen) != SNMPERR_SUCCESS) {
            snmp_perror("generate_Ku");
            DLOG << "Error generating Ku from privacy pass phrase.";
            return false;
        }
    } else {
        session.version = SNMP_VERSION_1;
        session.community = reinterpret_cast<u_char*>(const_cast<char*>(data.snmp_community));
        session.community_len = strlen(data.snmp_community);
    }
    qDebug("session.version = %ld", session.version);
    qDebug("session.peername = %s", session.peername != nullptr ? session.peername : "(null)");
    qDebug("session.securityName = %s", maskedName(session.securityName));
    qDebug("session.securityNameLen = %d", static_cast<int>(session.securityNameLen));
    qDebug("session.securityLevel = %d", session.securityLevel);
    qDebug("session.securityAuthProto = %s", session.securityAuthProto != nullptr ? "HMAC-MD5" : "(none)");
    qDebug("session.securityAuthProtoLen = %d", static_cast<int>(session.securityAuthProtoLen));
    qDebug("session.securityAuthKeyLen = %d", static_cast<int>(session.securityAuthKeyLen));
    qDebug("session.securityPrivProto = %s", session.securityPrivProto != nullptr ? "DES" : "(none)");
    qDebug("session.securityPrivProtoLen = %d", static_cast<int>(session.securityPrivProtoLen));
    qDebug("session.securityPrivKeyLen = %d", static_cast<int>(session.securityPrivKeyLen));
    return true;
}

bool getDataFromSnmp(std::string ip, std::vector<unsigned char>& result, SnmpData data)
{
    if (ip.empty()) {
        DLOG << "ipaddress is nullptr";
        return false;
    }
    const char* oid = oidOf(data.oidtype);
    if (oid == nullptr) {
        DLOG << "no oidtype is " << data.oidtype;
        return false;
    }
    DLOG << "oid is " << oid;
    // Filled before a transport exists, so missing credentials end the query without opening
    // anything.
    snmp_session session;
    memset(&session, 0, sizeof session);
    if (!fill_snmp_data(data, session)) {
        DLOG << "fill snmp data failed";
        return false;
    }
    auto transport = std::make_shared<net<snmp>>();
    // Releasing the transport closes its session on every way out.
    scope_guard release([&transport]() { transport->interface_stop(); });
    // The IPv6 test and the transport both get the bare address, so "[fe80::1]" and "fe80::1" take
    // the same path.
    const std::string address = strip_address_brackets(ip);
    const bool ipv6 = interface_check_ipv6(address);
    // Stop followed by check leaves a newly made working object for this query.
    transport->interface_stop();
    transport->interface_check();
    std::shared_ptr<net<snmp>::op_interface<snmp>> op;
    {
        // The lock covers only the pointer copy; the copy keeps the object alive during the
        // transfer, which runs unlocked.
        std::lock_guard<std::mutex> lock(transport->net_mutex);
        op = transport->net_op;
    }
    net_snmp_library::session_defaults(op->session);
    // A plain struct copy: the key arrays are duplicated, while the user name and community still
    // point at the caller's strings.
    op->session = session;
    if (!op->start_impl(op->session, address, ipv6, kAppName, snmp_persistent_dir())) {
        DLOG << "interface_start error";
        return false;
    }
    // Collected aside and moved out only after success, which is what keeps the caller's old bytes
    // intact on failure.
    std::vector<unsigned char> value;
    if (!op->transfer(oid, value)) {
        DLOG << "interface_transfer error";
        return false;
    }
    result = std::move(value);
    return true;
}

bool isSupportPrinterFromSnmpData(std::vector<unsigned char> data, QString& productName)
{
    if (data.empty()) {
        DLOG << "snmpLog is nullptr";
        return false;
    }
    // The size is passed because the reply bytes need not end in a zero.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
    qDebug("snmpLog:%s", text.toUtf8().constData());
    DLOG << "str2 is " << text;
    QString model;
    if (text.startsWith(QLatin1String("MFG:Kovrel"), Qt::CaseInsensitive)) {
        // Takes the text after the last "MDL:" up to the next semicolon, so
        // "MFG:Kovrel;MDL:K100;CLS:PRINTER;" gives "K100". Without "MDL:" split returns the whole
        // text, and the piece looked up is then its first field.
        model = before(text.split(QStringLiteral("MDL:")).last(), QStringLiteral(";"));
        DLOG << "snmpMDL:" << model;
    } else if (text.startsWith(QLatin1String("MANUFACTURER:Kovrel"), Qt::CaseInsensitive)) {
        // DES wins when both are present. The fields end differently: DES at a semicolon, MODEL at
        // a comma and space, so "MODEL:K100, REV 2" gives "K100".
        if (text.contains(QLatin1String("DES:")))
            model = before(text.split(QStringLiteral("DES:")).last(), QStringLiteral(";"));
        else
            model = before(text.split(QStringLiteral("MODEL:")).last(), QStringLiteral(", "));
        DLOG << "snmpDES:" << model;
    }
    // Also reached with an empty model when neither maker prefix matched.
    if (model.isEmpty())
        return false;
    QString found;
    if (!CommonInterface::productNameOfModel(model, found))
        return false;
    productName = found;
    DLOG << "productName:" << productName;
    return true;
}

bool send_slp(std::shared_ptr<Interface<net<tcp>>>& channel, std::string ip)
{
    const std::vector<unsigned char>& request = slpAttributeRequest();
    auto transport = std::make_shared<net<udp>>();
    transport->interface_check();
    std::map<std::string, bool> locals;
    {
        // The addresses are copied out, so the loop below can replace the working object freely.
        std::lock_guard<std::mutex> lock(transport->net_mutex);
        locals = transport->net_op->get_info();
    }
    if (locals.empty()) {
        DLOG << "Get IP local adddress fail";
        return false;
    }
    // The cast shares ownership of the same object, so reconnecting it reconnects the caller's
    // channel.
    auto tcpChannel = std::static_pointer_cast<net<tcp>>(channel);
    for (const auto& local : locals) {
        // A fresh working object per local address.
        transport->interface_stop();
        transport->interface_check();
        std::shared_ptr<net<udp>::op_interface<udp>> op;
        {
            std::lock_guard<std::mutex> lock(transport->net_mutex);
            op = transport->net_op;
        }
        net<udp>::op_interface<udp>::socket_ptr socket = op->start(local.first);
        // A local address that cannot be opened, cannot send or hears nothing is skipped, and the
        // next one gets its turn.
        if (!socket)
            continue;
        const bool multicast = interface_check_ipv6(local.first);
        if (!op->write(socket, request, request.size(), multicast))
            continue;
        int answers = 0;
        const auto limit = discovery_deadline(kSlpReceiveLimit);
        std::vector<char> answer;
        // Draining goes on after the first answer, but only the count matters; the contents are
        // not examined. The deadline is tested before each read, so a read already under way may
        // end past it.
        while (std::chrono::steady_clock::now() < limit && op->read(socket, answer))
            ++answers;
        if (answers == 0)
            continue;
        DLOG << "slp interface success";
        // The first answered address decides the result: if A stays silent and B gets an answer, C
        // is not tried, whether or not the connect succeeds.
        if (reconnect(tcpChannel, ip))
            return true;
        // Not connected: only a link-local address may still be raced, and
        // reconnect has done that already.
        return false;
    }
    DLOG << "slp interface failed";
    return false;
}
