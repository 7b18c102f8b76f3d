// Supported-model registry: table loading, support checks, building a scanner and the filtered device search.
#include "Common/Device/ScannerManager.h"

#include <QRegularExpression>

#include <exception>
#include <mutex>

#include "Ability/BaseAbility.h"
#include "Util/Logger.h"

namespace kovrel {

namespace {

// Keeps the supported models in a map by name, filled by the constructors, and judges devices
// against it by USB ids or by name. observe() runs the registered search and passes both its live
// callbacks and its returned list through findSupported, so unknown devices drop out and the
// others take their table name. create() turns a device record into a scanner through the
// registered factory and does not consult the table. The two hooks are shared by the whole process
// behind one mutex, and must be registered before either call can give a result.
const char* const LogSource = "src/Common/Device/ScannerManager";

// Records of this file carry its source name and the given function name.
#define REGISTRY_LOG(level, function, fmt, ...)                                                \
    do {                                                                                       \
        Logger* registryLogger_ = Logger::getLogger();                                         \
        if (registryLogger_->getLevel() >= (level))                                            \
            registryLogger_->logv((level), LogSource, __LINE__, (function), fmt, ##__VA_ARGS__); \
    } while (0)

constexpr int PlatformUnknown = 254;
constexpr int DeviceSearchPlatform = 13;  // the one entry of the search table

// Guards both hooks. As a function-local static it is built on first use, so registering a hook
// during static initialisation of another source file is safe from ordering problems.
std::mutex& hooksMutex()
{
    static std::mutex m;
    return m;
}

ScannerManager::DriverFactory& driverFactory()
{
    static ScannerManager::DriverFactory f;
    return f;
}

ScannerManager::DeviceSearch& deviceSearch()
{
    static ScannerManager::DeviceSearch s;
    return s;
}

}  // namespace

ScannerManager* ScannerManager::getInstance()
{
    static ScannerManager instance;
    return &instance;
}

ScannerManager::ScannerManager()
{
    insertRows(loadConfig<QJsonScannerParser>());
}

ScannerManager::ScannerManager(const std::vector<SimpleScannerInfo>& rows)
{
    insertRows(rows);
}

ScannerManager::~ScannerManager() = default;

void ScannerManager::insertRows(const std::vector<SimpleScannerInfo>& rows)
{
    for (const SimpleScannerInfo& row : rows) {
        // emplace leaves an existing entry alone, so a repeated name is logged as "insert 0" and
        // the later row's ids are not stored.
        const bool inserted = m_scanners.emplace(row.m_name, row).second;
        REGISTRY_LOG(Logger::LevelInfo, "ScannerManager", "insert %d, devName = %s, vid: %d, pid: %d",
                     inserted ? 1 : 0, row.m_name.toUtf8().constData(), row.m_usbVPID.second,
                     row.m_usbVPID.first);
    }
}

QString ScannerManager::deviceSearchName(const QString& name)
{
    static const QRegularExpression series(QStringLiteral("series"), QRegularExpression::CaseInsensitiveOption);
    QString out = name;
    // Removal comes before trimming because it can leave a space behind: "RV470LQN series" becomes
    // "RV470LQN " and then "RV470LQN".
    out.remove(series);
    return out.trimmed().toUpper();
}

std::pair<bool, SimpleScannerInfo> ScannerManager::findSupported(const SimpleScannerInfo& info) const
{
    // For USB the ids alone decide; a device whose ids are not in the table is not tried by name.
    if (info.m_connType == ConnectionType::Usb)
        return isSupportScanner(info.m_usbVPID);
    const auto exact = m_scanners.find(info.m_name);
    if (exact != m_scanners.end())
        return {true, exact->second};
    // A name in the search form matches the search form of a table name.
    if (!info.m_name.isEmpty() && info.m_name == deviceSearchName(info.m_name)) {
        // The map is ordered by the table's own spelling, so a search-form name needs a walk that
        // converts each key: "RV470LQN" finds "RV470LQN series". If two keys share a search form,
        // the first in key order wins.
        for (const auto& entry : m_scanners) {
            if (deviceSearchName(entry.first) == info.m_name)
                return {true, entry.second};
        }
    }
    return {false, SimpleScannerInfo()};
}

bool ScannerManager::isSupportScanner(const SimpleScannerInfo& info) const
{
    return findSupported(info).first;
}

std::pair<bool, SimpleScannerInfo> ScannerManager::isSupportScanner(const IdPair& ids) const
{
    for (const auto& entry : m_scanners) {
        if (entry.second.m_usbVPID == ids)
            return {true, entry.second};
    }
    return {false, SimpleScannerInfo()};
}

Platform ScannerManager::getPlatformByVPid(IdPair ids) const
{
    const auto found = isSupportScanner(ids);
    return found.first ? found.second.m_platform : Platform(PlatformUnknown);
}

std::shared_ptr<Scanner> ScannerManager::create(const SimpleScannerInfo& info)
{
    // As an unsigned value a negative number becomes very large, so the single upper bound below
    // refuses it too, along with the 254 that getPlatformByVPid gives for unknown ids.
    const unsigned int platform = static_cast<unsigned int>(info.m_platform);
    // The driver codes cover platforms 0..14; 252 and 253 would make the adapter throw.
    if (platform >= 15) {
        REGISTRY_LOG(Logger::LevelError, "create", "platform %u of %s is not served", platform,
                     info.m_name.toUtf8().constData());
        return nullptr;
    }
    DriverFactory factory;
    {
        // Only the copy is made under the lock. The factory runs after it is released, so a slow
        // one does not block registration, and one that registers a hook itself does not deadlock
        // on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(hooksMutex());
        factory = driverFactory();
    }
    if (!factory) {
        REGISTRY_LOG(Logger::LevelError, "create", "no driver adapter registered, cannot open %s",
                     info.m_name.toUtf8().constData());
        return nullptr;
    }
    std::shared_ptr<Scanner> scanner;
    // Covers getCapability as well as the factory. The result is returned only after the whole
    // block succeeds, so a caller does not get a half-filled scanner.
    try {
        std::shared_ptr<DriverAdapter> driver = factory(info);
        if (!driver) {
            REGISTRY_LOG(Logger::LevelError, "create", "no driver adapter for %s", info.m_name.toUtf8().constData());
            return nullptr;
        }
        scanner = std::make_shared<Scanner>();
        scanner->info = info;
        scanner->driver = driver;
        // reset takes ownership of the raw pointer; null leaves ability empty, and the scanner is
        // still returned. BaseAbility must be a complete type here, hence the include of its
        // header.
        scanner->ability.reset(driver->getCapability());
    } catch (const std::exception& e) {
        REGISTRY_LOG(Logger::LevelError, "create", "cannot make the driver adapter of %s: %s",
                     info.m_name.toUtf8().constData(), e.what());
        return nullptr;
    }
    return scanner;
}

std::vector<SimpleScannerInfo> ScannerManager::observe(ConnectionType type)
{
    using SearchFunction = std::function<std::vector<SimpleScannerInfo>(ConnectionType, FoundCallback)>;
    // Platform number to device search; the one entry searches every family through the driver.
    static const std::map<int, SearchFunction> serviceList = {
        {DeviceSearchPlatform,
         [](ConnectionType connType, FoundCallback onFound) {
             // The table is built once, but the hook is fetched on each call, so a search
             // registered or replaced later is picked up by the next observe().
             DeviceSearch search;
             {
                 std::lock_guard<std::mutex> lock(hooksMutex());
                 search = deviceSearch();
             }
             if (!search) {
                 REGISTRY_LOG(Logger::LevelError, "observe", "no device search registered");
                 return std::vector<SimpleScannerInfo>();
             }
             return search(connType, std::move(onFound));
         }},
    };
    // Reports devices while the search is still running, on whichever thread the search calls it
    // from. It captures this, so the search must not call it after the registry is destroyed.
    const FoundCallback callback = [this](SimpleScannerInfo info) {
        const auto found = findSupported(info);
        if (found.first) {
            info.m_name = found.second.m_name;
            emit onFindOneDevice(info);
        }
    };

    std::vector<SimpleScannerInfo> kept;
    for (const auto& service : serviceList) {
        // The callback only emits and adds nothing to kept, so a device must also be in this
        // returned list to reach the caller of observe().
        const std::vector<SimpleScannerInfo> devices = service.second(type, callback);
        for (SimpleScannerInfo device : devices) {
            const auto found = findSupported(device);
            if (found.first) {
                // Only the name is replaced; address, ids and connection type stay as the search
                // reported them, since registry rows hold no address and connection type 0.
                device.m_name = found.second.m_name;
                kept.push_back(device);
            } else {
                REGISTRY_LOG(Logger::LevelInfo, "observe", "%s has been filtered.", device.m_name.toUtf8().constData());
            }
        }
    }
    return kept;
}

void ScannerManager::setDriverFactory(DriverFactory factory)
{
    // A create() that has already copied the old factory finishes with it; later calls see the new
    // one.
    std::lock_guard<std::mutex> lock(hooksMutex());
    driverFactory() = std::move(factory);
}

void ScannerManager::setDeviceSearch(DeviceSearch search)
{
    std::lock_guard<std::mutex> lock(hooksMutex());
    deviceSearch() = std::move(search);
}

}  // namespace kovrel
