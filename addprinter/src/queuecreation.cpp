// Queue creation rules of the add-printer page: unique queue names and, per kind of printer, description, device URI and PPD.
#include "queuecreation.h"

#include <cups/cups.h>

#include <QRegularExpression>
#include <QUrl>

#include "commoninterface.h"
#include "discovery_log.h"
#include "interface.h"

// The static's initialiser runs on the first call alone, so calling this again costs nothing. Qt
// needs these registrations before it can carry the types as arguments of queued signals between
// threads.
void registerInstallerMetaTypes()
{
    static const bool registered = []() {
        qRegisterMetaType<ItemData>("ItemData");
        qRegisterMetaType<AddData>("AddData");
        qRegisterMetaType<QVector<AddData>>("QVector<AddData>");
        qRegisterMetaType<QVector<QString>>("QVector<QString>");
        return true;
    }();
    (void)registered;
}

// A linear scan that stops at the first match; an empty list gives false.
bool find_cups_printername(QString name, QVector<QString>& names)
{
    for (const QString& existing : names) {
        if (existing.compare(name, Qt::CaseInsensitive) == 0) {
            DLOG << "same name is " << name << " " << existing;
            return true;
        }
    }
    return false;
}

// Takes one snapshot of the CUPS destinations and tests every candidate against it. With "foo" and
// "Foo-1" present, "Foo" becomes "Foo-2". Nothing is reserved: until the queue is created, a
// second call with the same name gives the same answer.
QString determinePrinterName(QString name)
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests(&dests);
    scope_guard freeDests([&]() { cupsFreeDests(count, dests); });
    QVector<QString> names;
    for (int i = 0; i < count; ++i) {
        DLOG << "i:" << i;
        DLOG << "dests.name" << dests[i].name << name;
        names.append(QString::fromUtf8(dests[i].name));
    }
    QString result = name;
    if (find_cups_printername(name, names)) {
        // Needs no upper bound, because the snapshot is finite and some number must be free.
        for (int k = 1;; ++k) {
            const QString candidate = name + QStringLiteral("-") + QString::number(k);
            if (!find_cups_printername(candidate, names)) {
                DLOG << "suffix is " << k;
                result = candidate;
                break;
            }
        }
    }
    DLOG << "printerName :" << result;
    return result;
}

namespace {

// Text for a URI's host: every byte percent-encoded but the unreserved
// characters and the sub-delimiters a host name may hold unencoded (a quote,
// though one of them, is encoded too).
QString hostEncoded(const QString& text)
{
    // The second argument lists what stays unencoded. "A/B (2)" becomes "A%2FB%20(2)", so a slash
    // in a service name cannot end the host part of the URI early.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&()*+,;=")));
}

// Text for a query value: every byte but the unreserved characters, so that
// it can add no parameter.
QString queryEncoded(const QString& text)
{
    // For example "a&b=c" becomes "a%26b%3Dc".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Works on its own copy, and each blank gives one dash, so two blanks in a row give two.
QString withDashes(QString text)
{
    return text.replace(QLatin1Char(' '), QLatin1Char('-'));
}

// A printer found on USB.
void usbRecord(const ItemData& item, AddData* r)
{
    DLOG << "vendorName" << item.vendorName;
    DLOG << "printerName" << item.displayName;
    // The vendor is put in front only when the name lacks it: "Foo" and "X1" give "Foo X1", while
    // "Foo X1" stays. The test respects letter case, and an empty vendor counts as contained.
    QString description = item.displayName.contains(item.vendorName)
                              ? item.displayName
                              : QStringLiteral("%1 %2").arg(item.vendorName, item.displayName);
    // The queue name is taken before the model text is replaced below, so it keeps the reported
    // model while the description and the PPD lookup use the replaced one.
    r->printerName = determinePrinterName(withDashes(description));
    // Printers of this product id report the older model's name.
    if (item.productId == QLatin1String("236"))
        description.replace(QStringLiteral("RX6147QN"), QStringLiteral("RX6152QN"));
    r->ppdPath = CommonInterface::getPPDFilePath(description);
    DLOG << "productName:" << r->printerName;
    DLOG << "identifiter:" << description;
    DLOG << "deviceUri" << item.deviceUri;
    DLOG << r->ppdPath;
    r->description = description;
    r->address = item.serialNumber;
    r->deviceUri = item.deviceUri;
    r->connectType = 0;
}

// A printer found by a network search.
void networkRecord(const ItemData& item, AddData* r)
{
    const QString snmp = item.identifier.value(QStringLiteral("SNMP"));
    const QString bonjour = item.identifier.value(QStringLiteral("Bonjour"));
    // Service name and UUID come from the network (a blank becomes %20, ":" %3A).
    const QString encodedName = hostEncoded(item.displayName);
    const QString encodedUuid = queryEncoded(item.uuid);
    // The SNMP model text wins over Bonjour, even when a Bonjour service type is known, and the
    // queue then prints to the IP address instead of the service name.
    if (!snmp.isEmpty()) {
        r->deviceUri = QStringLiteral("socket://%1:9100").arg(item.address);
        r->description = snmp;
    } else if (item.serviceType == QLatin1String("_pdl-datastream._tcp") && !bonjour.isEmpty()) {
        // Both texts go in through one arg() call. Chained calls would take a "%20" inside the
        // encoded name for a placeholder and fill it with the UUID.
        r->deviceUri = QStringLiteral("dnssd://%1._pdl-datastream._tcp.local/?uuid=%2").arg(encodedName, encodedUuid);
        r->description = bonjour;
    } else if (item.serviceType == QLatin1String("_printer._tcp") && !bonjour.isEmpty()) {
        r->deviceUri = QStringLiteral("dnssd://%1._printer._tcp.local/").arg(encodedName);
        r->description = bonjour;
    } else {
        r->deviceUri = QStringLiteral("socket://%1:9100").arg(item.address);
        // first() must not be called on an empty map. In that case the description stays empty and
        // isAddable later refuses the record.
        if (item.identifier.isEmpty()) {
            DLOG << "The QMap is empty.";
        } else {
            r->description = item.identifier.first();
            DLOG << "First Value: " << r->description;
        }
    }
    // The match ends at the first closing parenthesis, so each group is replaced on its own.
    // Blanks are already dashes by then: "Foo X1 (A B)" becomes "Foo-X1-(A-B)" and then
    // "Foo-X1-series".
    static const QRegularExpression parenthesised(QStringLiteral("\\([^)]*\\)"));
    r->printerName = determinePrinterName(withDashes(item.displayName).replace(parenthesised, QStringLiteral("series")));
    r->ppdPath = CommonInterface::getPPDFilePath(r->description);
    r->address = item.address;
    r->connectType = 1;
}

// A typed address.
void typedRecord(const ItemData& item, AddData* r)
{
    r->printerName = determinePrinterName(withDashes(item.displayName));
    r->description = item.identifier.value(QStringLiteral("SNMP"));
    r->ppdPath = CommonInterface::getPPDFilePath(r->description);
    // typedAddressItem stores the finished device URI in serviceType, and the chosen driver under
    // the "SNMP" key read above.
    r->deviceUri = item.serviceType;
    r->address = item.address;
    r->connectType = 1;
}

}  // namespace

AddData spliceAddData(const ItemData& item, int index, int count)
{
    AddData r;
    switch (item.source) {
    case 0:
        usbRecord(item, &r);
        break;
    case 1:
        networkRecord(item, &r);
        break;
    case 2:
        typedRecord(item, &r);
        break;
    default:
        // Returns before index, count and productId are set; isAddable is false for such a record.
        return r;
    }
    r.index = index;
    r.count = count;
    r.productId = item.productId;
    return r;
}

bool isAddable(const AddData& record)
{
    return !record.ppdPath.isEmpty() && !record.printerName.isEmpty() && !record.description.isEmpty();
}

QString typedAddressUri(int protocol, const QString& address, const QString& port)
{
    static const char* const schemes[] = {"socket://%1:%2", "lpd://%1:%2", "ipp://%1:%2", "ipps://%1:%2"};
    // Keeps the index inside the table; a scheme added there needs this bound raised too.
    if (protocol < 0 || protocol > 3)
        return QString();
    return QString::fromLatin1(schemes[protocol]).arg(address, port);
}

ItemData typedAddressItem(const QString& address, const QString& uri, const QString& driver)
{
    ItemData item;
    item.displayName = address;
    item.address = address;
    item.serviceType = uri;
    item.identifier.insert(QStringLiteral("SNMP"), driver);
    // Sends the item to typedRecord in spliceAddData, which reads the fields back as they are
    // filled here.
    item.source = 2;
    return item;
}
