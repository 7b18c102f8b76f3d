// kovrel::Scanner: a device chosen for use, with its capability profile and driver adapter.
#pragma once

#include <memory>

#include "Common/Device/DriverAdapter.h"
#include "Common/Device/SimpleScannerInfo.h"

namespace kovrel {

class BaseAbility;

// Made only by ScannerManager::create and held in a std::shared_ptr.
struct Scanner {
    SimpleScannerInfo info;
    std::shared_ptr<BaseAbility> ability;   // may be empty: the family has no profile
    std::shared_ptr<DriverAdapter> driver;
};

}  // namespace kovrel
