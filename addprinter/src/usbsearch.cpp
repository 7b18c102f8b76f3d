// The USB printer search: hot-plug callbacks, arrival handlers, identification and the printer list.
#include "usbsearch.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "commoninterface.h"
#include "discovery_clock.h"
#include "discovery_log.h"
#include "task_queue.h"
#include "common/UsbBackend.h"
#include "usbdiscovery.h"

namespace {

// libusb filters on this vendor id before it calls the hot-plug callbacks, so they see only this
// vendor's devices; supported() then narrows them by product.
constexpr uint16_t kMakerVendorId = 0x7D5C;
// How long one event pass may block, in microseconds. It also bounds how late an idle event loop
// notices that run_flag was cleared.
constexpr long kEventPassUs = 500;
constexpr std::chrono::milliseconds kArrivalPass(1);
// The identification requests.
constexpr uint16_t kUsEnglish = 0x0409;
// A string descriptor gives its own length in one byte, so 255 is enough for the longest one.
constexpr uint16_t kStringLength = 255;
constexpr uint16_t kDeviceIdLength = 1024;
constexpr uint32_t kRequestTimeoutMs = 5000;
// How long a stopping search still serves transfers and a running handler.
constexpr std::chrono::milliseconds kSettleLimit(kRequestTimeoutMs + 1000);
// String descriptor indices, used as fixed numbers; the iProduct and iSerialNumber fields of the
// device descriptor are not consulted.
constexpr int kModelNameIndex = 2;
constexpr int kSerialNumberIndex = 3;
// A 255-byte reply holds at most 126 UTF-16 units after its 2-byte header. At up to 3 UTF-8 bytes
// each that is 378 bytes, which leaves room for the terminator.
constexpr int kTextSize = 512;
constexpr unsigned char kPrinterClass = 7;
constexpr unsigned char kPrinterSubClass = 1;
constexpr unsigned char kBidirectional = 2;

// Hands a stored reply to the running interface; cleared when it stops.
std::mutex global_mtx;
// There is one slot per process: a later interface_start replaces it. The stored function holds a
// shared pointer, which keeps its interface alive until the slot is cleared or replaced.
std::function<void(void*, std::vector<unsigned char>&&)> global_callback;
// The interface that set global_callback.
usb_interface* global_owner = nullptr;
// Arrival handlers waiting for the arrival loop, oldest first.
std::mutex global_usb_arrive_handle_mtx;
std::vector<std::function<void()>> global_usb_arrive_handle_v;

// Tags of identification requests: unique for the life of the process.
std::atomic<uintptr_t> global_next_tag{0};

void* newTag()
{
    // The number is only carried in pointer form and must not be dereferenced. Counting starts at
    // 1, so the first tag is not null, and a late reply cannot match a newer record as a reused
    // address could.
    return reinterpret_cast<void*>(++global_next_tag);
}

// A libusb reference on a device, given up with the last copy.
struct DeviceRef {
    // The reference keeps the device valid after the hot-plug callback has returned. It has to be
    // given up before the context ends, which is why drain() empties the handler queue.
    explicit DeviceRef(libusb_device* d) : device(usbBackend().refDevice(d)) {}
    ~DeviceRef() { usbBackend().unrefDevice(device); }
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
    libusb_device* device;
};

// What an identification request's completion needs: its tag and the
// search's count of transfers in flight.
struct RequestContext {
    // Shared rather than a pointer into the interface, so a completion can still count itself down
    // when the interface no longer exists.
    std::shared_ptr<std::atomic<int>> in_flight;
    void* tag;
};

QString hexId(uint16_t id)
{
    // Lower case, without prefix or leading zeros: 0x7D5C gives "7d5c" and 0x04B8 gives "4b8". The
    // printer list compares these strings exactly, so every id has to be formed here.
    return QString::number(id, 16);
}

bool supported(const libusb_device_descriptor& descriptor, QString* pid, QString* vid)
{
    *pid = hexId(descriptor.idProduct);
    *vid = hexId(descriptor.idVendor);
    CommonInterface table(nullptr);
    return table.isSupportUsbDevice(*pid, *vid);
}

QString descriptorText(const std::vector<unsigned char>& reply)
{
    char text[kTextSize] = {0};
    // The conversion gets a copy, so the stored reply stays as it was received.
    std::vector<unsigned char> copy = reply;
    utf16le_to_string(copy.data(), static_cast<int>(copy.size()), text, kTextSize);
    return QString::fromUtf8(text);
}

bool replied(const std::map<void*, std::vector<unsigned char>>& entry)
{
    // An entry with an empty vector is a request still waiting. Empty replies are never stored,
    // because the transfer callback drops them, so a non-empty vector means the answer is in.
    return !entry.empty() && !entry.begin()->second.empty();
}

// Stores reply under tag when the entry is the request's; true when it was.
bool storeReply(std::map<void*, std::vector<unsigned char>>& entry, void* tag, std::vector<unsigned char>& reply)
{
    // Looks up with find, not operator[]: a foreign tag must not create a second entry, since
    // replied() and identify() read only the first one. The reply is moved from only on a match,
    // so the caller can offer it to the next map.
    auto it = entry.find(tag);
    if (it == entry.end())
        return false;
    it->second = std::move(reply);
    return true;
}

}  // namespace

// ---- listed printers ----

void usb_printer_info::usb_pi_add(QString pid_, QString vid_, QString name_, QString manufacturer_, QString serial_,
                                  const char* connection_, QString uri_, unsigned char addr_, unsigned char bus_num_)
{
    pid = std::move(pid_);
    vid = std::move(vid_);
    name = std::move(name_);
    manufacturer = std::move(manufacturer_);
    serial = std::move(serial_);
    connection = QString::fromUtf8(connection_ != nullptr ? connection_ : "");
    uri = std::move(uri_);
    addr = addr_;
    bus_num = bus_num_;
    DLOG << "params: " << pid << vid << name << manufacturer << serial << connection << uri << addr << bus_num;
}

usb_printer_list* usb_printer_list::Instance()
{
    static usb_printer_list list;
    return &list;
}

usb_printer_list::~usb_printer_list()
{
    std::lock_guard<std::mutex> lock(mutex);
    printers.clear();
}

QList<usb_printer_info> usb_printer_list::getUsbPrinters()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so callers walk it without the lock; the leave task removes entries from the
    // list while it iterates over such a copy.
    return printers;
}

void usb_printer_list::addUsbPrinter(usb_printer_info&& info)
{
    std::lock_guard<std::mutex> lock(mutex);
    printers.append(std::move(info));
    DLOG << "addUsbPrinter success";
}

void usb_printer_list::removeUsbPrinterAt(int index)
{
    if (index < 0)
        return;
    // The upper bound is checked under the lock because the list may have shrunk since the caller
    // chose the index. An index from an older copy may also name another printer by now;
    // removeUsbPrinter compares the identity instead.
    std::lock_guard<std::mutex> lock(mutex);
    if (index < printers.size())
        printers.removeAt(index);
    DLOG << "removeAt : " << index;
}

bool usb_printer_list::removeUsbPrinter(const QString& pid, const QString& vid, unsigned char addr,
                                        unsigned char bus_num)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < printers.size(); ++i) {
        const usb_printer_info& p = printers.at(i);
        // Two printers of the same model share pid and vid, so the bus number and address are
        // needed to tell them apart. Only the first match is removed.
        if (p.pid == pid && p.vid == vid && p.addr == addr && p.bus_num == bus_num) {
            printers.removeAt(i);
            DLOG << "removeAt : " << i;
            return true;
        }
    }
    return false;
}

// ---- the search interface ----

usb_interface::usb_interface() = default;

usb_interface::~usb_interface()
{
    // The search task holds a shared pointer to the interface, so it has finished before this
    // destructor can run, and the call does not wait for it.
    interface_stop();
}

std::shared_ptr<usb_interface> usb_interface::usb_interface_get_ptr()
{
    // Throws when the interface is not owned by a shared_ptr; the hot-plug callbacks catch that.
    // Interfaces must therefore be created with make_shared, as usb_search does.
    return shared_from_this();
}

void usb_interface::interface_start()
{
    DLOG << "interface_start thread create";
    {
        std::lock_guard<std::mutex> lock(global_mtx);
        std::shared_ptr<usb_interface> self = usb_interface_get_ptr();
        // The callback has to be in place before the search task is queued, because arrival_loop
        // ends as soon as it finds the slot empty.
        global_callback = [self](void* tag, std::vector<unsigned char>&& reply) {
            self->interface_usb_dev_info_set(tag, std::move(reply));
        };
        global_owner = this;
    }
    task_queue* queue = task_queue::Instance();
    if (!queue->tq_running()) {
        DLOG << "task_queue_run not active";
        DLOG << "task queue is not start";
        thread_run.store(false);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(usb_mtx);
        // Set before the push. A task that fails at once stores false at its end; setting true
        // after that would leave the wait below without anything to end it.
        thread_run.store(true);
    }
    std::shared_ptr<usb_interface> self = usb_interface_get_ptr();
    // The task owns a reference, so the interface outlives start() even if its owner lets go. When
    // the push fails no task will ever notify, so the flag is reset and the wait below returns
    // immediately.
    if (!queue->tq_push([self]() { self->start(); })) {
        std::lock_guard<std::mutex> lock(usb_mtx);
        thread_run.store(false);
    }
    std::unique_lock<std::mutex> lock(usb_mtx);
    // Blocks the caller until the search is fully up (usb_ctx is published) or its task has ended.
    // After a failed start thread_run is false and nothing is left to stop.
    usb_cv.wait(lock, [this]() { return usb_ctx != nullptr || !thread_run.load(); });
    DLOG << "thread run code : " << (thread_run.load() ? "true" : "false");
}

void usb_interface::interface_stop()
{
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(usb_mtx);
        // interface_start returns either with a context or with thread_run false, so both together
        // mean that a search task is there to be ended and waited for.
        running = thread_run.load() && usb_ctx != nullptr;
    }
    {
        // Replies that arrive from now on are dropped; the arrival loop ends.
        std::lock_guard<std::mutex> lock(global_mtx);
        // Another interface may have taken over the slot since; its callback must stay. Replies
        // run under this same lock, so a reply being handled is finished before the slot is
        // cleared.
        if (global_owner == this) {
            global_callback = nullptr;
            global_owner = nullptr;
        }
    }
    {
        // Nothing is reported to the owner after it stopped the search.
        std::lock_guard<std::mutex> lock(usb_device_mtx);
        // Notifications are made with this lock held, so none is under way once it is released
        // here. A later call on the empty function throws and is caught at its callers. The owner
        // must not stop the search from inside its notification: the lock is not recursive.
        ui_update_callback = nullptr;
    }
    if (!running)
        return;
    run_flag.store(false);
    DLOG << "usb interface flag set false success";
    {
        std::unique_lock<std::mutex> lock(usb_mtx);
        // thread_run is cleared by the last act of start(), after the libusb context has been
        // closed, so no libusb work of this search remains when the wait ends.
        usb_cv.wait(lock, [this]() { return !thread_run.load(); });
    }
    {
        std::lock_guard<std::mutex> lock(global_usb_arrive_handle_mtx);
        if (!global_usb_arrive_handle_v.empty()) {
            global_usb_arrive_handle_v.clear();
            DLOG << "global_usb_arrive_handle_v clear success";
        }
    }
    DLOG << "interface stop success";
}

void usb_interface::drain(libusb_context* ctx)
{
    // Handlers still running wait for completions that only this loop
    // delivers, and the handles of the records may still carry transfers.
    run_flag.store(false);
    // The limit is 5000 + 1000 = 6000 ms from here and applies to the transfers only. A running
    // arrival handler is waited for without a limit, since it uses the context that is closed
    // next.
    const auto limit = discovery_deadline(kSettleLimit);
    // A running handler ends by itself (its waits are bounded); a transfer
    // is given up on after a request's time-out plus a margin.
    while (arrival_run.load() || (transfers_in_flight->load() > 0 && std::chrono::steady_clock::now() < limit)) {
        struct timeval pass = {0, kEventPassUs};
        int completed = 0;
        usbBackend().handleEventsTimeoutCompleted(ctx, &pass, &completed);
    }
    // Handlers that never ran give up their device references while the context still exists.
    std::lock_guard<std::mutex> lock(global_usb_arrive_handle_mtx);
    if (!global_usb_arrive_handle_v.empty()) {
        global_usb_arrive_handle_v.clear();
        DLOG << "global_usb_arrive_handle_v clear success";
    }
}

void usb_interface::start()
{
    // Whatever way the task ends, its last act releases the waiters.
    scope_guard last([this]() {
        {
            std::lock_guard<std::mutex> lock(usb_mtx);
            usb_ctx = nullptr;
            thread_run.store(false);
            run_flag.store(false);
        }
        usb_cv.notify_all();
        DLOG << "usb_cv.notify_all";
    });
    libusb_context* ctx = nullptr;
    const int init = usbBackend().init(&ctx);
    if (init != LIBUSB_SUCCESS) {
        qDebug("libusb_init fail [%s]", libusb_error_name(init));
        return;
    }
    scope_guard exitContext([ctx]() {
        usbBackend().exit(ctx);
        DLOG << "libusb_exit";
    });
    if (!usbBackend().hasCapability(LIBUSB_CAP_HAS_HOTPLUG)) {
        DLOG << "The current system does not support hot swap";
        return;
    }
    libusb_hotplug_callback_handle arrived = 0;
    // With the enumerate flag libusb calls usb_arrived_callback during this call for devices
    // already plugged in. Their handlers wait in the queue until the arrival loop starts.
    int rc = usbBackend().hotplugRegisterCallback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE,
                                                  kMakerVendorId, LIBUSB_HOTPLUG_MATCH_ANY,
                                                  LIBUSB_HOTPLUG_MATCH_ANY, usb_arrived_callback, this, &arrived);
    if (rc != LIBUSB_SUCCESS) {
        DLOG << "Error to register usb arrived callback code " << rc;
        return;
    }
    scope_guard deregisterArrived([ctx, arrived]() {
        usbBackend().hotplugDeregisterCallback(ctx, arrived);
        DLOG << "libusb_hotplug_deregister_callback usb_arrived_handle";
    });
    // The loop's end: nothing of the search is left running, and the
    // records' handles are closed, before the callbacks go and the context ends.
    bool settled = false;
    // Runs once, either by the direct call after the event loop or by the guard on an early
    // return; the flag turns the second call into nothing.
    auto settle = [this, ctx, &settled]() {
        if (settled)
            return;
        settled = true;
        drain(ctx);
        std::lock_guard<std::mutex> lock(usb_device_mtx);
        for (usb_interface_device_info& record : usb_device_v) {
            if (record.handle != nullptr) {
                usbBackend().close(record.handle);
                qDebug("close handler by pid[%x] vid[%x]", record.pid, record.vid);
                // The record stays in the list, so the null handle keeps interface_usb_info_delete
                // from closing it a second time if a late task removes the record.
                record.handle = nullptr;
            }
        }
    };
    scope_guard settleOnFailure(settle);
    // Set before the push so that drain() cannot take a loop that is queued but not yet running
    // for a finished one. If the push fails it must be reset, or drain() would wait forever.
    arrival_run.store(true);
    std::shared_ptr<usb_interface> self = usb_interface_get_ptr();
    if (!task_queue::Instance()->tq_push([self]() { self->arrival_loop(); })) {
        arrival_run.store(false);
        DLOG << "task_queue add void task error";
        return;
    }
    libusb_hotplug_callback_handle left = 0;
    rc = usbBackend().hotplugRegisterCallback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
                                              kMakerVendorId, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                              usb_leave_callback, this, &left);
    if (rc != LIBUSB_SUCCESS) {
        DLOG << "Error to register usb left callback code " << rc;
        return;
    }
    scope_guard deregisterLeft([ctx, left]() {
        usbBackend().hotplugDeregisterCallback(ctx, left);
        DLOG << "libusb_hotplug_deregister_callback usb_leave_handle";
    });
    {
        std::lock_guard<std::mutex> lock(usb_mtx);
        // Published only when both callbacks are registered and the arrival loop is queued,
        // because this is what lets interface_start return.
        usb_ctx = ctx;
    }
    usb_cv.notify_all();
    DLOG << "notify_all";
    do {
        struct timeval pass = {0, kEventPassUs};
        int completed = 0;
        // Hot-plug callbacks for later events and transfer completions are delivered on this
        // thread, inside this call. They must not wait for another completion, so longer work goes
        // to the arrival loop or the task queue. An error is logged and the loop goes on.
        const int result = usbBackend().handleEventsTimeoutCompleted(ctx, &pass, &completed);
        if (result != LIBUSB_SUCCESS)
            qDebug("rc failed : %d", result);
    } while (run_flag.load());
    // Called directly because the guards run in reverse order: deregisterLeft would otherwise go
    // before the settling.
    settle();
    DLOG << "thread usb_interface::start end";
}

void usb_interface::arrival_loop()
{
    // Reads the slot under its lock. interface_stop empties it first, so the loop can end before
    // run_flag is cleared.
    auto callbackSet = []() {
        std::lock_guard<std::mutex> lock(global_mtx);
        return static_cast<bool>(global_callback);
    };
    do {
        // Local to one pass, so the handler and its device reference are gone before arrival_run
        // is cleared and drain() lets the context end.
        std::function<void()> handler;
        {
            // The queue lock is never held while a handler runs: the event
            // loop appends to the queue meanwhile.
            std::lock_guard<std::mutex> lock(global_usb_arrive_handle_mtx);
            if (!global_usb_arrive_handle_v.empty()) {
                handler = std::move(global_usb_arrive_handle_v.front());
                global_usb_arrive_handle_v.erase(global_usb_arrive_handle_v.begin());
            }
        }
        if (handler) {
            DLOG << "run global_usb_arrive_handle_v task";
            handler();
            DLOG << "run global_usb_arrive_handle_v task finish";
        }
        std::this_thread::sleep_for(kArrivalPass);
    } while (run_flag.load() && callbackSet());
    DLOG << "usb arrive handle task finish success";
    // Must stay the last step: from here on drain() may return and start() may close the context.
    arrival_run.store(false);
}

int LIBUSB_CALL usb_interface::usb_arrived_callback(libusb_context*, libusb_device* device, libusb_hotplug_event,
                                                    void* user_data)
{
    libusb_device_descriptor descriptor;
    const int res = usbBackend().getDeviceDescriptor(device, &descriptor);
    if (res != LIBUSB_SUCCESS) {
        qDebug("failed to get device descriptor: {%s}", libusb_error_name(res));
        // Zero keeps the callback registered; any other value would make libusb remove it, so the
        // failure paths return zero as well.
        return 0;
    }
    qDebug("idVendor = 0x%x,idProduct = 0x%x", descriptor.idVendor, descriptor.idProduct);
    QString pid;
    QString vid;
    if (!supported(descriptor, &pid, &vid)) {
        DLOG << "not support pid " << pid << " vid " << vid;
        return 0;
    }
    std::weak_ptr<usb_interface> weak;
    try {
        weak = static_cast<usb_interface*>(user_data)->usb_interface_get_ptr();
    } catch (const std::exception& e) {
        DLOG << e.what() << "\n";
        return 0;
    }
    auto ref = std::make_shared<DeviceRef>(device);
    std::lock_guard<std::mutex> lock(global_usb_arrive_handle_mtx);
    // Only queued here, because the handler waits for a reply that the current thread has to
    // deliver. It holds the interface weakly, so a waiting handler does not keep a dropped
    // interface alive; the descriptor is copied because it is a local.
    global_usb_arrive_handle_v.push_back([weak, ref, descriptor]() {
        if (std::shared_ptr<usb_interface> live = weak.lock())
            live->arrival_handle(ref->device, descriptor);
    });
    return 0;
}

void usb_interface::arrival_handle(libusb_device* device, const libusb_device_descriptor& descriptor)
{
    // The first step is a GET_CONFIGURATION exchange used as a probe: its answer is ignored, but a
    // device that does not reply is not examined further.
    auto transport = std::make_shared<usb<usb_control>>();
    if (!transport->interface_start(device)) {
        DLOG << "usb control interface start error";
        return;
    }
    usb_interface_cmd configuration;
    configuration.bmRequestType = LIBUSB_ENDPOINT_IN;
    configuration.bRequest = LIBUSB_REQUEST_GET_CONFIGURATION;
    configuration.wLength = 1;
    configuration.timeout = kRequestTimeoutMs;
    std::vector<unsigned char> unused;
    std::shared_ptr<std::atomic<int>> in_flight = transfers_in_flight;
    // Counted before the request goes out, and taken back once in either case: by the completion,
    // or here when the request was refused. The completion captures the shared counter because it
    // may run after this handler has returned.
    ++*in_flight;
    switch (usb_control_wait(transport, configuration, unused, [in_flight]() {
        DLOG << "finish_tag success";
        --*in_flight;
    })) {
    case usb_wait::refused:
        --*in_flight;
        DLOG << "usb control interface error";
        return;
    case usb_wait::no_reply:
        DLOG << "Get_Configuration got no reply in time";
        return;
    case usb_wait::replied:
        break;
    }
    // The transport has done its work. The identification requests run on a separate handle opened
    // below, which the record will own.
    transport->interface_stop();
    transport.reset();
    DLOG << "Get_Configuration finish";

    libusb_device_handle* handle = nullptr;
    const int res = usbBackend().open(device, &handle);
    if (res != LIBUSB_SUCCESS) {
        qDebug("Could not open USB device (code=%d)(msg=%s).\n", res, libusb_error_name(res));
        if (handle != nullptr)
            usbBackend().close(handle);
        return;
    }
    int ep_in = 0;
    int ep_out = 0;
    int interfacenum = 0;
    int altsetting = 0;
    // Looks for a bidirectional printer interface (7/1/2). The endpoints are not used afterwards;
    // the interface number and alternate setting go into the device id request.
    if (!usb_get_interface_desc(handle, kPrinterClass, kPrinterSubClass, kBidirectional, ep_in, ep_out, interfacenum,
                                altsetting)) {
        // The handle would otherwise stay open with no record to close it.
        usbBackend().close(handle);
        return;
    }
    usb_interface_device_info record;
    record.vid = descriptor.idVendor;
    record.pid = descriptor.idProduct;
    record.addr = usbBackend().getDeviceAddress(device);
    record.bus_num = usbBackend().getBusNumber(device);
    record.handle = handle;
    record.interfacenum = interfacenum;
    // The order is fixed: 0 is the model name, 1 the serial number, 2 the device id.
    record.tags = {newTag(), newTag(), newTag()};
    const std::vector<void*> tags = record.tags;
    {
        std::lock_guard<std::mutex> lock(usb_device_mtx);
        interface_usb_info_add(std::move(record));
        usb_interface_device_info& stored = usb_device_v.back();
        // The empty entries must exist before the requests are sent: a reply can be handled on
        // another thread right after its submission, and storeReply drops a tag it does not find.
        stored.usb_model_name[tags[0]] = {};
        stored.usb_serial_number[tags[1]] = {};
        stored.usb_control_data[tags[2]] = {};
    }
    // Identification cannot close the handle between these calls, because it needs all three
    // replies. A request that fails leaves its entry empty, so the record is not listed.
    interface_usb_get_string_ascii(kSerialNumberIndex, handle, tags[1]);
    interface_usb_get_string_ascii(kModelNameIndex, handle, tags[0]);
    interface_usb_send_1284(handle, tags[2], interfacenum, altsetting);
}

void usb_interface::interface_usb_get_string_ascii(int index, libusb_device_handle* handle, void* tag)
{
    usb_interface_cmd cmd;
    cmd.handle = handle;
    cmd.bmRequestType = LIBUSB_ENDPOINT_IN;
    cmd.bRequest = LIBUSB_REQUEST_GET_DESCRIPTOR;
    // Descriptor type 3 in the high byte and the index in the low byte: the serial number is asked
    // for with 0x0303, the model name with 0x0302.
    cmd.wValue = static_cast<uint16_t>(LIBUSB_DT_STRING << 8 | index);
    cmd.wIndex = kUsEnglish;
    cmd.wLength = kStringLength;
    cmd.timeout = kRequestTimeoutMs;
    interface_transfer(std::move(cmd), tag);
}

void usb_interface::interface_usb_send_1284(libusb_device_handle* handle, void* tag, int interfacenum, int altsetting)
{
    usb_interface_cmd cmd;
    cmd.handle = handle;
    // Device to host, class request, addressed to an interface; request 0 of the printer class is
    // GET_DEVICE_ID.
    cmd.bmRequestType = 0xA1;
    cmd.bRequest = 0;
    cmd.wValue = 0;
    // The interface number goes in the high byte and the alternate setting in the low byte:
    // interface 1 with setting 2 gives 1 * 256 + 2 = 0x0102.
    cmd.wIndex = static_cast<uint16_t>(interfacenum * 256 + altsetting);
    cmd.wLength = kDeviceIdLength;
    cmd.timeout = kRequestTimeoutMs;
    qDebug("interfacenum:%x altsetting:%x cmd windex:%x", interfacenum, altsetting, cmd.wIndex);
    interface_transfer(std::move(cmd), tag);
}

void usb_interface::interface_transfer(usb_interface_cmd&& cmd, void* tag)
{
    qDebug("interface_transfer start out_data = %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tag)));
    libusb_transfer* transfer = usbBackend().allocTransfer(0);
    // The 8-byte setup packet precedes the data in one buffer, so a string request needs 8 + 255 =
    // 263 bytes. It must come from malloc, because libusb releases it with free.
    auto* buffer = static_cast<unsigned char*>(malloc(LIBUSB_CONTROL_SETUP_SIZE + cmd.wLength));
    if (transfer == nullptr || buffer == nullptr) {
        // The transfer does not own the buffer yet, so both are released separately; free accepts
        // null.
        free(buffer);
        if (transfer != nullptr)
            usbBackend().freeTransfer(transfer);
        qDebug("failed to submit transfer: {%s}", libusb_error_name(LIBUSB_ERROR_NO_MEM));
        return;
    }
    libusb_fill_control_setup(buffer, static_cast<uint8_t>(cmd.bmRequestType & 0xFF), cmd.bRequest, cmd.wValue,
                              cmd.wIndex, cmd.wLength);
    cmd.data = buffer;
    auto* context = new RequestContext{transfers_in_flight, tag};
    libusb_fill_control_transfer(transfer, cmd.handle, buffer, usb_control_transfer_callback, context, cmd.timeout);
    // From here freeing the transfer also frees the buffer, so neither the failure path below nor
    // the callback may free it again.
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    // Counted before submission, since the completion may run on the event thread before
    // submitTransfer returns.
    ++*transfers_in_flight;
    const int res = usbBackend().submitTransfer(transfer);
    if (res != LIBUSB_SUCCESS) {
        qDebug("failed to submit transfer: {%s}", libusb_error_name(res));
        // No completion follows a failed submission, so the context, the transfer and the count
        // are given back here.
        delete context;
        usbBackend().freeTransfer(transfer);
        --*transfers_in_flight;
        return;
    }
    DLOG << "interface_transfer success";
}

void LIBUSB_CALL usb_interface::usb_control_transfer_callback(libusb_transfer* transfer)
{
    auto* context = static_cast<RequestContext*>(transfer->user_data);
    DLOG << "usb_control_transfer_callback";
    qDebug("actual_length = %d user_data = %lx", transfer->actual_length,
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(context->tag)));
    // A timed-out or cancelled request ends here too, without a reply; its context and transfer
    // are still released below. The length does not include the setup packet.
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED || transfer->actual_length <= 0) {
        qDebug("usb async transfer failed: %d or global_callback = nullptr", transfer->status);
    } else {
        const unsigned char* data = libusb_control_transfer_get_data(transfer);
        std::vector<unsigned char> reply(data, data + transfer->actual_length);
        void* tag = context->tag;
        // The reply is copied out because the transfer's buffer is freed below. Handling it on the
        // queue keeps the event thread from waiting for global_mtx or for the owner's
        // notification.
        const bool queued = task_queue::Instance()->tq_push([tag, reply]() mutable {
            std::lock_guard<std::mutex> lock(global_mtx);
            if (global_callback)
                global_callback(tag, std::move(reply));
        });
        if (!queued)
            DLOG << "task_queue is stop";
    }
    // The counter is moved out before its context is deleted. The decrement comes last, so when
    // drain() sees zero the transfers have already been freed.
    std::shared_ptr<std::atomic<int>> in_flight = std::move(context->in_flight);
    delete context;
    usbBackend().freeTransfer(transfer);
    DLOG << "libusb_free_transfer";
    --*in_flight;
}

void usb_interface::interface_usb_dev_info_set(void* tag, std::vector<unsigned char>&& reply)
{
    std::lock_guard<std::mutex> lock(usb_device_mtx);
    for (usb_interface_device_info& record : usb_device_v) {
        qDebug("usb_model_name %lx usb_serial_number %lx usb_control_data %lx tag %lx",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record.tags[0])),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record.tags[1])),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(record.tags[2])),
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tag)));
        // Stops at the first map that knows the tag. A tag whose record has been deleted matches
        // nothing, and the reply is dropped.
        if (storeReply(record.usb_model_name, tag, reply) || storeReply(record.usb_serial_number, tag, reply) ||
            storeReply(record.usb_control_data, tag, reply))
            break;
    }
    // Runs with usb_device_mtx held, as do the deletions it leads to; those methods do not lock by
    // themselves.
    interface_usb_info_handle();
}

// The caller must hold usb_device_mtx; arrival_handle keeps it until the new last element has its
// entries.
void usb_interface::interface_usb_info_add(usb_interface_device_info&& info)
{
    usb_device_v.push_back(std::move(info));
    DLOG << "usb_device_v size = " << usb_device_v.size();
}

void usb_interface::interface_usb_info_delete(unsigned short vid, unsigned short pid, unsigned char addr,
                                              unsigned char bus_num)
{
    qDebug("delete vid %x, pid %x, addr %d, bus_num %d", vid, pid, addr, bus_num);
    for (auto it = usb_device_v.begin(); it != usb_device_v.end(); ++it) {
        if (it->vid != vid || it->pid != pid || it->addr != addr || it->bus_num != bus_num)
            continue;
        // The record owns its handle, so removing it closes the device. Null means that settling
        // has already closed it.
        if (it->handle != nullptr) {
            usbBackend().close(it->handle);
            qDebug("close handler by pid[%x] vid[%x]", it->pid, it->vid);
        }
        // Erasing invalidates the iterator, so the search ends here with the first match.
        usb_device_v.erase(it);
        return;
    }
}

void usb_interface::interface_usb_info_handle()
{
    size_t index = 0;
    // Walks by index because identify() erases from the vector. With complete records A and B
    // where A has no name, A is dropped at index 0, B moves to 0 and is examined next with the
    // index unchanged. A reply completes at most one record, so the walk may end after a listing.
    while (index < usb_device_v.size()) {
        const usb_interface_device_info& record = usb_device_v[index];
        if (!replied(record.usb_model_name) || !replied(record.usb_serial_number) ||
            !replied(record.usb_control_data)) {
            qDebug("index pid[ 0x%x ] vid[ 0x%x ] not add", record.pid, record.vid);
            ++index;
            continue;
        }
        qDebug("index[%d] ok", static_cast<int>(index));
        try {
            // Listed: the walk ends. Dropped: the next record moved up to this index.
            if (identify(record))
                break;
        } catch (const std::exception& e) {
            DLOG << e.what() << "\n";
            break;
        }
    }
    DLOG << "interface_usb_info_handle";
}

// Takes the record by value on purpose: interface_usb_info_delete erases the stored one while its
// fields are still being used here. True means listed, false means dropped.
bool usb_interface::identify(usb_interface_device_info record)
{
    const QString pid = hexId(record.pid);
    const QString vid = hexId(record.vid);
    const QString serial = descriptorText(record.usb_serial_number.begin()->second);
    const QString name = descriptorText(record.usb_model_name.begin()->second);
    std::vector<unsigned char> id = record.usb_control_data.begin()->second;
    // A reply without a usable length becomes an empty id, which makeDeviceUri rejects, so the
    // record is dropped below.
    change(id.data(), static_cast<int>(id.size()));
    DLOG << pid << vid << serial << name;
    if (name.isEmpty() || serial.isEmpty()) {
        // Dropped, so that the records behind it are still identified.
        DLOG << "descName || descSeriNum size <= 0";
        interface_usb_info_delete(record.vid, record.pid, record.addr, record.bus_num);
        return false;
    }
    // strnlen keeps the read inside the reply even when no terminator is found; the string then
    // supplies one for makeDeviceUri.
    const std::string deviceId(reinterpret_cast<const char*>(id.data()), strnlen(reinterpret_cast<const char*>(id.data()), id.size()));
    DLOG << "1284 info is " << qs(deviceId);
    QString uri;
    if (!makeDeviceUri(deviceId.c_str(), record.interfacenum, serial, uri) || uri.isEmpty()) {
        DLOG << "make device uri error";
        interface_usb_info_delete(record.vid, record.pid, record.addr, record.bus_num);
        return false;
    }
    DLOG << uri;
    usb_printer_info info;
    info.usb_pi_add(pid, vid, name, getManufacturer(pid, vid), serial, "USB", uri, record.addr, record.bus_num);
    usb_printer_list::Instance()->addUsbPrinter(std::move(info));
    // Closes the handle and removes the record before the owner is told, so the printer is already
    // listed and no longer held open by its record at that point.
    interface_usb_info_delete(record.vid, record.pid, record.addr, record.bus_num);
    DLOG << "update ui";
    // Throws when the search was stopped and the function is empty; interface_usb_info_handle
    // catches it. The printer is listed and its record gone by then.
    ui_update_callback();
    return true;
}

void usb_interface::notify_update()
{
    try {
        // Called with usb_device_mtx held, the lock under which interface_stop empties the
        // function; the resulting exception ends here.
        ui_update_callback();
    } catch (const std::exception& e) {
        DLOG << e.what() << "\n";
    }
}

int LIBUSB_CALL usb_interface::usb_leave_callback(libusb_context*, libusb_device* device, libusb_hotplug_event,
                                                  void* user_data)
{
    libusb_device_descriptor descriptor;
    const int res = usbBackend().getDeviceDescriptor(device, &descriptor);
    if (res != LIBUSB_SUCCESS) {
        qDebug("usb_leave_callback:Failed to get device descriptor (code=%d)(msg=%s).\n", res, libusb_error_name(res));
        return 0;
    }
    QString pid;
    QString vid;
    if (!supported(descriptor, &pid, &vid)) {
        DLOG << "not support pid " << pid << " vid " << vid;
        return 0;
    }
    // Address and bus are read now and captured as numbers, because the task below runs later and
    // holds no reference on the device.
    const unsigned char addr = usbBackend().getDeviceAddress(device);
    const unsigned char bus = usbBackend().getBusNumber(device);
    try {
        std::weak_ptr<usb_interface> weak = static_cast<usb_interface*>(user_data)->usb_interface_get_ptr();
        const uint16_t idProduct = descriptor.idProduct;
        const uint16_t idVendor = descriptor.idVendor;
        task_queue::Instance()->tq_push([weak, pid, vid, addr, bus, idProduct, idVendor]() {
            // Works on a copy, so removing the entry from the real list does not disturb this
            // loop.
            const QList<usb_printer_info> listed = usb_printer_list::Instance()->getUsbPrinters();
            for (const usb_printer_info& entry : listed) {
                DLOG << pid << vid << addr << bus << entry.pid << entry.vid << entry.addr << entry.bus_num;
                if (entry.pid != pid || entry.vid != vid || entry.addr != addr || entry.bus_num != bus)
                    continue;
                usb_printer_list::Instance()->removeUsbPrinter(pid, vid, addr, bus);
                // The printer leaves the list even when the interface is gone; only the record and
                // the notification need it alive.
                if (std::shared_ptr<usb_interface> self = weak.lock()) {
                    DLOG << "self is stay";
                    std::lock_guard<std::mutex> lock(self->usb_device_mtx);
                    self->interface_usb_info_delete(idVendor, idProduct, addr, bus);
                    self->notify_update();
                }
            }
        });
    } catch (const std::exception& e) {
        DLOG << e.what() << "\n";
    }
    return 0;
}

// ---- the Qt front ----

usb_search::usb_search(QObject* parent) : QObject(parent), interface(std::make_shared<usb_interface>()) {}

usb_search::~usb_search()
{
    // Dropping the pointer alone would not end the search, because the global callback and the
    // queued tasks hold references of their own. Stopping also removes the notification, which
    // captures this object.
    interface->interface_stop();
    DLOG << "usb_search Deinit success";
    interface.reset();
}

void usb_search::usb_search_start()
{
    // Set before the start, because printers already plugged in may be reported while
    // interface_start is still waiting.
    interface->ui_update_callback = [this]() { usb_ui_emit_update(); };
    interface->interface_start();
    DLOG << "usb_search init success";
}

void usb_search::usb_ui_emit_update()
{
    // Emitted on the thread running the queue task, with the record lock held. Receivers living in
    // another thread get it queued under Qt's default connection; a directly connected slot runs
    // under that lock and must not stop the search.
    emit sendUpdateUsb();
}
