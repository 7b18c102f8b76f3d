// One device search through the driver, turned into the launcher's supported device records.
#pragma once

#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>

#include "Util/ScannerInfo.h"

struct tagDevice;

// The two driver calls of a search; the driver's own by default (tests give scripted ones).
struct DeviceSearchDriver {
    std::function<int(std::uint8_t platform, std::uint8_t flags)> find;
    std::function<int(tagDevice* devices, std::uint8_t count)> list;
};
const DeviceSearchDriver& defaultSearchDriver();

// Searches every platform with the driver's search flags `type` (1 USB, 2 network, 0 none)
// and returns, in the driver's order, the devices whose name a supported name contains,
// with the names as the driver reported them. Blocks until the driver is done.
QVector<ScannerInfo> searchDevices(std::uint8_t type, const QStringList& supportNames,
                                   const DeviceSearchDriver& driver = defaultSearchDriver());
