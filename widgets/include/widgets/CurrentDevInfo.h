// CurrentDevInfo: the last confirmed choice of a device chooser, with its data-stream form; the scanner
// application and the launcher store it under this name.
#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QString>

#include <cstdint>

struct CurrentDevInfo {
    std::uint32_t m_searchMode = 0;  // 0 the found list, 1 a model and a typed address
    std::uint32_t m_searchType = 0;  // connection type of the list: 1 USB, 2 network
    std::uint32_t m_ipVersion = 0;   // typed address: 0 IPv4, 1 IPv6
    QString m_ipAddr;                // the typed address; empty for the found list
    std::uint32_t m_index = 0;       // row in the found list, or index of the model
};

// The three numbers, the address in Qt's QString form, the index; nothing else.
QDataStream& operator<<(QDataStream& stream, const CurrentDevInfo& info);
QDataStream& operator>>(QDataStream& stream, CurrentDevInfo& info);

// Registers "CurrentDevInfo" with its stream operators (once; later calls do nothing).
void registerCurrentDevInfo();

Q_DECLARE_METATYPE(CurrentDevInfo)
