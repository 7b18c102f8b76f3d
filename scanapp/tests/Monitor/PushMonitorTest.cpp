// The push-scan and hot-plug monitors on a fake USB bus: which devices are watched, the
// information request, the push endpoint, the command as emitted, unplugging during a
// poll, pausing, and the hot-plug loop's start, failures and stop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "Common/MetaTypes.h"
#include "Util/PushMonitor.h"
#include "Util/UsbMonitor.h"
#include "fakeusb/FakeUsb.h"
#include "testing/QtWaits.h"

using kovrel_testing::FakeAltSetting;
using kovrel_testing::FakeInterface;
using kovrel_testing::FakeUsb;
using kovrel_testing::FakeUsbDevice;

namespace {

// The vendor and product numbers have to match entries of the registry the monitor looks devices
// up in; the expected names and platforms come from there.
constexpr uint16_t kVendor = 0x7D5C;
// Models of the registry by platform.
constexpr uint16_t kPlatform13 = 0x0D01;  // RV470LQN series
constexpr uint16_t kPlatform11 = 0x0B01;  // ZAZ3300 series
constexpr uint16_t kPlatform14 = 0xA488;  // RV6194LQN series
constexpr uint16_t kPlatform7 = 0x0701;   // FD2100 series
// Bit 7 marks an endpoint that sends to the host, so this is endpoint 5, read by the computer.
constexpr uint8_t kPushEndpoint = 0x85;
constexpr int kNoTimer = 3600 * 1000;  // polls are run by hand

void ensureApp()
{
    // QCoreApplication keeps references to argc and argv for its whole life, so they must not be
    // locals of this call.
    static int argc = 1;
    static char name[] = "pushmonitor-test";
    static char* argv[] = {name, nullptr};
    // Created once and kept until the process ends, because a process may hold one application
    // object and the tests share it.
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);
    // A signal that crosses threads is queued, and Qt can queue arguments only of types it has
    // registered.
    kovrel::registerMetaTypes();
}

// Turns this thread's event loop until pred() holds, at most timeoutMs (scaled, testing/QtWaits.h); a failure names
// `what`, the state waited for.
::testing::AssertionResult spinUntil(const std::string& what, const std::function<bool()>& pred, int timeoutMs)
{
    // While it waits, timers and queued signals of this thread are delivered, which waitFor() does
    // not do.
    return kovrel_testing::waitForQtState(what, pred, timeoutMs);
}

// Waits without an event loop (for waits on another thread's doing), at most timeoutMs (scaled); a failure names
// `what`.
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& pred, int timeoutMs)
{
    return kovrel_testing::waitForState(what, pred, timeoutMs, 1);
}

std::vector<uint8_t> command(uint8_t marker = 0x56, size_t size = 10)
{
    std::vector<uint8_t> c{marker, 3, 1, 2, 4, 1, 0, 9, 9, 9};
    // A smaller size cuts the command short, a larger one fills it with zeros: size 4 leaves 56 03
    // 01 02.
    c.resize(size);
    return c;
}

// The device information reply of the A3 families: byte 2 is the readiness.
void infoReply(FakeUsbDevice& d, uint8_t readiness, size_t size = 256)
{
    std::vector<uint8_t> reply(size, 0);
    // Replies of up to two bytes have no readiness byte, and the tests use sizes 0 and 2 for just
    // that.
    if (size > 2)
        reply[2] = readiness;
    // 0xC1 is a request to the host, of vendor type, addressed to an interface. The zeros after it
    // are request, value and index, as the monitor is expected to send them.
    d.controlReplies.push_back({0xC1, 0, 0, 0, reply, 0, false, -1});
}

// One emission of pushScanSig, with the device it was reported for.
struct Push {
    kovrel::SimpleScannerInfo dev;
    QByteArray data;
};

// The tests share one pattern: devices are put on the fake bus, the hot-plug loop fills the
// monitor's list, and poll() is then called by hand, so that time plays no part in most results.
class Monitors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        // The USB monitor is a single object for the process and may still point to the push
        // monitor of an earlier test.
        UsbMonitor::getInstance()->setPushMonitor(nullptr);
    }
    void TearDown() override
    {
        // The order matters: the loop's thread uses the push monitor and has to end first, then
        // the pointer is cleared, and then the monitor is destroyed.
        stopLoop();
        UsbMonitor::getInstance()->setPushMonitor(nullptr);
        monitor.reset();
        // Checked after the monitor is gone, so that mistakes in its destructor count as well. The
        // message is built only on failure, when the list has a first entry.
        EXPECT_TRUE(fake.misuses().empty()) << fake.misuses().front();
    }

    // A push-capable scanner: a "scan" interface with an interrupt endpoint.
    FakeUsbDevice& scanner(uint16_t pid, uint8_t bus, uint8_t address, const std::string& iface = "scan")
    {
        FakeUsbDevice& d = fake.addDevice(kVendor, pid, bus, address);
        FakeInterface scan;
        scan.number = 0;
        // The two bulk endpoints are there to be passed over: the search has to go by the transfer
        // type, not take the first endpoint it meets.
        scan.alts.push_back({iface, {{kPushEndpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, 16},
                                     {0x81, LIBUSB_TRANSFER_TYPE_BULK}, {0x02, LIBUSB_TRANSFER_TYPE_BULK}}});
        d.interfaces.push_back(scan);
        d.implicitClaim = true;  // the monitor reads without claiming, as Linux allows
        return d;
    }
    void makeMonitor(int pollMs = kNoTimer)
    {
        // With the default of one hour the timer does not fire during a test, and polls happen
        // where the test calls them.
        monitor.reset(new PushMonitor(nullptr, pollMs));
        // The connection names no receiver object, so the lambda runs inside the emission. After a
        // poll() on this thread, pushes is therefore already filled.
        QObject::connect(monitor.get(), &PushMonitor::pushScanSig,
                         [this](kovrel::SimpleScannerInfo dev, QByteArray data) { pushes.push_back({dev, data}); });
        // Has to come before the loop starts, since devices already on the bus are reported as
        // soon as it listens.
        UsbMonitor::getInstance()->setPushMonitor(monitor.get());
    }
    // Runs the hot-plug loop on a thread of its own and waits until it listens.
    void startLoop()
    {
        // monitorUsb() returns only after stop(), or when its set-up fails, so it needs a thread
        // of its own.
        loop = std::thread([] { UsbMonitor::getInstance()->monitorUsb(); });
        ASSERT_TRUE(waitFor("the hot-plug loop listening", [&] { return fake.hotplugCallbacks() == 1; }, 5000));
    }
    void stopLoop()
    {
        // A test may have stopped the loop itself or not started one; TearDown calls this in both
        // cases.
        if (!loop.joinable())
            return;
        UsbMonitor::getInstance()->stop();
        loop.join();  // the loop looks at the stop every 1 ms
    }
    // Waits until the loop handled every queued arrival and departure.
    void settle() { ASSERT_TRUE(fake.waitEventsHandled(5000)); }
    // The endpoints read from one device, in the order of the reads. Bus and address tell devices
    // apart, as two may be of the same model.
    std::vector<uint8_t> readEndpoints(const FakeUsbDevice& d)
    {
        std::vector<uint8_t> out;
        for (const auto& t : fake.transfers()) {
            if (t.bus == d.bus && t.address == d.address)
                out.push_back(t.endpoint);
        }
        return out;
    }

    // Declared first and so destroyed last: the monitor gives device references back to this bus
    // when it goes.
    FakeUsb fake;
    std::unique_ptr<PushMonitor> monitor;
    std::vector<Push> pushes;
    // Must be joined before the fixture is destroyed, because destroying a running std::thread
    // ends the program.
    std::thread loop;
};

// Follows one device through the whole path: arrival, list, poll, command and signal, with the
// reference count before and after.
TEST_F(Monitors, AScannerPresentAtStartIsPolledFromTheFirstPoll)
{
    // Put on the bus before the loop exists, so no arrival happens while it listens.
    FakeUsbDevice& dev = scanner(kPlatform13, 3, 12);
    makeMonitor();
    startLoop();
    settle();
    ASSERT_EQ(monitor->deviceCount(), 1) << "the enumerate flag reports a present device as arriving";
    EXPECT_EQ(fake.refs(dev), 1) << "the list holds a reference";
    fake.queueIn(dev, kPushEndpoint, command());
    monitor->poll();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].dev.m_name, "RV470LQN series");
    EXPECT_EQ(pushes[0].dev.m_platform, kovrel::Platform(13));
    // Bus and address are padded to three digits, so bus 3 and address 12 give usb:003:012.
    EXPECT_EQ(pushes[0].dev.m_addr, "usb:003:012");
    // The pair holds the product number first and the vendor number second.
    EXPECT_EQ(pushes[0].dev.m_usbVPID, std::make_pair(kPlatform13, kVendor));
    const auto c = command();
    // The length is given because the seventh byte is zero, where a plain C string would end.
    EXPECT_EQ(pushes[0].data, QByteArray(reinterpret_cast<const char*>(c.data()), 10));
    EXPECT_TRUE(fake.controls().empty()) << "platform 13 is not asked for its information";
    EXPECT_EQ(dev.openHandles, 0) << "the poll closes the device";
    EXPECT_EQ(fake.refs(dev), 1) << "the poll's own references are dropped";
}

TEST_F(Monitors, TheCommandIsPassedOnAsTenBytesWhateverItsMarker)
{
    // GetPushCmd() is called directly on a handle opened here, so neither the loop nor a poll
    // takes part.
    FakeUsbDevice& dev = scanner(kPlatform13, 1, 4);
    makeMonitor();
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        int result;
        // The expected bytes carry their length too, since three of the commands contain zeros.
        QByteArray emitted;  // empty: nothing emitted
    } cases[] = {
        {"a full command", command(), 1, QByteArray("\x56\x03\x01\x02\x04\x01\x00\x09\x09\x09", 10)},
        {"a wrong marker is still emitted", command(0x55), 1, QByteArray("\x55\x03\x01\x02\x04\x01\x00\x09\x09\x09", 10)},
        {"four bytes become ten, the last six zero", command(0x56, 4),
         1, QByteArray("\x56\x03\x01\x02\x00\x00\x00\x00\x00\x00", 10)},
        {"a device with nothing to say times out", {}, LIBUSB_ERROR_TIMEOUT, QByteArray()},
    };
    libusb_device** list = nullptr;
    ASSERT_EQ(fake.getDeviceList(nullptr, &list), 1);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(fake.open(list[0], &handle), LIBUSB_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pushes.clear();
        // Without a queued packet the fake's read ends in a timeout, which is the last case.
        if (!c.reply.empty())
            fake.queueInPacket(dev, kPushEndpoint, c.reply);
        kovrel::SimpleScannerInfo who;
        who.m_name = "who";
        // 1 means a command was emitted; otherwise the error of the read comes back. A wrong first
        // byte does not count as an error here.
        EXPECT_EQ(monitor->GetPushCmd(handle, who, kPushEndpoint), c.result);
        if (c.emitted.isEmpty()) {
            EXPECT_TRUE(pushes.empty());
        } else {
            ASSERT_EQ(pushes.size(), 1u);
            EXPECT_EQ(pushes[0].data, c.emitted);
            // The device description goes through unchanged from the caller to the signal.
            EXPECT_EQ(pushes[0].dev.m_name, "who");
        }
    }
    const auto transfers = fake.transfers();
    ASSERT_FALSE(transfers.empty());
    // The request is for ten bytes whatever arrives. The 200 ms limit bounds how long one silent
    // device can hold up a poll.
    EXPECT_EQ(transfers.back().requested, 10);
    EXPECT_EQ(transfers.back().timeoutMs, 200u);
    // The handle is closed before the list gives back its device reference, which the second
    // argument of 1 asks for.
    fake.close(handle);
    fake.freeDeviceList(list, 1);
}

// The choice is made on arrival, by vendor and product number. A device left out costs no
// reference and is not opened later.
TEST_F(Monitors, OnlyPushFamiliesOfTheRegistryAreWatched)
{
    struct Case {
        const char* what;
        uint16_t vid, pid;
        bool watched;
    } cases[] = {
        {"platform 13", kVendor, kPlatform13, true},
        {"platform 11", kVendor, kPlatform11, true},
        {"platform 14", kVendor, kPlatform14, true},
        {"platform 7 is not", kVendor, kPlatform7, false},
        {"a device the registry lacks", 0x1234, 0x5678, false},
    };
    makeMonitor();
    startLoop();
    uint8_t address = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = monitor->deviceCount();
        // Added without the scan interface that scanner() gives, as the interfaces play no part in
        // getting onto the list.
        FakeUsbDevice& d = fake.addDevice(c.vid, c.pid, 2, address++);
        settle();
        EXPECT_EQ(monitor->deviceCount(), before + (c.watched ? 1 : 0));
        // The list takes a reference for a watched device, and one that is passed over must be
        // left with none.
        EXPECT_EQ(fake.refs(d), c.watched ? 1 : 0);
    }
    // Departures drop the entries and their references.
    for (size_t i = 0; i < std::size(cases); ++i)
        fake.unplug(fake.device(i));
    // Waits for the loop to work through all departures; before that the count could still be
    // above 0.
    settle();
    EXPECT_EQ(monitor->deviceCount(), 0);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(fake.refs(fake.device(i)), 0);
}

TEST_F(Monitors, TheA3FamiliesAreAskedForTheirInformationFirst)
{
    // Readiness 1 holds the read back, 2 and 3 let it through. A failed request and an empty reply
    // count as not ready, so the device is skipped for this poll.
    struct Case {
        const char* what;
        uint16_t pid;
        std::function<void(FakeUsbDevice&)> reply;
        bool asked;  // the push command is read
    } cases[] = {
        {"platform 11, readiness 1", kPlatform11, [](FakeUsbDevice& d) { infoReply(d, 1); }, false},
        {"platform 11, readiness 2", kPlatform11, [](FakeUsbDevice& d) { infoReply(d, 2); }, true},
        {"platform 14, readiness 3", kPlatform14, [](FakeUsbDevice& d) { infoReply(d, 3); }, true},
        {"a failed request", kPlatform11,
         [](FakeUsbDevice& d) { d.controlReplies.push_back({0xC1, 0, 0, 0, {}, LIBUSB_ERROR_PIPE}); },
         false},
        {"an empty reply", kPlatform14, [](FakeUsbDevice& d) { infoReply(d, 2, 0); }, false},
    };
    makeMonitor();
    startLoop();
    uint8_t address = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUsbDevice& d = scanner(c.pid, 1, address++);
        c.reply(d);
        settle();
        // The command is queued in every case. Where no push comes, it was left unread; it was not
        // missing.
        fake.queueIn(d, kPushEndpoint, command());
        pushes.clear();
        // Empties the fake's record, so that the counts below belong to this one poll.
        fake.clearTransfers();
        monitor->poll();
        EXPECT_EQ(pushes.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(readEndpoints(d).size(), c.asked ? 1u : 0u);
        const auto controls = fake.controls();
        // Exactly one request per poll, also when it fails: there is no second try before the next
        // poll.
        ASSERT_EQ(controls.size(), 1u);
        EXPECT_EQ(controls[0].requestType, 0xC1);
        EXPECT_EQ(controls[0].request, 0);
        EXPECT_EQ(controls[0].value, 0);
        EXPECT_EQ(controls[0].index, 0);
        EXPECT_EQ(controls[0].length, 256);
        // The device has to be closed on the skipping paths as well, not just after a push.
        EXPECT_EQ(d.openHandles, 0);
        // Leaves the bus empty, so that the next case's poll meets its own device alone.
        fake.unplug(d);
        settle();
    }
}

TEST_F(Monitors, AShortInformationReplyIsNotJudgedOnTheBytesOfAnEarlierOne)
{
    // One poll, two devices: the first reply says ready, the second brings two bytes only.
    FakeUsbDevice& ready = scanner(kPlatform11, 1, 1);
    infoReply(ready, 2);
    FakeUsbDevice& shortReply = scanner(kPlatform11, 1, 2);
    // Two bytes end before the readiness at position 2. If both devices shared a buffer that is
    // not cleared, the 2 left by the first reply would make this one look ready.
    infoReply(shortReply, 0, 2);
    makeMonitor();
    startLoop();
    settle();
    // Both must be in the same poll, since the test is about what one device leaves behind for the
    // next.
    ASSERT_EQ(monitor->deviceCount(), 2);
    fake.queueIn(ready, kPushEndpoint, command());
    // A command waits here too, so an unwarranted read would find data and show up in pushes.
    fake.queueIn(shortReply, kPushEndpoint, command());
    monitor->poll();
    EXPECT_EQ(readEndpoints(ready).size(), 1u);
    EXPECT_TRUE(readEndpoints(shortReply).empty()) << "a reply without a third byte is skipped";
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].dev.m_addr, "usb:001:001");
}

// Looks at the search and the read apart: GetUsbEndPoint() reports what it found, and GetPushCmd()
// turns a 0 into endpoint 0x83.
TEST_F(Monitors, ThePushEndpointIsTheLastInterruptEndpointOfAScanInterface)
{
    struct Case {
        const char* what;
        std::vector<FakeInterface> interfaces;
        uint8_t endpoint;       // found (0: none)
        int interfaceNumber;    // -1: left as it was
        uint8_t read;           // the endpoint read
    };
    auto iface = [](uint8_t number, std::vector<FakeAltSetting> alts) {
        FakeInterface i;
        i.number = number;
        i.alts = std::move(alts);
        return i;
    };
    const uint8_t INT = LIBUSB_TRANSFER_TYPE_INTERRUPT, BULK = LIBUSB_TRANSFER_TYPE_BULK;
    // A scan interface without an interrupt endpoint still reports its number, 0, while without
    // any scan interface the number stays untouched. Both cases fall back to 0x83. Names are
    // compared without regard to case, and later matches replace earlier ones.
    const Case cases[] = {
        {"\"Scanner Data\" in any case", {iface(0, {{"Scanner DATA", {{0x86, INT}, {0x01, BULK}}}})}, 0x86, 0, 0x86},
        {"the second interface", {iface(0, {{"Printer", {{0x81, INT}}}}), iface(1, {{"scan", {{0x87, INT}}}})},
         0x87, 1, 0x87},
        {"the last matching alternate setting wins",
         {iface(0, {{"scan", {{0x85, INT}}}, {"scan", {{0x88, INT}}}, {"other", {{0x89, INT}}}})}, 0x88, 0, 0x88},
        {"a scan interface without an interrupt endpoint", {iface(0, {{"scan", {{0x83, BULK}}}})}, 0, 0, 0x83},
        {"no scan interface: endpoint 0x83", {iface(0, {{"Vendor", {{0x83, BULK}, {0x84, INT}}}})}, 0, -1, 0x83},
        {"an interface without a name", {iface(0, {{"", {{0x83, INT}}}})}, 0, -1, 0x83},
    };
    makeMonitor();
    uint8_t address = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUsbDevice& d = fake.addDevice(kVendor, kPlatform13, 5, address++);
        d.interfaces = c.interfaces;
        d.implicitClaim = true;
        libusb_device** list = nullptr;
        const ssize_t n = fake.getDeviceList(nullptr, &list);
        // The device just added is the last in the list; the devices of earlier cases are
        // unplugged by then.
        libusb_device* dev = list[n - 1];
        libusb_device_handle* handle = nullptr;
        ASSERT_EQ(fake.open(dev, &handle), LIBUSB_SUCCESS);
        // 0xFF is none of the expected values, so a 0 in the cases without an endpoint proves that
        // the call wrote it.
        unsigned char endpoint = 0xFF;
        // -1 has to survive the calls that find no scan interface.
        int interfaceNumber = -1;
        monitor->GetUsbEndPoint(dev, handle, endpoint, interfaceNumber);
        EXPECT_EQ(endpoint, c.endpoint);
        EXPECT_EQ(interfaceNumber, c.interfaceNumber);
        fake.clearTransfers();
        // The command waits on the expected endpoint alone; a read of another one would not return
        // 1.
        fake.queueIn(d, c.read, command());
        pushes.clear();
        EXPECT_EQ(monitor->GetPushCmd(handle, kovrel::SimpleScannerInfo(), endpoint), 1);
        EXPECT_EQ(readEndpoints(d), std::vector<uint8_t>{c.read});
        fake.close(handle);
        fake.freeDeviceList(list, 1);
        fake.unplug(d);
    }
}

// The hot-plug thread and the poll meet at the worst moment, and the reference the poll took for
// itself has to bridge it.
TEST_F(Monitors, UnpluggingDuringAPollKeepsTheDeviceValidUntilThePollEnds)
{
    FakeUsbDevice& dev = scanner(kPlatform13, 4, 9);
    makeMonitor();
    startLoop();
    settle();
    ASSERT_EQ(monitor->deviceCount(), 1);
    // Starts at a value that fails the check below, in case the hook does not run at all.
    int refsAfterRemoval = -1;
    dev.beforeTransfer = [&] {
        // The device leaves while the poll is about to read it; the hot-plug
        // thread drops the list's entry meanwhile.
        fake.unplug(dev);
        // The poll is in the middle of its work during this wait. If it held the list's lock while
        // reading, the hot-plug thread could not drop the entry and the wait would run out.
        EXPECT_TRUE(waitFor("the unplugged device dropped from the list",
                            [&] { return monitor->deviceCount() == 0; }, 5000));
        refsAfterRemoval = fake.refs(dev);
    };
    // A command is ready, so the missing push comes from the unplugging and not from a silent
    // device.
    fake.queueIn(dev, kPushEndpoint, command());
    monitor->poll();
    EXPECT_GE(refsAfterRemoval, 1) << "the poll's own reference keeps the device";
    EXPECT_TRUE(pushes.empty()) << "the read of a device that left fails";
    EXPECT_EQ(fake.refs(dev), 0) << "every reference is dropped after the poll";
    EXPECT_TRUE(fake.misuses().empty()) << fake.misuses().front();
    monitor->poll();  // the next poll has nothing to do
    // Still the one opening of the first poll.
    EXPECT_EQ(dev.opens, 1);
}

TEST_F(Monitors, ADeviceThatLeavesBeforeThePollReachesItIsNotUsedAfterItsRelease)
{
    // While the poll reads the first device, the second leaves and its list
    // entry goes; the poll's copy still holds it, so opening it just fails.
    FakeUsbDevice& first = scanner(kPlatform13, 1, 1);
    FakeUsbDevice& second = scanner(kPlatform13, 1, 2);
    makeMonitor();
    startLoop();
    settle();
    ASSERT_EQ(monitor->deviceCount(), 2);
    // The hook sits on the first device, so the second leaves after the poll has made its copy of
    // the list but before its turn comes.
    first.beforeTransfer = [&] {
        fake.unplug(second);
        EXPECT_TRUE(waitFor("the unplugged second device dropped from the list",
                            [&] { return monitor->deviceCount() == 1; }, 5000));
    };
    fake.queueIn(first, kPushEndpoint, command());
    monitor->poll();
    // One device leaving must not cost the other its command.
    EXPECT_EQ(pushes.size(), 1u);
    // The attempt to open a departed device fails and is not counted; the poll then goes on and
    // drops its reference.
    EXPECT_EQ(second.opens, 0);
    EXPECT_EQ(fake.refs(second), 0);
    EXPECT_TRUE(fake.misuses().empty()) << fake.misuses().front();
}

TEST_F(Monitors, APausedMonitorOpensNothingAndResumesPolling)
{
    FakeUsbDevice& dev = scanner(kPlatform13, 1, 3);
    // A short real period, because this test needs the monitor's own timer.
    makeMonitor(20);
    EXPECT_TRUE(monitor->isPolling());
    monitor->pause();
    EXPECT_FALSE(monitor->isPolling());
    // Started while paused: arrivals still go into the list, since a pause stops the polls and not
    // the hot-plug side.
    startLoop();
    settle();
    ASSERT_EQ(monitor->deviceCount(), 1);
    fake.queueIn(dev, kPushEndpoint, command());
    // Fifteen periods of the monitor's, on the event loop its polls would run on.
    QTimer periods;
    // Counts ticks of an equal timer on the same event loop instead of elapsed time. On a slow
    // machine the monitor's timer would have had the same chances to fire.
    int elapsed = 0;
    QObject::connect(&periods, &QTimer::timeout, [&elapsed] { ++elapsed; });
    periods.start(20);
    EXPECT_TRUE(spinUntil("fifteen periods of 20 ms", [&elapsed] { return elapsed >= 15; }, 60000));
    periods.stop();
    EXPECT_EQ(dev.opens, 0) << "no device is opened while paused";
    EXPECT_TRUE(pushes.empty());
    monitor->resume();
    monitor->resume();  // a second resume starts no second timer
    EXPECT_TRUE(spinUntil("the push after the resume", [&] { return !pushes.empty(); }, 5000));
    // One command was queued, so a second push would mean that it was delivered twice.
    EXPECT_EQ(pushes.size(), 1u);
}

TEST_F(Monitors, TheHotplugLoopStopsAndGivesItsContextBack)
{
    UsbMonitor* usb = UsbMonitor::getInstance();
    int finished = 0;
    QObject receiver;
    // A direct connection runs on the loop's thread, during the emission. stopLoop() joins that
    // thread, so the count is settled when it is read; a queued one would need an event loop here.
    QObject::connect(usb, &UsbMonitor::finished, &receiver, [&] { ++finished; }, Qt::DirectConnection);
    makeMonitor();
    startLoop();
    EXPECT_EQ(fake.openContexts(), 1);
    stopLoop();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(fake.hotplugCallbacks(), 0) << "the callback is deregistered";
    EXPECT_EQ(fake.openContexts(), 0) << "the context is given back";

    // Set-up failures end the loop without finished(); no context stays open.
    struct Case {
        const char* what;
        // Points to the fake's switch to turn over for the case. The first has none here and uses
        // hotplugCapability, where false is the fault.
        bool FakeUsb::*fault;
    } cases[] = {
        {"no hot-plug support", nullptr},
        {"no context", &FakeUsb::initFails},
        {"the registration fails", &FakeUsb::hotplugRegisterFails},
    };
    // A device is present, so a loop that got as far as listening would put it on the list.
    fake.addDevice(kVendor, kPlatform13, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool& fault = c.fault != nullptr ? fake.*(c.fault) : fake.hotplugCapability;
        const bool before = fault;
        // Inverting suits both kinds of switch: the support goes from true to false, the failures
        // from false to true.
        fault = !before;
        // Called on this thread on purpose: had the set-up succeeded, the call would not come
        // back, as nobody calls stop().
        usb->monitorUsb();  // returns at once
        fault = before;
        EXPECT_EQ(fake.openContexts(), 0);
        EXPECT_EQ(monitor->deviceCount(), 0);
    }
    // Still the one signal from the regular stop above.
    EXPECT_EQ(finished, 1);
}

TEST_F(Monitors, OnItsOwnThreadAsTheMainWindowWiresIt)
{
    FakeUsbDevice& dev = scanner(kPlatform14, 2, 2);
    infoReply(dev, 2);
    // The push monitor on the push thread with its real period, the hot-plug
    // loop on the USB thread; commands reach this thread queued.
    QThread pushThread, usbThread;
    // A bare pointer, because the push thread deletes the object through deleteLater when it
    // finishes. The default period applies.
    auto* push = new PushMonitor(nullptr);
    push->moveToThread(&pushThread);
    QObject::connect(&pushThread, &QThread::finished, push, &QObject::deleteLater);
    // Lives on this thread, so the lambda runs here while spinUntil() turns the event loop, and
    // got needs no lock.
    QObject receiver;
    std::vector<Push> got;
    QObject::connect(push, &PushMonitor::pushScanSig, &receiver,
                     [&](kovrel::SimpleScannerInfo d, QByteArray data) { got.push_back({d, data}); });
    pushThread.start();
    UsbMonitor* usb = UsbMonitor::getInstance();
    usb->moveToThread(&usbThread);
    // The monitor was moved to the USB thread, so the start signal runs monitorUsb() there, and it
    // occupies that thread until stop().
    QObject::connect(&usbThread, &QThread::started, usb, &UsbMonitor::monitorUsb);
    QObject::connect(usb, &UsbMonitor::finished, &usbThread, &QThread::quit);
    // Set before the USB thread starts, so the device already on the bus is reported to this
    // monitor.
    usb->setPushMonitor(push);
    QElapsedTimer clock;
    clock.start();
    usbThread.start();
    ASSERT_TRUE(waitFor("the device listed", [&] { return push->deviceCount() == 1; }, 5000));
    fake.queueIn(dev, kPushEndpoint, command());
    EXPECT_TRUE(spinUntil("the push polled", [&] { return !got.empty(); }, 15000))
        << "a poll within the 3-second period";
    // The clock starts after the push thread does, so the limit lies a second below the 3-second
    // period.
    EXPECT_GE(clock.elapsed(), 2000) << "no poll before the first period";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dev.m_addr, "usb:002:002");
    usb->stop();
    // finished() reaches the thread's quit through this thread's event loop.
    EXPECT_TRUE(spinUntil("the USB thread finished", [&] { return usbThread.isFinished(); }, 5000))
        << "finished() ends the USB thread";
    kovrel_testing::waitForThreadEnd("the USB thread ended", usbThread, 5000);
    // Clears the pointer while the push monitor still exists; the end of the push thread deletes
    // it.
    usb->setPushMonitor(nullptr);
    pushThread.quit();
    EXPECT_TRUE(kovrel_testing::waitForThreadEnd("the push thread ended", pushThread, 5000));
}

}  // namespace
