// The fake USB bus answers like libusb: descriptors, strings, configuration and bulk data.
#include <gtest/gtest.h>

#include "fakeusb/FakeUsb.h"

using namespace kovrel_testing;

TEST(FakeUsb, DescribesDevicesAndMovesBulkData)
{
    FakeUsb fake;
    FakeUsbDevice& dev = fake.addDevice(0x7D5C, 0xA101, 3, 12);
    dev.product = "RV5120LQ";
    dev.serial = "SN1";
    dev.interfaces.push_back(scannerInterface(1));
    ASSERT_EQ(&usbBackend(), &fake);

    libusb_device** list = nullptr;
    ASSERT_EQ(fake.getDeviceList(nullptr, &list), 1);
    libusb_device_descriptor desc;
    ASSERT_EQ(fake.getDeviceDescriptor(list[0], &desc), LIBUSB_SUCCESS);
    EXPECT_EQ(desc.idProduct, 0xA101);
    EXPECT_EQ(fake.getBusNumber(list[0]), 3);

    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(fake.open(list[0], &handle), LIBUSB_SUCCESS);
    unsigned char text[64];
    EXPECT_EQ(fake.getStringDescriptorAscii(handle, desc.iSerialNumber, text, sizeof text), 3);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "SN1");

    libusb_config_descriptor* cfg = nullptr;
    ASSERT_EQ(fake.getConfigDescriptor(list[0], 0, &cfg), LIBUSB_SUCCESS);
    ASSERT_EQ(cfg->bNumInterfaces, 1);
    EXPECT_EQ(cfg->interface[0].altsetting[0].bInterfaceNumber, 1);
    EXPECT_EQ(cfg->interface[0].altsetting[0].bNumEndpoints, 2);
    ASSERT_GT(fake.getStringDescriptorAscii(handle, cfg->interface[0].altsetting[0].iInterface, text, sizeof text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Scanner Data");
    fake.freeConfigDescriptor(cfg);

    unsigned char probe[1];
    int none = 0;
    EXPECT_EQ(fake.bulkTransfer(handle, 0x81, probe, 1, &none, 100), LIBUSB_ERROR_NOT_FOUND)
        << "no data moves before the interface is claimed";
    ASSERT_EQ(fake.claimInterface(handle, 1), LIBUSB_SUCCESS);
    dev.maxPerTransfer = 3;
    fake.queueIn(dev, {1, 2, 3, 4, 5});
    unsigned char buf[8];
    int got = 0;
    EXPECT_EQ(fake.bulkTransfer(handle, 0x81, buf, 8, &got, 100), LIBUSB_SUCCESS);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(fake.bulkTransfer(handle, 0x81, buf, 8, &got, 100), LIBUSB_SUCCESS);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(fake.bulkTransfer(handle, 0x81, buf, 8, &got, 100), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(fake.bulkTransfer(handle, 0x02, buf, 4, &got, 100), LIBUSB_SUCCESS);
    EXPECT_EQ(fake.written(dev).size(), 4u);
    EXPECT_EQ(fake.transfers().size(), 5u);

    dev.unplugged = true;
    EXPECT_EQ(fake.bulkTransfer(handle, 0x81, buf, 8, &got, 100), LIBUSB_ERROR_NO_DEVICE);
    fake.close(handle);
    fake.freeDeviceList(list, 1);
}
