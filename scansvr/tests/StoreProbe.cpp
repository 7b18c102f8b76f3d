// What the receiver's records store holds as committed.
#include "StoreProbe.h"

#include <QFile>

#include "Document/FileIdentity.h"
#include "Model/RecordsDatabase.h"
#include "Model/RecordsStore.h"

namespace scansvr_test {

namespace {

// The rows of the folder of path, read on a connection of its own; false when the store cannot be read.
bool rowsOf(const QString& store, const QString& path, records::FolderRows* rows, QByteArray* name)
{
    records::PathKey key;
    if (!records::pathKey(path, &key))
        return false;
    records::Database db;
    records::Outcome outcome = records::Outcome::Done;
    if (!db.open(QFile::encodeName(store), false, &outcome))
        return false;
    *name = key.name;
    return db.readOne(key, rows) == records::Outcome::Done;
}

}  // namespace

StoreProbe::StoreProbe(const QString& dataFolder)
    : m_path(dataFolder + "/" + QString::fromLatin1(RecordsStore::kName))
{
}

StoreProbe::~StoreProbe() = default;

bool StoreProbe::record(const QString& path, FileRecords::Record* record) const
{
    records::FolderRows rows;
    QByteArray name;
    if (!rowsOf(m_path, path, &rows, &name) || !rows.records.contains(name))
        return false;
    *record = rows.records.value(name);
    return true;
}

bool StoreProbe::failure(const QString& path, KeptFailure* failure) const
{
    records::FolderRows rows;
    QByteArray name;
    if (!rowsOf(m_path, path, &rows, &name) || !rows.failures.contains(name))
        return false;
    *failure = rows.failures.value(name);
    return true;
}

bool StoreProbe::recordsAsItIs(const QString& path) const
{
    FileRecords::Record recorded;
    return record(path, &recorded) && unchangedSinceOpened(recorded.facts, factsOfPath(path));
}

}  // namespace scansvr_test
