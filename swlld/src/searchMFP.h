// Device discovery over USB and the network (SLP, DNS-SD, SNMP probes).
#pragma once

#include <net/if.h>
#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

#include "lld_records.h"

// One reply of a network probe.
struct printer_info {
    char name[256];
    char ip[256];
};

constexpr int kMaxPrinterInfo = 256;

// What one probe thread works with.
struct probe_arg {
    printer_info* replies;
    std::string ifName;
    sockaddr_storage ifAddress;  // the interface address the probe goes out from
    UINT8 selector;
};

class searchMFP {
public:
    searchMFP();

    void init(UINT8 platformType, bool bUsbSearch, bool bNetSearch);
    int SearchMFP(int* pCount);
    int SearchUsbMFP();
    int SearchNetMFP();
    void SearchNetMFPAll();
    int isSupportScanner(int vid, int pid, UINT8 platformType, tagDevice* dev);
    int isSupportNetScanner(char* printName, UINT8 platformType, tagDevice* dev);
    int getDevicesList(tagDevice* devs, UINT8* pCount);
    static int getUSBDeviceName(int vid, int pid, char* name, int len);

    // The probe threads the last network search started (interface, selector).
    struct ProbeRecord {
        std::string ifName;
        int family;
        UINT8 selector;
    };
    std::vector<ProbeRecord> lastProbes() const { return m_lastProbes; }

    std::vector<tagDevice> m_DeviceList;
    std::vector<tagDevice> m_UsbDeviceList;
    std::vector<tagDevice> m_NetDeviceList;
    int m_nUsbCount;
    int m_nNetCount;
    bool bUsbSearch;
    bool bNetSearch;
    UINT8 m_PlatformType;

private:
    std::vector<ProbeRecord> m_lastProbes;
};

// One probe thread: sends the selector's probe twice from one interface
// address and collects the named replies; returns 0.
void* probe_device(void* arg);

// Model-name check of the SNMP probe: a network row of the platform whose
// name occurs in printName (any platform for 255).
int isSupportScanner(char* printName, UINT8 platformType);

// The process-wide searcher behind lld_find_devices and lld_get_devices_list.
extern searchMFP searchDev;
extern int p_cnt;
extern std::mutex mtx_printer_nfo;
