// Device record: JSON and data-stream forms.
#include "Common/Device/SimpleScannerInfo.h"

#include <QJsonArray>

#include "Common/JsonRead.h"
#include "Common/StreamList.h"

namespace kovrel {

// Converts a device record to a JSON object and back, and builds the stream forms on that pair: a
// single record is written as JSON text, a list as its count followed by the records. Key names
// and the order inside m_usbVPID must stay the same on both sides. Platform and connection type
// are stored as numbers, so renumbering either would change the meaning of records already
// written.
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
        // An element that is not a number gives 0, and the mask keeps the low 16 bits, so 65537
        // reads as 1. With a single element, first and last are the same and both ids get its
        // value.
        m_usbVPID.first = static_cast<unsigned short>(ids.first().toInt(0) & 0xFFFF);
        m_usbVPID.second = static_cast<unsigned short>(ids.last().toInt(0) & 0xFFFF);
    }
    return *this;
}

QDataStream& operator<<(QDataStream& stream, const SimpleScannerInfo& info)
{
    return json::writeText(stream, info);
}

QDataStream& operator>>(QDataStream& stream, SimpleScannerInfo& info)
{
    info = json::readText(stream);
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
    // Passes the smallest record size so that the count can be weighed against the data: 1000
    // records need at least 4000 bytes.
    readCountedList<SimpleScannerInfo>(stream, list, MinRecordBytes, "device");
    return stream;
}

}  // namespace kovrel
