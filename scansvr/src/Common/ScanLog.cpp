// The scan record log "kzScanServerLog.log": one record per upload batch, as bytes and as the viewer's text.
#include "Common/ScanLog.h"

#include <QFile>
#include <QtEndian>

#include "Common/Config.h"
#include "Common/FileNames.h"
#include "Common/Globals.h"
#include "Common/LogFiles.h"

namespace {

// The count at the file's start.
constexpr qint64 kCountSize = 4;
// The length field holding this value marks a null text. The reader accepts it, but putText()
// never produces it, because a null QString has size 0 and goes out as length 0.
constexpr quint32 kNullText = 0xFFFFFFFFu;

void putInt32(QByteArray& out, qint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// The length counts bytes, not characters, and each UTF-16 unit goes out high byte first: "AB"
// becomes 00 00 00 04 00 41 00 42. A character outside the basic plane takes two units and so four
// bytes.
void putText(QByteArray& out, const QString& text)
{
    putInt32(out, static_cast<qint32>(text.size() * 2));
    for (const QChar c : text) {
        out.append(static_cast<char>(c.unicode() >> 8));
        out.append(static_cast<char>(c.unicode() & 0xFF));
    }
}

// Reads the fields of a record in order; ok() turns false at the data's end.
class RecordReader {
public:
    explicit RecordReader(const QByteArray& data)
        : m_data(data)
    {
    }

    bool atEnd() const { return m_pos >= m_data.size(); }
    bool ok() const { return m_ok; }

    // Gives 0 once the data has run out, which a stored 0 looks just like; only ok() tells the two
    // apart.
    qint32 int32()
    {
        if (!need(4))
            return 0;
        const qint32 value = qFromBigEndian<qint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return value;
    }

    bool flag()
    {
        if (!need(1))
            return false;
        return m_data.at(m_pos++) != 0;
    }

    QString text()
    {
        if (!need(4))
            return QString();
        const quint32 bytes = qFromBigEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        // The marker is tested before the length is used as one; it has no text bytes after it, so
        // the position already stands at the next field.
        if (bytes == kNullText)
            return QString();
        // The length is widened to 64 bits before the check, so a damaged one such as 0xFFFFFFFE
        // stays a large positive number and fails, instead of turning negative and passing.
        if (bytes % 2 != 0 || !need(static_cast<qint64>(bytes)))
            return QString();
        QString value(static_cast<int>(bytes / 2), Qt::Uninitialized);
        for (int i = 0; i < value.size(); ++i) {
            const uchar high = static_cast<uchar>(m_data.at(m_pos + 2 * i));
            const uchar low = static_cast<uchar>(m_data.at(m_pos + 2 * i + 1));
            value[i] = QChar(static_cast<ushort>(high << 8 | low));
        }
        m_pos += bytes;
        // A text of length 0 comes back empty but not null, which keeps it apart from the null
        // marker above.
        return value.isNull() ? QStringLiteral("") : value;
    }

private:
    // A failure sticks: after the first field that doesn't fit, every later read fails too,
    // without moving on, even if its own bytes would fit. A caller may therefore read a whole
    // record and ask ok() once.
    bool need(qint64 bytes)
    {
        if (m_ok && m_data.size() - m_pos >= bytes)
            return true;
        m_ok = false;
        return false;
    }

    // Only a reference is kept, so the byte array must outlive the reader.
    const QByteArray& m_data;
    qint64 m_pos = 0;
    bool m_ok = true;
};

// The count is little-endian while the record fields are big-endian; writing and reading it must
// both keep to that.
QByteArray littleEndianCount(qint32 count)
{
    char bytes[4];
    qToLittleEndian(count, bytes);
    return QByteArray(bytes, 4);
}

}  // namespace

QString ScanLogPath()
{
    return g_strDataPath + QStringLiteral("/" KOVREL_SCANSVR_SCAN_LOG);
}

// The numbers and the flag get their zeros from the struct's own initialisers; only the texts need
// setting, since a default QString is null rather than empty.
_tag_TLogInfo EmptyLogInfo()
{
    _tag_TLogInfo info;
    info.strName = QStringLiteral("");
    info.strFormat = QStringLiteral("");
    info.strTime = QStringLiteral("");
    return info;
}

// Nothing in the bytes names the fields, so this order must match DecodeLogRecords() exactly. With
// three empty texts a record is 12 + 16 + 1 + 4 = 33 bytes.
QByteArray EncodeLogRecord(const _tag_TLogInfo& record)
{
    QByteArray out;
    putText(out, record.strName);
    putText(out, record.strFormat);
    putText(out, record.strTime);
    putInt32(out, record.nPageCount);
    putInt32(out, record.nColorType);
    putInt32(out, record.nResolution);
    putInt32(out, record.nFileSize);
    out.append(record.bFolder ? '\1' : '\0');
    putInt32(out, record.nFileCount);
    return out;
}

QList<_tag_TLogInfo> DecodeLogRecords(const QByteArray& data, int count)
{
    QList<_tag_TLogInfo> records;
    RecordReader reader(data);
    // The count only sets an upper bound: with 5 announced and bytes for 3, the loop ends after 3.
    // A zero or negative count gives an empty list.
    for (int i = 0; i < count && !reader.atEnd(); ++i) {
        _tag_TLogInfo record;
        record.strName = reader.text();
        record.strFormat = reader.text();
        record.strTime = reader.text();
        record.nPageCount = reader.int32();
        record.nColorType = reader.int32();
        record.nResolution = reader.int32();
        record.nFileSize = reader.int32();
        record.bFolder = reader.flag();
        record.nFileCount = reader.int32();
        // One check covers all nine reads above, as a failed read makes the following ones fail. A
        // record cut short is dropped, and the complete ones before it are kept.
        if (!reader.ok())
            break;
        records.append(record);
    }
    return records;
}

bool AppendLogRecord(const QString& path, const _tag_TLogInfo& record, qint64 limit)
{
    QFile file(path);
    // ReadWrite creates a missing log and leaves the content of an existing one in place.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        OutputString(QStringLiteral("Open kzScanLog.kzlog fail."), 3);
        return false;
    }
    qint32 count = 0;
    // Past its bound the log starts anew, with its count.
    emptyLogPastLimit(file, limit);
    // Measured after the limit was applied, so a log that was just emptied is handled as a new one
    // and gets a count again.
    const qint64 oldSize = file.size();
    const QByteArray bytes = EncodeLogRecord(record);
    // A new log also needs room for its count: a 33-byte record asks for 37 bytes there, and for
    // 33 in a log that already exists.
    if (!appendFitsRoom(file, (oldSize < 1 ? kCountSize : 0) + bytes.size())) {
        OutputString(QStringLiteral("kzScanServerLog.log: no room above the uploads' reserve, record dropped"), 3);
        return false;
    }
    if (oldSize < 1) {
        // A zero count goes in first so that the first record starts at offset 4, where
        // ReadLogRecords() expects it.
        if (file.write(littleEndianCount(0)) != kCountSize) {
            file.resize(0);
            OutputString(QStringLiteral("Open kzScanLog.kzlog fail."), 3);
            return false;
        }
    } else {
        const QByteArray head = file.read(kCountSize);
        if (head.size() < kCountSize) {
            OutputString(QStringLiteral("OutputToLog: read size false"), 3);
            return false;
        }
        count = qFromLittleEndian<qint32>(head.constData());
    }
    // The record first, then the count: a failed append leaves the log as it was.
    const qint64 end = file.size();
    const bool appended = file.seek(end) && file.write(bytes) == bytes.size() && file.flush();
    // This overwrites the first four bytes in place. Until it happens, a reader stops at the old
    // count and doesn't see the new record.
    const bool counted = appended && file.seek(0) && file.write(littleEndianCount(count + 1)) == kCountSize
        && file.flush();
    if (!counted) {
        // A new log goes back to nothing, its count included; an older one is cut where the new
        // record began.
        file.resize(oldSize < 1 ? 0 : end);
        OutputString(QStringLiteral("Open kzScanLog.kzlog fail."), 3);
        return false;
    }
    return true;
}

// The caller's list is replaced only on success. An empty file is a failure too, as it lacks the
// four count bytes.
bool ReadLogRecords(const QString& path, QList<_tag_TLogInfo>& records)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        OutputString(QStringLiteral("LoadTemplateConfig: open file false"), 3);
        return false;
    }
    const QByteArray head = file.read(kCountSize);
    if (head.size() < kCountSize) {
        OutputString(QStringLiteral("OutputToLog: read size false"), 3);
        return false;
    }
    const QByteArray data = file.readAll();
    records = DecodeLogRecords(data, qFromLittleEndian<qint32>(head.constData()));
    return true;
}

QString LogRecordsText(const QList<_tag_TLogInfo>& records)
{
    QString text;
    int number = 0;
    for (const _tag_TLogInfo& record : records) {
        // The number rises before the result is looked at, so failed scans are numbered along with
        // the others.
        text += QStringLiteral("第%1个扫描任务\r\n").arg(++number);
        // A size of zero or less marks a failure record, whose block ends after the result line.
        if (record.nFileSize <= 0) {
            text += QStringLiteral("扫描结果：%1\r\n").arg(QStringLiteral("失败"));
            continue;
        }
        text += QStringLiteral("扫描结果：%1\r\n").arg(QStringLiteral("完成"));
        // The name is put in by a single arg() and then appended, so a "%1" inside it is not taken
        // for a placeholder.
        text += (record.bFolder ? QStringLiteral("  文件夹名称：%1\r\n") : QStringLiteral("  文件名称：%1\r\n"))
                    .arg(readableName(record.strName));
        text += QStringLiteral("  文件格式：%1\r\n").arg(record.strFormat);
        text += QStringLiteral("  生成时间：%1\r\n").arg(record.strTime);
        text += QStringLiteral("  扫描页数：%1\r\n").arg(record.nPageCount);
        text += QStringLiteral("  解析度：%1\r\n").arg(record.nResolution);
        text += record.bFolder ? QStringLiteral("  文件总大小：") : QStringLiteral("  文件大小：");
        // The size is in units of 100 bytes, so a tenth of it is KB of 1000 bytes: 1234 shows as
        // "123.4KB".
        text += QString::number(record.nFileSize / 10.0, 'f', 1) + QStringLiteral("KB\r\n");
    }
    return text;
}
