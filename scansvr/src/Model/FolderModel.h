// The state of the folder the browser shows, without a widget: its records, rows, failures and runs.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "Common/OpenCause.h"
#include "Common/RootFolder.h"
#include "Common/ScanLog.h"
#include "Document/SaveReport.h"
#include "Model/DocumentJobs.h"
#include "Model/DocumentRemakes.h"
#include "Model/FailedOpenings.h"
#include "Model/KeptDocuments.h"
#include "Model/PageImageCache.h"
#include "Model/ProcessingRuns.h"
#include "Model/RoomWatch.h"
#include "Records/ListedRecords.h"
#include "Records/RecordsStore.h"
#include "Model/ScanFileInfo.h"

class ImageProcess;
class SaveFolder;

// What a row's thumbnail shows: the folder picture, else the JPEG a record kept, else a page image file read into
// box; nothing when all are empty.
struct RowPicture {
    bool folder = false;
    QByteArray jpeg;
    QString pageImage;
    QSize box;
};

// The browser's model: the records of the folder shown (one per item, found by path), its rows in the order shown,
// the folders and files its last listing found, the files received in this run,
// the processing runs under way and their upload batches, the documents and page images it holds, the files whose
// opening failed (those refused for room tried again once their room is back) and the records kept across runs.
// Everything runs on the GUI thread but a refresh's listing and the looks at the room.
// A view follows it through its signals (rows, the page shown, the work under way); tests drive it without.
class FolderModel : public QObject {
    Q_OBJECT
public:
    // Kinds of work under way: a listing or a document being made (loading), a save, or other work.
    enum class Work { Loading, Saving, Running };

    explicit FolderModel(QObject* parent = nullptr);
    ~FolderModel() override;

    // --- Records ---
    // Copy of the first record of path, else the empty record.
    _tag_TScanileInfo GetFileInfo(const QString& path) const;
    // Whether a record of path with that folder flag exists.
    bool GetCurrentFile(const QString& path, bool folder) const;
    // Position of the first record of path, -1 when none.
    int GetScanFileIndex(const QString& path) const;
    // Removes the first record of path; the later ones move up. Its document is not touched.
    void RemoveInfo(const QString& path);
    // The text file of the last OCR of source's document; false when source has no record.
    bool setTextPath(const QString& source, const QString& textPath);
    // The records in the model's list, in order (nIndex: each one's place).
    QList<_tag_TScanileInfo> records() const;
    const QStringList& receivedPaths() const { return m_listReceived; }

    // --- Rows ---
    int rowCount() const { return m_rows.size(); }
    // Name (as the file system holds it) and path of row i; both empty when there is no such row.
    QString rowName(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row).name : QString(); }
    QString rowPath(int row) const;
    // The row that shows path; -1 when none does.
    int shownRowOf(const QString& path) const;
    // Whether a row shows path (found by name, without a search).
    bool isShown(const QString& path) const;
    // The current row (-1: none): the one the views select, whose item the commands act on. setCurrentRow makes row
    // (a row, or -1) the current one and tells the views (rowChosen) when it changed.
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    // The check marks of the rows: one mark a row, whichever view shows it. setChecked tells the views
    // (rowChecked) when a mark changed.
    bool isChecked(int row) const { return row >= 0 && row < m_rows.size() && m_rows.at(row).checked; }
    void setChecked(int row, bool on);
    void checkAll(bool on);
    int checkedCount() const;
    // The names of the checked rows, in row order.
    QStringList checkedNames() const;

    // --- The folder shown ---
    QString currentDir() const { return m_strCurrentDir; }
    QString upFolder() const { return m_strUpFolder; }
    // Shows dir (refreshing with full) when it is not the folder shown.
    void SetCurrentDir(const QString& dir, bool full);
    // Shows dir and refreshes, whatever was shown.
    void openFolder(const QString& dir);
    void GetUpFolder(const QString& dir);
    // Entries (not hidden, no links) of a folder beneath the root; size gets the bytes of the files among them.
    static int GetFolderInfo(const QString& dir, unsigned long& size);
    // Lists the folder shown again; returns at once. Without full, a file that is still as its document
    // opened it keeps that document and one whose opening failed waits for a change; full opens every file again.
    void Refresh(bool full);
    // Empties the rows and the folder lists (the records stay).
    void ClearList();
    // Closes and deletes every document, empties the records and the rows. What changed of the records kept across
    // runs is committed to their store first (and waited for).
    void ClearAllFiles();
    const QStringList& listedFiles() const { return m_listFiles; }
    // The path of the document whose page the page view shows; empty when none.
    QString shownPath() const;
    bool refreshDone() const { return m_bRefreshDone; }

    // --- Arriving files ---
    // Starts the work for a file (on a processing thread) or a folder (at once). upload: the file or folder was just
    // uploaded (else a listing found it); row: where a listed folder's row goes (an uploaded one's goes last).
    // True when the path was taken (a folder or a supported file).
    bool AddtoList(const QString& path, bool folder, bool upload, int row);
    // The FTP client ended its batch of uploads: its record is written once all its files have finished their runs.
    void endUploadBatch();
    // Batches of uploads ended so far.
    int endedBatches() const { return m_runs.batchesEnded(); }
    // Uploaded pages have their background removed while they are prepared (CheckJpegBw: they are turned black
    // and white).
    void setRemoveBackground(bool on) { m_removeBackground = on; }
    // Appends the collected record (ok) or a failure record to the scan record log.
    bool OutputToLog(bool ok);
    void ClearLogInfo();
    // Processing runs that have not reported yet (documents being made again among them), and saves and turns
    // under way.
    int pendingRuns() const { return m_runs.size() + m_remakes.size() + m_jobs.size(); }
    // Whether a failed opening of path is remembered (it is not opened again until it changes, or a passing
    // failure's pause is over).
    bool openingFailed(const QString& path) const { return m_failed.failed(path); }

    // --- Deletion ---
    // Deletes the item of a row, when it arrived in this run; true when it went (with its record and row).
    bool DeleteOneItem(int row);
    // Deletes the items of the checked rows that arrived in this run; the number of them that went.
    int deleteChecked();
    int DeleteFolder(const QString& dir);

    // --- Documents ---
    using DocumentStep = DocumentRemakes::Step;
    // Runs then with the document of the file record of path: at once when the record holds it; else once the
    // document has been made again from the file on a processing thread (its page images were given up), or once the
    // save or turn that works on it has ended, that work under way meanwhile. then gets null when there is no such
    // record or the file does not open, and does not run at all when the work is cancelled.
    void withDocument(const QString& path, DocumentStep then);
    // The document whose page the page view shows; null when none.
    ImageProcess* shownDocument() const { return m_pageImages.shown(); }
    // Puts page of process up in the page view (null: the view shows no document).
    void showPage(ImageProcess* process, int page);
    // Page images of documents not in use (not shown, not being saved or recognised) go, those used longest ago
    // first, until those the browser keeps fit the budget.
    void trimPageImages();
    // Saves process as target in the type suffix into folder (opened when the save began) on a thread of its own,
    // as work under way, replacing only the files replaceable names (those the user agreed to); then follows with
    // what it wrote and what not, and why: a job that did not run wrote none of its files.
    void saveAside(ImageProcess* process, const QString& target, const QString& suffix,
                   std::shared_ptr<const SaveFolder> folder, const QStringList& replaceable,
                   std::function<void(const SaveReport&)> then);
    // Turns page page of process (rotation 1 left, 2 right, 3 half) on a thread of its own, as work under way; the
    // page view then shows the turned page while wanted() holds.
    void turnPage(ImageProcess* process, int rotation, int page, std::function<bool()> wanted);
    // Recognises the text of a page of process into path (mode 0 text, else a searchable PDF), as work under way
    // until the document tells its end; ended (when given) follows the job's end, after the document's own handling
    // of it, with its outcome (1 it wrote path, 0 the page was blank or the job was cancelled before its work, -1 it
    // failed: the document has told so; 0 too when no job was started: the document has no such page).
    void recognise(ImageProcess* process, int mode, const QString& path, int page,
                   std::function<void(int)> ended = {});

    // --- Work under way ---
    // The work the model tells as under way (workChanged follows every change): a refresh until its listing has
    // ended and its files are done, OCR until the document tells its end, documents being made for requests, saves
    // and turns, and the requests waiting for them. Whether any is, and the kind of the one begun last.
    bool working() const;
    Work work() const { return m_work; }
    // Cancels the work under way, which the model tells no more: a refresh's listing stops, documents being made
    // are given up (true when one was waited for), the requests waiting for saves and turns are given up (those
    // that run end all the same, unseen).
    bool cancelWork();

    // --- For tests ---
    // Runs watch on the GUI thread after every step that a listing runs there (empty: nothing).
    void setGuiStepWatch(std::function<void()> watch) { m_guiStepWatch = std::move(watch); }
    // Runs hook on the thread of each save and turn before its work (empty: nothing).
    void setJobHook(std::function<void()> hook) { m_jobs.setBeforeWork(std::move(hook)); }

public slots:
    void CheckJpegBw(bool on);
    void OnImageProcessFinished(ImageProcess* process, QString path, bool ok, int pageCount);

signals:
    // The row of record is shown at `at`; the rows from there on move down one.
    void rowInserted(int at, const _tag_TScanileInfo& record, const RowPicture& picture);
    void rowRemoved(int at);
    // The row at `at` shows record anew with picture (its document was made again: its size, pages and first page).
    void rowChanged(int at, const _tag_TScanileInfo& record, const RowPicture& picture);
    void rowsCleared();
    // Rows go in as a batch (held true) until it ends (held false).
    void rowsHeld(bool held);
    // The row becomes the current one (-1: none is).
    void rowChosen(int row);
    // The check mark of a row changed.
    void rowChecked(int row, bool on);
    // A refresh began showing dir.
    void folderShown(const QString& dir);
    // A refresh's listing ended; up: the folder the up button leads to (empty: none).
    void listingEnded(const QString& up);
    // The page view shows nothing.
    void pageViewCleared();
    // A document was shown (its path and page count).
    void OpenFileEnd_sig(QString path, int pageCount);
    // A new document, before any of its work: its signals may be connected.
    void documentMade(ImageProcess* process);
    // The work under way changed (working, work).
    void workChanged();

private:
    // --- records and rows
    void appendRecord(const _tag_TScanileInfo& record);
    void clearRecords();
    // A new record for a finished run of path.
    _tag_TScanileInfo fileRecord(ImageProcess* process, const QString& path, int pageCount) const;
    // The row of record at row (or the end when fewer are there), with picture. The place.
    int insertRow(const _tag_TScanileInfo& record, int row, const RowPicture& picture);
    void removeRow(int row);
    // Every row goes.
    void clearRows();
    // A new folder record with its row at row.
    void addFolderRecord(const QString& path, int entries, qint64 bytes, int row);
    // Takes the row and record of a file shown already, so that a new arrival replaces them.
    void dropShownFile(const QString& path, ImageProcess* keep);
    // The thumbnail of a row from the JPEG of a record, else from the document's first page.
    static RowPicture pictureOf(const QByteArray& jpeg, const ImageProcess* process);

    // --- documents
    // A new document, told to the views.
    ImageProcess* newDocument();
    // Closes and deletes a document once no OCR job of it runs any more.
    void releaseDocument(ImageProcess* process);
    // Takes a document out of every record that holds it.
    void forgetDocument(ImageProcess* process);
    // The documents give up their page images (their records stay).
    void givePageImagesUp(const QList<ImageProcess*>& going);
    // Room for a conversion that needs `needed` bytes in the working folder: page images of documents not in use
    // go, those used longest ago first, only when giving them up makes the bytes fit its free space, and no more
    // of them than that takes. True when the bytes fit once the page images handed over for deleting are gone.
    bool makeRoomFor(qint64 needed);
    // The end of a run that made a document again: the requests go on with it.
    void remakeEnded(const DocumentRemakes::End& end);
    // A document made again joins its file's record, or, its row gone, the kept documents. The document that
    // stands for the file then (null when none does).
    ImageProcess* adoptRemade(ImageProcess* process, const QString& path, int pageCount);
    // Runs work on process on a thread of its own (DocumentJobs), as work under way of the kind shown; ended follows
    // with its result once its end is told.
    void startJob(ImageProcess* process, Work shown, DocumentJobs::Work work, DocumentJobs::Ended ended);

    // --- work under way
    // Tells work of that kind begun (held as under way already); tells the refresh's work ended.
    void beginWork(Work work);
    void endRefreshWork();

    // --- arriving files
    // Starts the processing run of a file (on its thread, once it has its turn): for an upload, or for a listing;
    // a retry of a passing failure waits after the others and shows no box. roomBack: a retry because the room its
    // refusal lacked came back, whose row a listing of another folder than the one shown takes.
    void startRun(const QString& path, bool upload, bool retry, bool roomBack = false);
    // A run ended without reporting (cancelled while it waited): counted as failed.
    void runEndedSilently(ImageProcess* process);
    // The end of a run for file (reported for path; empty when it ended without a report): its file's failure is
    // remembered (or forgotten when it opened); arrived: the file arrived by upload in this run.
    void noteRunEnd(ImageProcess* process, const QString& file, const QString& path, bool ok, bool arrived = false);
    // The ends of an upload's run and of a listing's run (taken out of m_runs).
    void endUploadRun(ImageProcess* process, const ProcessingRuns::End& run, const QString& path, bool ok,
                      int pageCount);
    void endListingRun(ImageProcess* process, const ProcessingRuns::End& run, const QString& path, bool ok,
                       int pageCount);
    // Writes the batch's record and shows its folder once it is complete.
    void checkBatch(int id);
    // path arrived by upload in this run, as process opened it.
    void noteReceived(const QString& path, const ImageProcess* process);
    // A file's record (in the list already) gets its row at the end, with its first page shown.
    void showFileRow(const _tag_TScanileInfo& record);
    // Counts a file of the refresh as done; the refresh's work ends with the last one.
    void countRefreshedFile();

    // --- refusals for room tried again once their room is back
    // The refusals for room whose files have neither a record nor a run under way: those a look at the room is for.
    QList<FailedOpenings::RoomWait> refusalsWaitingForRoom() const;
    bool roomTryWanted(const QString& path) const;
    // A look at the room ended: refusals whose files changed or went are forgotten, those the room holds are tried
    // again (quietly, one turn at a time after every other run).
    void roomFound(const RoomWatch::Found& found);
    // A try again of a look ended; once the last has, the next look comes at once when all opened and the room
    // may hold more.
    void roomTryEnded(bool opened);

    // --- documents and records kept for later listings
    // Records what a file's row shows while the file stays as its document opened it (with the thumbnail the
    // processing thread made).
    void rememberRecord(const _tag_TScanileInfo& record);
    // Keeps the record of a file leaving the view, and its document (if it has one) for the next listing of its
    // folder; an older document kept for the same path goes.
    void keepDocument(const _tag_TScanileInfo& record);
    // A document a run made of path (pageCount pages) while the file has no row: its record is remembered and the
    // document kept for the next listing of its folder.
    void keepMade(ImageProcess* process, const QString& path, int pageCount);
    // Drops every kept document, record and remembered failure.
    void forgetKeptFiles();
    // Every document of path but keep gives up its page images and its descriptor: the file was replaced or is gone.
    void letGoOf(const QString& path, ImageProcess* keep);
    // Kept documents and records whose files the listing found changed or gone (as they were kept: facts) let go.
    void letGoOfChanged(const QList<QPair<QString, FileFacts>>& changed);
    // The records of a listing's folder (read from the store aside, with its failures) are those the listing shows
    // from; the failures of the folder join those of this run, once a run. The folder's records are used now.
    void takeListedRecords(const QString& folder, const QHash<QByteArray, FileRecord>& records,
                           const QHash<QByteArray, KeptFailure>& failures);
    // The record of path while its file is the one it was made of (now: the file as it is), else null: a record of
    // another file goes, and one that did not know the file's change time takes it, in the store too.
    const FileRecord* recordedFile(const QString& path, const FileFacts& now);
    // Records what a file's row shows (a thumbnail left empty keeps the one recorded of the same file, here and in
    // the store), and hands what changed to the store.
    void putRecord(const QString& path, const FileFacts& facts, const _tag_TScanileInfo& info,
                   const QByteArray& thumbnail);
    void dropRecord(const QString& path);
    // Commits what changed to the store and waits for it (closing, SIGTERM): false when it stays pending.
    bool commitRecords();

    // --- refresh
    // What the row of the folder entry of parent shows: as stored (what its folders held when parent was listed
    // last) while the folder is unchanged, else counted now and handed to the store (when there is one).
    static FolderContent contentOf(const RootFolder& parent, const RootFolder::Entry& entry,
                                   const QHash<QByteArray, FolderContent>& stored, RecordsStore* store,
                                   const QString& path);
    // Runs fn on the GUI thread for a refresh's listing, and waits for it; false when the model is gone or a newer
    // refresh began.
    static bool guiStep(const QPointer<FolderModel>& model, const std::function<bool()>& stillCurrent,
                        const std::function<void()>& fn);
    // The refresh a listing is for: its number (a newer refresh's makes it stale) and its cancel, read on the
    // listing's thread.
    struct ListingId {
        int number = 0;
        std::shared_ptr<const std::atomic<bool>> cancelled;
    };
    // The listing of a refresh on its own thread.
    // store: the records' store, held while it reads (the model may go meanwhile); null for a full listing, which
    // shows nothing from records.
    static void listFolder(QPointer<FolderModel> model, ListingId listing, bool full, QString folder, QString root,
                           QList<QPair<QString, FileFacts>> kept, std::shared_ptr<RecordsStore> store);
    // The folder rows of a refresh's listing from `from` on, in one step of a few (contents: what each folder
    // holds). The folder it ended before.
    int listFolders(const QStringList& folders, const QList<FolderContent>& contents, int from, bool full);
    // The file steps of a refresh's listing from `from` on, in one step of a few; folders: the folder rows before
    // them. The file it ended before.
    int listFiles(const QStringList& files, const QList<FileFacts>& facts, int from, int folders, bool full);
    // One file step of a refresh's listing (see listFolder); facts: the file as the listing found it.
    void listFile(const QString& path, const FileFacts& facts, bool full, int row);
    // A file of the listing shown from its record (and its kept document, when one is kept): its row and
    // thumbnail, nothing opened.
    void showRecordedFile(const _tag_TScanileInfo& info, ImageProcess* process, const QByteArray& thumbnail, int row);
    // The final step of a refresh.
    void finishRefresh();

    // --- deletion
    // Deletes a received file from the disk (through the folder in, when given) and its record's document;
    // false when it stays.
    bool removeReceivedFile(const _tag_TScanileInfo& record, const RootFolder* in = nullptr);
    // DeleteFolder on an open folder.
    int deleteFolder(const RootFolder& folder);

    // The folder shown and its parent, the records of its items (and of uploads outside it), the paths received
    // in this run, and what the last listing found.
    QString m_strCurrentDir;
    QString m_strUpFolder;
    QList<_tag_TScanileInfo> m_listFileInfo;
    QHash<QString, QVector<int>> m_recordIndex;  // places of the records of each path in m_listFileInfo, in order
    QStringList m_listReceived;
    QHash<QString, FileFacts> m_receivedFacts;  // each file received in this run, as it was received
    QStringList m_listFolders;
    QStringList m_listFiles;
    // The rows in order (each one's name and check mark), how many rows show each name, and the current row.
    struct Row {
        QString name;
        bool checked = false;
    };
    QVector<Row> m_rows;
    QHash<QString, int> m_shownNames;
    int m_currentRow = -1;
    // What uploads get.
    bool m_removeBackground = false;
    bool m_bJpegBw = false;
    _tag_TLogInfo m_logInfo = EmptyLogInfo();
    // The refresh whose results the rows take: its cancel, whether its listing ended, whether its work is under way
    // (until its listing has ended and its files are done), the files of it done (guarded by processmutex), and the
    // working folder's room as its listing looked at it.
    int m_nRefreshId = 0;
    std::shared_ptr<std::atomic<bool>> m_listingCancelled;
    bool m_bRefreshDone = false;
    bool m_refreshing = false;
    int m_nFinishedCount = 0;
    qint64 m_listedFreeBytes = -1;
    std::function<void()> m_guiStepWatch;
    // The processing runs under way and the upload batches they belong to.
    ProcessingRuns m_runs;
    // Documents being made again from their files, and what waits for them.
    DocumentRemakes m_remakes{this, [this](const DocumentRemakes::End& end) { remakeEnded(end); }};
    // Saves and turns of documents, each on a thread of its own, and the requests that wait for them.
    DocumentJobs m_jobs{this};
    // The OCR jobs under way (by number; a cancel forgets them), the last numbered, and the kind of work begun last.
    QSet<quint64> m_recognitions;
    quint64 m_lastRecognition = 0;
    Work m_work = Work::Loading;
    // What each file of the folder listed last shows in its row, while the file stays as it was (the store keeps
    // them all), and the records this run put since.
    ListedRecords m_records;
    // Documents of files outside the view: a file still as its document opened it is shown from it, not opened
    // again.
    KeptDocuments m_kept{[this](ImageProcess* process) { releaseDocument(process); }};
    // Files whose opening failed: not opened again until they change, or tried again after a pause.
    FailedOpenings m_failed;
    // The refusals for room of every run the model starts (uploads, listings, tries again): one box a burst.
    std::shared_ptr<RoomRefusalBurst> m_roomRefusals = std::make_shared<RoomRefusalBurst>();
    // The looks at the room while refusals for room wait, the tries of the last look not ended yet, whether one of
    // them did not open, and whether the look chose its most.
    RoomWatch* m_pRoomWatch;
    int m_roomTries = 0;
    bool m_roomTryFailed = false;
    bool m_roomLookFull = false;
    // The page images of every document the model holds.
    PageImageCache m_pageImages;
    // The records and failures kept across runs: a listing reads its folder's, a change writes its own. The folders
    // whose failures this run took.
    std::shared_ptr<RecordsStore> m_store;
    QSet<QString> m_failuresTaken;
};
