// Writes the browser's records files of the earlier versions, for the tests.
#include "RecordsFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QtEndian>

#include <vector>

#include "Records/OldRecordsLayout.h"

using namespace oldrecords;

namespace {

// A path's bytes at its last slash: its folder (empty for one in the root) and its name.
void splitPath(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
    const int slash = path.lastIndexOf('/');
    *folder = path.left(slash);
    *name = path.mid(slash + 1);
}

// The fields of a file, little-endian, appended to out.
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
    // The cast keeps the bit pattern, so -1 goes out as four 0xFF bytes.
    void i32(qint32 v) { u32(static_cast<quint32>(v)); }
    void i64(qint64 v) { u64(static_cast<quint64>(v)); }
    void bytes(const QByteArray& v)
    {
        // The length takes four bytes even when v is empty; a reader finds the next field by it.
        u32(static_cast<quint32>(v.size()));
        m_out->append(v);
    }
    void text(const QString& v) { bytes(v.toUtf8()); }
    void facts(const FileFacts& f)
    {
        u64(static_cast<quint64>(f.device));
        u64(static_cast<quint64>(f.inode));
        i64(f.size);
        // An invalid time has no milliseconds of its own to write, so kNoTime marks it.
        i64(f.modified.isValid() ? f.modified.toMSecsSinceEpoch() : kNoTime);
        i64(f.bornNs);
        i64(f.changedNs);
        u8(f.renumbered ? 1 : 0);
    }
    void record(const QByteArray& name, const FileRecord& record)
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
        // The number is the list's size before the append, so it is also the folder's index in
        // list(): "/a", "/b", "/a" give 0, 1, 0.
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
        // The 4 is the folder number written next, which counts as part of the item: a body of 60
        // bytes gives a length of 64.
        writer.u32(static_cast<quint32>(4 + items[i].body.size()));
        // encode() has numbered these folders already and written their table, so this only looks
        // the number up; a folder first met here would be missing from the table.
        writer.u32(folders->number(items[i].folder));
        out->append(items[i].body);
    }
}

// The bytes an item takes in the file, with its folder's when none counted before has the same folder.
qint64 itemBytes(const Item& item, const QSet<QByteArray>& counted)
{
    // A folder costs its four length bytes and its own bytes, once: the first item in "/a" is
    // charged 6 more, the next one in "/a" nothing.
    return kLeastItemBytes + item.body.size() + (counted.contains(item.folder) ? 0 : 4 + item.folder.size());
}


}  // namespace

QByteArray RecordsFileWriter::encode(const OldRecords& kept)
{
    std::vector<Item> records;
    kept.records.forEachOldestFirst([&records](const QString& path, const FileRecord& record) {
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
    // Walks back from the record used last and stops at the first that doesn't fit, so what is
    // kept is an unbroken run up to the end. With a budget of 90 and sizes 40, 30, 50 it takes 50
    // and 30, and first ends at 1.
    while (first > 0) {
        const qint64 bytes = itemBytes(records[first - 1], counted);
        if (recordBytes + bytes > kept::kRecordsBudget)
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
        // counted still holds the kept records' folders, so a failure in one of them isn't charged
        // for the folder again.
        failureBytes += itemBytes(item, counted);
        if (failureBytes > kept::kFailuresBudget)
            break;
        // Must come before the move below, which takes the folder out of item.
        counted.insert(item.folder);
        failures.push_back(std::move(item));
    }

    // The folders numbered in the order of the items, then the payload after the room of the header, which is
    // filled in last: no copy of the payload is made.
    Folders folders;
    // Starts at first, so folders that only dropped records use stay out of the table.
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
    // The records' bodies are in file by now; letting them go keeps memory down while the failures
    // are added.
    records.clear();
    appendItems(failures, 0, &folders, &file);

    QByteArray header(kMagic, sizeof(kMagic));
    Writer fields(&header);
    fields.u32(kVersion);
    fields.u32(0);
    fields.u64(static_cast<quint64>(file.size() - kHeaderBytes));
    header.append(digestOf(file.constData() + kHeaderBytes, file.size() - kHeaderBytes));
    // The magic, the 16 bytes of fields and the digest must come to exactly kHeaderBytes, or this
    // would shift the payload the digest was taken over.
    file.replace(0, kHeaderBytes, header);
    return file;
}

bool RecordsFileWriter::write(const QString& path, const QByteArray& bytes)
{
    // O_NOFOLLOW makes the open fail when path itself is a symbolic link. An existing file is
    // emptied at once, so a later failure leaves it empty or partly written.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    QFile file;
    // flush() brings write errors out while they can still be returned. fchmod() is needed because
    // the mode given to open() only applies to a file it creates. DontCloseHandle leaves fd to the
    // close below, whose result counts too.
    bool done = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
                file.write(bytes) == bytes.size() && file.flush() && ::fchmod(fd, 0600) == 0;
    file.close();
    // close() stands first in the condition so that fd is closed even when done is false.
    return ::close(fd) == 0 && done;
}

void RecordsFilePayload::u8(quint8 v)
{
    Writer(&bytes).u8(v);
}

void RecordsFilePayload::u32(quint32 v)
{
    Writer(&bytes).u32(v);
}

void RecordsFilePayload::u64(quint64 v)
{
    Writer(&bytes).u64(v);
}

void RecordsFilePayload::text(const QByteArray& utf8)
{
    // The bytes go out unchecked and unconverted, so a test can lay out text that isn't valid
    // UTF-8.
    Writer(&bytes).bytes(utf8);
}

void RecordsFilePayload::facts(quint64 inode)
{
    u64(1);
    u64(inode);
    u64(100);
    u64(1600000000000);
    u64(0);
    // The change time exists from version 2 on, so facts take 41 bytes in version 1 and 49 after
    // it. Set version before adding any fields.
    if (version > 1)
        u64(1600000000123456789);
    bytes.append('\0');
}

void RecordsFilePayload::facts(const FileFacts& file)
{
    u64(quint64(file.device));
    u64(quint64(file.inode));
    u64(quint64(file.size));
    // The time must be valid: kNoTime is put in only by Writer::facts.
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
    rowFields(1, "JPG");
}

void RecordsFilePayload::row(quint32 pages, const QByteArray& format)
{
    // Each row gets inode 7, so records made this way share the same facts whatever their paths.
    facts(7);
    rowFields(pages, format);
}

void RecordsFilePayload::rowFields(quint32 pages, const QByteArray& format)
{
    // Same order as the end of Writer::record. With "JPG" this comes to 47 bytes: 7 for the
    // format, 20 for the time, 12 for the three numbers, 4 for the pages and 4 for the empty
    // thumbnail's length.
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
    // No flag set, so neither kFailureOwn nor kFailureRoom; then two tries, the end of the pause
    // in seconds and no room needed, in the order of Writer::failure.
    u8(0);
    u32(2);
    u64(1800000000);
    u64(0);
}

void RecordsFilePayload::item(const std::function<void(RecordsFilePayload&)>& fill)
{
    RecordsFilePayload body;
    // A new payload starts at version 1, and without this its facts would lack the change time.
    body.version = version;
    fill(body);
    // Filling a separate body first makes its length known here. The length covers all that fill
    // writes, so fill has to begin with the folder's number, as appendItems does.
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
    // Taken over the payload alone, without the header. The payload therefore starts at byte 56: 8
    // of magic, 4 of version, 4 of zero, 8 of length and 32 of digest.
    file.append(QCryptographicHash::hash(payload.bytes, QCryptographicHash::Sha256));
    file.append(payload.bytes);
    return file;
}
