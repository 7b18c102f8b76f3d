// The one rule of what the records kept across runs hold.
#include "Records/KeptBounds.h"

#include <QtEndian>

#include "Common/FileNames.h"

namespace kept {
namespace {

// 64-bit FNV-1a over the fields of a row, each laid out little-endian, a counted field with its length first.
class Checksum {
public:
    void bytes(const char* data, int size)
    {
        for (int i = 0; i < size; ++i) {
            // The cast keeps bytes above 0x7f from being sign-extended, which would flip the upper
            // bits of the sum too.
            m_value ^= static_cast<unsigned char>(data[i]);
            m_value *= 0x100000001b3ULL;
        }
    }
    void number(qint64 v)
    {
        char b[8];
        // A fixed byte order gives the same sum on every machine.
        qToLittleEndian(v, b);
        bytes(b, 8);
    }
    void counted(const QByteArray& v)
    {
        // Without the length, "ab" then "c" would sum the same as "a" then "bc".
        number(v.size());
        bytes(v.constData(), v.size());
    }
    void facts(const FileFacts& f)
    {
        number(static_cast<qint64>(f.device));
        number(static_cast<qint64>(f.inode));
        number(f.size);
        // The flag tells a file without a valid time from one modified exactly at the epoch, since
        // both give 0 below.
        number(f.modified.isValid() ? 1 : 0);
        number(f.modified.isValid() ? f.modified.toMSecsSinceEpoch() : 0);
        number(f.bornNs);
        number(f.changedNs);
        number(f.renumbered ? 1 : 0);
    }
    qint64 value() const { return static_cast<qint64>(m_value); }

private:
    quint64 m_value = 0xcbf29ce484222325ULL;
};

// A JPEG begins with its start-of-image marker and ends with its end-of-image one: one cut short does not.
bool thumbnailKept(const QByteArray& jpeg)
{
    if (jpeg.isEmpty())
        return true;
    return jpeg.size() <= kMostThumbnailBytes && jpeg.startsWith("\xff\xd8") && jpeg.endsWith("\xff\xd9");
}

}  // namespace

bool factsKept(const FileFacts& facts)
{
    return facts.known() && facts.size >= 0;
}

bool shortTextKept(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The limit counts UTF-8 bytes, not characters. The round trip refuses text that UTF-8 cannot
    // carry, such as a lone surrogate, which would read back as something else.
    return utf8.size() <= kMostShortText && !utf8.contains('\0') && QString::fromUtf8(utf8) == text;
}

bool folderKept(const QByteArray& folder)
{
    // Empty stands for the root. The longest folder is 4094 bytes, which leaves one for the slash
    // and one for a name within the 4096 of a path.
    return folder.isEmpty() ||
           (folder.startsWith('/') && !folder.endsWith('/') && folder.size() < kMostPathBytes - 1 &&
            !folder.contains('\0'));
}

bool nameKept(const QByteArray& folder, const QByteArray& name)
{
    return !name.isEmpty() && !name.contains('/') && !name.contains('\0') &&
           folder.size() + 1 + name.size() <= kMostPathBytes;
}

bool pathKeyOf(const QByteArray& bytes, PathKey* key)
{
    if (!bytes.startsWith('/') || bytes.size() > kMostPathBytes)
        return false;
    // "/a/b" splits into "/a" and "b", and "/b" into an empty folder and "b"; "/a/" leaves an
    // empty name and is refused. key is filled before the check, so it means nothing when the
    // result is false.
    const int slash = bytes.lastIndexOf('/');
    key->folder = bytes.left(slash);
    key->name = bytes.mid(slash + 1);
    return folderKept(key->folder) && nameKept(key->folder, key->name);
}

bool pathKey(const QString& path, PathKey* key)
{
    return pathKeyOf(fileNameBytes(path), key);
}

bool folderKey(const QString& folder, QByteArray* key)
{
    const QByteArray bytes = fileNameBytes(folder);
    *key = bytes == "/" ? QByteArray() : bytes;
    // The test on bytes is needed beside folderKept, which takes an empty key as the root: an
    // empty folder text would otherwise pass for "/".
    return bytes.startsWith('/') && folderKept(*key);
}

QString pathOf(const QByteArray& folder, const QByteArray& name)
{
    return fileNameText(folder + '/' + name);
}

bool recordKept(const FileRecord& record)
{
    const _tag_TScanileInfo& info = record.info;
    // A row needs at least one page, while its size and resolution may be 0. The paths and the
    // index in info are not looked at, and the checksum leaves them out as well.
    return factsKept(record.facts) && shortTextKept(info.strFormat) && shortTextKept(info.strTime) &&
           info.nColorType >= 0 && info.nColorType <= kMostColorType && info.nResolution >= 0 &&
           info.nResolution <= kMostResolution && info.nFileSize >= 0 && info.nPageCount > 0 &&
           info.nPageCount <= kMostPages && thumbnailKept(record.thumbnail);
}

bool failureKept(const KeptFailure& failure)
{
    return factsKept(failure.facts) && !(failure.own && failure.room) && failure.tries >= 0 &&
           failure.roomNeeded >= 0;
}

bool contentKept(const FolderContent& content)
{
    return content.inode != 0 && content.entries >= 0 && content.bytes >= 0;
}

qint64 failureKind(const KeptFailure& failure)
{
    return (failure.own ? kFailureOwn : 0) | (failure.room ? kFailureRoom : 0);
}

bool setFailureKind(qint64 bits, KeptFailure* failure)
{
    failure->own = (bits & kFailureOwn) != 0;
    failure->room = (bits & kFailureRoom) != 0;
    // Bits of 3 pass here although failureKept refuses a failure that is both; a reader needs both
    // checks. The flags are set even when the result is false.
    return bits >= 0 && bits <= (kFailureOwn | kFailureRoom);
}

qint64 recordChecksum(const PathKey& key, const FileRecord& record)
{
    // The order and choice of fields are part of each stored sum: changing either makes rows
    // written before fail to match. The time of last use is left out, so finding a record does not
    // alter its sum.
    Checksum sum;
    sum.counted(key.folder);
    sum.counted(key.name);
    sum.facts(record.facts);
    sum.counted(record.info.strFormat.toUtf8());
    sum.counted(record.info.strTime.toUtf8());
    sum.number(record.info.nColorType);
    sum.number(record.info.nResolution);
    sum.number(record.info.nFileSize);
    sum.number(record.info.nPageCount);
    sum.counted(record.thumbnail);
    return sum.value();
}

qint64 failureChecksum(const PathKey& key, const KeptFailure& failure)
{
    Checksum sum;
    sum.counted(key.folder);
    sum.counted(key.name);
    sum.facts(failure.facts);
    sum.number(failureKind(failure));
    sum.number(failure.tries);
    sum.number(failure.pauseEndSecs);
    sum.number(failure.roomNeeded);
    return sum.value();
}

}  // namespace kept
