// The records of the files the browser listed last, in memory.
#include "Records/ListedRecords.h"

#include "Document/FileIdentity.h"

namespace {

// What a record costs beside its texts and thumbnail: its entries in the two indexes.
constexpr qint64 kRecordOverhead = 160;

qint64 textBytes(const QString& text)
{
    // QString holds UTF-16, two bytes a unit.
    return qint64(text.size()) * 2;
}

}  // namespace

ListedRecords::ListedRecords(qint64 budget)
    : m_budget(budget)
{
}

qint64 ListedRecords::bytesOf(const QString& path, const FileRecord& record)
{
    const _tag_TScanileInfo& info = record.info;
    // The path counts twice, as the key in m_records and the value in m_byUse. m_bytes adds and
    // later subtracts this figure, so a field that counts here must not change in a stored record
    // without m_bytes following.
    return kRecordOverhead + qint64(sizeof(FileRecord)) + textBytes(path) * 2 + textBytes(info.strFilePath) +
           textBytes(info.strFormat) + textBytes(info.strTextPath) + textBytes(info.strTime) +
           record.thumbnail.size();
}

void ListedRecords::touch(const QString& path, FileRecord& record)
{
    // A new record has used 0, which is never a key because the clock is raised before it is
    // taken, so this removal then does nothing.
    m_byUse.remove(record.used);
    record.used = ++m_clock;
    m_byUse.insert(record.used, path);
}

bool ListedRecords::put(const QString& path, const FileFacts& facts, const _tag_TScanileInfo& info,
                      const QByteArray& thumbnail)
{
    if (!facts.known())
        return false;
    FileRecord record;
    record.facts = facts;
    record.info = info;
    // The document belongs to another list and may go before the record does, so no pointer to it
    // is kept.
    record.info.pProcess = nullptr;
    record.info.nIndex = -1;
    record.thumbnail = thumbnail;
    const auto old = m_records.find(path);
    bool same = false;
    if (old != m_records.end()) {
        if (thumbnail.isEmpty() && unchangedSinceOpened(old->facts, facts))
            record.thumbnail = old->thumbnail;
        // Compared after the old thumbnail is carried over, so a put without one for an unchanged
        // file is no change, and before the erase, which ends old.
        same = keptAlike(*old, record);
        m_bytes -= bytesOf(path, *old);
        m_byUse.remove(old->used);
        m_records.erase(old);
    }
    auto placed = m_records.insert(path, record);
    touch(path, *placed);
    m_bytes += bytesOf(path, *placed);
    if (!same)
        ++m_changes;
    // The record just placed has the latest use and so goes last; it stays even when it alone
    // exceeds the budget.
    while (m_bytes > m_budget && m_byUse.size() > 1)
        remove(m_byUse.first());
    return !same;
}

bool ListedRecords::keptAlike(const FileRecord& a, const FileRecord& b)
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

const FileRecord* ListedRecords::find(const QString& path, const FileFacts& now)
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
    // The pointer reaches into m_records: use it before the next put, remove or clear.
    return &*found;
}

const FileRecord* ListedRecords::peek(const QString& path) const
{
    // Neither checks the file nor counts as a use, so a peek does not save a record from going
    // past the budget.
    const auto found = m_records.constFind(path);
    return found == m_records.constEnd() ? nullptr : &*found;
}

void ListedRecords::remove(const QString& path)
{
    const auto found = m_records.find(path);
    if (found == m_records.end())
        return;
    // path may be a reference into m_byUse, as when put trims to the budget, so it must be read
    // before the entry is removed there.
    m_bytes -= bytesOf(path, *found);
    m_byUse.remove(found->used);
    m_records.erase(found);
    ++m_changes;
}

void ListedRecords::clear()
{
    // Clearing counts as one change however many records go, and as none when there were none.
    if (!m_records.isEmpty())
        ++m_changes;
    m_records.clear();
    m_byUse.clear();
    m_bytes = 0;
}

void ListedRecords::forEachOldestFirst(const std::function<void(const QString&, const FileRecord&)>& fn) const
{
    // The map is sorted by the clock, so its order is the order of use. fn must not change these
    // records while the walk goes on.
    for (auto used = m_byUse.constBegin(); used != m_byUse.constEnd(); ++used) {
        const auto found = m_records.constFind(used.value());
        if (found != m_records.constEnd())
            fn(found.key(), found.value());
    }
}
