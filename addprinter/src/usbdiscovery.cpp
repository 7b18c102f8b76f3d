// USB printer identity: device id, device URI and manufacturer.
#include "usbdiscovery.h"

#include <QStringList>
#include <QUrl>

#include <cstring>

#include "commoninterface.h"
#include "discovery_log.h"

namespace {

// The shortest device-id reply, length bytes included, that is taken as one.
constexpr int kMinDeviceIdReply = 14;

// The text after a field's last ":" (the whole field when it has none).
QString fieldValue(const QString& field)
{
    const int colon = field.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? field : field.mid(colon + 1);
}

QString percentEncoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace

void change(unsigned char* data, int count)
{
    if (data == nullptr || count <= 0)
        return;
    int length = count >= 2 ? (data[0] << 8 | data[1]) : 0;
    if (length > count || length < kMinDeviceIdReply) {
        length = count >= 2 ? (data[1] << 8 | data[0]) : 0;
        if (length > count)
            length = count;
        if (length < kMinDeviceIdReply) {
            data[0] = '\0';
            return;
        }
    }
    memmove(data, data + 2, static_cast<size_t>(length - 2));
    data[length - 2] = '\0';
}

bool makeDeviceUri(const char* deviceId, int interfaceNumber, QString serial, QString& uri)
{
    const QString id = deviceId != nullptr ? QString::fromLatin1(deviceId) : QString();
    const QStringList fields = id.split(QLatin1Char(';'));
    if (serial.isEmpty() || id.isEmpty()) {
        DLOG << "params error";
        return false;
    }
    QString manufacturer;
    QString model;
    for (const QString& field : fields) {
        if (field.startsWith(QLatin1String("MFG")) || field.startsWith(QLatin1String("MANUFACTURER")))
            manufacturer = fieldValue(field);
        else if (field.startsWith(QLatin1String("MDL")) || field.startsWith(QLatin1String("MODEL")))
            model = fieldValue(field);
    }
    DLOG << "***mdl:" << model << "***mfg:" << manufacturer << "***iface" << interfaceNumber;
    if (model.isEmpty() || manufacturer.isEmpty()) {
        DLOG << "mdl or mfg parse error";
        return false;
    }
    if (model.startsWith(manufacturer)) {
        const int blank = model.indexOf(QLatin1Char(' '));
        if (blank >= 0)
            model = model.mid(blank + 1);
    }
    QString made = QStringLiteral("usb://") + percentEncoded(manufacturer) + QLatin1Char('/') + percentEncoded(model) +
                   QStringLiteral("?serial=") + percentEncoded(serial);
    if (interfaceNumber >= 1)
        made += QStringLiteral("&interface=") + QString::number(interfaceNumber);
    uri = made;
    DLOG << "make device uri success is " << uri << " device uri is " << uri;
    return true;
}

QString getManufacturer(QString pid, QString vid)
{
    CommonInterface table;
    return table.getManufacturer(pid, vid);
}
