// What the browser shows of each file it has listed (its row and thumbnail), kept apart from the file's page
// images while the file stays as it was: a folder listed again shows its unchanged files without opening them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QString>

#include <functional>

#include "Common/RootFolder.h"
#include "Model/ScanFileInfo.h"

// What a folder's row shows of it: its entries (files and folders, not hidden, no links) and the bytes of the files
// among them, counted when the folder was as its device, number and change time say (a folder whose entries come
// or go changes its change time).
struct FolderContent {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 changedNs = 0;
    int entries = 0;
    qint64 bytes = 0;
};

// A copy of the records is cheap (its containers are shared until one side changes): a writer on another thread
// takes one without holding the window.
class FileRecords {
public:
    // Bytes the records may take together, thumbnails included: well over 100,000 records of scanned pages.
    static constexpr qint64 kDefaultBudget = qint64(320) << 20;

    struct Record {
        FileFacts facts;          // the file as it was when its record was made
        _tag_TScanileInfo info;   // its row (no document)
        QByteArray thumbnail;     // its first page in the thumbnail's box, as JPEG; empty when none was made
        quint64 used = 0;         // when it was last put or found
    };

    explicit FileRecords(qint64 budget = kDefaultBudget);

    // Records path as the file of facts (known) shows it; an older record of path goes. Past the budget, the
    // records used longest ago go. An empty thumbnail keeps the one recorded for the same file. Whether what is kept
    // of path changed (a record with other facts, row fields or thumbnail, or none before).
    bool put(const QString& path, const FileFacts& facts, const _tag_TScanileInfo& info, const QByteArray& thumbnail);
    // The record of path while its file is still the one it was made of (now: the file as it is); a record of
    // another file at that path goes. Null when there is none.
    const Record* find(const QString& path, const FileFacts& now);
    // The record of path whatever its file is now; null when there is none.
    const Record* peek(const QString& path) const;
    void remove(const QString& path);
    void clear();
    // Each record, the one used longest ago first.
    void forEachOldestFirst(const std::function<void(const QString& path, const Record& record)>& fn) const;

    int size() const { return m_records.size(); }
    qint64 bytes() const { return m_bytes; }
    qint64 budget() const { return m_budget; }
    // Grows whenever a record goes or is put with other facts, row fields or thumbnail than the one it replaces
    // (not when one is only found, nor for an OCR's text, which the records store does not keep).
    quint64 changes() const { return m_changes; }

    // The thumbnail as the records keep it, and back.
    static QByteArray encodeThumbnail(const QImage& image);
    static QImage decodeThumbnail(const QByteArray& bytes);

private:
    static qint64 bytesOf(const QString& path, const Record& record);
    // Whether both keep the same facts, row fields and thumbnail (what the records store keeps of a record).
    static bool keptAlike(const Record& a, const Record& b);
    void touch(const QString& path, Record& record);

    qint64 m_budget;
    qint64 m_bytes = 0;
    quint64 m_clock = 0;
    quint64 m_changes = 0;
    QHash<QString, Record> m_records;
    QMap<quint64, QString> m_byUse;  // paths by last use, longest ago first
};
