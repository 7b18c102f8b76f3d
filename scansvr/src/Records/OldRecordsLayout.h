// The layout of the browser's old records files of versions 1 to 3 (the magic, versions and sizes of the fields),
// shared by their reader and the writer the tests keep. What a read takes is the rule of KeptBounds.h.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <limits>

#include "Records/KeptBounds.h"
#include "Records/OldRecordsFile.h"

namespace oldrecords {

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

// The earlier versions kept a path as the UTF-8 of its text: up to three bytes for each of the path's own.
constexpr int kMostTextPathBytes = 3 * kept::kMostPathBytes;
// The smallest a record and a failure can be in the earlier versions: empty texts, the facts (of the first version)
// and the numbers; in this one, an item's length and its folder's number.
constexpr int kFactsBytes = 8 + 8 + 8 + 8 + 8 + 1;
constexpr int kLeastRecordBytes = 4 + kFactsBytes + 4 + 4 + 4 * 4 + 4;
constexpr int kLeastFailureBytes = 4 + kFactsBytes;
constexpr int kLeastItemBytes = 4 + 4;
// A failure's kind: its own, a refusal for room.
constexpr quint8 kFailureOwn = quint8(kept::kFailureOwn);
constexpr quint8 kFailureRoom = quint8(kept::kFailureRoom);
// A last change that was not known.
constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

// Whether a read takes the record or failure of the path of these bytes (the rule of what is kept); a write leaves
// out one it would not take.
inline bool recordKept(const QByteArray& path, const FileRecord& record)
{
    kept::PathKey key;
    return kept::pathKeyOf(path, &key) && kept::recordKept(record);
}

inline bool failureKept(const QByteArray& path, const KeptFailure& failure)
{
    kept::PathKey key;
    return kept::pathKeyOf(path, &key) && kept::failureKept(failure);
}

inline QByteArray digestOf(const char* data, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(data, static_cast<int>(size));
    return hash.result();
}

}  // namespace oldrecords
