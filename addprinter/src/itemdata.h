// The records of the add-printer page: one found printer (ItemData) and one printer chosen for installation (AddData).
#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVector>

// One printer of the found-printer list, or a typed address. source: 0 USB,
// 1 network search, 2 typed address.
struct ItemData {
    QString displayName;            // USB product string, network display text, or model text / typed address
    QString vendorName;             // USB: manufacturer from the device table
    QString serialNumber;           // USB: serial-number string
    QString productId;              // USB: product id, lower-case hex without leading zeros ("236")
    QString deviceUri;              // USB: the "usb://" URI
    QString address;                // "USB", an IP address text, or the typed address
    QString serviceType;            // mDNS service type; typed address: its device URI
    QMap<QString, QString> identifier;  // discovery source ("Bonjour", "SNMP", "SRVLOC") -> model text
    QString uuid;                   // mDNS UUID
    int source = 0;
};
Q_DECLARE_METATYPE(ItemData)

// One printer chosen for installation, as the add thread receives it.
struct AddData {
    QString printerName;   // CUPS queue name
    QString address;       // network: IP or typed address; USB: the serial number
    QString deviceUri;
    QString ppdPath;       // the model's PPD (device table)
    QString description;   // model text: queue description, key of the read-out method
    int connectType = 0;   // 0 USB, 1 network
    int index = 0;         // position among the printers chosen together
    int count = 0;         // number of printers chosen together
    QString productId;     // USB product id text; empty for network printers
};
Q_DECLARE_METATYPE(AddData)
Q_DECLARE_METATYPE(QVector<AddData>)
Q_DECLARE_METATYPE(QVector<QString>)

// Registers "ItemData", "AddData", "QVector<AddData>" and "QVector<QString>"
// for queued signals and variants (once per process).
void registerInstallerMetaTypes();
