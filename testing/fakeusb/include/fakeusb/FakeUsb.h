// A scripted fake USB bus that the libusb seam (common/UsbBackend.h) can be pointed at.
//
// Tests describe devices (ids, bus and address, strings, interfaces and
// endpoints), queue the bytes a device sends on its IN endpoints, script its
// control replies, plug and unplug it while hot-plug callbacks listen, and
// inject faults (open failures, busy interfaces, stalls, serial read
// time-outs, unplugging). Every transfer and every byte written is recorded,
// and so is every use of a device that nobody holds a reference on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/UsbBackend.h"

namespace kovrel_testing {

struct FakeEndpoint {
    uint8_t address;              // bit 7 set: IN
    uint8_t attributes;           // 2: bulk, 3: interrupt
    uint16_t maxPacketSize = 512;
};

struct FakeAltSetting {
    std::string name;  // interface string ("" for none)
    std::vector<FakeEndpoint> endpoints;
    uint8_t interfaceClass = 0xFF;  // 0xFF vendor specific, 7 printer
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    // The IEEE 1284 device id that a printer-class GET_DEVICE_ID request
    // (0xA1, request 0, index interface << 8 | alternate setting) returns;
    // "" makes that request stall.
    std::string deviceId{};
};

struct FakeInterface {
    uint8_t number = 0;
    std::vector<FakeAltSetting> alts;
};

// A scripted answer to control requests. It matches a request by type,
// request, value and index (-1: any); the first matching answer is used.
struct FakeControlReply {
    int requestType = -1;
    int request = -1;
    int value = -1;
    int index = -1;
    std::vector<uint8_t> data;  // what an IN request receives (cut to its length)
    int result = 0;             // a libusb error instead of data (LIBUSB_ERROR_PIPE: a stall)
    bool silent = false;        // never answered: the request times out
    int times = -1;             // used this often, then dropped (-1: always)
    int delayMs = 0;            // an asynchronous request completes this long after its submission
};

// Bytes waiting on an IN endpoint. A read takes at most one packet: bytes
// queued as a packet end a transfer early (a short read), other bytes run
// together.
struct FakeInQueue {
    std::deque<uint8_t> bytes;
    std::deque<size_t> packets;  // lengths of the packets at the front of bytes
};

struct FakeUsbDevice {
    uint8_t bus = 1;
    uint8_t address = 1;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint8_t deviceClass = 0;
    std::string manufacturer;  // empty: no manufacturer string
    std::string product;
    std::string serial;  // empty: the device has no serial-number string
    std::vector<FakeInterface> interfaces;

    // Faults.
    bool descriptorFails = false;
    bool openFails = false;
    int claimFailures = 0;            // the first n claims fail with LIBUSB_ERROR_BUSY
    int serialTimeouts = 0;           // the first n serial reads time out
    int unplugAfterInTransfers = -1;  // after n IN transfers the device is gone
    bool unplugged = false;           // transfers fail with LIBUSB_ERROR_NO_DEVICE
    std::set<uint8_t> stalled;        // endpoints that answer LIBUSB_ERROR_PIPE until cleared
    // Interfaces that a kernel driver holds: claiming them fails with
    // LIBUSB_ERROR_BUSY unless the driver is detached (or auto-detach is on).
    std::set<int> kernelDriver;
    // Linux claims an interface implicitly when a transfer uses one of its
    // endpoints unclaimed (and no kernel driver holds it); off by default so
    // that tests see whether code claims what it uses.
    bool implicitClaim = false;
    std::vector<FakeControlReply> controlReplies;
    // Runs before every transfer of the device (bulk, interrupt, control),
    // with no lock of the bus held: a test can unplug the device here.
    std::function<void()> beforeTransfer;

    // Data the device sends on its IN endpoints, and the most one transfer
    // brings. endpointIn holds data of one endpoint; inData (with inPackets)
    // serves every IN endpoint that has no queue of its own.
    std::deque<uint8_t> inData;
    std::deque<size_t> inPackets;
    std::map<uint8_t, FakeInQueue> endpointIn;
    size_t maxPerTransfer = SIZE_MAX;
    // A connected stream socket that plays the device instead (for example
    // the scanner simulator's end of a socket pair): OUT transfers are sent
    // to it, IN transfers wait up to their time-out for its bytes; -1: none.
    int bridgeFd = -1;
    // Everything written to the OUT endpoint.
    std::vector<uint8_t> outData;

    // State the code under test left.
    int openHandles = 0;
    int opens = 0;          // successful opens so far
    int refs = 0;           // references held by callers (lists, ref, open handles, callbacks)
    bool attached = true;   // on the bus (unplug() takes it off)
    bool autoDetach = false;
    std::vector<int> claimed;
    std::vector<int> released;
    std::vector<std::pair<int, int>> altSettingsSet;  // (interface, alt)
    std::vector<uint8_t> clearedHalts;
    std::vector<int> detached;    // interfaces whose kernel driver was detached
    std::vector<int> reattached;  // interfaces given back to their kernel driver
    std::set<int> autoDetached;   // detached by a claim with auto-detach on; given back on release
};

// A scanner interface named "Scanner Data" with bulk IN 0x81 and OUT 0x02.
FakeInterface scannerInterface(uint8_t number = 0, const std::string& name = "Scanner Data");
// A bidirectional printer interface (class 7, subclass 1, protocol 2) with
// bulk OUT 0x01 and IN 0x82, answering GET_DEVICE_ID with deviceId.
FakeInterface printerInterface(uint8_t number = 0, const std::string& deviceId = "");
// The reply of GET_DEVICE_ID: the two-byte big-endian length (itself
// included), then the text.
std::vector<uint8_t> printerDeviceIdReply(const std::string& deviceId);

struct FakeTransfer {
    int bus;
    int address;
    uint8_t endpoint;
    int requested;
    int transferred;
    unsigned timeoutMs;
    int result;
};

struct FakeControl {
    int bus;
    int address;
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    int result;                 // bytes moved, or the libusb error
    std::vector<uint8_t> data;  // bytes sent (OUT) or received (IN)
    bool async;
};

class FakeUsb : public IUsbBackend {
public:
    // Installs itself as the USB backend; the destructor restores libusb.
    FakeUsb();
    ~FakeUsb() override;
    FakeUsb(const FakeUsb&) = delete;
    FakeUsb& operator=(const FakeUsb&) = delete;

    // Adds a device at the end of the bus list; the reference stays valid
    // for the life of the bus. Registered hot-plug callbacks hear of it.
    FakeUsbDevice& addDevice(uint16_t vid, uint16_t pid, uint8_t bus, uint8_t address);
    // Adds a device described in full beforehand (ids, bus, address,
    // strings, interfaces, replies, faults), in one step: a search that
    // runs meanwhile never sees it half described. Its state starts afresh.
    FakeUsbDevice& addDevice(const FakeUsbDevice& described);
    FakeUsbDevice& device(size_t index);
    // Takes a device off the bus: it leaves the device list, its transfers
    // fail with LIBUSB_ERROR_NO_DEVICE, and hot-plug callbacks hear of it.
    void unplug(FakeUsbDevice& dev);
    // Puts an unplugged device back (a new arrival).
    void replug(FakeUsbDevice& dev);

    // Queues bytes on a device's IN endpoints (all, or one).
    void queueIn(FakeUsbDevice& dev, const std::vector<uint8_t>& bytes);
    void queueIn(FakeUsbDevice& dev, uint8_t endpoint, const std::vector<uint8_t>& bytes);
    // Queues one packet: the read that reaches it ends with its last byte.
    void queueInPacket(FakeUsbDevice& dev, const std::vector<uint8_t>& bytes);
    void queueInPacket(FakeUsbDevice& dev, uint8_t endpoint, const std::vector<uint8_t>& bytes);
    std::vector<FakeTransfer> transfers() const;
    void clearTransfers();
    std::vector<FakeControl> controls() const;
    std::vector<uint8_t> written(FakeUsbDevice& dev) const;
    int refs(FakeUsbDevice& dev) const;

    // Uses of a device that had left the bus with no reference held on it
    // (libusb would have freed it), and references dropped below zero.
    std::vector<std::string> misuses() const;
    // Contexts made by init and not yet given back with exit.
    int openContexts() const;
    // Hot-plug callbacks registered and not deregistered.
    int hotplugCallbacks() const;
    // Asynchronous transfers submitted and not yet completed.
    int pendingTransfers() const;
    // Hot-plug events and completions waiting for event handling.
    int pendingEvents() const;
    // Waits (up to timeoutMs, scaled as every limit of a test) until every
    // queued hot-plug event and completion has been handled; false on time-out.
    bool waitEventsHandled(int timeoutMs) const;

    // Faults of the bus.
    bool initFails = false;
    bool hotplugRegisterFails = false;
    bool hotplugCapability = true;

    int init(libusb_context** ctx) override;
    ssize_t getDeviceList(libusb_context* ctx, libusb_device*** list) override;
    void freeDeviceList(libusb_device** list, int unrefDevices) override;
    int getDeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc) override;
    uint8_t getBusNumber(libusb_device* dev) override;
    uint8_t getDeviceAddress(libusb_device* dev) override;
    int open(libusb_device* dev, libusb_device_handle** handle) override;
    void close(libusb_device_handle* handle) override;
    libusb_device* getDevice(libusb_device_handle* handle) override;
    int getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                 int length) override;
    int getConfigDescriptor(libusb_device* dev, uint8_t index, libusb_config_descriptor** config) override;
    void freeConfigDescriptor(libusb_config_descriptor* config) override;
    int claimInterface(libusb_device_handle* handle, int interfaceNumber) override;
    int releaseInterface(libusb_device_handle* handle, int interfaceNumber) override;
    int setInterfaceAltSetting(libusb_device_handle* handle, int interfaceNumber, int altSetting) override;
    int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int timeoutMs) override;

    void exit(libusb_context* ctx) override;
    int hasCapability(uint32_t capability) override;
    libusb_device* refDevice(libusb_device* dev) override;
    void unrefDevice(libusb_device* dev) override;
    int getActiveConfigDescriptor(libusb_device* dev, libusb_config_descriptor** config) override;
    int hotplugRegisterCallback(libusb_context* ctx, int events, int flags, int vendorId, int productId,
                                int deviceClass, libusb_hotplug_callback_fn callback, void* userData,
                                libusb_hotplug_callback_handle* callbackHandle) override;
    void hotplugDeregisterCallback(libusb_context* ctx, libusb_hotplug_callback_handle callbackHandle) override;
    int handleEventsTimeoutCompleted(libusb_context* ctx, struct timeval* tv, int* completed) override;
    int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                        uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs) override;
    int interruptTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                          int* transferred, unsigned int timeoutMs) override;
    libusb_transfer* allocTransfer(int isoPackets) override;
    void freeTransfer(libusb_transfer* transfer) override;
    int submitTransfer(libusb_transfer* transfer) override;
    int cancelTransfer(libusb_transfer* transfer) override;
    int clearHalt(libusb_device_handle* handle, unsigned char endpoint) override;
    int kernelDriverActive(libusb_device_handle* handle, int interfaceNumber) override;
    int detachKernelDriver(libusb_device_handle* handle, int interfaceNumber) override;
    int attachKernelDriver(libusb_device_handle* handle, int interfaceNumber) override;
    int setAutoDetachKernelDriver(libusb_device_handle* handle, int enable) override;

private:
    struct Handle;
    struct Context;
    struct Callback;
    struct HotplugEvent;
    struct Pending;
    using Lock = std::unique_lock<std::recursive_mutex>;

    FakeUsbDevice* fromDevice(libusb_device* dev) const;
    FakeUsbDevice* fromHandle(libusb_device_handle* handle) const;
    // Runs `step` on the device behind an open handle, under the lock;
    // LIBUSB_ERROR_NO_DEVICE when the handle leads to none.
    template <typename Step>
    int onOpenDevice(libusb_device_handle* handle, Step step);
    std::vector<std::string> strings(const FakeUsbDevice& dev) const;
    uint8_t stringIndex(const FakeUsbDevice& dev, const std::string& text) const;
    // Notes a use of a device nobody holds (caller has the lock).
    void checkAlive(FakeUsbDevice* dev, const char* what) const;
    void queueHotplug(FakeUsbDevice& dev, libusb_hotplug_event event);
    bool callbackMatches(const Callback& cb, const FakeUsbDevice& dev, libusb_hotplug_event event) const;
    // Runs the device's beforeTransfer hook with no lock held.
    void runBeforeTransfer(libusb_device_handle* handle);
    // Bulk and interrupt transfers: the hook, then the data move.
    int dataTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int timeoutMs);
    int moveData(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int timeoutMs);
    // Answers a control request; silent requests give LIBUSB_ERROR_TIMEOUT.
    int controlAnswer(FakeUsbDevice& d, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      unsigned char* data, uint16_t length, bool* silent);
    bool interfaceClaimed(const FakeUsbDevice& d, int number) const;
    const FakeInterface* interfaceOfEndpoint(const FakeUsbDevice& d, uint8_t endpoint) const;
    libusb_config_descriptor* buildConfig(const FakeUsbDevice& d) const;

    mutable std::recursive_mutex m_mutex;
    mutable std::condition_variable_any m_wake;
    std::deque<std::unique_ptr<FakeUsbDevice>> m_devices;
    std::vector<std::unique_ptr<Handle>> m_handles;
    std::vector<std::unique_ptr<Context>> m_contexts;
    std::vector<Callback> m_callbacks;
    std::deque<HotplugEvent> m_hotplugEvents;
    std::deque<Pending> m_pending;  // submitted asynchronous transfers
    int m_nextCallback = 1;
    int m_inHandling = 0;           // event handling passes running
    std::vector<FakeTransfer> m_transfers;
    std::vector<FakeControl> m_controls;
    mutable std::vector<std::string> m_misuses;
};

}  // namespace kovrel_testing
