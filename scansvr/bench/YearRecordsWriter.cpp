// The year-of-scans benchmark's records written through the receiver's own writer: its records store, or in the
// builds before the browser kept its records there, its records file (saved by the RecordsFile the browser hands
// them to).
#include "YearRecordsWriter.h"

#include <QLatin1Char>
#include <QLatin1String>
#include <QHash>
#include <QStringList>

#include <type_traits>
#include <utility>

#include "YearModel.h"

#if __has_include("Records/RecordsStore.h")
#include "Records/RecordsStore.h"
#define YEAR_RECORDS_STORE 2
#elif __has_include("Model/RecordsStore.h")
#include "Model/RecordsStore.h"
#define YEAR_RECORDS_STORE 1
#endif

namespace {

#if YEAR_RECORDS_STORE != 2
// The records as the browser saves them into its records file: handed to the file's writer, then read back.
template <typename File>
int saveIntoFile(const QString& dataFolder, const QVector<YearRecord>& records)
{
    KeptRecords kept;
    for (const YearRecord& record : records)
        kept.records.put(record.path, record.facts, record.row, record.thumbnail);
    const QString path = dataFolder + QLatin1Char('/') + QLatin1String(File::kName);
    {
        File file(path);
        file.save(kept);
        file.flush();
    }
    const int read = File::read(path).records.size();
    return read > 0 ? read : -1;
}
#endif

#if defined(YEAR_RECORDS_STORE)

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// The records as the browser puts them into its records store when it lists: each handed over, a folder's committed
// together (what waits for a commit is bounded), then each folder's read back.
int putIntoStore(const QString& dataFolder, const QVector<YearRecord>& records)
{
    RecordsStore store(dataFolder);
    QStringList folders;
    QHash<QString, QStringList> names;
    for (const YearRecord& record : records) {
        const QString folder = folderOf(record.path);
        if (folders.isEmpty() || folders.last() != folder) {
            if (!store.flush())
                return -1;
            folders << folder;
        }
        names[folder] << record.path.mid(folder.size() + 1);
        YearStoreRecord put;
        put.facts = record.facts;
        put.info = record.row;
        put.thumbnail = record.thumbnail;
        store.putRecord(record.path, put);
    }
    if (!store.flush())
        return -1;
    int read = 0;
    for (const QString& folder : folders) {
#if YEAR_RECORDS_STORE == 2
        read += store.inFolder(folder.isEmpty() ? QStringLiteral("/") : folder, names.value(folder), {}).records.size();
#else
        read += store.inFolder(folder).records.size();
#endif
    }
    return read;
}

#if YEAR_RECORDS_STORE == 1
// Whether the browser of this tree still saves its records into its records file (a RecordsFile it hands them to),
// though the records store is there beside it: the builds before it kept them in the store.
template <typename File, typename = void>
constexpr bool kSavedIntoFile = false;
template <typename File>
constexpr bool kSavedIntoFile<File, std::void_t<decltype(std::declval<File&>().save(KeptRecords()))>> = true;

template <typename File>
int writeThroughOwnWriter(const QString& dataFolder, const QVector<YearRecord>& records)
{
    if constexpr (kSavedIntoFile<File>)
        return saveIntoFile<File>(dataFolder, records);
    else
        return putIntoStore(dataFolder, records);
}
#endif

#endif

}  // namespace

int writeYearRecords(const QString& dataFolder, const QVector<YearRecord>& records)
{
#if YEAR_RECORDS_STORE == 2
    return putIntoStore(dataFolder, records);
#elif YEAR_RECORDS_STORE == 1
    return writeThroughOwnWriter<RecordsFile>(dataFolder, records);
#else
    return saveIntoFile<RecordsFile>(dataFolder, records);
#endif
}
