// The libusb calls of the scanner and printer programs, behind one replaceable object.
//
// Code calls libusb only through usbBackend(). By default that is a
// pass-through to libusb-1.0; tests install a scripted fake device bus with
// setUsbBackend(). Arguments and results are libusb's own. The seam is its
// own small library (kovrel_usb_backend, the one part of common/ that needs
// libusb): the scanner driver, the scanner application and the printer
// installer use the same one.
#pragma once

#include <libusb-1.0/libusb.h>

class IUsbBackend {
public:
    virtual ~IUsbBackend() {}
    virtual int init(libusb_context** ctx) = 0;
    virtual ssize_t getDeviceList(libusb_context* ctx, libusb_device*** list) = 0;
    virtual void freeDeviceList(libusb_device** list, int unrefDevices) = 0;
    virtual int getDeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc) = 0;
    virtual uint8_t getBusNumber(libusb_device* dev) = 0;
    virtual uint8_t getDeviceAddress(libusb_device* dev) = 0;
    virtual int open(libusb_device* dev, libusb_device_handle** handle) = 0;
    virtual void close(libusb_device_handle* handle) = 0;
    virtual libusb_device* getDevice(libusb_device_handle* handle) = 0;
    virtual int getStringDescriptorAscii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                         int length) = 0;
    virtual int getConfigDescriptor(libusb_device* dev, uint8_t index, libusb_config_descriptor** config) = 0;
    virtual void freeConfigDescriptor(libusb_config_descriptor* config) = 0;
    virtual int claimInterface(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int releaseInterface(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int setInterfaceAltSetting(libusb_device_handle* handle, int interfaceNumber, int altSetting) = 0;
    virtual int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                             int length, int* transferred, unsigned int timeoutMs) = 0;

    // Contexts, capabilities and references.
    virtual void exit(libusb_context* ctx) = 0;
    virtual int hasCapability(uint32_t capability) = 0;
    virtual libusb_device* refDevice(libusb_device* dev) = 0;
    virtual void unrefDevice(libusb_device* dev) = 0;
    virtual int getActiveConfigDescriptor(libusb_device* dev, libusb_config_descriptor** config) = 0;

    // Hot-plug: callbacks run from handleEventsTimeoutCompleted (with the
    // enumerate flag also from the registration, once per present device).
    virtual int hotplugRegisterCallback(libusb_context* ctx, int events, int flags, int vendorId, int productId,
                                        int deviceClass, libusb_hotplug_callback_fn callback, void* userData,
                                        libusb_hotplug_callback_handle* callbackHandle) = 0;
    virtual void hotplugDeregisterCallback(libusb_context* ctx, libusb_hotplug_callback_handle callbackHandle) = 0;
    // Runs pending hot-plug callbacks and completes asynchronous transfers;
    // waits at most tv for one when nothing is pending.
    virtual int handleEventsTimeoutCompleted(libusb_context* ctx, struct timeval* tv, int* completed) = 0;

    // Synchronous control and interrupt transfers.
    virtual int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                                uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs) = 0;
    virtual int interruptTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                  int length, int* transferred, unsigned int timeoutMs) = 0;

    // Asynchronous transfers (fill them with libusb's inline libusb_fill_*
    // helpers); their callbacks run from handleEventsTimeoutCompleted.
    virtual libusb_transfer* allocTransfer(int isoPackets) = 0;
    virtual void freeTransfer(libusb_transfer* transfer) = 0;
    virtual int submitTransfer(libusb_transfer* transfer) = 0;
    virtual int cancelTransfer(libusb_transfer* transfer) = 0;

    // Endpoint stalls and kernel drivers.
    virtual int clearHalt(libusb_device_handle* handle, unsigned char endpoint) = 0;
    virtual int kernelDriverActive(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int detachKernelDriver(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int attachKernelDriver(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int setAutoDetachKernelDriver(libusb_device_handle* handle, int enable) = 0;
};

// The backend in use (libusb unless a test installed another).
IUsbBackend& usbBackend();

// Installs backend (not owned); null restores libusb. Not for use while
// USB transfers run.
void setUsbBackend(IUsbBackend* backend);
