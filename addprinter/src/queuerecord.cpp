// The creation command line that the installer keeps per queue, cut back into its fields.
#include "queuerecord.h"

namespace {

const QString kNameStart = QStringLiteral("-p '");
const QString kDescriptionStart = QStringLiteral("' -D '");
const QString kUriStart = QStringLiteral("' -E -v '");
const QString kPpdStart = QStringLiteral("' -P '");
const QString kRecordEnd = QStringLiteral("' -o printer-is-shared=false");

// The text between `from` (searched from *at) and the first `to` after it;
// *at moves to the start of `to`. False when a marker is missing.
bool cut(const QString& record, const QString& from, const QString& to, int* at, QString* part)
{
    const int start = record.indexOf(from, *at);
    if (start < 0)
        return false;
    const int begin = start + from.size();
    const int end = record.indexOf(to, begin);
    if (end < 0)
        return false;
    *part = record.mid(begin, end - begin);
    *at = end;
    return true;
}

}  // namespace

bool queueRecordName(const QString& record, QString* name)
{
    int at = 0;
    return cut(record, kNameStart, kDescriptionStart, &at, name);
}

bool parseQueueRecord(const QString& record, QueueRecordFields* f)
{
    int at = 0;
    return cut(record, kNameStart, kDescriptionStart, &at, &f->name) &&
           cut(record, kDescriptionStart, kUriStart, &at, &f->description) &&
           cut(record, kUriStart, kPpdStart, &at, &f->uri) && cut(record, kPpdStart, kRecordEnd, &at, &f->ppd);
}

QString replaceQueueRecordName(const QString& record, const QString& name)
{
    const int start = record.indexOf(kNameStart);
    if (start < 0)
        return record;
    const int begin = start + kNameStart.size();
    const int end = record.indexOf(kDescriptionStart, begin);
    if (end < 0)
        return record;
    return record.left(begin) + name + record.mid(end);
}
