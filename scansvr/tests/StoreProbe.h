// What the receiver's records store holds as committed, read on a read-only connection of the test's own, beside the
// receiver's.
#pragma once

#include <QString>

#include <memory>

#include "Model/FailedOpenings.h"
#include "Model/FileRecords.h"

namespace records {
class Database;
}

namespace scansvr_test {

class StoreProbe {
public:
    // The store of the data folder (opened at each look: it may not be there yet, or be begun anew).
    explicit StoreProbe(const QString& dataFolder);
    ~StoreProbe();

    QString path() const { return m_path; }
    // The record and the failure of path as committed; false when none is.
    bool record(const QString& path, FileRecords::Record* record) const;
    bool failure(const QString& path, KeptFailure* failure) const;
    // Whether the record of path is of the file as it is now.
    bool recordsAsItIs(const QString& path) const;

private:
    QString m_path;
};

}  // namespace scansvr_test
