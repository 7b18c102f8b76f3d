// What the receiver's records store holds as committed, read by the sqlite3 tool.
#include "StoreProbe.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include "Common/FileNames.h"
#include "Document/FileIdentity.h"
#include "Records/RecordsStore.h"
#include "testing/RunProgram.h"

namespace scansvr_test {

namespace {

// The columns of a file's facts ("" for a modification time that was not known).
const QStringList kFacts{"device", "inode", "size", "ifnull(modified, '')", "born", "changed", "renumbered"};

// The facts of the first seven fields (device, inode, size, modified or "" for none, born, changed, renumbered).
FileFacts factsOf(const QStringList& fields)
{
    // Fields are read with value(), which gives an empty string past the end of the list, and that
    // converts to 0. An empty modification time is not converted, or it would turn into the valid
    // date 1970-01-01.
    FileFacts f;
    f.device = static_cast<dev_t>(fields.value(0).toLongLong());
    f.inode = static_cast<ino_t>(fields.value(1).toULongLong());
    f.size = fields.value(2).toLongLong();
    if (!fields.value(3).isEmpty())
        f.modified = QDateTime::fromMSecsSinceEpoch(fields.value(3).toLongLong(), Qt::UTC);
    f.bornNs = fields.value(4).toLongLong();
    f.changedNs = fields.value(5).toLongLong();
    f.renumbered = fields.value(6) == QLatin1String("1");
    return f;
}

}  // namespace

StoreProbe::StoreProbe(const QString& dataFolder)
    : m_path(dataFolder + "/" + QString::fromLatin1(RecordsStore::kName))
{
}

QStringList StoreProbe::row(const char* table, const QStringList& columns, const QString& path) const
{
    // The path is split at its last slash, as the store keeps folders in a table of their own:
    // "/in/a.jpg" is looked up as name "a.jpg" in folder "/in".
    const QByteArray bytes = fileNameBytes(path);
    const int slash = bytes.lastIndexOf('/');
    const QByteArray folder = bytes.left(slash);
    const QByteArray name = bytes.mid(slash + 1);
    // Every field on a line of its own: the names and texts hex-encoded, so that no byte of theirs breaks a line.
    const QString list = columns.join(QStringLiteral(" || char(10) || "));
    // Folder and name go in as blob literals, so quotes or bytes that are not valid text cannot
    // break the statement: "a.jpg" becomes x'612e6a7067'. In SQL, || gives NULL as soon as one
    // operand is NULL, which would empty the whole row; hence the ifnull among the facts.
    const std::string sql = "SELECT " + list.toStdString() + " FROM " + table +
                            " WHERE folder = (SELECT id FROM folders WHERE path = x'" + folder.toHex().toStdString() +
                            "') AND name = x'" + name.toHex().toStdString() + "'";
    kovrel_testing::RunSpec tool;
    tool.argv = {"sqlite3", "-batch", QFile::encodeName(m_path).toStdString(), sql};
    const kovrel_testing::RunResult result = kovrel_testing::run(tool);
    // A failed run and a query without a match both give an empty list, so callers cannot tell
    // them apart.
    if (!result.ok() || result.out.empty())
        return QStringList();
    QString out = QString::fromStdString(result.out);
    // Just one newline goes, the one the tool puts after the row. A record with an empty thumbnail
    // ends in two, and the one left makes split() return an empty last field, so the count stays
    // right.
    if (out.endsWith('\n'))
        out.chop(1);
    return out.split('\n');
}

bool StoreProbe::record(const QString& path, FileRecord* record) const
{
    const QStringList fields =
        row("records", kFacts + QStringList{"hex(format)", "hex(time)", "color", "resolution", "file_size", "pages",
                                            "hex(thumbnail)"},
            path);
    // Seven facts and seven columns of the record make 14; the fixed indices below rely on this
    // count and on the order of the columns asked for.
    if (fields.size() != 14)
        return false;
    record->facts = factsOf(fields);
    record->info.strFilePath = path;
    record->info.strFormat = QString::fromUtf8(QByteArray::fromHex(fields[7].toLatin1()));
    record->info.strTime = QString::fromUtf8(QByteArray::fromHex(fields[8].toLatin1()));
    record->info.nColorType = fields[9].toInt();
    record->info.nResolution = fields[10].toInt();
    record->info.nFileSize = fields[11].toInt();
    record->info.nPageCount = fields[12].toInt();
    record->thumbnail = QByteArray::fromHex(fields[13].toLatin1());
    return true;
}

bool StoreProbe::failure(const QString& path, KeptFailure* failure) const
{
    const QStringList fields =
        row("failures", kFacts + QStringList{"kind", "tries", "pause_end", "room_needed"}, path);
    // Seven facts and four columns of the failure make 11.
    if (fields.size() != 11)
        return false;
    failure->facts = factsOf(fields);
    // kind is a set of bits: 1 sets own, 2 sets room, and 3 sets both.
    const int kind = fields[7].toInt();
    failure->own = (kind & 1) != 0;
    failure->room = (kind & 2) != 0;
    failure->tries = fields[8].toInt();
    failure->pauseEndSecs = fields[9].toLongLong();
    failure->roomNeeded = fields[10].toLongLong();
    return true;
}

bool StoreProbe::recordsAsItIs(const QString& path) const
{
    FileRecord recorded;
    // The stored facts are compared with those taken from the path now; when no record is found,
    // the comparison is skipped and the answer is false.
    return record(path, &recorded) && unchangedSinceOpened(recorded.facts, factsOfPath(path));
}

}  // namespace scansvr_test
