// The year-of-scans benchmark's records written through the receiver's records file.
#include "YearRecordsWriter.h"

#include <QLatin1Char>
#include <QLatin1String>

#include "YearModel.h"

int writeYearRecords(const QString& dataFolder, const QVector<YearRecord>& records)
{
    KeptRecords kept;
    for (const YearRecord& record : records)
        kept.records.put(record.path, record.facts, record.row, record.thumbnail);
    const QString path = dataFolder + QLatin1Char('/') + QLatin1String(RecordsFile::kName);
    return RecordsFile::write(path, RecordsFile::encode(kept)) ? kept.records.size() : -1;
}
