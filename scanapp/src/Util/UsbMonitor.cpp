// The USB hot-plug loop of the scanner application.
#include "Util/UsbMonitor.h"

#include <sys/time.h>

#include "Util/Logger.h"
#include "Util/PushMonitor.h"
#include "common/UsbBackend.h"

namespace {

// The hot-plug loop blocks in libusb for at most this long per pass, so a quiet bus delays its
// next look at the stop flags by about 1 ms. Device events run through the static callback to the
// one instance, which forwards them to the push monitor set at that moment.
constexpr long EventPassMicroseconds = 1000;

}  // namespace

UsbMonitor::UsbMonitor(QObject* parent) : QObject(parent) {}

UsbMonitor::~UsbMonitor()
{
    m_running = false;
}

UsbMonitor* UsbMonitor::getInstance()
{
    // Never destroyed: its loop lasts as long as the process.
    static UsbMonitor* instance = new UsbMonitor(nullptr);
    return instance;
}

void UsbMonitor::setPushMonitor(PushMonitor* monitor)
{
    m_pushMonitor = monitor;
}

void UsbMonitor::stop()
{
    m_stopRequested = true;
}

int UsbMonitor::hotplug_callback(libusb_context* /*ctx*/, libusb_device* dev, libusb_hotplug_event event,
                                 void* /*userData*/)
{
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        UsbMonitor::getInstance()->insertDev(dev);
    else
        UsbMonitor::getInstance()->removeDev(dev);
    // Zero keeps the callback registered; libusb drops a callback that returns 1.
    return 0;
}

void UsbMonitor::insertDev(libusb_device* dev)
{
    // Loaded once, so the null check and the call use the same pointer even if setPushMonitor runs
    // in between. Without a monitor the event is dropped, not queued.
    PushMonitor* monitor = m_pushMonitor.load();
    if (monitor != nullptr)
        monitor->insertDev(dev);
}

void UsbMonitor::removeDev(libusb_device* dev)
{
    PushMonitor* monitor = m_pushMonitor.load();
    if (monitor != nullptr)
        monitor->removeDev(dev);
}

void UsbMonitor::monitorUsb()
{
    IUsbBackend& usb = usbBackend();
    if (!usb.hasCapability(LIBUSB_CAP_HAS_HOTPLUG)) {
        KLOG_INFO("libusb Not support hotplug");
        return;
    }
    libusb_context* ctx = nullptr;
    if (usb.init(&ctx) != LIBUSB_SUCCESS) {
        KLOG_INFO("libusb_init() == false");
        return;
    }
    libusb_hotplug_callback_handle callback = 0;
    const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    // LIBUSB_HOTPLUG_ENUMERATE reports devices already plugged in as arrivals, so the push monitor
    // has to be set before this call to hear of them.
    if (usb.hotplugRegisterCallback(ctx, events, LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY,
                                    LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, hotplug_callback, nullptr,
                                    &callback) != LIBUSB_SUCCESS) {
        KLOG_INFO("register libusb hotplug failed");
        usb.exit(ctx);
        return;
    }
    KLOG_INFO("libusb hotplug event start");
    while (m_running && !m_stopRequested) {
        struct timeval tv = {0, EventPassMicroseconds};
        usb.handleEventsTimeoutCompleted(ctx, &tv, nullptr);
    }
    // Cleared only here: a stop() made before the loop starts ends it without a pass, and a later
    // monitorUsb runs normally.
    m_stopRequested = false;
    // Deregistering needs the context, so it comes before exit. The early returns above do not
    // emit finished.
    usb.hotplugDeregisterCallback(ctx, callback);
    usb.exit(ctx);
    emit finished();
}
