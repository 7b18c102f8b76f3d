// The rows of the records store as bytes and numbers: a path's folder and name, a record's and a failure's fields,
// their bounds and their checksums. Nothing here touches the database.
#pragma once

#include <QByteArray>
#include <QString>

#include "Model/FailedOpenings.h"
#include "Model/FileRecords.h"

namespace records {

// The most bytes of a path the store and the old records file keep: the longest path the kernel takes, of any
// bytes. A longer one is neither written nor read.
constexpr int kMostPathBytes = 4096;
// The short texts of a row (its type and time) and its thumbnail.
constexpr int kMostShortText = 64;
constexpr int kMostThumbnailBytes = 256 * 1024;

// A path's bytes split at its last slash: its folder ("" for a file of "/") and its name.
struct PathKey {
    QByteArray folder;
    QByteArray name;
};

// The key of path (its own bytes, fileNameBytes); false when the store keeps no such path: not absolute, a name
// that is empty, a NUL, more than kMostPathBytes.
bool pathKey(const QString& path, PathKey* key);
// The bytes of a folder (as inFolder takes it: "/" or a path without a slash at its end) as the store keys it;
// false for one it keeps no path in.
bool folderKey(const QString& folder, QByteArray* key);
// Whether bytes are a folder's key as the store writes them, and a name as it writes them under that folder.
bool folderKept(const QByteArray& folder);
bool nameKept(const QByteArray& folder, const QByteArray& name);
// The path of a key, as text (fileNameText).
QString pathOf(const QByteArray& folder, const QByteArray& name);

// Whether a file's facts, and a short text of a row (its type and time), are as the store and the old records file
// keep them.
bool factsKept(const FileFacts& facts);
bool shortTextKept(const QString& text);
// Whether the store writes (and a read takes) this record, failure or folder's content.
bool recordKept(const FileRecords::Record& record);
bool failureKept(const KeptFailure& failure);
bool contentKept(const FolderContent& content);

// A failure's kind as a row keeps it: bits of its own failure and of a refusal for room.
constexpr qint64 kFailureOwn = 1;
constexpr qint64 kFailureRoom = 2;

// Checksums of a row's fields, the folder and name included: a row whose bytes changed after its write does not
// match its own.
qint64 recordChecksum(const QByteArray& folder, const QByteArray& name, const FileRecords::Record& record);
qint64 failureChecksum(const QByteArray& folder, const QByteArray& name, const KeptFailure& failure);

// The bytes a pending change costs in memory while it waits for its commit.
qint64 pendingRecordBytes(const PathKey& key, const FileRecords::Record& record);
qint64 pendingFailureBytes(const PathKey& key);
qint64 pendingContentBytes(const PathKey& key);

}  // namespace records
