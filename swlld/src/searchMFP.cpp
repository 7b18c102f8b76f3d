// Device discovery: USB enumeration and network probes from every interface.
#include "searchMFP.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PlatformFacts.h"
#include "device_model_table.h"
#include "discovery_probes.h"
#include "lld_env.h"
#include "scani_debug.h"
#include "common/UsbBackend.h"

// Finds supported scanners on USB and on the network and gathers them in one list of tagDevice
// records. Callers first set the platform filter and clear the lists with init, then run
// SearchMFP, then copy the result out with getDevicesList. The USB part walks the bus through
// usbBackend(), while the network part starts one probe_device thread per interface address and
// selector. Those threads share one reply array and its counter under mtx_printer_nfo, and are
// joined before the replies are checked against the model table s_deviceInfo.
searchMFP searchDev;
// Number of filled entries in the reply array of the running network search, guarded by
// mtx_printer_nfo. SearchNetMFPAll resets it while the array belongs to that one call, so network
// searches must run one after another.
int p_cnt = 0;
std::mutex mtx_printer_nfo;

namespace {

constexpr UINT32 kFirstSendDelayMs = 1000;
constexpr UINT32 kSecondSendDelayMs = 500;
// Applies to each recvfrom, so a probe thread ends 3 seconds after the last reply it got. On a
// silent network it lives about 1 + 0.5 + 3 = 4.5 seconds.
constexpr int kReceiveTimeoutSec = 3;
constexpr UINT32 kSerialRetryPauseMs = 1000;
constexpr size_t kUsbAddressMax = 30;  // at most 29 characters and a NUL
const char* const kProbeV4Address = "255.255.255.255";
// A link-local multicast group: probe_device must add a scope id before sending to it.
const char* const kProbeV6Address = "FF02::116";

std::mutex g_usbContextMutex;
libusb_context* g_usbContext = nullptr;
// The backend that made g_usbContext. A context is valid just for its maker, so usbContext
// compares this pointer before reusing it.
IUsbBackend* g_usbContextOwner = nullptr;

// Selectors probed with a DNS-SD query. SearchNetMFPAll pairs them with IPv4 addresses only.
bool isLFamily(UINT8 selector)
{
    return selector == 2 || selector == 4 || selector == 5 || selector == 6;
}

bool isBxFamily(UINT8 selector)
{
    return selector == 18 || selector == 19;
}

// Must agree with probeFor and parseReply: port, request and parser of a selector belong to the
// same protocol.
int probePort(UINT8 selector, int family)
{
    if (isBxFamily(selector))
        return lld_ports::kSnmp;
    if (family == AF_INET && isLFamily(selector))
        return lld_ports::kDnsSd;
    return lld_ports::kSlp;
}

const std::vector<unsigned char>& probeFor(UINT8 selector)
{
    if (isLFamily(selector))
        return dnsSdQuery();
    if (isBxFamily(selector))
        return snmpSysDescrRequest();
    return slpAttributeRequest();
}

// Finds the model name in a reply with the parser of the selector.
int parseReply(UINT8 selector, char* data, int len, char* name)
{
    // A result of 0 or less means no name was found, and probe_device then drops the reply.
    if (isLFamily(selector))
        return findPrintName_L(data, len, name);
    if (isBxFamily(selector))
        return findPrintName_BX(data, len, name);
    return findPrintName(data, len, const_cast<char*>("MDL:"), name);
}

// The first row of the model table that can be found on the network, on
// platformType (255: any), whose name printName holds; null when none.
const tagDeviceInfo* findNetRow(const char* printName, UINT8 platformType)
{
    if (printName == nullptr)
        return nullptr;
    // The table ends at the first row with an empty name, or at the row limit if there is none.
    for (int i = 0; i < kMaxDeviceInfoRows && s_deviceInfo[i].name[0] != '\0'; ++i) {
        const tagDeviceInfo& row = s_deviceInfo[i];
        if (!row.netFlag || (platformType != 255 && row.platform != platformType))
            continue;
        // The row name has to occur inside the reported name, not the reverse, so extra words
        // around the model do no harm. The first hit wins: a short name placed before a longer one
        // that contains it hides the longer one.
        if (stristr(printName, row.name) != nullptr)
            return &row;
    }
    return nullptr;
}

// Gives the shared libusb context, made on first use and again after the backend was switched.
// Returns 0, or -1 when init fails; the stored context is then unchanged and the next call tries
// again.
int usbContext(libusb_context** ctx)
{
    std::lock_guard<std::mutex> lock(g_usbContextMutex);
    IUsbBackend* backend = &usbBackend();
    if (g_usbContext == nullptr || g_usbContextOwner != backend) {
        libusb_context* made = nullptr;
        if (backend->init(&made) != LIBUSB_SUCCESS)
            return -1;
        g_usbContext = made;
        g_usbContextOwner = backend;
    }
    *ctx = g_usbContext;
    return 0;
}

}  // namespace

int isSupportScanner(char* printName, UINT8 platformType)
{
    const tagDeviceInfo* row = findNetRow(printName, platformType);
    if (row == nullptr)
        return 0;
    if (platformType == 255)
        scani_debug_msg("isSupportScanner: %s platform %d\n", row->name, row->platform);
    return 1;
}

// Works on an argument owned by SearchNetMFPAll, which keeps it and the reply array alive until
// the thread is joined. A failure ends or weakens just this probe and shows up in the log, not in
// the return value.
void* probe_device(void* argument)
{
    probe_arg* arg = static_cast<probe_arg*>(argument);
    if (arg == nullptr)
        return nullptr;
    const int family = arg->ifAddress.ss_family;
    const UINT8 selector = arg->selector;
    std::string port = std::to_string(probePort(selector, family));

    struct addrinfo* dest = nullptr;
    int n = resolveProbeTarget(family == AF_INET6 ? kProbeV6Address : kProbeV4Address, port.c_str(), family, &dest);
    if (n != 0 || dest == nullptr) {
        scani_debug_msg("[%s]probe_device: getaddrinfo error: %s\n", arg->ifName.c_str(), gai_strerror(n));
        return nullptr;
    }
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs the process may start
    // meanwhile.
    int fd = socket(dest->ai_family, dest->ai_socktype | SOCK_CLOEXEC, dest->ai_protocol);
    if (fd < 0) {
        scani_debug_msg("[%s]probe_device: socket error %d\n", arg->ifName.c_str(), errno);
        freeaddrinfo(dest);
        return nullptr;
    }
    if (family == AF_INET6) {
        // The group address alone does not say which link to use; the scope id of the interface
        // address does.
        reinterpret_cast<sockaddr_in6*>(dest->ai_addr)->sin6_scope_id =
            reinterpret_cast<sockaddr_in6*>(&arg->ifAddress)->sin6_scope_id;
    } else {
        int on = 1;
        // Without this option the kernel refuses to send to the broadcast address.
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            scani_debug_msg("[%s]probe_device: setsockopt(SO_BROADCAST) fail\n", arg->ifName.c_str());
        sockaddr_in local;
        memcpy(&local, &arg->ifAddress, sizeof local);
        // Port 0 lets the kernel pick a free port, so several probe threads can bind to the same
        // interface address. The bind itself ties the broadcast to this interface; if it fails,
        // the probe is still sent, by the route the kernel chooses.
        local.sin_port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            scani_debug_msg("[%s]probe_device: bind error %d\n", arg->ifName.c_str(), errno);
    }

    const std::vector<unsigned char>& probe = probeFor(selector);
    // Both probes go out before anything is read. Replies to the first one wait in the socket's
    // buffer meanwhile.
    for (UINT32 delay : {kFirstSendDelayMs, kSecondSendDelayMs}) {
        Sleep(delay);
        if (sendto(fd, probe.data(), probe.size(), 0, dest->ai_addr, dest->ai_addrlen) < 0)
            scani_debug_msg("[%s]probe_device: sendto error %d\n", arg->ifName.c_str(), errno);
    }

    struct timeval tv = {kReceiveTimeoutSec, 0};
    // Without a timeout recvfrom could block for good and the join in SearchNetMFPAll would never
    // return. So the socket is given up here, and fd = -1 skips both the receive loop and the
    // later close.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        close(fd);
        fd = -1;
    }
    // The extra byte starts as zero and lies outside the size given to recvfrom, so even a reply
    // that fills the buffer is followed by a zero.
    std::vector<char> reply(kProbeReplyBufferSize + 1);
    char name[1024];
    while (fd >= 0) {
        sockaddr_storage from;
        socklen_t fromLen = sizeof from;
        ssize_t got =
            recvfrom(fd, reply.data(), kProbeReplyBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // The timeout arrives here as -1 and is the normal end of the loop.
        if (got <= 0)
            break;
        name[0] = '\0';
        if (parseReply(selector, reply.data(), static_cast<int>(got), name) <= 0)
            continue;
        // A numeric address; sized as the list's field so that it is copied whole.
        char host[sizeof(printer_info::ip)];
        // NI_NUMERICHOST avoids a name lookup and gives the text by which duplicates are
        // recognised.
        if (getnameinfo(reinterpret_cast<sockaddr*>(&from), fromLen, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        // BX replies are checked against the table already here, so unsupported devices take no
        // slot. Other replies are filtered after the join by isSupportNetScanner.
        if (isBxFamily(selector) && !isSupportScanner(name, selector)) {
            scani_debug_msg("[%s]printName (BX): ip=%s, atchPrintName = %s not support\n", arg->ifName.c_str(), host,
                            name);
            continue;
        }
        // Held over both the duplicate check and the append, so two threads cannot add the same
        // address twice or write to the same slot.
        std::lock_guard<std::mutex> lock(mtx_printer_nfo);
        bool known = false;
        for (int i = 0; i < p_cnt; ++i) {
            // Duplicates are normal, since a device may answer both sends and several interfaces.
            // The name from the first reply stays.
            if (strcmp(arg->replies[i].ip, host) == 0) {
                known = true;
                break;
            }
        }
        // Once 256 addresses are stored, further devices are dropped.
        if (!known && p_cnt < kMaxPrinterInfo) {
            printer_info& entry = arg->replies[p_cnt];
            snprintf(entry.name, sizeof entry.name, "%s", name);
            snprintf(entry.ip, sizeof entry.ip, "%s", host);
            ++p_cnt;
        }
    }
    if (fd >= 0)
        close(fd);
    freeaddrinfo(dest);
    return nullptr;
}

// Both searches start switched off, so SearchMFP before init finds nothing and reports 0.
searchMFP::searchMFP() : m_nUsbCount(0), m_nNetCount(0), bUsbSearch(false), bNetSearch(false), m_PlatformType(255)
{
}

// Needed before each SearchMFP, which appends to m_DeviceList without clearing it; a second run
// without init would list the devices twice.
void searchMFP::init(UINT8 platformType, bool usb, bool net)
{
    m_PlatformType = platformType;
    bUsbSearch = usb;
    bNetSearch = net;
    m_nUsbCount = 0;
    m_nNetCount = 0;
    m_DeviceList.clear();
    m_UsbDeviceList.clear();
    m_NetDeviceList.clear();
}

// Returns 0 whatever happens; the outcome is in *pCount and m_DeviceList. USB devices come first:
// with 2 on USB and 3 on the network the count is 5 and the network devices sit at indexes 2 to 4.
int searchMFP::SearchMFP(int* pCount)
{
    if (bUsbSearch) {
        SearchUsbMFP();
        if (m_nUsbCount > 0) {
            m_DeviceList.insert(m_DeviceList.end(), m_UsbDeviceList.begin(), m_UsbDeviceList.end());
        } else if (!bNetSearch) {
            if (pCount != nullptr)
                *pCount = 0;
            return 0;
        }
    }
    if (bNetSearch) {
        SearchNetMFP();
        m_DeviceList.insert(m_DeviceList.end(), m_NetDeviceList.begin(), m_NetDeviceList.end());
    }
    if (pCount != nullptr)
        *pCount = m_nUsbCount + m_nNetCount;
    return 0;
}

// Looks for the first row with exactly this vid and pid on the platform (255: any). dev may be
// null when just the answer matters; without a match it is left unchanged. The address is left to
// the caller.
int searchMFP::isSupportScanner(int vid, int pid, UINT8 platformType, tagDevice* dev)
{
    for (int i = 0; i < kMaxDeviceInfoRows && s_deviceInfo[i].name[0] != '\0'; ++i) {
        const tagDeviceInfo& row = s_deviceInfo[i];
        if (row.vid != vid || row.pid != pid || (platformType != 255 && row.platform != platformType))
            continue;
        if (dev != nullptr) {
            memset(dev->name, 0, sizeof dev->name);
            snprintf(dev->name, sizeof dev->name, "%s", row.name);
            dev->vid = static_cast<UINT16>(vid);
            dev->pid = static_cast<UINT16>(pid);
            dev->connection = LLD_CONNECTION_USB;
            dev->ability = row.ability;
            dev->platform = row.platform;
        }
        return 1;
    }
    return 0;
}

int searchMFP::isSupportNetScanner(char* printName, UINT8 platformType, tagDevice* dev)
{
    const tagDeviceInfo* row = findNetRow(printName, platformType);
    if (row == nullptr)
        return 0;
    if (dev != nullptr) {
        dev->vid = 0;
        dev->pid = 0;
        dev->connection = LLD_CONNECTION_NET;
        dev->ability = row->ability;
        dev->platform = row->platform;
        memset(dev->name, 0, sizeof dev->name);
        // Platforms with the NameFromModelTable fact show the table's name, others the name the
        // device reported.
        const char* name = platformFacts(row->platform).has(Fact::NameFromModelTable) ? row->name : printName;
        // At most size - 1 bytes are copied, so the memset above leaves a closing NUL even for a
        // name that is too long.
        memcpy(dev->name, name, strnlen(name, sizeof dev->name - 1));
    }
    return 1;
}

// Rebuilds m_UsbDeviceList and returns its size. A failed context or device list also gives 0, so
// callers cannot tell it from an empty bus.
int searchMFP::SearchUsbMFP()
{
    m_UsbDeviceList.clear();
    m_nUsbCount = 0;
    libusb_context* ctx = nullptr;
    if (usbContext(&ctx) != 0)
        return 0;
    IUsbBackend& usb = usbBackend();
    libusb_device** list = nullptr;
    ssize_t count = usb.getDeviceList(ctx, &list);
    if (count < 0)
        return 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor desc;
        if (usb.getDeviceDescriptor(device, &desc) != LIBUSB_SUCCESS) {
            scani_debug_msg("SearchUsbMFP: libusb_get_device_descriptor failed\n");
            continue;
        }
        tagDevice dev;
        memset(&dev, 0, sizeof dev);
        // Checked before the open, so that devices of other kinds on the bus are left alone.
        if (!isSupportScanner(desc.idVendor, desc.idProduct, m_PlatformType, &dev)) {
            scani_debug_msg("Not suport: vid = 0x%04x, pid = 0x%04x\n", desc.idVendor, desc.idProduct);
            continue;
        }
        char address[kUsbAddressMax];
        // Fallback address for devices without a readable serial number, such as "usb:001:005" for
        // bus 1, device 5. It may change when the device is plugged in again.
        snprintf(address, sizeof address, "usb:%03d:%03d", usb.getBusNumber(device), usb.getDeviceAddress(device));
        libusb_device_handle* handle = nullptr;
        int ret = usb.open(device, &handle);
        // A supported device that cannot be opened is left out of the list, even though its
        // fallback address is known.
        if (ret != LIBUSB_SUCCESS) {
            scani_debug_msg("SearchUsbMFP: libusb_open failed: %d\n", ret);
            continue;
        }
        unsigned char serial[256] = {0};
        // Index 0 means the device has no serial string; the error value then skips both the retry
        // and the serial address. Reading one byte less than the buffer keeps room for the NUL
        // written at serial[n].
        int n = desc.iSerialNumber != 0
                    ? usb.getStringDescriptorAscii(handle, desc.iSerialNumber, serial, sizeof serial - 1)
                    : LIBUSB_ERROR_NOT_FOUND;
        if (n == LIBUSB_ERROR_TIMEOUT) {
            scani_debug_msg("SearchUsbMFP: serial number read timed out, retry\n");
            Sleep(kSerialRetryPauseMs);
            memset(serial, 0, sizeof serial);
            n = usb.getStringDescriptorAscii(handle, desc.iSerialNumber, serial, sizeof serial - 1);
        }
        if (n > 0) {
            serial[n] = '\0';
            // The prefix "usbs:" takes 5 of the 29 usable characters, so a serial number is cut
            // after 24.
            if (serial[0] != '\0')
                snprintf(address, sizeof address, "usbs:%s", reinterpret_cast<char*>(serial));
        }
        usb.close(handle);
        snprintf(dev.address, sizeof dev.address, "%s", address);
        m_UsbDeviceList.push_back(dev);
        ++m_nUsbCount;
    }
    // The 1 also drops the list's reference on each device. Nothing points to them any more: the
    // handles are closed and the records hold copies.
    usb.freeDeviceList(list, 1);
    return m_nUsbCount;
}

// Clears list and count first, because SearchNetMFPAll only adds to them.
int searchMFP::SearchNetMFP()
{
    m_NetDeviceList.clear();
    m_nNetCount = 0;
    SearchNetMFPAll();
    return m_nNetCount;
}

void searchMFP::SearchNetMFPAll()
{
    // Has exactly the number of slots probe_device checks for. It must not be resized, as the
    // threads hold a raw pointer to its data.
    std::vector<printer_info> replies(kMaxPrinterInfo);
    {
        std::lock_guard<std::mutex> lock(mtx_printer_nfo);
        p_cnt = 0;
        memset(replies.data(), 0, replies.size() * sizeof(printer_info));
    }
    // Cleared before getifaddrs, so a failed search does not show the probes of an earlier one.
    m_lastProbes.clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        scani_debug_msg("%s: getifaddrs Error!\n", __func__);
        return;
    }
    const UINT8 sel = m_PlatformType;
    std::vector<probe_arg*> args;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs may list interfaces without an address, and no device is reached through
        // loopback.
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr || strcmp(it->ifa_name, "lo") == 0)
            continue;
        int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        // Platform 255 gives the selectors 2, 18 and 255 on an IPv4 address, but 18 and 255 on
        // IPv6; 255 itself means the SLP probe. Platform 4 gives just 4 on IPv4 and nothing on
        // IPv6.
        std::vector<UINT8> selectors;
        if (family == AF_INET && (isLFamily(sel) || sel == 255))
            selectors.push_back(sel == 255 ? 2 : sel);
        if (isBxFamily(sel) || sel == 255)
            selectors.push_back(sel == 255 ? 18 : sel);
        if (!isLFamily(sel) && !isBxFamily(sel))
            selectors.push_back(sel);
        for (UINT8 s : selectors) {
            probe_arg* arg = new probe_arg();
            arg->replies = replies.data();
            arg->ifName = it->ifa_name;
            memset(&arg->ifAddress, 0, sizeof arg->ifAddress);
            // Copied by value because the interface list is freed before the threads start.
            memcpy(&arg->ifAddress, it->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            arg->selector = s;
            args.push_back(arg);
        }
    }
    freeifaddrs(list);

    std::vector<pthread_t> threads;
    std::vector<probe_arg*> started;
    for (probe_arg* arg : args) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, probe_device, arg) == 0) {
            threads.push_back(thread);
            started.push_back(arg);
            m_lastProbes.push_back({arg->ifName, arg->ifAddress.ss_family, arg->selector});
        } else {
            scani_debug_msg("SearchNetMFPAll: pthread_create failed\n");
        }
    }
    // Must come before the arguments are deleted and the replies are read, since the threads use
    // both. After it the replies can be read without the lock.
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        pthread_join(*it, nullptr);
    for (probe_arg* arg : args)
        delete arg;

    // The slots were zeroed and are filled without gaps, so the first empty address marks the end.
    for (int i = 0; i < kMaxPrinterInfo && replies[i].ip[0] != '\0'; ++i) {
        tagDevice dev;
        memset(&dev, 0, sizeof dev);
        if (!isSupportNetScanner(replies[i].name, sel, &dev))
            continue;
        snprintf(dev.address, sizeof dev.address, "%s", replies[i].ip);
        bool exists = false;
        // Compares the address as stored in the record, after snprintf has fitted it to that
        // field.
        for (const tagDevice& known : m_NetDeviceList) {
            if (strcmp(known.address, dev.address) == 0) {
                exists = true;
                break;
            }
        }
        if (exists) {
            scani_debug_msg("searchMFP::SearchNetMFPAll:Found Net IP :( %s ) is exist!\n", dev.address);
            continue;
        }
        m_NetDeviceList.push_back(dev);
        ++m_nNetCount;
    }
}

// *pCount is the room in devs on entry and the number copied on return. With 5 devices found and
// *pCount = 3, the first three are copied and *pCount stays 3. A null pCount counts as no room:
// nothing is copied and the result is still ERROR_None.
int searchMFP::getDevicesList(tagDevice* devs, UINT8* pCount)
{
    if (devs == nullptr)
        return ERROR_NULL_Point;
    UINT8 capacity = pCount != nullptr ? *pCount : 0;
    size_t copied = 0;
    for (size_t i = 0; i < m_DeviceList.size() && i < capacity; ++i) {
        memset(&devs[i], 0, sizeof devs[i]);
        const tagDevice& src = m_DeviceList[i];
        devs[i].vid = src.vid;
        devs[i].pid = src.pid;
        devs[i].connection = src.connection;
        devs[i].platform = src.platform;
        devs[i].ability = src.ability;
        memcpy(devs[i].name, src.name, sizeof devs[i].name);
        memcpy(devs[i].address, src.address, sizeof devs[i].address);
        ++copied;
    }
    if (pCount != nullptr)
        *pCount = static_cast<UINT8>(copied);
    return ERROR_None;
}

// A plain table lookup that needs no search and ignores the platform. Returns 1 with the name cut
// to len - 1 characters, or 0 with name unchanged.
int searchMFP::getUSBDeviceName(int vid, int pid, char* name, int len)
{
    if (name == nullptr || len <= 0) {
        scani_debug_msg("getUSBDeviceName: null name buffer\n");
        return 0;
    }
    for (int i = 0; i < kMaxDeviceInfoRows && s_deviceInfo[i].name[0] != '\0'; ++i) {
        const tagDeviceInfo& row = s_deviceInfo[i];
        if (row.vid == vid && row.pid == pid) {
            snprintf(name, static_cast<size_t>(len), "%s", row.name);
            return 1;
        }
    }
    return 0;
}
