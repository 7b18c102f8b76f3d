// The browser's model: the records and rows of the folder shown, its documents and their page images, the work it
// has under way, the scan record log and the deletion of received files.
#include "Model/FolderModel.h"

#include <algorithm>

#include <QFileInfo>
#include <QThread>

#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/Startup.h"
#include "Common/Utils.h"
#include "Common/WorkSpace.h"
#include "Document/FileIdentity.h"
#include "Document/ImageInfo.h"
#include "Document/ImageProcess.h"
#include "Document/SaveImageThread.h"
#include "Document/SaveNames.h"
#include "Document/SavePlacing.h"
#include "Model/FolderRules.h"

using namespace foldermodel;

FolderModel::FolderModel(QObject* parent)
    : QObject(parent)
    , m_strCurrentDir(g_strRootPath)
    , m_store(std::make_shared<RecordsStore>(g_strDataPath))
{
    ClearLogInfo();
    // What outlives the run follows every failure noted or forgotten; SIGTERM commits what changed before the end.
    m_failed.setOnChange([this](const QString& path, const KeptFailure* kept) {
        if (kept != nullptr)
            m_store->putFailure(path, *kept);
        else
            m_store->removeFailure(path);
    });
    setBeforeQuit([store = std::weak_ptr<RecordsStore>(m_store)]() {
        if (const std::shared_ptr<RecordsStore> held = store.lock())
            held->flush();
    });
    // Refusals for room are tried again once their room is back, whether or not a listing comes.
    m_pRoomWatch = new RoomWatch([this]() { return refusalsWaitingForRoom(); },
                                 [this]() { return m_runs.retries() == 0; },
                                 [this](const RoomWatch::Found& found) { roomFound(found); }, this);

    // A conversion that finds no room asks for the page images kept but not in use; its thread then waits until
    // they, and those handed over for deleting before, are gone.
    setWorkRoomMaker([self = QPointer<FolderModel>(this)](qint64 needed) {
        bool made = false;
        quint64 deletions = 0;
        dispatchMainSync([&]() {
            if (!self.isNull())
                made = self->makeRoomFor(needed);
            deletions = lastPageFileDeletion();
        });
        if (made)
            waitForPageFileDeletions(deletions);
        return made;
    });
}

FolderModel::~FolderModel()
{
    setWorkRoomMaker({});
    setBeforeQuit({});
    // Documents of runs still going stay with their threads.
    for (const _tag_TScanileInfo& record : m_listFileInfo)
        releaseDocument(record.pProcess);
    forgetKeptFiles();
}

// ---------------------------------------------------------------- records

_tag_TScanileInfo FolderModel::GetFileInfo(const QString& path) const
{
    const int index = GetScanFileIndex(path);
    if (index < 0)
        return _tag_TScanileInfo();
    _tag_TScanileInfo record = m_listFileInfo.at(index);
    record.nIndex = index;
    return record;
}

QList<_tag_TScanileInfo> FolderModel::records() const
{
    QList<_tag_TScanileInfo> records = m_listFileInfo;
    for (int i = 0; i < records.size(); ++i)
        records[i].nIndex = i;
    return records;
}

bool FolderModel::GetCurrentFile(const QString& path, bool folder) const
{
    // A later record of the same path may be of the other kind.
    for (int i : m_recordIndex.value(path)) {
        if (m_listFileInfo.at(i).bFolder == folder)
            return true;
    }
    return false;
}

int FolderModel::GetScanFileIndex(const QString& path) const
{
    const auto found = m_recordIndex.constFind(path);
    return found == m_recordIndex.constEnd() ? -1 : found->first();
}

void FolderModel::appendRecord(const _tag_TScanileInfo& record)
{
    m_recordIndex[record.strFilePath].append(m_listFileInfo.size());
    m_listFileInfo.append(record);
}

void FolderModel::clearRecords()
{
    m_listFileInfo.clear();
    m_recordIndex.clear();
}

void FolderModel::RemoveInfo(const QString& path)
{
    const int index = GetScanFileIndex(path);
    if (index < 0)
        return;
    m_listFileInfo.removeAt(index);
    m_recordIndex.clear();
    for (int i = 0; i < m_listFileInfo.size(); ++i)
        m_recordIndex[m_listFileInfo.at(i).strFilePath].append(i);
}

bool FolderModel::setTextPath(const QString& source, const QString& textPath)
{
    const int index = GetScanFileIndex(source);
    if (index < 0)
        return false;
    m_listFileInfo[index].strTextPath = textPath;
    return true;
}

_tag_TScanileInfo FolderModel::fileRecord(ImageProcess* process, const QString& path, int pageCount) const
{
    const FileFacts& facts = process->receivedFacts();
    _tag_TScanileInfo record;
    record.strFilePath = path;
    record.strFormat = QFileInfo(path).suffix().toUpper();
    record.strTextPath = QString();
    record.nPageCount = pageCount;
    record.bFolder = false;
    record.nFileSize = hundredBytes(facts.size);
    record.pProcess = process;
    record.strTime = modifiedTime(facts);
    process->GetImageSize(record.nColorType, record.nResolution);
    return record;
}

// ---------------------------------------------------------------- rows

QString FolderModel::rowPath(int row) const
{
    return row >= 0 && row < m_rows.size() ? joinPath(m_strCurrentDir, m_rows.at(row).name) : QString();
}

int FolderModel::shownRowOf(const QString& path) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (rowPath(row) == path)
            return row;
    }
    return -1;
}

bool FolderModel::isShown(const QString& path) const
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return m_shownNames.contains(name) && joinPath(m_strCurrentDir, name) == path;
}

int FolderModel::insertRow(const _tag_TScanileInfo& record, int row, const RowPicture& picture)
{
    const int at = qBound(0, row, m_rows.size());
    const QString name = record.strFilePath.section(QLatin1Char('/'), -1);
    m_rows.insert(at, Row{name, false});
    ++m_shownNames[name];
    if (m_currentRow >= at)
        ++m_currentRow;
    emit rowInserted(at, record, picture);
    return at;
}

void FolderModel::removeRow(int row)
{
    const QString name = m_rows.takeAt(row).name;
    int& count = m_shownNames[name];
    if (--count <= 0)
        m_shownNames.remove(name);
    // The current row goes with its row; a later one moves up with it.
    if (m_currentRow == row)
        m_currentRow = -1;
    else if (m_currentRow > row)
        --m_currentRow;
    emit rowRemoved(row);
}

void FolderModel::clearRows()
{
    m_rows.clear();
    m_shownNames.clear();
    m_currentRow = -1;
    emit rowsCleared();
}

void FolderModel::setCurrentRow(int row)
{
    const int current = row >= 0 && row < m_rows.size() ? row : -1;
    if (current == m_currentRow)
        return;
    m_currentRow = current;
    emit rowChosen(current);
}

void FolderModel::setChecked(int row, bool on)
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).checked == on)
        return;
    m_rows[row].checked = on;
    emit rowChecked(row, on);
}

void FolderModel::checkAll(bool on)
{
    for (int row = 0; row < m_rows.size(); ++row)
        setChecked(row, on);
}

int FolderModel::checkedCount() const
{
    return static_cast<int>(std::count_if(m_rows.cbegin(), m_rows.cend(), [](const Row& r) { return r.checked; }));
}

QStringList FolderModel::checkedNames() const
{
    QStringList names;
    for (const Row& row : m_rows) {
        if (row.checked)
            names << row.name;
    }
    return names;
}

QString FolderModel::shownPath() const
{
    const ImageProcess* shown = m_pageImages.shown();
    if (shown == nullptr)
        return QString();
    for (const _tag_TScanileInfo& record : m_listFileInfo) {
        if (record.pProcess == shown)
            return record.strFilePath;
    }
    return QString();
}

void FolderModel::addFolderRecord(const QString& path, int entries, qint64 bytes, int row)
{
    _tag_TScanileInfo record;
    record.strFilePath = path;
    record.strFormat = QStringLiteral("FOLDER");
    record.bFolder = true;
    record.nPageCount = entries;
    record.nFileSize = hundredBytes(bytes);
    appendRecord(record);
    RowPicture folder;
    folder.folder = true;
    insertRow(record, row, folder);
}

void FolderModel::dropShownFile(const QString& path, ImageProcess* keep)
{
    // Most arrivals are new files: the rows are searched only when one shows the file.
    if (!isShown(path))
        return;
    const int row = shownRowOf(path);
    if (row < 0)
        return;
    const int index = GetScanFileIndex(path);
    if (index >= 0) {
        ImageProcess* old = m_listFileInfo.at(index).pProcess;
        RemoveInfo(path);
        if (old != nullptr && old != keep)
            releaseDocument(old);
    }
    removeRow(row);
}

RowPicture FolderModel::pictureOf(const QByteArray& jpeg, const ImageProcess* process)
{
    RowPicture picture;
    picture.jpeg = jpeg;
    if (jpeg.isEmpty() && process != nullptr && !process->m_listImages.isEmpty()) {
        const tagTImageInfo& first = process->m_listImages.first();
        picture.pageImage = first.strImagePath;
        picture.box = thumbnailBox(first.nWidth, first.nHeight);
    }
    return picture;
}

// ---------------------------------------------------------------- the folder shown

void FolderModel::ClearList()
{
    m_listFolders.clear();
    m_listFiles.clear();
    m_pageImages.showing(nullptr);
    clearRows();
}

void FolderModel::ClearAllFiles()
{
    // What changed outlives the run.
    commitRecords();
    for (const _tag_TScanileInfo& record : m_listFileInfo) {
        if (record.pProcess != nullptr)
            releaseDocument(record.pProcess);
    }
    clearRecords();
    forgetKeptFiles();
    clearRows();
}

void FolderModel::SetCurrentDir(const QString& dir, bool full)
{
    if (dir == m_strCurrentDir)
        return;
    m_strCurrentDir = dir;
    Refresh(full);
}

void FolderModel::openFolder(const QString& dir)
{
    m_strCurrentDir = dir;
    Refresh(false);
}

void FolderModel::GetUpFolder(const QString& dir)
{
    m_strUpFolder = parentFolder(dir);
}

int FolderModel::GetFolderInfo(const QString& dir, unsigned long& size)
{
    size = 0;
    int entries = 0;
    qint64 bytes = 0;
    RootFolder folder;
    if (!folder.open(g_strRootPath, dir) || !folder.countEntries(&entries, &bytes))
        return 0;
    size = static_cast<unsigned long>(bytes);
    return entries;
}

// ---------------------------------------------------------------- scan record log

bool FolderModel::OutputToLog(bool ok)
{
    _tag_TLogInfo record = EmptyLogInfo();
    if (ok) {
        record = m_logInfo;
        if (record.strName.isEmpty() || record.nPageCount == 0) {
            const bool folder = record.bFolder;
            const int files = record.nFileCount;
            record = EmptyLogInfo();
            record.bFolder = folder;
            record.nFileCount = files;
        }
    }
    // The name is kept as it is carried (its bytes); the viewer shows it readably.
    return AppendLogRecord(ScanLogPath(), record);
}

void FolderModel::ClearLogInfo()
{
    m_logInfo = EmptyLogInfo();
}

// ---------------------------------------------------------------- documents

ImageProcess* FolderModel::newDocument()
{
    ImageProcess* process = new ImageProcess(nullptr);
    emit documentMade(process);
    return process;
}

void FolderModel::releaseDocument(ImageProcess* process)
{
    if (process == nullptr)
        return;
    const qint64 bytes = m_pageImages.forget(process);
    QList<QThread*> running;
    for (QThread* job : process->findChildren<QThread*>()) {
        if (job->isRunning())
            running << job;
    }
    // Its page image files are deleted aside: a large one takes long to go.
    if (running.isEmpty()) {
        deletePageFilesAside(process->takePageFiles(bytes));
        delete process;
        return;
    }
    // An OCR job still works on the document: it goes when the last job has ended.
    for (QThread* job : running) {
        connect(job, &QThread::finished, process, [process, bytes]() {
            for (QThread* other : process->findChildren<QThread*>()) {
                if (other->isRunning())
                    return;
            }
            deletePageFilesAside(process->takePageFiles(bytes));
            process->deleteLater();
        });
    }
}

void FolderModel::forgetDocument(ImageProcess* process)
{
    for (_tag_TScanileInfo& listed : m_listFileInfo) {
        if (listed.pProcess == process)
            listed.pProcess = nullptr;
    }
    m_kept.forget(process);
}

void FolderModel::showPage(ImageProcess* process, int page)
{
    m_pageImages.showing(process);
    if (process != nullptr)
        process->showpage(page);
}

void FolderModel::givePageImagesUp(const QList<ImageProcess*>& going)
{
    for (ImageProcess* process : going) {
        // Its record stays: the row shows it, and the page images are made again when they are wanted.
        forgetDocument(process);
        releaseDocument(process);
    }
}

void FolderModel::trimPageImages()
{
    givePageImagesUp(m_pageImages.overBudget());
}

bool FolderModel::makeRoomFor(qint64 needed)
{
    // Page images handed over for deleting make room once they are gone: the conversion waits for them.
    const qint64 free = PageImageCache::freeSoon();
    if (free >= 0 && needed <= free)
        return true;
    const QList<ImageProcess*> going = m_pageImages.freeing(free < 0 ? needed : needed - free);
    givePageImagesUp(going);
    return !going.isEmpty();
}

void FolderModel::withDocument(const QString& path, DocumentStep then)
{
    const int index = GetScanFileIndex(path);
    if (index < 0 || m_listFileInfo.at(index).bFolder) {
        then(nullptr);
        return;
    }
    if (ImageProcess* process = m_listFileInfo.at(index).pProcess) {
        if (m_jobs.busy(process)) {
            // A save or a turn works on it: the request goes on once that has ended (it finds the document then).
            m_jobs.whenEnded(process, [this, path, then]() { withDocument(path, then); });
            beginWork(Work::Running);
            return;
        }
        then(process);
        return;
    }
    // Its page images were given up.
    if (!m_remakes.request(path, std::move(then), [this]() { return newDocument(); }))
        return;
    beginWork(Work::Loading);
}

void FolderModel::remakeEnded(const DocumentRemakes::End& end)
{
    // Its end is told before anything goes on: the requests may begin work of their own.
    emit workChanged();
    if (end.cancelled) {
        releaseDocument(end.process);
        return;
    }
    m_failed.note(end.path, end.process, end.opened);
    if (!end.opened)
        m_pRoomWatch->wake();
    QPointer<ImageProcess> ready;
    if (end.opened)
        ready = adoptRemade(end.process, end.path, end.process->GetPageNumber());
    else
        releaseDocument(end.process);
    // A request may wait on a message box of its own meanwhile: the document is followed by a guard.
    for (const DocumentStep& then : end.waiting)
        then(ready.data());
    trimPageImages();
}

ImageProcess* FolderModel::adoptRemade(ImageProcess* process, const QString& path, int pageCount)
{
    const int index = GetScanFileIndex(path);
    if (index >= 0 && !m_listFileInfo.at(index).bFolder) {
        _tag_TScanileInfo& record = m_listFileInfo[index];
        // Another run (an upload of the file) gave the record its document meanwhile: that one stands.
        if (record.pProcess != nullptr) {
            releaseDocument(process);
            return record.pProcess;
        }
        // Its row shows the file as it is now, and the document as this opening made it.
        const RowPicture picture = pictureOf(process->m_firstThumbnail, process);
        const FileFacts& facts = process->receivedFacts();
        record.pProcess = process;
        record.nPageCount = pageCount;
        record.nFileSize = hundredBytes(facts.size);
        record.strTime = modifiedTime(facts);
        process->GetImageSize(record.nColorType, record.nResolution);
        rememberRecord(record);
        m_pageImages.use(process);
        // A page an earlier opening could not draw may be there now: its row counts the pages the document holds.
        const int row = shownRowOf(path);
        if (row >= 0)
            emit rowChanged(row, record, picture);
        return process;
    }
    // Its row went meanwhile (another folder is shown): the document waits for the next listing of its folder
    // while its file stays as it opened it.
    if (!unchangedSinceOpened(process->receivedFacts(), factsOfPath(path))) {
        releaseDocument(process);
        return nullptr;
    }
    keepMade(process, path, pageCount);
    return process;
}

// ---------------------------------------------------------------- work under way

bool FolderModel::working() const
{
    return m_refreshing || !m_recognitions.isEmpty() || m_remakes.waiting() || m_jobs.underWay();
}

void FolderModel::beginWork(Work work)
{
    m_work = work;
    emit workChanged();
}

void FolderModel::endRefreshWork()
{
    if (!m_refreshing)
        return;
    m_refreshing = false;
    emit workChanged();
}

bool FolderModel::cancelWork()
{
    // The refresh's listing stops where it is; the runs it started end as the documents' own cancel lets them.
    if (m_listingCancelled)
        m_listingCancelled->store(true);
    m_refreshing = false;
    // An OCR job ends as its document's cancel lets it, unseen.
    m_recognitions.clear();
    // A document being made is given up: nothing waits for it any more, and its page images go when its run ends.
    const bool waited = m_remakes.cancelAll();
    // A save or a turn that runs cannot stop in the middle of a file: it ends, unseen; the requests that wait for it
    // are given up.
    m_jobs.cancel();
    emit workChanged();
    return waited;
}

// ---------------------------------------------------------------- saves, turns and OCR

void FolderModel::startJob(ImageProcess* process, Work shown, DocumentJobs::Work work, DocumentJobs::Ended ended)
{
    const auto end = [this, ended](bool result) {
        // Its end is told before it goes on: a message box may follow.
        emit workChanged();
        ended(result);
    };
    if (!m_jobs.start(process, std::move(work), end)) {
        ended(false);
        return;
    }
    beginWork(shown);
}

void FolderModel::saveAside(ImageProcess* process, const QString& target, const QString& suffix,
                            std::shared_ptr<const SaveFolder> folder, const QStringList& replaceable,
                            std::function<void(const SaveReport&)> then)
{
    // Its page images stay while it is saved; the report is read once the job's thread has ended.
    m_pageImages.setBusy(process, true);
    const auto report = std::make_shared<SaveReport>();
    // The files it is to write, named now, while no job works on it.
    const QStringList files = savedFiles(target, suffix, process->saveSource());
    startJob(
        process, Work::Saving,
        [process, target, suffix, folder, replaceable, report]() {
            return process->saveFile(target, suffix, folder.get(), &replaceable, report.get());
        },
        [this, process, target, suffix, files, then, report](bool saved) {
            m_pageImages.setBusy(process, false);
            trimPageImages();
            // A save that did not run at all wrote none of its files.
            if (!saved && report->complete())
                report->fail(files.isEmpty() ? QStringList{savedName(target, suffix)} : files, SaveFault::Other);
            then(*report);
        });
}

void FolderModel::turnPage(ImageProcess* process, int rotation, int page, std::function<bool()> wanted)
{
    // A copy of the page's record is turned with its image file on the job's thread; the document takes it back
    // here at the end, so that nothing reads it while it changes.
    const auto turned = std::make_shared<tagTImageInfo>(process->m_listImages.at(page));
    const QString before = turned->strImagePath;
    m_pageImages.setBusy(process, true);
    const auto turn = [turned, rotation]() { return ImageProcess::TurnPage(*turned, rotation); };
    startJob(process, Work::Running, turn,
             [this, process, document = QPointer<ImageProcess>(process), page, before, turned, wanted](bool ok) {
                 m_pageImages.setBusy(process, false);
                 if (ok && document && page < document->GetPageNumber() &&
                     document->m_listImages.at(page).strImagePath == before) {
                     // A document released meanwhile takes its turned page too, which then goes with it.
                     document->m_listImages[page] = *turned;
                     // The turned page is shown unless another page or file was asked for meanwhile.
                     const bool held = m_pageImages.holds(document.data());
                     if (held && wanted())
                         showPage(document, page);
                     else if (held)
                         m_pageImages.use(document);
                 }
                 trimPageImages();
             });
}

void FolderModel::recognise(ImageProcess* process, int mode, const QString& path, int page,
                            std::function<void(int)> ended)
{
    m_pageImages.use(process);
    SaveImageThread* job = process->runOCR(mode, path, page);
    if (job == nullptr) {
        // No such page: nothing runs, nothing is written.
        if (ended)
            ended(0);
        return;
    }
    // Under way until the document tells the job's end (after the views took it), or, when it tells none (a
    // cancel), until the job's thread has ended.
    const quint64 recognition = ++m_lastRecognition;
    m_recognitions.insert(recognition);
    const auto told = std::make_shared<QMetaObject::Connection>();
    const auto end = [this, recognition, told]() {
        disconnect(*told);
        if (m_recognitions.remove(recognition))
            emit workChanged();
    };
    *told = connect(process, &ImageProcess::OCREnd_sig, this, end);
    connect(job, &QThread::finished, this, end);
    beginWork(Work::Running);
    if (ended) {
        connect(job, &SaveImageThread::saveProgressReady, this,
                [ended](int, int, int outcome, QString) { ended(outcome); });
    }
    // Its page images stay while the job works on them; those kept are trimmed once it has gone.
    for (QThread* job : process->findChildren<QThread*>())
        connect(job, &QObject::destroyed, this, [this]() { trimPageImages(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- deletion

bool FolderModel::removeReceivedFile(const _tag_TScanileInfo& record, const RootFolder* in)
{
    // Only the file its document opened goes, through its folder's descriptor; a file that stays keeps its
    // record and row.
    // The file as its document, its upload or its record knew it (the store is not waited for).
    const FileRecord* recorded = m_records.peek(record.strFilePath);
    const auto received = m_receivedFacts.constFind(record.strFilePath);
    const FileFacts facts = record.pProcess != nullptr        ? record.pProcess->receivedFacts()
        : received != m_receivedFacts.constEnd()              ? received.value()
        : recorded != nullptr                                 ? recorded->facts
                                                              : FileFacts();
    RootFolder own;
    const RootFolder* folder = in;
    if (folder == nullptr) {
        own.open(g_strRootPath, folderOfPath(record.strFilePath));
        folder = &own;
    }
    if (!facts.known() || !folder->removeFile(nameOfPath(record.strFilePath), facts))
        return false;
    if (record.pProcess != nullptr) {
        forgetDocument(record.pProcess);
        releaseDocument(record.pProcess);
    }
    m_failed.forget(record.strFilePath);
    dropRecord(record.strFilePath);
    return true;
}

bool FolderModel::DeleteOneItem(int row)
{
    if (row < 0 || row >= m_rows.size())
        return false;
    const QString path = rowPath(row);
    const int index = GetScanFileIndex(path);
    if (index < 0)
        return false;
    const _tag_TScanileInfo record = m_listFileInfo.at(index);
    if (record.bFolder) {
        if (DeleteFolder(path) <= 0)
            return false;
    } else if (!m_listReceived.contains(path) || !removeReceivedFile(record)) {
        return false;
    }
    RemoveInfo(path);
    removeRow(row);
    return true;
}

int FolderModel::deleteChecked()
{
    // Each checked row is found again by its name as the rows before it go.
    int deleted = 0;
    for (const QString& name : checkedNames()) {
        for (int row = 0; row < m_rows.size(); ++row) {
            if (m_rows.at(row).checked && m_rows.at(row).name == name) {
                deleted += DeleteOneItem(row) ? 1 : 0;
                break;
            }
        }
    }
    return deleted;
}

int FolderModel::DeleteFolder(const QString& dir)
{
    RootFolder folder;
    return folder.open(g_strRootPath, dir) ? deleteFolder(folder) : 0;
}

int FolderModel::deleteFolder(const RootFolder& folder)
{
    // Entries are looked at and removed through the folder's descriptor; links are no entries.
    const QList<RootFolder::Entry> entries = folder.entries();
    if (entries.isEmpty())
        return m_listReceived.contains(folder.path()) && folder.removeSelf() ? 1 : 0;
    int count = 0;
    for (const RootFolder::Entry& entry : entries) {
        if (entry.folder) {
            RootFolder inner;
            if (inner.openIn(folder, entry.name))
                count += deleteFolder(inner);
            continue;
        }
        const _tag_TScanileInfo record = GetFileInfo(joinPath(folder.path(), entry.name));
        if (record.strFilePath.isEmpty() || record.bFolder || record.nFileSize <= 0 ||
            !m_listReceived.contains(record.strFilePath))
            continue;
        if (!removeReceivedFile(record, &folder))
            continue;
        RemoveInfo(record.strFilePath);
        ++count;
    }
    if (folder.removeSelf())
        ++count;
    return count;
}
