// Records, failures and paths of any bytes of the records' tests, the same in the test and in the child it kills.
#pragma once

#include <QByteArray>
#include <QDateTime>

#include <vector>

#include "Records/FileRecord.h"

namespace scansvr_test {

// "扫描件" in UTF-8 and in GBK, and "ÄÖÜäöüßé" in Latin-1: the units of the paths of any bytes.
inline const QByteArray kUtf8Unit = "\xe6\x89\xab\xe6\x8f\x8f\xe4\xbb\xb6";
inline const QByteArray kGbkUnit = "\xc9\xa8\xc3\xe8\xbc\xfe";
inline const QByteArray kLatin1Unit = "\xc4\xd6\xdc\xe4\xf6\xfc\xdf\xe9";

// bytes bytes of unit repeated, filled up with 'x'.
inline QByteArray filled(const QByteArray& unit, int bytes)
{
    QByteArray text = unit.repeated(bytes / unit.size());
    return text + QByteArray(bytes - text.size(), 'x');
}

// A path of levels folders of levelBytes bytes each (of unit) under "/", then a JPEG named of unit; with total, the
// JPEG's name fills the path up to total bytes.
inline QByteArray deepPath(const QByteArray& unit, int levels, int levelBytes, int total = 0)
{
    QByteArray path;
    for (int level = 0; level < levels; ++level)
        path += '/' + filled(unit, levelBytes);
    const int nameBytes = total > 0 ? total - path.size() - 1 : unit.size() + 4;
    return path + '/' + filled(unit, nameBytes - 4) + ".jpg";
}

// Paths of every kind a file system holds, as their own bytes (UTF-8, GBK and Latin-1 names, 1 to 16 levels, up to
// 4,096 bytes), and one of 4,097 bytes that none holds (kept false).
struct PathCase {
    const char* what;
    QByteArray path;
    bool kept;
};

inline std::vector<PathCase> pathsOfAnyBytes()
{
    return {
        {"UTF-8, one level", deepPath(kUtf8Unit, 1, 9), true},
        {"GBK, one level", deepPath(kGbkUnit, 1, 6), true},
        {"Latin-1, one level", deepPath(kLatin1Unit, 1, 8), true},
        {"a JPEG in the root", "/" + kGbkUnit + ".jpg", true},
        {"a JPEG under 15 GBK folders", deepPath(kGbkUnit, 15, 120), true},
        {"a JPEG under 6 Latin-1 folders", deepPath(kLatin1Unit, 6, 240), true},
        {"UTF-8, 16 levels, 4,096 bytes", deepPath(kUtf8Unit, 16, 240, 4096), true},
        {"GBK, 16 levels, 4,096 bytes", deepPath(kGbkUnit, 16, 240, 4096), true},
        {"Latin-1, 16 levels, 4,096 bytes", deepPath(kLatin1Unit, 16, 240, 4096), true},
        {"GBK, 16 levels, 4,097 bytes", deepPath(kGbkUnit, 16, 240, 4097), false},
    };
}

// A thumbnail as the store takes one: a JPEG's start and end markers around bytes of its size.
inline QByteArray storeThumbnail(int i, int bytes = 3000)
{
    return QByteArray("\xff\xd8", 2) + QByteArray(bytes, char('a' + i % 26)) + QByteArray("\xff\xd9", 2);
}

inline FileFacts storeFacts(int i)
{
    FileFacts facts;
    facts.device = 3;
    facts.inode = static_cast<ino_t>(100 + i);
    facts.size = 4321 + i;
    facts.modified = QDateTime::fromMSecsSinceEpoch(1700000000000 + i);
    facts.changedNs = 1700000000123456789 + i;
    return facts;
}

// What a folder of the tests holds, as a listing of its parent counted it.
inline FolderContent storeContent(int entries, qint64 bytes)
{
    FolderContent content;
    content.device = 5;
    content.inode = 4242;
    content.changedNs = 1700000000123456789;
    content.entries = entries;
    content.bytes = bytes;
    return content;
}

// The record of the i-th file: its facts, its row (i + 1 pages) and its thumbnail.
inline FileRecord storeRecord(int i, int thumbnailBytes = 3000)
{
    FileRecord record;
    record.facts = storeFacts(i);
    record.info.strFormat = "JPG";
    record.info.strTime = "2024-01-01-10:00:00";
    record.info.nColorType = 2;
    record.info.nResolution = 300;
    record.info.nFileSize = 43 + i;
    record.info.nPageCount = 1 + i % 50;
    record.thumbnail = storeThumbnail(i, thumbnailBytes);
    return record;
}

// A refusal for room of the i-th file.
inline KeptFailure storeFailure(int i)
{
    KeptFailure failure;
    failure.facts = storeFacts(1000 + i);
    failure.own = false;
    failure.room = true;
    failure.tries = 1;
    failure.pauseEndSecs = 1800000060 + i;
    failure.roomNeeded = 2400000 + i;
    return failure;
}

}  // namespace scansvr_test
