// The shared USB context and its event loop, the serial-number device search,
// the interface search and the small USB helpers.
#include "usb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "discovery_clock.h"
#include "discovery_log.h"
#include "task_queue.h"
#include "common/UsbBackend.h"

namespace {

constexpr uint16_t kMakerVendorId = 0x7D5C;
// Event handling waits at most half a millisecond per pass.
constexpr long kEventPassUs = 500;
// The serial-number request: string descriptor 3, US English.
constexpr uint16_t kSerialDescriptor = 0x0303;
constexpr uint16_t kUsEnglish = 0x0409;
// The length byte of a descriptor can't exceed 255, so this asks for the longest possible one.
constexpr uint16_t kDescriptorLength = 255;
constexpr uint32_t kDescriptorTimeoutMs = 5000;
// How long past a transfer's own time-out a waiter still waits for its reply:
// the time the event loop and the task queue take to hand the completion on.
// That depends on how busy the machine is, not on the protocol, so it is real
// time and never shortened with the transfer's deadline.
constexpr std::chrono::milliseconds kReplyMargin(1000);
constexpr std::chrono::microseconds kReplyPoll(100);
// Larger than needed: a full reply of 255 bytes gives (255 - 1) / 2 = 127 characters and the
// terminator.
constexpr int kSerialTextSize = 512;

// The reply of one control request and what its waiter left behind. The
// waiter may give up; the callback then still finds everything alive, and
// releases the transport once the transfer is over.
struct WaitedReply {
    // Guards out, done and abandoned, and so settles who comes first: a callback that delivers in
    // time or a waiter that gives up.
    std::mutex mutex;
    std::vector<unsigned char> out;
    // Set once out holds the reply. The callback may still be at work then, which is why finished
    // is a separate flag.
    std::atomic<bool> done{false};
    std::atomic<bool> finished{false};  // the callback has left the state for good
    std::shared_ptr<usb<usb_control>> abandoned;
};

// Takes the first alternate setting whose class, subclass and protocol all match. Within it, the
// last bulk endpoint of each direction is reported; a direction without one leaves its output as
// the caller set it. The endpoint type is a parameter because callers keep endpoints as int or as
// unsigned char.
template <typename Ep>
bool findInterface(libusb_device_handle*& handle, unsigned char cls, unsigned char subclass, unsigned char protocol,
                   Ep& ep_in, Ep& ep_out, int& interface_number, int& alt_setting)
{
    qDebug("need bInterfaceClass %x bInterfaceSubClass %x bInterfaceProtocol %x\n", cls, subclass, protocol);
    libusb_device* device = handle != nullptr ? usbBackend().getDevice(handle) : nullptr;
    if (device == nullptr) {
        DLOG << "usb_check_nullptr is nullptr";
        return false;
    }
    libusb_config_descriptor* config = nullptr;
    const int res = usbBackend().getActiveConfigDescriptor(device, &config);
    if (res != LIBUSB_SUCCESS || config == nullptr) {
        DLOG << "get active config desc error res is " << res;
        qDebug("failed to get config desc %s\n", libusb_error_name(res));
        return false;
    }
    // Set up only after the descriptor was obtained, so it is freed once on each return below,
    // found or not.
    scope_guard freeConfig([config]() {
        usbBackend().freeConfigDescriptor(config);
        DLOG << "libusb free config desc";
    });
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            qDebug("binterface class is %x sub class is %x protocol is %x\n", alt.bInterfaceClass,
                   alt.bInterfaceSubClass, alt.bInterfaceProtocol);
            if (alt.bInterfaceClass != cls || alt.bInterfaceSubClass != subclass || alt.bInterfaceProtocol != protocol)
                continue;
            interface_number = alt.bInterfaceNumber;
            alt_setting = alt.bAlternateSetting;
            qDebug("bInterfaceNumber is %x bAlternateSetting %x\n", alt.bInterfaceNumber, alt.bAlternateSetting);
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                qDebug("bmAttributes %x\n", ep.bmAttributes);
                // The low two bits of bmAttributes hold the transfer type, and bulk is 2.
                // Interrupt endpoints, type 3, are passed over.
                if ((ep.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                // Bit 7 of the address is the direction: 0x81 is an IN endpoint, 0x02 an OUT
                // endpoint.
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    ep_in = static_cast<Ep>(ep.bEndpointAddress);
                    qDebug("usb_ep in is %x\n", ep.bEndpointAddress);
                } else {
                    ep_out = static_cast<Ep>(ep.bEndpointAddress);
                    qDebug("usb_ep out is %x\n", ep.bEndpointAddress);
                }
            }
            return true;
        }
    }
    DLOG << "usb_get_interface_desc error";
    return false;
}

// Reads the string descriptor 3 of a device through a temporary control
// transport; its text, with *ok false when the search must end.
std::string readSerialDescriptor(libusb_device* device, bool* ok)
{
    *ok = false;
    // Held by shared pointer because usb_control_wait() may leave it to a late callback, which
    // then needs it beyond this function.
    auto probe = std::make_shared<usb<usb_control>>();
    if (!probe->interface_start(device)) {
        DLOG << "ep0 interface start false";
        return std::string();
    }
    usb_interface_cmd cmd;
    // The direction bit alone: a standard request to the device itself, with data coming to the
    // host.
    cmd.bmRequestType = LIBUSB_ENDPOINT_IN;
    cmd.bRequest = LIBUSB_REQUEST_GET_DESCRIPTOR;
    // The high byte is the descriptor type, 3 for a string, and the low byte the index, here also
    // 3.
    cmd.wValue = kSerialDescriptor;
    cmd.wIndex = kUsEnglish;
    cmd.wLength = kDescriptorLength;
    cmd.timeout = kDescriptorTimeoutMs;
    std::vector<unsigned char> reply;
    // Both a refused transfer and a missing reply leave *ok false, which ends the caller's search.
    switch (usb_control_wait(probe, cmd, reply)) {
    case usb_wait::refused:
        DLOG << "ep0 interface transfer false";
        return std::string();
    case usb_wait::no_reply:
        DLOG << "ep0 interface transfer got no reply in time";
        return std::string();
    case usb_wait::replied:
        break;
    }
    // The callback can also deliver no bytes at all; that is treated as a failed read, not as a
    // device with an empty serial number.
    if (reply.empty()) {
        DLOG << "ep0 interface transfer failed";
        return std::string();
    }
    char text[kSerialTextSize] = {0};
    utf16le_to_string(reply.data(), static_cast<int>(reply.size()), text, kSerialTextSize);
    *ok = true;
    return text;
}

}  // namespace

// ---- context manager ----

usb_context_manager& usb_context_manager::Instance()
{
    // Built by the first caller, who blocks until the event loop runs. The language makes other
    // threads wait for that same construction.
    static usb_context_manager manager(task_queue::Instance());
    return manager;
}

// The order is fixed: the context must exist before event_loop() uses it, and the constructor
// returns after success only when the loop is running. A failed step leaves ctx null, so
// usb_context_get_ctx() hands out nothing.
usb_context_manager::usb_context_manager(task_queue* queue)
{
    init_result = usbBackend().init(&ctx);
    if (init_result != LIBUSB_SUCCESS) {
        qDebug("libusb_init fail [%s]\n", libusb_error_name(init_result));
        ctx = nullptr;
        return;
    }
    manager_future = queue->tq_push([this]() { return event_loop(); });
    // The loop stays on a worker of the queue until the destructor ends it, so that worker is not
    // free for other tasks.
    if (!manager_future) {
        std::lock_guard<std::mutex> lock(manager_mutex);
        usbBackend().exit(ctx);
        ctx = nullptr;
        // Any value other than LIBUSB_SUCCESS would do; it makes usb_context_get_ctx() return
        // null.
        init_result = 255;
        manager_loop.store(false);
        manager_run.store(false);
        DLOG << "task_queue run error release all usb memory";
        return;
    }
    std::unique_lock<std::mutex> lock(manager_mutex);
    // The predicate covers a loop that started before this wait began. There is no time limit: the
    // wait lasts until a worker picks up event_loop().
    manager_cv.wait(lock, [this]() { return manager_run.load(); });
    DLOG << "usb_context_manager init success";
}

usb_context_manager::~usb_context_manager()
{
    if (!manager_run.load()) {
        DLOG << "manager_run out";
        return;
    }
    // Holding the lock while waiting for the loop can't block it: event_loop() takes this mutex
    // only at its start, and the constructor has already waited for that to pass.
    std::lock_guard<std::mutex> lock(manager_mutex);
    manager_run.store(false);
    // Must be cleared before get() below, or the loop would go on and get() would not return.
    manager_loop.store(false);
    if (manager_future) {
        // Waits for the last pass to end, because the loop still uses ctx and exit() would release
        // it underneath.
        manager_future->get();
        manager_future.reset();
        DLOG << "future get success";
    }
    if (init_result == LIBUSB_SUCCESS && ctx != nullptr) {
        usbBackend().exit(ctx);
        DLOG << "libusb exit";
        ctx = nullptr;
    }
}

libusb_context* usb_context_manager::usb_context_get_ctx()
{
    // Takes no lock itself, so that a caller can hold the mutex from usb_context_get_mutex()
    // around the check and the use of the context; locking here would then block that caller.
    if (init_result == LIBUSB_SUCCESS && manager_run.load() && manager_loop.load())
        return ctx;
    return nullptr;
}

std::mutex& usb_context_manager::usb_context_get_mutex()
{
    return manager_mutex;
}

bool usb_context_manager::event_loop()
{
    DLOG << "usb libusb_handle_events_timeout_completed start";
    {
        // Setting the flag under the mutex keeps the constructor from missing the notification
        // between testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(manager_mutex);
        manager_run.store(true);
    }
    manager_cv.notify_all();
    do {
        int completed = 0;
        // Filled in anew for each pass. The short limit also bounds how long an idle loop takes to
        // notice that manager_loop was cleared.
        struct timeval pass = {0, kEventPassUs};
        const int rc = usbBackend().handleEventsTimeoutCompleted(ctx, &pass, &completed);
        if (rc != LIBUSB_SUCCESS)
            qDebug("rc failed : %d\n", rc);
    } while (manager_loop.load());
    return true;
}

// ---- helpers ----

usb_wait usb_control_wait(std::shared_ptr<usb<usb_control>> transport, usb_interface_cmd cmd,
                          std::vector<unsigned char>& reply, std::function<void()> on_reply)
{
    // Shared by the waiter and the callback, so either may leave first without taking the state
    // away from the other.
    auto state = std::make_shared<WaitedReply>();
    // This function deletes the callback object when the transfer was refused or the reply was
    // taken; after no_reply the object is left alone, as the transfer may still call it.
    auto* callback = new usb_reply_callback([state, on_reply](std::vector<unsigned char> data) {
        std::shared_ptr<usb<usb_control>> late;
        // Runs before done is set, so its effects are in place when the waiter returns replied. It
        // also runs for a reply that comes after the waiter has gone, so whatever it captures must
        // live that long.
        if (on_reply)
            on_reply();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            ep0_cb(std::move(data), state->out, state->done);
            // Empty unless the waiter has given up. Moving it out lets the transport be released
            // below without the mutex held.
            late = std::move(state->abandoned);
        }
        late.reset();
        // Has to come last, since the waiter deletes the callback object after seeing it.
        state->finished.store(true);
    });
    // Read now because cmd is moved away in the next statement.
    const uint32_t timeout = cmd.timeout;
    if (!transport->interface_transfer(std::move(cmd), std::move(callback))) {
        delete callback;
        return usb_wait::refused;
    }
    // The reply comes at the latest at the transfer's time-out, unless the
    // queue that delivers it has stopped: the wait has a bound of its own.
    const auto limit =
        std::chrono::steady_clock::now() + discovery_clock().real(std::chrono::milliseconds(timeout)) + kReplyMargin;
    // With a time-out of 5000 ms that the discovery clock leaves as it is, the wait ends after
    // about 6 seconds.
    while (!state->finished.load() && std::chrono::steady_clock::now() < limit)
        discovery_sleep(kReplyPoll);
    {
        // Running out of time does not settle the result. If the callback stored its data just
        // before this lock, the reply counts; otherwise the transport is handed over under the
        // same lock, where a later callback will find it.
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->done.load()) {
            // The callback may still come: it keeps the transport (and its
            // handle) until the transfer is over. Its own object stays too.
            state->abandoned = std::move(transport);
            return usb_wait::no_reply;
        }
    }
    // done was seen, but the callback may still be on its way out. Deleting it or moving out its
    // data has to wait for finished.
    while (!state->finished.load())
        discovery_sleep(kReplyPoll);
    delete callback;
    reply = std::move(state->out);
    return usb_wait::replied;
}

void ep0_cb(std::vector<unsigned char> data, std::vector<unsigned char>& out, std::atomic<bool>& done)
{
    // The data must be stored before done is set: whoever sees done as true may read out.
    out = std::move(data);
    done.store(true);
}

void utf16le_to_string(unsigned char* src, int src_len, char* dst, int dst_len)
{
    if (dst == nullptr || dst_len < 1)
        return;
    // A reply below three bytes has nothing after its two header bytes, so the text becomes empty.
    if (src == nullptr || src_len < 3 || dst_len < 2) {
        dst[0] = '\0';
        return;
    }
    // Skips the length and type bytes and keeps the low byte of each UTF-16 unit, which is right
    // for characters up to 0xFF. The 8 bytes 08 03 41 00 42 00 43 00 give (8 - 1) / 2 = 3
    // characters, from offsets 2, 4 and 6: "ABC". A longer text is cut to leave room for the
    // terminator.
    const int count = std::min((src_len - 1) / 2, dst_len - 1);
    for (int i = 0; i < count; ++i)
        dst[i] = static_cast<char>(src[2 + 2 * i]);
    dst[count] = '\0';
}

// This overload and the next differ just in the endpoint type; the rules are those of
// findInterface().
bool usb_get_interface_desc(libusb_device_handle*& handle, unsigned char cls, unsigned char subclass,
                            unsigned char protocol, int& ep_in, int& ep_out, int& interface_number, int& alt_setting)
{
    return findInterface(handle, cls, subclass, protocol, ep_in, ep_out, interface_number, alt_setting);
}

bool usb_get_interface_desc(libusb_device_handle*& handle, unsigned char cls, unsigned char subclass,
                            unsigned char protocol, unsigned char& ep_in, unsigned char& ep_out,
                            int& interface_number, int& alt_setting)
{
    return findInterface(handle, cls, subclass, protocol, ep_in, ep_out, interface_number, alt_setting);
}

// Compares the serial text of each device with matching ids and opens the first that equals
// serial. The caller owns the returned handle and has to close it; null stands for bad arguments,
// no match and any failure alike.
libusb_device_handle* usb_open_by_serial(const std::string& productId, const std::string& vendorId,
                                         const std::string& serial)
{
    usb_context_manager& manager = usb_context_manager::Instance();
    {
        std::lock_guard<std::mutex> lock(manager.usb_context_get_mutex());
        if (manager.usb_context_get_ctx() == nullptr) {
            DLOG << "usb_check_nullptr is nullptr";
            return nullptr;
        }
    }
    if (productId.empty() || vendorId.empty() || serial.empty()) {
        DLOG << "params error";
        return nullptr;
    }
    unsigned long wantedPid = 0;
    unsigned long wantedVid = 0;
    try {
        // Base 16 accepts "7d5c" as well as "0x7D5C". Text without leading hex digits or with a
        // value too large throws, and the search is not started.
        wantedPid = std::stoul(productId, nullptr, 16);
        wantedVid = std::stoul(vendorId, nullptr, 16);
    } catch (const std::exception& e) {
        DLOG << "usb ids are no hexadecimal numbers:" << qs(productId) << qs(vendorId) << e.what();
        return nullptr;
    }
    libusb_device** list = nullptr;
    ssize_t count = 0;
    {
        std::lock_guard<std::mutex> lock(manager.usb_context_get_mutex());
        // Asked again because the lock was released in between. A context that has gone becomes a
        // negative count and takes the same way out as a failed listing.
        libusb_context* ctx = manager.usb_context_get_ctx();
        count = ctx != nullptr ? usbBackend().getDeviceList(ctx, &list) : static_cast<ssize_t>(LIBUSB_ERROR_NO_DEVICE);
    }
    if (count < 0) {
        qDebug("failed to get deivice list %s \n", libusb_error_name(static_cast<int>(count)));
        return nullptr;
    }
    scope_guard freeList([list]() {
        // The 1 also drops the list's reference on each device. An opened handle holds a reference
        // of its own, so the returned one stays valid.
        usbBackend().freeDeviceList(list, 1);
        DLOG << "free device list success";
    });
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        if (usbBackend().getDeviceDescriptor(list[i], &desc) != LIBUSB_SUCCESS)
            continue;
        // Checked before any transfer, so other devices are not sent a request. A vendorId other
        // than the maker's matches nothing.
        if (desc.idVendor != kMakerVendorId || desc.idProduct != wantedPid || desc.idVendor != wantedVid)
            continue;
        bool ok = false;
        const std::string text = readSerialDescriptor(list[i], &ok);
        // One matching device that can't be read ends the whole search; those after it in the list
        // are not asked.
        if (!ok)
            return nullptr;
        DLOG << "transfer get string is " << qs(text) << " params is " << qs(serial);
        if (text != serial)
            continue;
        libusb_device_handle* handle = nullptr;
        const int res = usbBackend().open(list[i], &handle);
        if (res != LIBUSB_SUCCESS) {
            qDebug("Could not open USB device (code=%d)(msg=%s).\n", res, libusb_error_name(res));
            return nullptr;
        }
        return handle;
    }
    return nullptr;
}
