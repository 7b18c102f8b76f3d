// The creation command line that the installer keeps per queue, cut back into its fields.
#include "queuerecord.h"

namespace {

const QString kNameStart = QStringLiteral("-p '");
const QString kDescriptionStart = QStringLiteral("' -D '");
const QString kUriStart = QStringLiteral("' -E -v '");
const QString kPpdStart = QStringLiteral("' -P '");
const QString kRecordEnd = QStringLiteral("' -o printer-is-shared=false");

// Where the text between `from` (searched from *at) and the first `to`
// after it lies; *at moves to the start of `to`. False when a marker is missing.
bool span(const QString& record, const QString& from, const QString& to, int* at, int* begin, int* end)
{
    const int start = record.indexOf(from, *at);
    if (start < 0)
        return false;
    *begin = start + from.size();
    *end = record.indexOf(to, *begin);
    if (*end < 0)
        return false;
    *at = *end;
    return true;
}

// The text of such a span.
bool cut(const QString& record, const QString& from, const QString& to, int* at, QString* part)
{
    int begin = 0;
    int end = 0;
    if (!span(record, from, to, at, &begin, &end))
        return false;
    *part = record.mid(begin, end - begin);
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
    int at = 0;
    int begin = 0;
    int end = 0;
    if (!span(record, kNameStart, kDescriptionStart, &at, &begin, &end))
        return record;
    return record.left(begin) + name + record.mid(end);
}
