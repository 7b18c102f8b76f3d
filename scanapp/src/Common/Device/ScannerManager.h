// The supported-model registry kovrel::ScannerManager: which devices the application serves, and building a kovrel::Scanner.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Common/Device/DriverAdapter.h"
#include "Common/Device/QJsonScannerParser.h"
#include "Common/Device/Scanner.h"
#include "Common/Device/SimpleScannerInfo.h"

namespace kovrel {

// Reads the embedded model table once (":/machine.json", see QJsonScannerParser) and is
// read-only afterwards, so it may be read from any thread.
//
// Name matching: the device search reports names upper-cased, trimmed and with every
// "series" removed (deviceSearchName); the table keeps the names as devices report them
// (for example "RV470LQN series"). A non-USB device is supported when its name equals a
// table name exactly, or when it is in the search form and equals the search form of a
// table name. observe() gives every device it keeps the table's own name, so the settings
// keys and the family rules that read the model name see the table name.
//
// The driver adapter and the device search belong to the scan job service, which
// registers them with setDriverFactory and setDeviceSearch at start; until then create()
// returns an empty pointer (with an ERROR log line) and observe() finds nothing.
class ScannerManager : public QObject {
    Q_OBJECT
public:
    using IdPair = std::pair<unsigned short, unsigned short>;  // product id, vendor id
    using FoundCallback = std::function<void(SimpleScannerInfo)>;
    // Makes the driver adapter of a device; may throw std::out_of_range for a platform or
    // connection type without a driver code.
    using DriverFactory = std::function<std::shared_ptr<DriverAdapter>(const SimpleScannerInfo&)>;
    // Searches devices of every family over one connection type, calling back per device found.
    using DeviceSearch = std::function<std::vector<SimpleScannerInfo>(ConnectionType, FoundCallback)>;

    // The process-wide registry, built on first use from the embedded table (thread-safe).
    static ScannerManager* getInstance();

    // A registry of the given rows (the first row of a name stays). getInstance() uses the
    // rows of loadConfig<QJsonScannerParser>().
    explicit ScannerManager(const std::vector<SimpleScannerInfo>& rows);
    ~ScannerManager() override;

    const std::map<QString, SimpleScannerInfo>& getSupportScanners() const { return m_scanners; }

    // USB devices (connection 1) by product and vendor id; others by name (see above).
    bool isSupportScanner(const SimpleScannerInfo& info) const;
    // The first row (in name order) with exactly these ids; false and an empty row when none.
    std::pair<bool, SimpleScannerInfo> isSupportScanner(const IdPair& ids) const;
    // The platform of the first row with these ids; 254 when none.
    Platform getPlatformByVPid(IdPair ids) const;
    // The registry row that a device matches (its table name and ids); false when unsupported.
    std::pair<bool, SimpleScannerInfo> findSupported(const SimpleScannerInfo& info) const;

    // The device with its driver adapter and capability profile. Empty (with an ERROR log
    // line) for a platform outside 0..14, for 252 and 253 (no driver code), when no driver
    // factory is registered, or when making the adapter fails.
    static std::shared_ptr<Scanner> create(const SimpleScannerInfo& info);

    // Searches devices of one connection type and returns the supported ones, in search
    // order, each under its table name. Runs on the caller's thread.
    std::vector<SimpleScannerInfo> observe(ConnectionType type);

    // The name as the device search reports it: every "series" removed (any case), trimmed, upper-cased.
    static QString deviceSearchName(const QString& name);

    // Registration by the scan job service (thread-safe; an empty function unregisters).
    static void setDriverFactory(DriverFactory factory);
    static void setDeviceSearch(DeviceSearch search);

    template <typename Parser>
    std::vector<SimpleScannerInfo> loadConfig() const
    {
        static const Parser parser;
        return parser.parse();
    }

signals:
    // Emitted for every supported device that a search reports.
    void onFindOneDevice(kovrel::SimpleScannerInfo info);

private:
    ScannerManager();
    void insertRows(const std::vector<SimpleScannerInfo>& rows);

    std::map<QString, SimpleScannerInfo> m_scanners;
};

}  // namespace kovrel
