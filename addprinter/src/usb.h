// USB transports of the installer: the shared libusb context and its event
// loop, the control and bulk transports, the hot-plug holder and their helpers.
#pragma once

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery_log.h"
#include "interface.h"

class task_queue;

// Tags of the USB transports.
struct usb_control {};
struct usb_bulk {};
struct usb_hotplug {};

// One control request on endpoint 0.
struct usb_interface_cmd {
    libusb_device_handle* handle = nullptr;  // set by the transport to its own handle
    uint16_t bmRequestType = 0;              // only its low byte goes into the setup packet
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;                     // replaced for 0xA1 (GET_DEVICE_ID) requests
    void* data = nullptr;                    // not read: the reply comes through the callback
    uint16_t wLength = 0;
    uint32_t timeout = 0;                    // milliseconds
};

// Receives the data stage of a control reply (empty when the transfer failed).
using usb_reply_callback = std::function<void(std::vector<unsigned char>)>;

// The process's one libusb context for the installer's USB transports, with
// libusb's event handling running as a long task on the task queue. Every
// asynchronous completion is delivered on that task's worker.
class usb_context_manager {
public:
    // The one manager; the first call waits until the event loop runs.
    static usb_context_manager& Instance();
    ~usb_context_manager();
    usb_context_manager(const usb_context_manager&) = delete;
    usb_context_manager& operator=(const usb_context_manager&) = delete;

    // The context while it is usable, else null. Hold usb_context_get_mutex().
    libusb_context* usb_context_get_ctx();
    std::mutex& usb_context_get_mutex();

private:
    friend class usb_context_manager_test_access;
    explicit usb_context_manager(task_queue* queue);
    bool event_loop();

    std::mutex manager_mutex;
    std::condition_variable manager_cv;
    std::atomic<bool> manager_loop{true};
    std::atomic<bool> manager_run{false};
    libusb_context* ctx = nullptr;
    int init_result = 255;
    std::shared_ptr<std::future<bool>> manager_future;
};

// Hands a control transfer's reply to a waiting caller: stores data into out,
// then raises done. An empty out means the transfer failed.
void ep0_cb(std::vector<unsigned char> data, std::vector<unsigned char>& out, std::atomic<bool>& done);

// Turns a USB string descriptor (length byte, type byte, UTF-16LE units)
// into an 8-bit text: the low byte of each unit, at most dst_len - 1 of
// them, NUL-terminated. Too short a source or destination gives "".
void utf16le_to_string(unsigned char* src, int src_len, char* dst, int dst_len);

// Finds the first interface setting of the handle's active configuration
// with this class, subclass and protocol; stores its number, its alternate
// setting and the addresses of its bulk IN and OUT endpoints (outputs are
// set only when found).
bool usb_get_interface_desc(libusb_device_handle*& handle, unsigned char cls, unsigned char subclass,
                            unsigned char protocol, int& ep_in, int& ep_out, int& interface_number,
                            int& alt_setting);
bool usb_get_interface_desc(libusb_device_handle*& handle, unsigned char cls, unsigned char subclass,
                            unsigned char protocol, unsigned char& ep_in, unsigned char& ep_out,
                            int& interface_number, int& alt_setting);

template <typename Tag>
class usb;

// How a control request waited for with a bound ended.
enum class usb_wait {
    replied,   // the completion came (an empty reply: the transfer failed)
    refused,   // the transport did not submit it
    no_reply,  // no completion within the request's time-out plus one second
};

// Sends cmd on an opened control transport and waits for its completion at
// most the request's time-out plus one second; reply receives the data
// stage. on_reply, when given, runs in the completion before the waiter is
// told. A waiter that gives up leaves the transport to the late completion,
// which releases it once the transfer is over.
usb_wait usb_control_wait(std::shared_ptr<usb<usb_control>> transport, usb_interface_cmd cmd,
                          std::vector<unsigned char>& reply, std::function<void()> on_reply = {});

// The device search both USB transports start with: among the maker's
// devices (vendor 0x7D5C) with these ids (hexadecimal texts, "0x" allowed),
// the one whose string descriptor 3 equals serial, read through a temporary
// control transport; the wait for each reply is bounded. An open handle of
// the device found (the caller closes it), or null. The caller holds its
// transport's usb_mutex.
libusb_device_handle* usb_open_by_serial(const std::string& productId, const std::string& vendorId,
                                         const std::string& serial);

// Makes a USB transport's working object when it holds none (the caller
// holds the transport's mutex).
template <typename Op>
void make_usb_working_object(std::shared_ptr<Op>& op)
{
    if (!op) {
        op = std::make_shared<Op>();
        DLOG << "interface_check usb_op is null so make shared it";
    }
}

// Drops the working object of an earlier start and runs start on a fresh
// one, under the transport's mutex.
template <typename Op, typename Start>
bool start_fresh_usb_working_object(std::mutex& mutex, std::shared_ptr<Op>& op, Start start)
{
    if (holds_working_object(mutex, op))
        release_working_object(mutex, op);
    std::lock_guard<std::mutex> lock(mutex);
    make_usb_working_object(op);
    return start(*op);
}

// Control transport: opens a printer and sends asynchronous control
// requests on endpoint 0; each reply reaches its callback on a task-queue worker.
template <>
class usb<usb_control> : public Interface<usb<usb_control>> {
public:
    template <typename T>
    class op_interface;

    ~usb() override;
    // Makes the working object when there is none; hold transport_mutex.
    void interface_check();
    bool interface_stop() override;
    // Opens this device.
    bool interface_start(libusb_device* device);
    // Opens the maker's device with these ids (hexadecimal texts) and this serial number.
    bool interface_start(std::string productId, std::string vendorId, std::string serial);
    // Submits one request; true when submitted. The callback must live until it is called.
    bool interface_transfer(usb_interface_cmd&& cmd, usb_reply_callback*&& callback);

    std::mutex transport_mutex;
    std::shared_ptr<op_interface<usb_control>> usb_op;
};

template <>
class usb<usb_control>::op_interface<usb_control>
    : public std::enable_shared_from_this<usb<usb_control>::op_interface<usb_control>> {
public:
    op_interface();
    ~op_interface();
    op_interface(const op_interface&) = delete;
    op_interface& operator=(const op_interface&) = delete;

    // Opens the device into usb_handle.
    bool open(libusb_device* device);
    // Device search by ids and serial number, then opens the device found.
    bool start(std::string productId, std::string vendorId, std::string serial);
    bool transfer(usb_interface_cmd&& cmd, usb_reply_callback*&& callback);
    // Builds and submits the request (the caller holds usb_mutex and has
    // put usb_handle into cmd.handle).
    bool transfer_impl(usb_interface_cmd cmd, usb_reply_callback* callback);
    static void LIBUSB_CALL usb_control_transfer_callback(libusb_transfer* transfer);
    void stop();

    libusb_device_handle* usb_handle = nullptr;
    std::atomic<bool> usb_run{false};
    std::mutex usb_mutex;
};

// Bulk transport: finds a printer by ids and serial number and moves blocks
// over the bulk endpoints of its printer interface (class 7/1/2), claiming
// the interface for each transfer.
template <>
class usb<usb_bulk> : public Interface<usb<usb_bulk>> {
public:
    template <typename T>
    class op_interface;

    ~usb() override;
    // Makes the working object when there is none; hold transport_mutex.
    void interface_check();
    bool interface_stop() override;
    bool interface_start(std::string productId, std::string vendorId, std::string serial);
    // Reads up to size bytes (at most 512 per transfer) from the bulk IN endpoint.
    bool interface_read(std::vector<unsigned char>& buffer, unsigned long size, int& transferred, int timeout);
    bool interface_read(std::vector<unsigned char>&& buffer, unsigned long&& size, int&& transferred,
                        int&& timeout);

    std::mutex transport_mutex;
    std::shared_ptr<op_interface<usb_bulk>> usb_op;
};

template <>
class usb<usb_bulk>::op_interface<usb_bulk> : public std::enable_shared_from_this<usb<usb_bulk>::op_interface<usb_bulk>> {
public:
    op_interface();
    ~op_interface();
    op_interface(const op_interface&) = delete;
    op_interface& operator=(const op_interface&) = delete;

    bool start(std::string productId, std::string vendorId, std::string serial);
    // Sends the first length bytes of data (length must not exceed its size).
    bool write(std::vector<unsigned char>& data, unsigned long length, int& transferred, int timeout);
    bool write(std::vector<unsigned char>&& data, unsigned long&& length, int&& transferred, int&& timeout);
    // Reads length bytes: data becomes length bytes long, transferred tells how many arrived.
    bool read(std::vector<unsigned char>& data, unsigned long length, int& transferred, int timeout);
    bool read(std::vector<unsigned char>&& data, unsigned long&& length, int&& transferred, int&& timeout);
    // Claims interface_number (taking it from a kernel driver if need be);
    // the caller holds usb_mutex and releases the interface after its transfer.
    bool usb_claim_interface();
    void stop();

    libusb_device_handle* usb_handle = nullptr;
    std::atomic<bool> usb_run{false};
    std::mutex usb_mutex;
    uint8_t ep_in = 0;
    uint8_t ep_out = 0;
    int interface_number = 0;

private:
    // Runs body with usb_mutex held and the interface claimed, and gives
    // the interface back afterwards; false when that cannot be had.
    bool claimed_transfer(const std::function<bool()>& body);
    bool read_claimed(std::vector<unsigned char>& data, unsigned long length, int& transferred, int timeout);
    // One bulk transfer with one retry after a cleared stall; libusb's result.
    int transfer_once(unsigned char endpoint, unsigned char* data, int length, int* transferred, int timeout);
};

// Holder of a hot-plug callback registration on the manager's context,
// which it can give back.
template <>
class usb<usb_hotplug> {
public:
    template <typename T>
    class op_interface;
};

template <>
class usb<usb_hotplug>::op_interface<usb_hotplug>
    : public std::enable_shared_from_this<usb<usb_hotplug>::op_interface<usb_hotplug>> {
public:
    op_interface();
    ~op_interface();
    // Deregisters the held callback.
    void stop();

    std::atomic<bool> usb_run{false};
    int hotplug_handle = 0;
};
