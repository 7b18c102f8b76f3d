// UsbMonitor: the USB hot-plug loop that tells the push monitor about arriving and leaving devices.
#pragma once

#include <QObject>

#include <libusb-1.0/libusb.h>

#include <atomic>

class PushMonitor;

// The one instance (getInstance) runs monitorUsb on a thread of its own for
// the life of the process; stop() ends the loop early (tests).
class UsbMonitor : public QObject {
    Q_OBJECT
public:
    explicit UsbMonitor(QObject* parent = nullptr);
    ~UsbMonitor() override;

    static UsbMonitor* getInstance();

    void setPushMonitor(PushMonitor* monitor);
    // Ends a running hot-plug loop after its current pass (the loop then emits finished).
    void stop();

    // libusb's hot-plug callback: arrivals go to insertDev, departures to removeDev.
    static int hotplug_callback(libusb_context* ctx, libusb_device* dev, libusb_hotplug_event event,
                                void* userData);
    void insertDev(libusb_device* dev);
    void removeDev(libusb_device* dev);

signals:
    void finished();

public slots:
    // The hot-plug loop: registers for arrivals (present devices included) and
    // departures and handles events, 1 ms per pass, until stopped.
    void monitorUsb();

private:
    std::atomic<PushMonitor*> m_pushMonitor{nullptr};
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_stopRequested{false};
};
