// A scripted fake USB bus that the driver's libusb seam can be pointed at.
//
// Tests describe devices (ids, bus and address, strings, interfaces and
// bulk endpoints), queue the bytes a device sends on its IN endpoint, and
// inject faults (open failures, busy interfaces, serial read time-outs,
// unplugging). Every bulk transfer and every byte written is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb_backend.h"

namespace kovrel_testing {

struct FakeEndpoint {
    uint8_t address;     // bit 7 set: IN
    uint8_t attributes;  // 2: bulk
};

struct FakeAltSetting {
    std::string name;  // interface string ("" for none)
    std::vector<FakeEndpoint> endpoints;
};

struct FakeInterface {
    uint8_t number = 0;
    std::vector<FakeAltSetting> alts;
};

struct FakeUsbDevice {
    uint8_t bus = 1;
    uint8_t address = 1;
    uint16_t vid = 0;
    uint16_t pid = 0;
    std::string product;
    std::string serial;  // empty: the device has no serial-number string
    std::vector<FakeInterface> interfaces;

    // Faults.
    bool descriptorFails = false;
    bool openFails = false;
    int claimFailures = 0;        // the first n claims fail with LIBUSB_ERROR_BUSY
    int serialTimeouts = 0;       // the first n serial reads time out
    int unplugAfterInTransfers = -1;  // after n IN transfers the device is gone
    bool unplugged = false;

    // Data the device sends on its IN endpoint, and the most one transfer brings.
    std::deque<uint8_t> inData;
    size_t maxPerTransfer = SIZE_MAX;
    // A connected stream socket that plays the device instead (for example
    // the scanner simulator's end of a socket pair): OUT transfers are sent
    // to it, IN transfers wait up to their time-out for its bytes; -1: none.
    int bridgeFd = -1;
    // Everything written to the OUT endpoint.
    std::vector<uint8_t> outData;

    // State the driver left.
    int openHandles = 0;
    std::vector<int> claimed;
    std::vector<int> released;
    std::vector<std::pair<int, int>> altSettingsSet;  // (interface, alt)
};

// A scanner interface named "Scanner Data" with bulk IN 0x81 and OUT 0x02.
FakeInterface scannerInterface(uint8_t number = 0, const std::string& name = "Scanner Data");

struct FakeTransfer {
    int bus;
    int address;
    uint8_t endpoint;
    int requested;
    int transferred;
    unsigned timeoutMs;
    int result;
};

class FakeUsb : public IUsbBackend {
public:
    // Installs itself as the driver's USB backend; the destructor restores libusb.
    FakeUsb();
    ~FakeUsb() override;
    FakeUsb(const FakeUsb&) = delete;
    FakeUsb& operator=(const FakeUsb&) = delete;

    // Adds a device at the end of the bus list; the reference stays valid.
    FakeUsbDevice& addDevice(uint16_t vid, uint16_t pid, uint8_t bus, uint8_t address);
    FakeUsbDevice& device(size_t index);

    // Queues bytes on a device's IN endpoint.
    void queueIn(FakeUsbDevice& dev, const std::vector<uint8_t>& bytes);
    std::vector<FakeTransfer> transfers() const;
    void clearTransfers();
    std::vector<uint8_t> written(FakeUsbDevice& dev) const;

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

private:
    struct Handle;
    FakeUsbDevice* fromDevice(libusb_device* dev) const;
    FakeUsbDevice* fromHandle(libusb_device_handle* handle) const;
    // Runs `step` on the device behind an open handle, under the lock;
    // LIBUSB_ERROR_NO_DEVICE when the handle leads to none.
    template <typename Step>
    int onOpenDevice(libusb_device_handle* handle, Step step);
    std::vector<std::string> strings(const FakeUsbDevice& dev) const;
    uint8_t stringIndex(const FakeUsbDevice& dev, const std::string& text) const;

    mutable std::recursive_mutex m_mutex;
    std::deque<std::unique_ptr<FakeUsbDevice>> m_devices;
    std::vector<std::unique_ptr<Handle>> m_handles;
    std::vector<FakeTransfer> m_transfers;
};

}  // namespace kovrel_testing
