// Reader of the supported-model table: families with a platform, a vendor id and their models.
#include "Common/Device/QJsonScannerParser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Util/Logger.h"

// The table's resource lives in this static library: Q_INIT_RESOURCE must be called from the
// global namespace.
static void registerMachineResource()
{
    Q_INIT_RESOURCE(machine);
}

namespace kovrel {

const char* const MachineTablePath = ":/machine.json";

namespace {

// Hexadecimal text with an optional "0x" prefix, kept in 16 bits; text that does not convert gives 0.
unsigned short hexId(const QJsonValue& value)
{
    bool ok = false;
    const unsigned int id = value.toString().toUInt(&ok, 16);
    return ok ? static_cast<unsigned short>(id & 0xFFFF) : 0;
}

}  // namespace

void initModelTableResource()
{
    static const bool registered = (registerMachineResource(), true);
    (void)registered;
}

std::vector<SimpleScannerInfo> QJsonScannerParser::parse() const
{
    initModelTableResource();
    return parse(QString::fromLatin1(MachineTablePath));
}

std::vector<SimpleScannerInfo> QJsonScannerParser::parse(const QString& path)
{
    std::vector<SimpleScannerInfo> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KLOG_WRITE(Logger::LevelError, "src/Common/Device/ScannerManager", "open %s failed!!",
                   path.toUtf8().constData());
        return rows;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (doc.isNull() || error.error != QJsonParseError::NoError) {
        KLOG_WRITE(Logger::LevelError, "src/Common/Device/ScannerManager", "QJsonDocument parsing failed!!, %s",
                   error.errorString().toUtf8().constData());
        return rows;
    }
    const QJsonArray families = doc.array();  // a top level that is not an array gives no rows
    for (const QJsonValue& familyValue : families) {
        const QJsonObject family = familyValue.toObject();
        const Platform platform = static_cast<Platform>(family.value(QStringLiteral("platform")).toInt(0));
        const unsigned short vid = hexId(family.value(QStringLiteral("vid")));
        const QJsonArray models = family.value(QStringLiteral("mashines")).toArray();
        for (const QJsonValue& modelValue : models) {
            const QJsonObject model = modelValue.toObject();
            rows.emplace_back(model.value(QStringLiteral("name")).toString(), platform, QString(),
                              std::make_pair(hexId(model.value(QStringLiteral("pid"))), vid), ConnectionType(0));
        }
    }
    return rows;
}

}  // namespace kovrel
