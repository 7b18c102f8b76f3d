// Writes the browser's records files of the earlier versions, for tests and benchmarks.
#include "RecordsFileWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QtEndian>

#include <vector>

#include "Common/Config.h"
#include "Common/RootFolder.h"
#include "Common/WorkSpace.h"
#include "Model/RecordsFileLayout.h"
#include "Model/RecordsStoreFiles.h"

using namespace recordsfile;

namespace {

const char kTemporaryPrefix[] = ".";
const char kTemporarySuffix[] = ".part";
// What was in the file's place goes to a hidden name beside it with this suffix and a number.
const char kAsideSuffix[] = ".set-aside-";
constexpr int kMostAsideNames = 16;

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



// Writes bytes to the open file fd, whole.
bool writeAll(int fd, const QByteArray& bytes)
{
    QFile file;
    return file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && file.write(bytes) == bytes.size() &&
           file.flush();
}


void note(const QString& path, const QString& what)
{
    OutputString(QStringLiteral("records file %1: %2").arg(path, what), 3);
}



// Sets what stands at name in folder (open) aside under a hidden name beside it, with a line in the debug log
// (path: the records file); false when nothing was set aside.
bool setAside(int folder, const QByteArray& name, const QString& path)
{
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const QString kind = records::kindOf(st.st_mode);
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

QByteArray RecordsFileWriter::encode(const KeptRecords& kept)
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

bool RecordsFileWriter::write(const QString& path, const QByteArray& bytes, bool* noRoom)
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


// The bytes a file of size bytes takes on the file system of folder, in its blocks.
qint64 RecordsFileWriter::inBlocks(const QString& folder, qint64 size)
{
    struct statvfs info;
    const qint64 block =
        ::statvfs(QFile::encodeName(folder).constData(), &info) == 0 && info.f_frsize > 0 ? qint64(info.f_frsize) : 4096;
    return (size + block - 1) / block * block;
}

void RecordsFilePayload::u8(quint8 v)
{
    bytes.append(static_cast<char>(v));
}

void RecordsFilePayload::u32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    bytes.append(b, 4);
}

void RecordsFilePayload::u64(quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    bytes.append(b, 8);
}

void RecordsFilePayload::text(const QByteArray& utf8)
{
    u32(static_cast<quint32>(utf8.size()));
    bytes.append(utf8);
}

void RecordsFilePayload::facts(quint64 inode)
{
    u64(1);
    u64(inode);
    u64(100);
    u64(1600000000000);
    u64(0);
    if (version > 1)
        u64(1600000000123456789);
    bytes.append('\0');
}

void RecordsFilePayload::facts(const FileFacts& file)
{
    u64(quint64(file.device));
    u64(quint64(file.inode));
    u64(quint64(file.size));
    u64(quint64(file.modified.toMSecsSinceEpoch()));
    u64(quint64(file.bornNs));
    if (version > 1)
        u64(quint64(file.changedNs));
    u8(file.renumbered ? 1 : 0);
}

void RecordsFilePayload::record(const QByteArray& path, const FileFacts& file)
{
    text(path);
    facts(file);
    text("JPG");
    text("2024-01-01 10:00");
    for (int field = 0; field < 3; ++field)
        u32(1);
    u32(1);
    text(QByteArray());
}

void RecordsFilePayload::row(quint32 pages, const QByteArray& format)
{
    facts(7);
    text(format);
    text("2024-01-01 10:00");
    for (int field = 0; field < 3; ++field)
        u32(1);
    u32(pages);
    text(QByteArray());
}

void RecordsFilePayload::record(const QByteArray& path, quint32 pages)
{
    text(path);
    row(pages);
}

void RecordsFilePayload::failure(quint64 inode)
{
    facts(inode);
    if (version == 1)
        return;
    u8(0);
    u32(2);
    u64(1800000000);
    u64(0);
}

void RecordsFilePayload::item(const std::function<void(RecordsFilePayload&)>& fill)
{
    RecordsFilePayload body;
    body.version = version;
    fill(body);
    u32(static_cast<quint32>(body.bytes.size()));
    bytes.append(body.bytes);
}

QByteArray recordsFileOf(const RecordsFilePayload& payload)
{
    QByteArray file("KvRecord", 8);
    RecordsFilePayload header;
    header.u32(payload.version);
    header.u32(0);
    header.u64(static_cast<quint64>(payload.bytes.size()));
    file.append(header.bytes);
    file.append(QCryptographicHash::hash(payload.bytes, QCryptographicHash::Sha256));
    file.append(payload.bytes);
    return file;
}
