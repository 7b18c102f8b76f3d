// Browser of received files: the files and folders of one folder under the FTP root, as a table and as thumbnails.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include <functional>
#include <future>
#include <memory>

#include "Common/OpenCause.h"
#include "Common/RootFolder.h"
#include "Common/ScanLog.h"
#include "Gui/DocumentJobs.h"
#include "Gui/DocumentRemakes.h"
#include "Gui/FailedOpenings.h"
#include "Gui/FileRecords.h"
#include "Gui/KeptDocuments.h"
#include "Gui/PageImageCache.h"
#include "Gui/ProcessingRuns.h"
#include "Gui/RecordsFile.h"

class DisplayImageWidget;
class ImageProcess;
class RootFolder;
class ProgressDlg;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QTableWidget;
class QTimer;
class QToolButton;
class ThumbnailFiller;

class FileListWidget : public QWidget {
    Q_OBJECT
public:
    FileListWidget(DisplayImageWidget* view, QWidget* parent = nullptr);
    ~FileListWidget() override;

    // --- Records and views ---
    // Copy of the first record of path, else the empty record.
    _tag_TScanileInfo GetFileInfo(const QString& path) const;
    // Whether a record of path with that folder flag exists.
    bool GetCurrentFile(const QString& path, bool folder) const;
    // Position of the first record of path, -1 when none.
    int GetScanFileIndex(const QString& path) const;
    // Closes the document of path (its page images go), asking first when its pages were changed.
    bool CloseFile(const QString& path);
    // Opens the record's file into its document again and brings the record up to date.
    bool ShowScanFile(_tag_TScanileInfo& record);
    void AddToTable(const _tag_TScanileInfo& record, int row);
    void AddFolder(const QString& path);
    void ShowTableHeader();
    // Empties the views and the folder lists (the records stay).
    void ClearList();
    // Closes and deletes every document, empties the records and the views. The records of the files are written
    // to their file first (and waited for): they outlive the run.
    void ClearAllFiles();
    // Shows dir (refreshing with full) when it is not the folder shown.
    void SetCurrentDir(const QString& dir, bool full);
    void GetUpFolder(const QString& dir);
    // Entries (not hidden, no links) of a folder beneath the root; size gets the bytes of the files among them.
    static int GetFolderInfo(const QString& dir, unsigned long& size);
    // Opens the item of path: a folder (open: shows it), or a file's first page. A file whose page images were
    // given up is made again on a processing thread first, the progress window up meanwhile; it is shown then if
    // it is still the file last asked for and its row is still there.
    void CheckItem(int row, const QString& path, bool open);
    // true: the table, false: the thumbnails; the files' check marks follow.
    void ChangeDisplayMode(bool table);
    void CheckAll(bool on);
    // Checked items of the visible view.
    int GetCheckFiles() const;
    // Shows a page of the table's current row (else of path), once its document is at hand (as CheckItem).
    void ChangePage(const QString& path, int page);
    // Turns a page: rotation 1 left, 2 right, 3 half; once its document is at hand (as CheckItem), on a thread of
    // its own with the progress window up. The page view then shows the turned page, unless another page or file
    // was asked for meanwhile.
    void Rotate(const QString& path, int rotation, int page);
    // Opens the progress window (maximum 0: busy) unless one is open; clears the cancel flag.
    void CreateProcess(int maximum, const QString& label);

    // --- Arriving files ---
    // Starts the work for a file (on a processing thread) or a folder (at once).
    // True when the path was taken (a folder or a supported file).
    bool AddtoList(const QString& path, bool folder, bool, bool upload, int row);
    // The FTP client ended its batch (m_nBatchFileCount and m_bBatchEnded are set):
    // its record is written once all its files have finished their runs.
    void OnBatchEnded();

    // --- Scan record log ---
    // Appends the collected record (ok) or a failure record.
    bool OutputToLog(bool ok);
    void ClearLogInfo();

    // --- Saving and OCR ---
    // Saves the checked documents, each once it is at hand (one whose page images were given up is made again
    // first, on a processing thread), one after another on a thread of their own, with the progress window up.
    // Files already at the names the save writes are replaced only after the user's yes to one question (text 124);
    // with a no nothing is saved.
    // False when nothing is to be saved (nothing checked, no target chosen, a no); otherwise the save's end comes with
    // SaveEnd_sig, once the last document was saved (a cancel of the progress window stops a save of several files
    // between two files).
    bool SaveFile(const QString& current);
    // Recognises page page (from 0) of the current row's document (or of current), once it is at hand.
    void ExecuteOCR(const QString& current, int page);

    // --- Refresh and deletion ---
    // Lists the folder shown again; returns at once. Without full, a file that is still as its document
    // opened it keeps that document and one whose opening failed waits for a change; full opens every file again.
    void Refresh(bool full);
    // Deletes the checked items that arrived in this run.
    void DeleteItem();
    bool DeleteOneItem(int row);
    int DeleteFolder(const QString& dir);
    void RemoveInfo(const QString& path);

    // --- For the window and tests ---
    QString currentDir() const { return m_strCurrentDir; }
    QString upFolder() const { return m_strUpFolder; }
    QTableWidget* table() const { return m_pTable; }
    QListWidget* thumbnails() const { return m_pThumbList; }
    QToolButton* upButton() const { return m_pUpBtn; }
    QLabel* pathLabel() const { return m_pPathLabel; }
    ProgressDlg* progressDialog() const;
    const QList<_tag_TScanileInfo>& records() const { return m_listFileInfo; }
    const QStringList& receivedPaths() const { return m_listReceived; }
    const QStringList& listedFolders() const { return m_listFolders; }
    const QStringList& listedFiles() const { return m_listFiles; }
    bool refreshDone() const { return m_bRefreshDone; }
    bool tableMode() const { return m_bTableMode; }
    // Processing runs that have not reported yet (documents being made again among them), and saves and turns
    // under way.
    int pendingRuns() const
    {
        return m_runs.size() + m_remakes.size() + m_jobs.size();
    }
    // The document whose page the page view shows; null when none.
    ImageProcess* shownDocument() const { return m_pageImages.shown(); }
    // Whether a failed opening of path is remembered (it is not opened again until it changes, or a passing
    // failure's pause is over).
    bool openingFailed(const QString& path) const { return m_failed.failed(path); }
    // The context menu of the views (its entries: view, delete).
    QMenu* contextMenu() const { return m_pMenu; }
    // Runs watch on the GUI thread after every step that a listing runs there (empty: nothing).
    void setGuiStepWatch(std::function<void()> watch) { m_guiStepWatch = std::move(watch); }
    // Runs hook on the thread of each save and turn before its work (empty: nothing).
    void setJobHook(std::function<void()> hook) { m_jobs.setBeforeWork(std::move(hook)); }

    bool m_bRemoveBackground = false;  // remove the background of uploaded pages
    bool m_bJpegBw = false;            // turn uploaded JPEG pages black and white
    int m_nBatchFileCount = 0;         // files of the batch that ended
    bool m_bBatchEnded = false;        // the FTP client ended its batch

public slots:
    void AddImage(QVariant var);
    void CellClicked(int row, int column);
    void CellDoubleClicked(int row, int column);
    void ListItemClicked(QListWidgetItem* item);
    void ListItemDoubleClicked(QListWidgetItem* item);
    void OnCheck();
    void CustomMenuRequest(const QPoint& pos);
    void CustomMenuRequestList(const QPoint& pos);
    void OnUpBtn();
    void OnProgressCancel();
    void CheckJpegBw(bool on);
    void OnImageProcessFinished(ImageProcess* process, QString path, bool ok, int pageCount);
    void OnRefreshFinished(ImageProcess* process, QString path, bool ok, int pageCount);
    void OnOCREnd(QString source, QString textPath);
    void OnPressSave();
    void OnDelete();

signals:
    void OpenFileEnd_sig(QString path, int pageCount);
    void ChangePage_sig(int page);
    // The save SaveFile began has ended; saved: the last document written was saved.
    void SaveEnd_sig(bool saved);

private:
    // A page image file's thumbnail as it was read last time, while the file stays as it was then.
    struct ReadThumbnail {
        FileFacts facts;  // the file then
        QSize box;
        QImage image;
    };

    // The folder's entries and the bytes of its files, as a folder row shows them.
    struct FolderContent {
        int entries = 0;
        qint64 bytes = 0;
    };
    // Where a thumbnail's picture comes from: the JPEG of a record, else a page image file read into box.
    struct PictureSource {
        QByteArray jpeg;
        QString pageImage;
        QSize box;
    };

    // The thumbnail of a page image file in box when one is at hand (made with the page, or read before while the
    // file stays as it was); null otherwise. It reads nothing.
    QImage thumbnailOf(const QString& path, const QSize& box);
    // Keeps the thumbnail made of a page image file (as facts tell it was then) for thumbnailOf.
    void keepThumbnail(const QString& path, const FileFacts& facts, const QSize& box, const QImage& picture);
    // The picture of a thumbnail from the JPEG of a record, else from the document's first page.
    static PictureSource pictureOf(const QByteArray& jpeg, const ImageProcess* process);
    // Puts the picture of source up in item: at once when it is at hand, else when a worker has made it.
    void showPicture(QListWidgetItem* item, const PictureSource& source);
    // A thumbnail item of name with icon, not in the list yet.
    QListWidgetItem* newThumbnailItem(const QIcon& icon, const QString& name) const;
    // The row of record and its thumbnail item at the same place: row, or the end when fewer are there. The place.
    int placeRow(const _tag_TScanileInfo& record, int row, QListWidgetItem* item);
    // A new folder record with its row and thumbnail at row.
    void addFolderRecord(const QString& path, int entries, qint64 bytes, int row);
    // Counts the names of thumbnail items first..last as they come (by 1) or go (by -1).
    void countShownNames(int first, int last, int by);
    // Whether a row of the view shows path (found by the thumbnails' names, without a search).
    bool isShown(const QString& path) const;
    // Name and path of row i (the thumbnail's text, else the table's name cell).
    QString rowName(int row) const;
    QString rowPath(int row) const;
    // The row that shows path in the current view; -1 when none does.
    int shownRowOf(const QString& path) const;
    // Takes the row, thumbnail and record of a file shown already, so that a new arrival replaces them.
    void dropShownFile(const QString& path, ImageProcess* keep);
    // Current row of the visible view, -1 when none.
    int currentViewRow() const;
    // The row of the document the page view shows becomes the current one (none when it is not listed).
    void selectShownDocument();
    // The checked items' names of the visible view, in row order.
    QStringList checkedNames() const;
    // The table row and thumbnail of record index, as selected or made current.
    void selectRow(int row);
    // The record of the table's current row, else of path.
    _tag_TScanileInfo pageRecord(const QString& path) const;
    // A new record for a finished run of path.
    _tag_TScanileInfo fileRecord(ImageProcess* process, const QString& path, int pageCount) const;
    // Closes and deletes a document once no OCR job of it runs any more.
    void releaseDocument(ImageProcess* process);
    // Closes the progress window without counting it as a cancel; work under way that holds it (documents being
    // made for a request, saves and turns, requests waiting for them) keeps it up until it has ended.
    void closeProgress();
    // Opens the progress window (with label) for work that holds it; a window it opens itself closes at the work's
    // end (closeKeptProgress).
    void holdProgress(const QString& label);
    // Closes the window that work held up, once none holds it any more.
    void closeKeptProgress();
    // A run ended without reporting (cancelled while it waited): counted as failed.
    void runEndedSilently(ImageProcess* process);
    // Writes the batch's record and shows its folder once it is complete.
    void checkBatch(int id);
    // Deletes a received file from the disk (through the folder in, when given) and its record's document;
    // false when it stays.
    bool removeReceivedFile(const _tag_TScanileInfo& record, const RootFolder* in = nullptr);
    // DeleteFolder on an open folder.
    int deleteFolder(const RootFolder& folder);
    // The file dialog in save (one file) or folder mode with the save types; the chosen path and type.
    bool chooseSaveTarget(int mode, QString& path, QString& suffix);
    // Runs fn on the GUI thread for a refresh's listing, and waits for it; false when the browser is gone or a newer
    // refresh began.
    static bool guiStep(const QPointer<FileListWidget>& browser, const std::function<bool()>& stillCurrent,
                        const std::function<void()>& fn);
    // The listing of a refresh on its own thread.
    static void listFolder(QPointer<FileListWidget> browser, int refreshId, bool full, QString folder, QString root,
                           QList<QPair<QString, FileFacts>> kept, std::shared_future<KeptRecords> read);
    // The folder rows of a refresh's listing from `from` on, in one step of a few (contents: what each folder
    // holds). The folder it ended before.
    int listFolders(const QStringList& folders, const QList<FolderContent>& contents, int from, bool full);
    // The file steps of a refresh's listing from `from` on, in one step of a few; folders: the folder rows before
    // them. The file it ended before.
    int listFiles(const QStringList& files, const QList<FileFacts>& facts, int from, int folders, bool full);
    // The final step of a refresh.
    void finishRefresh();
    // One file step of a refresh's listing (see listFolder); facts: the file as the listing found it.
    void listFile(const QString& path, const FileFacts& facts, bool full, int row);
    // A file of the listing shown from its record (and its kept document, when one is kept): its row and
    // thumbnail, nothing opened.
    void showRecordedFile(const _tag_TScanileInfo& info, ImageProcess* process, const QByteArray& thumbnail, int row);
    // A file's record (in the list already) gets its row at the end, its thumbnail and its first page shown.
    void showFileRow(const _tag_TScanileInfo& record);
    // Counts a file of the refresh as done; the progress window closes with the last one.
    void countRefreshedFile();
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
    using DocumentStep = DocumentRemakes::Step;
    // Runs then with the document of the file record of path: at once when the record holds it; else once the
    // document has been made again from the file on a processing thread (m_remakes), with the progress window up
    // meanwhile, or once the run that makes it already has ended. then gets null when there is no such record or
    // the file does not open, and does not run at all when the making is cancelled.
    void withDocument(const QString& path, DocumentStep then);
    // The document the file record of path holds; null when none (or no such record).
    ImageProcess* documentAtHand(const QString& path) const;
    // The end of a run that made a document again: the requests go on with it.
    void remakeEnded(const DocumentRemakes::End& end);
    // A document made again joins its file's record, or, its row gone, the kept documents. The document that
    // stands for the file then (null when none does).
    ImageProcess* adoptRemade(ImageProcess* process, const QString& path, int pageCount);
    // The row showing path when path is still the file the user asked to see last; -1 otherwise. row: where it
    // was asked for.
    int wantedRow(const QString& path, int row) const;
    // A click's end: page 0 of the document of row's file in the page view, the row selected, the file's text in
    // the panel.
    void showClicked(int row, ImageProcess* process);
    // Runs work on process on a thread of its own (DocumentJobs), with the progress window (label) up; ended
    // follows on the GUI thread with its result, the window it opened closed.
    void startJob(ImageProcess* process, const QString& label, DocumentJobs::Work work, DocumentJobs::Ended ended);
    // Saves process as target in the type suffix on a thread of its own, replacing only the files replaceable names
    // (those the user agreed to); then follows with whether it was saved.
    void saveAside(ImageProcess* process, const QString& target, const QString& suffix, const QStringList& replaceable,
                   std::function<void(bool)> then);
    // The several-files save from files on (each a file and its target, in the type suffix, replacing only the files
    // replaceable names); result: that of the last save. It stops when the progress window was cancelled since it
    // began (cancels: the cancels then).
    void saveFiles(QList<QPair<QString, QString>> files, const QString& suffix, const QStringList& replaceable,
                   bool result, quint64 cancels);
    // Turns page page of process on a thread of its own (rotation as Rotate).
    void turnAside(ImageProcess* process, int rotation, int page);
    // Recognises the text of a page of process into path (mode 0 text, else a searchable PDF), with the progress
    // window.
    void recognise(ImageProcess* process, int mode, const QString& path, int page);
    // A new document whose signals reach the page view and the browser.
    ImageProcess* newDocument();
    // A thumbnail item of picture under name, at the end of the list; its picture may come later (m_pThumbFiller).
    QListWidgetItem* addThumbnailItem(const QImage& picture, const QString& name);
    // The documents give up their page images (their records stay).
    void givePageImagesUp(const QList<ImageProcess*>& going);
    // Page images of documents not in use (not shown, not being saved or recognised) go, those used longest ago
    // first, until those the browser keeps fit the budget.
    void trimPageImages();
    // Room for a conversion that needs `needed` bytes in the working folder: page images of documents not in use
    // go, those used longest ago first, only when giving them up makes the bytes fit its free space, and no more
    // of them than that takes. True when the bytes fit once the page images handed over for deleting are gone.
    bool makeRoomFor(qint64 needed);
    // Starts the processing run of a file (on its thread, once it has its turn): for an upload, or for a listing;
    // a retry of a passing failure waits after the others and shows no box.
    void startRun(const QString& path, bool upload, bool retry);
    // The end of a run for file (reported for path; empty when it ended without a report): its file's failure is
    // remembered (or forgotten when it opened).
    void noteRunEnd(ImageProcess* process, const QString& file, const QString& path, bool ok);
    // The ends of an upload's run and of a listing's run (taken out of m_runs).
    void endUploadRun(ImageProcess* process, const ProcessingRuns::End& run, const QString& path, bool ok,
                      int pageCount);
    void endListingRun(ImageProcess* process, const ProcessingRuns::End& run, const QString& path, bool ok,
                       int pageCount);
    // Takes a document out of every record that holds it.
    void forgetDocument(ImageProcess* process);
    // A record at the end of the list, and the list emptied, with the index by path.
    void appendRecord(const _tag_TScanileInfo& record);
    void clearRecords();
    // The records and failures of the records file (as read at the start) join those of this run, once; waits
    // for the reading when it has not ended.
    void takeReadRecords();
    // Hands the records and failures to the records file's writer when they changed since they were handed last, or
    // when a failed write is to be tried again (RecordsFile::saveWhenDue).
    void saveRecords();

    QString m_strCurrentDir;
    DisplayImageWidget* m_pDisplayWidget;
    QLabel* m_pPathLabel;
    QTableWidget* m_pTable;
    QListWidget* m_pThumbList;
    QToolButton* m_pUpBtn;
    QMenu* m_pMenu;
    int m_nCurrentRow = -1;
    QPointer<ProgressDlg> m_pProgressDlg;
    QList<_tag_TScanileInfo> m_listFileInfo;
    QHash<QString, QVector<int>> m_recordIndex;  // positions of the records of each path in m_listFileInfo, in order
    QStringList m_listReceived;
    bool m_bTableMode = true;
    QStringList m_listFolders;
    QStringList m_listFiles;
    bool m_bRefreshDone = false;
    QString m_strUpFolder;
    _tag_TLogInfo m_logInfo = EmptyLogInfo();
    int m_nFinishedCount = 0;  // guarded by processmutex
    int m_nOcrPage = 0;

    int m_nRefreshId = 0;                   // the refresh whose results the views take
    qint64 m_listedFreeBytes = -1;          // the working folder's room as the refresh's listing looked at it
    // The processing runs under way and the upload batches they belong to.
    ProcessingRuns m_runs;
    // Documents being made again from their files, and what waits for them.
    DocumentRemakes m_remakes{this, [this](const DocumentRemakes::End& end) { remakeEnded(end); }};
    // Saves and turns of documents, each on a thread of its own, and the requests that wait for them.
    DocumentJobs m_jobs{this};
    QPointer<ProgressDlg> m_keptProgress;  // the progress window that work under way holds up
    quint64 m_nCancels = 0;                // cancels of the progress window so far
    QString m_wantedPath;                    // the file the user asked to see last
    // What each listed file's row shows, while the file stays as it was.
    FileRecords m_records;
    // Documents of files outside the view: a file still as its document opened it is shown from it, not opened
    // again.
    KeptDocuments m_kept{[this](ImageProcess* process) { releaseDocument(process); }};
    // Files whose opening failed: not opened again until they change, or tried again after a pause.
    FailedOpenings m_failed;
    // The uploads' refusals for room: one box a burst.
    std::shared_ptr<RoomRefusalBurst> m_roomRefusals = std::make_shared<RoomRefusalBurst>();
    QHash<QString, ReadThumbnail> m_thumbnails;  // by page image file
    ThumbnailFiller* m_pThumbFiller;  // pictures of thumbnail items, made off the GUI thread
    // The page images of every document the browser holds.
    PageImageCache m_pageImages;
    // The records and failures kept across runs: read at the start, written when they changed and at closing.
    RecordsFile m_recordsFile;
    std::shared_future<KeptRecords> m_recordsRead;  // until the records have taken it
    bool m_recordsTaken = false;
    bool m_recordsClosed = false;  // written for the last time: the run ends
    QTimer* m_pRecordsTimer;
    std::function<void()> m_guiStepWatch;
    // Names of the thumbnail items, and how many items show each.
    QHash<QString, int> m_shownNames;
    // The icons of the rows and the picture of a folder's thumbnail, read once.
    QIcon m_iconFolder;
    QIcon m_iconImage;
    QIcon m_iconPdf;
    QIcon m_folderThumbnail;
};
