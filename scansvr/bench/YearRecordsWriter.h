// The one place where the year-of-scans benchmark writes the records it seeds: through the receiver's own writer of
// its records, into its data folder, as the browser writes them when it lists. When the receiver keeps its records
// elsewhere, this function writes them there instead; everything else of the benchmark stays.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "Common/RootFolder.h"
#include "YearModel.h"

// One file as the browser records it once it has listed it: its path, the facts the listing found, its row and the
// thumbnail the browser made of its first page.
struct YearRecord {
    QString path;
    FileFacts facts;
    _tag_TScanileInfo row;
    QByteArray thumbnail;
};

// Writes records (the one used longest ago first, a folder's together) as the records of the receiver whose data
// folder is dataFolder: into its records store, or, in the builds before it kept them there, into its records file.
// How many records read back from there (its budget may leave the oldest out); -1 when the write failed.
int writeYearRecords(const QString& dataFolder, const QVector<YearRecord>& records);
