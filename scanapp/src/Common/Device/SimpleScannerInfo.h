// The device record kovrel::SimpleScannerInfo: a scanner as the application knows it, with its JSON and data-stream forms.
#pragma once

#include <QDataStream>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <utility>
#include <vector>

#include "Common/ScanTypes.h"

namespace kovrel {

struct SimpleScannerInfo {
    QString m_name;                                      // model name; the registry key
    Platform m_platform = Platform(0);                   // device family number
    QString m_addr;                                      // IP address, or the USB location text
    std::pair<unsigned short, unsigned short> m_usbVPID{0, 0};  // product id first, vendor id second
    ConnectionType m_connType = ConnectionType(0);       // 1 USB, 2 network; 0 in registry rows

    SimpleScannerInfo() = default;
    SimpleScannerInfo(const QString& name, Platform platform, const QString& addr,
                      std::pair<unsigned short, unsigned short> usbVPID, ConnectionType connType)
        : m_name(name), m_platform(platform), m_addr(addr), m_usbVPID(usbVPID), m_connType(connType) {}

    // {"m_name", "m_platform", "m_addr", "m_usbVPID": [pid, vid], "m_connType"}
    operator QJsonObject() const;
    // Missing members read as empty or 0.
    SimpleScannerInfo& operator=(const QJsonObject& json);
};

// One QByteArray holding the JSON object as indented text.
QDataStream& operator<<(QDataStream& stream, const SimpleScannerInfo& info);
QDataStream& operator>>(QDataStream& stream, SimpleScannerInfo& info);

// Count (qint32), then each record. Reading appends; a negative or damaged count
// appends nothing (and is logged) instead of reserving room for it.
QDataStream& operator<<(QDataStream& stream, const std::vector<SimpleScannerInfo>& list);
QDataStream& operator>>(QDataStream& stream, std::vector<SimpleScannerInfo>& list);

}  // namespace kovrel

Q_DECLARE_METATYPE(kovrel::SimpleScannerInfo)
Q_DECLARE_METATYPE(std::vector<kovrel::SimpleScannerInfo>)
