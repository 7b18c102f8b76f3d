// USB bulk transport: find a printer by ids and serial number, claim its printer interface per transfer, move blocks.
#include <algorithm>

#include "discovery_log.h"
#include "usb.h"
#include "common/UsbBackend.h"

namespace {

// All three values must match one interface setting in usb_get_interface_desc, so a printer that
// offers class 7/1 with another protocol only is turned down by start().
constexpr unsigned char kPrinterClass = 7;
constexpr unsigned char kPrinterSubClass = 1;
constexpr unsigned char kBidirectional = 2;
// The bulk read buffer: at most this much per transfer.
constexpr unsigned long kReadChunk = 512;

}  // namespace

// ---- front end ----

usb<usb_bulk>::~usb() = default;

void usb<usb_bulk>::interface_check()
{
    make_usb_working_object(usb_op);
}

bool usb<usb_bulk>::interface_stop()
{
    return release_working_object(transport_mutex, usb_op);
}

bool usb<usb_bulk>::interface_start(std::string productId, std::string vendorId, std::string serial)
{
    // The lambda borrows the three strings by reference; start_fresh_usb_working_object runs it
    // before returning, so they are still alive. It runs under transport_mutex, so a read on
    // another thread waits until the device search is over.
    return start_fresh_usb_working_object(transport_mutex, usb_op, [&](op_interface<usb_bulk>& op) {
        return op.start(productId, vendorId, serial);
    });
}

// transport_mutex stays held for the whole transfer, so another read, or a start, on this
// transport waits for it. On a transport that was never started, interface_check makes an inactive
// object whose read gives false, so usb_op is not null here.
bool usb<usb_bulk>::interface_read(std::vector<unsigned char>& buffer, unsigned long size, int& transferred,
                                   int timeout)
{
    std::lock_guard<std::mutex> lock(transport_mutex);
    interface_check();
    return usb_op->read(buffer, size, transferred, timeout);
}

bool usb<usb_bulk>::interface_read(std::vector<unsigned char>&& buffer, unsigned long&& size, int&& transferred,
                                   int&& timeout)
{
    // Named parameters are lvalues, so this picks the overload above and does not call itself. A
    // caller that passes temporaries learns only the result, as buffer and transferred go away
    // with the call.
    return interface_read(buffer, size, transferred, timeout);
}

// ---- working object ----

usb<usb_bulk>::op_interface<usb_bulk>::op_interface()
{
    // The shared context is only looked at: without it the object stays inactive.
    usb_context_manager& manager = usb_context_manager::Instance();
    std::lock_guard<std::mutex> lock(manager.usb_context_get_mutex());
    (void)manager.usb_context_get_ctx();
}

usb<usb_bulk>::op_interface<usb_bulk>::~op_interface()
{
    // An object that never started, or was stopped before, leaves stop() at its first test, so the
    // handle is closed once at most.
    stop();
}

// usb_mutex is held for the whole search because usb_open_by_serial demands it. usb_run is raised
// last, when handle, endpoints and interface number are all set, so a transfer that sees it raised
// finds them complete.
bool usb<usb_bulk>::op_interface<usb_bulk>::start(std::string productId, std::string vendorId, std::string serial)
{
    std::lock_guard<std::mutex> lock(usb_mutex);
    libusb_device_handle* handle = usb_open_by_serial(productId, vendorId, serial);
    if (handle == nullptr)
        return false;
    usb_handle = handle;
    DLOG << "usb bulk start success";
    int alt = 0;
    if (!usb_get_interface_desc(usb_handle, kPrinterClass, kPrinterSubClass, kBidirectional, ep_in, ep_out,
                                interface_number, alt)) {
        DLOG << "usb_get_interface_desc error";
        DLOG << "libusb_close usb_handle";
        // The handle has to be closed here: usb_run is still false, so a later stop() would return
        // before reaching its own close.
        usbBackend().close(usb_handle);
        usb_handle = nullptr;
        return false;
    }
    usb_run.store(true);
    return true;
}

// With automatic detaching switched on, libusb takes a kernel driver off during the claim and puts
// it back on release, so the first claim normally does. The steps after it cover a claim that
// still fails while a driver sits on the interface. Where libusb cannot detach automatically, the
// function ends at its first test.
bool usb<usb_bulk>::op_interface<usb_bulk>::usb_claim_interface()
{
    if (usbBackend().setAutoDetachKernelDriver(usb_handle, 1) != LIBUSB_SUCCESS)
        return false;
    int result = usbBackend().claimInterface(usb_handle, interface_number);
    DLOG << "claim_result is " << result;
    if (result == LIBUSB_SUCCESS) {
        DLOG << "claim success " << result;
        return true;
    }
    if (result < 0) {
        // libusb answers 1 for an active driver, 0 for none and a negative code for an error. Only
        // 1 leaves something to detach; in the other cases a second claim would have no better
        // chance.
        if (usbBackend().kernelDriverActive(usb_handle, interface_number) != 1) {
            DLOG << "libusb_kernel_driver is not active but claim interface error";
            return false;
        }
        DLOG << "libusb_kernel_driver is active";
        const int detached = usbBackend().detachKernelDriver(usb_handle, interface_number);
        if (detached != LIBUSB_SUCCESS) {
            DLOG << "libusb_detach_kernel_driver failed:" << libusb_strerror(static_cast<libusb_error>(detached));
            return false;
        }
    }
    // The second and last try, made once the driver has been detached by hand.
    result = usbBackend().claimInterface(usb_handle, interface_number);
    if (result < 0) {
        DLOG << "failed to claim interface res is " << result;
        return false;
    }
    return true;
}

// A stalled endpoint refuses all further transfers until its halt is cleared, hence the one
// repeat. Other results, a time-out among them, go back at once. The repeat starts again at data
// with the full length and a fresh timeout, so a call can last about twice the timeout.
int usb<usb_bulk>::op_interface<usb_bulk>::transfer_once(unsigned char endpoint, unsigned char* data, int length,
                                                        int* transferred, int timeout)
{
    int ret = usbBackend().bulkTransfer(usb_handle, endpoint, data, length, transferred,
                                        static_cast<unsigned int>(timeout));
    DLOG << "ret == " << ret;
    if (ret != LIBUSB_ERROR_PIPE)
        return ret;
    DLOG << "ret is LIBUSB_ERROR_PIPE, need to clear halt";
    const int cleared = usbBackend().clearHalt(usb_handle, endpoint);
    if (cleared != LIBUSB_SUCCESS) {
        qDebug("failed to clear halt %s \n", libusb_error_name(cleared));
        // The reason the halt could not be cleared replaces the stall as the result.
        return cleared;
    }
    ret = usbBackend().bulkTransfer(usb_handle, endpoint, data, length, transferred,
                                    static_cast<unsigned int>(timeout));
    DLOG << "libusb_bulk_transfer ret == " << ret;
    return ret;
}

// Sends everything in one bulk transfer. With 100 bytes in data, a length of 60 sends the first 60
// and a length of 120 is refused. transferred is set to zero only once the interface is claimed,
// so an earlier refusal leaves it as the caller had it.
bool usb<usb_bulk>::op_interface<usb_bulk>::write(std::vector<unsigned char>& data, unsigned long length,
                                                 int& transferred, int timeout)
{
    // Only bytes the data holds are sent.
    if (length > data.size()) {
        DLOG << "write length is above the data size" << length << data.size();
        return false;
    }
    return claimed_transfer([&]() {
        transferred = 0;
        const int ret = transfer_once(ep_out, data.data(), static_cast<int>(length), &transferred, timeout);
        if (ret != LIBUSB_SUCCESS) {
            DLOG << libusb_strerror(static_cast<libusb_error>(ret));
            return false;
        }
        DLOG << "write success data size is " << transferred;
        return true;
    });
}

bool usb<usb_bulk>::op_interface<usb_bulk>::write(std::vector<unsigned char>&& data, unsigned long&& length,
                                                 int&& transferred, int&& timeout)
{
    return write(data, length, transferred, timeout);
}

bool usb<usb_bulk>::op_interface<usb_bulk>::read(std::vector<unsigned char>& data, unsigned long length,
                                                int& transferred, int timeout)
{
    return claimed_transfer([&]() { return read_claimed(data, length, transferred, timeout); });
}

// The frame shared by read and write. usb_run is tested before the lock so that a stopped object
// refuses at once; the handle is tested again under the lock, because stop() may have closed it in
// between.
bool usb<usb_bulk>::op_interface<usb_bulk>::claimed_transfer(const std::function<bool()>& body)
{
    if (!usb_run.load()) {
        DLOG << "usb_check_bool is false";
        return false;
    }
    std::lock_guard<std::mutex> lock(usb_mutex);
    if (usb_handle == nullptr) {
        DLOG << "usb_check_nullptr is nullptr";
        return false;
    }
    if (!usb_claim_interface()) {
        DLOG << "claim interface failed";
        return false;
    }
    // Declared after the lock and therefore destroyed before it: the interface is given back while
    // usb_mutex still keeps stop() from closing the handle, whether body succeeds or fails.
    scope_guard release([this]() {
        usbBackend().releaseInterface(usb_handle, interface_number);
        DLOG << "libusb_release_interface success";
    });
    return body();
}

// Up to 512 bytes are read in one transfer, which may come up short: asked for 100 with 40
// arriving, data holds those 40 and 60 zeros, transferred is 40 and the result is true. Longer
// reads go on until the full length is there, or fail as a whole.
bool usb<usb_bulk>::op_interface<usb_bulk>::read_claimed(std::vector<unsigned char>& data, unsigned long length,
                                                        int& transferred, int timeout)
{
    std::vector<unsigned char> chunk(kReadChunk, 0);
    if (length <= kReadChunk) {
        transferred = 0;
        const int ret = transfer_once(ep_in, chunk.data(), static_cast<int>(length), &transferred, timeout);
        // A transfer that succeeds without bringing a byte counts as a failure too, so true means
        // that at least one byte arrived.
        if (ret != LIBUSB_SUCCESS || transferred < 1) {
            qDebug("libusb_bulk_transfer read failed: %s\n", libusb_strerror(static_cast<libusb_error>(ret)));
            return false;
        }
        DLOG << "need read size is " << length << " success read size is " << transferred;
        data.assign(length, 0);
        std::copy(chunk.begin(), chunk.begin() + std::min<long>(static_cast<long>(length), transferred),
                  data.begin());
        return true;
    }
    std::vector<unsigned char> collected;
    collected.reserve(length);
    while (collected.size() < length) {
        int got = 0;
        // Each round asks for a full 512 bytes, even when fewer are missing, and has the whole
        // timeout to itself, so a long read may last many times timeout.
        const int ret = transfer_once(ep_in, chunk.data(), static_cast<int>(kReadChunk), &got, timeout);
        if (ret != LIBUSB_SUCCESS || got < 1) {
            qDebug("libusb_bulk_transfer read failed: %s\n", libusb_strerror(static_cast<libusb_error>(ret)));
            return false;
        }
        DLOG << "read total size is " << collected.size() << " read success size is " << got;
        const unsigned long missing = length - collected.size();
        // For a length of 1000 the first full round leaves 488 missing; if the second brings 512,
        // the first 488 are kept and the last 24 are dropped, so a later read does not get them.
        if (static_cast<unsigned long>(got) > missing) {
            DLOG << "num is " << collected.size() << " need read is " << missing;
            collected.insert(collected.end(), chunk.begin(), chunk.begin() + static_cast<long>(missing));
        } else {
            DLOG << "num is " << collected.size();
            collected.insert(collected.end(), chunk.begin(), chunk.begin() + got);
        }
    }
    // Both outputs change only here, so a long read that breaks off leaves the caller's data and
    // transferred untouched.
    data = std::move(collected);
    transferred = static_cast<int>(length);
    return true;
}

bool usb<usb_bulk>::op_interface<usb_bulk>::read(std::vector<unsigned char>&& data, unsigned long&& length,
                                                int&& transferred, int&& timeout)
{
    return read(data, length, transferred, timeout);
}

// Lowering usb_run first turns new transfers away, while the lock waits for a running one to
// finish and release its interface. The exchange lets only one of several callers go on to the
// close.
void usb<usb_bulk>::op_interface<usb_bulk>::stop()
{
    if (!usb_run.exchange(false)) {
        DLOG << "usb run out";
        return;
    }
    std::lock_guard<std::mutex> lock(usb_mutex);
    if (usb_handle != nullptr) {
        usbBackend().close(usb_handle);
        usb_handle = nullptr;
        DLOG << "usb_bulk stop success";
    } else {
        DLOG << "usb_handle is nullptr so shoule not close";
    }
}
