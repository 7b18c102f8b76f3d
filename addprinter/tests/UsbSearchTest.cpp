// The USB printer search on the fake USB bus, with the installer's start
// order played by the test: task queue with 5 workers, USB context manager,
// search started, its signal queued to a page object on the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QSignalSpy>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "FakeUsbTestSupport.h"
#include "fakeusb/FakeUsb.h"
#include "interface.h"
#include "task_queue.h"
#include "usb.h"
#include "testing/QtWaits.h"
#include "usbsearch.h"

using discovery_testing::LogCapture;
using discovery_testing::ShortClock;
using discovery_testing::stringDescriptor;
using kovrel_testing::FakeControlReply;
using kovrel_testing::FakeUsb;
using kovrel_testing::FakeUsbDevice;
using namespace std::chrono_literals;

// The add-printer page's part: on every update it copies the USB printer list.
class PageStandIn : public QObject {
    Q_OBJECT
public:
    // One full copy of the list per update, so a test can check how the list stood at that signal.
    // back() is the latest copy.
    std::vector<QList<usb_printer_info>> snapshots;
public slots:
    void refresh()
    {
        snapshots.push_back(usb_printer_list::Instance()->getUsbPrinters());
        // Sent after the copy is stored. The spy counts this signal, so a count of n means that n
        // snapshots are ready to read.
        emit refreshed();
    }
signals:
    void refreshed();
};

namespace {

constexpr uint16_t kVendor = 0x7D5C;
constexpr uint16_t kP1100 = 0x0235;   // RX6147QN in the device table
constexpr uint16_t kP1200 = 0x0241;   // RX5120
constexpr uint16_t kUnlisted = 0x0D99;

FakeUsb* g_bus = nullptr;
// QCoreApplication keeps references to argc and argv, so they are globals that outlive it and not
// locals of SetUp().
int g_argc = 1;
char g_arg0[] = "addprinter_usb_search_tests";
char* g_argv[] = {g_arg0, nullptr};

class SearchEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        new QCoreApplication(g_argc, g_argv);
        g_bus = new FakeUsb;
        task_queue::Instance()->tq_start(5);
        usb_context_manager::Instance();
    }
};
// Registered during static initialization, so SetUp() runs before the first test. GoogleTest takes
// ownership of the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SearchEnvironment);

FakeControlReply reply(int request, int value, std::vector<uint8_t> data)
{
    FakeControlReply r;
    r.requestType = LIBUSB_ENDPOINT_IN;
    r.request = request;
    r.value = value;
    r.data = std::move(data);
    return r;
}

class UsbSearchTest : public ::testing::Test {
protected:
    // A printer that answers the search: GET_CONFIGURATION, product string
    // (descriptor 2), serial number (descriptor 3), and GET_DEVICE_ID on
    // its printer interface.
    FakeUsbDevice& printer(uint16_t pid, uint8_t address, const std::string& model, const std::string& serial,
                           bool plug = true, uint8_t interfaceNumber = 0)
    {
        FakeUsbDevice dev;
        dev.vid = kVendor;
        dev.pid = pid;
        dev.bus = 2;
        dev.address = address;
        dev.interfaces.push_back(
            kovrel_testing::printerInterface(interfaceNumber, "MFG:Kovrel;MDL:" + model + ";CLS:PRINTER;"));
        // Tests change these replies by index: 0 is the configuration, 1 the product string, 2 the
        // serial number. The value of a descriptor request holds the type in its high byte and the
        // index in its low byte, so 0x0302 asks for string (3) number 2.
        dev.controlReplies = {reply(LIBUSB_REQUEST_GET_CONFIGURATION, 0, {1}),
                              reply(LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0302, stringDescriptor("Kovrel " + model)),
                              reply(LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0303, stringDescriptor(serial))};
        // Both helpers return a reference to the stored copy, not to the local dev, so a test can
        // still alter replies or interfaces through the result.
        return plug ? add(dev) : hold(dev);
    }
    // Puts a described device on the bus (hot-plug callbacks hear of it).
    FakeUsbDevice& add(const FakeUsbDevice& described)
    {
        FakeUsbDevice& dev = g_bus->addDevice(described);
        m_devices.push_back(&dev);
        return dev;
    }
    FakeUsbDevice& hold(const FakeUsbDevice& described)
    {
        // A deque keeps references to its elements valid when more are pushed at the end, so the
        // reference returned here stays usable.
        m_held.push_back(described);
        return m_held.back();
    }
    void start()
    {
        search = std::make_shared<usb_search>();
        // Connected before the search starts, so an update for a printer that is already plugged
        // in cannot be missed.
        QObject::connect(search.get(), &usb_search::sendUpdateUsb, &page, &PageStandIn::refresh);
        search->usb_search_start();
    }
    void stop()
    {
        // With no search set the reset does nothing, so TearDown() can call this again after a
        // test has stopped the search itself. The event round then handles what was already queued
        // to the page.
        search.reset();
        QCoreApplication::processEvents();
    }
    // Waits for the update signals to reach the page (bounded, scaled).
    ::testing::AssertionResult waitForUpdates(size_t n, std::chrono::milliseconds limit = 10s)
    {
        // More than n updates also satisfy this. Tests that need an exact number compare
        // spy.count() after settle().
        return kovrel_testing::waitForQtState(std::to_string(n) + " updates at the page",
                                              [&] { return spy.count() >= static_cast<int>(n); },
                                              static_cast<int>(limit.count()));
    }
    // The bus at rest (every hot-plug event and completion handled, no transfer pending), then what
    // reached the page processed.
    void settle()
    {
        EXPECT_TRUE(kovrel_testing::waitForState("the bus at rest", [] {
            return g_bus->pendingEvents() == 0 && g_bus->pendingTransfers() == 0;
        }));
        // Runs after the wait, because updates posted while the bus was still busy must be in the
        // queue before they can be delivered.
        kovrel_testing::deliverPendingEvents();
    }
    int openHandles() const
    {
        int n = 0;
        for (FakeUsbDevice* dev : m_devices)
            n += dev->openHandles;
        return n;
    }
    void TearDown() override
    {
        // The search stops before the devices leave, so that the unplugging below is clean-up and
        // not part of what a test observes.
        stop();
        for (FakeUsbDevice* dev : m_devices) {
            // A test may have unplugged its device already; a second unplug is avoided.
            if (dev->attached)
                g_bus->unplug(*dev);
        }
        EXPECT_TRUE(g_bus->waitEventsHandled(5000));
        EXPECT_TRUE(kovrel_testing::waitForState("every handle of the search closed, no transfer pending", [this] {
            return openHandles() == 0 && g_bus->pendingTransfers() == 0;
        }, 10000, 1));
        EXPECT_EQ(g_bus->pendingTransfers(), 0);
        EXPECT_EQ(g_bus->hotplugCallbacks(), 0) << "callbacks deregistered";
        for (const std::string& misuse : g_bus->misuses())
            ADD_FAILURE() << misuse;
        // The list is process-wide: empty it for the next test.
        while (!usb_printer_list::Instance()->getUsbPrinters().isEmpty())
            usb_printer_list::Instance()->removeUsbPrinterAt(0);
        // The bus is shared by the tests of this program. Some compare the whole list of control
        // requests or expect it to be empty, so old entries must go.
        g_bus->clearTransfers();
    }

    // Members are destroyed in reverse order: the search goes before the spy and the page that
    // receives its signal, and the log capture goes last.
    LogCapture log;
    PageStandIn page;
    QSignalSpy spy{&page, &PageStandIn::refreshed};
    std::shared_ptr<usb_search> search;
    // Plain pointers to devices held by the bus. TearDown() unplugs them, and openHandles() adds
    // up their open handles.
    std::vector<FakeUsbDevice*> m_devices;
    std::deque<FakeUsbDevice> m_held;
};

TEST_F(UsbSearchTest, PrinterPresentAtStartIsListedWithItsUri)
{
    printer(kP1100, 7, "RX6147QN", "SN0001");
    start();
    ASSERT_TRUE(waitForUpdates(1));
    settle();
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(page.snapshots.back().size(), 1);
    const usb_printer_info& p = page.snapshots.back().first();
    // Ids are kept as lower-case hexadecimal without leading zeros, so 0x0235 becomes "235".
    EXPECT_EQ(p.pid, "235");
    EXPECT_EQ(p.vid, "7d5c");
    EXPECT_EQ(p.name, "Kovrel RX6147QN");
    EXPECT_EQ(p.manufacturer, "Kovrel");
    EXPECT_EQ(p.serial, "SN0001");
    EXPECT_EQ(p.connection, "USB");
    // The URI takes the manufacturer and the model as separate parts, then the serial. Interface 0
    // is not mentioned in it, unlike interface 1 in the plug test below.
    EXPECT_EQ(p.uri, "usb://Kovrel/RX6147QN?serial=SN0001");
    EXPECT_EQ(p.addr, 7);
    EXPECT_EQ(p.bus_num, 2);
    EXPECT_TRUE(log.contains("thread run code : true"));
    EXPECT_TRUE(log.contains("usb_search init success"));
    // The requests as the device saw them: configuration, serial, product, device id.
    std::vector<std::pair<int, int>> asked;
    for (const kovrel_testing::FakeControl& c : g_bus->controls())
        asked.push_back({c.request, c.value});
    // Request 8 is GET_CONFIGURATION, 6 is GET_DESCRIPTOR and 0 is the printer class's
    // GET_DEVICE_ID. The serial (0x0303) is asked for before the product string (0x0302), whatever
    // the order in which the replies were set up.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{8, 0}, {6, 0x0303}, {6, 0x0302}, {0, 0}}));
    EXPECT_TRUE(kovrel_testing::waitForState("the record's handle closed once the printer is listed",
                                             [this] { return openHandles() == 0; }));
}

TEST_F(UsbSearchTest, PlugAndUnplugGiveOneUpdateEach)
{
    start();
    settle();
    EXPECT_EQ(spy.count(), 0);
    FakeUsbDevice& dev = printer(kP1200, 9, "RX5120", "AB 12", true, 1);
    ASSERT_TRUE(waitForUpdates(1));
    ASSERT_EQ(page.snapshots.back().size(), 1);
    // The space in the serial "AB 12" is percent-encoded as %20, and a non-zero interface number
    // is appended.
    EXPECT_EQ(page.snapshots.back().first().uri, "usb://Kovrel/RX5120?serial=AB%2012&interface=1");
    g_bus->unplug(dev);
    ASSERT_TRUE(waitForUpdates(2));
    settle();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(page.snapshots.back().isEmpty());
    EXPECT_TRUE(log.contains("removeAt : 0"));
    EXPECT_TRUE(log.contains("self is stay"));
}

TEST_F(UsbSearchTest, UnsupportedIdsAndOtherVendorsAreNeverListed)
{
    FakeUsbDevice unlisted;
    unlisted.vid = kVendor;
    unlisted.pid = kUnlisted;
    unlisted.address = 3;
    // The interface and device id are those of a proper printer, so the product id is what gets
    // this device turned away.
    unlisted.interfaces.push_back(kovrel_testing::printerInterface(0, "MFG:Kovrel;MDL:RX6147QN;"));
    FakeUsbDevice& a = add(unlisted);
    FakeUsbDevice other = unlisted;
    other.vid = 0x1234;
    // The reverse case: a product id from the device table under another vendor, so a match on the
    // product id alone would let it in.
    other.pid = kP1100;
    other.address = 4;
    FakeUsbDevice& b = add(other);
    start();
    settle();
    g_bus->unplug(a);
    g_bus->unplug(b);
    settle();
    // Waiting for at least two lines and then comparing with exactly two lets the test fail both
    // on a missing line and on an extra one.
    EXPECT_TRUE(kovrel_testing::waitForState("the printer turned away on arrival and on departure", [this] {
        return log.count("not support pid d99 vid 7d5c") >= 2;
    }));
    kovrel_testing::deliverPendingEvents();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(log.count("not support pid d99 vid 7d5c"), 2u) << "on arrival and on departure";
    EXPECT_FALSE(log.contains("vid 1234")) << "the hot-plug filter keeps other vendors out";
    // Both devices were ruled out by their ids, before a control request was sent to them.
    EXPECT_TRUE(g_bus->controls().empty());
}

TEST_F(UsbSearchTest, DeviceWithoutPrinterInterfaceGetsNoRecord)
{
    FakeUsbDevice& dev = printer(kP1100, 5, "RX6147QN", "S1");
    // Swapped before the search starts, so the ids and replies still fit a supported printer and
    // just the interface is wrong.
    dev.interfaces = {kovrel_testing::scannerInterface()};
    start();
    ASSERT_TRUE(log.waitFor("usb_get_interface_desc error"));
    settle();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(log.contains("usb_device_v size = "));
    EXPECT_TRUE(kovrel_testing::waitForState("every handle closed", [this] { return openHandles() == 0; }));
}

TEST_F(UsbSearchTest, TwoPrintersTogetherAreBothListed)
{
    printer(kP1100, 11, "RX6147QN", "ONE");
    printer(kP1200, 12, "RX5120", "TWO");
    start();
    ASSERT_TRUE(waitForUpdates(2));
    settle();
    EXPECT_EQ(spy.count(), 2);
    ASSERT_EQ(page.snapshots.back().size(), 2);
    // Entries stand in the order in which the devices were added, and the last snapshot holds
    // both.
    EXPECT_EQ(page.snapshots.back()[0].serial, "ONE");
    EXPECT_EQ(page.snapshots.back()[1].serial, "TWO");
}

TEST_F(UsbSearchTest, AnEmptySerialNoLongerHidesTheNextPrinter)
{
    FakeUsbDevice& first = printer(kP1100, 21, "RX6147QN", "X");
    // The length byte 2 covers just the two header bytes, so no characters follow.
    first.controlReplies[2].data = {2, LIBUSB_DT_STRING};  // an empty string
    start();
    // The first printer must have been given up before the second is plugged in; otherwise the
    // test would not show that the search goes on after a dropped record.
    ASSERT_TRUE(log.waitFor("descName || descSeriNum size <= 0"));
    printer(kP1200, 22, "RX5120", "SECOND");
    ASSERT_TRUE(waitForUpdates(1));
    settle();
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(page.snapshots.back().size(), 1);
    EXPECT_EQ(page.snapshots.back().first().serial, "SECOND");
    EXPECT_TRUE(kovrel_testing::waitForState("the dropped record's handle closed",
                                             [&first] { return first.openHandles == 0; }));
}

TEST_F(UsbSearchTest, StalledSerialKeepsAnIncompleteRecordUntilStop)
{
    FakeUsbDevice& stalled = printer(kP1100, 31, "RX6147QN", "S");
    // LIBUSB_ERROR_PIPE is how libusb reports a stalled control request. Unlike the empty serial
    // above, it leaves the record unfinished but in place.
    stalled.controlReplies[2].result = LIBUSB_ERROR_PIPE;
    printer(kP1200, 32, "RX5120", "OK");
    start();
    ASSERT_TRUE(waitForUpdates(1));
    settle();
    EXPECT_EQ(page.snapshots.back().size(), 1);
    EXPECT_EQ(stalled.openHandles, 1) << "the incomplete record keeps its handle";
    stop();
    // Checked without a wait, so the handle has to be closed by the time stop() returns.
    EXPECT_EQ(stalled.openHandles, 0) << "closed when the search stops";
    EXPECT_TRUE(log.contains("close handler by pid[235] vid[7d5c]"));
}

TEST_F(UsbSearchTest, ReplyAfterStopIsDropped)
{
    FakeUsbDevice& dev = printer(kP1100, 41, "RX6147QN", "LATE");
    // The delay keeps the serial request in flight while stop() runs.
    dev.controlReplies[2].delayMs = 300;
    start();
    ASSERT_TRUE(log.waitFor("cmd windex"));
    stop();
    settle();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(usb_printer_list::Instance()->getUsbPrinters().isEmpty());
    EXPECT_FALSE(log.contains("addUsbPrinter success"));
    // The 10 bytes are the serial descriptor: two header bytes plus "LATE" as four UTF-16 units of
    // two bytes. They arrive after the running flag is cleared and before the stop has finished.
    EXPECT_TRUE(log.inOrder({"usb interface flag set false success", "actual_length = 10", "interface stop success"}))
        << "the late serial reply completed while the search stopped";
}

TEST_F(UsbSearchTest, LateConfigurationReplyIsGivenUpOn)
{
    // Workers may still be reading the clock when the test ends: it stays allocated.
    new ShortClock(10);
    // Puts the real clock back on every way out of the test, including a failed ASSERT, so later
    // tests do not run on the shortened one.
    scope_guard realClock([]() { set_discovery_clock(nullptr); });
    FakeUsbDevice& dev = printer(kP1100, 51, "RX6147QN", "S");
    // The wait ends at the shortened time-out (0.5 s) plus a real-time margin of 1 s: the reply
    // comes well after both, so a loaded machine cannot make it look timely.
    dev.controlReplies[0].delayMs = 4000;
    start();
    ASSERT_TRUE(log.waitFor("Get_Configuration got no reply in time"));
    settle();
    EXPECT_FALSE(log.contains("usb_device_v size = "));
    // The late completion releases the transport it kept.
    ASSERT_TRUE(log.waitFor("finish_tag success", 10s));
    // The handle can stay open until the late reply has completed, so this wait follows the one
    // for that completion.
    EXPECT_TRUE(kovrel_testing::waitForState("the device's handle closed", [&dev] { return dev.openHandles == 0; },
                                             5000, 1));
}

TEST_F(UsbSearchTest, WithoutHotPlugSupportNothingRuns)
{
    g_bus->hotplugCapability = false;
    printer(kP1100, 61, "RX6147QN", "S");
    start();
    // Put back right after start(), since the bus also serves the tests that follow.
    g_bus->hotplugCapability = true;
    EXPECT_TRUE(log.contains("The current system does not support hot swap"));
    EXPECT_TRUE(log.contains("thread run code : false"));
    settle();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(g_bus->openContexts(), 1) << "only the shared context is left";
}

TEST_F(UsbSearchTest, RemoveAtIgnoresBadIndexes)
{
    usb_printer_info p;
    p.usb_pi_add("1101", "7d5c", "n", "m", "s", "USB", "usb://x", 1, 2);
    usb_printer_list::Instance()->addUsbPrinter(std::move(p));
    usb_printer_list::Instance()->removeUsbPrinterAt(-1);
    EXPECT_FALSE(log.contains("removeAt"));
    // With one entry, 0 is the valid index. 1 equals the size: it gets as far as the log line but
    // removes nothing, while -1 is dropped without a log line.
    usb_printer_list::Instance()->removeUsbPrinterAt(1);
    EXPECT_TRUE(log.contains("removeAt : 1"));
    EXPECT_EQ(usb_printer_list::Instance()->getUsbPrinters().size(), 1);
    EXPECT_TRUE(log.contains("params: 1101 7d5c n m s USB usb://x 1 2"));
}

}  // namespace

#include "UsbSearchTest.moc"
