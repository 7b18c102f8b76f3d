// The byte stream to a scanner on USB (bulk endpoints through libusb).
#pragma once

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <string>

#include "ITStream.h"

class CUSBStream : public ITStream {
public:
    CUSBStream();
    ~CUSBStream() override;

    // Finds the device of the record and takes its lock file; called before Open.
    int GetUSBMfpDev(tagDevice* device);
    int Open(tagDevice* device) override;
    int Close() override;
    int Read(char* buffer, UINT32 count, UINT32* done) override;
    int Write(char* buffer, UINT32 count, UINT32* done) override;
    int Read(char* buffer, UINT32 count) override;
    int Write(char* buffer, UINT32 count) override;
    int SetMFPTimeOut(int seconds) override;

    int LockScanner();
    int UnLockScanner();
    void ResetPipe();
    void GetUsbEndPoint(libusb_device* device, libusb_device_handle* handle, UINT8* in, UINT8* out);
    void SetUSBEndPoint_K(UINT8 out, UINT8 in);

    // The lock file name for a bus number and device address.
    static std::string LockFileName(int busNumber, int deviceAddress);

    // Read-only views for the protocol objects and tests.
    int interfaceNumber() const { return m_interfaceNumber; }
    UINT8 busNumber() const { return m_busNumber; }
    UINT8 deviceAddress() const { return m_deviceAddress; }
    UINT8 inEndpoint() const { return m_inEndpoint; }
    UINT8 outEndpoint() const { return m_outEndpoint; }
    UINT8 findUsbType() const { return m_findUsbType; }
    int timeoutMs() const { return m_timeoutMs.load(); }
    bool holdsLock() const { return m_lockFd != -1; }
    UINT16 vid() const { return m_vid; }
    UINT16 pid() const { return m_pid; }

private:
    struct Wanted;
    struct Found;
    static int ensureContext(libusb_context** ctx);
    static void parseAddress(const tagDevice* device, Wanted& wanted);
    int searchDevice(const Wanted& wanted, const char* logPrefix, bool openChosen, Found& found);
    int takeLock(int busNumber, int deviceAddress, const char* who);

    libusb_device_handle* m_handle;
    int m_interfaceNumber;
    UINT16 m_vid;
    UINT16 m_pid;
    UINT8 m_platform;
    UINT8 m_busNumber;
    UINT8 m_deviceAddress;
    UINT8 m_findUsbType;
    int m_lockFd;
    UINT8 m_outEndpoint;
    UINT8 m_inEndpoint;
    std::atomic<int> m_timeoutMs;  // set by the scan thread, read by a cancel on another
};
