// The one rule of what the records kept across runs hold: a path's bytes split into its folder and name, each
// field's bounds (what the receiver itself writes, nothing more), and the checksums that tell a row changed after
// its write. The records store and the old records file both go by it; nothing here touches a file.
#pragma once

#include <QByteArray>
#include <QString>

#include "Records/FileRecord.h"
#include "imaging/PageBounds.h"

namespace kept {

// The most bytes of a path: the longest path the kernel takes, of any bytes. A longer one is neither written nor read.
constexpr int kMostPathBytes = 4096;
// The short texts of a row (its type and time), a thumbnail, a resolution, a document's pages.
constexpr int kMostShortText = 64;
constexpr int kMostThumbnailBytes = 256 * 1024;
constexpr int kMostResolution = 1 << 16;
constexpr int kMostPages = kovrel::imaging::kMaxPagesPerFile;
// The bytes the records may take together in the store, thumbnails included: well over 100,000 records of scanned
// pages.
constexpr qint64 kRecordsBudget = qint64(320) << 20;
// The bytes the failures may take together (past them, those noted longest ago go).
constexpr qint64 kFailuresBudget = qint64(8) << 20;
// A colour type as a document gives it (0 grey or colour, 1 black-and-white, 2 less than a bit a pixel).
constexpr int kMostColorType = 2;

// A failure's kind as a row keeps it: bits of its own failure and of a refusal for room.
constexpr qint64 kFailureOwn = 1;
constexpr qint64 kFailureRoom = 2;

// A path's bytes split at its last slash: its folder ("" for a file of "/") and its name.
struct PathKey {
    QByteArray folder;
    QByteArray name;
};

// The key of path (its own bytes, fileNameBytes); false when no such path is kept: not absolute, a name that is
// empty, a NUL, more than kMostPathBytes.
bool pathKey(const QString& path, PathKey* key);
// The same for a path's own bytes.
bool pathKeyOf(const QByteArray& path, PathKey* key);
// The bytes of a folder ("/" or a path without a slash at its end) as it is keyed; false for one no path is kept in.
bool folderKey(const QString& folder, QByteArray* key);
// Whether bytes are a folder's key, and a name under that folder, as they are kept.
bool folderKept(const QByteArray& folder);
bool nameKept(const QByteArray& folder, const QByteArray& name);
// The path of a key, as text (fileNameText).
QString pathOf(const QByteArray& folder, const QByteArray& name);

// Whether a file's facts, a short text of a row, a record, a failure and a folder's content are within the bounds
// of what is kept: a write leaves out one that is not, and a read takes none that is not.
bool factsKept(const FileFacts& facts);
bool shortTextKept(const QString& text);
bool recordKept(const FileRecord& record);
bool failureKept(const KeptFailure& failure);
bool contentKept(const FolderContent& content);

// A failure's kind as its bits, and back (false for bits no failure has).
qint64 failureKind(const KeptFailure& failure);
bool setFailureKind(qint64 bits, KeptFailure* failure);

// Checksums of a row's fields, the folder and name included: a row whose bytes changed after its write does not
// match its own.
qint64 recordChecksum(const PathKey& key, const FileRecord& record);
qint64 failureChecksum(const PathKey& key, const KeptFailure& failure);

}  // namespace kept
