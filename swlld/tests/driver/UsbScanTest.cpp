// Whole scans over the USB transport: a fake USB device whose bulk endpoints lead to the simulator.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "CUSBStream.h"
#include "lldscan/ScanTestSupport.h"
#include "fakeusb/FakeUsb.h"

namespace {

using scan_test::djpeg;
using scan_test::jpegPage;
using scan_test::plainParameters;
using scan_test::readScan;
using scan_test::ScanRun;
using scansim::Scenario;

// Runs complete scans through the USB path of the driver, with a socket pair in place of the
// cable. The simulator holds one end and the fake device's bulk endpoints lead to the other, so
// scan commands and page data cross the fake bus. plug builds both sides and returns the record
// that lld_open_device needs. The fixture keeps the simulator and the bridge descriptor, and they
// must be released before plug is called again.
class UsbScan : public ::testing::Test {
protected:
    // A scanner on bus 3 at the address, whose endpoints lead to a simulator.
    tagDevice plug(UINT8 platform, UINT16 pid, UINT8 address, const Scenario& scenario)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        sim.reset(new scansim::ScanSim(scan_test::dialectOf(platform), scenario));
        sim->adopt(fds[0]);
        bridge = fds[1];
        auto& dev = usb.addDevice(0x7D5C, pid, 3, address);
        dev.product = "Scanner Product";
        dev.interfaces.push_back(kovrel_testing::scannerInterface());
        dev.bridgeFd = bridge;
        tagDevice record;
        memset(&record, 0, sizeof record);
        snprintf(record.address, sizeof record.address, "usb:003:%03d", address);
        record.vid = 0x7D5C;
        record.pid = pid;
        record.connection = LLD_CONNECTION_USB;
        record.platform = platform;
        return record;
    }
    void TearDown() override
    {
        // Also serves a test that an ASSERT ended early. The descriptor is closed here just when
        // bridge is not -1, so a case that has already closed it is not closed twice.
        if (sim)
            sim->stop();
        if (bridge >= 0)
            ::close(bridge);
    }

    // Members are destroyed in reverse order, so the private root and the scaled clock outlive the
    // simulator and the fake bus.
    driver_test::PrivateRoot root;
    driver_test::ScaledClock clock{50};
    kovrel_testing::FakeUsb usb;
    std::unique_ptr<scansim::ScanSim> sim;
    int bridge = -1;
};

TEST_F(UsbScan, BothDialectsScanOverTheBulkEndpointsUnderTheUsbLock)
{
    struct Case {
        UINT8 platform;
        UINT16 pid;
        UINT8 address;
        uint32_t width, height;
        int dpi;
    } cases[] = {{11, 0xA101, 12, 600, 900, 300}, {1, 0x1001, 13, 320, 240, 300}};
    // The devices of earlier cases are not removed from the fake bus, so each case has its own
    // address, 12 and then 13.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.platform));
        Scenario s;
        s.pages = {jpegPage(c.width, c.height, 1), jpegPage(c.width, c.height, 2)};
        tagDevice record = plug(c.platform, c.pid, c.address, s);
        DeviceHandle handle = nullptr;
        ASSERT_EQ(lld_open_device(&record, &handle), 0);
        EXPECT_STREQ(record.name, "Scanner Product") << "the product string names the device";
        const std::string lock = CUSBStream::LockFileName(3, c.address);
        struct stat st;
        EXPECT_EQ(stat(lock.c_str(), &st), 0) << "the USB lock is held";
        tagScanParameter p = plainParameters(1, 4, c.dpi, c.width, c.height);
        ASSERT_EQ(lld_set_scan_param(handle, &p), 0);
        ASSERT_EQ(lld_start_scan(handle), 0);
        ScanRun run = readScan(handle);
        ASSERT_TRUE(run.scanEnded) << run.finalCode;
        ASSERT_EQ(run.pages.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(run.pages[i].data == djpeg(s.pages[i].jpeg).pixels) << "page " << i + 1;
        EXPECT_EQ(lld_close_device(handle), 0);
        for (const kovrel_testing::FakeTransfer& t : usb.transfers()) {
            // Bit 0x80 of an endpoint address marks the device-to-host direction, so the limit is
            // checked for reads and not for writes.
            if (t.endpoint & 0x80) {
                EXPECT_LE(t.requested, 16384) << "reads come in pieces of 16 KiB at most";
            }
        }
        sim->stop();
        ::close(bridge);
        // Tells TearDown that this descriptor is gone; its number could by then belong to another
        // file.
        bridge = -1;
        // The transfer log covers the whole bus, so it is emptied to let the next case check its
        // own reads.
        usb.clearTransfers();
    }
}

}  // namespace
