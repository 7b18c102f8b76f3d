// Counted record lists in the data-stream forms: a 32-bit count, then the records.
#pragma once

#include <QDataStream>
#include <QIODevice>

#include "Util/Logger.h"

namespace kovrel {

// Reads a counted list of Record from stream and appends it to list, all or
// nothing: a negative count, a count that the stored data cannot hold (each
// record takes at least minRecordBytes), or a damaged record appends nothing
// and logs why; `what` names the record in the log ("template", "device").
template <typename Record, typename List>
void readCountedList(QDataStream& stream, List& list, qint64 minRecordBytes, const char* what)
{
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    if (count < 0) {
        KLOG_ERROR("%s count %d is negative, no %ss read", what, count, what);
        return;
    }
    const QIODevice* device = stream.device();
    const bool bounded = device && !device->isSequential();
    if (bounded && count > device->bytesAvailable() / minRecordBytes) {
        KLOG_ERROR("%s count %d exceeds the stored data, no %ss read", what, count, what);
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    List read;
    if (bounded)
        read.reserve(static_cast<typename List::size_type>(count));  // bounded by the data above
    for (qint32 i = 0; i < count; ++i) {
        Record record;
        stream >> record;
        if (stream.status() != QDataStream::Ok) {
            KLOG_ERROR("%s list damaged at entry %d of %d, no %ss read", what, i, count, what);
            return;
        }
        read.push_back(record);
    }
    for (const Record& record : read)
        list.push_back(record);
}

}  // namespace kovrel
