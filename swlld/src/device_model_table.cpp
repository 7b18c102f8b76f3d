// Example rows of the supported-model table (invented models, not real products).
//
// One row per model: name, USB vendor id, USB product id, platform, ability,
// network flag. These are the same models, platforms and USB ids as the
// scanner application's registry, scanapp/src/Common/Device/machine.json,
// where a model is listed under its name as the device reports it (the name
// here followed by " series"). A test of the application walks this table
// against the registry, so a row added here needs its model there too.
//
// Names here carry no " series": a network reply matches a row when it
// contains the row's name, so "RV470LQN" serves devices that report
// "RV470LQN series" as well as "RV470LQN".
//
// Where a rule of the protocol classes reads the model name or the USB product
// id, the model carries a name and an id that both fall under the same rule,
// so that it is treated alike over USB and over the network. The ability byte
// is the model's scan sources: 1 flatbed, 3 flatbed and feeder, 7 also duplex.
// A product release replaces these rows with the maker's real list.
#include "device_model_table.h"

const tagDeviceInfo s_deviceInfo[] = {
    // Platform 1 (CTScanner_M): a plain model, a flatbed-only model (QE8316Q,
    // product id 0x0F75) and a duplex feeder model (QE8407LQ, 0x0ED4).
    {"DX1020", kKovrelVendorId, 0x0101, 1, 3, 1},
    {"QE8316Q", kKovrelVendorId, 0x0F75, 1, 1, 1},
    {"QE8407LQ", kKovrelVendorId, 0x0ED4, 1, 7, 1},
    // Platforms 2, 4, 5 and 6: the L family, found on the network over DNS-SD.
    {"DX2100", kKovrelVendorId, 0x0201, 2, 1, 1},
    {"DX2200", kKovrelVendorId, 0x0202, 2, 1, 1},
    // Platform 3: found over USB only.
    {"MV3010", kKovrelVendorId, 0x0301, 3, 3, 0},
    {"MV3020", kKovrelVendorId, 0x0302, 3, 3, 0},
    {"MV3030", kKovrelVendorId, 0x0303, 3, 3, 0},
    {"MV4010", kKovrelVendorId, 0x0401, 4, 3, 1},
    {"MV4020", kKovrelVendorId, 0x0402, 4, 3, 1},
    {"MV4030", kKovrelVendorId, 0x0403, 4, 3, 1},
    {"MV5010", kKovrelVendorId, 0x0501, 5, 3, 1},
    {"MV6010", kKovrelVendorId, 0x0601, 6, 3, 1},
    // Platform 7 (CTScanner).
    {"FD2100", kKovrelVendorId, 0x0701, 7, 7, 1},
    {"FD2200", kKovrelVendorId, 0x0702, 7, 7, 1},
    // Platform 8: found over USB and SLP, no protocol class.
    {"KT8010", kKovrelVendorId, 0x0801, 8, 7, 1},
    {"KT8020", kKovrelVendorId, 0x0802, 8, 7, 1},
    {"KT8030", kKovrelVendorId, 0x0803, 8, 7, 1},
    {"KT8040", kKovrelVendorId, 0x0804, 8, 7, 1},
    // Platform 9 (CTScanner_M).
    {"KT9010", kKovrelVendorId, 0x0901, 9, 3, 1},
    {"KT9020", kKovrelVendorId, 0x0902, 9, 3, 1},
    // Platform 10 (CTScanner_M): the long-page model, which is also in model
    // group B (QE7495LQ, 0x275F), and a model of group B alone (QE7461LQ, 0x2758).
    {"QE7495LQ", kKovrelVendorId, 0x275F, 10, 7, 1},
    {"QE7461LQ", kKovrelVendorId, 0x2758, 10, 7, 1},
    // Platform 11 (CTScanner_A3): the feeder models carry "ZAZ" in their name
    // (the application's A3 profile reads that); the flatbed-only models are
    // the ones the A3 rules name (RV318QN, 0x6300; QE517N, 0x6303).
    {"ZAZ3300", kKovrelVendorId, 0x0B01, 11, 7, 1},
    {"ZAZ3500", kKovrelVendorId, 0x0B02, 11, 7, 1},
    {"RV318QN", kKovrelVendorId, 0x6300, 11, 1, 1},
    {"ZAZ5600", kKovrelVendorId, 0x0B11, 11, 7, 1},
    {"QE517N", kKovrelVendorId, 0x6303, 11, 1, 1},
    // Platform 12 (CTScanner_M).
    {"KT1210", kKovrelVendorId, 0x0C01, 12, 3, 1},
    // Platform 13 (CTScanner_A3).
    {"RV470LQN", kKovrelVendorId, 0x0D01, 13, 7, 1},
    {"RV480LQN", kKovrelVendorId, 0x0D02, 13, 7, 1},
    {"RV520LQN", kKovrelVendorId, 0x0D03, 13, 7, 1},
    {"RV530LQN", kKovrelVendorId, 0x0D04, 13, 7, 1},
    // Platform 14 (CTScanner_A3): a card-scan model with duplex feeder
    // (RV6194LQN, 0xA488) and a plain feeder model.
    {"RV6194LQN", kKovrelVendorId, 0xA488, 14, 7, 1},
    {"RV6150LQN", kKovrelVendorId, 0x0E02, 14, 3, 1},
    // Platform 18: the PX family, network only, found over SNMP.
    {"PX8010", 0, 0, 18, 3, 1},
    {"PX8020", 0, 0, 18, 3, 1},
    {"PX8030", 0, 0, 18, 3, 1},
    {"PX8040", 0, 0, 18, 3, 1},
    {"PX8050", 0, 0, 18, 3, 1},
    {"PX8060", 0, 0, 18, 3, 1},
    {"", 0, 0, 0, 0, 0},
};
