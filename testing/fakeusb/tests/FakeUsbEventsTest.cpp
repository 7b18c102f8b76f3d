// The fake USB bus's hot-plug events, references, control requests, asynchronous transfers,
// stalls, kernel drivers and packets behave as libusb reports them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fakeusb/FakeUsb.h"

using namespace kovrel_testing;

namespace {

// Carries state into onHotplug through the user pointer and collects what it hears. Set fake
// before registering, because the callback uses it without a check. The registrations below that
// pass a null user pointer are expected to fail, so no callback runs for them.
struct Heard {
    std::vector<std::pair<int, libusb_hotplug_event>> events;  // (product id, event)
    FakeUsb* fake = nullptr;
    // Handed back to libusb by the callback: 0 keeps it registered, 1 asks for its removal.
    int returnValue = 0;
};

// Identifies the device by reading its descriptor, and does so for a Left event too, so a device
// that was unplugged must still be readable while its event is being delivered. It runs inside the
// registration call for enumerated devices and inside event handling for later ones.
int onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user)
{
    auto* heard = static_cast<Heard*>(user);
    libusb_device_descriptor desc;
    EXPECT_EQ(heard->fake->getDeviceDescriptor(dev, &desc), LIBUSB_SUCCESS);
    heard->events.emplace_back(desc.idProduct, event);
    return heard->returnValue;
}

// One pass of event handling that returns at once when nothing is pending.
void pumpEvents(FakeUsb& fake, libusb_context* ctx, int ms = 0)
{
    struct timeval tv = {0, ms * 1000};
    EXPECT_EQ(fake.handleEventsTimeoutCompleted(ctx, &tv, nullptr), LIBUSB_SUCCESS);
}

const auto Arrived = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
const auto Left = LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
const int BothEvents = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;

TEST(FakeUsbHotplug, PresentDevicesArriveInTheRegistrationLaterOnesInEventHandling)
{
    FakeUsb fake;
    FakeUsbDevice& first = fake.addDevice(0x7D5C, 0x0001, 1, 2);
    libusb_context* ctx = nullptr;
    ASSERT_EQ(fake.init(&ctx), LIBUSB_SUCCESS);
    EXPECT_EQ(fake.hasCapability(LIBUSB_CAP_HAS_HOTPLUG), 1);
    Heard heard;
    heard.fake = &fake;
    libusb_hotplug_callback_handle cb = 0;
    // The device was added before this callback existed, so only the enumerate flag can report it.
    // The same mask takes in departures, which the unplug further down relies on.
    ASSERT_EQ(fake.hotplugRegisterCallback(ctx, BothEvents, LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY,
                                           LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, &heard, &cb),
              LIBUSB_SUCCESS);
    ASSERT_EQ(heard.events.size(), 1u) << "the enumerate flag reports the present device at once";
    EXPECT_EQ(heard.events[0], std::make_pair(1, Arrived));

    // Adding a device after registration only queues an event. That event owns one reference until
    // it is delivered, which is why the count is 1 here and 0 once the events have been pumped.
    FakeUsbDevice& second = fake.addDevice(0x7D5C, 0x0002, 1, 3);
    EXPECT_EQ(heard.events.size(), 1u) << "a new device is heard of only in event handling";
    EXPECT_EQ(fake.refs(second), 1) << "the queued event holds the device";
    pumpEvents(fake, ctx);
    // The first pass has already delivered the arrival of the second device, so the departure is
    // the only event queued for the next pass and the order of entries 1 and 2 is fixed.
    fake.unplug(first);
    pumpEvents(fake, ctx);
    ASSERT_EQ(heard.events.size(), 3u);
    EXPECT_EQ(heard.events[1], std::make_pair(2, Arrived));
    EXPECT_EQ(heard.events[2], std::make_pair(1, Left));
    EXPECT_EQ(fake.refs(first), 0);
    EXPECT_EQ(fake.refs(second), 0);

    libusb_device** list = nullptr;
    ASSERT_EQ(fake.getDeviceList(ctx, &list), 1) << "an unplugged device leaves the list";
    fake.freeDeviceList(list, 1);

    // Deregistering comes before the replug, so the new arrival has no listener. The pending count
    // must still end at 0, which shows that no event is left behind holding a reference.
    fake.hotplugDeregisterCallback(ctx, cb);
    fake.replug(first);
    pumpEvents(fake, ctx);
    EXPECT_EQ(heard.events.size(), 3u) << "nothing is heard after deregistering";
    EXPECT_EQ(fake.pendingEvents(), 0);
    fake.exit(ctx);
    EXPECT_EQ(fake.openContexts(), 0);
    // The message after the arrows is evaluated only when the expectation fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(fake.misuses().empty()) << fake.misuses().front();
}

TEST(FakeUsbHotplug, FiltersFaultsAndCallbacksThatAskToGo)
{
    // Each row registers one filter and then plugs in 1111:0001 and 2222:0002. Vendor 0x1111
    // matches just the first and product 0x0002 just the second, so both rows hear 1. The last row
    // matches both devices but returns 1 on the first, so it hears 1 and leaves 0 callbacks.
    struct Case {
        const char* what;
        int vendor;
        int product;
        int returnValue;
        size_t heardAfterTwoArrivals;
        int callbacksLeft;
    } cases[] = {
        {"any device", LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, 0, 2, 1},
        {"one vendor", 0x1111, LIBUSB_HOTPLUG_MATCH_ANY, 0, 1, 1},
        {"one product", LIBUSB_HOTPLUG_MATCH_ANY, 0x0002, 0, 1, 1},
        {"a callback returning 1 is removed", LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bus for each row keeps callbacks and devices from carrying over, and makes
        // device(0) and device(1) the two devices added below.
        FakeUsb fake;
        libusb_context* ctx = nullptr;
        ASSERT_EQ(fake.init(&ctx), LIBUSB_SUCCESS);
        Heard heard;
        heard.fake = &fake;
        heard.returnValue = c.returnValue;
        // Flags of 0 ask for no enumeration, so what is heard comes from the two arrivals alone.
        // The handle pointer may be null when the caller does not mean to deregister.
        ASSERT_EQ(fake.hotplugRegisterCallback(ctx, BothEvents, 0, c.vendor, c.product, LIBUSB_HOTPLUG_MATCH_ANY,
                                               onHotplug, &heard, nullptr),
                  LIBUSB_SUCCESS);
        fake.addDevice(0x1111, 0x0001, 1, 2);
        fake.addDevice(0x2222, 0x0002, 1, 3);
        pumpEvents(fake, ctx);
        // The second pass would expose an event delivered twice, or a callback that still runs
        // after asking to be removed.
        pumpEvents(fake, ctx);
        EXPECT_EQ(heard.events.size(), c.heardAfterTwoArrivals);
        EXPECT_EQ(fake.hotplugCallbacks(), c.callbacksLeft);
        // The event's reference must be dropped for a device the filter rejected as well, not just
        // for one that was heard.
        EXPECT_EQ(fake.refs(fake.device(0)), 0);
        EXPECT_EQ(fake.refs(fake.device(1)), 0);
    }

    FakeUsb fake;
    libusb_context* ctx = nullptr;
    fake.hotplugCapability = false;
    ASSERT_EQ(fake.init(&ctx), LIBUSB_SUCCESS);
    EXPECT_EQ(fake.hasCapability(LIBUSB_CAP_HAS_HOTPLUG), 0);
    EXPECT_EQ(fake.hotplugRegisterCallback(ctx, BothEvents, 0, -1, -1, -1, onHotplug, nullptr, nullptr),
              LIBUSB_ERROR_NOT_SUPPORTED);
    // The capability is switched back on so that the next failure comes from hotplugRegisterFails
    // and not from missing hot-plug support. The value -1 is LIBUSB_HOTPLUG_MATCH_ANY.
    fake.hotplugCapability = true;
    fake.hotplugRegisterFails = true;
    EXPECT_LT(fake.hotplugRegisterCallback(ctx, BothEvents, 0, -1, -1, -1, onHotplug, nullptr, nullptr), 0);
    fake.initFails = true;
    libusb_context* none = nullptr;
    EXPECT_LT(fake.init(&none), 0);
}

TEST(FakeUsbHotplug, EventHandlingWakesForAnArrivalFromAnotherThread)
{
    FakeUsb fake;
    libusb_context* ctx = nullptr;
    ASSERT_EQ(fake.init(&ctx), LIBUSB_SUCCESS);
    Heard heard;
    heard.fake = &fake;
    ASSERT_EQ(fake.hotplugRegisterCallback(ctx, BothEvents, 0, -1, -1, -1, onHotplug, &heard, nullptr),
              LIBUSB_SUCCESS);
    // Only the plugging happens on the other thread. The callback runs inside pumpEvents on this
    // one, so the loop can read heard.events without a lock.
    std::thread plugger([&] { fake.addDevice(0x7D5C, 0x0009, 2, 9); });
    // Bounded: at most 100 passes of at most 100 ms each.
    for (int i = 0; i < 100 && heard.events.empty(); ++i)
        pumpEvents(fake, ctx, 100);
    // Join before the next ASSERT: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    plugger.join();
    ASSERT_EQ(heard.events.size(), 1u);
    EXPECT_TRUE(fake.waitEventsHandled(1000));
    int completed = 1;
    struct timeval tv = {5, 0};
    EXPECT_EQ(fake.handleEventsTimeoutCompleted(ctx, &tv, &completed), LIBUSB_SUCCESS)
        << "a set completion flag returns at once";
}

TEST(FakeUsbReferences, UsingADeviceThatLeftWithNoReferenceIsRecorded)
{
    FakeUsb fake;
    FakeUsbDevice& dev = fake.addDevice(0x7D5C, 0x0001, 1, 2);
    libusb_device** list = nullptr;
    ASSERT_EQ(fake.getDeviceList(nullptr, &list), 1);
    // Takes its own reference before the list is freed, since freeing with 1 as the second
    // argument drops the reference that the list held. One reference is left, and it is this one.
    libusb_device* held = fake.refDevice(list[0]);
    fake.freeDeviceList(list, 1);
    EXPECT_EQ(fake.refs(dev), 1);
    fake.unplug(dev);
    libusb_device_descriptor desc;
    EXPECT_EQ(fake.getDeviceDescriptor(held, &desc), LIBUSB_SUCCESS);
    libusb_device_handle* handle = nullptr;
    EXPECT_EQ(fake.open(held, &handle), LIBUSB_ERROR_NO_DEVICE) << "a device that left cannot be opened";
    EXPECT_TRUE(fake.misuses().empty()) << "a held reference keeps the device valid";
    // Drops the last reference to a device that has already left, so the two calls after it are
    // deliberate misuses. Each adds one record, in call order: first the bus number query, then
    // the surplus unref.
    fake.unrefDevice(held);
    fake.getBusNumber(held);
    fake.unrefDevice(held);
    ASSERT_EQ(fake.misuses().size(), 2u);
    EXPECT_NE(fake.misuses()[0].find("libusb_get_bus_number"), std::string::npos);
    EXPECT_NE(fake.misuses()[1].find("without a reference"), std::string::npos);
}

class FakeUsbControl : public ::testing::Test {
protected:
    // Opens a device whose interface 0 has two alternate settings that differ only in their device
    // id, so a test can tell which one answered. The open handle keeps the device usable after the
    // list is freed.
    void SetUp() override
    {
        dev = &fake.addDevice(0x7D5C, 0x0101, 4, 5);
        dev->interfaces.push_back(printerInterface(0, "MFG:Kovrel;MDL:KP 100;CMD:PJL;"));
        // A copy, not a reference: changing its id must leave setting 0 alone, and push_back may
        // move the elements of the vector it was taken from.
        FakeAltSetting second = dev->interfaces[0].alts[0];
        second.deviceId = "MFG:Kovrel;MDL:KP 100 alt;";
        dev->interfaces[0].alts.push_back(second);
        libusb_device** list = nullptr;
        ASSERT_EQ(fake.getDeviceList(nullptr, &list), 1);
        ASSERT_EQ(fake.open(list[0], &handle), LIBUSB_SUCCESS);
        fake.freeDeviceList(list, 1);
    }
    void TearDown() override { fake.close(handle); }

    FakeUsb fake;
    FakeUsbDevice* dev = nullptr;
    libusb_device_handle* handle = nullptr;
};

TEST_F(FakeUsbControl, SynchronousRequestsGetTheirScriptedOrPrinterClassAnswer)
{
    // Order matters, because this entry and the next match the same request. The last field limits
    // the use: 1 answers once and then gives way, while -1 keeps answering. A -1 in the third or
    // fourth field accepts any value there, as the request with value 2 and index 3 further down
    // shows.
    dev->controlReplies.push_back({0xC1, 0, 0, 0, std::vector<uint8_t>(256, 7), 0, false, 1});
    dev->controlReplies.push_back({0xC1, 0, 0, 0, {1, 2, 3}, 0, false, -1});
    dev->controlReplies.push_back({0xC1, 5, -1, -1, {}, LIBUSB_ERROR_IO, false, -1});
    dev->controlReplies.push_back({0xC1, 6, -1, -1, {}, 0, true, -1});
    const std::string id = "MFG:Kovrel;MDL:KP 100;CMD:PJL;";
    // The result is a byte count or a negative libusb error, and data is compared only for a
    // positive count. For GET_DEVICE_ID the high byte of index is the interface and the low byte
    // the alternate setting: 0x0001 is setting 1 of interface 0, and 0x0100 is interface 1, which
    // does not exist. The expected 28 is a 26-character id plus a 2-byte length.
    struct Case {
        const char* what;
        uint8_t type, request;
        uint16_t index, length;
        int result;
        std::vector<uint8_t> data;
    } cases[] = {
        {"a once-only reply of 256 bytes", 0xC1, 0, 0, 256, 256, std::vector<uint8_t>(256, 7)},
        {"then the standing reply, short", 0xC1, 0, 0, 256, 3, {1, 2, 3}},
        {"cut to the length asked", 0xC1, 0, 0, 2, 2, {1, 2}},
        {"a scripted error", 0xC1, 5, 0, 16, LIBUSB_ERROR_IO, {}},
        {"a silent device times out", 0xC1, 6, 0, 16, LIBUSB_ERROR_TIMEOUT, {}},
        {"GET_DEVICE_ID of interface 0", 0xA1, 0, 0x0000, 1023, int(id.size() + 2), printerDeviceIdReply(id)},
        {"GET_DEVICE_ID of its alternate setting 1", 0xA1, 0, 0x0001, 1023, 28,
         printerDeviceIdReply("MFG:Kovrel;MDL:KP 100 alt;")},
        {"GET_DEVICE_ID of a missing interface stalls", 0xA1, 0, 0x0100, 1023, LIBUSB_ERROR_PIPE, {}},
        {"an unknown request stalls", 0xC0, 9, 0, 8, LIBUSB_ERROR_PIPE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 0xEE fill matches none of the expected bytes, so a call that returns a count without
        // writing the data fails the comparison.
        std::vector<uint8_t> buf(c.length, 0xEE);
        int r = fake.controlTransfer(handle, c.type, c.request, 0, c.index, buf.data(), c.length, 100);
        EXPECT_EQ(r, c.result);
        if (r > 0) {
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + r), c.data);
        }
    }
    unsigned char out[3] = {9, 8, 7};
    // Bit 7 of 0x41 is clear, so the data goes to the device. With no matching entry the request
    // stalls; with an entry that has no data and no error, all 3 bytes count as sent.
    EXPECT_EQ(fake.controlTransfer(handle, 0x41, 1, 2, 3, out, 3, 100), LIBUSB_ERROR_PIPE);
    dev->controlReplies.push_back({0x41, 1, -1, -1, {}, 0, false, -1});
    EXPECT_EQ(fake.controlTransfer(handle, 0x41, 1, 2, 3, out, 3, 100), 3);
    std::vector<FakeControl> log = fake.controls();
    // Requests that stalled, failed or timed out are logged too: 9 table rows and the 2 sends
    // above make 11.
    ASSERT_EQ(log.size(), std::size(cases) + 2);
    EXPECT_EQ(log.back().data, (std::vector<uint8_t>{9, 8, 7})) << "the bytes a host-to-device request sent";
    EXPECT_EQ(log.back().value, 2);
    EXPECT_FALSE(log.back().async);

    // The handle outlives the device: requests on it now fail with NO_DEVICE, and TearDown still
    // closes it.
    fake.unplug(*dev);
    unsigned char in[4];
    EXPECT_EQ(fake.controlTransfer(handle, 0xC1, 0, 0, 0, in, 4, 100), LIBUSB_ERROR_NO_DEVICE);
}

// The starting values are ones a completed transfer does not leave, so a callback that never ran
// cannot pass for a success. The count reveals a transfer that completes twice.
struct Completion {
    int calls = 0;
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    int length = -1;
};

// Copies the outcome out of the transfer while the callback runs, because a transfer flagged to
// free itself is gone once the callback has returned. The Completion must live until then.
void LIBUSB_CALL onDone(libusb_transfer* t)
{
    auto* c = static_cast<Completion*>(t->user_data);
    ++c->calls;
    c->status = t->status;
    c->length = t->actual_length;
}

TEST_F(FakeUsbControl, AsynchronousRequestsCompleteInEventHandling)
{
    libusb_context* ctx = nullptr;
    ASSERT_EQ(fake.init(&ctx), LIBUSB_SUCCESS);
    dev->controlReplies.push_back({0xC1, 7, -1, -1, {}, 0, true, -1});
    // The expected length counts data only, without the setup packet: 32 is the 30-character id
    // plus its 2-byte length. A time-out of 0 means none, so the last row can end only through the
    // cancel.
    struct Case {
        const char* what;
        uint8_t type, request;
        uint16_t index;
        unsigned timeoutMs;
        bool cancel;
        libusb_transfer_status status;
        int length;
    } cases[] = {
        {"GET_DEVICE_ID", 0xA1, 0, 0x0000, 1000, false, LIBUSB_TRANSFER_COMPLETED, 32},
        {"a stall", 0xA1, 0, 0x0300, 1000, false, LIBUSB_TRANSFER_STALL, 0},
        {"a silent device until its time-out", 0xC1, 7, 0, 20, false, LIBUSB_TRANSFER_TIMED_OUT, 0},
        {"a silent device until a cancel", 0xC1, 7, 0, 0, true, LIBUSB_TRANSFER_CANCELLED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + 64);
        // The setup packet fills the first 8 bytes of the buffer and must be written first:
        // libusb_fill_control_transfer reads its length field to set the transfer length, here 8 +
        // 64 = 72.
        libusb_fill_control_setup(buffer.data(), c.type, c.request, 0, c.index, 64);
        libusb_transfer* t = fake.allocTransfer(0);
        Completion done;
        libusb_fill_control_transfer(t, handle, buffer.data(), onDone, &done, c.timeoutMs);
        ASSERT_EQ(fake.submitTransfer(t), LIBUSB_SUCCESS);
        EXPECT_EQ(fake.submitTransfer(t), LIBUSB_ERROR_BUSY) << "a transfer in flight cannot be submitted again";
        EXPECT_EQ(done.calls, 0) << "nothing completes before event handling";
        if (c.cancel) {
            // A short pass proves that the silent request is still in flight. The cancel is just a
            // request as well: the callback with the CANCELLED status arrives in the loop below.
            pumpEvents(fake, ctx, 1);
            EXPECT_EQ(done.calls, 0);
            EXPECT_EQ(fake.cancelTransfer(t), LIBUSB_SUCCESS);
        }
        // Bounded: 200 passes of at most 50 ms.
        for (int i = 0; i < 200 && done.calls == 0; ++i)
            pumpEvents(fake, ctx, 50);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.length, c.length);
        EXPECT_EQ(fake.cancelTransfer(t), LIBUSB_ERROR_NOT_FOUND) << "a finished transfer cannot be cancelled";
        // Freed only after its callback has run. The buffer and the Completion are locals of this
        // iteration, so the transfer must be finished before they go out of scope.
        fake.freeTransfer(t);
    }
    EXPECT_TRUE(fake.controls().back().async);
    fake.exit(ctx);
}

TEST_F(FakeUsbControl, ControlTransfersShorterThanTheirSetupAreRefused)
{
    std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + 64);
    libusb_fill_control_setup(buffer.data(), 0xA1, 0, 0, 0, 64);
    // Tries -1, 0 and 7, the last being one byte short of a setup packet. The negative value
    // catches a comparison made on unsigned numbers, where -1 would look huge. The cast gives the
    // list a single element type.
    for (int length : {-1, 0, static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE) - 1}) {
        SCOPED_TRACE(length);
        libusb_transfer* t = fake.allocTransfer(0);
        Completion done;
        libusb_fill_control_transfer(t, handle, buffer.data(), onDone, &done, 1000);
        // Must follow the fill call, which has just set the length to 72 from the setup packet.
        t->length = length;
        EXPECT_EQ(fake.submitTransfer(t), LIBUSB_ERROR_INVALID_PARAM);
        // A refused transfer was never in flight, so it can be freed at once without any event
        // handling.
        fake.freeTransfer(t);
    }
}

TEST_F(FakeUsbControl, AsynchronousBulkReadsWaitForDataAndFreeThemselvesWhenAsked)
{
    libusb_context* ctx = nullptr;
    ASSERT_EQ(fake.init(&ctx), LIBUSB_SUCCESS);
    ASSERT_EQ(fake.claimInterface(handle, 0), LIBUSB_SUCCESS);
    // Allocated with malloc because LIBUSB_TRANSFER_FREE_BUFFER makes libusb release it with
    // free(). A vector's storage or memory from new would not do.
    auto* buffer = static_cast<unsigned char*>(malloc(64));
    libusb_transfer* t = fake.allocTransfer(0);
    Completion done;
    libusb_fill_bulk_transfer(t, handle, 0x82, buffer, 64, onDone, &done, 0);
    // With both flags set, the buffer and the transfer are gone after the callback. From the
    // completing pass onwards only done may be read, and there is no freeTransfer call here.
    t->flags = LIBUSB_TRANSFER_FREE_BUFFER | LIBUSB_TRANSFER_FREE_TRANSFER;
    ASSERT_EQ(fake.submitTransfer(t), LIBUSB_SUCCESS);
    pumpEvents(fake, ctx, 1);
    EXPECT_EQ(done.calls, 0) << "an IN transfer waits for data";
    EXPECT_EQ(fake.pendingTransfers(), 1);
    // The time-out of 0 lets the read wait for as long as it takes, so this packet is what
    // completes it: 5 of the 64 bytes asked for, still reported as COMPLETED.
    fake.queueInPacket(*dev, 0x82, {1, 2, 3, 4, 5});
    pumpEvents(fake, ctx, 1000);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(done.length, 5) << "a short read";
    EXPECT_EQ(fake.pendingTransfers(), 0);
    fake.exit(ctx);
}

TEST_F(FakeUsbControl, StallsKernelDriversAndClaims)
{
    // Lists the interface numbers that a kernel driver holds. While 0 is in it, a plain claim is
    // refused until the driver is detached.
    dev->kernelDriver = {0};
    EXPECT_EQ(fake.kernelDriverActive(handle, 0), 1);
    EXPECT_EQ(fake.claimInterface(handle, 0), LIBUSB_ERROR_BUSY) << "the kernel driver holds the interface";
    EXPECT_EQ(fake.detachKernelDriver(handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(fake.detachKernelDriver(handle, 0), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(fake.kernelDriverActive(handle, 0), 0);
    ASSERT_EQ(fake.claimInterface(handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(fake.attachKernelDriver(handle, 0), LIBUSB_ERROR_BUSY) << "a claimed interface";
    ASSERT_EQ(fake.releaseInterface(handle, 0), LIBUSB_SUCCESS);
    // Puts the driver back, which is also the starting state that the auto-detach steps below
    // need.
    EXPECT_EQ(fake.attachKernelDriver(handle, 0), LIBUSB_SUCCESS);
    // The refused second detach and the refused attach leave no trace: each list holds just the
    // one successful call. This is checked before auto-detach moves the driver again.
    EXPECT_EQ(dev->detached, std::vector<int>{0});
    EXPECT_EQ(dev->reattached, std::vector<int>{0});

    // With auto-detach the claim detaches and the release gives the interface back.
    ASSERT_EQ(fake.setAutoDetachKernelDriver(handle, 1), LIBUSB_SUCCESS);
    ASSERT_EQ(fake.claimInterface(handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(fake.kernelDriverActive(handle, 0), 0);
    ASSERT_EQ(fake.releaseInterface(handle, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(fake.kernelDriverActive(handle, 0), 1);

    // Takes the driver out of play, so the claim that follows is plain and the stall is the only
    // reason for the bulk write to fail.
    dev->kernelDriver.clear();
    ASSERT_EQ(fake.claimInterface(handle, 0), LIBUSB_SUCCESS);
    // The halt lasts until clearHalt is called for this endpoint. The failed write moves 0 bytes,
    // and the same write then moves all 4.
    dev->stalled = {0x01};
    unsigned char data[4] = {1, 2, 3, 4};
    int moved = 0;
    EXPECT_EQ(fake.bulkTransfer(handle, 0x01, data, 4, &moved, 100), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(fake.clearHalt(handle, 0x01), LIBUSB_SUCCESS);
    EXPECT_EQ(fake.bulkTransfer(handle, 0x01, data, 4, &moved, 100), LIBUSB_SUCCESS);
    EXPECT_EQ(moved, 4);
    EXPECT_EQ(dev->clearedHalts, std::vector<uint8_t>{0x01});
}

TEST(FakeUsbData, PacketsEndReadsEndpointsKeepTheirOwnQueuesAndLinuxClaimsImplicitly)
{
    FakeUsb fake;
    FakeUsbDevice& dev = fake.addDevice(0x7D5C, 0x0201, 1, 7);
    dev.manufacturer = "Kovrel";
    dev.product = "KS 20";
    dev.serial = "S-42";
    FakeInterface scan;
    scan.number = 0;
    // The interrupt endpoint comes first, so it is endpoint[0] in the descriptor checks below,
    // with its packet size of 16.
    scan.alts.push_back({"scan", {{0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 16}, {0x81, LIBUSB_TRANSFER_TYPE_BULK}}});
    dev.interfaces.push_back(scan);
    libusb_device** list = nullptr;
    ASSERT_EQ(fake.getDeviceList(nullptr, &list), 1);
    libusb_device_descriptor desc;
    ASSERT_EQ(fake.getDeviceDescriptor(list[0], &desc), LIBUSB_SUCCESS);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(fake.open(list[0], &handle), LIBUSB_SUCCESS);
    libusb_config_descriptor* cfg = nullptr;
    ASSERT_EQ(fake.getActiveConfigDescriptor(list[0], &cfg), LIBUSB_SUCCESS);
    EXPECT_EQ(cfg->interface[0].altsetting[0].endpoint[0].bmAttributes, LIBUSB_TRANSFER_TYPE_INTERRUPT);
    EXPECT_EQ(cfg->interface[0].altsetting[0].endpoint[0].wMaxPacketSize, 16);
    // The string indexes are taken from the descriptors instead of being fixed numbers, so the
    // test checks that descriptor and string agree.
    struct Str {
        uint8_t index;
        const char* text;
    } strs[] = {{desc.iManufacturer, "Kovrel"},
                {desc.iProduct, "KS 20"},
                {desc.iSerialNumber, "S-42"},
                {cfg->interface[0].altsetting[0].iInterface, "scan"}};
    for (const Str& s : strs) {
        unsigned char text[8];
        int n = fake.getStringDescriptorAscii(handle, s.index, text, sizeof text);
        ASSERT_GT(n, 0) << s.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n)), s.text);
    }
    fake.freeConfigDescriptor(cfg);

    unsigned char buf[16];
    int got = 0;
    // These 4 bytes belong to endpoint 0x83. The refused read that follows must not consume them,
    // since the first row of the table below still expects all 4.
    fake.queueIn(dev, 0x83, {0x56, 1, 2, 3});
    EXPECT_EQ(fake.bulkTransfer(handle, 0x83, buf, 10, &got, 200), LIBUSB_ERROR_NOT_FOUND)
        << "an unclaimed interface moves nothing by default";
    dev.implicitClaim = true;
    fake.queueInPacket(dev, {1, 2, 3});
    fake.queueInPacket(dev, {4, 5});
    // Rows run in order and drain the queues. After its 4 bytes, 0x83 times out although 0x81
    // still has packets. Each read of 0x81 asks for 10 bytes yet ends at a packet boundary, giving
    // 3 and then 2, not 5 at once.
    struct Read {
        uint8_t endpoint;
        bool interrupt;
        int result;
        int got;
    } reads[] = {
        {0x83, false, LIBUSB_SUCCESS, 4},  // a bulk read of the interrupt endpoint, as Linux allows
        {0x83, true, LIBUSB_ERROR_TIMEOUT, 0},
        {0x81, false, LIBUSB_SUCCESS, 3},  // the first packet only
        {0x81, false, LIBUSB_SUCCESS, 2},
        {0x81, false, LIBUSB_ERROR_TIMEOUT, 0},
    };
    for (const Read& r : reads) {
        // Starting from -1 proves that the call writes the count itself, including the 0 of a
        // time-out.
        got = -1;
        int result = r.interrupt ? fake.interruptTransfer(handle, r.endpoint, buf, 10, &got, 200)
                                 : fake.bulkTransfer(handle, r.endpoint, buf, 10, &got, 200);
        EXPECT_EQ(result, r.result) << int(r.endpoint);
        EXPECT_EQ(got, r.got) << int(r.endpoint);
    }
    EXPECT_TRUE(dev.claimed.empty()) << "an implicit claim is not a claim of the caller";
    // An implicit claim gives way to a kernel driver just as an explicit one does, so the read is
    // refused as busy.
    dev.kernelDriver = {0};
    EXPECT_EQ(fake.bulkTransfer(handle, 0x81, buf, 10, &got, 200), LIBUSB_ERROR_BUSY);

    int calls = 0;
    dev.beforeTransfer = [&] {
        ++calls;
        fake.unplug(dev);
    };
    // Without this the driver could still answer BUSY and hide the NO_DEVICE that the hook's
    // unplug should cause.
    dev.kernelDriver.clear();
    EXPECT_EQ(fake.bulkTransfer(handle, 0x83, buf, 10, &got, 200), LIBUSB_ERROR_NO_DEVICE)
        << "the hook runs before the transfer and may unplug the device";
    EXPECT_EQ(calls, 1);
    fake.close(handle);
    fake.freeDeviceList(list, 1);
    // Closing the handle and freeing the list give back the references they held, so nothing keeps
    // the unplugged device.
    EXPECT_EQ(fake.refs(dev), 0);
    EXPECT_TRUE(fake.misuses().empty());
}

TEST(FakeUsbData, AnEndpointWithItsOwnQueueStaysScriptedOnABridgedDevice)
{
    FakeUsb fake;
    FakeUsbDevice& dev = fake.addDevice(0x7D5C, 0x0D01, 1, 9);
    FakeInterface scan;
    scan.number = 0;
    scan.alts.push_back({"scan", {{0x85, LIBUSB_TRANSFER_TYPE_INTERRUPT, 16}, {0x81, LIBUSB_TRANSFER_TYPE_BULK}}});
    dev.interfaces.push_back(scan);
    dev.implicitClaim = true;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The fake reads this end as the device's data source, and fds[0] plays the peer. The test
    // owns both descriptors and closes them itself at the end.
    dev.bridgeFd = fds[1];
    const unsigned char peer[] = {9, 8, 7};
    ASSERT_EQ(send(fds[0], peer, sizeof peer, 0), 3);  // waiting: a wrong read would take these
    // Queueing for 0x85 by number gives that endpoint its own script, which cuts it off from the
    // bridge even after the queue has run dry.
    fake.queueIn(dev, 0x85, {0x56, 1, 2});
    libusb_device** list = nullptr;
    ASSERT_EQ(fake.getDeviceList(nullptr, &list), 1);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(fake.open(list[0], &handle), LIBUSB_SUCCESS);
    // The order makes the point: the time-out on 0x85 happens while the peer's 3 bytes are
    // waiting, and the last read finds all of them intact on 0x81.
    struct Read {
        uint8_t endpoint;
        int result;
        std::vector<unsigned char> bytes;
    } reads[] = {
        {0x85, LIBUSB_SUCCESS, {0x56, 1, 2}},  // the scripted command
        {0x85, LIBUSB_ERROR_TIMEOUT, {}},      // its queue is empty: nothing from the peer
        {0x81, LIBUSB_SUCCESS, {9, 8, 7}},     // the bulk endpoint is the peer's
    };
    for (const Read& r : reads) {
        unsigned char buf[16];
        int got = 0;
        EXPECT_EQ(fake.bulkTransfer(handle, r.endpoint, buf, sizeof buf, &got, 200), r.result) << int(r.endpoint);
        EXPECT_EQ(std::vector<unsigned char>(buf, buf + got), r.bytes) << int(r.endpoint);
    }
    fake.close(handle);
    fake.freeDeviceList(list, 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
