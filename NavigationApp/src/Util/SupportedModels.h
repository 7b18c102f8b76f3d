// The supported model names of the embedded model table, and the test of a found device's name.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// One model of a supported family, in table order.
struct SupportedModel {
    QString name;
    int platform = 0;
};

// Reads the table's JSON array: the "mashines" names of every family whose "support" is
// true, in order. False with the parser's error text when the document cannot be read.
bool readSupportedModels(const QByteArray& json, QVector<SupportedModel>* models, QString* error);

// True when a supported name contains `name` (the first in order wins); `name` then becomes
// that supported name. An empty name is never supported.
bool applySupportedName(const QStringList& supportNames, QString& name);
