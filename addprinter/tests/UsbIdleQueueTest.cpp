// A control reply that completes while the installer's task queue does not run reaches nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DiscoveryTestSupport.h"
#include "fakeusb/FakeUsb.h"
#include "task_queue.h"
#include "usb.h"

using discovery_testing::LogCapture;
using namespace std::chrono_literals;

// Builds a task_queue apart from the process-wide Instance(). The new expression stands inside
// this class because std::make_unique would call the constructor from elsewhere.
class task_queue_test_access {
public:
    static std::unique_ptr<task_queue> make() { return std::unique_ptr<task_queue>(new task_queue()); }
};

class usb_context_manager_test_access {
public:
    static std::unique_ptr<usb_context_manager> make(task_queue* queue)
    {
        return std::unique_ptr<usb_context_manager>(new usb_context_manager(queue));
    }
};

TEST(UsbIdleQueue, CompletionWithoutARunningQueueIsDropped)
{
    kovrel_testing::FakeUsb bus;
    kovrel_testing::FakeUsbDevice& dev = bus.addDevice(0x7D5C, 0x0F01, 1, 2);
    kovrel_testing::FakeControlReply config;
    config.request = LIBUSB_REQUEST_GET_CONFIGURATION;
    config.data = {1};
    dev.controlReplies.push_back(config);
    // The test depends on this: with a running queue the reply would be delivered and the count
    // below would not stay 0.
    ASSERT_FALSE(task_queue::Instance()->tq_running());

    // Event handling runs on a queue of its own; the replies would go to the
    // process's task queue, which was never started.
    auto events = task_queue_test_access::make();
    events->tq_start(2);
    auto manager = usb_context_manager_test_access::make(events.get());
    libusb_device** list = nullptr;
    ASSERT_EQ(usbBackend().getDeviceList(manager->usb_context_get_ctx(), &list), 1);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(usbBackend().open(list[0], &handle), LIBUSB_SUCCESS);
    // The second argument also drops the list's device references; the open handle keeps its own.
    usbBackend().freeDeviceList(list, 1);

    LogCapture log;
    // Atomic because the transfer completes on another thread.
    std::atomic<int> calls{0};
    usb_reply_callback callback = [&calls](std::vector<unsigned char>) { ++calls; };
    usb<usb_control>::op_interface<usb_control> op;
    usb_interface_cmd cmd;
    cmd.handle = handle;
    // 0x80 is a standard request to the device with data coming back. The configuration value is
    // one byte, hence wLength 1 and the logged actual_length = 1.
    cmd.bmRequestType = 0x80;
    cmd.bRequest = LIBUSB_REQUEST_GET_CONFIGURATION;
    cmd.wLength = 1;
    cmd.timeout = 5000;
    ASSERT_TRUE(op.transfer_impl(cmd, &callback));
    ASSERT_TRUE(log.waitFor("task_queue add task error"));
    EXPECT_TRUE(log.inOrder({"usb_control_transfer_callback", "actual_length = 1", "task_queue_run not active",
                             "task_queue add task error", "libusb_free_transfer"}));
    // The count is read only after event handling has finished, so a late callback would still be
    // noticed.
    EXPECT_TRUE(bus.waitEventsHandled(5000));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(bus.pendingTransfers(), 0);

    // Order matters: the handle is closed before its context goes, and the queue handling the
    // context's events stops last. Misuses are checked afterwards so that they cover this
    // teardown.
    usbBackend().close(handle);
    manager.reset();
    events->tq_stop();
    EXPECT_TRUE(bus.misuses().empty());
}
