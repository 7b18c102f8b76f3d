// What the browser shows of each file it has listed, kept apart from the file's page images.
#include "Model/FileRecords.h"

#include <QBuffer>

#include "Document/FileIdentity.h"

namespace {

// Thumbnails are small pictures of scanned pages: this quality keeps them at a few kilobytes each.
constexpr int kThumbnailQuality = 60;
// What a record costs beside its texts and thumbnail: its entries in the two indexes.
constexpr qint64 kRecordOverhead = 160;

// QString holds UTF-16 units of two bytes each.
qint64 textBytes(const QString& text)
{
    return qint64(text.size()) * 2;
}

}  // namespace

FileRecords::FileRecords(qint64 budget)
    : m_budget(budget)
{
}

// The path counts twice, as the key in m_records and as the value in m_byUse. A record's texts and
// thumbnail must not change in place without m_bytes being adjusted, or the sum drifts when the
// record is taken off.
qint64 FileRecords::bytesOf(const QString& path, const Record& record)
{
    const _tag_TScanileInfo& info = record.info;
    return kRecordOverhead + qint64(sizeof(Record)) + textBytes(path) * 2 + textBytes(info.strFilePath) +
           textBytes(info.strFormat) + textBytes(info.strTextPath) + textBytes(info.strTime) +
           record.thumbnail.size();
}

void FileRecords::touch(const QString& path, Record& record)
{
    // A record not yet touched has used at 0, which is no key in m_byUse because the clock is
    // raised before its first use; the removal then does nothing.
    m_byUse.remove(record.used);
    record.used = ++m_clock;
    m_byUse.insert(record.used, path);
}

bool FileRecords::put(const QString& path, const FileFacts& facts, const _tag_TScanileInfo& info,
                      const QByteArray& thumbnail)
{
    if (!facts.known())
        return false;
    Record record;
    record.facts = facts;
    record.info = info;
    // The record may outlive both the document and the row's place in the list, so neither is
    // kept.
    record.info.pProcess = nullptr;
    record.info.nIndex = -1;
    record.thumbnail = thumbnail;
    const auto old = m_records.find(path);
    bool same = false;
    if (old != m_records.end()) {
        // The thumbnail is carried over before the comparison, so putting the same file again
        // without one does not count as a change.
        if (thumbnail.isEmpty() && unchangedSinceOpened(old->facts, facts))
            record.thumbnail = old->thumbnail;
        same = keptAlike(*old, record);
        // The old record's size and use are read before the erase, which ends the iterator.
        m_bytes -= bytesOf(path, *old);
        m_byUse.remove(old->used);
        m_records.erase(old);
    }
    auto placed = m_records.insert(path, record);
    touch(path, *placed);
    m_bytes += bytesOf(path, *placed);
    if (!same)
        ++m_changes;
    // The record just put was touched last, so it is the last to go, and it stays even when it
    // exceeds the budget alone.
    while (m_bytes > m_budget && m_byUse.size() > 1)
        remove(m_byUse.first());
    return !same;
}

// The text path and the time of use are left out, so a change in them alone does not raise
// m_changes. The change time is compared exactly, and the thumbnails come last, after the cheaper
// fields.
bool FileRecords::keptAlike(const Record& a, const Record& b)
{
    const FileFacts& f = a.facts;
    const FileFacts& g = b.facts;
    const _tag_TScanileInfo& i = a.info;
    const _tag_TScanileInfo& j = b.info;
    return f.device == g.device && f.inode == g.inode && f.size == g.size && f.modified == g.modified &&
           f.bornNs == g.bornNs && f.changedNs == g.changedNs && f.renumbered == g.renumbered && i.strFormat == j.strFormat &&
           i.strTime == j.strTime && i.nColorType == j.nColorType && i.nResolution == j.nResolution &&
           i.nFileSize == j.nFileSize && i.nPageCount == j.nPageCount && a.thumbnail == b.thumbnail;
}

// Finding a record also makes it the one used last, which put's trimming goes by. The pointer is
// into m_records and must not be held across a later put, remove or clear.
const FileRecords::Record* FileRecords::find(const QString& path, const FileFacts& now)
{
    const auto found = m_records.find(path);
    if (found == m_records.end())
        return nullptr;
    if (!unchangedSinceOpened(found->facts, now)) {
        remove(path);
        return nullptr;
    }
    // A record of a run that did not know the change time takes it now (the records store then keeps it).
    if (!found->facts.changeTimeKnown() && now.changeTimeKnown()) {
        found->facts.changedNs = now.changedNs;
        ++m_changes;
    }
    touch(path, *found);
    return &*found;
}

// Leaves the order of use as it is and does not compare the file, so the record may describe an
// earlier file at this path.
const FileRecords::Record* FileRecords::peek(const QString& path) const
{
    const auto found = m_records.constFind(path);
    return found == m_records.constEnd() ? nullptr : &*found;
}

void FileRecords::remove(const QString& path)
{
    const auto found = m_records.find(path);
    if (found == m_records.end())
        return;
    m_bytes -= bytesOf(path, *found);
    // When put trims, path refers to the very entry of m_byUse that goes here, so it must not be
    // read after this line.
    m_byUse.remove(found->used);
    m_records.erase(found);
    ++m_changes;
}

void FileRecords::clear()
{
    if (!m_records.isEmpty())
        ++m_changes;
    m_records.clear();
    m_byUse.clear();
    m_bytes = 0;
}

// Putting the records into another FileRecords in this order gives them the same order of use. fn
// must not put, find or remove here, since that alters m_byUse during the walk.
void FileRecords::forEachOldestFirst(const std::function<void(const QString&, const Record&)>& fn) const
{
    for (auto used = m_byUse.constBegin(); used != m_byUse.constEnd(); ++used) {
        const auto found = m_records.constFind(used.value());
        if (found != m_records.constEnd())
            fn(found.key(), found.value());
    }
}

QByteArray FileRecords::encodeThumbnail(const QImage& image)
{
    if (image.isNull())
        return QByteArray();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool grey = image.allGray();
    // A picture with only greys is stored with one channel, which takes fewer bytes as JPEG.
    const QImage picture = grey ? image.convertToFormat(QImage::Format_Grayscale8) : image;
    // A failed encoding gives the same empty bytes as a null image, which put takes as no new
    // thumbnail.
    if (!picture.save(&buffer, "JPG", kThumbnailQuality))
        return QByteArray();
    return bytes;
}

// Empty or unreadable bytes give a null image.
QImage FileRecords::decodeThumbnail(const QByteArray& bytes)
{
    QImage image;
    if (!bytes.isEmpty())
        image.loadFromData(bytes, "JPG");
    return image;
}
