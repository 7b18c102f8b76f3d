// The embedded list of the maker's PPD make-and-model texts, and the rule that tells the maker's queues from others.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <string>
#include <vector>

#include "UninstallConstants.h"

// The `ppdModel` value of every group of the list, in the order QSettings
// visits the groups; a value that two groups hold appears twice.
QStringList queueModelValues(const QString& listPath = KV_QUEUE_MODEL_LIST);

// How many groups a destination matches: its make-and-model equals the
// group's value as a whole, ignoring case, and it has a printer URI.
int matchingGroupCount(const QStringList& values, const QString& makeAndModel, const QString& uri);

// A queue name as the uninstaller carries it: the bytes CUPS gave, read as
// UTF-8 where they are UTF-8 and every other byte b kept as the lone
// surrogate U+DC00 + b, so that queueNameBytes gives back exactly those
// bytes (CUPS takes names that are not UTF-8).
QString queueNameText(const QByteArray& bytes);
QByteArray queueNameBytes(const QString& name);
// The name as it is shown: each byte that is not UTF-8 as U+FFFD.
QString queueNameShown(const QString& name);

// The argument vector that deletes the named queue: lpadmin (by its path in
// the program table), -x and the name's bytes.
std::vector<std::string> lpadminDelete(const QString& name);

// One CUPS destination as the uninstaller reads it.
struct CupsQueue {
    QString name;   // queueNameText of the destination's name
    QString model;  // "printer-make-and-model", Latin-1, empty when absent
    QString uri;    // "printer-uri-supported", empty when absent
};

// All destinations of the default CUPS server, in the order CUPS gives them.
QVector<CupsQueue> cupsQueues();

// Walks the destinations of the default server against the list: writes
// the "i:" record of each destination and calls onMatch with its name once
// for every group it matches.
void forEachMakerQueue(const QStringList& values, const std::function<void(const QString&)>& onMatch);
