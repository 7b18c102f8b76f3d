// The supported model names of the embedded model table, and the test of a found device's name.
#include "Util/SupportedModels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "Util/Logger.h"

bool readSupportedModels(const QByteArray& json, QVector<SupportedModel>* models, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull() || parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return false;
    }
    models->clear();
    for (const QJsonValue& family : document.array()) {
        const QJsonObject object = family.toObject();
        if (!object.value("support").toBool())
            continue;
        const int platform = object.value("platform").toInt();
        for (const QJsonValue& machine : object.value("mashines").toArray())
            models->append({machine.toObject().value("name").toString(), platform});
    }
    return true;
}

bool applySupportedName(const QStringList& supportNames, QString& name)
{
    // Every text contains the empty text: a device that reports no name is not taken for a model.
    if (name.isEmpty())
        return false;
    for (const QString& supported : supportNames) {
        if (supported.contains(name, Qt::CaseSensitive)) {
            name = supported;
            return true;
        }
        KLOG_INFO("unSupport: %s", name.toUtf8().constData());
    }
    return false;
}
