// Pass-through of the driver's libusb calls, and the switch to a test backend.
#include "usb_backend.h"

#include <atomic>

namespace {

// Forwards each USB call to the libusb function of the same purpose, so error codes and ownership
// rules are those of libusb. usbBackend() hands out this wrapper as long as no other object was
// installed through setUsbBackend(). The wrapper holds no state, so one shared instance serves all
// callers. Contexts, lists and handles must go back to the backend they came from.
class LibusbBackend : public IUsbBackend {
public:
    int init(libusb_context** ctx) override { return libusb_init(ctx); }
    ssize_t getDeviceList(libusb_context* ctx, libusb_device*** list) override
    {
        return libusb_get_device_list(ctx, list);
    }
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
    int setInterfaceAltSetting(libusb_device_handle* handle, int interfaceNumber, int altSetting) override
    {
        return libusb_set_interface_alt_setting(handle, interfaceNumber, altSetting);
    }
    int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                     int* transferred, unsigned int timeoutMs) override
    {
        return libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeoutMs);
    }
};

LibusbBackend g_libusb;
// Null stands for g_libusb. Being atomic covers the switch of the pointer, not the calls already
// running on the old backend.
std::atomic<IUsbBackend*> g_backend{nullptr};

}  // namespace

IUsbBackend& usbBackend()
{
    // Loaded once, so the pointer tested is the one used even if setUsbBackend() runs in between.
    IUsbBackend* backend = g_backend.load();
    return backend != nullptr ? *backend : g_libusb;
}

// The object must live until it is replaced here. usbContext() in the device search sees the
// changed pointer and makes a new context.
void setUsbBackend(IUsbBackend* backend)
{
    g_backend.store(backend);
}
