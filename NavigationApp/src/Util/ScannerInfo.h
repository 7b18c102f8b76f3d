// ScannerInfo: one device of the launcher's list, stored as JSON text in a data stream.
#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <cstdint>

struct ScannerInfo {
    QString m_name;                  // model name
    QString m_addr;                  // IP address, or the driver's USB address text
    std::uint32_t m_platform = 0;    // device family
    std::uint32_t m_PID = 0;         // USB product id
    std::uint32_t m_VID = 0;         // USB vendor id
    std::uint32_t m_connType = 1;    // 1 USB, 2 network
};

// One byte array holding the indented JSON object with the six "m_..." keys.
QDataStream& operator<<(QDataStream& stream, const ScannerInfo& info);
// Missing keys or keys of the wrong kind read as an empty text or 0.
QDataStream& operator>>(QDataStream& stream, ScannerInfo& info);

// Registers "ScannerInfo" and "QVector<ScannerInfo>" with their stream operators (once).
void registerScannerInfo();

Q_DECLARE_METATYPE(ScannerInfo)
Q_DECLARE_METATYPE(QVector<ScannerInfo>)
