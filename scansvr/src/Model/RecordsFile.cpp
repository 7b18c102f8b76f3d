// The browser's records kept across runs in one file of the user's data folder.
#include "Model/RecordsFile.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include "common/FolderRoom.h"
#include <unistd.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <limits>
#include <vector>

#include "Common/Config.h"
#include "Common/WorkSpace.h"
#include "common/Clock.h"

namespace {

// Header: magic (8), version (4), nothing (4), length of what follows (8), its SHA-256 (32).
constexpr char kMagic[8] = {'K', 'v', 'R', 'e', 'c', 'o', 'r', 'd'};
// Version 2 adds the change time to the facts, and the kind, tries, end of pause and room wanted to a failure.
// Version 3 keeps a path as its own bytes, its folder once for all the paths in it, and each record and failure
// with its length, so that one out of its bounds is skipped alone.
constexpr quint32 kVersion = 3;
constexpr quint32 kSecondVersion = 2;
constexpr quint32 kFirstVersion = 1;
constexpr int kDigestBytes = 32;
constexpr int kHeaderBytes = 8 + 4 + 4 + 8 + kDigestBytes;
constexpr int kDigestAt = 24;

// Bounds of the fields: a path as the kernel takes one, the short texts of a row, a thumbnail of a few kilobytes.
// The earlier versions kept a path as the UTF-8 of its text: up to three bytes for each of the path's own.
constexpr int kMostPathBytes = RecordsFile::kMostPathBytes;
constexpr int kMostTextPathBytes = 3 * kMostPathBytes;
constexpr int kMostShortText = 64;
constexpr int kMostThumbnailBytes = 256 * 1024;
// The smallest a record and a failure can be in the earlier versions: empty texts, the facts (of the first version)
// and the numbers; in this one, an item's length and its folder's number.
constexpr int kFactsBytes = 8 + 8 + 8 + 8 + 8 + 1;
constexpr int kLeastRecordBytes = 4 + kFactsBytes + 4 + 4 + 4 * 4 + 4;
constexpr int kLeastFailureBytes = 4 + kFactsBytes;
constexpr int kLeastItemBytes = 4 + 4;
// A failure's kind: its own, a refusal for room.
constexpr quint8 kFailureOwn = 1;
constexpr quint8 kFailureRoom = 2;
// A last change that was not known.
constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

const char kTemporaryPrefix[] = ".";
const char kTemporarySuffix[] = ".part";
// What was in the file's place goes to a hidden name beside it with this suffix and a number.
const char kAsideSuffix[] = ".set-aside-";
constexpr int kMostAsideNames = 16;

// Whether a path's bytes are one the file keeps: absolute, a name after its last slash, no NUL, within the bound.
bool pathKept(const QByteArray& path)
{
    return path.startsWith('/') && !path.endsWith('/') && path.size() <= kMostPathBytes && !path.contains('\0');
}

bool factsKept(const FileFacts& facts)
{
    return facts.known() && facts.size >= 0;
}

bool shortTextKept(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return utf8.size() <= kMostShortText && !utf8.contains('\0') && QString::fromUtf8(utf8) == text;
}

// Whether a read takes the record of the path of these bytes; a write leaves out one it would not take.
bool recordKept(const QByteArray& path, const FileRecords::Record& record)
{
    return pathKept(path) && factsKept(record.facts) && shortTextKept(record.info.strFormat) &&
           shortTextKept(record.info.strTime) && record.info.nFileSize >= 0 && record.info.nPageCount > 0 &&
           record.thumbnail.size() <= kMostThumbnailBytes;
}

bool failureKept(const QByteArray& path, const KeptFailure& failure)
{
    return pathKept(path) && factsKept(failure.facts) && !(failure.own && failure.room) && failure.tries >= 0 &&
           failure.roomNeeded >= 0;
}

// A path's bytes at its last slash: its folder (empty for one in the root) and its name.
void splitPath(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
    const int slash = path.lastIndexOf('/');
    *folder = path.left(slash);
    *name = path.mid(slash + 1);
}

class Writer {
public:
    explicit Writer(QByteArray* out)
        : m_out(out)
    {
    }
    void u8(quint8 v) { m_out->append(static_cast<char>(v)); }
    void u32(quint32 v)
    {
        char bytes[4];
        qToLittleEndian(v, bytes);
        m_out->append(bytes, 4);
    }
    void u64(quint64 v)
    {
        char bytes[8];
        qToLittleEndian(v, bytes);
        m_out->append(bytes, 8);
    }
    void i32(qint32 v) { u32(static_cast<quint32>(v)); }
    void i64(qint64 v) { u64(static_cast<quint64>(v)); }
    void bytes(const QByteArray& v)
    {
        u32(static_cast<quint32>(v.size()));
        m_out->append(v);
    }
    void text(const QString& v) { bytes(v.toUtf8()); }
    void facts(const FileFacts& f)
    {
        u64(static_cast<quint64>(f.device));
        u64(static_cast<quint64>(f.inode));
        i64(f.size);
        i64(f.modified.isValid() ? f.modified.toMSecsSinceEpoch() : kNoTime);
        i64(f.bornNs);
        i64(f.changedNs);
        u8(f.renumbered ? 1 : 0);
    }
    void record(const QByteArray& name, const FileRecords::Record& record)
    {
        bytes(name);
        facts(record.facts);
        text(record.info.strFormat);
        text(record.info.strTime);
        i32(record.info.nColorType);
        i32(record.info.nResolution);
        i32(record.info.nFileSize);
        i32(record.info.nPageCount);
        bytes(record.thumbnail);
    }
    void failure(const QByteArray& name, const KeptFailure& f)
    {
        bytes(name);
        facts(f.facts);
        u8((f.own ? kFailureOwn : 0) | (f.room ? kFailureRoom : 0));
        i32(f.tries);
        i64(f.pauseEndSecs);
        i64(f.roomNeeded);
    }

private:
    QByteArray* m_out;
};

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
            f.modified = QDateTime::fromMSecsSinceEpoch(modified);
        f.bornNs = i64();
        if (m_version > kFirstVersion)
            f.changedNs = i64();
        const quint8 renumbered = u8();
        if (renumbered > 1)
            m_bad = true;
        f.renumbered = renumbered == 1;
        return f;
    }
    FileRecords::Record record()
    {
        FileRecords::Record record;
        record.facts = facts();
        record.info.strFormat = text(kMostShortText);
        record.info.strTime = text(kMostShortText);
        record.info.nColorType = i32();
        record.info.nResolution = i32();
        record.info.nFileSize = i32();
        record.info.nPageCount = i32();
        record.thumbnail = bytes(kMostThumbnailBytes);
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

QByteArray digestOf(const char* data, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(data, static_cast<int>(size));
    return hash.result();
}

// The folders of the paths a write keeps, each once, numbered as they are first met.
class Folders {
public:
    quint32 number(const QByteArray& folder)
    {
        const auto found = m_numbers.constFind(folder);
        if (found != m_numbers.constEnd())
            return *found;
        const quint32 number = static_cast<quint32>(m_list.size());
        m_numbers.insert(folder, number);
        m_list.append(folder);
        return number;
    }
    const QList<QByteArray>& list() const { return m_list; }

private:
    QHash<QByteArray, quint32> m_numbers;
    QList<QByteArray> m_list;
};

// A record or failure as a write lays it out: its folder, and its name and fields.
struct Item {
    QByteArray folder;
    QByteArray body;
};

// Appends the count of items from first on to out, then each with its length and its folder's number.
void appendItems(const std::vector<Item>& items, size_t first, Folders* folders, QByteArray* out)
{
    Writer writer(out);
    writer.u32(static_cast<quint32>(items.size() - first));
    for (size_t i = first; i < items.size(); ++i) {
        writer.u32(static_cast<quint32>(4 + items[i].body.size()));
        writer.u32(folders->number(items[i].folder));
        out->append(items[i].body);
    }
}

// The bytes an item takes in the file, with its folder's when none counted before has the same folder.
qint64 itemBytes(const Item& item, const QSet<QByteArray>& counted)
{
    return kLeastItemBytes + item.body.size() + (counted.contains(item.folder) ? 0 : 4 + item.folder.size());
}

// The path of a record or failure of this version: its folder's number and its name; empty when it is none the
// file keeps.
QByteArray itemPath(Reader& in, const QVector<QByteArray>& folders)
{
    const quint32 folder = in.u32();
    const QByteArray name = in.bytes(kMostPathBytes);
    if (in.bad() || folder >= static_cast<quint32>(folders.size()) || name.isEmpty() || name.contains('/'))
        return QByteArray();
    return folders.at(static_cast<int>(folder)) + '/' + name;
}

// The payload of this version (Reader in at its start) into read; false when it is amiss as a whole.
bool decodeItems(Reader& in, KeptRecords* read)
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
        const FileRecords::Record record = item.record();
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
        if (failureBytes <= FailedOpenings::kBudget && !item.bad() && item.atEnd() && failureKept(path, failure))
            read->failures.insert(QFile::decodeName(path), failure);
    }
    return in.ok() && in.atEnd();
}

// The payload of an earlier version, whose records and failures follow each other without their lengths: one out of
// its bounds is skipped, one that does not fit what is left ends the read.
bool decodeEarlier(Reader& in, KeptRecords* read)
{
    const quint32 records = in.u32();
    if (!in.ok() || records > static_cast<quint64>(in.left()) / kLeastRecordBytes)
        return false;
    for (quint32 i = 0; i < records && in.ok(); ++i) {
        in.beginItem();
        const QString path = in.text(kMostTextPathBytes);
        const FileRecords::Record record = in.record();
        if (!in.bad() && recordKept(QFile::encodeName(path), record)) {
            _tag_TScanileInfo info = record.info;
            info.strFilePath = path;
            read->records.put(path, record.facts, info, record.thumbnail);
        }
    }
    // The failures take no more bytes than a write gave them: a file of more was not written here.
    const quint32 failures = in.u32();
    if (!in.ok() || in.left() > FailedOpenings::kBudget ||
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

// Writes bytes to the open file fd, whole.
bool writeAll(int fd, const QByteArray& bytes)
{
    QFile file;
    return file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && file.write(bytes) == bytes.size() &&
           file.flush();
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

// The bytes a file of size bytes takes on the file system of folder, in its blocks.
qint64 inBlocks(const QString& folder, qint64 size)
{
    kovrel::FileSystemSpace space;
    const qint64 block = kovrel::fileSystemSpace(QFile::encodeName(folder).toStdString(), &space) &&
            space.blockBytes > 0
        ? qint64(space.blockBytes)
        : 4096;
    return (size + block - 1) / block * block;
}

void note(const QString& path, const QString& what)
{
    OutputString(QStringLiteral("records file %1: %2").arg(path, what), 3);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a fifo");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISREG(mode))
        return QStringLiteral("a file");
    return QStringLiteral("a device");
}

// Sets what stands at name in folder (open) aside under a hidden name beside it, with a line in the debug log
// (path: the records file); false when nothing was set aside.
bool setAside(int folder, const QByteArray& name, const QString& path)
{
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const QString kind = kindOf(st.st_mode);
    const QByteArray hidden = name.startsWith('.') ? name : kTemporaryPrefix + name;
    // A name of its own beside it, never one that is taken.
    for (int n = 0; n < kMostAsideNames; ++n) {
        const QByteArray aside = hidden + kAsideSuffix + QByteArray::number(n);
        if (::renameat2(folder, name.constData(), folder, aside.constData(), RENAME_NOREPLACE) == 0) {
            note(path, QStringLiteral("%1 was at %2, set aside as %3")
                           .arg(kind, QFile::decodeName(name), QFile::decodeName(aside)));
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    note(path, QStringLiteral("%1 is at %2 and could not be set aside (%3)").arg(kind, QFile::decodeName(name)).arg(errno));
    return false;
}

// Makes the place of the private file free: a leftover of a write that was killed goes, anything else there (a
// folder, a link, a fifo ...) is set aside. False when something stays there.
bool freePrivatePlace(int folder, const QByteArray& temporary, const QString& path)
{
    struct stat st;
    if (::fstatat(folder, temporary.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(st.st_mode))
        return ::unlinkat(folder, temporary.constData(), 0) == 0;
    return setAside(folder, temporary, path);
}

bool placeIsFolder(int folder, const QByteArray& name)
{
    struct stat st;
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char RecordsFile::kName[] = "KovrelScanServerRecords.dat";
const qint64 RecordsFile::kMostBytes = kHeaderBytes + 4 + 4 + 4 + FileRecords::kDefaultBudget + FailedOpenings::kBudget;

RecordsFile::RecordsFile(const QString& path)
    : m_path(path)
{
}

RecordsFile::~RecordsFile()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

QByteArray RecordsFile::encode(const KeptRecords& kept)
{
    std::vector<Item> records;
    kept.records.forEachOldestFirst([&records](const QString& path, const FileRecords::Record& record) {
        const QByteArray bytes = QFile::encodeName(path);
        if (!recordKept(bytes, record))
            return;
        Item item;
        QByteArray name;
        splitPath(bytes, &item.folder, &name);
        Writer(&item.body).record(name, record);
        records.push_back(std::move(item));
    });
    // Within the bounds of a read: the records used last first, then the failures.
    QSet<QByteArray> counted;
    qint64 recordBytes = 0;
    size_t first = records.size();
    while (first > 0) {
        const qint64 bytes = itemBytes(records[first - 1], counted);
        if (recordBytes + bytes > FileRecords::kDefaultBudget)
            break;
        recordBytes += bytes;
        counted.insert(records[--first].folder);
    }
    std::vector<Item> failures;
    qint64 failureBytes = 0;
    for (auto failure = kept.failures.constBegin(); failure != kept.failures.constEnd(); ++failure) {
        const QByteArray bytes = QFile::encodeName(failure.key());
        if (!failureKept(bytes, failure.value()))
            continue;
        Item item;
        QByteArray name;
        splitPath(bytes, &item.folder, &name);
        Writer(&item.body).failure(name, failure.value());
        failureBytes += itemBytes(item, counted);
        if (failureBytes > FailedOpenings::kBudget)
            break;
        counted.insert(item.folder);
        failures.push_back(std::move(item));
    }

    // The folders numbered in the order of the items, then the payload after the room of the header, which is
    // filled in last: no copy of the payload is made.
    Folders folders;
    for (size_t i = first; i < records.size(); ++i)
        folders.number(records[i].folder);
    for (const Item& failure : failures)
        folders.number(failure.folder);
    QByteArray file(kHeaderBytes, '\0');
    Writer table(&file);
    table.u32(static_cast<quint32>(folders.list().size()));
    for (const QByteArray& folder : folders.list())
        table.bytes(folder);
    appendItems(records, first, &folders, &file);
    records.clear();
    appendItems(failures, 0, &folders, &file);

    QByteArray header(kMagic, sizeof(kMagic));
    Writer fields(&header);
    fields.u32(kVersion);
    fields.u32(0);
    fields.u64(static_cast<quint64>(file.size() - kHeaderBytes));
    header.append(digestOf(file.constData() + kHeaderBytes, file.size() - kHeaderBytes));
    file.replace(0, kHeaderBytes, header);
    return file;
}

bool RecordsFile::decode(const QByteArray& bytes, KeptRecords* kept)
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
    KeptRecords read;
    if (!(version == kVersion ? decodeItems(in, &read) : decodeEarlier(in, &read)))
        return false;
    *kept = read;
    return true;
}

KeptRecords RecordsFile::read(const QString& path)
{
    KeptRecords kept;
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
    else if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_nlink != 1 || (st.st_mode & 07777) != 0600)
        doubt = QStringLiteral("not a private file of this user");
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

bool RecordsFile::write(const QString& path, const QByteArray& bytes, bool* noRoom)
{
    if (noRoom != nullptr)
        *noRoom = false;
    const QString folderPath = folderOfPath(path);
    const QByteArray name = nameOfPath(path);
    const QByteArray temporary = kTemporaryPrefix + name + kTemporarySuffix;
    const int folder = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        note(path, QStringLiteral("not written: its folder did not open (%1)").arg(errno));
        return false;
    }
    bool done = false;
    int error = 0;
    // The new file beside the previous one is the write's peak: its blocks must fit above the uploads' reserve.
    WorkRoom room;
    if (!freePrivatePlace(folder, temporary, path)) {
        error = errno;
    } else if (!room.holdKept(folderPath + QLatin1Char('/') + QFile::decodeName(temporary),
                              inBlocks(folderPath, bytes.size()))) {
        if (noRoom != nullptr)
            *noRoom = true;
        ::close(folder);
        note(path, QStringLiteral("not written: no room above the uploads' reserve, the previous file kept"));
        return false;
    } else {
        const int fd =
            ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            done = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fdatasync(fd) == 0;
            error = done ? 0 : errno;
            done = ::close(fd) == 0 && done;
            if (done) {
                // A folder in the file's place would stop every write: it is set aside once, and the file takes
                // its place.
                done = ::renameat(folder, temporary.constData(), folder, name.constData()) == 0 ||
                       (placeIsFolder(folder, name) && setAside(folder, name, path) &&
                        ::renameat(folder, temporary.constData(), folder, name.constData()) == 0);
                error = done ? 0 : errno;
            }
            if (!done)
                ::unlinkat(folder, temporary.constData(), 0);
            else
                ::fsync(folder);
        } else {
            error = errno;
        }
    }
    ::close(folder);
    if (!done)
        note(path, QStringLiteral("not written (%1)").arg(error));
    return done;
}

std::shared_future<KeptRecords> RecordsFile::readLater() const
{
    const QString path = m_path;
    return std::async(std::launch::async, [path]() { return read(path); }).share();
}

void RecordsFile::save(const KeptRecords& kept)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = std::make_unique<KeptRecords>(kept);
        if (!m_thread.joinable())
            m_thread = std::thread([this]() { run(); });
    }
    m_wake.notify_all();
}

bool RecordsFile::roomForLastWrite() const
{
    const QString folder = folderOfPath(m_path);
    const qint64 free = freeBytesOf(roomFolderOf(folder));
    return free < 0 || free >= inBlocks(folder, m_lastWriteBytes.load());
}

bool RecordsFile::saveWhenDue(quint64 changes, const std::function<KeptRecords()>& make)
{
    const bool changed = changes != m_handedChanges;
    {
        // What is being written now tells nothing yet.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!changed && (m_pending != nullptr || m_writing))
            return false;
    }
    const bool failed = m_failed.load();
    if (!failed)
        m_tries = 0;
    const quint64 now = kovrel::clockInUse().monotonicMs();
    if (!changed && (!failed || m_tries >= kMostTries || now < m_nextTryMs))
        return false;
    // A look at the room costs no try; after a refusal for room, a change waits for it too.
    if (failed && (!changed || m_noRoom.load()) && !roomForLastWrite())
        return false;
    if (changed) {
        m_tries = 0;
    } else {
        ++m_tries;
        note(m_path, QStringLiteral("written again after a failed write (try %1)").arg(m_tries));
    }
    m_nextTryMs = now + quint64(kFirstPauseMs << m_tries);
    m_handedChanges = changes;
    save(make());
    return true;
}

void RecordsFile::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait(lock, [this]() { return m_pending == nullptr && !m_writing; });
}

void RecordsFile::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this]() { return m_stop || m_pending != nullptr; });
        if (m_pending == nullptr)
            return;
        std::unique_ptr<KeptRecords> kept = std::move(m_pending);
        m_writing = true;
        lock.unlock();
        QElapsedTimer took;
        took.start();
        const QByteArray bytes = encode(*kept);
        m_lastWriteBytes = bytes.size();
        bool noRoom = false;
        m_failed = !write(m_path, bytes, &noRoom);
        m_noRoom = noRoom;
        kept.reset();
        m_lastWriteMs = took.elapsed();
        lock.lock();
        m_writing = false;
        m_written.notify_all();
    }
}
