// The changes handed over to the records store and not yet committed.
#include "Records/PendingChanges.h"

#include <algorithm>

#include "Document/FileIdentity.h"

namespace store {
namespace {

// The bytes a change costs in memory while it waits: its keys and texts, its thumbnail, and what the containers
// take beside them.
qint64 bytesOf(const kept::PathKey& key, const FileRecord* record)
{
    // The texts count two bytes a character, as QString holds UTF-16: a thumbnail of 5000 bytes
    // with texts of 3 and 19 characters makes 5044. A null record, as for a removal, a failure or
    // a folder's content, adds nothing to the flat cost below.
    const qint64 row = record == nullptr ? 0
                                         : record->thumbnail.size() +
                                               2 * (record->info.strFormat.size() + record->info.strTime.size());
    return 256 + key.folder.size() + key.name.size() + row;
}

}  // namespace

PendingChanges::PendingChanges(qint64 mostBytes)
    : m_mostBytes(mostBytes)
{
}

int PendingChanges::putRecord(const kept::PathKey& key, const FileRecord* record)
{
    Change change;
    // A removal is kept as a change of its own, with put false, so that it can hide a row the
    // store still holds until the commit deletes it.
    change.put = record != nullptr;
    if (record != nullptr) {
        change.record = *record;
        // A record put without a thumbnail keeps the one a change of the same file waiting before it has.
        const Change earlier = m_folders.value(key.folder).records.value(key.name);
        // handOver drops the earlier change, so its thumbnail has to be carried over here. An
        // earlier removal passes none on, nor does one whose facts show another state of the file.
        if (change.record.thumbnail.isEmpty() && earlier.put &&
            unchangedSinceOpened(earlier.record.facts, change.record.facts))
            change.record.thumbnail = earlier.record.thumbnail;
    }
    change.bytes = bytesOf(key, record);
    return handOver({key.folder, key.name, Kind::Record}, change);
}

int PendingChanges::putFailure(const kept::PathKey& key, const KeptFailure* failure)
{
    Change change;
    change.put = failure != nullptr;
    if (failure != nullptr)
        change.failure = *failure;
    change.bytes = bytesOf(key, nullptr);
    // The kind is part of the key: a failure replaces an earlier failure of the same name, while a
    // record or content waiting under that name stays.
    return handOver({key.folder, key.name, Kind::Failure}, change);
}

int PendingChanges::putContent(const kept::PathKey& key, const FolderContent& content)
{
    Change change;
    change.put = true;
    change.content = content;
    change.bytes = bytesOf(key, nullptr);
    return handOver({key.folder, key.name, Kind::Content}, change);
}

void PendingChanges::touch(const QByteArray& folder)
{
    // The touch takes a number from the same count as the changes, so that committed() can tell
    // whether a batch covered it. It is not in m_byNumber and costs no bytes, so keepWithin leaves
    // it alone.
    m_folders[folder].touched = ++m_lastNumber;
}

void PendingChanges::noteBad(const QSet<qint64>& records, const QSet<qint64>& failures)
{
    m_badRecords.unite(records);
    m_badFailures.unite(failures);
}

int PendingChanges::handOver(const Key& key, Change change)
{
    // The earlier change of this key goes first; otherwise its bytes would be counted twice and
    // its old number would stay in m_byNumber. A change handed over again thus becomes the newest,
    // the last to be dropped for room.
    drop(key);
    // Numbers begin at 1, which leaves 0 to mean no change, or a folder not touched.
    change.number = ++m_lastNumber;
    m_folders[key.folder].of(key.kind).insert(key.name, change);
    m_byNumber.emplace(change.number, key);
    m_bytes += change.bytes;
    return keepWithin();
}

void PendingChanges::drop(const Key& key)
{
    const auto folder = m_folders.find(key.folder);
    if (folder == m_folders.end())
        return;
    QHash<QByteArray, Change>& changes = folder->of(key.kind);
    const auto change = changes.find(key.name);
    if (change == changes.end())
        return;
    m_bytes -= change->bytes;
    // keepWithin passes a key that lives in the very entry erased here, so key must not be used
    // after this line; the iterators found above serve for the rest.
    m_byNumber.erase(change->number);
    changes.erase(change);
    if (folder->empty())
        m_folders.erase(folder);
}

int PendingChanges::keepWithin()
{
    int dropped = 0;
    // The newest change stays even when it exceeds the bound alone. With a bound of 1000 and three
    // changes of 400, the oldest goes, 800 bytes remain and 1 is returned.
    while (m_bytes > m_mostBytes && m_byNumber.size() > 1) {
        drop(m_byNumber.begin()->second);
        ++dropped;
    }
    return dropped;
}

FolderRows PendingChanges::overlaid(const NamesAsked& asked, FolderRows read) const
{
    const Folder pending = m_folders.value(asked.folder);
    for (const QByteArray& name : asked.files) {
        const auto record = pending.records.constFind(name);
        // A change numbered up to read.committed is already in the rows read. If the read saw
        // commit 7, a change numbered 7 is passed over and one numbered 8 is laid over the rows.
        if (record != pending.records.constEnd() && record->number > read.committed) {
            if (!record->put) {
                read.records.remove(name);
            } else {
                FileRecord put = record->record;
                // A record put without a thumbnail keeps the one the store has of the same file.
                const auto stored = read.records.constFind(name);
                if (put.thumbnail.isEmpty() && stored != read.records.constEnd() &&
                    unchangedSinceOpened(stored->facts, put.facts))
                    put.thumbnail = stored->thumbnail;
                put.info.strFilePath = kept::pathOf(asked.folder, name);
                read.records.insert(name, put);
            }
        }
        const auto failure = pending.failures.constFind(name);
        if (failure != pending.failures.constEnd() && failure->number > read.committed) {
            if (failure->put)
                read.failures.insert(name, failure->failure);
            else
                read.failures.remove(name);
        }
    }
    // Contents have no removal, so a pending one simply replaces what was read.
    for (const QByteArray& name : asked.folders) {
        const auto content = pending.contents.constFind(name);
        if (content != pending.contents.constEnd() && content->number > read.committed)
            read.subfolders.insert(name, content->content);
    }
    return read;
}

Batch PendingChanges::batch() const
{
    Batch batch;
    // Nothing is taken out here: the changes stay pending, and visible to reads, until committed()
    // is called with this batch.
    batch.upTo = m_lastNumber;
    batch.badRecords = m_badRecords;
    batch.badFailures = m_badFailures;
    for (auto folder = m_folders.constBegin(); folder != m_folders.constEnd(); ++folder) {
        for (auto r = folder->records.constBegin(); r != folder->records.constEnd(); ++r)
            batch.records.push_back({{folder.key(), r.key()}, r->put, r->record, r->number});
        for (auto f = folder->failures.constBegin(); f != folder->failures.constEnd(); ++f)
            batch.failures.push_back({{folder.key(), f.key()}, f->put, f->failure, f->number});
        for (auto c = folder->contents.constBegin(); c != folder->contents.constEnd(); ++c)
            batch.contents.push_back({{folder.key(), c.key()}, c->content, c->number});
        if (folder->touched != 0)
            batch.touched.insert(folder.key());
    }
    // The hashes give their entries in no useful order; sorting by number restores the order
    // handed over within each list.
    const auto byNumber = [](const auto& a, const auto& b) { return a.number < b.number; };
    std::sort(batch.records.begin(), batch.records.end(), byNumber);
    std::sort(batch.failures.begin(), batch.failures.end(), byNumber);
    std::sort(batch.contents.begin(), batch.contents.end(), byNumber);
    return batch;
}

void PendingChanges::committed(const Batch& batch)
{
    m_committed = batch.upTo;
    // What was handed over again meanwhile stays pending.
    const auto dropCommitted = [this, &batch](const kept::PathKey& key, Kind kind) {
        // The value is a default change, numbered 0, when the bound has dropped this one
        // meanwhile. With a batch up to 12, a file whose change 9 was replaced by 14 keeps the 14.
        const Change pending = m_folders.value(key.folder).of(kind).value(key.name);
        if (pending.number != 0 && pending.number <= batch.upTo)
            drop({key.folder, key.name, kind});
    };
    for (const RecordChange& change : batch.records)
        dropCommitted(change.key, Kind::Record);
    for (const FailureChange& change : batch.failures)
        dropCommitted(change.key, Kind::Failure);
    for (const ContentChange& change : batch.contents)
        dropCommitted(change.key, Kind::Content);
    for (auto folder = m_folders.begin(); folder != m_folders.end();) {
        // A touch made after the batch was taken has a higher number and waits on. Folders that
        // only a touch kept in the map are erased in this loop.
        if (folder->touched <= batch.upTo)
            folder->touched = 0;
        if (folder->empty())
            folder = m_folders.erase(folder);
        else
            ++folder;
    }
    // Bad rows noted since the batch was taken remain for the next one.
    m_badRecords.subtract(batch.badRecords);
    m_badFailures.subtract(batch.badFailures);
}

// With 40 stored, none committed in this run and changes 1 to 3 pending, these become 41 to 43,
// and the last commit known becomes 40. Left as they were, they would look already committed to
// overlaid() and be hidden from reads.
void PendingChanges::storeOpened(quint64 stored)
{
    if (stored <= m_committed)
        return;
    // Changes handed over before the store opened come after every change it holds.
    const quint64 by = stored - m_committed;
    // Keys of a std::map cannot be changed in place, so the index is built anew. It must shift by
    // the same amount as the changes, since drop() finds its entries by their numbers.
    std::map<quint64, Key> byNumber;
    for (Folder& folder : m_folders) {
        for (QHash<QByteArray, Change>* changes : {&folder.records, &folder.failures, &folder.contents}) {
            for (Change& change : *changes)
                change.number += by;
        }
        if (folder.touched != 0)
            folder.touched += by;
    }
    for (const auto& entry : m_byNumber)
        byNumber.emplace(entry.first + by, entry.second);
    m_byNumber.swap(byNumber);
    m_lastNumber += by;
    m_committed += by;
}

void PendingChanges::storeBegunAnew()
{
    // Kept, these row numbers could delete good rows of the new store. The pending changes stay
    // and are still to be written.
    m_badRecords.clear();
    m_badFailures.clear();
}

}  // namespace store
