// Holder of a hot-plug callback registration on the shared USB context.
#include <iostream>

#include "usb.h"
#include "common/UsbBackend.h"

usb<usb_hotplug>::op_interface<usb_hotplug>::op_interface()
{
    // The shared context is only looked at: without it the holder stays inactive.
    usb_context_manager& manager = usb_context_manager::Instance();
    std::lock_guard<std::mutex> lock(manager.usb_context_get_mutex());
    (void)manager.usb_context_get_ctx();
}

usb<usb_hotplug>::op_interface<usb_hotplug>::~op_interface() = default;

void usb<usb_hotplug>::op_interface<usb_hotplug>::stop()
{
    if (!usb_run.exchange(false)) {
        std::cout << "usb_run is out" << std::endl;
        return;
    }
    usb_context_manager& manager = usb_context_manager::Instance();
    std::lock_guard<std::mutex> lock(manager.usb_context_get_mutex());
    libusb_context* ctx = manager.usb_context_get_ctx();
    if (ctx != nullptr) {
        usbBackend().hotplugDeregisterCallback(ctx, hotplug_handle);
        std::cout << "usb_handle deregister_callback" << std::endl;
    } else {
        std::cout << "usb_context is nullptr" << std::endl;
    }
}
