// ScannerInfo: one device of the launcher's list, stored as JSON text in a data stream.
#include "Util/ScannerInfo.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Writes a device record into a data stream as JSON text and reads it back. Both operators use the
// same six keys, which must change together, or lists already saved lose those fields.
// registerScannerInfo has to run before a variant with a record or a list is saved or loaded,
// since Qt finds the operators through that registration.
std::uint32_t numberOf(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? static_cast<std::uint32_t>(value.toDouble()) : 0U;
}

QString textOf(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

}  // namespace

QDataStream& operator<<(QDataStream& stream, const ScannerInfo& info)
{
    QJsonObject object;
    object.insert("m_name", info.m_name);
    // JSON numbers are doubles, which hold every 32-bit value exactly: 4294967295 comes back
    // unchanged.
    object.insert("m_platform", static_cast<double>(info.m_platform));
    object.insert("m_addr", info.m_addr);
    object.insert("m_PID", static_cast<double>(info.m_PID));
    object.insert("m_VID", static_cast<double>(info.m_VID));
    object.insert("m_connType", static_cast<double>(info.m_connType));
    stream << QJsonDocument(object).toJson(QJsonDocument::Indented);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ScannerInfo& info)
{
    QByteArray text;
    stream >> text;
    // Text that does not parse gives an empty object, so every field is overwritten with an empty
    // text or 0, even m_connType, whose default is 1.
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    info.m_name = textOf(object, "m_name");
    info.m_platform = numberOf(object, "m_platform");
    info.m_addr = textOf(object, "m_addr");
    info.m_PID = numberOf(object, "m_PID");
    info.m_VID = numberOf(object, "m_VID");
    info.m_connType = numberOf(object, "m_connType");
    return stream;
}

void registerScannerInfo()
{
    static const bool registered = [] {
        qRegisterMetaType<ScannerInfo>("ScannerInfo");
        qRegisterMetaTypeStreamOperators<ScannerInfo>("ScannerInfo");
        qRegisterMetaType<QVector<ScannerInfo>>("QVector<ScannerInfo>");
        // Qt's own vector operators call the ones above for each element.
        qRegisterMetaTypeStreamOperators<QVector<ScannerInfo>>("QVector<ScannerInfo>");
        return true;
    }();
    (void)registered;
}
