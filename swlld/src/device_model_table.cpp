// Example rows of the supported-model table (invented models, not real products).
//
// One row per model: name, USB vendor id, USB product id, platform, ability,
// network flag. The rows cover every platform number the driver knows and
// every matching rule of discovery and of the protocol classes; a product
// release replaces them with the maker's real list.
#include "device_model_table.h"

const tagDeviceInfo s_deviceInfo[] = {
    // Platform 1 (CTScanner_M).
    {"KV1020 Scanner", kKovrelVendorId, 0x1001, 1, 3, 1},
    {"KV1025", kKovrelVendorId, 0x1002, 1, 3, 0},
    // Platforms 2, 4, 5, 6: the L family, found over DNS-SD.
    {"LX2200 Series", kKovrelVendorId, 0x2001, 2, 1, 1},
    {"LX3300", kKovrelVendorId, 0x3001, 3, 1, 0},
    {"LX4400 Series", kKovrelVendorId, 0x4001, 4, 1, 1},
    {"LX5500", kKovrelVendorId, 0x5001, 5, 1, 1},
    {"LX6600", kKovrelVendorId, 0x6001, 6, 1, 1},
    // Platform 7 (CTScanner).
    {"FD7700 Scanner", kKovrelVendorId, 0x7001, 7, 7, 1},
    {"KV8800", kKovrelVendorId, 0x8001, 8, 1, 0},
    {"KV9900", kKovrelVendorId, 0x9001, 9, 3, 1},
    // Platform 10 (CTScanner_M): long-page model and model group B.
    {"QE7495LQ", kKovrelVendorId, 0x275F, 10, 7, 1},
    {"QE7461LQ", kKovrelVendorId, 0x2758, 10, 7, 1},
    {"QE7410", kKovrelVendorId, 0x2750, 10, 3, 1},
    // Platforms 11 to 15 (CTScanner_A3).
    {"RV5120LQ", kKovrelVendorId, 0xA101, 11, 7, 1},
    {"KV1210", kKovrelVendorId, 0x1201, 12, 3, 1},
    {"RV5130LQ", kKovrelVendorId, 0xA131, 13, 7, 1},
    {"RV6140LQ Series", kKovrelVendorId, 0xA47D, 14, 7, 1},
    {"RV6172LQ", kKovrelVendorId, 0xA487, 14, 7, 1},
    {"RV6100", kKovrelVendorId, 0xA400, 14, 3, 1},
    {"RV5150LQ", kKovrelVendorId, 0xA151, 15, 7, 1},
    // Platform 16 (CTScanner_M).
    {"KV1610", kKovrelVendorId, 0x1601, 16, 3, 1},
    // Platforms 18 and 19: the BX family, network only, found over SNMP.
    {"BX1800", 0, 0, 18, 1, 1},
    {"BX1900", 0, 0, 19, 1, 1},
    {"", 0, 0, 0, 0, 0},
};
