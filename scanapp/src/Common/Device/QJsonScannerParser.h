// Reader of the embedded supported-model table ":/machine.json".
#pragma once

#include <QString>

#include <vector>

#include "Common/Device/SimpleScannerInfo.h"

namespace kovrel {

// Path of the embedded model table. The resource is compiled into scanapp_core and
// initialised by the parser itself, so programs need no Q_INIT_RESOURCE call of their own.
extern const char* const MachineTablePath;

// Stateless reader: one registry row per model of every family, in table order.
class QJsonScannerParser {
public:
    // The rows of ":/machine.json"; none (and an ERROR log line) when it cannot be read or parsed.
    std::vector<SimpleScannerInfo> parse() const;
    // The same for a table at another path (another resource or a file).
    static std::vector<SimpleScannerInfo> parse(const QString& path);
};

}  // namespace kovrel
