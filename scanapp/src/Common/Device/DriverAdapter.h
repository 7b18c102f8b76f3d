// The abstract scan driver kovrel::DriverAdapter that a kovrel::Scanner holds for its device.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>

#include <memory>

#include "Common/ImageInfo.h"
#include "Common/ScanParams.h"
#include "Common/ScanTypes.h"

namespace kovrel {

class BaseAbility;

// One implementation (the in-process driver adapter) runs scan jobs through the driver.
// open/close/start report a ScanStatus; abort may be called from other threads while
// start runs; getCapability returns a new profile owned by the caller (null when the
// device's family has none).
class DriverAdapter : public QObject {
    Q_OBJECT
public:
    DriverAdapter() = default;
    ~DriverAdapter() override;

    virtual ScanStatus open() = 0;
    virtual ScanStatus close() = 0;
    virtual std::shared_ptr<QByteArray> read() = 0;
    virtual ScanStatus start() = 0;
    virtual void abort() = 0;
    virtual void abort(ScanStatus status) = 0;
    virtual void setScanParams(const ScanParams& params) = 0;
    virtual BaseAbility* getCapability() = 0;

signals:
    // The job's parameters, one page's record and pixel bytes, and whether the scan ended with it.
    void receivedOneImage_sig(std::shared_ptr<kovrel::ScanParams> params, std::shared_ptr<kovrel::ImageInfo> info,
                              std::shared_ptr<QByteArray> data, bool lastImage);
};

}  // namespace kovrel

Q_DECLARE_METATYPE(std::shared_ptr<QByteArray>)
