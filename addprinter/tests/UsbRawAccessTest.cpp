// The blocking interface to one printer (open by serial number, bulk and control requests) on the fake USB bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "fakeusb/FakeUsb.h"
#include "usbdiscovery.h"

using discovery_testing::LogCapture;
using kovrel_testing::FakeAltSetting;
using kovrel_testing::FakeInterface;
using kovrel_testing::FakeUsb;
using kovrel_testing::FakeUsbDevice;

namespace {

// The devices here share this vendor id, so they have to be told apart by serial number or
// address.
constexpr uint16_t kVendor = 0x7D5C;

// A printer whose data interface (number 1, named so that its string index
// is 5) has bulk OUT 0x03 and IN 0x84; interface 0 is a status interface.
FakeUsbDevice& addPrinter(FakeUsb& bus, uint8_t address, const std::string& serial)
{
    FakeUsbDevice& dev = bus.addDevice(kVendor, 0x0E01, 1, address);
    dev.product = "KV-P3300DN";
    dev.manufacturer = "Kovrel";
    dev.serial = serial;
    FakeInterface status;
    status.number = 0;
    FakeAltSetting statusAlt;
    statusAlt.name = "Status";
    // Endpoint address 0x85 is number 5 with the IN bit 0x80 set, and type 3 is interrupt; the
    // data interface below uses type 2, bulk.
    statusAlt.endpoints = {{0x85, 3}};
    status.alts.push_back(statusAlt);
    FakeInterface data;
    data.number = 1;
    FakeAltSetting dataAlt;
    dataAlt.name = "Printer";
    dataAlt.interfaceClass = 7;
    dataAlt.interfaceSubClass = 1;
    dataAlt.interfaceProtocol = 2;
    dataAlt.endpoints = {{0x03, 2}, {0x84, 2}};
    data.alts.push_back(dataAlt);
    // The status interface comes first, so code that simply took the first interface would claim
    // number 0 and fail the tests.
    dev.interfaces = {status, data};
    return dev;
}

uint8_t addressOf(libusb_device_handle* handle)
{
    return usbBackend().getDeviceAddress(usbBackend().getDevice(handle));
}

}  // namespace

TEST(UsbRawAccess, OpenFindsTheSerialAsAWholeValue)
{
    FakeUsb bus;
    // This serial is the beginning of the other one, so a comparison of beginnings alone could
    // open the wrong printer.
    FakeUsbDevice& prefix = addPrinter(bus, 2, "AB1");
    FakeUsbDevice& wanted = addPrinter(bus, 3, "AB12CD");
    bus.addDevice(kVendor, 0x0E02, 1, 4);  // no serial number: passed over
    struct Case {
        const char* text;
        int address;  // 0: nothing opened
    };
    // The text may be a URI or a bare serial, and case is ignored. "AB12" contains AB1 and is
    // contained in AB12CD, yet equals neither; "XAB12CDX" contains a whole serial, but with other
    // letters around it.
    const Case cases[] = {
        {"usb://Kovrel/KV-P3300DN?serial=AB12CD&interface=1", 3},
        {"AB12CD", 3},
        {"ab12cd", 3},
        {"usb://Kovrel/KV-P3300DN?serial=AB1", 2},
        {"usb://Kovrel/KV-P3300DN?serial=AB12", 0},
        {"XAB12CDX", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        // These are globals, so they are cleared to keep one case's endpoints from passing as the
        // next one's.
        m_nUSBEndPointRead = 0;
        m_nUSBEndPointWrite = 0;
        libusb_device_handle* handle = open_usb_device(c.text);
        if (c.address == 0) {
            EXPECT_EQ(handle, nullptr);
            EXPECT_TRUE(log.contains("error:liusb"));
        } else {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(addressOf(handle), c.address);
            EXPECT_EQ(m_nUSBEndPointRead, 0x84);
            EXPECT_EQ(m_nUSBEndPointWrite, 0x03);
            FakeUsbDevice& opened = c.address == 3 ? wanted : prefix;
            EXPECT_EQ(opened.claimed.back(), 1);
            close_usb_device(handle);
        }
        // Holds for both outcomes: closing gives back the context and handle that opening made,
        // and a failed open cleans up after itself.
        EXPECT_EQ(bus.openContexts(), 0);
        EXPECT_EQ(prefix.openHandles + wanted.openHandles, 0);
    }
    EXPECT_TRUE(bus.misuses().empty());
}

TEST(UsbRawAccess, OpenGivesAHandleOnlyWithItsInterfaceClaimed)
{
    FakeUsb bus;
    FakeUsbDevice& held = addPrinter(bus, 2, "HELD");
    held.kernelDriver = {1};
    FakeUsbDevice& busy = addPrinter(bus, 3, "BUSY");
    // The claim keeps failing here, and as no kernel driver is attached the detach fails as well.
    busy.claimFailures = 5;
    FakeUsbDevice& plain = bus.addDevice(kVendor, 0x0E03, 1, 4);
    plain.serial = "PLAIN";
    plain.interfaces.push_back(kovrel_testing::printerInterface(0));

    // A kernel driver holds the interface: it is detached, and the claim made again.
    libusb_device_handle* handle = open_usb_device("HELD");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(held.detached, std::vector<int>{1});
    EXPECT_EQ(held.claimed, std::vector<int>{1});
    close_usb_device(handle);

    // Another program holds it: no handle.
    LogCapture log;
    EXPECT_EQ(open_usb_device("BUSY"), nullptr);
    EXPECT_TRUE(log.contains("libusb_detach_kernel_driver failed:"));
    // The device had to be opened to read its serial, so that handle must be closed again when the
    // claim fails.
    EXPECT_EQ(busy.openHandles, 0);

    // No interface with the asked string: nothing to claim, no handle.
    EXPECT_EQ(open_usb_device("PLAIN"), nullptr);
    EXPECT_EQ(plain.openHandles, 0);
    EXPECT_EQ(bus.openContexts(), 0);
}

TEST(UsbRawAccess, BulkAndControlRequests)
{
    FakeUsb bus;
    FakeUsbDevice& dev = addPrinter(bus, 2, "IO1");
    kovrel_testing::FakeControlReply info;
    // 0xC1 combines device to host (0x80), vendor request (0x40) and interface as recipient
    // (0x01).
    info.requestType = 0xC1;
    info.request = 1;
    info.data = {4, 3, 2, 1};
    dev.controlReplies.push_back(info);
    libusb_device_handle* handle = open_usb_device("IO1");
    ASSERT_NE(handle, nullptr);

    unsigned char out[] = {'p', 'i', 'n', 'g'};
    int transferred = -1;
    EXPECT_TRUE(deviceWrite(out, 4, &transferred, handle));
    EXPECT_EQ(bus.written(dev), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));

    bus.queueInPacket(dev, 0x84, {9, 8, 7});
    unsigned char in[16] = {0};
    EXPECT_TRUE(deviceRead(in, 16, &transferred, handle));
    // A packet shorter than the buffer ends the read successfully; the count tells how much of it
    // is valid.
    EXPECT_EQ(transferred, 3);
    EXPECT_FALSE(deviceRead(in, 16, &transferred, handle));  // nothing left
    // The failed read sets the count to 0 and does not leave the 3 of the read before.
    EXPECT_EQ(transferred, 0);

    unsigned char reply[8] = {0};
    transferred = -1;
    EXPECT_TRUE(send_request_to_usb_device(handle, 0xC1, 1, reply, 8, &transferred));
    EXPECT_EQ(transferred, 4);
    EXPECT_EQ(reply[0], 4);
    EXPECT_FALSE(send_request_to_usb_device(handle, 0xC1, 9, reply, 8, &transferred));  // stalls
    EXPECT_EQ(transferred, 0);
    // Without a handle the call returns before it touches the count, unlike the stalled request
    // above, which sets it to 0.
    transferred = 77;
    EXPECT_FALSE(send_request_to_usb_device(nullptr, 0xC1, 1, reply, 8, &transferred));
    EXPECT_EQ(transferred, 77);
    close_usb_device(handle);
}

TEST(UsbRawAccess, ClearingRemainingDataIsBounded)
{
    FakeUsb bus;
    FakeUsbDevice& dev = addPrinter(bus, 2, "DRAIN");
    libusb_device_handle* handle = open_usb_device("DRAIN");
    ASSERT_NE(handle, nullptr);

    for (int i = 0; i < 3; ++i)
        bus.queueInPacket(dev, 0x84, std::vector<uint8_t>(100, 1));
    // Forgets the transfers made so far, so that the count below covers the draining alone.
    bus.clearTransfers();
    deviceClearRemainData(handle);
    EXPECT_EQ(bus.transfers().size(), 4u);  // three packets, then an empty read
    EXPECT_EQ(bus.transfers().back().transferred, 0);

    // A device that keeps sending is drained only so far.
    dev.beforeTransfer = [&bus, &dev] { bus.queueInPacket(dev, 0x84, {1}); };
    bus.clearTransfers();
    LogCapture log;
    deviceClearRemainData(handle);
    EXPECT_EQ(bus.transfers().size(), 1024u);
    EXPECT_TRUE(log.contains("given up after"));
    dev.beforeTransfer = nullptr;
    close_usb_device(handle);
}

TEST(UsbRawAccess, PrinterInterfaceIndex)
{
    FakeUsb bus;
    FakeUsbDevice& dev = bus.addDevice(kVendor, 0x0E04, 1, 2);
    dev.interfaces.push_back(kovrel_testing::scannerInterface(0));
    FakeInterface uni = kovrel_testing::printerInterface(1);
    // Protocol 1 is the unidirectional printer interface, which is passed over in favour of the
    // bidirectional one.
    uni.alts[0].interfaceProtocol = 1;
    dev.interfaces.push_back(uni);
    dev.interfaces.push_back(kovrel_testing::printerInterface(2));
    FakeInterface noEndpoints = kovrel_testing::printerInterface(3);
    // Has the right class but nothing to transfer data with. With the scanner at 0 and the
    // unidirectional one at 1, only index 2 qualifies.
    noEndpoints.alts[0].endpoints.clear();
    dev.interfaces.push_back(noEndpoints);
    FakeUsbDevice& scanner = bus.addDevice(kVendor, 0x0E05, 1, 3);
    scanner.interfaces.push_back(kovrel_testing::scannerInterface(0));

    libusb_context* ctx = nullptr;
    ASSERT_EQ(usbBackend().init(&ctx), LIBUSB_SUCCESS);
    libusb_device** list = nullptr;
    ASSERT_EQ(usbBackend().getDeviceList(ctx, &list), 2);
    libusb_device_descriptor desc;
    usbBackend().getDeviceDescriptor(list[0], &desc);
    // A value that is no possible index, so that it shows whether the call wrote to index.
    int index = -7;
    EXPECT_EQ(getUsbDevInterface(list[0], &desc, index), 0);
    EXPECT_EQ(index, 2);
    usbBackend().getDeviceDescriptor(list[1], &desc);
    index = -7;
    // The return value is 0 even when no printer interface is found; only the unchanged index
    // tells the caller so.
    EXPECT_EQ(getUsbDevInterface(list[1], &desc, index), 0);
    EXPECT_EQ(index, -7);
    // The list belongs to the context, so it is freed before the context is closed.
    usbBackend().freeDeviceList(list, 1);
    usbBackend().exit(ctx);
}
