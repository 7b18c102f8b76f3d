// The driver adapter: device record, open, close, cancel, parameters, feeder state, profile and device search.
#include "ScanDriver/LLDDriver.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Ability/Ability_A3.h"
#include "Ability/Ability_Fendal.h"
#include "Ability/Ability_Tovik.h"
#include "Ability/Ability_Velmar.h"
#include "ScanDriver/LLDLog.h"

namespace kovrel {
namespace LLD {

namespace {

// Copies at most size - 1 bytes of text into a field and ends it with zero.
void putText(char* field, std::size_t size, const QByteArray& text)
{
    // Needs a size of at least 1, since size - 1 is unsigned. For a field of 8 bytes and a text of
    // 10, 7 bytes are copied and the zero goes to index 7.
    const std::size_t n = std::min(static_cast<std::size_t>(text.size()), size - 1);
    std::memcpy(field, text.constData(), n);
    field[n] = '\0';
}

// The text of a field, read no further than the field's end.
std::string fieldText(const char* field, std::size_t size)
{
    return std::string(field, strnlen(field, size));
}

// The device name as the search lists it: every "series" removed (any case), trimmed, upper-cased.
QString listedName(const std::string& raw)
{
    static const QRegularExpression series(QStringLiteral("series"), QRegularExpression::CaseInsensitiveOption);
    QString name = QString::fromUtf8(raw.c_str());
    // Only the ends are trimmed afterwards, so a gap left in the middle stays: "abc Series 10"
    // becomes "ABC  10" with two spaces.
    name.remove(series);
    return name.trimmed().toUpper();
}

}  // namespace

LLDDriver::LLDDriver(const SimpleScannerInfo& info)
{
    // Both driver blocks start as zeros, so a field not set below reaches the driver as 0. Until
    // setScanParams runs, scanSrc is 0 and start skips its feeder check.
    std::memset(&m_device, 0, sizeof m_device);
    std::memset(&m_lldParam, 0, sizeof m_lldParam);
    putText(m_device.name, sizeof m_device.name, info.m_name.toUtf8());
    putText(m_device.address, sizeof m_device.address, info.m_addr.toUtf8());
    // The pair holds the product id first and the vendor id second; observe fills it in the same
    // order.
    m_device.vid = info.m_usbVPID.second;
    m_device.pid = info.m_usbVPID.first;
    m_device.connection = getConnType(info.m_connType);
    m_device.platform = getPlatform(info.m_platform);
    m_scannerInfo = info;
}

LLDDriver::~LLDDriver()
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    if (m_handle != nullptr) {
        lld_close_device(m_handle);
        m_handle = nullptr;
    }
}

ScanStatus LLDDriver::open()
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    // Uses closeLocked because the mutex is already held here and is not recursive; close() would
    // lock it a second time.
    if (m_handle != nullptr)
        closeLocked(false);
    DeviceHandle handle = nullptr;
    const UINT8 code = lld_open_device(&m_device, &handle);
    // The handle is kept only on code 0. After any other code m_handle stays null, which isOpen,
    // abort and the cleanup in start rely on.
    if (code == 0)
        m_handle = handle;
    // A driver code of 5 comes back as status 133 (128 + 5). A code without a status makes
    // getStatus throw std::out_of_range, which start catches as a std::logic_error.
    return getStatus(code);
}

ScanStatus LLDDriver::close()
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return closeLocked(false);
}

ScanStatus LLDDriver::close(bool endScan)
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return closeLocked(endScan);
}

// The caller must hold m_handleMutex. Ending the scan comes first because it needs the handle that
// the close gives up; its own result is not looked at.
ScanStatus LLDDriver::closeLocked(bool endScan)
{
    if (endScan)
        lld_end_scan(m_handle);
    const UINT8 code = lld_close_device(m_handle);
    // Cleared whatever the close returned, and before getStatus can throw, so a handle passed to
    // the close is not used again.
    m_handle = nullptr;
    return getStatus(code);
}

bool LLDDriver::isOpen()
{
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_handle != nullptr;
}

std::shared_ptr<QByteArray> LLDDriver::read()
{
    // Without a page in progress the result is an empty array, not a null pointer; deliverPage
    // drops m_image once a page is handed on.
    return m_image ? std::make_shared<QByteArray>(*m_image) : std::make_shared<QByteArray>();
}

void LLDDriver::abort()
{
    LLD_LOG_INFO("abort...");
    std::lock_guard<std::mutex> lock(m_handleMutex);
    if (m_handle == nullptr) {
        LLD_LOG_INFO("m_handle is null.");
        return;
    }
    LLD_LOG_INFO("aborting...");
    // The device stays open after the cancel. The running job in start sees the outcome in its
    // next read and does the closing itself.
    lld_cancel_scan(m_handle);
}

void LLDDriver::abort(ScanStatus status)
{
    // Stored before the cancel, so that a job failing because of it finds the status and returns
    // it in place of the driver's error. start resets the value to Ok when a job begins.
    m_status.store(status);
    abort();
}

void LLDDriver::setScanParams(const ScanParams& params)
{
    // Converted first: if the conversion throws, both members keep their former values and still
    // belong together. The block goes to the driver in start, the original parameters go out with
    // each page.
    m_lldParam = ScanParamsToLLD(params);
    m_scanParams = params;
}

// Each call creates a new profile and keeps no pointer to it, so the caller owns the result and
// must expect null for other platforms.
BaseAbility* LLDDriver::getCapability()
{
    BaseAbility* ability = nullptr;
    const QString& name = m_scannerInfo.m_name;
    switch (static_cast<int>(m_scannerInfo.m_platform)) {
    case 7:
        ability = new Ability_Fendal(0);
        break;
    case 11:
        ability = new Ability_A3(name, 0);
        break;
    case 13:
        ability = new Ability_Velmar(name, 0);
        break;
    case 14:
        ability = new Ability_Tovik(name, 0);
        break;
    default:
        return nullptr;
    }
    ability->m_isSecureDelete = false;
    return ability;
}

ScanStatus LLDDriver::getAdfStatus()
{
    UINT8 state = 0;
    // Two results come back: the code tells whether the query worked, and state describes the
    // feeder only if it did. The device must be open; start calls this right after open.
    const ScanStatus status = getStatus(lld_get_adf_status(m_handle, &state));
    if (isError(status))
        return status;
    switch (state) {
    case 0:
        return ScanStatus::Ok;
    case 1:
        return ScanStatus::AdfEmpty;
    case 2:
        return ScanStatus::AdfJam;
    default:
        LLD_LOG_INFO("return others.");
        return ScanStatus::UnknownError;
    }
}

std::vector<SimpleScannerInfo> LLDDriver::observe(ConnectionType type, std::function<void(SimpleScannerInfo)> onFound)
{
    std::vector<SimpleScannerInfo> found;
    const int count = lld_find_devices(255, static_cast<UINT8>(static_cast<int>(type)));
    LLD_LOG_INFO("lld_find_devices count %d", count);
    // Also stops a negative count, which would turn into a huge size in the casts below.
    if (count <= 0)
        return found;
    found.reserve(static_cast<std::size_t>(count));
    std::vector<tagDevice> records(static_cast<std::size_t>(count));
    std::memset(records.data(), 0, records.size() * sizeof(tagDevice));
    // Only the records the driver copied are read (it is handed the count's low 8 bits).
    const int copied = lld_get_devices_list(records.data(), static_cast<UINT8>(count & 0xFF));
    // Keeps the loop inside the array: with a count of 5, a copied value of -1 gives 0 records and
    // one of 7 gives 5.
    const int listed = std::max(0, std::min(copied, count));
    for (int i = 0; i < listed; ++i) {
        const tagDevice& record = records[static_cast<std::size_t>(i)];
        const std::string rawName = fieldText(record.name, sizeof record.name);
        const std::string rawAddress = fieldText(record.address, sizeof record.address);
        SimpleScannerInfo info;
        // A record with an unknown connection or platform code is logged and skipped, so one such
        // device does not end the search for the rest.
        try {
            info.m_name = listedName(rawName);
            info.m_connType = getConnType(record.connection);
            info.m_addr = QString::fromUtf8(rawAddress.c_str());
            info.m_platform = getPlatform(record.platform);
        } catch (const std::out_of_range& e) {
            LLD_LOG_ERROR("add device error, %s, device info: name = %s, addr = %s, platform = %d", e.what(),
                          rawName.c_str(), rawAddress.c_str(), record.platform);
            continue;
        }
        info.m_usbVPID = {record.pid, record.vid};
        found.push_back(info);
        LLD_LOG_INFO("retList.emplace_back %s", rawName.c_str());
        // Runs on the calling thread before the next record is handled, outside the try block, so
        // an exception from the callback ends the search.
        if (onFound)
            onFound(info);
    }
    LLD_LOG_INFO("finish observe");
    return found;
}

}  // namespace LLD
}  // namespace kovrel
