// Records and failures of the records store's tests, the same in the test and in the child it kills.
#pragma once

#include <QByteArray>
#include <QDateTime>

#include "Model/FailedOpenings.h"
#include "Model/FileRecords.h"

namespace scansvr_test {

// A thumbnail as the store takes one: a JPEG's start and end markers around bytes of its size.
inline QByteArray storeThumbnail(int i, int bytes = 3000)
{
    return QByteArray("\xff\xd8", 2) + QByteArray(bytes, char('a' + i % 26)) + QByteArray("\xff\xd9", 2);
}

inline FileFacts storeFacts(int i)
{
    FileFacts facts;
    facts.device = 3;
    facts.inode = static_cast<ino_t>(100 + i);
    facts.size = 4321 + i;
    facts.modified = QDateTime::fromMSecsSinceEpoch(1700000000000 + i);
    facts.changedNs = 1700000000123456789 + i;
    return facts;
}

// The record of the i-th file: its facts, its row (i + 1 pages) and its thumbnail.
inline FileRecords::Record storeRecord(int i, int thumbnailBytes = 3000)
{
    FileRecords::Record record;
    record.facts = storeFacts(i);
    record.info.strFormat = "JPG";
    record.info.strTime = "2024-01-01-10:00:00";
    record.info.nColorType = 2;
    record.info.nResolution = 300;
    record.info.nFileSize = 43 + i;
    record.info.nPageCount = 1 + i % 50;
    record.thumbnail = storeThumbnail(i, thumbnailBytes);
    return record;
}

// A refusal for room of the i-th file.
inline KeptFailure storeFailure(int i)
{
    KeptFailure failure;
    failure.facts = storeFacts(1000 + i);
    failure.own = false;
    failure.room = true;
    failure.tries = 1;
    failure.pauseEndSecs = 1800000060 + i;
    failure.roomNeeded = 2400000 + i;
    return failure;
}

}  // namespace scansvr_test
