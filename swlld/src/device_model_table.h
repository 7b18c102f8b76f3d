// The embedded table of supported scanner models.
#pragma once

#include <cstdint>

struct tagDeviceInfo {
    char name[64];      // model name: copied for USB matches, looked for in network replies
    int32_t vid;        // USB vendor id (0 for network-only models)
    int32_t pid;        // USB product id
    uint8_t platform;   // device family
    uint8_t ability;    // capability byte copied into tagDevice
    uint8_t netFlag;    // 1: the model can be found on the network
};

// Rows in order, closed by a row with an empty name.
extern const tagDeviceInfo s_deviceInfo[];

// Every search reads at most this many rows.
constexpr int kMaxDeviceInfoRows = 1000;

// The maker's USB vendor id.
constexpr int32_t kKovrelVendorId = 0x7D5C;
