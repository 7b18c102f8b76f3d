// Lookups in the embedded device table by USB ids, model and product name, PPD path.
#include "commoninterface.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

#include <functional>

#include "discovery_log.h"

const char* const kDeviceTable = ":/ini/ini/kovrel_devices.ini";

// Registers the table's resource, which lives in a static library
// (outside any namespace, as the resource's registration function is).
static void initDeviceTableResource()
{
    Q_INIT_RESOURCE(addprinter_devices);
}

namespace {

void registerDeviceTable()
{
    static const bool registered = []() {
        initDeviceTableResource();
        return true;
    }();
    (void)registered;
}

// Runs visit for every group of the table, inside the group.
void forEachGroup(const std::function<void(QSettings&)>& visit)
{
    registerDeviceTable();
    QSettings table(QString::fromLatin1(kDeviceTable), QSettings::IniFormat);
    const QStringList groups = table.childGroups();
    for (const QString& group : groups) {
        table.beginGroup(group);
        visit(table);
        table.endGroup();
    }
}

// A USB id text as a number: hexadecimal digits, "0x" allowed, up to 16 bits.
bool parseUsbId(const QString& text, uint* id)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty() || digits.size() > 4)
        return false;
    bool ok = false;
    *id = digits.toUInt(&ok, 16);
    return ok;
}

// Whether the group's pid and vid are the ids given.
bool groupHasIds(QSettings& group, uint pid, uint vid)
{
    uint groupPid = 0;
    uint groupVid = 0;
    return parseUsbId(group.value(QStringLiteral("pid")).toString(), &groupPid) &&
           parseUsbId(group.value(QStringLiteral("vid")).toString(), &groupVid) && groupPid == pid &&
           groupVid == vid;
}

// The model key of a name: the word after the maker's word, repeated parts
// counted once, " Plus" appended when the name holds "Plus".
QString modelKey(const QString& name)
{
    const QStringList parts = name.split(QLatin1Char(' '));
    QStringList unique;
    for (const QString& part : parts) {
        if (!unique.contains(part))
            unique.append(part);
    }
    static const QRegularExpression pattern(QStringLiteral("(?i)kovrel\\s+(\\S+)"));
    const QRegularExpressionMatch match = pattern.match(unique.join(QLatin1Char(' ')));
    QString key = match.hasMatch() ? match.captured(1) : QString();
    if (name.contains(QLatin1String("Plus")) && !key.isEmpty())
        key += QLatin1String(" Plus");
    return key;
}

}  // namespace

CommonInterface::CommonInterface(QObject* parent) : QObject(parent) {}

void ensureDeviceTable()
{
    registerDeviceTable();
}

bool CommonInterface::isDisplayComponentOption(QString text)
{
    bool found = false;
    forEachGroup([&](QSettings& group) {
        if (!found && group.value(QStringLiteral("ppdPath")).toString().contains(text, Qt::CaseInsensitive) &&
            group.value(QStringLiteral("comOption")).toString().contains(QLatin1String("true"), Qt::CaseInsensitive))
            found = true;
    });
    return found;
}

QString CommonInterface::getPPDFilePath(QString& name)
{
    QString path;
    bool found = false;
    forEachGroup([&](QSettings& group) {
        if (!found && group.value(QStringLiteral("productName")).toString().contains(name, Qt::CaseInsensitive)) {
            path = group.value(QStringLiteral("ppdPath")).toString();
            found = true;
        }
    });
    return path;
}

QString CommonInterface::getMethodForCmp(QString text)
{
    QString method;
    forEachGroup([&](QSettings& group) {
        if (group.value(QStringLiteral("productName")).toString().contains(text, Qt::CaseInsensitive) ||
            group.value(QStringLiteral("ppdPath")).toString().contains(text, Qt::CaseSensitive))
            method = group.value(QStringLiteral("getComMethod")).toString();
    });
    return method;
}

QMap<QString, QString> CommonInterface::getAllPPDFileLists()
{
    QMap<QString, QString> names;
    forEachGroup([&](QSettings& group) {
        const QString product = group.value(QStringLiteral("productName")).toString();
        names.insert(product.mid(product.lastIndexOf(QLatin1Char('/')) + 1), product);
    });
    return names;
}

bool CommonInterface::hasCommonKeyValuePairs(const QMap<QString, QString>& a, const QMap<QString, QString>& b)
{
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other != b.constEnd() && other.value() == it.value())
            return true;
    }
    return false;
}

bool CommonInterface::isSupportUsbDevice(QString pid, QString vid)
{
    uint wantedPid = 0;
    uint wantedVid = 0;
    if (!parseUsbId(pid, &wantedPid) || !parseUsbId(vid, &wantedVid))
        return false;
    bool found = false;
    forEachGroup([&](QSettings& group) {
        if (!found && groupHasIds(group, wantedPid, wantedVid))
            found = true;
    });
    return found;
}

QString CommonInterface::getManufacturer(QString pid, QString vid)
{
    uint wantedPid = 0;
    uint wantedVid = 0;
    QString manufacturer;
    if (!parseUsbId(pid, &wantedPid) || !parseUsbId(vid, &wantedVid))
        return manufacturer;
    forEachGroup([&](QSettings& group) {
        if (groupHasIds(group, wantedPid, wantedVid))
            manufacturer = group.value(QStringLiteral("manufacturer")).toString();
    });
    return manufacturer;
}

bool CommonInterface::isSupportedModelName(const QString& model)
{
    return isSupportedModelName(model, modelNames());
}

QStringList CommonInterface::modelNames()
{
    QStringList names;
    forEachGroup([&](QSettings& group) { names.append(group.value(QStringLiteral("modelName")).toString()); });
    return names;
}

bool CommonInterface::isSupportedModelName(const QString& model, const QStringList& modelNames)
{
    const QString key = modelKey(model);
    if (key.isEmpty())
        return false;
    for (const QString& name : modelNames) {
        if (name.contains(key, Qt::CaseInsensitive)) {
            DLOG << "isSupportedModelName: " << key;
            return true;
        }
    }
    return false;
}

bool CommonInterface::productNameOfModel(const QString& model, QString& productName)
{
    bool found = false;
    forEachGroup([&](QSettings& group) {
        if (found || group.value(QStringLiteral("modelName")).toString() != model)
            return;
        productName = group.value(QStringLiteral("productName")).toString();
        found = true;
    });
    return found;
}
