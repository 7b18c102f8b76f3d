// The browser's old records file of versions 1 to 3, read once into the records store (RecordsStore).
#include "Records/OldRecordsFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QVector>
#include <QtEndian>


#include "Common/Config.h"
#include "Model/FailedOpenings.h"
#include "Records/OldRecordsLayout.h"
#include "Records/StoreGuard.h"

using namespace oldrecords;

namespace {

// Reads fields off bytes. Once one does not fit what is left, every later one fails too (ok() is false: what
// follows cannot be found); a field that fits but is out of its bounds makes the item it belongs to bad.
class Reader {
public:
    Reader(const char* data, qint64 size, quint32 version = kVersion)
        : m_at(data)
        , m_end(data + size)
        , m_version(version)
    {
    }
    bool ok() const { return m_ok; }
    // Whether a field of the item begun last (beginItem) was out of its bounds.
    bool bad() const { return m_bad || !m_ok; }
    void beginItem() { m_bad = false; }
    bool atEnd() const { return m_at == m_end; }
    qint64 left() const { return m_end - m_at; }
    quint8 u8()
    {
        const char* p = take(1);
        return p == nullptr ? 0 : static_cast<quint8>(*p);
    }
    quint32 u32()
    {
        const char* p = take(4);
        return p == nullptr ? 0 : qFromLittleEndian<quint32>(p);
    }
    quint64 u64()
    {
        const char* p = take(8);
        return p == nullptr ? 0 : qFromLittleEndian<quint64>(p);
    }
    qint32 i32() { return static_cast<qint32>(u32()); }
    qint64 i64() { return static_cast<qint64>(u64()); }
    // A counted field of at most most bytes: the count is checked against what is left first, then its bound.
    QByteArray bytes(qint64 most)
    {
        const quint32 count = u32();
        const char* p = take(static_cast<qint64>(count));
        if (p == nullptr)
            return QByteArray();
        if (count > most) {
            m_bad = true;
            return QByteArray();
        }
        return QByteArray(p, static_cast<int>(count));
    }
    QString text(int most)
    {
        const QByteArray utf8 = bytes(most);
        const QString decoded = QString::fromUtf8(utf8);
        // Text that is no UTF-8, or holds a NUL, was not written here.
        if (decoded.toUtf8() != utf8 || utf8.contains('\0'))
            m_bad = true;
        return decoded;
    }
    // The bytes of an item whose length comes first, to be read on their own.
    Reader item()
    {
        const quint32 count = u32();
        const char* p = take(static_cast<qint64>(count));
        return p == nullptr ? Reader(m_at, 0, m_version) : Reader(p, count, m_version);
    }
    FileFacts facts()
    {
        FileFacts f;
        f.device = static_cast<dev_t>(u64());
        f.inode = static_cast<ino_t>(u64());
        f.size = i64();
        const qint64 modified = i64();
        if (modified != kNoTime)
            f.modified = QDateTime::fromMSecsSinceEpoch(modified, Qt::UTC);
        f.bornNs = i64();
        if (m_version > kFirstVersion)
            f.changedNs = i64();
        const quint8 renumbered = u8();
        if (renumbered > 1)
            m_bad = true;
        f.renumbered = renumbered == 1;
        return f;
    }
    FileRecord record()
    {
        FileRecord record;
        record.facts = facts();
        record.info.strFormat = text(kept::kMostShortText);
        record.info.strTime = text(kept::kMostShortText);
        record.info.nColorType = i32();
        record.info.nResolution = i32();
        record.info.nFileSize = i32();
        record.info.nPageCount = i32();
        record.thumbnail = bytes(kept::kMostThumbnailBytes);
        return record;
    }
    KeptFailure failure()
    {
        KeptFailure f;
        f.facts = facts();
        if (m_version == kFirstVersion) {
            // The first version kept only the failures that waited: taken as passing ones past their tries, each
            // is tried once more (without a box) and then known for what it is.
            f.own = false;
            f.tries = static_cast<qint32>(FailedOpenings::kRetryPausesMs.size()) + 1;
            return f;
        }
        const quint8 kind = u8();
        f.own = (kind & kFailureOwn) != 0;
        f.room = (kind & kFailureRoom) != 0;
        f.tries = i32();
        f.pauseEndSecs = i64();
        f.roomNeeded = i64();
        if (kind > (kFailureOwn | kFailureRoom))
            m_bad = true;
        return f;
    }

private:
    const char* take(qint64 count)
    {
        if (!m_ok || count > left()) {
            m_ok = false;
            return nullptr;
        }
        const char* p = m_at;
        m_at += count;
        return p;
    }

    const char* m_at;
    const char* m_end;
    quint32 m_version;
    bool m_ok = true;
    bool m_bad = false;
};

// The path of a record or failure of this version: its folder's number and its name; empty when it is none the
// file keeps.
QByteArray itemPath(Reader& in, const QVector<QByteArray>& folders)
{
    const quint32 folder = in.u32();
    const QByteArray name = in.bytes(kept::kMostPathBytes);
    if (in.bad() || folder >= static_cast<quint32>(folders.size()) || name.isEmpty() || name.contains('/'))
        return QByteArray();
    return folders.at(static_cast<int>(folder)) + '/' + name;
}

// The payload of this version (Reader in at its start) into read; false when it is amiss as a whole.
bool decodeItems(Reader& in, OldRecords* read)
{
    const quint32 folderCount = in.u32();
    if (!in.ok() || folderCount > static_cast<quint64>(in.left()) / 4)
        return false;
    QVector<QByteArray> folders;
    for (quint32 i = 0; i < folderCount && in.ok(); ++i)
        folders.append(in.bytes(in.left()));
    const quint32 records = in.u32();
    if (!in.ok() || records > static_cast<quint64>(in.left()) / kLeastItemBytes)
        return false;
    for (quint32 i = 0; i < records && in.ok(); ++i) {
        Reader item = in.item();
        const QByteArray path = itemPath(item, folders);
        const FileRecord record = item.record();
        if (!item.bad() && item.atEnd() && recordKept(path, record)) {
            _tag_TScanileInfo info = record.info;
            info.strFilePath = QFile::decodeName(path);
            read->records.put(info.strFilePath, record.facts, info, record.thumbnail);
        }
    }
    const quint32 failures = in.u32();
    if (!in.ok() || failures > static_cast<quint64>(in.left()) / kLeastItemBytes)
        return false;
    // The failures a write keeps take at most their bound: past it, the rest are passed over.
    qint64 failureBytes = 0;
    for (quint32 i = 0; i < failures && in.ok(); ++i) {
        const qint64 before = in.left();
        Reader item = in.item();
        failureBytes += before - in.left();
        const QByteArray path = itemPath(item, folders);
        const KeptFailure failure = item.failure();
        if (failureBytes <= kept::kFailuresBudget && !item.bad() && item.atEnd() && failureKept(path, failure))
            read->failures.insert(QFile::decodeName(path), failure);
    }
    return in.ok() && in.atEnd();
}

// The payload of an earlier version, whose records and failures follow each other without their lengths: one out of
// its bounds is skipped, one that does not fit what is left ends the read.
bool decodeEarlier(Reader& in, OldRecords* read)
{
    const quint32 records = in.u32();
    if (!in.ok() || records > static_cast<quint64>(in.left()) / kLeastRecordBytes)
        return false;
    for (quint32 i = 0; i < records && in.ok(); ++i) {
        in.beginItem();
        const QString path = in.text(kMostTextPathBytes);
        const FileRecord record = in.record();
        if (!in.bad() && recordKept(QFile::encodeName(path), record)) {
            _tag_TScanileInfo info = record.info;
            info.strFilePath = path;
            read->records.put(path, record.facts, info, record.thumbnail);
        }
    }
    // The failures take no more bytes than a write gave them: a file of more was not written here.
    const quint32 failures = in.u32();
    if (!in.ok() || in.left() > kept::kFailuresBudget ||
        failures > static_cast<quint64>(in.left()) / kLeastFailureBytes)
        return false;
    for (quint32 i = 0; i < failures && in.ok(); ++i) {
        in.beginItem();
        const QString path = in.text(kMostTextPathBytes);
        const KeptFailure failure = in.failure();
        if (!in.bad() && failureKept(QFile::encodeName(path), failure))
            read->failures.insert(path, failure);
    }
    return in.ok() && in.atEnd();
}


// Reads exactly size bytes of the open file fd, and finds its end there.
bool readExactly(int fd, qint64 size, QByteArray* bytes)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    *bytes = file.read(size);
    char more = 0;
    return bytes->size() == size && file.read(&more, 1) == 0;
}


void note(const QString& path, const QString& what)
{
    OutputString(QStringLiteral("old records file %1: %2").arg(path, what), 3);
}

}  // namespace

const char OldRecordsFile::kName[] = "KovrelScanServerRecords.dat";
const qint64 OldRecordsFile::kMostBytes = kHeaderBytes + 4 + 4 + 4 + kept::kRecordsBudget + kept::kFailuresBudget;

bool OldRecordsFile::decode(const QByteArray& bytes, OldRecords* kept)
{
    if (bytes.size() < kHeaderBytes || bytes.size() > kMostBytes ||
        !bytes.startsWith(QByteArray::fromRawData(kMagic, sizeof(kMagic))))
        return false;
    Reader header(bytes.constData() + sizeof(kMagic), kHeaderBytes - qint64(sizeof(kMagic)));
    const quint32 version = header.u32();
    const quint32 nothing = header.u32();
    const quint64 length = header.u64();
    if ((version != kVersion && version != kSecondVersion && version != kFirstVersion) || nothing != 0 ||
        length != static_cast<quint64>(bytes.size() - kHeaderBytes))
        return false;
    const char* payload = bytes.constData() + kHeaderBytes;
    if (digestOf(payload, static_cast<qint64>(length)) != bytes.mid(kDigestAt, kDigestBytes))
        return false;

    Reader in(payload, static_cast<qint64>(length), version);
    OldRecords read;
    if (!(version == kVersion ? decodeItems(in, &read) : decodeEarlier(in, &read)))
        return false;
    *kept = read;
    return true;
}

OldRecords OldRecordsFile::read(const QString& path)
{
    OldRecords kept;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                                   O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            note(path, QStringLiteral("not opened (%1), not used").arg(errno));
        return kept;
    }
    struct stat st;
    QByteArray bytes;
    QString doubt;
    if (::fstat(fd, &st) != 0)
        doubt = QStringLiteral("not looked at");
    else if (!store::doubtOf(st).isEmpty())
        doubt = store::doubtOf(st) + QStringLiteral(", not a private file of this user");
    else if (st.st_size < kHeaderBytes || st.st_size > kMostBytes)
        doubt = QStringLiteral("of %1 bytes").arg(st.st_size);
    else if (!readExactly(fd, st.st_size, &bytes))
        doubt = QStringLiteral("not read whole");
    else if (!decode(bytes, &kept))
        doubt = QStringLiteral("damaged or of another kind");
    ::close(fd);
    if (!doubt.isEmpty())
        note(path, doubt + QStringLiteral(", not used"));
    return kept;
}
