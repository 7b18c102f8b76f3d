// Device record: JSON and data-stream forms.
#include "Common/Device/SimpleScannerInfo.h"

#include <QIODevice>
#include <QJsonArray>

#include "Common/JsonRead.h"
#include "Util/Logger.h"

namespace kovrel {

SimpleScannerInfo::operator QJsonObject() const
{
    QJsonObject json;
    json.insert(QStringLiteral("m_name"), m_name);
    json.insert(QStringLiteral("m_platform"), static_cast<int>(m_platform));
    json.insert(QStringLiteral("m_addr"), m_addr);
    json.insert(QStringLiteral("m_usbVPID"), QJsonArray{static_cast<int>(m_usbVPID.first),
                                                        static_cast<int>(m_usbVPID.second)});
    json.insert(QStringLiteral("m_connType"), static_cast<int>(m_connType));
    return json;
}

SimpleScannerInfo& SimpleScannerInfo::operator=(const QJsonObject& json)
{
    m_name = json::readString(json, "m_name");
    m_addr = json::readString(json, "m_addr");
    m_platform = static_cast<Platform>(json::readUInt(json, "m_platform"));
    m_connType = static_cast<ConnectionType>(json::readUInt(json, "m_connType"));
    // First and last elements: product id, vendor id. A missing or empty array gives 0, 0.
    const QJsonArray ids = json.value(QStringLiteral("m_usbVPID")).toArray();
    if (ids.isEmpty()) {
        m_usbVPID = {0, 0};
    } else {
        m_usbVPID.first = static_cast<unsigned short>(ids.first().toInt(0) & 0xFFFF);
        m_usbVPID.second = static_cast<unsigned short>(ids.last().toInt(0) & 0xFFFF);
    }
    return *this;
}

QDataStream& operator<<(QDataStream& stream, const SimpleScannerInfo& info)
{
    stream << json::toText(info);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, SimpleScannerInfo& info)
{
    QByteArray text;
    stream >> text;
    info = json::fromText(text);
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const std::vector<SimpleScannerInfo>& list)
{
    stream << static_cast<qint32>(list.size());
    for (const SimpleScannerInfo& info : list)
        stream << info;
    return stream;
}

// Smallest stream form of one record: the byte-array length (4 bytes).
static constexpr qint64 MinRecordBytes = 4;

QDataStream& operator>>(QDataStream& stream, std::vector<SimpleScannerInfo>& list)
{
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return stream;
    if (count < 0) {
        KLOG_ERROR("device count %d is negative, no devices read", count);
        return stream;
    }
    const QIODevice* device = stream.device();
    if (device && !device->isSequential() && count > device->bytesAvailable() / MinRecordBytes) {
        KLOG_ERROR("device count %d exceeds the stored data, no devices read", count);
        stream.setStatus(QDataStream::ReadCorruptData);
        return stream;
    }
    std::vector<SimpleScannerInfo> read;
    if (device && !device->isSequential())
        read.reserve(static_cast<size_t>(count));  // bounded by the data above
    for (qint32 i = 0; i < count; ++i) {
        SimpleScannerInfo info;
        stream >> info;
        if (stream.status() != QDataStream::Ok) {
            KLOG_ERROR("device list damaged at entry %d of %d, no devices read", i, count);
            return stream;
        }
        read.push_back(info);
    }
    list.insert(list.end(), read.begin(), read.end());
    return stream;
}

}  // namespace kovrel
