// The layout of the browser's records files of versions 1 to 3 (the magic, versions, bounds of the fields and
// what a read takes), shared by their reader and the writer the tests keep.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <limits>

#include "Model/RecordsFile.h"
#include "Model/RecordsRows.h"

namespace recordsfile {

// Header: magic (8), version (4), nothing (4), length of what follows (8), its SHA-256 (32).
constexpr char kMagic[8] = {'K', 'v', 'R', 'e', 'c', 'o', 'r', 'd'};
// Version 2 adds the change time to the facts, and the kind, tries, end of pause and room wanted to a failure.
// Version 3 keeps a path as its own bytes, its folder once for all the paths in it, and each record and failure
// with its length, so that one out of its bounds is skipped alone.
constexpr quint32 kVersion = 3;
constexpr quint32 kSecondVersion = 2;
constexpr quint32 kFirstVersion = 1;
constexpr int kDigestBytes = 32;
constexpr int kHeaderBytes = 8 + 4 + 4 + 8 + kDigestBytes;
constexpr int kDigestAt = 24;

// Bounds of the fields: a path as the kernel takes one, the short texts of a row, a thumbnail of a few kilobytes.
// The earlier versions kept a path as the UTF-8 of its text: up to three bytes for each of the path's own.
constexpr int kMostPathBytes = RecordsFile::kMostPathBytes;
constexpr int kMostTextPathBytes = 3 * kMostPathBytes;
constexpr int kMostShortText = records::kMostShortText;
constexpr int kMostThumbnailBytes = records::kMostThumbnailBytes;
// The smallest a record and a failure can be in the earlier versions: empty texts, the facts (of the first version)
// and the numbers; in this one, an item's length and its folder's number.
constexpr int kFactsBytes = 8 + 8 + 8 + 8 + 8 + 1;
constexpr int kLeastRecordBytes = 4 + kFactsBytes + 4 + 4 + 4 * 4 + 4;
constexpr int kLeastFailureBytes = 4 + kFactsBytes;
constexpr int kLeastItemBytes = 4 + 4;
// A failure's kind: its own, a refusal for room.
constexpr quint8 kFailureOwn = quint8(records::kFailureOwn);
constexpr quint8 kFailureRoom = quint8(records::kFailureRoom);
// A last change that was not known.
constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

// Whether a path's bytes are one the file keeps: absolute, a name after its last slash, no NUL, within the bound.
inline bool pathKept(const QByteArray& path)
{
    return path.startsWith('/') && !path.endsWith('/') && path.size() <= kMostPathBytes && !path.contains('\0');
}

using records::factsKept;
using records::shortTextKept;

// Whether a read takes the record of the path of these bytes; a write leaves out one it would not take.
inline bool recordKept(const QByteArray& path, const FileRecords::Record& record)
{
    return pathKept(path) && factsKept(record.facts) && shortTextKept(record.info.strFormat) &&
           shortTextKept(record.info.strTime) && record.info.nFileSize >= 0 && record.info.nPageCount > 0 &&
           record.thumbnail.size() <= kMostThumbnailBytes;
}

inline bool failureKept(const QByteArray& path, const KeptFailure& failure)
{
    return pathKept(path) && factsKept(failure.facts) && !(failure.own && failure.room) && failure.tries >= 0 &&
           failure.roomNeeded >= 0;
}

inline QByteArray digestOf(const char* data, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(data, static_cast<int>(size));
    return hash.result();
}

}  // namespace recordsfile
