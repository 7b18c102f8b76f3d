// The creation command line that the installer keeps per queue, cut back into its fields.
#pragma once

#include <QString>

// The four values of "lpadmin -p '<name>' -D '<description>' -E -v '<uri>'
// -P '<ppd>' -o printer-is-shared=false", each cut at the marker that follows it.
struct QueueRecordFields {
    QString name;
    QString description;
    QString uri;
    QString ppd;
};

// The name part: the text after the first "-p '" up to the first "' -D '"
// that follows it. False when the record has none.
bool queueRecordName(const QString& record, QString* name);
// All four fields; false when a marker is missing.
bool parseQueueRecord(const QString& record, QueueRecordFields* fields);
// The record with its name part replaced (the record itself when it has none).
QString replaceQueueRecordName(const QString& record, const QString& name);
