// The few libusb calls of the driver, behind one replaceable object.
//
// The driver calls libusb only through usbBackend(). By default that is a
// pass-through to libusb-1.0; tests install a scripted fake device bus with
// setUsbBackend(). Arguments and results are libusb's own.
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
};

// The backend in use (libusb unless a test installed another).
IUsbBackend& usbBackend();

// Installs backend (not owned); null restores libusb. Not for use while
// USB transfers run.
void setUsbBackend(IUsbBackend* backend);
