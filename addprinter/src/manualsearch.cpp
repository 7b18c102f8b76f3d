// The typed-address query of the add-printer page: the device id over SNMP (ManualSearch) and the device URI for the chosen protocol.
#include "manualsearch.h"

#include <cups/cups.h>

#include <memory>
#include <string>
#include <vector>

#include "aclchannel.h"
#include "address_check.h"
#include "discovery_log.h"
#include "interface.h"
#include "netrequestmanager.h"
#include "snmp_credentials.h"
#include "tcp.h"

namespace {

// Pause after each query in run(), the last one included, before the next look for a waiting
// address.
constexpr unsigned long kPassPauseMs = 500;
// The object every query of a typed address asks for: the device id.
constexpr int kDeviceIdObject = 2;

// Models whose IPPS queues take the typed address and port whatever URIs the printer lists.
const char* const kIppsAddressModels[] = {"RX7381QN", "T4462QN",  "W8873QN",  "T4416QN",       "T4458QN",
                                          "W8814QN",  "W8869QN",  "RX7264QN", "RX6158QN Plus", "RV7263QN"};

// Gives the 65 values 0 to 64, tried as scope ids when an IPv6 address is typed without its
// interface.
std::vector<int> allScopeIds()
{
    std::vector<int> ids;
    for (int id = 0; id <= 64; ++id)
        ids.push_back(id);
    return ids;
}

// The interface a link-local connect went through; empty when none.
std::string firstInterface(net<tcp>& transport)
{
    transport.interface_check();
    const auto nics = transport.net_op->get_info();
    return nics.empty() ? std::string() : nics.begin()->first;
}

// AppSocket and LPD: a connection test and the URI of address and port.
bool socketUri(int protocol, const QString& port, QString address, QString& uri, const QString& typedText)
{
    const std::string typed = typedText.toStdString();
    auto transport = std::make_shared<net<tcp>>();
    bool connected = transport->interface_start(typed, port.toStdString());
    // The second attempt, over the scope ids, is made only for an IPv6 address whose plain connect
    // failed.
    if (!connected && interface_check_ipv6(typed))
        connected = transport->interface_start(allScopeIds(), typed, port.toStdString());
    const std::string nic = firstInterface(*transport);
    if (!nic.empty()) {
        // The address must arrive in brackets: chop removes the closing one, so "[fe80::...]"
        // reached through eth0 becomes "[fe80::...+eth0]". The connection itself uses typedText
        // instead.
        address.chop(1);
        address += QStringLiteral("+") + QString::fromStdString(nic) + QStringLiteral("]");
        DLOG << "ipv6 localaddress url shoule be + nic_name  url is : " << address;
    }
    // The URI is written even when no connection was made; only the return value tells the two
    // apart. Both texts go into one arg call, so a percent sign in the address is not taken for a
    // place marker.
    uri = QString::fromLatin1(protocol == kProtocolAppSocket ? "socket://%1:%2" : "lpd://%1:%2").arg(address, port);
    DLOG << "netStr is " << uri;
    return connected;
}

// IPP and IPPS: the printer's own URIs from a Get-Printer-Attributes request.
bool ippUri(const QString& printerName, const QString& port, QString address, int protocol, QString& uri,
            const QString& typedText)
{
    const std::string typed = typedText.toStdString();
    std::string host = typed;      // where the connection goes
    std::string uriHost = typed;   // the host of the printer-uri attribute
    bool linkLocal = false;
    if (interface_check_ipv6(typed) && interface_check_ipv6_localaddress(typed)) {
        auto transport = std::make_shared<net<tcp>>();
        // This connection serves to find the interface, because a link-local address cannot be
        // reached without knowing its link.
        if (!transport->interface_start(allScopeIds(), typed, port.toStdString())) {
            DLOG << "ipv6 local address " << typedText << " connect error";
            return false;
        }
        const std::string nic = firstInterface(*transport);
        if (nic.empty()) {
            DLOG << "ipv6 local address get physical address info error";
            return false;
        }
        // Two spellings are needed: "fe80::...%eth0" for the printer-uri attribute, where
        // httpAssembleURI adds the brackets, and the same text in brackets for httpConnect2.
        uriHost = typed + "%" + nic;
        host = "[" + uriHost + "]";
        linkLocal = true;
    }
    qDebug("ipp/ipps str %s", host.c_str());
    http_t* http = httpConnect2(host.c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                                nullptr);
    if (http == nullptr) {
        DLOG << "httpConnect2 result is nullptr:" << cupsLastErrorString();
        return false;
    }
    ipp_t* response = nullptr;
    // Made only once http is valid, and it captures response by reference, so a response assigned
    // later is freed on every return below, before the connection is closed.
    scope_guard endExchange([&]() {
        if (response != nullptr) {
            ippDelete(response);
            DLOG << "cups ippDelete response success";
        }
        httpClose(http);
        DLOG << "cups httpClose success";
    });
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    if (request == nullptr) {
        DLOG << "ippNewRequest result is nullptr:" << cupsLastErrorString();
        return false;
    }
    // A well-formed printer URI of the host and the port asked (an IPv6
    // host in brackets, its zone encoded).
    char printerUri[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, printerUri, sizeof printerUri, protocol == kProtocolIpp ? "ipp" : "ipps",
                    nullptr, uriHost.c_str(), ippPort(), "/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
    // cupsDoRequest frees the request itself, so the guard must not delete it as well.
    response = cupsDoRequest(http, request, "/");
    // Only the plain OK status passes; a status of OK with ignored or substituted attributes
    // counts as a failure too.
    if (response == nullptr || cupsLastError() != IPP_STATUS_OK) {
        DLOG << "Unable to get printer attributes:" << cupsLastErrorString();
        return false;
    }
    bool found = false;
    const char* scheme = protocol == kProtocolIpp ? "ipp://" : "ipps://";
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr && !found;
         attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        // ippGetName gives null for the separators between attribute groups, so the name is tested
        // before it is made a string.
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || name == nullptr ||
            std::string(name) != "printer-uri-supported" || ippGetValueTag(attr) != IPP_TAG_URI)
            continue;
        for (int i = 0; i < ippGetCount(attr); ++i) {
            const QString value = QString::fromUtf8(ippGetString(attr, i, nullptr));
            DLOG << value;
            // The first listed URI with the wanted scheme wins, and found then ends the outer loop
            // as well.
            if (value.startsWith(QLatin1String(scheme))) {
                uri = linkLocal ? QString(value).replace(QLatin1Char('%'), QLatin1Char('+')) : value;
                found = true;
                break;
            }
        }
    }
    DLOG << "getDeviceUriForManual -- printerName is " << printerName;
    // For these models the typed address replaces a URI found above and also counts as found when
    // the printer listed none. The request must still have succeeded to get here.
    if (protocol == kProtocolIpps) {
        for (const char* model : kIppsAddressModels) {
            if (!printerName.contains(QLatin1String(model)))
                continue;
            if (linkLocal) {
                QString zoned = QString::fromStdString(host);
                // host has a percent sign whenever linkLocal is set, so indexOf finds one:
                // "[fe80::...%eth0]" becomes "[fe80::...+eth0]".
                zoned.replace(zoned.indexOf(QLatin1Char('%')), 1, QStringLiteral("+"));
                address = zoned;
                DLOG << "ipv6 localaddress url shoule be + nic_name  url is : " << address;
            }
            uri = QStringLiteral("ipps://%1:%2").arg(address, port);
            found = true;
            break;
        }
    }
    DLOG << "netStr is " << uri;
    return found;
}

}  // namespace

bool getDeviceUriForManual(QString printerName, QString port, QString address, int protocol, QString& uri,
                           QString typedText)
{
    if (protocol == kProtocolAppSocket || protocol == kProtocolLpd)
        return socketUri(protocol, port, address, uri, typedText);
    if (protocol == kProtocolIpp || protocol == kProtocolIpps)
        return ippUri(printerName, port, address, protocol, uri, typedText);
    // An unknown protocol leaves uri untouched.
    return false;
}

ManualSearch::ManualSearch(QObject* parent) : QThread(parent)
{
    // The static makes the registration happen once. Qt needs the type by name to queue
    // sendDisplayUI from this thread to a receiver in another.
    static const int registered = qRegisterMetaType<std::vector<unsigned char>>("std::vector<unsigned char>");
    (void)registered;
}

ManualSearch::~ManualSearch()
{
    // run() uses the members, so they must outlive it. Nothing asks the thread to stop, so this
    // can last for a whole query and its pause, and an address still waiting is queried first.
    wait();
}

void ManualSearch::search(const QString& address)
{
    if (m_gate.request([&]() {
            // An address not yet taken is overwritten, so of several quick calls only the last one
            // is queried.
            m_address = address;
            m_running = true;
        }))
        startPasses(*this);
}

bool ManualSearch::getIsRunning() const
{
    // The flag falls as soon as takeAddress hands the address over, so true means a request is
    // waiting, not that a query is under way.
    return m_gate.locked([&]() { return m_running; });
}

bool ManualSearch::takeAddress(QString* address)
{
    return m_gate.take([&]() {
        // An empty address ends the passes like a missing request, so searching for an empty text
        // sends no query and emits no signal.
        if (!m_running || m_address.isEmpty()) {
            m_running = false;
            return false;
        }
        *address = m_address;
        // Cleared in the same gate step that copies it, so one request is not queried twice.
        m_address.clear();
        m_running = false;
        return true;
    });
}

void ManualSearch::run()
{
    QString address;
    while (takeAddress(&address)) {
        searchSnmpData(address);
        msleep(kPassPauseMs);
    }
}

void ManualSearch::searchSnmpData(QString address)
{
    DLOG << "install by ipOrhostname";
    const std::string ip = address.toStdString();
    const snmp_credentials& credentials = snmp_credentials::current();
    std::vector<unsigned char> reply;
    SnmpData v1;
    v1.snmpVersion = 1;
    v1.oidtype = kDeviceIdObject;
    v1.snmp_community = credentials.v1_community.c_str();
    // The version 1 query comes first, and its success skips all the rest.
    if (!getDataFromSnmp(ip, reply, v1)) {
        DLOG << "********send v1 failed----->";
        // Drops whatever the failed query may have left, so that it cannot mix with the next
        // answer.
        reply.clear();
        _SnmpListInfo info;
        std::vector<char> text(ip.begin(), ip.end());
        // getSnmpUserInfo gets a writable character buffer, which needs its own terminating zero.
        text.push_back('\0');
        SnmpData query;
        query.oidtype = kDeviceIdObject;
        bool ask = true;
        bool deviceV3 = false;
        // Chooses the one further query: without user information the fixed version 3 account, for
        // protocol 3 or 7 version 1 with the community from info, for 4 version 3 with the user
        // from info, and for other values none.
        if (!getSnmpUserInfo(text.data(), info)) {
            DLOG << "send fixed v3------>";
            query.snmpVersion = 3;
            query.snmp_v3_user = credentials.v3_fixed_user.c_str();
            query.kovrel_auth_passphrase = credentials.v3_auth_pass.c_str();
            query.kovrel_priv_passphrase = credentials.v3_priv_pass.c_str();
        } else if (info.snmp_protocol == 3 || info.snmp_protocol == 7) {
            DLOG << "send acl------>";
            DLOG << "send v1------>";
            query.snmpVersion = 1;
            query.snmp_community = info.community;
        } else if (info.snmp_protocol == 4) {
            DLOG << "send acl------>";
            DLOG << "send v3------>";
            deviceV3 = true;
            query.snmpVersion = 3;
            query.snmp_v3_user = info.v3_user;
            query.kovrel_auth_passphrase = info.auth_passphrase;
            query.kovrel_priv_passphrase = info.priv_passphrase;
        } else {
            DLOG << "send acl------>";
            ask = false;
        }
        if (ask && !getDataFromSnmp(ip, reply, query))
            reply.clear();
        if (deviceV3)
            DLOG << "send v3------>end";
    }
    // Both signals are sent on every path, the result first. An empty reply means that no query
    // was answered.
    emit sendDisplayUI(reply);
    emit closeSearch();
}
