// USB control transport: open a printer, submit control requests, hand the replies to task-queue workers.
#include <cstdlib>

#include "discovery_log.h"
#include "task_queue.h"
#include "usb.h"
#include "common/UsbBackend.h"

namespace {

// The printer class's GET_DEVICE_ID goes to the printer interface (7/1/2).
constexpr uint16_t kGetDeviceIdType = 0xA1;
constexpr unsigned char kPrinterClass = 7;
constexpr unsigned char kPrinterSubClass = 1;
constexpr unsigned char kBidirectional = 2;

// Whether the shared context is there (under the manager's lock).
bool contextAvailable()
{
    // The lock covers the look at the context only, so the answer tells how things stood at the
    // moment of the call.
    usb_context_manager& manager = usb_context_manager::Instance();
    std::lock_guard<std::mutex> lock(manager.usb_context_get_mutex());
    return manager.usb_context_get_ctx() != nullptr;
}

}  // namespace

// ---- front end ----

usb<usb_control>::~usb() = default;

void usb<usb_control>::interface_check()
{
    make_usb_working_object(usb_op);
}

bool usb<usb_control>::interface_stop()
{
    return release_working_object(transport_mutex, usb_op);
}

bool usb<usb_control>::interface_start(libusb_device* device)
{
    return start_fresh_usb_working_object(transport_mutex, usb_op,
                                          [device](op_interface<usb_control>& op) { return op.open(device); });
}

bool usb<usb_control>::interface_start(std::string productId, std::string vendorId, std::string serial)
{
    return start_fresh_usb_working_object(transport_mutex, usb_op, [&](op_interface<usb_control>& op) {
        return op.start(productId, vendorId, serial);
    });
}

// The lock is held for the submission, not until the reply, so several requests can be under way
// at once. After false the callback will not be called and the caller may drop it at once; after
// true it must stay alive for the worker that calls it.
bool usb<usb_control>::interface_transfer(usb_interface_cmd&& cmd, usb_reply_callback*&& callback)
{
    std::lock_guard<std::mutex> lock(transport_mutex);
    interface_check();
    return usb_op->transfer(std::move(cmd), std::move(callback));
}

// ---- working object ----

usb<usb_control>::op_interface<usb_control>::op_interface()
{
    // The shared context is only looked at: without it the object stays inactive.
    contextAvailable();
}

usb<usb_control>::op_interface<usb_control>::~op_interface()
{
    stop();
}

// Opens a device the caller already has, where start() searches for one. The handle is written
// under usb_mutex, and usb_run is raised only after the open succeeded, since transfer() takes it
// as the sign that requests are possible.
bool usb<usb_control>::op_interface<usb_control>::open(libusb_device* device)
{
    if (!contextAvailable() || device == nullptr) {
        DLOG << "usb_check_nullptr is nullptr";
        return false;
    }
    std::lock_guard<std::mutex> lock(usb_mutex);
    const int res = usbBackend().open(device, &usb_handle);
    if (res != LIBUSB_SUCCESS) {
        qDebug("Could not open USB device (code=%d)(msg=%s).\n", res, libusb_error_name(res));
        if (usb_handle != nullptr)
            usbBackend().close(usb_handle);
        // Back to null, so that the handle test in transfer() does not pass on a device that
        // failed to open.
        usb_handle = nullptr;
        return false;
    }
    DLOG << "usb open handle success";
    usb_run.store(true);
    return true;
}

bool usb<usb_control>::op_interface<usb_control>::start(std::string productId, std::string vendorId,
                                                        std::string serial)
{
    std::lock_guard<std::mutex> lock(usb_mutex);
    libusb_device_handle* handle = usb_open_by_serial(productId, vendorId, serial);
    if (handle == nullptr)
        return false;
    // The search hands over an open handle, which this object owns from here on; stop() closes it.
    usb_handle = handle;
    DLOG << "usb open handle success";
    usb_run.store(true);
    return true;
}

bool usb<usb_control>::op_interface<usb_control>::transfer(usb_interface_cmd&& cmd, usb_reply_callback*&& callback)
{
    if (!contextAvailable()) {
        DLOG << "usb_check_nullptr is nullptr";
        return false;
    }
    if (!usb_run.load()) {
        DLOG << "usb_check_bool is false";
        return false;
    }
    // Held through the submission, so stop() cannot close the handle between the test below and
    // the submit.
    std::lock_guard<std::mutex> lock(usb_mutex);
    // A callback without a target could not be called: refused like a missing one.
    if (usb_handle == nullptr || callback == nullptr || !*callback) {
        DLOG << "usb_check_nullptr is nullptr";
        return false;
    }
    cmd.handle = usb_handle;
    return transfer_impl(cmd, callback);
}

// Builds the request in one heap block, which belongs to the transfer once it is filled in. After
// a successful submit the completion callback frees both; on each earlier way out they are freed
// here.
bool usb<usb_control>::op_interface<usb_control>::transfer_impl(usb_interface_cmd cmd, usb_reply_callback* callback)
{
    if (cmd.handle == nullptr) {
        DLOG << "transfer_impl usb_handle is nullptr";
        return false;
    }
    if (cmd.bmRequestType == kGetDeviceIdType) {
        DLOG << "usb_get_info";
        int ep_in = 0;
        int ep_out = 0;
        int number = 0;
        int alt = 0;
        // Without a 7/1/2 interface the request is not sent at all; the caller's own wIndex does
        // not serve as a substitute.
        if (!usb_get_interface_desc(cmd.handle, kPrinterClass, kPrinterSubClass, kBidirectional, ep_in, ep_out,
                                    number, alt)) {
            DLOG << "usb_get_info error";
            return false;
        }
        // The printer class wants the interface number in the high byte and the alternate setting
        // in the low byte: interface 1 with setting 0 gives 256 (0x0100), interface 2 with setting
        // 1 gives 513 (0x0201).
        cmd.wIndex = static_cast<uint16_t>(number * 256 + alt);
        qDebug("windex:%x\n", cmd.wIndex);
    }
    libusb_transfer* transfer = usbBackend().allocTransfer(0);
    // The 8-byte setup packet and the data stage share this block, so a wLength of 1024 takes 1032
    // bytes. It must come from malloc, because libusb gives it back with free().
    auto* buffer = static_cast<unsigned char*>(malloc(LIBUSB_CONTROL_SETUP_SIZE + cmd.wLength));
    if (transfer == nullptr || buffer == nullptr) {
        free(buffer);
        if (transfer != nullptr)
            usbBackend().freeTransfer(transfer);
        qDebug("failed to submit transfer: {%s}\n", libusb_error_name(LIBUSB_ERROR_NO_MEM));
        return false;
    }
    // Must come before the transfer is filled in: libusb_fill_control_transfer reads wLength out
    // of this setup packet to work out the transfer's total length.
    libusb_fill_control_setup(buffer, static_cast<uint8_t>(cmd.bmRequestType & 0xFF), cmd.bRequest, cmd.wValue,
                              cmd.wIndex, cmd.wLength);
    libusb_fill_control_transfer(transfer, cmd.handle, buffer, usb_control_transfer_callback, callback, cmd.timeout);
    // From here on freeing the transfer frees the buffer as well, so a separate free() would
    // release it twice. The flag has to be in place before the submit, as the completion may run
    // right after it.
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    const int res = usbBackend().submitTransfer(transfer);
    if (res != LIBUSB_SUCCESS) {
        qDebug("failed to submit transfer: {%s}\n", libusb_error_name(res));
        // A transfer that was not accepted gets no completion, so nobody else would free it.
        usbBackend().freeTransfer(transfer);
        return false;
    }
    DLOG << "interface_transfer success";
    return true;
}

// Runs inside libusb's event handling, so it only copies the reply and passes it on; a slow
// callback then holds up a task-queue worker and not the other USB completions. The guard frees
// the transfer on each way out.
void LIBUSB_CALL usb<usb_control>::op_interface<usb_control>::usb_control_transfer_callback(libusb_transfer* transfer)
{
    DLOG << "usb_control_transfer_callback";
    scope_guard freeTransfer([transfer]() {
        usbBackend().freeTransfer(transfer);
        DLOG << "libusb_free_transfer";
    });
    auto* callback = static_cast<usb_reply_callback*>(transfer->user_data);
    if (callback == nullptr) {
        DLOG << "libusb_control_transfer_callback cb is nullptr";
        return;
    }
    std::vector<unsigned char> reply;
    // The callback gets an empty reply for a time-out, a stall or a lost device, and also for a
    // request that completed without data; it cannot tell these apart.
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED && transfer->actual_length > 0) {
        qDebug("actual_length = %d\n", transfer->actual_length);
        const unsigned char* data = libusb_control_transfer_get_data(transfer);
        // actual_length counts the data stage alone, and the data pointer already lies behind the
        // 8 setup bytes, so nothing has to be subtracted.
        reply.assign(data, data + transfer->actual_length);
    } else {
        qDebug("usb async transfer failed: %d\n", transfer->status);
    }
    // The reply travels by value because the transfer's buffer is gone by the time the task runs,
    // the callback only by pointer. If the queue refuses the task, the callback is not called, so
    // a waiter needs a time limit of its own.
    if (!task_queue::Instance()->tq_push([callback, reply]() { (*callback)(reply); }))
        DLOG << "task_queue add task error";
}

// Closes the handle for the first caller after a successful open or start; a repeated call ends at
// the exchange. Taking usb_mutex afterwards lets a submission in progress finish before the handle
// goes.
void usb<usb_control>::op_interface<usb_control>::stop()
{
    if (!usb_run.exchange(false)) {
        DLOG << "usb run out";
        return;
    }
    std::lock_guard<std::mutex> lock(usb_mutex);
    if (usb_handle != nullptr) {
        usbBackend().close(usb_handle);
        usb_handle = nullptr;
        DLOG << "usb_control stop success";
    } else {
        DLOG << "usb_handle is nullptr so shoule not close";
    }
}
