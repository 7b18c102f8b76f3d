// One device search through the driver, turned into the launcher's supported device records.
#include "Util/DeviceSearch.h"

#include <cstring>
#include <vector>

#include "Util/Logger.h"
#include "Util/SupportedModels.h"
#include "lld_api.h"

namespace {

// A driver text field: UTF-8 up to its first NUL or the end of the field.
QString fieldText(const char* field, std::size_t size)
{
    // The search stops at the field's end, so a name that fills every byte and has no NUL is taken
    // whole, without reading into the next field.
    const void* nul = std::memchr(field, '\0', size);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
    return QString::fromUtf8(field, static_cast<int>(length));
}

}  // namespace

const DeviceSearchDriver& defaultSearchDriver()
{
    static const DeviceSearchDriver driver{
        [](std::uint8_t platform, std::uint8_t flags) { return lld_find_devices(platform, flags); },
        [](tagDevice* devices, std::uint8_t count) { return lld_get_devices_list(devices, count); }};
    return driver;
}

QVector<ScannerInfo> searchDevices(std::uint8_t type, const QStringList& supportNames, const DeviceSearchDriver& driver)
{
    const int found = driver.find(255, type);
    KLOG_INFO("cType: %d", static_cast<int>(type));

    QVector<ScannerInfo> result;
    // A negative result is treated like zero: the list is not requested and the caller gets an
    // empty vector.
    if (found <= 0)
        return result;
    // The driver counts in 8 bits.
    const std::uint8_t count = static_cast<std::uint8_t>(found > 255 ? 255 : found);
    // Sized by the clamped count that the driver is also given: if it finds 300 devices, there is
    // room for 255 and 255 are requested.
    std::vector<tagDevice> records(count);
    const int copied = driver.list(records.data(), count);
    // Both limits matter: records beyond copied were not filled, and those beyond count do not
    // exist. A negative copied skips the loop.
    for (int i = 0; i < copied && i < count; ++i) {
        const tagDevice& record = records[static_cast<std::size_t>(i)];
        ScannerInfo info;
        info.m_name = fieldText(record.name, sizeof record.name);
        info.m_addr = fieldText(record.address, sizeof record.address);
        info.m_platform = record.platform;
        info.m_PID = record.pid;
        info.m_VID = record.vid;
        info.m_connType = record.connection;
        // applySupportedName overwrites its argument, so it gets a copy and info keeps the
        // reported name.
        QString name = info.m_name;
        if (applySupportedName(supportNames, name))
            result.append(info);
    }
    return result;
}
