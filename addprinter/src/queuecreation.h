// Queue creation rules of the add-printer page: unique queue names and, per kind of printer, description, device URI and PPD.
#pragma once

#include <QString>
#include <QVector>

#include "itemdata.h"

// A queue name based on name that no CUPS destination has (names compare
// without letter case, as CUPS compares them): name itself, else name, "-"
// and the first free number from 1.
QString determinePrinterName(QString name);
// True when names holds name (letter case ignored).
bool find_cups_printername(QString name, QVector<QString>& names);

// The record of one chosen printer at position index of count: queue name,
// device URI, description and PPD path derived by the item's source (USB,
// network or typed address). Fields the rules cannot fill stay empty; an
// item of another source gives an empty record.
AddData spliceAddData(const ItemData& item, int index, int count);
// Whether a record can become a queue: PPD path, queue name and description set.
bool isAddable(const AddData& record);

// The device URI of a typed address for protocol index 0 AppSocket
// ("socket://"), 1 LPD, 2 IPP, 3 IPPS, with the port; empty for another index.
QString typedAddressUri(int protocol, const QString& address, const QString& port);
// The record of a typed address whose driver was chosen by hand.
ItemData typedAddressItem(const QString& address, const QString& uri, const QString& driver);
