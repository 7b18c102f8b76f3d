// Installable options read from USB printers on the fake bus: the command
// channel over the bulk endpoints and the device information vendor request
// on endpoint 0, through the add thread.
#include <gtest/gtest.h>


#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "adddevice.h"
#include "FakeUsbTestSupport.h"
#include "ReadOutReport.h"
#include "fakeusb/FakeUsb.h"
#include "task_queue.h"
#include "usb.h"
#include "testing/Waits.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using kovrel_testing::FakeControlReply;
using kovrel_testing::FakeUsb;
using kovrel_testing::FakeUsbDevice;
using Options = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Runs the USB read-out against a simulated bus and compares the options it reports. A test adds a
// device, prepares bulk packets or a control reply, and calls readOut with a model, product id and
// serial number; the model decides which way of reading is exercised. The bus, the task queue and
// the context manager are set up once and shared, so devices get distinct addresses and serial
// numbers within a test, and TearDown releases them.
constexpr uint16_t kVendor = 0x7D5C;
constexpr uint8_t kBulkIn = 0x82;

// The bus lives as long as the process: the shared context manager gives
// its context back to it at exit.
FakeUsb* g_bus = nullptr;

class UsbEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The bus has to exist before the context manager below, whose context belongs to it.
        g_bus = new FakeUsb;
        // Deadlines and pauses shortened a hundredfold for the whole run: the
        // task queue's dispatcher reads the clock as long as it runs.
        new ShortClock(100);
        // Started after the clock object above, so the dispatcher does not begin with full-length
        // deadlines.
        task_queue::Instance()->tq_start(5);
        usb_context_manager::Instance();
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new UsbEnvironment);

// Builds a 16-byte reply header with code and result stored high byte first. replyHeader(0xFF95,
// 1, 0x00, 0x32) gives 00 AC FF 95 00 01 00 32 and eight zero bytes. Bytes 6 and 7 are passed
// separately because the option bits they carry are read low byte first, here as 0x3200.
std::vector<uint8_t> replyHeader(unsigned code, unsigned result, uint8_t b6, uint8_t b7)
{
    std::vector<uint8_t> h(16, 0);
    h[1] = 0xAC;
    h[2] = static_cast<uint8_t>(code >> 8);
    h[3] = static_cast<uint8_t>(code);
    h[4] = static_cast<uint8_t>(result >> 8);
    h[5] = static_cast<uint8_t>(result);
    h[6] = b6;
    h[7] = b7;
    return h;
}

// Makes a zero-filled block with single bytes set from offset and value pairs. Offsets are not
// checked, so each must be below size.
std::vector<uint8_t> block(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> bytes)
{
    std::vector<uint8_t> b(size, 0);
    for (const auto& byte : bytes)
        b[byte.first] = byte.second;
    return b;
}

using Report = discovery_testing::ReadOutReport;

class UsbReadOut : public ::testing::Test {
protected:
    // A printer of the maker with a printer interface and its serial number.
    FakeUsbDevice& add(uint16_t pid, uint8_t address, const std::string& serial)
    {
        FakeUsbDevice& dev = g_bus->addDevice(kVendor, pid, 1, address);
        discovery_testing::setSerial(dev, serial);
        dev.interfaces.push_back(kovrel_testing::printerInterface(0));
        // Remembered for TearDown, so a test does not release its devices itself.
        m_devices.push_back(&dev);
        return dev;
    }
    // The answer of the device information vendor request with bRequest request.
    static void answerVendorRequest(FakeUsbDevice& dev, int request, std::vector<uint8_t> data, bool silent = false)
    {
        FakeControlReply r;
        // In a USB request type, 0xC1 combines device to host (0x80), vendor request (0x40) and
        // interface as recipient (0x01).
        r.requestType = 0xC1;
        r.request = request;
        r.value = 0;
        r.index = 0;
        r.data = std::move(data);
        r.silent = silent;
        dev.controlReplies.push_back(r);
    }
    // Reads out one USB record and checks the signal order for every caller, failing read-outs
    // included: "complete" once, then "close" once. The record's address field carries the serial
    // number here, and pid is hexadecimal text without a prefix, such as "247" for 0x0247.
    Report readOut(const QString& model, const QString& pid, const QString& serial)
    {
        AddData r;
        r.printerName = QStringLiteral("Q");
        r.description = model;
        r.address = serial;
        r.productId = pid;
        r.connectType = 0;
        r.count = 1;
        const Report report = discovery_testing::readOutRecord(r);
        EXPECT_EQ(report.order, (std::vector<std::string>{"complete", "close"}));
        return report;
    }
    void TearDown() override { discovery_testing::releaseDevices(*g_bus, m_devices); }
    LogCapture log;
    std::vector<FakeUsbDevice*> m_devices;
};

TEST_F(UsbReadOut, CommandChannelOverBulk)
{
    struct Case {
        std::vector<uint8_t> header;
        Options options;
    };
    // Only the first header yields options: its bits are 0x3200. The others each change one thing:
    // result 0, the two option bytes swapped (0x0032), and a code other than the requested 0xFF95.
    const Case cases[] = {
        {replyHeader(0xFF95, 1, 0x00, 0x32), {"MultipurposeFeeder=Installed", "OptTray3=Installed", "OptTray2=Installed"}},
        {replyHeader(0xFF95, 0, 0x00, 0x32), {}},
        {replyHeader(0xFF95, 1, 0x32, 0x00), {}},
        {replyHeader(0xFFA1, 1, 0x00, 0x32), {}},
    };
    uint8_t address = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(address);
        FakeUsbDevice& dev = add(0x0247, address, "ACL" + std::to_string(address));
        ++address;
        // Left over from an earlier job: read and dropped before the request.
        g_bus->queueInPacket(dev, kBulkIn, std::vector<uint8_t>(512, 0x55));
        // This stale packet is itself a well-formed reply, with bits 0x0200, so mistaking it for
        // the answer can show up in the options.
        g_bus->queueInPacket(dev, kBulkIn, replyHeader(0xFF95, 1, 0x00, 0x02));
        // The reply header comes once the request went out.
        FakeUsbDevice* devp = &dev;
        const std::vector<uint8_t> header = c.header;
        bool queued = false;
        // Queues the answer once, when all 59 request bytes have arrived; queued earlier, it would
        // be dropped with the leftovers. The hook refers to the local variable queued, so it is
        // cleared after the read-out, before that variable goes out of scope.
        dev.beforeTransfer = [devp, header, &queued]() {
            if (!queued && devp->outData.size() >= 59) {
                queued = true;
                g_bus->queueInPacket(*devp, kBulkIn, header);
            }
        };
        const Report report = readOut(QStringLiteral("Kovrel RX6120DN"), QStringLiteral("247"),
                                      QString::fromStdString(dev.serial));
        dev.beforeTransfer = nullptr;
        EXPECT_EQ(report.options, c.options);
        EXPECT_TRUE(queued);
        ASSERT_EQ(dev.outData.size(), 59u) << "one request frame";
        // The 16-byte command block starts at 34, after the 9-byte exit sequence and the 25-byte
        // language line; another 9-byte exit sequence completes the 59.
        EXPECT_EQ(std::vector<uint8_t>(dev.outData.begin() + 34, dev.outData.begin() + 50),
                  (std::vector<uint8_t>{0x00, 0xAC, 0xFF, 0x95, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_F(UsbReadOut, VendorRequestBlocks)
{
    struct Case {
        const char* model;
        const char* pid;
        int request;
        std::vector<uint8_t> data;
        Options options;
    };
    // Byte 173 holds the finisher and byte 174 the tray bits, so a 100-byte block ends before
    // both. Byte 168 is the tray count: 4 gives two optional trays, 3 gives one and 5 gives none.
    // The 172-byte block is short but still contains byte 168.
    const Case cases[] = {
        {"Kovrel RM6210DN", "265", 0, block(188, {{173, 2}, {174, 0x3C}}),
         {"OutputFinisher=Installed", "OptTray3=Installed", "OptTray4=Installed", "Externallctin=Installed",
          "Externallctout=Installed"}},
        {"Kovrel RM6210DN", "265", 0, block(188, {{173, 3}, {174, 0x03}}), {}},
        {"Kovrel RM6210DN", "265", 0, block(100, {{99, 0xFF}}), {}},  // too short for both fields
        {"Kovrel RV8320DN", "258", 1, block(196, {{168, 4}}), {"OptTray1=Installed", "OptTray2=Installed"}},
        {"Kovrel RV8320DN", "258", 1, block(196, {{168, 5}}), {}},
        {"Kovrel QZ5284DN", "273", 1, block(172, {{168, 3}}), {"OptTray1=Installed"}},
        {"Kovrel T6047 series", "292", 0, block(396, {{279, 0x40}}), {"OptTray1=Installed"}},
        {"Kovrel T6047 series", "292", 0, block(396, {{279, 0x60}}), {}},
    };
    uint8_t address = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(address));
        // The same text serves as the device's id and the record's: "265" becomes 0x0265 here.
        FakeUsbDevice& dev = add(static_cast<uint16_t>(std::stoi(c.pid, nullptr, 16)), address,
                                 "VR" + std::to_string(address));
        ++address;
        answerVendorRequest(dev, c.request, c.data);
        const Report report = readOut(QString::fromLatin1(c.model), QString::fromLatin1(c.pid),
                                      QString::fromStdString(dev.serial));
        EXPECT_EQ(report.options, c.options);
        // Without this flag, a read-out that sent no vendor request would pass, because the checks
        // in the loop would not run.
        bool asked = false;
        for (const auto& control : g_bus->controls()) {
            if (control.requestType == 0xC1) {
                asked = true;
                EXPECT_EQ(control.request, c.request);
                EXPECT_EQ(control.length, 1024);
            }
        }
        EXPECT_TRUE(asked);
        // The list of transfers belongs to the shared bus. Left in place, a request 0 from one
        // case would fail the comparison in a later case that expects 1.
        g_bus->clearTransfers();
    }
}

TEST_F(UsbReadOut, FailuresGiveAnEmptyList)
{
    FakeUsbDevice& quiet = add(0x0265, 50, "QUIET");
    // The reply matches the request but is marked silent, so the device is found and opened, and
    // the failure comes from the transfer itself.
    answerVendorRequest(quiet, 0, {}, true);
    // No packet is queued for this device, so the request can go out but no header comes back.
    FakeUsbDevice& bulk = add(0x0247, 51, "BULK");
    (void)bulk;
    struct Case {
        const char* model;
        const char* pid;
        const char* serial;
        const char* logged;
    };
    // No device has the serial number "OTHER", although products 0x0265 and 0x0247 are on the bus,
    // so a match on product id alone would not produce these start errors.
    const Case cases[] = {
        {"Kovrel RX6120DN", "247", "OTHER", "usb_bulk start error"},  // serial number differs
        {"Kovrel RM6210DN", "265", "OTHER", "usb_control interface start error"},
        {"Kovrel T6047 series", "292", "OTHER", "usb_control interface start error"},
        {"Kovrel RM6210DN", "265", "QUIET", "usb_control interface_transfer data is null"},  // never answers
        {"Kovrel RX6120DN", "247", "BULK", "usb_bulk read error"},                          // no reply header
        {"Kovrel RX6147QN", "235", "BULK", "method----->"},                                  // no method
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.serial);
        log.clear();
        kovrel_testing::RunnableTime timer;
        const Report report =
            readOut(QString::fromLatin1(c.model), QString::fromLatin1(c.pid), QString::fromLatin1(c.serial));
        EXPECT_TRUE(report.options.empty());
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_LT(timer.runnableMs(), kovrel_testing::scaledMs(30000));
    }
    // The second attempt of "method_6".
    log.clear();
    readOut(QStringLiteral("Kovrel T6047 series"), QStringLiteral("292"), QStringLiteral("OTHER"));
    // The table above only checks that the message occurs; the count shows that a failed first
    // start is followed by another try. The log is cleared before this read-out so that the
    // table's own lines are not counted.
    EXPECT_EQ(log.count("usb_control interface start error"), 2u);
}

}  // namespace
