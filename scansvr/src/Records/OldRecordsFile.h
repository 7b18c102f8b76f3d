// The browser's old records file, of versions 1 to 3 ("KovrelScanServerRecords.dat"), read once into the records
// store (RecordsStore), which keeps the records now; the file is then set aside.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include "Records/FileRecord.h"
#include "Records/KeptBounds.h"
#include "Records/ListedRecords.h"

// What the browser remembered of the files it had listed: their records, and the files whose opening failed (as
// they were then, with their tries). Copies are cheap: the containers are shared until one side changes.
struct OldRecords {
    ListedRecords records;
    QHash<QString, KeptFailure> failures;
};

class OldRecordsFile {
public:
    // The file's name in the user's data folder.
    static const char kName[];
    // The most bytes the file may have: the records' budget, the failures' bound and the header.
    static const qint64 kMostBytes;

    // Takes the bytes field by field, every length bounded before anything is made of it. A record or failure that
    // is out of its bounds is skipped alone; false (kept untouched) when the file as a whole is amiss: another magic
    // or version, a length or checksum that does not match, a count or length beyond the bytes there are. Files of
    // the two earlier versions (paths as the UTF-8 of their text; the first without change times, its failures
    // without their kind and tries, taken as passing ones that have had their tries) still read.
    static bool decode(const QByteArray& bytes, OldRecords* kept);
    // The records of the file at path; none when it is missing or not to be trusted: it must be a regular file of
    // this user, reached without a link, with no other name, of mode 0600 and at most kMostBytes, and decode.
    static OldRecords read(const QString& path);
};
