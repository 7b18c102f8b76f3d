// USB context manager, control and bulk transports, the device search and the
// hot-plug holder, on the fake USB bus.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "FakeUsbTestSupport.h"
#include "fakeusb/FakeUsb.h"
#include "task_queue.h"
#include "usb.h"
#include "usbdiscovery.h"
#include "testing/Waits.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using discovery_testing::stringDescriptor;
using kovrel_testing::FakeControlReply;
using kovrel_testing::FakeUsb;
using kovrel_testing::FakeUsbDevice;
using namespace std::chrono_literals;

class task_queue_test_access {
public:
    // Makes a queue apart from the shared one and does not start it, which gives a test a queue
    // that has no running workers.
    static std::unique_ptr<task_queue> make() { return std::unique_ptr<task_queue>(new task_queue()); }
};

class usb_context_manager_test_access {
public:
    // The caller owns this manager and can destroy it in the middle of a test, which the shared
    // instance does not allow. The queue is borrowed and has to outlive it.
    static std::unique_ptr<usb_context_manager> make(task_queue* queue)
    {
        return std::unique_ptr<usb_context_manager>(new usb_context_manager(queue));
    }
};

namespace {

constexpr uint16_t kVendor = 0x7D5C;

// The bus lives as long as the process: the shared context manager gives
// its context back to it at exit.
FakeUsb* g_bus = nullptr;

class UsbEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The order matters. The manager takes its context from the bus and runs its loop on the
        // queue; with a queue that has not been started it gives the context up again, as a test
        // below shows.
        g_bus = new FakeUsb;
        task_queue::Instance()->tq_start(5);
        usb_context_manager::Instance();
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new UsbEnvironment);

// Devices a test adds leave the bus when it ends.
class UsbTest : public ::testing::Test {
protected:
    FakeUsbDevice& add(uint16_t pid, uint8_t address, const std::string& serial = "")
    {
        // An empty serial leaves the device without a prepared serial reply, which suits tests
        // that open it by address.
        FakeUsbDevice& dev = g_bus->addDevice(kVendor, pid, 1, address);
        if (!serial.empty())
            discovery_testing::setSerial(dev, serial);
        m_devices.push_back(&dev);
        return dev;
    }
    void TearDown() override { discovery_testing::releaseDevices(*g_bus, m_devices); }
    // A device of the bus by its address, with a reference the caller drops.
    libusb_device* deviceAt(uint8_t address)
    {
        usb_context_manager& manager = usb_context_manager::Instance();
        // The context is used under the manager's mutex, and the lock is held until the device
        // list has been freed.
        std::lock_guard<std::mutex> lock(manager.usb_context_get_mutex());
        libusb_device** list = nullptr;
        ssize_t n = usbBackend().getDeviceList(manager.usb_context_get_ctx(), &list);
        libusb_device* found = nullptr;
        for (ssize_t i = 0; i < n; ++i) {
            if (usbBackend().getDeviceAddress(list[i]) == address)
                found = usbBackend().refDevice(list[i]);
        }
        // The 1 also drops the list's own references. The device found survives because
        // refDevice() took another one; without a match the result is null.
        usbBackend().freeDeviceList(list, 1);
        return found;
    }
    std::vector<FakeUsbDevice*> m_devices;
};

// A reply callback that keeps what it got and on which thread.
class ReplyCatcher {
public:
    // The lambda captures this, so a catcher has to stay in place and outlive the transfer that
    // was given its pointer.
    usb_reply_callback callback = [this](std::vector<unsigned char> reply) {
        char name[32] = {0};
        // Reads the name of the thread the callback runs on, which is how a test can tell that a
        // worker delivered the reply.
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.push_back(std::move(reply));
        m_thread = name;
        // Notified with the lock held: the waiting test cannot go on and destroy the catcher
        // before this call has returned.
        m_cv.notify_all();
    };
    usb_reply_callback* pointer() { return &callback; }
    // The first reply, waiting (bounded) for it.
    bool wait(std::vector<unsigned char>* reply)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!kovrel_testing::waitOn("a reply", m_cv, lock, [this] { return !m_replies.empty(); }, 10000))
            return false;
        *reply = m_replies.front();
        // The reply stays in the list, so a second wait gives the same one at once. On a time-out
        // the caller's vector is left untouched.
        return true;
    }
    size_t count()
    {
        // The callback may be running on a worker at this moment, so the count is read under the
        // same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_replies.size();
    }
    std::string thread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::vector<unsigned char>> m_replies;
    std::string m_thread;
};

usb_interface_cmd request(uint16_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length,
                          uint32_t timeout = 5000)
{
    // The first five fields are those of a USB setup packet, in the same order. The time-out is in
    // milliseconds.
    usb_interface_cmd cmd;
    cmd.bmRequestType = type;
    cmd.bRequest = req;
    cmd.wValue = value;
    cmd.wIndex = index;
    cmd.wLength = length;
    cmd.timeout = timeout;
    return cmd;
}

// Opens a control transport on a device (and drops the caller's reference).
std::shared_ptr<usb<usb_control>> controlOn(libusb_device* device)
{
    auto transport = std::make_shared<usb<usb_control>>();
    // EXPECT and not ASSERT, because a fatal assertion can return just from a function without a
    // result.
    EXPECT_TRUE(transport->interface_start(device));
    // An open libusb handle holds its own reference to the device, so the one from deviceAt() can
    // go once the transport has started.
    usbBackend().unrefDevice(device);
    return transport;
}

}  // namespace

// ---- context manager ----

TEST_F(UsbTest, ManagerRunsItsLoopAndGivesTheContextBack)
{
    {
        usb_context_manager& shared = usb_context_manager::Instance();
        // The inner block ends this lock before the test builds a manager of its own.
        std::lock_guard<std::mutex> lock(shared.usb_context_get_mutex());
        EXPECT_NE(shared.usb_context_get_ctx(), nullptr);
    }
    // The shared manager already holds a context, so the checks compare with this count and not
    // with zero.
    const int contexts = g_bus->openContexts();
    LogCapture log;
    auto manager = usb_context_manager_test_access::make(task_queue::Instance());
    EXPECT_TRUE(log.contains("usb_context_manager init success"));
    EXPECT_NE(manager->usb_context_get_ctx(), nullptr);
    EXPECT_EQ(g_bus->openContexts(), contexts + 1);
    manager.reset();
    // The event loop has to be finished before the context is freed, or it would go on handling
    // events on a context that is gone.
    EXPECT_TRUE(log.inOrder({"future get success", "libusb exit"}));
    EXPECT_EQ(g_bus->openContexts(), contexts);
}

TEST_F(UsbTest, ManagerWithoutLibusbOrWithoutQueue)
{
    const int contexts = g_bus->openContexts();
    {
        LogCapture log;
        g_bus->initFails = true;
        auto manager = usb_context_manager_test_access::make(task_queue::Instance());
        // The failure is needed just while the manager is built. It is switched off at once
        // because the bus is shared.
        g_bus->initFails = false;
        EXPECT_TRUE(log.contains("libusb_init fail [LIBUSB_ERROR_OTHER]"));
        EXPECT_EQ(manager->usb_context_get_ctx(), nullptr);
        manager.reset();
        EXPECT_TRUE(log.contains("manager_run out"));
    }
    {
        LogCapture log;
        // Declared before the manager, so the queue is still there when the manager is destroyed.
        auto idle = task_queue_test_access::make();
        auto manager = usb_context_manager_test_access::make(idle.get());
        EXPECT_TRUE(log.inOrder({"task_queue_run not active", "task_queue run error release all usb memory"}));
        EXPECT_EQ(manager->usb_context_get_ctx(), nullptr);
        // The context was opened and given back inside the constructor: the count is level again
        // while the manager still exists.
        EXPECT_EQ(g_bus->openContexts(), contexts);
        manager.reset();
        EXPECT_TRUE(log.contains("manager_run out"));
    }
}

// ---- control transport ----

TEST_F(UsbTest, ControlReplyReachesItsCallbackOnAWorker)
{
    FakeUsbDevice& dev = add(0x0D01, 11);
    FakeControlReply config;
    config.requestType = LIBUSB_ENDPOINT_IN;
    config.request = LIBUSB_REQUEST_GET_CONFIGURATION;
    config.data = {1};
    dev.controlReplies.push_back(config);
    auto transport = controlOn(deviceAt(11));
    ReplyCatcher catcher;
    // 0x80 is a standard request from device to host, addressed to the device. It fits the
    // requestType of the prepared reply.
    ASSERT_TRUE(transport->interface_transfer(request(0x80, LIBUSB_REQUEST_GET_CONFIGURATION, 0, 0, 1),
                                              catcher.pointer()));
    std::vector<unsigned char> reply;
    ASSERT_TRUE(catcher.wait(&reply));
    EXPECT_EQ(reply, std::vector<unsigned char>{1});
    EXPECT_EQ(catcher.thread(), "task-thread");
    EXPECT_TRUE(g_bus->waitEventsHandled(5000));  // a second completion would be in
    EXPECT_EQ(catcher.count(), 1u);
}

TEST_F(UsbTest, ControlRepliesOfEveryLength)
{
    FakeUsbDevice& dev = add(0x0D02, 12);
    std::vector<uint8_t> block(1024);
    // The pattern wraps at 256, so byte 37 is 259 - 256 = 3. As 7 is odd, the values repeat after
    // 256 bytes and not sooner, which makes a reply shifted by a few bytes visible.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    struct Case {
        const char* what;
        int value;
        std::vector<uint8_t> data;
        uint16_t length;
        bool silent;
        std::vector<unsigned char> expected;
        const char* logged;
    };
    // The number in the last two messages is the libusb transfer status: 0 is completed, 2 is
    // timed out. A completed transfer without data thus takes the same path as a time-out, and
    // both hand the callback an empty reply.
    const std::vector<Case> cases = {
        {"short reply", 1, std::vector<uint8_t>(block.begin(), block.begin() + 10), 1024, false,
         std::vector<unsigned char>(block.begin(), block.begin() + 10), "actual_length = 10"},
        {"full reply", 2, block, 1024, false, block, "actual_length = 1024"},
        {"no data stage", 3, {}, 0, false, {}, "usb async transfer failed: 0"},
        {"no answer in time", 4, {}, 16, true, {}, "usb async transfer failed: 2"},
    };
    for (const Case& c : cases) {
        FakeControlReply r;
        // 0xC1 is a vendor request from device to host, addressed to an interface (0x80 + 0x40 +
        // 0x01). The cases share the request and differ in their value, which picks the reply.
        r.requestType = 0xC1;
        r.request = 0;
        r.value = c.value;
        r.data = c.data;
        r.silent = c.silent;
        dev.controlReplies.push_back(r);
    }
    auto transport = controlOn(deviceAt(12));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ReplyCatcher catcher;
        ASSERT_TRUE(transport->interface_transfer(
            request(0xC1, 0, static_cast<uint16_t>(c.value), 0, c.length, c.silent ? 50 : 5000), catcher.pointer()));
        // Starts with a byte that no case expects, so an empty result shows that the callback's
        // reply was copied in.
        std::vector<unsigned char> reply{9};
        ASSERT_TRUE(catcher.wait(&reply));
        EXPECT_EQ(reply, c.expected);
        EXPECT_TRUE(log.contains(c.logged));
    }
}

TEST_F(UsbTest, DeviceIdRequestGoesToThePrinterInterface)
{
    const std::string id = "MFG:Kovrel;CMD:PCL,PJL;MDL:KV-P3300DN;CLS:PRINTER;";
    FakeUsbDevice& second = add(0x0D03, 13);
    second.interfaces.push_back(kovrel_testing::scannerInterface(0));
    second.interfaces.push_back(kovrel_testing::printerInterface(1, id));
    FakeUsbDevice& third = add(0x0D04, 14);
    kovrel_testing::FakeInterface alts = kovrel_testing::printerInterface(0, id);
    kovrel_testing::FakeAltSetting other = alts.alts[0];
    other.interfaceProtocol = 1;
    // Two settings with protocol 1 go in front, which moves the matching one to position 2. That
    // is the index 0x0002 expected below.
    alts.alts.insert(alts.alts.begin(), {other, other});
    third.interfaces.push_back(alts);
    FakeUsbDevice& none = add(0x0D05, 15);
    none.interfaces.push_back(kovrel_testing::scannerInterface(0));

    struct Case {
        uint8_t address;
        uint16_t index;
    };
    // GET_DEVICE_ID carries the interface number in the high byte of the index and the alternate
    // setting in the low byte: interface 1, setting 0 gives 0x0100, and interface 0, setting 2
    // gives 0x0002.
    for (const Case& c : {Case{13, 0x0100}, Case{14, 0x0002}}) {
        SCOPED_TRACE(c.index);
        g_bus->clearTransfers();
        auto transport = controlOn(deviceAt(c.address));
        ReplyCatcher catcher;
        // The index 0x7777 matches neither case. The transport replaces it with the one it finds
        // on the device.
        ASSERT_TRUE(transport->interface_transfer(request(0xA1, 0, 0, 0x7777, 1024), catcher.pointer()));
        std::vector<unsigned char> reply;
        ASSERT_TRUE(catcher.wait(&reply));
        const std::vector<kovrel_testing::FakeControl> sent = g_bus->controls();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].index, c.index);
        // Works on the reply in place. Afterwards the buffer is read as a zero-terminated string
        // that starts at its first byte.
        change(reply.data(), static_cast<int>(reply.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data())), id);
    }
    g_bus->clearTransfers();
    LogCapture log;
    auto transport = controlOn(deviceAt(15));
    ReplyCatcher catcher;
    // Without a printer interface there is no index to put in, so the call fails before anything
    // is sent.
    EXPECT_FALSE(transport->interface_transfer(request(0xA1, 0, 0, 0, 1024), catcher.pointer()));
    EXPECT_TRUE(log.contains("usb_get_info error"));
    EXPECT_TRUE(g_bus->controls().empty());
}

TEST_F(UsbTest, ControlTransportRefusals)
{
    add(0x0D06, 16);
    LogCapture log;
    usb<usb_control> idle;
    ReplyCatcher catcher;
    EXPECT_FALSE(idle.interface_transfer(request(0x80, 8, 0, 0, 1), catcher.pointer()));
    EXPECT_TRUE(log.contains("usb_check_bool is false"));
    EXPECT_FALSE(idle.interface_start(nullptr));

    auto transport = controlOn(deviceAt(16));
    // A callback that holds no function is refused just like a null pointer to one.
    usb_reply_callback empty;
    EXPECT_FALSE(transport->interface_transfer(request(0x80, 8, 0, 0, 1), &empty));
    EXPECT_FALSE(transport->interface_transfer(request(0x80, 8, 0, 0, 1), nullptr));
    // Three refusals are counted: the null device, the empty callback and the null callback. The
    // transfer on the idle transport logs a different message.
    EXPECT_EQ(log.count("usb_check_nullptr is nullptr"), 3u);

    log.clear();
    transport->usb_op->stop();
    // The second stop finds the transport no longer running and just logs that, so the handle is
    // not closed twice.
    transport->usb_op->stop();
    EXPECT_TRUE(log.inOrder({"usb_control stop success", "usb run out"}));
    EXPECT_TRUE(transport->interface_stop());
    // This message goes to standard output and not to the log, so it is captured separately.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(transport->interface_stop());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shared_ptr is nullptr\n");
}

// ---- device search and bulk transport ----

TEST_F(UsbTest, SerialNumberTellsTwoPrintersOfOneModelApart)
{
    add(0x0D10, 21, "AAA111").interfaces.push_back(kovrel_testing::printerInterface(0));
    FakeUsbDevice& wanted = add(0x0D10, 22, "BBB222");
    wanted.interfaces.push_back(kovrel_testing::printerInterface(0));
    // The id is parsed as a number, so the short lower-case form and the padded one with 0x find
    // the same device.
    for (const char* pid : {"d10", "0x0D10"}) {
        SCOPED_TRACE(pid);
        g_bus->clearTransfers();
        // Built anew in each round, so its handle is closed before the next one and openHandles is
        // 1 both times.
        usb<usb_bulk> transport;
        ASSERT_TRUE(transport.interface_start(pid, "7d5c", "BBB222"));
        libusb_device* opened = usbBackend().getDevice(transport.usb_op->usb_handle);
        EXPECT_EQ(usbBackend().getDeviceAddress(opened), 22);
        EXPECT_EQ(transport.usb_op->ep_in, 0x82);
        EXPECT_EQ(transport.usb_op->ep_out, 0x01);
        EXPECT_EQ(transport.usb_op->interface_number, 0);
        // Two requests for two candidates: the serial of the first is read and does not fit, then
        // that of the second does.
        EXPECT_EQ(g_bus->controls().size(), 2u);
        EXPECT_EQ(wanted.openHandles, 1);
    }
    usb<usb_control> control;
    EXPECT_TRUE(control.interface_start("d10", "7d5c", "AAA111"));
    // "AAA11" is the beginning of a serial on the bus, but the whole string has to be equal.
    EXPECT_FALSE(control.interface_start("d10", "7d5c", "AAA11"));
}

TEST_F(UsbTest, DeviceSearchFailures)
{
    // Shortens the waits of the search, so the device that does not answer costs the test little
    // time.
    ShortClock fast(100);
    FakeUsbDevice& closed = add(0x0D20, 31, "CLOSED");
    // This device has the same ids as the one with serial "OPEN" and comes before it on the bus.
    closed.openFails = true;
    add(0x0D20, 32, "OPEN");
    FakeUsbDevice& stalls = add(0x0D21, 33);
    stalls.serial = "STALL";
    FakeUsbDevice& silent = add(0x0D22, 34);
    FakeControlReply never;
    never.value = 0x0303;
    never.silent = true;
    silent.controlReplies.push_back(never);
    struct Case {
        const char* pid;
        const char* vid;
        const char* serial;
        const char* logged;
    };
    // Product d23 and vendor 1234 are not on the bus, so these searches go through the list and
    // end by freeing it. The last two cases are refused for their parameters: "zz" is not
    // hexadecimal and the serial is empty.
    const Case cases[] = {
        {"d20", "7d5c", "OPEN", "ep0 interface start false"},  // a candidate that cannot be opened ends it
        {"d21", "7d5c", "STALL", "ep0 interface transfer failed"},
        {"d22", "7d5c", "X", "ep0 interface transfer got no reply in time"},
        {"d23", "7d5c", "X", "free device list success"},
        {"d20", "1234", "OPEN", "free device list success"},
        {"zz", "7d5c", "OPEN", "usb ids are no hexadecimal numbers"},
        {"d20", "7d5c", "", "params error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pid) + "/" + c.serial);
        LogCapture log;
        usb<usb_bulk> transport;
        EXPECT_FALSE(transport.interface_start(c.pid, c.vid, c.serial));
        EXPECT_TRUE(log.contains(c.logged));
        // However the search fails, the transport is left without a handle.
        EXPECT_EQ(transport.usb_op->usb_handle, nullptr);
    }
}

TEST_F(UsbTest, BulkStartNeedsAPrinterInterface)
{
    FakeUsbDevice& scanner = add(0x0D30, 41, "SCAN1");
    scanner.interfaces.push_back(kovrel_testing::scannerInterface(0));
    LogCapture log;
    usb<usb_bulk> transport;
    EXPECT_FALSE(transport.interface_start("d30", "7d5c", "SCAN1"));
    // The device is found by its serial and opened first. Its interfaces are looked at after that,
    // so a failure there has to close the handle again.
    EXPECT_TRUE(log.inOrder({"usb bulk start success", "usb_get_interface_desc error", "libusb_close usb_handle"}));
    EXPECT_EQ(scanner.openHandles, 0);
}

TEST_F(UsbTest, BulkReadsShortAndChunked)
{
    FakeUsbDevice& dev = add(0x0D40, 51, "READ1");
    dev.interfaces.push_back(kovrel_testing::printerInterface(0));
    usb<usb_bulk> transport;
    ASSERT_TRUE(transport.interface_start("d40", "7d5c", "READ1"));

    g_bus->queueInPacket(dev, 0x82, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    std::vector<unsigned char> data;
    int transferred = 0;
    ASSERT_TRUE(transport.interface_read(data, 16, transferred, 2000));
    EXPECT_EQ(transferred, 10);
    // The vector has the requested size of 16 with zeros behind the 10 bytes received, so the
    // caller needs transferred to know how much is data.
    EXPECT_EQ(data, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}));

    std::vector<uint8_t> stream(1200);
    // 251 does not divide the packet size of 512, so the packets begin differently: byte 0 is 0,
    // byte 512 is 512 - 502 = 10. Chunks in the wrong order would show.
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<uint8_t>(i % 251);
    g_bus->queueInPacket(dev, 0x82, std::vector<uint8_t>(stream.begin(), stream.begin() + 512));
    g_bus->queueInPacket(dev, 0x82, std::vector<uint8_t>(stream.begin() + 512, stream.begin() + 1024));
    g_bus->queueInPacket(dev, 0x82, std::vector<uint8_t>(stream.begin() + 1024, stream.end()));
    data.clear();
    ASSERT_TRUE(transport.interface_read(data, 1000, transferred, 2000));
    // Two packets bring 1024 bytes, of which the first 1000 are handed over.
    EXPECT_EQ(transferred, 1000);
    EXPECT_EQ(data, std::vector<unsigned char>(stream.begin(), stream.begin() + 1000));
    // The second chunk overshot and was cut; the third packet is still there.
    ASSERT_TRUE(transport.interface_read(std::vector<unsigned char>(), 512ul, 0, 2000));
    // 1200 - 2 * 512 = 176 bytes were left for the third packet. This read fills a temporary
    // vector, so its length is taken from the bus.
    EXPECT_TRUE(g_bus->transfers().back().transferred == 176);

    // Nothing to read: false.
    EXPECT_FALSE(transport.interface_read(data, 16, transferred, 2000));
    // Every transfer claimed the interface and gave it back.
    EXPECT_EQ(dev.claimed.size(), dev.released.size());
    // At least one claim for each of the four read calls, including the one that found nothing.
    EXPECT_GE(dev.claimed.size(), 4u);
}

TEST_F(UsbTest, BulkStallsAreClearedOnce)
{
    FakeUsbDevice& dev = add(0x0D50, 61, "STALL1");
    dev.interfaces.push_back(kovrel_testing::printerInterface(0));
    usb<usb_bulk> transport;
    ASSERT_TRUE(transport.interface_start("d50", "7d5c", "STALL1"));
    auto& op = *transport.usb_op;

    // Both directions begin stalled, so the first read and the first write each have to clear a
    // halt before they get through.
    dev.stalled = {0x82, 0x01};
    g_bus->queueInPacket(dev, 0x82, {7, 7, 7});
    std::vector<unsigned char> data;
    int transferred = 0;
    EXPECT_TRUE(op.read(data, 3, transferred, 2000));
    std::vector<unsigned char> out{1, 2, 3, 4, 5};
    EXPECT_TRUE(op.write(out, 5, transferred, 2000));
    EXPECT_EQ(transferred, 5);
    // One clear per endpoint, in the order of use.
    EXPECT_EQ(dev.clearedHalts, (std::vector<uint8_t>{0x82, 0x01}));
    EXPECT_EQ(g_bus->written(dev), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    // An endpoint that stalls again after its halt was cleared: the transfer fails.
    dev.beforeTransfer = [&dev] { dev.stalled.insert(0x82); };
    g_bus->queueInPacket(dev, 0x82, {8});
    LogCapture log;
    EXPECT_FALSE(op.read(data, 1, transferred, 2000));
    // One attempt to clear the halt, then the read gives up; it does not loop on an endpoint that
    // keeps stalling.
    EXPECT_EQ(log.count("ret is LIBUSB_ERROR_PIPE, need to clear halt"), 1u);
    // Removed before the bus carries on, so the hook does not stall later transfers of this
    // device.
    dev.beforeTransfer = nullptr;
}

TEST_F(UsbTest, BulkWriteSendsOnlyWhatTheDataHolds)
{
    FakeUsbDevice& dev = add(0x0D60, 71, "WRITE1");
    dev.interfaces.push_back(kovrel_testing::printerInterface(0));
    usb<usb_bulk> transport;
    ASSERT_TRUE(transport.interface_start("d60", "7d5c", "WRITE1"));
    LogCapture log;
    // Four bytes are asked for and three are there. Sending would read past the end of the vector,
    // so the call is refused and the bus sees nothing.
    EXPECT_FALSE(transport.usb_op->write(std::vector<unsigned char>{1, 2, 3}, 4ul, 0, 1000));
    EXPECT_TRUE(log.contains("write length is above the data size"));
    EXPECT_TRUE(g_bus->written(dev).empty());
    // A length below the data size is allowed: the first two bytes go out and the third stays
    // behind.
    EXPECT_TRUE(transport.usb_op->write(std::vector<unsigned char>{1, 2, 3}, 2ul, 0, 1000));
    EXPECT_EQ(g_bus->written(dev), (std::vector<uint8_t>{1, 2}));
}

TEST_F(UsbTest, BulkClaims)
{
    FakeUsbDevice& held = add(0x0D70, 81, "KERNEL");
    held.interfaces.push_back(kovrel_testing::printerInterface(0));
    // Interface 0 starts with a kernel driver attached. The write still gets its claim, and the
    // interface is released afterwards.
    held.kernelDriver = {0};
    FakeUsbDevice& busy = add(0x0D71, 82, "BUSY");
    busy.interfaces.push_back(kovrel_testing::printerInterface(0));
    std::vector<unsigned char> data{1};
    int transferred = 0;
    {
        usb<usb_bulk> transport;
        ASSERT_TRUE(transport.interface_start("d70", "7d5c", "KERNEL"));
        LogCapture log;
        EXPECT_TRUE(transport.usb_op->write(data, 1, transferred, 1000));
        EXPECT_TRUE(log.contains("claim success 0"));
        EXPECT_EQ(g_bus->written(held), std::vector<uint8_t>{1});
        EXPECT_EQ(held.released, std::vector<int>{0});
    }
    {
        usb<usb_bulk> transport;
        ASSERT_TRUE(transport.interface_start("d71", "7d5c", "BUSY"));
        // Set after the start succeeded, because the claim belongs to the transfer and not to
        // opening the device.
        busy.claimFailures = 1;
        LogCapture log;
        EXPECT_FALSE(transport.usb_op->write(data, 1, transferred, 1000));
        // -6 is LIBUSB_ERROR_BUSY. No kernel driver holds the interface, so there is nothing to
        // detach and the write fails.
        EXPECT_TRUE(log.inOrder({"claim_result is -6", "libusb_kernel_driver is not active but claim interface error",
                                 "claim interface failed"}));
        EXPECT_TRUE(g_bus->written(busy).empty());
    }
}

TEST_F(UsbTest, BulkStopAndUnstartedTransport)
{
    FakeUsbDevice& dev = add(0x0D80, 91, "STOP1");
    dev.interfaces.push_back(kovrel_testing::printerInterface(0));
    LogCapture log;
    usb<usb_bulk> transport;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(transport.interface_stop());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shared_ptr is nullptr\n");
    std::vector<unsigned char> data;
    int transferred = 0;
    // A read on a transport that was not started is refused before it reaches the bus.
    EXPECT_FALSE(transport.interface_read(data, 16, transferred, 100));
    EXPECT_TRUE(log.contains("usb_check_bool is false"));
    ASSERT_TRUE(transport.interface_start("d80", "7d5c", "STOP1"));
    log.clear();
    transport.usb_op->stop();
    // The second call finds the transport already stopped, so the handle is closed once and the
    // open count ends at 0.
    transport.usb_op->stop();
    EXPECT_TRUE(log.inOrder({"usb_bulk stop success", "usb run out"}));
    EXPECT_EQ(dev.openHandles, 0);
}

TEST_F(UsbTest, InterfaceSearch)
{
    FakeUsbDevice& dev = add(0x0D90, 95);
    dev.interfaces.push_back(kovrel_testing::scannerInterface(0));
    dev.interfaces.push_back(kovrel_testing::printerInterface(3));
    auto transport = controlOn(deviceAt(95));
    libusb_device_handle* handle = transport->usb_op->usb_handle;
    int in = -1, out = -1, number = -1, alt = -1;
    // Class 7, subclass 1, protocol 2 is a bidirectional printer interface. The scanner interface
    // in front of it has to be skipped.
    EXPECT_TRUE(usb_get_interface_desc(handle, 7, 1, 2, in, out, number, alt));
    EXPECT_EQ(in, 0x82);
    EXPECT_EQ(out, 0x01);
    // The number comes from the interface itself: it is 3, although the interface is the second
    // one in the list.
    EXPECT_EQ(number, 3);
    EXPECT_EQ(alt, 0);
    // The endpoints can also be received as unsigned char, the width of a USB endpoint address.
    unsigned char cin = 0, cout = 0;
    number = -1;
    EXPECT_TRUE(usb_get_interface_desc(handle, 0xFF, 0, 0, cin, cout, number, alt));
    EXPECT_EQ(cin, 0x81);
    EXPECT_EQ(cout, 0x02);
    EXPECT_EQ(number, 0);
    in = out = number = alt = -1;
    EXPECT_FALSE(usb_get_interface_desc(handle, 7, 1, 3, in, out, number, alt));
    // Without a match the interface number keeps the value the caller put in.
    EXPECT_EQ(number, -1);
    libusb_device_handle* none = nullptr;
    EXPECT_FALSE(usb_get_interface_desc(none, 7, 1, 2, in, out, number, alt));
}

// ---- hot-plug holder ----

int ignoreHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void*)
{
    // In libusb, 0 keeps a hot-plug callback registered and 1 would remove it. The counts below
    // need it to stay until stop().
    return 0;
}

TEST_F(UsbTest, HotplugHolderGivesItsRegistrationBack)
{
    usb<usb_hotplug>::op_interface<usb_hotplug> fresh;
    testing::internal::CaptureStdout();
    // Nothing was registered, so stop() just prints its message and leaves the bus alone.
    fresh.stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "usb_run is out\n");

    const int before = g_bus->hotplugCallbacks();
    usb<usb_hotplug>::op_interface<usb_hotplug> holder;
    {
        usb_context_manager& manager = usb_context_manager::Instance();
        std::lock_guard<std::mutex> lock(manager.usb_context_get_mutex());
        ASSERT_EQ(usbBackend().hotplugRegisterCallback(manager.usb_context_get_ctx(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                                       0, kVendor, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                                       ignoreHotplug, nullptr, &holder.hotplug_handle),
                  LIBUSB_SUCCESS);
    }
    // The test registers the callback itself, so it also sets the flag that tells stop() there is
    // a registration to give back.
    holder.usb_run = true;
    EXPECT_EQ(g_bus->hotplugCallbacks(), before + 1);
    testing::internal::CaptureStdout();
    holder.stop();
    holder.stop();
    // The first stop() prints the deregistration and clears the flag, so the second takes the same
    // way as the fresh holder above.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "usb_handle deregister_callback\nusb_run is out\n");
    EXPECT_EQ(g_bus->hotplugCallbacks(), before);
}
