// The records of the files of the folder the browser listed last, and of those this run put since, in memory: what
// the browser shows of each (its row and thumbnail) while the file stays as it was. The records store keeps them
// all across runs.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

#include <functional>

#include "Records/FileRecord.h"

// A copy is cheap: its containers are shared until one side changes.
class ListedRecords {
public:
    // Bytes the records may take together in memory, thumbnails included: well over a folder of 100,000 scans.
    static constexpr qint64 kMostBytes = qint64(320) << 20;

    explicit ListedRecords(qint64 budget = kMostBytes);

    // Records path as the file of facts (known) shows it; an older record of path goes. Past the budget, the
    // records used longest ago go. An empty thumbnail keeps the one recorded for the same file. Whether what is kept
    // of path changed (a record with other facts, row fields or thumbnail, or none before).
    bool put(const QString& path, const FileFacts& facts, const _tag_TScanileInfo& info, const QByteArray& thumbnail);
    // The record of path while its file is still the one it was made of (now: the file as it is); a record of
    // another file at that path goes. Null when there is none.
    const FileRecord* find(const QString& path, const FileFacts& now);
    // The record of path whatever its file is now; null when there is none.
    const FileRecord* peek(const QString& path) const;
    void remove(const QString& path);
    void clear();
    // Each record, the one used longest ago first.
    void forEachOldestFirst(const std::function<void(const QString& path, const FileRecord& record)>& fn) const;

    int size() const { return m_records.size(); }
    qint64 bytes() const { return m_bytes; }
    qint64 budget() const { return m_budget; }
    // Grows whenever a record goes or is put with other facts, row fields or thumbnail than the one it replaces
    // (not when one is only found, nor for an OCR's text, which the records store does not keep).
    quint64 changes() const { return m_changes; }

private:
    static qint64 bytesOf(const QString& path, const FileRecord& record);
    // Whether both keep the same facts, row fields and thumbnail (what the records store keeps of a record).
    static bool keptAlike(const FileRecord& a, const FileRecord& b);
    void touch(const QString& path, FileRecord& record);

    qint64 m_budget;
    qint64 m_bytes = 0;
    quint64 m_clock = 0;
    quint64 m_changes = 0;
    QHash<QString, FileRecord> m_records;
    QMap<quint64, QString> m_byUse;  // paths by last use, longest ago first
};
