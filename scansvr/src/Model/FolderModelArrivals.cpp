// The model's arriving files: their processing runs, the rows of what they opened, the documents kept for later
// listings and the records kept across runs.
#include "Model/FolderModel.h"

#include <algorithm>

#include <QFileInfo>
#include <QMutexLocker>

#include "Common/Globals.h"
#include "Common/Utils.h"
#include "Document/FileIdentity.h"
#include "Document/ImageProcess.h"
#include "Document/ImageProcessThread.h"
#include "Model/FolderRules.h"

using namespace foldermodel;

// ---------------------------------------------------------------- arriving files

bool FolderModel::AddtoList(const QString& path, bool folder, bool upload, int row)
{
    logAdding(path, folder, upload);
    const QString suffix = QFileInfo(path).suffix().toUpper();
    if (!folder && !kUploadTypes.contains(suffix)) {
        OutputString(QStringLiteral("not support format %1").arg(suffix), 3);
        return false;
    }
    if (folder) {
        unsigned long bytes = 0;
        const int entries = GetFolderInfo(path, bytes);
        addFolderRecord(path, entries, static_cast<qint64>(bytes), upload ? m_rows.size() : row);
        return true;
    }
    startRun(path, upload, false);
    return true;
}

void FolderModel::CheckJpegBw(bool on)
{
    m_bJpegBw = on;
}

void FolderModel::startRun(const QString& path, bool upload, bool retry, bool roomBack)
{
    ImageProcess* process = newDocument();
    ImageProcessThread* thread = new ImageProcessThread(nullptr);
    thread->SetInfo(process, path, upload && m_bJpegBw, upload && m_removeBackground);
    // The first page is shown at once unless the file arrived into a folder of the root.
    thread->m_bPreparePage = !upload || QFileInfo(path).absolutePath() == g_strRootPath;
    thread->m_bRetry = retry;
    // Every run the receiver starts itself tells its refusals for room with the burst's one box.
    process->setRoomRefusalBurst(m_roomRefusals);
    if (upload)
        m_runs.startUpload(process, path);
    else {
        // A try of a file outside the folder shown gives no row unless a listing of its folder takes it.
        const bool shownFolder = !roomBack || QFileInfo(path).absolutePath() == m_strCurrentDir;
        m_runs.startListing(process, path, shownFolder ? m_nRefreshId : -1, retry, roomBack);
    }
    connect(thread, &ImageProcessThread::Finished_sig, this, &FolderModel::OnImageProcessFinished);
    // Queued after Finished_sig: a run that ended without reporting is counted all the same. Its document is
    // followed by a guard, not by its address: once the report has released it, a new run's document may
    // have taken that address.
    connect(thread, &QThread::finished, this, [this, document = QPointer<ImageProcess>(process)]() {
        if (document)
            runEndedSilently(document);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Waits for its turn in a queue, without a thread.
    thread->StartInTurn();
}

void FolderModel::OnImageProcessFinished(ImageProcess* process, QString path, bool ok, int pageCount)
{
    if (process == nullptr || !m_runs.contains(process))
        return;
    const ProcessingRuns::End run = m_runs.end(process);
    if (run.upload)
        endUploadRun(process, run, path, ok, pageCount);
    else
        endListingRun(process, run, path, ok, pageCount);
}

void FolderModel::runEndedSilently(ImageProcess* process)
{
    OnImageProcessFinished(process, QString(), false, 0);
}

void FolderModel::endUploadRun(ImageProcess* process, const ProcessingRuns::End& run, const QString& path, bool ok,
                               int pageCount)
{
    const int batchId = run.batch;
    // A refresh that listed the file while it was prepared takes it from this run.
    const bool forRefresh = run.refresh >= 0 && run.refresh == m_nRefreshId;
    noteRunEnd(process, run.path, path, ok && pageCount != 0, true);
    // The upload replaced the file: what the model held of its earlier version goes now.
    if (!path.isEmpty()) {
        letGoOf(path, process);
        dropRecord(path);
    }
    if (!ok || pageCount == 0) {
        // A failed file adds nothing to the batch's record; one whose failure shows a box is recorded as a failure.
        if (process->failureHasBox())
            OutputToLog(false);
        releaseDocument(process);
        if (forRefresh)
            countRefreshedFile();
        checkBatch(batchId);
        return;
    }

    // A file that a refresh listed while it arrived, or that arrived again under the same name, has a row
    // already: the upload's record and row replace it.
    if (QFileInfo(path).absolutePath() == g_strRootPath)
        dropShownFile(path, process);
    _tag_TScanileInfo record = fileRecord(process, path, pageCount);
    // A record of the earlier version (its row stays until the next refresh) now stands for the new one.
    const int earlier = GetScanFileIndex(path);
    if (earlier >= 0 && !m_listFileInfo.at(earlier).bFolder) {
        m_listFileInfo[earlier] = record;
    } else {
        appendRecord(record);
    }
    rememberRecord(record);
    m_pageImages.use(process);
    noteReceived(path, process);

    m_runs.collect(batchId, record, QFileInfo(path).fileName());
    ProcessingRuns::Batch& batch = m_runs.batch(batchId);
    _tag_TLogInfo& log = batch.info;

    const QString dir = QFileInfo(path).absolutePath();
    batch.lastDir = dir;
    if (dir == g_strRootPath) {
        log.bFolder = false;
        showFileRow(record);
    } else if (dir == m_strCurrentDir) {
        // Shown at the next refresh, or now when the refresh under way listed it.
        if (forRefresh && !isShown(path))
            showFileRow(record);
    } else if (!m_listFolders.contains(dir)) {
        if (GetScanFileIndex(dir) < 0) {
            _tag_TScanileInfo folder;
            folder.strFilePath = dir;
            folder.strFormat = QStringLiteral("FOLDER");
            folder.strTime = record.strTime;
            folder.bFolder = true;
            appendRecord(folder);
            m_listReceived.append(dir);
            if (m_strCurrentDir == g_strRootPath) {
                RowPicture picture;
                picture.folder = true;
                insertRow(folder, m_rows.size(), picture);
                m_listFolders.append(dir);
            }
        }
        log.bFolder = true;
        log.strName = dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1);
    }
    if (forRefresh)
        countRefreshedFile();
    trimPageImages();
    checkBatch(batchId);
}

void FolderModel::endUploadBatch()
{
    checkBatch(m_runs.endBatch());
}

void FolderModel::checkBatch(int id)
{
    ProcessingRuns::Batch batch;
    if (!m_runs.takeComplete(id, &batch))
        return;
    m_logInfo = batch.info;
    OutputToLog(true);
    if (!batch.lastDir.isEmpty())
        SetCurrentDir(batch.lastDir, false);
    ClearLogInfo();
}

void FolderModel::endListingRun(ImageProcess* process, const ProcessingRuns::End& run, const QString& path, bool ok,
                                int pageCount)
{
    // A file that arrived in this run but was refused then: once it opens it may be deleted, and in the root it
    // gets its row in the view shown, as an upload into the root does.
    const bool arrived = m_failed.arrived(run.path);
    const bool current = run.refresh == m_nRefreshId ||
        (arrived && QFileInfo(run.path).absolutePath() == g_strRootPath);
    const bool opened = ok && pageCount != 0;
    const quint64 noted = m_failed.changes();
    noteRunEnd(process, run.path, path, opened);
    // A try that could say nothing of its file (not reached beneath the root as it was) is not tried again by a
    // look: its next listing or upload opens it.
    if (run.roomBack && !opened && m_failed.changes() == noted)
        m_failed.forget(run.path);
    if (opened && arrived)
        noteReceived(path, process);
    if (run.roomBack)
        roomTryEnded(opened);
    if (!current) {
        // A run of an earlier refresh: another folder's file, not for this view. Its document waits for that
        // folder's next listing.
        if (opened) {
            keepMade(process, path, pageCount);
            trimPageImages();
        } else
            releaseDocument(process);
        return;
    }
    // An upload that finished during the refresh has given the file its row already.
    if (opened && !isShown(path)) {
        const _tag_TScanileInfo record = fileRecord(process, path, pageCount);
        appendRecord(record);
        rememberRecord(record);
        m_pageImages.use(process);
        showFileRow(record);
    } else {
        releaseDocument(process);
    }
    // The listing counted a try again as soon as it started it: it does not wait for its end.
    if (!run.retry)
        countRefreshedFile();
    trimPageImages();
}

void FolderModel::showFileRow(const _tag_TScanileInfo& record)
{
    ImageProcess* process = record.pProcess;
    // The first page the processing thread decoded serves the thumbnail and the page view.
    const PageImageShare firstPage(firstPagePath(process), takePreparedPage(process));
    const int row = insertRow(record, m_rows.size(), pictureOf(QByteArray(), process));
    showPage(process, 0);
    setCurrentRow(row);
    emit OpenFileEnd_sig(record.strFilePath, record.nPageCount);
}

void FolderModel::countRefreshedFile()
{
    int finished = 0;
    {
        QMutexLocker lock(&processmutex);
        finished = ++m_nFinishedCount;
    }
    if (finished >= m_listFiles.size())
        endRefreshWork();
}

void FolderModel::noteRunEnd(ImageProcess* process, const QString& file, const QString& path, bool ok, bool arrived)
{
    if (file.isEmpty() || (!path.isEmpty() && path != file))
        return;
    m_failed.note(file, process, ok, arrived);
    // A refusal for room waits for its room from now on.
    if (!ok)
        m_pRoomWatch->wake();
}

// ---------------------------------------------------------------- refusals for room

QList<FailedOpenings::RoomWait> FolderModel::refusalsWaitingForRoom() const
{
    QList<FailedOpenings::RoomWait> waiting = m_failed.waitingForRoom();
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [this](const FailedOpenings::RoomWait& file) { return !roomTryWanted(file.path); }),
                  waiting.end());
    return waiting;
}

bool FolderModel::roomTryWanted(const QString& path) const
{
    // Only files beneath the root are opened. A file with a record is shown from it (a listing does not open it
    // either); one with a run under way gets its row from that run.
    return path.startsWith(joinPath(g_strRootPath, QString())) && m_failed.waitsForRoom(path) &&
           m_runs.runningFor(path) == nullptr && m_records.peek(path) == nullptr && !GetCurrentFile(path, false);
}

void FolderModel::roomFound(const RoomWatch::Found& found)
{
    for (const QPair<QString, FileFacts>& file : found.changed) {
        // Another file under its name, or none: it is opened as any new file, at its upload or listing.
        if (m_failed.waitsForRoom(file.first) && m_failed.next(file.first, file.second) == FailedOpenings::Next::Open) {
            OutputString(QStringLiteral("%1: changed or gone since it was refused for room").arg(file.first), 3);
            m_failed.forget(file.first);
        }
    }
    int started = 0;
    for (const QPair<QString, FileFacts>& file : found.fit) {
        if (!roomTryWanted(file.first) ||
            m_failed.next(file.first, file.second, found.free) != FailedOpenings::Next::Retry)
            continue;
        startRun(file.first, false, true, true);
        ++started;
    }
    m_roomTries += started;
    m_roomTryFailed = false;
    m_roomLookFull = found.more;
}

void FolderModel::roomTryEnded(bool opened)
{
    if (m_roomTries <= 0)
        return;
    --m_roomTries;
    m_roomTryFailed = m_roomTryFailed || !opened;
    if (m_roomTries == 0 && m_roomLookFull && !m_roomTryFailed)
        m_pRoomWatch->lookNow();
}

// ---------------------------------------------------------------- kept documents

void FolderModel::rememberRecord(const _tag_TScanileInfo& record)
{
    ImageProcess* process = record.pProcess;
    if (record.bFolder || process == nullptr)
        return;
    putRecord(record.strFilePath, process->receivedFacts(), record, process->m_firstThumbnail);
    process->m_firstThumbnail.clear();
}

void FolderModel::keepDocument(const _tag_TScanileInfo& record)
{
    if (record.bFolder)
        return;
    ImageProcess* process = record.pProcess;
    // The record takes what changed since it was made (an OCR's text).
    if (process != nullptr)
        putRecord(record.strFilePath, process->receivedFacts(), record, QByteArray());
    else if (const FileRecord* known = m_records.peek(record.strFilePath))
        putRecord(record.strFilePath, known->facts, record, QByteArray());
    m_kept.keep(record.strFilePath, process);
}

void FolderModel::keepMade(ImageProcess* process, const QString& path, int pageCount)
{
    const _tag_TScanileInfo record = fileRecord(process, path, pageCount);
    rememberRecord(record);
    m_pageImages.use(process);
    keepDocument(record);
}

void FolderModel::letGoOf(const QString& path, ImageProcess* keep)
{
    for (int i : m_recordIndex.value(path)) {
        const _tag_TScanileInfo& listed = m_listFileInfo.at(i);
        if (!listed.bFolder && listed.pProcess != nullptr && listed.pProcess != keep) {
            ImageProcess* old = listed.pProcess;
            forgetDocument(old);
            releaseDocument(old);
        }
    }
    m_kept.letGoOf(path, keep);
}

void FolderModel::letGoOfChanged(const QList<QPair<QString, FileFacts>>& changed)
{
    for (const QPair<QString, FileFacts>& file : changed)
        dropRecord(file.first);
    m_kept.letGoOfChanged(changed);
}

void FolderModel::forgetKeptFiles()
{
    // What this run holds goes; what the store keeps stays for the next listings.
    m_kept.clear();
    m_failed.clear();
    m_records.clear();
    m_failuresTaken.clear();
}

// ---------------------------------------------------------------- records kept across runs

void FolderModel::takeListedRecords(const QString& folder, const QHash<QByteArray, FileRecord>& records,
                                    const QHash<QByteArray, KeptFailure>& failures)
{
    // The records of the folder shown replace those of the folder before: the store keeps them all.
    m_records.clear();
    for (auto record = records.constBegin(); record != records.constEnd(); ++record) {
        const QString path = joinPath(folder, fileNameText(record.key()));
        m_records.put(path, record->facts, record->info, record->thumbnail);
    }
    if (!m_failuresTaken.contains(folder)) {
        m_failuresTaken.insert(folder);
        QHash<QString, KeptFailure> older;
        for (auto failure = failures.constBegin(); failure != failures.constEnd(); ++failure)
            older.insert(joinPath(folder, fileNameText(failure.key())), failure.value());
        m_failed.addOlder(older);
        m_pRoomWatch->wake();
    }
    if (!records.isEmpty())
        m_store->touch(folder);
}

const FileRecord* FolderModel::recordedFile(const QString& path, const FileFacts& now)
{
    const quint64 changes = m_records.changes();
    const bool had = m_records.peek(path) != nullptr;
    const FileRecord* recorded = m_records.find(path, now);
    if (m_records.changes() != changes) {
        if (recorded != nullptr)
            m_store->putRecord(path, *recorded);
        else if (had)
            m_store->removeRecord(path);
    }
    return recorded;
}

void FolderModel::putRecord(const QString& path, const FileFacts& facts, const _tag_TScanileInfo& info,
                            const QByteArray& thumbnail)
{
    // A thumbnail left empty keeps the one recorded of the same file: here, and in the store.
    if (!m_records.put(path, facts, info, thumbnail))
        return;
    if (const FileRecord* put = m_records.peek(path))
        m_store->putRecord(path, *put);
}

void FolderModel::noteReceived(const QString& path, const ImageProcess* process)
{
    m_listReceived.append(path);
    m_receivedFacts.insert(path, process->receivedFacts());
}

void FolderModel::dropRecord(const QString& path)
{
    m_records.remove(path);
    m_store->removeRecord(path);
}

bool FolderModel::commitRecords()
{
    return m_store->flush();
}
