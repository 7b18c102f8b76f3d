// Registration of the driver adapter with the supported-model registry.
#include "ScanDriver/DriverRegistration.h"

#include "Common/Device/ScannerManager.h"
#include "ScanDriver/LLDDriver.h"

namespace kovrel {
namespace LLD {

void registerDriver()
{
    ScannerManager::setDriverFactory(
        [](const SimpleScannerInfo& info) -> std::shared_ptr<DriverAdapter> { return std::make_shared<LLDDriver>(info); });
    ScannerManager::setDeviceSearch([](ConnectionType type, ScannerManager::FoundCallback onFound) {
        return LLDDriver::observe(type, std::move(onFound));
    });
}

}  // namespace LLD
}  // namespace kovrel
