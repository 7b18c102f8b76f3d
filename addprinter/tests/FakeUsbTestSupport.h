// Pieces the tests on the fake USB bus share: string descriptors, the serial
// number a device reports, and the check that a test left the bus clean.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakeusb/FakeUsb.h"
#include "testing/Waits.h"

namespace discovery_testing {

// A USB string descriptor of the text.
inline std::vector<uint8_t> stringDescriptor(const std::string& text)
{
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size()), LIBUSB_DT_STRING};
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// Gives the device its serial number, in string descriptor 3 as these devices hold it.
inline void setSerial(kovrel_testing::FakeUsbDevice& dev, const std::string& serial)
{
    dev.serial = serial;
    kovrel_testing::FakeControlReply reply;
    reply.requestType = LIBUSB_ENDPOINT_IN;
    reply.request = LIBUSB_REQUEST_GET_DESCRIPTOR;
    reply.value = 0x0303;
    reply.index = 0x0409;
    reply.data = stringDescriptor(serial);
    dev.controlReplies.push_back(reply);
}

// Takes a test's devices off the bus and checks that every handle was
// closed (a reply given up on still closes its handle once the transfer
// ends) and that the bus saw no misuse.
inline void releaseDevices(kovrel_testing::FakeUsb& bus, const std::vector<kovrel_testing::FakeUsbDevice*>& devices)
{
    for (kovrel_testing::FakeUsbDevice* dev : devices) {
        if (dev->attached)
            bus.unplug(*dev);
    }
    EXPECT_TRUE(bus.waitEventsHandled(5000));
    for (kovrel_testing::FakeUsbDevice* dev : devices) {
        EXPECT_TRUE(kovrel_testing::waitForState("every handle of the test closed",
                                                 [dev] { return dev->openHandles == 0; }, 10000, 1));
    }
    EXPECT_TRUE(bus.misuses().empty());
    bus.clearTransfers();
}

}  // namespace discovery_testing
