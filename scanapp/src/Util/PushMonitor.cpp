// Push-scan polling of watched USB scanners: device information request, push endpoint, push command.
#include "Util/PushMonitor.h"

#include <QTimerEvent>

#include <cstring>
#include <string>
#include <vector>

#include "Common/Device/ScannerManager.h"
#include "Util/Logger.h"
#include "common/UsbBackend.h"

namespace {

// Watches a list of libusb devices and asks them in turn for a pending push command on each timer
// event. insertDev admits supported devices of three platforms and takes a libusb reference, which
// removeDev or the destructor gives back. poll copies the list under the mutex with extra
// references and does its USB transfers unlocked, so hot-plug calls need not wait for them. For
// each device it opens a handle, makes the information request where the platform needs it, finds
// the endpoint and lets GetPushCmd read and emit the command.
constexpr int InfoReplySize = 256;
constexpr unsigned InfoTimeoutMs = 2000;
constexpr int PushCommandSize = 10;
// Bounds the read in GetPushCmd. Devices are polled one after another on the same thread, so five
// silent ones can hold it for about a second.
constexpr unsigned PushTimeoutMs = 200;
constexpr unsigned char DefaultPushEndpoint = 0x83;
constexpr unsigned char PushMarker = 0x56;
constexpr int StringBufferSize = 256;

bool pushPlatform(int platform)
{
    return platform == 11 || platform == 13 || platform == 14;
}

// The interface string of an alternate setting, lower-cased; "" when it has none.
std::string interfaceName(libusb_device_handle* handle, uint8_t index)
{
    unsigned char text[StringBufferSize];
    std::memset(text, 0, sizeof text);
    // The returned length sets the size of the string; an error or an empty descriptor gives "".
    const int n = usbBackend().getStringDescriptorAscii(handle, index, text, sizeof text);
    std::string name = n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)) : std::string();
    for (char& c : name)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
}

// Expects lower-cased input and compares the whole name: a device reporting "Scan" matches, "Scan
// 2" does not.
bool pushInterfaceName(const std::string& name)
{
    return name == "scan" || name == "scanner data";
}

}  // namespace

PushMonitor::PushMonitor(QObject* parent, int pollMs) : QObject(parent), m_pollMs(pollMs)
{
    // Qt timers belong to the object's thread: it needs a running event loop, and the timer must
    // be started and killed from there.
    m_timerId = startTimer(m_pollMs, Qt::CoarseTimer);
}

PushMonitor::~PushMonitor()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    std::lock_guard<std::mutex> lock(m_devListMutex);
    for (usbConDev& entry : m_devList)
        usbBackend().unrefDevice(entry.dev);
    m_devList.clear();
}

// Stops only the timer. The watch list stays and can still change, so devices added meanwhile are
// polled after resume. A zero m_timerId marks the paused state, which makes a repeated call
// harmless.
void PushMonitor::pause()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

// A full interval passes before the next poll.
void PushMonitor::resume()
{
    if (m_timerId == 0)
        m_timerId = startTimer(m_pollMs, Qt::CoarseTimer);
}

int PushMonitor::deviceCount()
{
    std::lock_guard<std::mutex> lock(m_devListMutex);
    return static_cast<int>(m_devList.size());
}

void PushMonitor::insertDev(libusb_device* dev)
{
    IUsbBackend& usb = usbBackend();
    libusb_device_descriptor desc;
    if (usb.getDeviceDescriptor(dev, &desc) != LIBUSB_SUCCESS)
        return;
    // The pair is product id first, then vendor id; poll uses the same order.
    const auto supported = kovrel::ScannerManager::getInstance()->isSupportScanner({desc.idProduct, desc.idVendor});
    if (!supported.first)
        return;
    const int platform = static_cast<int>(supported.second.m_platform);
    if (!pushPlatform(platform)) {
        KLOG_INFO("new ui not sup this platform");
        return;
    }
    std::lock_guard<std::mutex> lock(m_devListMutex);
    // The reference keeps dev valid in the list after the caller is done with it.
    m_devList.push_back({usb.refDevice(dev), desc, platform});
    KLOG_INFO("insert dev: %d", desc.idProduct);
}

// Matches by pointer. The entry's own reference keeps that address from being reused for another
// device meanwhile. A device that insertDev turned away is simply not found.
void PushMonitor::removeDev(libusb_device* dev)
{
    std::lock_guard<std::mutex> lock(m_devListMutex);
    for (auto it = m_devList.begin(); it != m_devList.end(); ++it) {
        if (it->dev != dev)
            continue;
        KLOG_INFO("removeDev dev: %d", it->desc.idProduct);
        m_devList.erase(it);
        usbBackend().unrefDevice(dev);
        return;
    }
}

void PushMonitor::timerEvent(QTimerEvent* /*event*/)
{
    poll();
}

void PushMonitor::poll()
{
    IUsbBackend& usb = usbBackend();
    unsigned char reply[InfoReplySize];
    std::memset(reply, 0, sizeof reply);

    // Each copied entry holds a reference of its own: a device that leaves
    // meanwhile stays valid until this poll is done with it.
    std::vector<usbConDev> devices;
    {
        std::lock_guard<std::mutex> lock(m_devListMutex);
        for (const usbConDev& entry : m_devList)
            devices.push_back({usb.refDevice(entry.dev), entry.desc, entry.platform});
    }

    for (const usbConDev& entry : devices) {
        libusb_device_handle* handle = nullptr;
        const int opened = usb.open(entry.dev, &handle);
        if (opened != LIBUSB_SUCCESS) {
            KLOG_INFO("libusb_open,return = %d", opened);
            continue;
        }
        // Platform 13 skips this request and goes straight to the endpoint search.
        if (entry.platform == 11 || entry.platform == 14) {
            const int got = usb.controlTransfer(handle, 0xC1, 0, 0, 0, reply, InfoReplySize, InfoTimeoutMs);
            if (got <= 0) {
                KLOG_INFO("libusb_control_transfer,return = %d", got);
                usb.close(handle);
                continue;
            }
            // Only bytes this reply brought are judged: one without a third byte is skipped.
            if (got < 3 || reply[2] < 2) {
                usb.close(handle);
                continue;
            }
        }
        const auto supported =
            kovrel::ScannerManager::getInstance()->isSupportScanner({entry.desc.idProduct, entry.desc.idVendor});
        if (!supported.first) {
            KLOG_INFO("unsupportScanner: %d:%d", entry.desc.idVendor, entry.desc.idProduct);
            KLOG_INFO("supInfo: %d:%d", supported.second.m_usbVPID.second, supported.second.m_usbVPID.first);
            usb.close(handle);
            continue;
        }
        // A copy, since the address below differs for each attached device of the same model.
        kovrel::SimpleScannerInfo identity = supported.second;
        // Bus 1, device 12 becomes "usb:001:012".
        identity.m_addr = QString("usb:%1:%2")
                              .arg(usb.getBusNumber(entry.dev), 3, 10, QChar('0'))
                              .arg(usb.getDeviceAddress(entry.dev), 3, 10, QChar('0'));
        unsigned char endpoint = 0;
        int interfaceNumber = 0;
        GetUsbEndPoint(entry.dev, handle, endpoint, interfaceNumber);
        GetPushCmd(handle, identity, endpoint);
        usb.close(handle);
    }

    // Kept apart from the loop above so that devices skipped with continue are released too.
    for (const usbConDev& entry : devices)
        usb.unrefDevice(entry.dev);
}

// Needs an open handle, because the interface names are read from the device. Only the
// configuration at index 0 is searched.
void PushMonitor::GetUsbEndPoint(libusb_device* dev, libusb_device_handle* handle, unsigned char& endpoint,
                                 int& interfaceNumber)
{
    IUsbBackend& usb = usbBackend();
    endpoint = 0;
    libusb_config_descriptor* config = nullptr;
    if (usb.getConfigDescriptor(dev, 0, &config) != LIBUSB_SUCCESS) {
        KLOG_INFO("libusb_get_config_descriptor != LIBUSB_SUCCESS");
        return;
    }
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        // The name of the first alternate setting decides whether the interface is looked at; each
        // setting must then match by itself.
        if (iface.num_altsetting <= 0 || !pushInterfaceName(interfaceName(handle, iface.altsetting[0].iInterface)))
            continue;
        interfaceNumber = i;
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            if (!pushInterfaceName(interfaceName(handle, alt.iInterface)))
                continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                // No early exit: with several interrupt endpoints, the last one found wins.
                if (alt.endpoint[e].bmAttributes == LIBUSB_TRANSFER_TYPE_INTERRUPT)
                    endpoint = alt.endpoint[e].bEndpointAddress;
            }
        }
    }
    usb.freeConfigDescriptor(config);
}

int PushMonitor::GetPushCmd(libusb_device_handle* handle, const kovrel::SimpleScannerInfo& info,
                            unsigned char endpoint)
{
    unsigned char data[PushCommandSize];
    std::memset(data, 0, sizeof data);
    int received = 0;
    const int result = usbBackend().bulkTransfer(handle, endpoint != 0 ? endpoint : DefaultPushEndpoint, data,
                                                 PushCommandSize, &received, PushTimeoutMs);
    if (received > 0) {
        KLOG_INFO("Push_Command: actLen: %d, dpi: %d, mode:%d, paper:%d, format:%d, source:%d, merge:%d", received,
                  data[1], data[2], data[3], data[4], data[5], data[6]);
    }
    // After a failed transfer, bytes that did arrive are logged above but not emitted.
    if (result != LIBUSB_SUCCESS)
        return result;
    if (received == 0) {
        KLOG_INFO("libusb_bulk_transfer actLen = 0");
        return 0;
    }
    // A wrong marker is passed on all the same: the receiver judges the bytes.
    if (data[0] != PushMarker)
        KLOG_INFO("data[0] != 0x56");
    // The array is 10 bytes even after a short read: if 7 arrived, bytes 7 to 9 are the zeros set
    // above. Directly connected receivers run here, while poll still holds the device open.
    emit pushScanSig(info, QByteArray(reinterpret_cast<const char*>(data), PushCommandSize));
    return 1;
}
