// Pass-through of the libusb calls, and the switch to a test backend.
#include "common/UsbBackend.h"

#include <atomic>

namespace {

// Forwards each call unchanged to the libusb function behind it, so return values, error codes and
// ownership rules are libusb's own. Callers reach it through usbBackend(), which hands out this
// stateless object unless setUsbBackend() has put another implementation in its place. The choice
// is one atomic pointer, read anew on each usbBackend() call, so a switch affects later calls but
// not references already handed out.
class LibusbBackend : public IUsbBackend {
public:
    int init(libusb_context** ctx) override { return libusb_init(ctx); }
    // Gives the number of devices or a negative libusb error, so the result must be checked for
    // its sign before it is used as a count. A list obtained here goes back through
    // freeDeviceList.
    ssize_t getDeviceList(libusb_context* ctx, libusb_device*** list) override
    {
        return libusb_get_device_list(ctx, list);
    }
    // A non-zero unrefDevices also drops the reference the list holds on each device. A device
    // needed afterwards must be opened or passed to refDevice before this call.
    void freeDeviceList(libusb_device** list, int unrefDevices) override
    {
        libusb_free_device_list(list, unrefDevices);
    }
    int getDeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc) override
    {
        return libusb_get_device_descriptor(dev, desc);
    }
    uint8_t getBusNumber(libusb_device* dev) override { return libusb_get_bus_number(dev); }
    uint8_t getDeviceAddress(libusb_device* dev) override { return libusb_get_device_address(dev); }
    int open(libusb_device* dev, libusb_device_handle** handle) override { return libusb_open(dev, handle); }
    void close(libusb_device_handle* handle) override { libusb_close(handle); }
    libusb_device* getDevice(libusb_device_handle* handle) override { return libusb_get_device(handle); }
    int getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                 int length) override
    {
        return libusb_get_string_descriptor_ascii(handle, index, data, length);
    }
    // On success the caller owns the descriptor and must hand it to freeConfigDescriptor; on
    // failure there is nothing to free.
    int getConfigDescriptor(libusb_device* dev, uint8_t index, libusb_config_descriptor** config) override
    {
        return libusb_get_config_descriptor(dev, index, config);
    }
    void freeConfigDescriptor(libusb_config_descriptor* config) override { libusb_free_config_descriptor(config); }
    int claimInterface(libusb_device_handle* handle, int interfaceNumber) override
    {
        return libusb_claim_interface(handle, interfaceNumber);
    }
    int releaseInterface(libusb_device_handle* handle, int interfaceNumber) override
    {
        return libusb_release_interface(handle, interfaceNumber);
    }
    // The interface must already be claimed on this handle.
    int setInterfaceAltSetting(libusb_device_handle* handle, int interfaceNumber, int altSetting) override
    {
        return libusb_set_interface_alt_setting(handle, interfaceNumber, altSetting);
    }
    // The direction comes from the top bit of endpoint, so the same call reads or writes data. A
    // timed-out transfer may still have moved some bytes, so transferred matters even on an error;
    // a timeoutMs of 0 waits without limit.
    int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int timeoutMs) override
    {
        return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeoutMs);
    }
    void exit(libusb_context* ctx) override { libusb_exit(ctx); }
    int hasCapability(uint32_t capability) override { return libusb_has_capability(capability); }
    libusb_device* refDevice(libusb_device* dev) override { return libusb_ref_device(dev); }
    void unrefDevice(libusb_device* dev) override { libusb_unref_device(dev); }
    int getActiveConfigDescriptor(libusb_device* dev, libusb_config_descriptor** config) override
    {
        return libusb_get_active_config_descriptor(dev, config);
    }
    // The callback runs from within libusb's event handling, so events must be handled for later
    // arrivals and departures to be reported. userData must stay valid until the callback is
    // deregistered.
    int hotplugRegisterCallback(libusb_context* ctx, int events, int flags, int vendorId, int productId,
                                int deviceClass, libusb_hotplug_callback_fn callback, void* userData,
                                libusb_hotplug_callback_handle* callbackHandle) override
    {
        return libusb_hotplug_register_callback(ctx, events, flags, vendorId, productId, deviceClass, callback,
                                                userData, callbackHandle);
    }
    void hotplugDeregisterCallback(libusb_context* ctx, libusb_hotplug_callback_handle callbackHandle) override
    {
        libusb_hotplug_deregister_callback(ctx, callbackHandle);
    }
    int handleEventsTimeoutCompleted(libusb_context* ctx, struct timeval* tv, int* completed) override
    {
        return libusb_handle_events_timeout_completed(ctx, tv, completed);
    }
    // For control transfers the direction is the top bit of requestType, not an endpoint address.
    // The result is the number of data bytes moved or a negative error, so a short answer shows
    // only in the return value.
    int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                        uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs) override
    {
        return libusb_control_transfer(handle, requestType, request, value, index, data, length, timeoutMs);
    }
    int interruptTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                          int* transferred, unsigned int timeoutMs) override
    {
        return libusb_interrupt_transfer(handle, endpoint, data, length, transferred, timeoutMs);
    }
    libusb_transfer* allocTransfer(int isoPackets) override { return libusb_alloc_transfer(isoPackets); }
    void freeTransfer(libusb_transfer* transfer) override { libusb_free_transfer(transfer); }
    // Returns before the data has moved; the transfer and its buffer must stay alive until its
    // completion callback has run.
    int submitTransfer(libusb_transfer* transfer) override { return libusb_submit_transfer(transfer); }
    // Only asks for cancellation: the transfer is finished when its callback reports so, and must
    // not be freed before then.
    int cancelTransfer(libusb_transfer* transfer) override { return libusb_cancel_transfer(transfer); }
    int clearHalt(libusb_device_handle* handle, unsigned char endpoint) override
    {
        return libusb_clear_halt(handle, endpoint);
    }
    int kernelDriverActive(libusb_device_handle* handle, int interfaceNumber) override
    {
        return libusb_kernel_driver_active(handle, interfaceNumber);
    }
    int detachKernelDriver(libusb_device_handle* handle, int interfaceNumber) override
    {
        return libusb_detach_kernel_driver(handle, interfaceNumber);
    }
    int attachKernelDriver(libusb_device_handle* handle, int interfaceNumber) override
    {
        return libusb_attach_kernel_driver(handle, interfaceNumber);
    }
    int setAutoDetachKernelDriver(libusb_device_handle* handle, int enable) override
    {
        return libusb_set_auto_detach_kernel_driver(handle, enable);
    }
};

LibusbBackend g_libusb;
// Null stands for g_libusb, so the real library is used without any set-up call.
std::atomic<IUsbBackend*> g_backend{nullptr};

}  // namespace

IUsbBackend& usbBackend()
{
    // Loaded once into a local, so the pointer tested is the one dereferenced; with a second load,
    // a switch back to null in between could get past the test.
    IUsbBackend* backend = g_backend.load();
    return backend != nullptr ? *backend : g_libusb;
}

// Stores the bare pointer without taking ownership, so the backend must outlive its use through
// usbBackend(). Passing nullptr brings libusb back.
void setUsbBackend(IUsbBackend* backend)
{
    g_backend.store(backend);
}
