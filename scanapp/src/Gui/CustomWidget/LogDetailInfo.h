// LOG::LogDetailInfo: the record of one finished scan job, as the scan log lists it.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <cstdint>

#include "Common/ScanTypes.h"

namespace LOG {

struct LogDetailInfo {
    std::int64_t m_index = 0;  // job number, set by the scan log
    kovrel::ScanStatus m_status = static_cast<kovrel::ScanStatus>(0);
    QDateTime m_startTime;
    QDateTime m_endTime;
    QString m_deviceName;
    std::uint32_t m_pages = 0;
    kovrel::Resolution m_resolution;
    kovrel::ColorMode m_colorMode = kovrel::ColorMode::Auto;
    kovrel::ScanSrc m_source = kovrel::ScanSrc::Auto;
    kovrel::PaperType m_paper = static_cast<kovrel::PaperType>(0);
    std::int32_t m_width = -1;   // scan area in pixels
    std::int32_t m_height = -1;
};

}  // namespace LOG

Q_DECLARE_METATYPE(LOG::LogDetailInfo)
