// What the receiver's records store holds as committed, read by the sqlite3 tool beside the receiver: a reader of
// the tests' own, which no fault of the receiver's reads can fool.
#pragma once

#include <QString>
#include <QStringList>

#include "Records/FileRecord.h"

namespace scansvr_test {

class StoreProbe {
public:
    // The store of the data folder (read at each look: it may not be there yet, or be begun anew).
    explicit StoreProbe(const QString& dataFolder);

    QString path() const { return m_path; }
    // The record and the failure of path as committed; false when none is (or the store cannot be read).
    bool record(const QString& path, FileRecord* record) const;
    bool failure(const QString& path, KeptFailure* failure) const;
    // Whether the record of path is of the file as it is now.
    bool recordsAsItIs(const QString& path) const;

private:
    // The fields of the row of path in table (the columns' values, as the tool prints them one a line); empty when
    // none.
    QStringList row(const char* table, const QStringList& columns, const QString& path) const;

    QString m_path;
};

}  // namespace scansvr_test
