// PushMonitor: polls the supported USB scanners of the push-capable families for a push-scan command.
#pragma once

#include <QByteArray>
#include <QObject>

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <list>
#include <mutex>

#include "Common/Device/SimpleScannerInfo.h"

// One watched device; the entry holds a libusb reference on dev.
struct usbConDev {
    libusb_device* dev;
    libusb_device_descriptor desc;
    int platform;  // 11, 13 or 14
};

// The USB hot-plug thread adds and removes devices (insertDev, removeDev);
// the timer of the thread the monitor lives on polls them (every 3 s unless
// paused). A command read from a device goes out with pushScanSig.
class PushMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultPollMs = 3000;

    // Starts the poll timer (coarse); pollMs other than the default serves tests.
    explicit PushMonitor(QObject* parent = nullptr, int pollMs = DefaultPollMs);
    ~PushMonitor() override;

    // On the USB thread: a device arrived (watched when it is a supported
    // model of platform 11, 13 or 14) or left.
    void insertDev(libusb_device* dev);
    void removeDev(libusb_device* dev);

    // One poll of every watched device (what each timer event does).
    void poll();

    // The interrupt endpoint of the device's "scan" (or "scanner data")
    // interface; endpoint stays 0 when there is none.
    void GetUsbEndPoint(libusb_device* dev, libusb_device_handle* handle, unsigned char& endpoint,
                        int& interfaceNumber);
    // Reads one 10-byte push command (from 0x83 when endpoint is 0) and emits
    // it; 1 when emitted, 0 when the device sent nothing, else the libusb error.
    int GetPushCmd(libusb_device_handle* handle, const kovrel::SimpleScannerInfo& info, unsigned char endpoint);

    // Number of watched devices.
    int deviceCount();
    bool isPolling() const { return m_timerId != 0; }

signals:
    void pushScanSig(kovrel::SimpleScannerInfo dev, QByteArray data);

public slots:
    void pause();
    void resume();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::atomic<int> m_timerId{0};  // 0 while paused
    std::list<usbConDev> m_devList;
    std::mutex m_devListMutex;
    int m_pollMs;
};
