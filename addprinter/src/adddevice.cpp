// The add thread of the add-printer page: reads the installable options of each printer handed over, then reports.
#include "adddevice.h"



#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aclchannel.h"
#include "address_check.h"
#include "commoninterface.h"
#include "discovery_log.h"
#include "interface.h"
#include "netrequestmanager.h"
#include "snmp_credentials.h"
#include "tcp.h"
#include "usb.h"

namespace {

constexpr unsigned long kPassPauseMs = 500;
constexpr int kConnectUsb = 0;
constexpr int kConnectNetwork = 1;
// The maker's USB vendor id.
const char* const kVendorId = "0x7d5c";
// The printer port the command channel's installable-options request goes to.
const char* const kAclPrintPort = "9100";
constexpr int kBulkTimeoutMs = 2000;
constexpr unsigned long kBulkBlock = 512;
// The drain before the request reads at most this many blocks (4 MiB): a
// printer that never stops sending cannot hold the thread.
constexpr int kDrainLimit = 8192;
// The device information vendor request: device to host, vendor, interface.
constexpr uint16_t kVendorRequestType = 0x00C1;
constexpr uint16_t kVendorRequestLength = 1024;
constexpr uint32_t kVendorRequestTimeoutMs = 5000;

// The 59-byte request frame of 0xFF95 (no payload).
std::vector<unsigned char> installedOptionsFrame()
{
    unsigned char frame[kAclFrameOverhead] = {0};
    int size = sizeof frame;
    constructAclData(frame, size, acl_command(kAclInstallableOptions), nullptr, 0);
    return std::vector<unsigned char>(frame, frame + size);
}

// The request over TCP port 9100 of a network printer. The address may
// carry square brackets (IPv6) and a zone; the connection is made to the
// bare address, as a resolver takes no brackets.
InstalledOptions aclOverTcp(const std::string& address)
{
    const std::vector<unsigned char> frame = installedOptionsFrame();
    const std::string host = strip_address_brackets(address);
    auto transport = std::make_shared<net<tcp>>();
    scope_guard release([&transport]() { transport->interface_stop(); });
    if (!transport->interface_start(host, kAclPrintPort)) {
        if (!(interface_check_ipv6(host) && interface_check_ipv6_localaddress(host))) {
            DLOG << "connect error ip is " << qs(address);
            return InstalledOptions();
        }
        if (!transport->interface_start(link_local_scope_ids(), host, kAclPrintPort)) {
            DLOG << "connect scope_id_v error ip is " << qs(address);
            return InstalledOptions();
        }
    }
    transport->interface_check();
    std::shared_ptr<net<tcp>::op_interface<tcp>> op;
    {
        std::lock_guard<std::mutex> lock(transport->net_mutex);
        op = transport->net_op;
    }
    if (!op->write(static_cast<int>(frame.size()), frame)) {
        DLOG << "interface_write error ip is " << qs(address);
        return InstalledOptions();
    }
    unsigned char header[kInstalledOptionsHeaderSize] = {0};
    auto got = std::make_shared<unsigned long>(0);
    if (!op->read(kInstalledOptionsHeaderSize, reinterpret_cast<char*>(header), got) ||
        *got != static_cast<unsigned long>(kInstalledOptionsHeaderSize)) {
        DLOG << "read header error or header size < 16";
        return InstalledOptions();
    }
    return decodeAclOptionsHeader(header);
}

// The request over the bulk endpoints of a USB printer (serial number serial).
InstalledOptions aclOverUsb(const std::string& productId, const std::string& serial)
{
    std::vector<unsigned char> frame = installedOptionsFrame();
    auto transport = std::make_shared<usb<usb_bulk>>();
    scope_guard release([&transport]() { transport->interface_stop(); });
    if (!transport->interface_start(productId, kVendorId, serial)) {
        DLOG << "usb_bulk start error";
        return InstalledOptions();
    }
    // Whatever the printer still had to send is read and dropped first.
    for (int i = 0; i < kDrainLimit; ++i) {
        std::vector<unsigned char> rest;
        int transferred = 0;
        if (!transport->interface_read(rest, kBulkBlock, transferred, kBulkTimeoutMs))
            break;
    }
    std::shared_ptr<usb<usb_bulk>::op_interface<usb_bulk>> op;
    {
        std::lock_guard<std::mutex> lock(transport->transport_mutex);
        transport->interface_check();
        op = transport->usb_op;
    }
    int written = 0;
    if (!op->write(frame, frame.size(), written, kBulkTimeoutMs)) {
        DLOG << "usb_bulk write error";
        return InstalledOptions();
    }
    std::vector<unsigned char> header;
    int transferred = 0;
    if (!transport->interface_read(header, kInstalledOptionsHeaderSize, transferred, kBulkTimeoutMs) ||
        transferred < kInstalledOptionsHeaderSize || header.size() < static_cast<size_t>(kInstalledOptionsHeaderSize)) {
        DLOG << "usb_bulk read error";
        return InstalledOptions();
    }
    return decodeAclOptionsHeader(header.data());
}

// The device information vendor request on endpoint 0 of a USB printer:
// bRequest 0 (dynamic block) for "method_2" and "method_6", 1 (static
// block) for "method_3" and "method_4".
InstalledOptions vendorRequest(const QString& method, const std::string& productId, const std::string& serial)
{
    const bool twoAttempts = method == QLatin1String("method_6");
    auto transport = std::make_shared<usb<usb_control>>();
    bool opened = transport->interface_start(productId, kVendorId, serial);
    if (!opened && twoAttempts) {
        DLOG << "usb_control interface start error";
        opened = transport->interface_start(productId, kVendorId, serial);
    }
    if (!opened) {
        DLOG << "usb_control interface start error";
        return InstalledOptions();
    }
    if (twoAttempts)
        DLOG << "usb_control interface start success";
    usb_interface_cmd cmd;
    cmd.bmRequestType = kVendorRequestType;
    cmd.bRequest = (method == QLatin1String("method_3") || method == QLatin1String("method_4")) ? 1 : 0;
    cmd.wValue = 0;
    cmd.wIndex = 0;
    cmd.wLength = kVendorRequestLength;
    cmd.timeout = kVendorRequestTimeoutMs;
    std::vector<unsigned char> block;
    // The wait is bounded; a reply that comes later lands in storage of its
    // own and takes the transport with it.
    if (usb_control_wait(transport, cmd, block) == usb_wait::refused) {
        DLOG << "usb_control interface_transfer error";
        return InstalledOptions();
    }
    if (block.empty()) {
        DLOG << "usb_control interface_transfer data is null";
        return InstalledOptions();
    }
    return decodeInformationBlock(method, block);
}

// The object a method reads over SNMP.
int blockSelector(const QString& method)
{
    if (method == QLatin1String("method_2"))
        return 0;
    if (method == QLatin1String("method_6"))
        return 3;
    return 1;
}

// "method_2" and "method_4" over the network: SNMPv3 with the fixed query
// user of the credential setting.
InstalledOptions fixedSnmpBlock(const QString& method, const std::string& address)
{
    const snmp_credentials& credentials = snmp_credentials::current();
    SnmpData data;
    data.snmpVersion = 3;
    data.oidtype = blockSelector(method);
    data.snmp_v3_user = credentials.v3_fixed_user.c_str();
    data.kovrel_auth_passphrase = credentials.v3_auth_pass.c_str();
    data.kovrel_priv_passphrase = credentials.v3_priv_pass.c_str();
    std::vector<unsigned char> block;
    if (!getDataFromSnmp(address, block, data)) {
        DLOG << (method == QLatin1String("method_2") ? "getDataFromSnmp: getDynamicFor error"
                                                     : "getDataFromSnmp getStatic error for snmpV3Fixed");
        return InstalledOptions();
    }
    return decodeInformationBlock(method, block);
}

// "method_3" and "method_6" over the network: with the SNMP settings the
// device reports over the command channel.
InstalledOptions deviceSnmpBlock(const QString& method, const std::string& address)
{
    _SnmpListInfo info;
    std::vector<char> ip(address.begin(), address.end());
    ip.push_back('\0');
    if (!getSnmpUserInfo(ip.data(), info)) {
        DLOG << "getSnmpUserInfo error";
        return InstalledOptions();
    }
    DLOG << "getSnmpUserInfo success------>";
    SnmpData data;
    data.oidtype = blockSelector(method);
    std::vector<unsigned char> block;
    if (info.snmp_protocol == 3 || info.snmp_protocol == 7) {
        DLOG << "the snmp protocol has enabled v1 and v3 ";
        data.snmpVersion = 1;
        data.snmp_community = info.community;
        if (!getDataFromSnmp(address, block, data)) {
            DLOG << "getDataFromSnmp:getStatic error for snmpv1";
            return InstalledOptions();
        }
    } else if (info.snmp_protocol == 4) {
        DLOG << "the snmp protocol only enables v3 ";
        data.snmpVersion = 3;
        data.snmp_v3_user = info.v3_user;
        data.kovrel_auth_passphrase = info.auth_passphrase;
        data.kovrel_priv_passphrase = info.priv_passphrase;
        if (!getDataFromSnmp(address, block, data)) {
            DLOG << "getDataFromSnmp:getStatic error for snmpv3";
            return InstalledOptions();
        }
    }
    return decodeInformationBlock(method, block);
}

}  // namespace

AddDevice::AddDevice(QObject* parent) : QThread(parent)
{
    registerInstallerMetaTypes();
}

AddDevice::~AddDevice()
{
    wait();
}

void AddDevice::submit(const AddData& record)
{
    if (m_gate.request([&]() {
            m_records.append(record);
            m_adding = true;
        }))
        startPasses(*this);
}

void AddDevice::removeRecord(int index)
{
    m_gate.locked([&]() {
        for (int i = 0; i < m_records.size(); ++i) {
            if (m_records[i].index == index) {
                m_records.remove(i);
                break;
            }
        }
        m_adding = !m_records.isEmpty();
    });
}

void AddDevice::clearRecords()
{
    m_gate.locked([&]() {
        m_records.clear();
        m_adding = false;
    });
}

bool AddDevice::getIsAdding() const
{
    return m_gate.locked([&]() { return m_adding; });
}

bool AddDevice::takeBatch(QVector<AddData>* batch)
{
    return m_gate.take([&]() {
        if (!m_adding || m_records.isEmpty())
            return false;
        *batch = m_records;
        m_records.clear();
        m_adding = false;
        return true;
    });
}

void AddDevice::run()
{
    m_gate.locked([&]() {
        if (m_records.isEmpty()) {
            DLOG << "run:" << (m_adding ? "true" : "false") << m_records.size();
        } else {
            DLOG << "run:" << (m_adding ? "true" : "false") << m_records.size() << m_records.first().address
                 << m_records.first().printerName;
        }
    });
    QVector<AddData> batch;
    while (takeBatch(&batch)) {
        getPrnComponent(batch);
        msleep(kPassPauseMs);
    }
}

void AddDevice::getPrnComponent(QVector<AddData> printers)
{
    if (printers.isEmpty())
        return;
    AddData& printer = printers.first();
    printer.address = componentAddress(printer.address);
    DLOG << "getPrnComponent------->" << printer.address << printer.description;
    CommonInterface table;
    const QString method = table.getMethodForCmp(printer.description);
    DLOG << "method----->" << method;
    InstalledOptions options;
    scope_guard report([&]() {
        DLOG << "emit sendDisComplete, emit closeSearch";
        emit sendDisComplete(printers, options);
        emit closeSearch();
    });
    options = readInstalledOptions(method, printer);
}

InstalledOptions readInstalledOptions(const QString& method, const AddData& printer)
{
    if (printer.connectType != kConnectNetwork && printer.connectType != kConnectUsb)
        return InstalledOptions();
    const bool network = printer.connectType == kConnectNetwork;
    const std::string address = printer.address.toStdString();
    const std::string productId = printer.productId.toStdString();
    if (method == QLatin1String("method_1"))
        return network ? aclOverTcp(address) : aclOverUsb(productId, address);
    if (method == QLatin1String("method_2") || method == QLatin1String("method_4")) {
        if (!network)
            return vendorRequest(method, productId, address);
        return fixedSnmpBlock(method, address);
    }
    if (method == QLatin1String("method_3") || method == QLatin1String("method_6")) {
        if (!network)
            return vendorRequest(method, productId, address);
        return deviceSnmpBlock(method, address);
    }
    // "method_5" and any other text read nothing.
    return InstalledOptions();
}
