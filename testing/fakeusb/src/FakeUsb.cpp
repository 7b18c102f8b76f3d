// The scripted fake USB bus behind the libusb seam.
#include "fakeusb/FakeUsb.h"
#include "testing/Waits.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kovrel_testing {

// Plays a USB bus in memory, so that code calling libusb through the backend seam meets the
// devices, replies and hot-plug events a test has scripted. The test side describes, plugs and
// feeds devices; the libusb side works on the same state, casts its opaque pointers to the fake's
// own structs, and logs the traffic for the test to inspect. Synchronous transfers are answered
// from queues or a bridged socket, while submitted ones wait in m_pending until
// handleEventsTimeoutCompleted finishes them and runs their callbacks. One recursive mutex guards
// the shared state, m_wake announces changes to it, and hooks and callbacks run after the lock is
// let go.
struct FakeUsb::Handle {
    FakeUsbDevice* device;
    // Cleared by close, which keeps the struct, so a late call with the old handle still reads
    // valid memory and gets LIBUSB_ERROR_NO_DEVICE.
    bool open;
};

// A context is just a distinct address; it remembers whether exit gave it back.
struct FakeUsb::Context {
    bool open = true;
};

// One registered hot-plug callback with its filters. It belongs to a context: exit removes it, and
// only event handling on that context delivers its events.
struct FakeUsb::Callback {
    int id;
    Context* ctx;
    // A bit mask of libusb_hotplug_event values; callbackMatches tests the event's bit in it.
    int events;
    int vendorId;
    int productId;
    int deviceClass;
    libusb_hotplug_callback_fn fn;
    void* userData;
};

// One event for one callback; it holds a reference on its device until handled.
struct FakeUsb::HotplugEvent {
    // An id rather than a pointer, because m_callbacks is a vector whose elements move, and the
    // callback may be deregistered before the event is delivered.
    int callbackId;
    FakeUsbDevice* device;
    libusb_hotplug_event event;
};

// A submitted asynchronous transfer.
struct FakeUsb::Pending {
    libusb_transfer* transfer;
    // Taken from the handle at submission, so readiness and unplugging can be checked without
    // going through the handle again.
    FakeUsbDevice* device;
    // Set by cancelTransfer; the transfer stays in the list until event handling reports it as
    // cancelled.
    bool cancelled;
    std::chrono::steady_clock::time_point deadline;  // max(): none
    std::chrono::steady_clock::time_point readyAt;   // a delayed control reply completes no earlier
};

using Clock = std::chrono::steady_clock;

namespace {

// A read takes at most the bytes up to the next packet end.
size_t takeIn(std::deque<uint8_t>& bytes, std::deque<size_t>& packets, unsigned char* out, size_t most)
{
    // With packets {64, 10} queued and room for 512, the first read gives 64 bytes and the second
    // 10. With room for 40, the first read gives 40 and leaves 24 in the front packet. Without
    // packet marks the bytes are one stream and only the room limits the read.
    size_t n = std::min(most, bytes.size());
    if (!packets.empty())
        n = std::min(n, packets.front());
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(n), out);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(n));
    if (!packets.empty()) {
        // An unfinished packet keeps its remaining length, so the next read still stops at the
        // same boundary. A zero-length packet at the front gives a read of 0 bytes and is then
        // dropped.
        packets.front() -= n;
        if (packets.front() == 0)
            packets.pop_front();
    }
    return n;
}

// Keeps the rule that the packet lengths describe the front of the byte queue, in order; bytes
// beyond their sum are loose.
void addPacket(std::deque<uint8_t>& bytes, std::deque<size_t>& packets, const std::vector<uint8_t>& packet)
{
    // Loose bytes queued before the packet become a packet of their own.
    size_t framed = 0;
    for (size_t p : packets)
        framed += p;
    // With 5 loose bytes queued, adding a packet of 3 gives the lengths {5, 3}. Without this step
    // the new length would be applied to the first 3 loose bytes.
    if (bytes.size() > framed)
        packets.push_back(bytes.size() - framed);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    packets.push_back(packet.size());
}

// Turns a synchronous result code into the status an asynchronous transfer reports. Codes without
// a counterpart here, such as LIBUSB_ERROR_BUSY or LIBUSB_ERROR_NOT_FOUND, become the general
// LIBUSB_TRANSFER_ERROR.
libusb_transfer_status statusOf(int result)
{
    switch (result) {
    case LIBUSB_SUCCESS:
        return LIBUSB_TRANSFER_COMPLETED;
    case LIBUSB_ERROR_TIMEOUT:
        return LIBUSB_TRANSFER_TIMED_OUT;
    case LIBUSB_ERROR_PIPE:
        return LIBUSB_TRANSFER_STALL;
    case LIBUSB_ERROR_NO_DEVICE:
        return LIBUSB_TRANSFER_NO_DEVICE;
    case LIBUSB_ERROR_OVERFLOW:
        return LIBUSB_TRANSFER_OVERFLOW;
    default:
        return LIBUSB_TRANSFER_ERROR;
    }
}

}  // namespace

FakeInterface scannerInterface(uint8_t number, const std::string& name)
{
    FakeInterface iface;
    iface.number = number;
    // Bit 0x80 of an endpoint address marks the direction towards the host: 0x81 is read from,
    // 0x02 is written to.
    iface.alts.push_back({name, {{0x81, LIBUSB_TRANSFER_TYPE_BULK}, {0x02, LIBUSB_TRANSFER_TYPE_BULK}}});
    return iface;
}

FakeInterface printerInterface(uint8_t number, const std::string& deviceId)
{
    FakeInterface iface;
    iface.number = number;
    FakeAltSetting alt;
    // The directions are the other way round from scannerInterface: endpoint 1 is written and
    // endpoint 2 is read, at address 0x82.
    alt.endpoints = {{0x01, LIBUSB_TRANSFER_TYPE_BULK}, {0x82, LIBUSB_TRANSFER_TYPE_BULK}};
    alt.interfaceClass = LIBUSB_CLASS_PRINTER;
    alt.interfaceSubClass = 1;
    alt.interfaceProtocol = 2;
    // controlAnswer serves this text when the host asks for the device id; if it is empty, that
    // request stalls unless a scripted reply matches.
    alt.deviceId = deviceId;
    iface.alts.push_back(alt);
    return iface;
}

// Builds the reply as a two-byte length, high byte first, followed by the text. The length counts
// its own two bytes.
std::vector<uint8_t> printerDeviceIdReply(const std::string& deviceId)
{
    const size_t total = deviceId.size() + 2;
    std::vector<uint8_t> reply(total);
    // For a text of 300 characters the total is 302, or 0x012E, so the reply starts with 0x01
    // 0x2E. An empty text gives just 0x00 0x02.
    reply[0] = static_cast<uint8_t>(total >> 8);
    reply[1] = static_cast<uint8_t>(total & 0xFF);
    std::copy(deviceId.begin(), deviceId.end(), reply.begin() + 2);
    return reply;
}

FakeUsb::FakeUsb()
{
    // From here on the backend in use is this object, so it has to outlive the code that calls
    // libusb through it.
    setUsbBackend(this);
}

FakeUsb::~FakeUsb()
{
    // The backend is taken away first, before the state it works on is torn down.
    setUsbBackend(nullptr);
    // Transfers still submitted are freed with the bus (their owners are gone too).
    for (Pending& p : m_pending) {
        // Only transfers flagged to be freed by the library belong to the bus; the rest are left
        // to whoever allocated them.
        if (p.transfer->flags & LIBUSB_TRANSFER_FREE_TRANSFER)
            freeTransfer(p.transfer);
    }
}

FakeUsbDevice& FakeUsb::addDevice(uint16_t vid, uint16_t pid, uint8_t bus, uint8_t address)
{
    Lock lock(m_mutex);
    auto dev = std::make_unique<FakeUsbDevice>();
    dev->vid = vid;
    dev->pid = pid;
    dev->bus = bus;
    dev->address = address;
    // The vector holds pointers, so the reference returned to the test stays valid when more
    // devices are added.
    m_devices.push_back(std::move(dev));
    FakeUsbDevice& added = *m_devices.back();
    // Callbacks hear of the device once the test has described it: at the next event handling.
    queueHotplug(added, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    return added;
}

// Adds a copy of a prepared device. What describes it is kept, including queued input, scripted
// replies and bound kernel drivers, while counters and logs of earlier use are reset.
FakeUsbDevice& FakeUsb::addDevice(const FakeUsbDevice& described)
{
    Lock lock(m_mutex);
    auto dev = std::make_unique<FakeUsbDevice>(described);
    // The state starts afresh whatever the description held.
    FakeUsbDevice fresh;
    // Counts copied from a device already in use would have no matching handles or references on
    // the new one, and would spoil the misuse checks.
    dev->openHandles = fresh.openHandles;
    dev->opens = fresh.opens;
    dev->refs = fresh.refs;
    dev->attached = true;
    dev->unplugged = false;
    dev->autoDetach = fresh.autoDetach;
    dev->claimed.clear();
    dev->released.clear();
    dev->altSettingsSet.clear();
    dev->clearedHalts.clear();
    dev->detached.clear();
    dev->reattached.clear();
    dev->autoDetached.clear();
    dev->outData.clear();
    m_devices.push_back(std::move(dev));
    FakeUsbDevice& added = *m_devices.back();
    queueHotplug(added, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    return added;
}

FakeUsbDevice& FakeUsb::device(size_t index)
{
    Lock lock(m_mutex);
    return *m_devices.at(index);
}

// Takes the device off the bus but keeps its object, since open handles and held references may
// still point at it. Calling it again for a device that has left does nothing, so no second event
// is queued.
void FakeUsb::unplug(FakeUsbDevice& dev)
{
    Lock lock(m_mutex);
    if (!dev.attached)
        return;
    dev.attached = false;
    // This flag makes later calls on open handles fail and lets pending transfers complete;
    // attached decides whether the device is listed.
    dev.unplugged = true;
    queueHotplug(dev, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
}

void FakeUsb::replug(FakeUsbDevice& dev)
{
    Lock lock(m_mutex);
    if (dev.attached)
        return;
    dev.attached = true;
    dev.unplugged = false;
    queueHotplug(dev, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
}

// Queues loose bytes, without packet ends, on the input shared by the IN endpoints that have no
// queue of their own. The wake-up lets a waiting event handler finish a transfer that can now
// read.
void FakeUsb::queueIn(FakeUsbDevice& dev, const std::vector<uint8_t>& bytes)
{
    Lock lock(m_mutex);
    dev.inData.insert(dev.inData.end(), bytes.begin(), bytes.end());
    m_wake.notify_all();
}

void FakeUsb::queueIn(FakeUsbDevice& dev, uint8_t endpoint, const std::vector<uint8_t>& bytes)
{
    Lock lock(m_mutex);
    // Looking the endpoint up creates its queue, even when no bytes are given. From then on the
    // endpoint reads only from there, no longer from the shared input or from a bridge.
    FakeInQueue& q = dev.endpointIn[endpoint];
    q.bytes.insert(q.bytes.end(), bytes.begin(), bytes.end());
    m_wake.notify_all();
}

void FakeUsb::queueInPacket(FakeUsbDevice& dev, const std::vector<uint8_t>& bytes)
{
    Lock lock(m_mutex);
    addPacket(dev.inData, dev.inPackets, bytes);
    m_wake.notify_all();
}

void FakeUsb::queueInPacket(FakeUsbDevice& dev, uint8_t endpoint, const std::vector<uint8_t>& bytes)
{
    Lock lock(m_mutex);
    FakeInQueue& q = dev.endpointIn[endpoint];
    addPacket(q.bytes, q.packets, bytes);
    m_wake.notify_all();
}

// Returns a copy, so a test can go through the log while other threads go on adding to it.
std::vector<FakeTransfer> FakeUsb::transfers() const
{
    Lock lock(m_mutex);
    return m_transfers;
}

// Empties the data and the control log together; queued input and the bytes collected in outData
// stay.
void FakeUsb::clearTransfers()
{
    Lock lock(m_mutex);
    m_transfers.clear();
    m_controls.clear();
}

std::vector<FakeControl> FakeUsb::controls() const
{
    Lock lock(m_mutex);
    return m_controls;
}

std::vector<uint8_t> FakeUsb::written(FakeUsbDevice& dev) const
{
    Lock lock(m_mutex);
    return dev.outData;
}

int FakeUsb::refs(FakeUsbDevice& dev) const
{
    Lock lock(m_mutex);
    return dev.refs;
}

std::vector<std::string> FakeUsb::misuses() const
{
    Lock lock(m_mutex);
    return m_misuses;
}

int FakeUsb::openContexts() const
{
    Lock lock(m_mutex);
    // Closed contexts stay in the list, so only those still marked open are counted.
    return static_cast<int>(std::count_if(m_contexts.begin(), m_contexts.end(),
                                          [](const std::unique_ptr<Context>& c) { return c->open; }));
}

int FakeUsb::hotplugCallbacks() const
{
    Lock lock(m_mutex);
    return static_cast<int>(m_callbacks.size());
}

int FakeUsb::pendingTransfers() const
{
    Lock lock(m_mutex);
    return static_cast<int>(m_pending.size());
}

int FakeUsb::pendingEvents() const
{
    Lock lock(m_mutex);
    return static_cast<int>(m_hotplugEvents.size());
}

// Waits until no hot-plug event is queued and none is being delivered. Both conditions are needed,
// because event handling takes events off the queue before it runs their callbacks, and raises
// m_inHandling under the same lock.
bool FakeUsb::waitEventsHandled(int timeoutMs) const
{
    Lock lock(m_mutex);
    return kovrel_testing::waitOn("the hot-plug events handled", m_wake, lock,
                                  [this] { return m_hotplugEvents.empty() && m_inHandling == 0; }, timeoutMs);
}

FakeUsbDevice* FakeUsb::fromDevice(libusb_device* dev) const
{
    return reinterpret_cast<FakeUsbDevice*>(dev);
}

// Gives null for a null or closed handle, which the callers turn into LIBUSB_ERROR_NO_DEVICE.
FakeUsbDevice* FakeUsb::fromHandle(libusb_device_handle* handle) const
{
    auto* h = reinterpret_cast<Handle*>(handle);
    return h != nullptr && h->open ? h->device : nullptr;
}

// Records a use of a device that has left the bus while nobody holds a reference to it. It only
// notes the misuse and lets the call go on; the caller must hold the lock.
void FakeUsb::checkAlive(FakeUsbDevice* dev, const char* what) const
{
    if (dev != nullptr && !dev->attached && dev->refs <= 0) {
        m_misuses.push_back(std::string(what) + " on a device that left the bus with no reference held (bus " +
                            std::to_string(dev->bus) + ", address " + std::to_string(dev->address) + ")");
    }
}

// String descriptors of a device: product, serial, manufacturer, then the interface names.
std::vector<std::string> FakeUsb::strings(const FakeUsbDevice& dev) const
{
    // The order is a contract: a string's index is its place plus one, so product is 1, serial 2
    // and manufacturer 3, as getDeviceDescriptor reports them. The first alternate setting's name
    // is 4. Empty texts keep their place so that later indices don't shift.
    std::vector<std::string> table{dev.product, dev.serial, dev.manufacturer};
    for (const FakeInterface& iface : dev.interfaces) {
        for (const FakeAltSetting& alt : iface.alts)
            table.push_back(alt.name);
    }
    return table;
}

uint8_t FakeUsb::stringIndex(const FakeUsbDevice& dev, const std::string& text) const
{
    // Index 0 means "no string" in a USB descriptor.
    if (text.empty())
        return 0;
    std::vector<std::string> table = strings(dev);
    for (size_t i = 0; i < table.size(); ++i) {
        // The first equal text wins. An interface named like the product gets index 1, which reads
        // back as the same text.
        if (table[i] == text)
            return static_cast<uint8_t>(i + 1);
    }
    return 0;
}

// An event passes when its bit is in the mask and the vendor, product and class filters each match
// or are set to match anything.
bool FakeUsb::callbackMatches(const Callback& cb, const FakeUsbDevice& dev, libusb_hotplug_event event) const
{
    return (cb.events & event) != 0 && (cb.vendorId == LIBUSB_HOTPLUG_MATCH_ANY || cb.vendorId == dev.vid) &&
           (cb.productId == LIBUSB_HOTPLUG_MATCH_ANY || cb.productId == dev.pid) &&
           (cb.deviceClass == LIBUSB_HOTPLUG_MATCH_ANY || cb.deviceClass == dev.deviceClass);
}

// Queues one event for each callback that matches at this moment. A callback registered later
// doesn't hear of it from here; it needs LIBUSB_HOTPLUG_ENUMERATE to learn of devices already
// present.
void FakeUsb::queueHotplug(FakeUsbDevice& dev, libusb_hotplug_event event)
{
    for (const Callback& cb : m_callbacks) {
        if (!callbackMatches(cb, dev, event))
            continue;
        // The reference keeps the device valid for the callback even if it leaves the bus
        // meanwhile. It is dropped after delivery, or when the callback is deregistered first.
        ++dev.refs;
        m_hotplugEvents.push_back({cb.id, &dev, event});
    }
    // Done even when no callback matched, since a waiting handler must also notice that an
    // unplugged device ends its pending transfers.
    m_wake.notify_all();
}

int FakeUsb::init(libusb_context** ctx)
{
    Lock lock(m_mutex);
    if (initFails)
        return LIBUSB_ERROR_OTHER;
    // Each context is a separate allocation that exit does not free, so a later context never gets
    // the address of an earlier one.
    m_contexts.push_back(std::make_unique<Context>());
    *ctx = reinterpret_cast<libusb_context*>(m_contexts.back().get());
    return LIBUSB_SUCCESS;
}

void FakeUsb::exit(libusb_context* ctx)
{
    Lock lock(m_mutex);
    for (std::unique_ptr<Context>& c : m_contexts) {
        if (reinterpret_cast<libusb_context*>(c.get()) == ctx)
            c->open = false;
    }
    // Callbacks of the context go with it.
    auto* gone = reinterpret_cast<Context*>(ctx);
    m_callbacks.erase(std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                                     [gone](const Callback& cb) { return cb.ctx == gone; }),
                      m_callbacks.end());
}

int FakeUsb::hasCapability(uint32_t capability)
{
    if (capability == LIBUSB_CAP_HAS_HOTPLUG)
        return hotplugCapability ? 1 : 0;
    return capability == LIBUSB_CAP_HAS_CAPABILITY ? 1 : 0;
}

// Lists the attached devices and takes a reference on each, which the caller gives back through
// freeDeviceList or unrefDevice.
ssize_t FakeUsb::getDeviceList(libusb_context* /*ctx*/, libusb_device*** list)
{
    Lock lock(m_mutex);
    std::vector<libusb_device*> present;
    for (const std::unique_ptr<FakeUsbDevice>& d : m_devices) {
        if (d->attached) {
            ++d->refs;
            present.push_back(reinterpret_cast<libusb_device*>(d.get()));
        }
    }
    // One slot more than there are devices, for the closing null that freeDeviceList looks for. An
    // empty bus gives a list holding just that null.
    auto** out = new libusb_device*[present.size() + 1];
    std::copy(present.begin(), present.end(), out);
    out[present.size()] = nullptr;
    *list = out;
    return static_cast<ssize_t>(present.size());
}

// Must see the list as getDeviceList built it: it walks to the null and releases the array with
// delete[]. With unrefDevices zero the references stay with the caller.
void FakeUsb::freeDeviceList(libusb_device** list, int unrefDevices)
{
    if (list != nullptr && unrefDevices) {
        for (libusb_device** p = list; *p != nullptr; ++p)
            unrefDevice(*p);
    }
    delete[] list;
}

libusb_device* FakeUsb::refDevice(libusb_device* dev)
{
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromDevice(dev);
    // Checked before the count goes up; afterwards the reference just taken would hide that none
    // was held.
    checkAlive(d, "libusb_ref_device");
    ++d->refs;
    return dev;
}

void FakeUsb::unrefDevice(libusb_device* dev)
{
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromDevice(dev);
    // The count never drops below zero here: an unref too many is recorded as a misuse and
    // otherwise ignored. Reaching zero does not destroy the device, so a later use can still be
    // detected.
    if (d->refs <= 0) {
        m_misuses.push_back("libusb_unref_device without a reference (bus " + std::to_string(d->bus) +
                            ", address " + std::to_string(d->address) + ")");
        return;
    }
    --d->refs;
}

int FakeUsb::getDeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc)
{
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromDevice(dev);
    checkAlive(d, "libusb_get_device_descriptor");
    if (d->descriptorFails)
        return LIBUSB_ERROR_IO;
    memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = d->deviceClass;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = d->vid;
    desc->idProduct = d->pid;
    // The numbers 3, 1 and 2 are places in the table built by strings(); both have to change
    // together. 0 says the device has no such string.
    desc->iManufacturer = d->manufacturer.empty() ? 0 : 3;
    desc->iProduct = d->product.empty() ? 0 : 1;
    desc->iSerialNumber = d->serial.empty() ? 0 : 2;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t FakeUsb::getBusNumber(libusb_device* dev)
{
    Lock lock(m_mutex);
    checkAlive(fromDevice(dev), "libusb_get_bus_number");
    return fromDevice(dev)->bus;
}

uint8_t FakeUsb::getDeviceAddress(libusb_device* dev)
{
    Lock lock(m_mutex);
    checkAlive(fromDevice(dev), "libusb_get_device_address");
    return fromDevice(dev)->address;
}

int FakeUsb::open(libusb_device* dev, libusb_device_handle** handle)
{
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromDevice(dev);
    checkAlive(d, "libusb_open");
    // Both flags count: unplugAfterInTransfers sets unplugged alone, so a device can still be
    // listed and yet refuse to open. Absence is tested before openFails, so a device that is gone
    // reports that rather than an access error.
    if (d->unplugged || !d->attached)
        return LIBUSB_ERROR_NO_DEVICE;
    if (d->openFails)
        return LIBUSB_ERROR_ACCESS;
    m_handles.push_back(std::make_unique<Handle>(Handle{d, true}));
    ++d->openHandles;
    // opens counts successful opens over time, while openHandles goes down again on close.
    ++d->opens;
    ++d->refs;  // an open handle holds its device
    *handle = reinterpret_cast<libusb_device_handle*>(m_handles.back().get());
    return LIBUSB_SUCCESS;
}

// Gives back the handle's reference on its device. A null or already closed handle is ignored, so
// the counts drop once per open.
void FakeUsb::close(libusb_device_handle* handle)
{
    Lock lock(m_mutex);
    auto* h = reinterpret_cast<Handle*>(handle);
    if (h != nullptr && h->open) {
        h->open = false;
        --h->device->openHandles;
        --h->device->refs;
    }
}

// Answers for a closed handle too, since the struct keeps its device pointer. No reference is
// taken for the caller.
libusb_device* FakeUsb::getDevice(libusb_device_handle* handle)
{
    auto* h = reinterpret_cast<Handle*>(handle);
    return h != nullptr ? reinterpret_cast<libusb_device*>(h->device) : nullptr;
}

// Runs a step on the device behind an open handle and returns its result. The lock is held
// throughout, so a step sees and changes the device state as one unit and must not block.
template <typename Step>
int FakeUsb::onOpenDevice(libusb_device_handle* handle, Step step)
{
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromHandle(handle);
    return d == nullptr ? int(LIBUSB_ERROR_NO_DEVICE) : step(*d);
}

int FakeUsb::getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data, int length)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        if (d.unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        if (index == 0 || length <= 0)
            return LIBUSB_ERROR_INVALID_PARAM;
        // Index 2 is the serial number. With serialTimeouts at 2 the first two reads time out and
        // the third one is answered.
        if (index == 2 && d.serialTimeouts > 0) {
            --d.serialTimeouts;
            return LIBUSB_ERROR_TIMEOUT;
        }
        std::vector<std::string> table = strings(d);
        if (index > table.size() || table[index - 1].empty())
            return LIBUSB_ERROR_PIPE;
        const std::string& text = table[index - 1];
        // One byte is kept for the closing NUL, which the result doesn't count: a text of 10
        // characters read into 5 bytes gives 4 characters and returns 4.
        int n = std::min(static_cast<int>(text.size()), length - 1);
        memcpy(data, text.data(), static_cast<size_t>(n));
        data[n] = '\0';
        return n;
    });
}

// Builds the descriptor tree from the described interfaces in separately allocated arrays, which
// freeConfigDescriptor takes apart again. A change to the allocations here needs the matching
// change there.
libusb_config_descriptor* FakeUsb::buildConfig(const FakeUsbDevice& d) const
{
    auto* cfg = new libusb_config_descriptor();
    memset(cfg, 0, sizeof *cfg);
    cfg->bLength = LIBUSB_DT_CONFIG_SIZE;
    cfg->bDescriptorType = LIBUSB_DT_CONFIG;
    cfg->bConfigurationValue = 1;
    cfg->bNumInterfaces = static_cast<uint8_t>(d.interfaces.size());
    auto* ifaces = new libusb_interface[d.interfaces.size()];
    for (size_t i = 0; i < d.interfaces.size(); ++i) {
        const FakeInterface& fi = d.interfaces[i];
        auto* alts = new libusb_interface_descriptor[fi.alts.size()];
        for (size_t a = 0; a < fi.alts.size(); ++a) {
            const FakeAltSetting& fa = fi.alts[a];
            libusb_interface_descriptor& alt = alts[a];
            memset(&alt, 0, sizeof alt);
            alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
            alt.bDescriptorType = LIBUSB_DT_INTERFACE;
            alt.bInterfaceNumber = fi.number;
            // An alternate setting's number is its position in alts, the same numbering that
            // controlAnswer uses for the device id request.
            alt.bAlternateSetting = static_cast<uint8_t>(a);
            alt.bInterfaceClass = fa.interfaceClass;
            alt.bInterfaceSubClass = fa.interfaceSubClass;
            alt.bInterfaceProtocol = fa.interfaceProtocol;
            alt.iInterface = stringIndex(d, fa.name);
            alt.bNumEndpoints = static_cast<uint8_t>(fa.endpoints.size());
            auto* eps = new libusb_endpoint_descriptor[fa.endpoints.size()];
            for (size_t e = 0; e < fa.endpoints.size(); ++e) {
                memset(&eps[e], 0, sizeof eps[e]);
                eps[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
                eps[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
                eps[e].bEndpointAddress = fa.endpoints[e].address;
                eps[e].bmAttributes = fa.endpoints[e].attributes;
                eps[e].wMaxPacketSize = fa.endpoints[e].maxPacketSize;
            }
            alt.endpoint = eps;
        }
        ifaces[i].altsetting = alts;
        ifaces[i].num_altsetting = static_cast<int>(fi.alts.size());
    }
    cfg->interface = ifaces;
    return cfg;
}

// There is one configuration, at index 0, in agreement with bNumConfigurations. The caller owns
// the result and gives it back to freeConfigDescriptor.
int FakeUsb::getConfigDescriptor(libusb_device* dev, uint8_t index, libusb_config_descriptor** config)
{
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromDevice(dev);
    if (d == nullptr || index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    checkAlive(d, "libusb_get_config_descriptor");
    *config = buildConfig(*d);
    return LIBUSB_SUCCESS;
}

int FakeUsb::getActiveConfigDescriptor(libusb_device* dev, libusb_config_descriptor** config)
{
    // The only configuration also counts as the active one.
    return getConfigDescriptor(dev, 0, config);
}

// Frees from the inside out, because the pointers to the endpoint arrays lie in the alternate
// settings, and the pointers to those lie in the interface array.
void FakeUsb::freeConfigDescriptor(libusb_config_descriptor* config)
{
    if (config == nullptr)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a)
            delete[] iface.altsetting[a].endpoint;
        delete[] iface.altsetting;
    }
    delete[] config->interface;
    delete config;
}

// Works from the logs instead of a flag: with claims {0, 1, 0} and releases {0}, interface 0 is
// held (2 against 1) and so is interface 1 (1 against 0).
bool FakeUsb::interfaceClaimed(const FakeUsbDevice& d, int number) const
{
    // Claims and releases alternate; the interface is held after more claims than releases.
    return std::count(d.claimed.begin(), d.claimed.end(), number) >
           std::count(d.released.begin(), d.released.end(), number);
}

// Looks through all alternate settings, not just a selected one. If two interfaces list the same
// endpoint address, the first one is returned; null means that the device has no such endpoint.
const FakeInterface* FakeUsb::interfaceOfEndpoint(const FakeUsbDevice& d, uint8_t endpoint) const
{
    for (const FakeInterface& iface : d.interfaces) {
        for (const FakeAltSetting& alt : iface.alts) {
            for (const FakeEndpoint& ep : alt.endpoints) {
                if (ep.address == endpoint)
                    return &iface;
            }
        }
    }
    return nullptr;
}

int FakeUsb::claimInterface(libusb_device_handle* handle, int interfaceNumber)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        if (d.unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        // A scripted failure comes before the kernel driver is touched, so a busy claim leaves
        // that driver bound. With claimFailures at 1, the first claim fails and a retry goes on.
        if (d.claimFailures > 0) {
            --d.claimFailures;
            return LIBUSB_ERROR_BUSY;
        }
        // A bound kernel driver blocks the claim unless automatic detaching is on. In that case
        // the driver is unbound now and remembered in autoDetached, so that releaseInterface can
        // bind it again.
        if (d.kernelDriver.count(interfaceNumber) != 0) {
            if (!d.autoDetach)
                return LIBUSB_ERROR_BUSY;
            d.kernelDriver.erase(interfaceNumber);
            d.detached.push_back(interfaceNumber);
            d.autoDetached.insert(interfaceNumber);
        }
        d.claimed.push_back(interfaceNumber);
        return LIBUSB_SUCCESS;
    });
}

// Has no check for unplugging, so cleaning up after a device has gone still succeeds and is
// logged.
int FakeUsb::releaseInterface(libusb_device_handle* handle, int interfaceNumber)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        d.released.push_back(interfaceNumber);
        // Only a driver that the claim itself detached comes back here; one removed by
        // detachKernelDriver has to be bound again with attachKernelDriver.
        if (d.autoDetached.erase(interfaceNumber) != 0) {
            d.kernelDriver.insert(interfaceNumber);
            d.reattached.push_back(interfaceNumber);
        }
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::setInterfaceAltSetting(libusb_device_handle* handle, int interfaceNumber, int altSetting)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        // Only logged for the test; which endpoints can move data does not depend on it.
        d.altSettingsSet.emplace_back(interfaceNumber, altSetting);
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::clearHalt(libusb_device_handle* handle, unsigned char endpoint)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        if (d.unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        // Ends a scripted stall: until this call, transfers on the endpoint answer
        // LIBUSB_ERROR_PIPE. The call is logged even when the endpoint wasn't stalled.
        d.stalled.erase(endpoint);
        d.clearedHalts.push_back(endpoint);
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::kernelDriverActive(libusb_device_handle* handle, int interfaceNumber)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        if (d.unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        return d.kernelDriver.count(interfaceNumber) != 0 ? 1 : 0;
    });
}

int FakeUsb::detachKernelDriver(libusb_device_handle* handle, int interfaceNumber)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        if (d.unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        // Nothing erased means no driver was bound, which is reported as LIBUSB_ERROR_NOT_FOUND.
        if (d.kernelDriver.erase(interfaceNumber) == 0)
            return LIBUSB_ERROR_NOT_FOUND;
        d.detached.push_back(interfaceNumber);
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::attachKernelDriver(libusb_device_handle* handle, int interfaceNumber)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        if (d.unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        // The interface must be free: a driver already bound or a claim still held gives
        // LIBUSB_ERROR_BUSY, so callers release first and attach afterwards.
        if (d.kernelDriver.count(interfaceNumber) != 0 || interfaceClaimed(d, interfaceNumber))
            return LIBUSB_ERROR_BUSY;
        d.kernelDriver.insert(interfaceNumber);
        d.reattached.push_back(interfaceNumber);
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::setAutoDetachKernelDriver(libusb_device_handle* handle, int enable)
{
    return onOpenDevice(handle, [&](FakeUsbDevice& d) -> int {
        // Kept on the device, so it applies to claims through all of its handles.
        d.autoDetach = enable != 0;
        return LIBUSB_SUCCESS;
    });
}

int FakeUsb::bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                          int* transferred, unsigned int timeoutMs)
{
    return dataTransfer(handle, endpoint, data, length, transferred, timeoutMs);
}

int FakeUsb::interruptTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                               int* transferred, unsigned int timeoutMs)
{
    return dataTransfer(handle, endpoint, data, length, transferred, timeoutMs);
}

// Runs the test's hook ahead of a synchronous transfer. The hook is copied under the lock and
// called without it, so it may use the fake, wait for other threads or even replace beforeTransfer
// while it runs.
void FakeUsb::runBeforeTransfer(libusb_device_handle* handle)
{
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromHandle(handle);
    std::function<void()> hook = d != nullptr ? d->beforeTransfer : nullptr;
    lock.unlock();
    if (hook)
        hook();
}

// The hook comes first and moveData looks the device up afresh, so a hook that unplugs the device
// makes this same transfer fail.
int FakeUsb::dataTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                          int* transferred, unsigned int timeoutMs)
{
    runBeforeTransfer(handle);
    return moveData(handle, endpoint, data, length, transferred, timeoutMs);
}

// Moves the data of one bulk or interrupt transfer, for both the synchronous calls and event
// handling. Each way out adds a record to m_transfers, failures included, so the log shows
// attempts as well as successes.
int FakeUsb::moveData(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                      int* transferred, unsigned int timeoutMs)
{
    *transferred = 0;
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromHandle(handle);
    // Bus and address stay 0 in the record when the handle is null or closed, as there is no
    // device to name.
    FakeTransfer record{0, 0, endpoint, length, 0, timeoutMs, LIBUSB_SUCCESS};
    if (d == nullptr) {
        record.result = LIBUSB_ERROR_NO_DEVICE;
        m_transfers.push_back(record);
        return record.result;
    }
    record.bus = d->bus;
    record.address = d->address;
    // Only endpoints of a claimed interface move data, as on a real bus;
    // with implicitClaim an unclaimed interface is taken as Linux does.
    const FakeInterface* iface = interfaceOfEndpoint(*d, endpoint);
    bool usable = iface != nullptr && interfaceClaimed(*d, iface->number);
    // An implicit claim serves this one transfer and isn't added to the claimed log. A bound
    // kernel driver still wins and makes the transfer busy.
    if (iface != nullptr && !usable && d->implicitClaim) {
        if (d->kernelDriver.count(iface->number) != 0) {
            record.result = LIBUSB_ERROR_BUSY;
            m_transfers.push_back(record);
            return record.result;
        }
        usable = true;
    }
    // The order decides which error a test sees: an unplugged device comes before an unclaimed
    // interface, and that before a stall.
    if (d->unplugged) {
        record.result = LIBUSB_ERROR_NO_DEVICE;
    } else if (!usable) {
        record.result = LIBUSB_ERROR_NOT_FOUND;
    } else if (d->stalled.count(endpoint) != 0) {
        record.result = LIBUSB_ERROR_PIPE;
    } else if (d->bridgeFd >= 0 && d->endpointIn.count(endpoint) == 0) {
        // The bridge blocks like a bus transfer: no lock is held meanwhile,
        // so that a write (a cancel) can pass a waiting read. An IN endpoint
        // with a queue of its own (a push endpoint) stays scripted.
        const int fd = d->bridgeFd;
        // Copied while the lock is held, as the device's fields may change once it is let go.
        const size_t most = std::min(static_cast<size_t>(length), d->maxPerTransfer);
        lock.unlock();
        if (endpoint & 0x80) {
            struct pollfd p = {fd, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(timeoutMs));
            // Both an expired wait and a failed poll are reported as a timeout.
            if (ready <= 0) {
                record.result = LIBUSB_ERROR_TIMEOUT;
            } else {
                // A result of 0 means the other end has closed the socket, which counts as the
                // device being gone, just as an error does.
                ssize_t n = recv(fd, data, most, 0);
                if (n > 0)
                    *transferred = static_cast<int>(n);
                else
                    record.result = LIBUSB_ERROR_NO_DEVICE;
            }
        } else {
            size_t sent = 0;
            // A socket may take only part of the data, so the rest is sent in further rounds.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the process. After a failure, transferred still tells how much went out.
            while (sent < static_cast<size_t>(length)) {
                ssize_t n = send(fd, data + sent, static_cast<size_t>(length) - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    record.result = LIBUSB_ERROR_NO_DEVICE;
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            *transferred = static_cast<int>(sent);
        }
        // Taken again because the record below goes into the shared log.
        lock.lock();
    } else if (endpoint & 0x80) {
        // An endpoint with a queue of its own reads from there; the others share inData and its
        // packet marks.
        auto own = d->endpointIn.find(endpoint);
        std::deque<uint8_t>& bytes = own != d->endpointIn.end() ? own->second.bytes : d->inData;
        std::deque<size_t>& packets = own != d->endpointIn.end() ? own->second.packets : d->inPackets;
        // Scripted reads do not wait for data: an empty queue is reported as a timeout at once,
        // whatever timeoutMs says.
        if (bytes.empty()) {
            record.result = LIBUSB_ERROR_TIMEOUT;
        } else {
            // maxPerTransfer forces short reads: with 100 loose bytes queued, a length of 64 and a
            // limit of 16, the read returns 16 bytes.
            size_t most = std::min(static_cast<size_t>(length), d->maxPerTransfer);
            *transferred = static_cast<int>(takeIn(bytes, packets, data, most));
            // Counts reads that found data. With the counter at 2, the second read still delivers
            // its bytes and the device is gone for the one after. attached stays true, so no
            // hot-plug event is queued.
            if (d->unplugAfterInTransfers > 0 && --d->unplugAfterInTransfers == 0)
                d->unplugged = true;
        }
    } else {
        // Writes are taken whole, and the bytes sent to different OUT endpoints run together in
        // one log in order of arrival.
        d->outData.insert(d->outData.end(), data, data + length);
        *transferred = length;
    }
    record.transferred = *transferred;
    m_transfers.push_back(record);
    return record.result;
}

// Decides the answer to a control request, for the synchronous and the submitted form alike.
// Returns the number of bytes or a negative libusb error, and sets silent when a script says that
// the device doesn't respond. The caller holds the lock.
int FakeUsb::controlAnswer(FakeUsbDevice& d, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           unsigned char* data, uint16_t length, bool* silent)
{
    *silent = false;
    if (d.unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    // Endpoint 0 in the stalled set makes control requests fail until clearHalt is called for it.
    if (d.stalled.count(0) != 0)
        return LIBUSB_ERROR_PIPE;
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    // The first matching reply in list order wins, and a negative field matches anything. Specific
    // replies therefore have to stand before general ones.
    for (auto it = d.controlReplies.begin(); it != d.controlReplies.end(); ++it) {
        if ((it->requestType >= 0 && it->requestType != requestType) ||
            (it->request >= 0 && it->request != request) || (it->value >= 0 && it->value != value) ||
            (it->index >= 0 && it->index != index))
            continue;
        // Copied because the next step may erase the entry while its contents are still needed.
        FakeControlReply reply = *it;
        // With times at 2 the reply serves two requests and then disappears, letting later entries
        // match. A value of 0 is never counted down, so such a reply stays.
        if (it->times > 0 && --it->times == 0)
            d.controlReplies.erase(it);
        if (reply.silent) {
            *silent = true;
            return LIBUSB_ERROR_TIMEOUT;
        }
        if (reply.result < 0)
            return reply.result;
        // For a request towards the device, success means that all the bytes were accepted.
        if (!in)
            return length;
        // A reply longer than the request's length is cut, and a shorter one returns its own size.
        const size_t n = std::min(static_cast<size_t>(length), reply.data.size());
        std::copy(reply.data.begin(), reply.data.begin() + static_cast<long>(n), data);
        return static_cast<int>(n);
    }
    // The printer class's GET_DEVICE_ID: interface in the high byte of the index, alternate setting in the low.
    if (requestType == 0xA1 && request == 0) {
        for (const FakeInterface& iface : d.interfaces) {
            const size_t alt = index & 0xFF;
            // An index of 0x0201 asks for interface 2, alternate setting 1. An entry that doesn't
            // exist or has no device id is passed over, and the request ends as a stall.
            if (iface.number != (index >> 8) || alt >= iface.alts.size() || iface.alts[alt].deviceId.empty())
                continue;
            std::vector<uint8_t> reply = printerDeviceIdReply(iface.alts[alt].deviceId);
            const size_t n = std::min(static_cast<size_t>(length), reply.size());
            std::copy(reply.begin(), reply.begin() + static_cast<long>(n), data);
            return static_cast<int>(n);
        }
    }
    return LIBUSB_ERROR_PIPE;  // a request the device does not know stalls
}

int FakeUsb::controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                             uint16_t index, unsigned char* data, uint16_t length, unsigned int /*timeoutMs*/)
{
    runBeforeTransfer(handle);
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromHandle(handle);
    if (d == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;
    bool silent = false;
    std::vector<uint8_t> sent;
    // Saved for the log; for a request that reads, the data is taken from the buffer after the
    // answer instead.
    if (!(requestType & LIBUSB_ENDPOINT_IN) && data != nullptr)
        sent.assign(data, data + length);
    // A silent device lets a synchronous request time out at once (the fake never blocks).
    int result = controlAnswer(*d, requestType, request, value, index, data, length, &silent);
    FakeControl record{d->bus, d->address, requestType, request, value, index, length, result, sent, false};
    if ((requestType & LIBUSB_ENDPOINT_IN) && result > 0)
        record.data.assign(data, data + result);
    m_controls.push_back(record);
    return result;
}

// One zeroed block holds the transfer and, behind it, its packet descriptors. It comes from
// calloc, so it must go back through freeTransfer, which uses free.
libusb_transfer* FakeUsb::allocTransfer(int isoPackets)
{
    const size_t size = sizeof(libusb_transfer) +
                        sizeof(libusb_iso_packet_descriptor) * static_cast<size_t>(std::max(isoPackets, 0));
    auto* t = static_cast<libusb_transfer*>(calloc(1, size));
    if (t != nullptr)
        t->num_iso_packets = isoPackets;
    return t;
}

void FakeUsb::freeTransfer(libusb_transfer* transfer)
{
    if (transfer == nullptr)
        return;
    // The buffer goes to free(), so callers that set this flag must have allocated it with malloc
    // or a relative of it.
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) && transfer->buffer != nullptr)
        free(transfer->buffer);
    free(transfer);
}

// Checks a transfer and puts it on the pending list; no data moves here. A rejected transfer isn't
// listed, so its callback won't run and it stays with the caller.
int FakeUsb::submitTransfer(libusb_transfer* transfer)
{
    Lock lock(m_mutex);
    FakeUsbDevice* d = fromHandle(transfer->dev_handle);
    if (d == nullptr || d->unplugged)
        return LIBUSB_ERROR_NO_DEVICE;
    // The same transfer can't be pending twice, as cancelling and completing find it by its
    // address. It may be submitted again once event handling has taken it off the list, even from
    // its own callback.
    for (const Pending& p : m_pending) {
        if (p.transfer == transfer)
            return LIBUSB_ERROR_BUSY;
    }
    // A control buffer starts with the 8-byte setup packet, which is read below and again on
    // completion, so a shorter one is refused first.
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL && transfer->length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_CONTROL && d->bridgeFd >= 0)
        return LIBUSB_ERROR_NOT_SUPPORTED;  // bridged devices serve synchronous transfers only
    // A timeout of 0 means no limit, expressed as the latest possible time so that comparisons
    // need no special case.
    Clock::time_point deadline = Clock::time_point::max();
    if (transfer->timeout > 0)
        deadline = Clock::now() + std::chrono::milliseconds(transfer->timeout);
    Clock::time_point readyAt = Clock::now();
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        const unsigned char* setup = transfer->buffer;
        for (const FakeControlReply& r : d->controlReplies) {
            // The setup packet holds its 16-bit fields low byte first: 0x34 0x12 in bytes 2 and 3
            // is the value 0x1234.
            if ((r.requestType < 0 || r.requestType == setup[0]) && (r.request < 0 || r.request == setup[1]) &&
                (r.value < 0 || r.value == (setup[2] | setup[3] << 8)) &&
                (r.index < 0 || r.index == (setup[4] | setup[5] << 8))) {
                // The delay counts from submission. With a delay of 200 ms and a timeout of 100
                // ms, the deadline comes first and the transfer times out.
                readyAt += std::chrono::milliseconds(r.delayMs);
                break;
            }
        }
    }
    m_pending.push_back({transfer, d, false, deadline, readyAt});
    // Wakes a handler already waiting, which must take the new transfer's times into account.
    m_wake.notify_all();
    return LIBUSB_SUCCESS;
}

// Only marks the transfer; its callback runs later, from event handling, with the cancelled
// status. A second cancel, or one after the transfer has left the pending list, returns
// LIBUSB_ERROR_NOT_FOUND.
int FakeUsb::cancelTransfer(libusb_transfer* transfer)
{
    Lock lock(m_mutex);
    for (Pending& p : m_pending) {
        if (p.transfer == transfer && !p.cancelled) {
            p.cancelled = true;
            m_wake.notify_all();
            return LIBUSB_SUCCESS;
        }
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

int FakeUsb::hotplugRegisterCallback(libusb_context* ctx, int events, int flags, int vendorId, int productId,
                                     int deviceClass, libusb_hotplug_callback_fn callback, void* userData,
                                     libusb_hotplug_callback_handle* callbackHandle)
{
    Lock lock(m_mutex);
    if (!hotplugCapability)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    if (hotplugRegisterFails || callback == nullptr || events == 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // The local copy is used from here on, because the entry in m_callbacks may move or vanish
    // while the lock is released.
    Callback cb{m_nextCallback++, reinterpret_cast<Context*>(ctx), events, vendorId, productId, deviceClass,
                callback, userData};
    m_callbacks.push_back(cb);
    // Filled in before the callback can run, so the callback may already rely on its handle.
    if (callbackHandle != nullptr)
        *callbackHandle = cb.id;
    if (!(flags & LIBUSB_HOTPLUG_ENUMERATE))
        return LIBUSB_SUCCESS;
    // Devices already present arrive from within the registration, as libusb does.
    std::vector<FakeUsbDevice*> present;
    // Collected under the same lock that added the callback. A device attached before is in this
    // list, one attached afterwards gets a queued event, and neither is announced twice.
    for (const std::unique_ptr<FakeUsbDevice>& d : m_devices) {
        if (d->attached && callbackMatches(cb, *d, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) {
            ++d->refs;
            present.push_back(d.get());
        }
    }
    // Makes waitEventsHandled wait for these direct calls as well, as they never appear in the
    // event queue.
    ++m_inHandling;
    lock.unlock();
    bool keep = true;
    // A non-zero return means the callback wants no more events: the remaining devices are not
    // announced, but their references are still given back.
    for (FakeUsbDevice* d : present) {
        if (keep)
            keep = callback(ctx, reinterpret_cast<libusb_device*>(d), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                            userData) == 0;
        unrefDevice(reinterpret_cast<libusb_device*>(d));
    }
    lock.lock();
    --m_inHandling;
    if (!keep)
        hotplugDeregisterCallback(ctx, cb.id);
    m_wake.notify_all();
    return LIBUSB_SUCCESS;
}

void FakeUsb::hotplugDeregisterCallback(libusb_context* /*ctx*/, libusb_hotplug_callback_handle callbackHandle)
{
    // Also entered with the lock already held, from the end of the registration, which the
    // recursive mutex allows.
    Lock lock(m_mutex);
    m_callbacks.erase(std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                                     [callbackHandle](const Callback& cb) { return cb.id == callbackHandle; }),
                      m_callbacks.end());
    // Events queued for it are dropped with their references.
    for (auto it = m_hotplugEvents.begin(); it != m_hotplugEvents.end();) {
        if (it->callbackId == callbackHandle) {
            --it->device->refs;
            it = m_hotplugEvents.erase(it);
        } else {
            ++it;
        }
    }
    m_wake.notify_all();
}

// Waits until there is something to deliver, the time runs out or completed is set. It collects
// under the lock, fills in the results of finished transfers, then lets the lock go and calls the
// hot-plug callbacks, followed by the transfer callbacks. One round of deliveries ends the call,
// even with time left.
int FakeUsb::handleEventsTimeoutCompleted(libusb_context* ctx, struct timeval* tv, int* completed)
{
    Lock lock(m_mutex);
    // Without a time value the end is now, so the call handles what is ready and doesn't wait.
    const Clock::time_point end =
        Clock::now() + (tv != nullptr ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
                                      : std::chrono::microseconds(0));
    auto* context = reinterpret_cast<Context*>(ctx);
    // An event belongs to the context its callback was registered on; events of other contexts
    // stay queued for their own handler.
    auto ownsEvent = [this, context](const HotplugEvent& e) {
        for (const Callback& cb : m_callbacks) {
            if (cb.id == e.callbackId)
                return cb.ctx == context;
        }
        return false;
    };
    // A transfer completes when cancelled, timed out, its device is gone, or it can move data.
    auto ready = [](const Pending& p, Clock::time_point now) {
        // Tested ahead of the delay, so cancelling, a timeout or unplugging ends a transfer whose
        // reply is still being held back.
        if (p.cancelled || now >= p.deadline || p.device->unplugged)
            return true;
        if (now < p.readyAt)
            return false;
        const libusb_transfer* t = p.transfer;
        if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
            // A silent reply keeps the request waiting; any other answer is ready.
            const unsigned char* setup = t->buffer;
            for (const FakeControlReply& r : p.device->controlReplies) {
                if ((r.requestType < 0 || r.requestType == setup[0]) && (r.request < 0 || r.request == setup[1]) &&
                    (r.value < 0 || r.value == (setup[2] | setup[3] << 8)) &&
                    (r.index < 0 || r.index == (setup[4] | setup[5] << 8)))
                    return !r.silent;
            }
            return true;
        }
        // Writes are accepted at once, so they never have to wait.
        if (!(t->endpoint & LIBUSB_ENDPOINT_IN))
            return true;
        auto own = p.device->endpointIn.find(t->endpoint);
        return own != p.device->endpointIn.end() ? !own->second.bytes.empty() : !p.device->inData.empty();
    };

    std::vector<HotplugEvent> events;
    std::vector<Pending> done;
    for (;;) {
        // Checked on each turn under the lock, so a flag set by a callback on another thread is
        // seen after the wake-up that follows its deliveries.
        if (completed != nullptr && *completed)
            return LIBUSB_SUCCESS;
        const Clock::time_point now = Clock::now();
        for (auto it = m_hotplugEvents.begin(); it != m_hotplugEvents.end();) {
            if (ownsEvent(*it)) {
                events.push_back(*it);
                it = m_hotplugEvents.erase(it);
            } else {
                ++it;
            }
        }
        Clock::time_point next = end;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (ready(*it, now)) {
                done.push_back(*it);
                it = m_pending.erase(it);
            } else {
                // Sleeps until the earliest moment that matters: with the end in 100 ms, a
                // deadline in 40 ms and a reply in 15 ms, it is 15 ms. A readyAt already past is
                // left out, otherwise the wait would return at once and the loop would spin.
                next = std::min({next, it->deadline, it->readyAt > now ? it->readyAt : next});
                ++it;
            }
        }
        if (!events.empty() || !done.empty() || now >= end)
            break;
        // Gives up the lock while waiting, so other threads can queue data, submit or cancel.
        // After waking, the conditions are all tested again.
        m_wake.wait_until(lock, next);
    }

    // Raised before the lock is let go, so there is no moment when the collected events look
    // handled though their callbacks haven't run.
    ++m_inHandling;
    for (Pending& p : done) {
        libusb_transfer* t = p.transfer;
        const Clock::time_point now = Clock::now();
        int result = 0;
        t->actual_length = 0;
        // Cancellation is looked at first, so a cancelled transfer reports that even if its device
        // is gone or its time is up. No data moves for it.
        if (p.cancelled) {
            t->status = LIBUSB_TRANSFER_CANCELLED;
            continue;
        }
        if (p.device->unplugged) {
            t->status = LIBUSB_TRANSFER_NO_DEVICE;
            continue;
        }
        if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
            const unsigned char* setup = t->buffer;
            const uint8_t requestType = setup[0];
            const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
            const uint16_t index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
            const uint16_t wLength = static_cast<uint16_t>(setup[6] | setup[7] << 8);
            // The payload may fill no more than the buffer has behind the setup packet: with
            // wLength 255 and a buffer of 72 bytes, 64 are usable. The log keeps the 255 that was
            // asked for.
            const uint16_t room =
                static_cast<uint16_t>(std::min<int>(wLength, t->length - LIBUSB_CONTROL_SETUP_SIZE));
            unsigned char* payload = t->buffer + LIBUSB_CONTROL_SETUP_SIZE;
            std::vector<uint8_t> sent;
            if (!(requestType & LIBUSB_ENDPOINT_IN))
                sent.assign(payload, payload + room);
            bool silent = false;
            // A request past its deadline doesn't reach controlAnswer, so it doesn't use up a
            // reply with a limited number of times. It is still logged, with the timeout as its
            // result.
            result = now >= p.deadline ? int(LIBUSB_ERROR_TIMEOUT)
                                       : controlAnswer(*p.device, requestType, setup[1], value, index, payload, room,
                                                       &silent);
            FakeControl record{p.device->bus, p.device->address, requestType, setup[1], value, index, wLength,
                               result, sent, true};
            if ((requestType & LIBUSB_ENDPOINT_IN) && result > 0)
                record.data.assign(payload, payload + result);
            m_controls.push_back(record);
        } else if (now >= p.deadline && (t->endpoint & LIBUSB_ENDPOINT_IN)) {
            // Input that arrived too late stays in its queue for the next read, and no record goes
            // into m_transfers.
            result = LIBUSB_ERROR_TIMEOUT;
        } else {
            // Bulk and interrupt data move as in the synchronous form (lock is recursive).
            int moved = 0;
            // Called directly rather than through dataTransfer, so the beforeTransfer hook doesn't
            // run for submitted transfers.
            result = moveData(t->dev_handle, t->endpoint, t->buffer, t->length, &moved, t->timeout);
            if (result == LIBUSB_SUCCESS)
                result = moved;
        }
        // A result of 12 becomes a completed transfer with actual_length 12; a negative result
        // becomes the matching status with length 0.
        t->status = statusOf(result < 0 ? result : 0);
        t->actual_length = result > 0 ? result : 0;
    }
    // The callbacks may submit, cancel or deregister, and other threads must be able to use the
    // bus while they run.
    lock.unlock();
    for (const HotplugEvent& e : events) {
        libusb_hotplug_callback_fn fn = nullptr;
        void* userData = nullptr;
        {
            Lock look(m_mutex);
            // Looked up for each event just before the call, because an earlier callback or
            // another thread may have deregistered this one since the events were collected.
            for (const Callback& cb : m_callbacks) {
                if (cb.id == e.callbackId) {
                    fn = cb.fn;
                    userData = cb.userData;
                }
            }
        }
        if (fn != nullptr && fn(ctx, reinterpret_cast<libusb_device*>(e.device), e.event, userData) != 0)
            hotplugDeregisterCallback(ctx, e.callbackId);
        // Returns the reference queueHotplug took, whether or not the callback was still there to
        // be called.
        unrefDevice(reinterpret_cast<libusb_device*>(e.device));
    }
    for (Pending& p : done) {
        // Read before the callback, which may free a transfer that isn't flagged; the transfer
        // must not be touched afterwards in that case.
        const bool freeIt = (p.transfer->flags & LIBUSB_TRANSFER_FREE_TRANSFER) != 0;
        if (p.transfer->callback != nullptr)
            p.transfer->callback(p.transfer);
        if (freeIt)
            freeTransfer(p.transfer);
    }
    lock.lock();
    --m_inHandling;
    // Wakes waitEventsHandled, and other handlers that need to look at their completed flag again.
    m_wake.notify_all();
    return LIBUSB_SUCCESS;
}

}  // namespace kovrel_testing
