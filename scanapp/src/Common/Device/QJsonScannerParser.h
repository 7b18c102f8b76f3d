// Reader of the embedded supported-model table ":/machine.json".
#pragma once

#include <QString>

#include <vector>

#include "Common/Device/SimpleScannerInfo.h"

namespace kovrel {

// Path of the embedded model table. The resource is compiled into scanapp_core; the parser
// registers it before its first read, so the registry needs no call from the program. A
// program that opens ":/machine.json" itself first calls initModelTableResource().
extern const char* const MachineTablePath;

// Registers the embedded model table with Qt's resource system (once; later calls do nothing).
void initModelTableResource();

// Stateless reader: one registry row per model of every family, in table order.
class QJsonScannerParser {
public:
    // The rows of ":/machine.json"; none (and an ERROR log line) when it cannot be read or parsed.
    std::vector<SimpleScannerInfo> parse() const;
    // The same for a table at another path (another resource or a file).
    static std::vector<SimpleScannerInfo> parse(const QString& path);
};

}  // namespace kovrel
