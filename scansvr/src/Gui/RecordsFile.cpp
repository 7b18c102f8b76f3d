// The browser's records kept across runs in one file of the user's data folder.
#include "Gui/RecordsFile.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <limits>

#include "Common/Config.h"

namespace {

// Header: magic (8), version (4), nothing (4), length of what follows (8), its SHA-256 (32).
constexpr char kMagic[8] = {'K', 'v', 'R', 'e', 'c', 'o', 'r', 'd'};
// Version 2 adds the change time to the facts, and the kind, tries, end of pause and room wanted to a failure.
constexpr quint32 kVersion = 2;
constexpr quint32 kFirstVersion = 1;
constexpr int kDigestBytes = 32;
constexpr int kHeaderBytes = 8 + 4 + 4 + 8 + kDigestBytes;
constexpr int kDigestAt = 24;

// Bounds of the fields: a path as the kernel takes one, the short texts of a row, a thumbnail of a few kilobytes.
constexpr int kMostPathBytes = 4096;
constexpr int kMostShortText = 64;
constexpr int kMostThumbnailBytes = 256 * 1024;
// Bytes of the remembered failures the file keeps at most (each is a path and the file's facts).
constexpr qint64 kMostFailureBytes = qint64(8) << 20;
// The smallest a record and a failure can be: empty texts, the facts (of the first version) and the numbers.
constexpr int kFactsBytes = 8 + 8 + 8 + 8 + 8 + 1;
constexpr int kLeastRecordBytes = 4 + kFactsBytes + 4 + 4 + 4 * 4 + 4;
constexpr int kLeastFailureBytes = 4 + kFactsBytes;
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
    void failure(const KeptFailure& f)
    {
        facts(f.facts);
        u8((f.own ? kFailureOwn : 0) | (f.room ? kFailureRoom : 0));
        i32(f.tries);
        i64(f.pauseEndSecs);
        i64(f.roomNeeded);
    }

private:
    QByteArray* m_out;
};

// Reads fields off bytes; once one does not fit, every later one fails too.
class Reader {
public:
    Reader(const char* data, qint64 size, quint32 version = kVersion)
        : m_at(data)
        , m_end(data + size)
        , m_version(version)
    {
    }
    bool ok() const { return m_ok; }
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
    // A counted field of at most most bytes: the count is checked against its bound and what is left first.
    QByteArray bytes(int most)
    {
        const quint32 count = u32();
        if (!m_ok || count > static_cast<quint32>(most) || count > static_cast<quint64>(left())) {
            m_ok = false;
            return QByteArray();
        }
        const char* p = take(static_cast<qint64>(count));
        return QByteArray(p, static_cast<int>(count));
    }
    QString text(int most)
    {
        const QByteArray utf8 = bytes(most);
        const QString decoded = QString::fromUtf8(utf8);
        // Text that is no UTF-8, or holds a NUL, was not written here.
        if (decoded.toUtf8() != utf8 || utf8.contains('\0'))
            m_ok = false;
        return decoded;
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
        if (renumbered > 1 || !f.known() || f.size < 0)
            m_ok = false;
        f.renumbered = renumbered == 1;
        return f;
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
        if (kind > (kFailureOwn | kFailureRoom) || (f.own && f.room) || f.tries < 0 || f.roomNeeded < 0)
            m_ok = false;
        return f;
    }
    void fail() { m_ok = false; }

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
};

QByteArray digestOf(const char* data, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(data, static_cast<int>(size));
    return hash.result();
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

void note(const QString& path, const QString& what)
{
    OutputString(QStringLiteral("records file %1: %2").arg(path, what), 3);
}

}  // namespace

const char RecordsFile::kName[] = "KovrelScanServerRecords.dat";
const qint64 RecordsFile::kMostBytes = kHeaderBytes + FileRecords::kDefaultBudget + kMostFailureBytes;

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
    QByteArray payload;
    Writer out(&payload);
    out.u32(static_cast<quint32>(kept.records.size()));
    kept.records.forEachOldestFirst([&out](const QString& path, const FileRecords::Record& record) {
        out.text(path);
        out.facts(record.facts);
        out.text(record.info.strFormat);
        out.text(record.info.strTime);
        out.i32(record.info.nColorType);
        out.i32(record.info.nResolution);
        out.i32(record.info.nFileSize);
        out.i32(record.info.nPageCount);
        out.bytes(record.thumbnail);
    });
    // The failures, within their bound.
    QByteArray failures;
    Writer failed(&failures);
    quint32 count = 0;
    for (auto failure = kept.failures.constBegin(); failure != kept.failures.constEnd(); ++failure) {
        const int before = failures.size();
        failed.text(failure.key());
        failed.failure(failure.value());
        if (failures.size() > kMostFailureBytes) {
            failures.truncate(before);
            break;
        }
        ++count;
    }
    out.u32(count);
    payload.append(failures);

    QByteArray file;
    Writer header(&file);
    file.append(kMagic, sizeof(kMagic));
    header.u32(kVersion);
    header.u32(0);
    header.u64(static_cast<quint64>(payload.size()));
    file.append(digestOf(payload.constData(), payload.size()));
    file.append(payload);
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
    if ((version != kVersion && version != kFirstVersion) || nothing != 0 || length != static_cast<quint64>(bytes.size() - kHeaderBytes))
        return false;
    const char* payload = bytes.constData() + kHeaderBytes;
    if (digestOf(payload, static_cast<qint64>(length)) != bytes.mid(kDigestAt, kDigestBytes))
        return false;

    Reader in(payload, static_cast<qint64>(length), version);
    KeptRecords read;
    const quint32 records = in.u32();
    if (records > static_cast<quint64>(in.left()) / kLeastRecordBytes)
        return false;
    for (quint32 i = 0; i < records && in.ok(); ++i) {
        const QString path = in.text(kMostPathBytes);
        const FileFacts facts = in.facts();
        _tag_TScanileInfo info;
        info.strFilePath = path;
        info.strFormat = in.text(kMostShortText);
        info.strTime = in.text(kMostShortText);
        info.nColorType = in.i32();
        info.nResolution = in.i32();
        info.nFileSize = in.i32();
        info.nPageCount = in.i32();
        const QByteArray thumbnail = in.bytes(kMostThumbnailBytes);
        if (!path.startsWith(QLatin1Char('/')) || info.nFileSize < 0 || info.nPageCount <= 0)
            in.fail();
        if (in.ok())
            read.records.put(path, facts, info, thumbnail);
    }
    // The failures take no more bytes than a write gives them: a file of more was not written here.
    const quint32 failures = in.u32();
    if (!in.ok() || in.left() > kMostFailureBytes || failures > static_cast<quint64>(in.left()) / kLeastFailureBytes)
        return false;
    for (quint32 i = 0; i < failures && in.ok(); ++i) {
        const QString path = in.text(kMostPathBytes);
        const KeptFailure failure = in.failure();
        if (!path.startsWith(QLatin1Char('/')))
            in.fail();
        if (in.ok())
            read.failures.insert(path, failure);
    }
    if (!in.ok() || !in.atEnd())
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

bool RecordsFile::write(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = nameOfPath(path);
    const QByteArray temporary = kTemporaryPrefix + name + kTemporarySuffix;
    const int folder = ::open(QFile::encodeName(folderOfPath(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        note(path, QStringLiteral("not written: its folder did not open (%1)").arg(errno));
        return false;
    }
    // A write that was killed leaves its file: this one takes its place.
    ::unlinkat(folder, temporary.constData(), 0);
    bool done = false;
    int error = 0;
    const int fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        done = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fdatasync(fd) == 0;
        error = done ? 0 : errno;
        done = ::close(fd) == 0 && done;
        if (done) {
            // A folder in the file's place would stop every write: it is set aside once, and the file takes its place.
            done = ::renameat(folder, temporary.constData(), folder, name.constData()) == 0 ||
                   (setAside(folder, path) && ::renameat(folder, temporary.constData(), folder, name.constData()) == 0);
            error = done ? 0 : errno;
        }
        if (!done)
            ::unlinkat(folder, temporary.constData(), 0);
        else
            ::fsync(folder);
    } else {
        error = errno;
    }
    ::close(folder);
    if (!done)
        note(path, QStringLiteral("not written (%1)").arg(error));
    return done;
}

bool RecordsFile::setAside(int folder, const QString& path)
{
    const QByteArray name = nameOfPath(path);
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A name of its own beside it, never one that is taken.
    for (int n = 0; n < kMostAsideNames; ++n) {
        const QByteArray aside = kTemporaryPrefix + name + kAsideSuffix + QByteArray::number(n);
        if (::renameat2(folder, name.constData(), folder, aside.constData(), RENAME_NOREPLACE) == 0) {
            note(path, QStringLiteral("a folder was in its place, set aside as %1").arg(QFile::decodeName(aside)));
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    note(path, QStringLiteral("a folder is in its place and could not be set aside (%1)").arg(errno));
    return false;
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
        m_failed = !write(m_path, bytes);
        kept.reset();
        m_lastWriteMs = took.elapsed();
        lock.lock();
        m_writing = false;
        m_written.notify_all();
    }
}
