// kovrel::LLD::LLDDriver: the driver adapter that runs scan jobs through the driver's lld_ functions.
#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Common/Device/DriverAdapter.h"
#include "Common/Device/SimpleScannerInfo.h"
#include "Common/ImageInfo.h"
#include "Common/ScanParams.h"
#include "ScanDriver/LLDConvert.h"
#include "lld_api.h"

namespace kovrel {
namespace LLD {

// One adapter per device, held by its kovrel::Scanner. setScanParams and
// start run one after the other on a pool worker; abort may come from any
// thread meanwhile. Opening, closing and cancelling take one lock, so a
// cancel never reaches a device that is being closed or already is.
class LLDDriver : public DriverAdapter {
    Q_OBJECT
public:
    // Throws std::out_of_range for a platform or connection type without a driver code.
    explicit LLDDriver(const SimpleScannerInfo& info);
    ~LLDDriver() override;

    // Opens the device (closing it first when open).
    ScanStatus open() override;
    ScanStatus close() override;
    // With endScan, ends the driver's scan first.
    ScanStatus close(bool endScan);
    // A shared copy of the page being received.
    std::shared_ptr<QByteArray> read() override;
    // The scan job: opens the device, reads every page, emits each, closes;
    // returns Done or the failure's status.
    ScanStatus start() override;
    // Cancels the driver's running scan; on a closed device it only logs.
    void abort() override;
    // Records status as the job's result, then cancels.
    void abort(ScanStatus status) override;
    void setScanParams(const ScanParams& params) override;
    // The family profile of the device's platform (7, 11, 13, 14), or null.
    BaseAbility* getCapability() override;
    // The feeder's state: Ok, AdfEmpty, AdfJam, the driver's error, or UnknownError.
    ScanStatus getAdfStatus();

    // Searches devices of every platform over one connection type; onFound
    // (when set) is called for each device listed.
    static std::vector<SimpleScannerInfo> observe(ConnectionType type,
                                                  std::function<void(SimpleScannerInfo)> onFound);

    // Whether a device is open.
    bool isOpen();
    // The device as the driver sees it.
    const tagDevice& deviceRecord() const { return m_device; }

private:
    ScanStatus closeLocked(bool endScan);
    // Receives one page after a page header read; true when the job ended
    // with the scan end (result then Done).
    bool receivePage(std::vector<UINT8>& buffer, int& pageIndex, ScanStatus& result);
    void deliverPage(const UINT8* header, int pageIndex, bool lastImage);

    DeviceHandle m_handle = nullptr;
    tagDevice m_device;
    SimpleScannerInfo m_scannerInfo;
    ScanParameter m_lldParam;
    ScanParams m_scanParams;
    std::shared_ptr<QByteArray> m_image;
    std::atomic<ScanStatus> m_status{ScanStatus(0)};
    std::mutex m_handleMutex;  // guards m_handle across open, close and cancel
};

}  // namespace LLD
}  // namespace kovrel
