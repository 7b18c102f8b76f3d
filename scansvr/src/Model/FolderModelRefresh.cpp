// The model's refresh: the folder shown listed on a thread of its own, its rows handed to the GUI thread in a few
// steps.
#include "Model/FolderModel.h"

#include <QFileInfo>
#include <QMutexLocker>

#include "Common/Globals.h"
#include "Common/Utils.h"
#include "Common/WorkSpace.h"
#include "Document/FileIdentity.h"
#include "Document/ImageProcess.h"
#include "Model/FolderRules.h"

using namespace foldermodel;

namespace {

// Holds the views' updates while a step's rows go in.
class HeldRows {
public:
    explicit HeldRows(FolderModel* model)
        : m_model(model)
    {
        emit m_model->rowsHeld(true);
    }
    ~HeldRows() { emit m_model->rowsHeld(false); }
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;

private:
    FolderModel* m_model;
};

}  // namespace

bool FolderModel::guiStep(const QPointer<FolderModel>& model, const std::function<bool()>& stillCurrent,
                          const std::function<void()>& fn)
{
    bool ran = false;
    dispatchMainSync([&]() {
        if (model.isNull() || !stillCurrent())
            return;
        fn();
        ran = true;
        if (model->m_guiStepWatch)
            model->m_guiStepWatch();
    });
    return ran;
}

void FolderModel::Refresh(bool full)
{
    // Its listing is identified by its number and stops at its own cancel: a new refresh is not cancelled.
    m_listingCancelled = std::make_shared<std::atomic<bool>>(false);
    const ListingId id{++m_nRefreshId, m_listingCancelled};
    m_bRefreshDone = false;
    m_strUpFolder = QString();
    m_refreshing = true;
    beginWork(Work::Loading);
    ClearList();
    emit folderShown(m_strCurrentDir);
    // Without full, a file keeps its document while it stays as its document opened it: the next listing
    // of its folder shows it from there. A full refresh opens every file again; the dropped documents go
    // once no job uses them.
    if (full)
        forgetKeptFiles();
    for (const _tag_TScanileInfo& record : qAsConst(m_listFileInfo)) {
        if (full)
            releaseDocument(record.pProcess);
        else
            keepDocument(record);
    }
    clearRecords();
    // The listing looks again at the file of each kept document: one replaced or gone lets go.
    const QList<QPair<QString, FileFacts>> kept = m_kept.files();
    const QPointer<FolderModel> self(this);
    const QString folder = m_strCurrentDir;
    const QString root = g_strRootPath;
    // A full listing shows nothing from records: every file is opened again.
    const std::shared_ptr<RecordsStore> store = full ? nullptr : m_store;
    dispatchAsync([self, id, full, folder, root, kept, store]() {
        listFolder(self, id, full, folder, root, kept, store);
    });
}

void FolderModel::listFolder(QPointer<FolderModel> model, ListingId listing, bool full, QString folder, QString root,
                             QList<QPair<QString, FileFacts>> kept, std::shared_ptr<RecordsStore> store)
{
    const auto current = [&model, &listing]() { return model->m_nRefreshId == listing.number; };
    const auto cancelled = [&listing]() { return listing.cancelled->load(); };
    QStringList folders;
    QList<RootFolder::Entry> folderEntries;
    QStringList files;
    QList<FileFacts> facts;
    // The names found, for the store's reads: it reads the rows of these and nothing else.
    QStringList folderNames;
    QStringList fileNames;
    // Read through the folder's descriptor, opened beneath the root: a folder swapped for a link shows as empty.
    RootFolder dir;
    dir.open(root, folder);
    for (const RootFolder::Entry& entry : dir.entries()) {
        if (cancelled())
            break;
        if (entry.folder) {
            folders << joinPath(folder, entry.name);
            folderEntries << entry;
            folderNames << entry.name;
        } else if (kListedTypes.contains(QFileInfo(entry.name).suffix().toUpper())) {
            files << joinPath(folder, entry.name);
            facts << entry.facts;
            fileNames << entry.name;
        }
    }
    QList<QPair<QString, FileFacts>> changed;
    for (const QPair<QString, FileFacts>& file : kept) {
        if (!unchangedSinceOpened(file.second, factsOfPath(file.first)))
            changed.append(file);
    }
    const QString up = folder == root ? QString() : parentFolder(folder);
    // The records and failures of this folder's files kept across runs, and what its folders held, read here rather
    // than on the GUI thread.
    RecordsStore::InFolder stored;
    if (store)
        stored = store->inFolder(folder, fileNames, folderNames);
    // What the folder rows show: as the store keeps it while a folder is unchanged, else counted now.
    QList<FolderContent> contents;
    for (int i = 0; i < folderEntries.size(); ++i)
        contents.append(contentOf(dir, folderEntries[i], stored.subfolders, store.get(), folders[i]));
    store.reset();
    // One look at the working folder's room: refusals for room that it now holds are tried again.
    const qint64 freeBytes = freeBytesOf(g_strWorkPath);
    if (!guiStep(model, current, [&]() {
            if (!full)
                model->takeListedRecords(folder, stored.records, stored.failures);
            model->letGoOfChanged(changed);
            model->m_listFolders = folders;
            model->m_listFiles = files;
            model->m_strUpFolder = up;
            model->m_listedFreeBytes = freeBytes;
            QMutexLocker lock(&processmutex);
            model->m_nFinishedCount = 0;
        }))
        return;
    if (cancelled()) {
        guiStep(model, current, [&]() { model->m_bRefreshDone = true; });
        return;
    }
    // Rows go in a few steps, folders first: each step a batch, the views' updates held meanwhile.
    for (int from = 0; from < folders.size() && !cancelled();) {
        if (!guiStep(model, current, [&]() { from = model->listFolders(folders, contents, from, full); }))
            return;
    }
    for (int from = 0; from < files.size() && !cancelled();) {
        const auto step = [&]() { from = model->listFiles(files, facts, from, folders.size(), full); };
        if (!guiStep(model, current, step))
            return;
    }
    guiStep(model, current, [&]() { model->finishRefresh(); });
}

FolderContent FolderModel::contentOf(const RootFolder& parent, const RootFolder::Entry& entry,
                                     const QHash<QByteArray, FolderContent>& stored, RecordsStore* store,
                                     const QString& path)
{
    // A folder whose entries came or went since has another change time; one on a file system that numbers its
    // files anew keeps no time to go by, and is counted each time. Its device's number is not compared: a file system
    // mounted again comes back with another.
    const FileFacts& now = entry.facts;
    const bool stamped = !now.renumbered && now.changeTimeKnown();
    const auto known = stored.constFind(QFile::encodeName(entry.name));
    if (stamped && known != stored.constEnd() && known->inode == now.inode && known->changedNs == now.changedNs)
        return *known;
    FolderContent content;
    content.device = now.device;
    content.inode = now.inode;
    content.changedNs = now.changedNs;
    RootFolder folder;
    if (folder.openIn(parent, entry.name))
        folder.countEntries(&content.entries, &content.bytes);
    if (stamped && store != nullptr)
        store->putContent(path, content);
    return content;
}

int FolderModel::listFolders(const QStringList& folders, const QList<FolderContent>& contents, int from, bool full)
{
    const HeldRows held(this);
    return inStep(from, folders.size(), [&](int i) {
        const QString& path = folders[i];
        if (full || !GetCurrentFile(path, true)) {
            logAdding(path, true, false);
            addFolderRecord(path, contents[i].entries, contents[i].bytes, i);
            return;
        }
        const int index = GetScanFileIndex(path);
        m_listFileInfo[index].nPageCount = contents[i].entries;
        m_listFileInfo[index].nFileSize = hundredBytes(contents[i].bytes);
        // A folder that an upload made during the refresh may have its row already.
        if (isShown(path))
            return;
        RowPicture picture;
        picture.folder = true;
        insertRow(m_listFileInfo[index], i, picture);
    });
}

int FolderModel::listFiles(const QStringList& files, const QList<FileFacts>& facts, int from, int folders, bool full)
{
    const HeldRows held(this);
    return inStep(from, files.size(), [&](int j) { listFile(files[j], facts[j], full, folders + j); });
}

void FolderModel::listFile(const QString& path, const FileFacts& facts, bool full, int row)
{
    if (!full && GetCurrentFile(path, false)) {
        // An upload into the shown folder that finished during the refresh has its row already.
        if (!isShown(path)) {
            const _tag_TScanileInfo record = GetFileInfo(path);
            const bool pictured = record.nFileSize > 0 && record.pProcess != nullptr;
            insertRow(record, row, pictured ? pictureOf(QByteArray(), record.pProcess) : RowPicture());
        }
        QMutexLocker lock(&processmutex);
        ++m_nFinishedCount;
        return;
    }
    if (!full) {
        // A file as it was when it was recorded is shown from its record (and its kept document, if any); one
        // whose opening failed, and that has not changed since, is opened again only when a passing failure's
        // pause is over.
        ImageProcess* kept = m_kept.take(path, facts);
        const FileRecord* recorded = recordedFile(path, facts);
        const FailedOpenings::Next next = m_failed.next(path, facts, m_listedFreeBytes);
        if (recorded != nullptr) {
            showRecordedFile(recorded->info, kept, recorded->thumbnail, row);
        } else if (kept != nullptr) {
            _tag_TScanileInfo record = fileRecord(kept, path, kept->GetPageNumber());
            rememberRecord(record);
            showRecordedFile(record, kept, QByteArray(), row);
        } else if (next != FailedOpenings::Next::Wait) {
            // A run under way for the file (an earlier refresh's or its upload's) gives its row when it ends.
            ImageProcess* running = m_runs.runningFor(path);
            bool waited = true;
            if (running == nullptr && next == FailedOpenings::Next::Retry) {
                startRun(path, false, true);
                waited = false;
            } else if (running == nullptr) {
                AddtoList(path, false, false, row);
            } else {
                m_runs.giveRowTo(running, m_nRefreshId);
                waited = m_runs.listingWaitsFor(running);
            }
            // A try again gives its row when it ends, but the listing (and the refresh's work) does not wait for it.
            if (waited)
                return;
        }
        QMutexLocker lock(&processmutex);
        ++m_nFinishedCount;
        return;
    }
    AddtoList(path, false, false, row);
}

void FolderModel::showRecordedFile(const _tag_TScanileInfo& info, ImageProcess* process, const QByteArray& thumbnail,
                                   int row)
{
    _tag_TScanileInfo record = info;
    record.pProcess = process;
    appendRecord(record);
    if (process != nullptr)
        m_pageImages.use(process);
    // Its thumbnail takes the same place as its row.
    insertRow(record, row, pictureOf(thumbnail, process));
}

void FolderModel::finishRefresh()
{
    emit listingEnded(m_strUpFolder);
    if (!m_listFiles.isEmpty()) {
        const _tag_TScanileInfo record = GetFileInfo(m_listFiles.last());
        if (!record.bFolder && record.pProcess != nullptr) {
            showPage(record.pProcess, 0);
            emit OpenFileEnd_sig(record.strFilePath, record.nPageCount);
        }
    }
    if (m_rows.isEmpty())
        emit pageViewCleared();
    else
        setCurrentRow(m_rows.size() - 1);
    int finished = 0;
    {
        QMutexLocker lock(&processmutex);
        finished = m_nFinishedCount;
    }
    if (finished >= m_listFiles.size())
        endRefreshWork();
    trimPageImages();
    m_bRefreshDone = true;
}
