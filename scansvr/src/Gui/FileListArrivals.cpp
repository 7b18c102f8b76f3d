// The browser's arriving files: their processing runs, the rows of what they opened, the documents kept for later listings and the records kept across runs.
#include "Gui/FileListWidget.h"

#include <sys/stat.h>

#include <algorithm>

#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMutexLocker>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/RootFolder.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "Common/WorkSpace.h"
#include "common/Clock.h"
#include "Document/FileIdentity.h"
#include "Document/ImageInfo.h"
#include "Document/ImageProcess.h"
#include "Document/ImageProcessThread.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileDialog.h"
#include "Gui/OCRText.h"
#include "Gui/PageImage.h"
#include "Gui/ProgressDlg.h"
#include "Gui/SaveDialog.h"
#include "Gui/ThumbnailFiller.h"
#include "Gui/FileListShared.h"

using namespace filelist;

// ---------------------------------------------------------------- arriving files

bool FileListWidget::AddtoList(const QString& path, bool folder, bool, bool upload, int row)
{
    logAdding(path, folder, upload);
    const QString suffix = QFileInfo(path).suffix().toUpper();
    if (!folder && !kUploadTypes.contains(suffix)) {
        OutputString(QStringLiteral("not support format %1").arg(suffix), 3);
        return false;
    }
    if (m_pTable->rowCount() == 0)
        ShowTableHeader();

    if (folder) {
        unsigned long bytes = 0;
        const int entries = GetFolderInfo(path, bytes);
        addFolderRecord(path, entries, static_cast<qint64>(bytes), upload ? m_pTable->rowCount() : row);
        m_pThumbList->scrollToBottom();
        return true;
    }
    startRun(path, upload, false);
    return true;
}

void FileListWidget::startRun(const QString& path, bool upload, bool retry)
{
    ImageProcess* process = newDocument();
    ImageProcessThread* thread = new ImageProcessThread(nullptr);
    thread->SetInfo(process, path, upload && m_bJpegBw, upload && m_bRemoveBackground);
    // The first page is shown at once unless the file arrived into a folder of the root.
    thread->m_bPreparePage = !upload || QFileInfo(path).absolutePath() == g_strRootPath;
    thread->m_bRetry = retry;
    if (upload) {
        process->setRoomRefusalBurst(m_roomRefusals);
        m_runs.startUpload(process, path);
        connect(thread, &ImageProcessThread::Finished_sig, this, &FileListWidget::OnImageProcessFinished);
    } else {
        m_runs.startListing(process, path, m_nRefreshId, retry);
        connect(thread, &ImageProcessThread::Finished_sig, this, &FileListWidget::OnRefreshFinished);
    }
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

void FileListWidget::addFolderRecord(const QString& path, int entries, qint64 bytes, int row)
{
    _tag_TScanileInfo record;
    record.strFilePath = path;
    record.strFormat = QStringLiteral("FOLDER");
    record.nIndex = m_listFileInfo.size();
    record.bFolder = true;
    record.nPageCount = entries;
    record.nFileSize = hundredBytes(bytes);
    appendRecord(record);
    // Its thumbnail takes the same place as its row.
    placeRow(record, row, newThumbnailItem(m_folderThumbnail, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
}

_tag_TScanileInfo FileListWidget::fileRecord(ImageProcess* process, const QString& path, int pageCount) const
{
    const FileFacts& facts = process->receivedFacts();
    _tag_TScanileInfo record;
    record.strFilePath = path;
    record.strFormat = QFileInfo(path).suffix().toUpper();
    record.strTextPath = QString();
    record.nPageCount = pageCount;
    record.bFolder = false;
    record.nIndex = m_listFileInfo.size();
    record.nFileSize = hundredBytes(facts.size);
    record.pProcess = process;
    record.strTime = modifiedTime(facts);
    process->GetImageSize(record.nColorType, record.nResolution);
    return record;
}

void FileListWidget::OnImageProcessFinished(ImageProcess* process, QString path, bool ok, int pageCount)
{
    if (process == nullptr || !m_runs.contains(process))
        return;
    const ProcessingRuns::End run = m_runs.end(process);
    if (run.upload)
        endUploadRun(process, run, path, ok, pageCount);
    else
        endListingRun(process, run, path, ok, pageCount);
}

void FileListWidget::endUploadRun(ImageProcess* process, const ProcessingRuns::End& run, const QString& path, bool ok,
                                  int pageCount)
{
    const int batchId = run.batch;
    // A refresh that listed the file while it was prepared takes it from this run.
    const bool forRefresh = run.refresh >= 0 && run.refresh == m_nRefreshId;
    noteRunEnd(process, run.path, path, ok && pageCount != 0);
    // The upload replaced the file: what the browser held of its earlier version goes now.
    if (!path.isEmpty()) {
        letGoOf(path, process);
        m_records.remove(path);
    }
    if (!ok || pageCount == 0) {
        // A failed file adds nothing to the batch's record; a refused one is recorded as a failure.
        if (process->wasRefused())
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
        record.nIndex = earlier;
        m_listFileInfo[earlier] = record;
    } else {
        appendRecord(record);
    }
    rememberRecord(record);
    m_pageImages.use(process);
    m_listReceived.append(path);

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
            folder.nIndex = m_listFileInfo.size();
            folder.bFolder = true;
            appendRecord(folder);
            m_listReceived.append(dir);
            if (m_strCurrentDir == g_strRootPath) {
                AddToTable(folder, m_pTable->rowCount());
                AddFolder(dir);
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

void FileListWidget::OnBatchEnded()
{
    checkBatch(m_runs.endBatch());
}

void FileListWidget::checkBatch(int id)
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

void FileListWidget::runEndedSilently(ImageProcess* process)
{
    OnImageProcessFinished(process, QString(), false, 0);
}

void FileListWidget::OnRefreshFinished(ImageProcess* process, QString path, bool ok, int pageCount)
{
    OnImageProcessFinished(process, path, ok, pageCount);
}

void FileListWidget::endListingRun(ImageProcess* process, const ProcessingRuns::End& run, const QString& path, bool ok,
                                   int pageCount)
{
    const bool current = run.refresh == m_nRefreshId;
    const bool opened = ok && pageCount != 0;
    noteRunEnd(process, run.path, path, opened);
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

void FileListWidget::showFileRow(const _tag_TScanileInfo& record)
{
    ImageProcess* process = record.pProcess;
    AddToTable(record, m_pTable->rowCount());
    const PageImageShare firstPage(firstPagePath(process), takePreparedPage(process));
    process->AddThumb();
    m_pageImages.showing(process);
    process->showpage(0);
    selectRow(m_pThumbList->count() - 1);
    emit OpenFileEnd_sig(record.strFilePath, record.nPageCount);
}

void FileListWidget::countRefreshedFile()
{
    int finished = 0;
    {
        QMutexLocker lock(&processmutex);
        finished = ++m_nFinishedCount;
    }
    if (finished >= m_listFiles.size())
        closeProgress();
}

// ---------------------------------------------------------------- kept documents

void FileListWidget::noteRunEnd(ImageProcess* process, const QString& file, const QString& path, bool ok)
{
    if (file.isEmpty() || (!path.isEmpty() && path != file))
        return;
    m_failed.note(file, process, ok);
}

void FileListWidget::rememberRecord(const _tag_TScanileInfo& record)
{
    ImageProcess* process = record.pProcess;
    if (record.bFolder || process == nullptr)
        return;
    m_records.put(record.strFilePath, process->receivedFacts(), record, process->m_firstThumbnail);
    process->m_firstThumbnail.clear();
}

void FileListWidget::keepDocument(const _tag_TScanileInfo& record)
{
    if (record.bFolder)
        return;
    ImageProcess* process = record.pProcess;
    // The record takes what changed since it was made (an OCR's text).
    if (process != nullptr)
        m_records.put(record.strFilePath, process->receivedFacts(), record, QByteArray());
    else if (const FileRecords::Record* known = m_records.peek(record.strFilePath))
        m_records.put(record.strFilePath, known->facts, record, QByteArray());
    m_kept.keep(record.strFilePath, process);
}

void FileListWidget::letGoOf(const QString& path, ImageProcess* keep)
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

void FileListWidget::letGoOfChanged(const QList<QPair<QString, FileFacts>>& changed)
{
    for (const QPair<QString, FileFacts>& file : changed)
        m_records.remove(file.first);
    m_kept.letGoOfChanged(changed);
}

ImageProcess* FileListWidget::newDocument()
{
    ImageProcess* process = new ImageProcess(nullptr);
    connect(process, &ImageProcess::SetImage_sig, m_pDisplayWidget, &DisplayImageWidget::SetImage);
    connect(process, &ImageProcess::AddImage_sig, this, &FileListWidget::AddImage);
    connect(process, &ImageProcess::OCREnd_sig, this, &FileListWidget::OnOCREnd);
    return process;
}

ImageProcess* FileListWidget::documentAtHand(const QString& path) const
{
    const int index = GetScanFileIndex(path);
    return index < 0 || m_listFileInfo.at(index).bFolder ? nullptr : m_listFileInfo.at(index).pProcess;
}

void FileListWidget::withDocument(const QString& path, DocumentStep then)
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
            holdProgress(GetString(kTextRunning));
            return;
        }
        then(process);
        return;
    }
    // Its page images were given up.
    if (!m_remakes.request(path, std::move(then), [this]() { return newDocument(); }))
        return;
    holdProgress(QStringLiteral("%1").arg(GetString(kTextLoading)));
}

void FileListWidget::remakeEnded(const DocumentRemakes::End& end)
{
    // The window the remakes held goes before anything goes on: the requests may open their own.
    closeKeptProgress();
    if (end.cancelled) {
        releaseDocument(end.process);
        return;
    }
    m_failed.note(end.path, end.process, end.opened);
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

ImageProcess* FileListWidget::adoptRemade(ImageProcess* process, const QString& path, int pageCount)
{
    const int index = GetScanFileIndex(path);
    if (index >= 0 && !m_listFileInfo.at(index).bFolder) {
        _tag_TScanileInfo& record = m_listFileInfo[index];
        // Another run (an upload of the file) gave the record its document meanwhile: that one stands.
        if (record.pProcess != nullptr) {
            releaseDocument(process);
            return record.pProcess;
        }
        // Its row shows the file as it is now.
        const FileFacts& facts = process->receivedFacts();
        record.pProcess = process;
        record.nPageCount = pageCount;
        record.nFileSize = hundredBytes(facts.size);
        record.strTime = modifiedTime(facts);
        process->GetImageSize(record.nColorType, record.nResolution);
        rememberRecord(record);
        m_pageImages.use(process);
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

void FileListWidget::keepMade(ImageProcess* process, const QString& path, int pageCount)
{
    const _tag_TScanileInfo record = fileRecord(process, path, pageCount);
    rememberRecord(record);
    m_pageImages.use(process);
    keepDocument(record);
}

void FileListWidget::forgetKeptFiles()
{
    m_kept.clear();
    m_failed.clear();
    m_records.clear();
}

void FileListWidget::forgetDocument(ImageProcess* process)
{
    for (_tag_TScanileInfo& listed : m_listFileInfo) {
        if (listed.pProcess == process)
            listed.pProcess = nullptr;
    }
    m_kept.forget(process);
}

// ---------------------------------------------------------------- records kept across runs

void FileListWidget::takeReadRecords()
{
    if (m_recordsTaken)
        return;
    m_recordsTaken = true;
    const KeptRecords& read = m_recordsRead.get();
    m_records.addOlder(read.records);
    m_failed.addOlder(read.failures);
    m_recordsRead = std::shared_future<KeptRecords>();
}

void FileListWidget::saveRecords()
{
    // Before the file's records are taken, a write would lose them; after the last write, the run ends.
    if (!m_recordsTaken || m_recordsClosed)
        return;
    if (m_recordsFile.saveWhenDue(m_records.changes() + m_failed.changes(),
                                  [this]() { return KeptRecords{m_records, m_failed.kept()}; }))
        m_pRecordsTimer->setInterval(static_cast<int>(
            qBound<qint64>(kRecordsCheckMs, m_recordsFile.lastWriteMs() * kRecordsWriteShare, 600000)));
}
