// Browser of received files: the files and folders of one folder under the FTP root, as a table and as thumbnails.
#pragma once

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <memory>

#include "Common/RootFolder.h"
#include "Model/FolderModel.h"

class DisplayImageWidget;
class ImageProcess;
class ProgressDlg;
class PathLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QTableWidget;
class QToolButton;
class SaveFolder;
class ThumbnailFiller;

// The view of a FolderModel: its rows as a table and as thumbnails (one current row, one set of check marks: the
// model's), the page view of the file chosen, the progress window of its long work, and what the user asks of them
// (clicks, menus, checks, saves, OCR, deletion).
class FileListWidget : public QWidget {
    Q_OBJECT
public:
    // model: the folder shown, which outlives the view (the window owns both).
    FileListWidget(FolderModel* model, DisplayImageWidget* view, QWidget* parent = nullptr);
    ~FileListWidget() override;

    FolderModel* model() const { return m_model; }

    // --- Rows ---
    void AddToTable(const _tag_TScanileInfo& record, int row);
    void ShowTableHeader();
    // The model's records and rows go, then the table's columns (the window closes).
    void ClearAllFiles();
    // Opens the item of path: a folder (open: shows it), or a file's first page. A file whose page images were
    // given up is made again on a processing thread first, the progress window up meanwhile; it is shown then if
    // it is still the file last asked for and its row is still there.
    void CheckItem(int row, const QString& path, bool open);
    // true: the table, false: the thumbnails.
    void ChangeDisplayMode(bool table);
    void CheckAll(bool on);
    // Checked items.
    int GetCheckFiles() const;
    // Shows a page of the table's current row (else of path), once its document is at hand (as CheckItem).
    void ChangePage(const QString& path, int page);
    // Turns a page: rotation 1 left, 2 right, 3 half; once its document is at hand (as CheckItem), on a thread of
    // its own with the progress window up. The page view then shows the turned page, unless another page or file
    // was asked for meanwhile.
    void Rotate(const QString& path, int rotation, int page);
    // Opens the progress window (maximum 0: busy) unless one is open; clears the cancel flag.
    void CreateProcess(int maximum, const QString& label);

    // --- Saving, OCR and deletion ---
    // Saves the checked documents, each once it is at hand (one whose page images were given up is made again
    // first, on a processing thread), one after another on a thread of their own, with the progress window up.
    // Each document gets files of its own (distinctTargets): none replaces another of the same save. Files already
    // on disk at the names the save writes are replaced only after the user's yes to one question (text 124); with
    // a no nothing is saved.
    // False when nothing is to be saved (nothing checked, only folders, no target chosen, a no); otherwise the save's end comes with
    // SaveEnd_sig, once the last document was saved (a cancel of the progress window stops a save of several files
    // between two files), after one box naming the files not written and why (text 125), when there are any.
    bool SaveFile(const QString& current);
    // Recognises page page (from 0) of the current row's document (or of current), once it is at hand.
    void ExecuteOCR(const QString& current, int page);
    // Deletes the checked items that arrived in this run.
    void DeleteItem();

    // --- For the window and tests ---
    QTableWidget* table() const { return m_pTable; }
    QListWidget* thumbnails() const { return m_pThumbList; }
    QToolButton* upButton() const { return m_pUpBtn; }
    PathLabel* pathLabel() const { return m_pPathLabel; }
    ProgressDlg* progressDialog() const;
    bool tableMode() const { return m_bTableMode; }
    // The context menu of the views (its entries: view, delete).
    QMenu* contextMenu() const { return m_pMenu; }

public slots:
    void CellClicked(int row, int column);
    void CellDoubleClicked(int row, int column);
    void ListItemClicked(QListWidgetItem* item);
    void ListItemDoubleClicked(QListWidgetItem* item);
    void OnCheck();
    void CustomMenuRequest(const QPoint& pos);
    void CustomMenuRequestList(const QPoint& pos);
    void OnUpBtn();
    void OnProgressCancel();
    void OnOCREnd(QString source, QString textPath);
    // Saves the recognised text of the current row's document (copied when recognised already, else recognised
    // again), or a searchable PDF of its page, where the save dialog says; anything in the way there is replaced
    // only after a yes. A box then tells how it ended: "保存成功！", or the file not written and why (a failed
    // recognition is told by the document).
    void OnPressSave();
    void OnDelete();

signals:
    void OpenFileEnd_sig(QString path, int pageCount);
    void ChangePage_sig(int page);
    // The save SaveFile began has ended; saved: every file of it was written (none failed, no cancel left any).
    void SaveEnd_sig(bool saved);

private:
    // A page image file's thumbnail as it was read last time, while the file stays as it was then.
    struct ReadThumbnail {
        FileFacts facts;  // the file then
        QSize box;
        QImage image;
    };

    // The widths of the table's columns: the name column takes what the others leave.
    void fitColumns();
    // The model's rows as they come and go.
    void insertRow(int at, const _tag_TScanileInfo& record, const RowPicture& picture);
    void removeRow(int at);
    // The check mark of a row in both views.
    void showCheck(int row, bool on);
    // The row's size and page count as record has them, and its thumbnail's picture (its check mark, name and
    // type stay).
    void changeRow(int at, const _tag_TScanileInfo& record, const RowPicture& picture);
    void clearRows();
    void holdRows(bool held);
    // The page view shows nothing.
    void clearPageView();
    // The signals of a new document reach the page view and the browser.
    void connectDocument(ImageProcess* process);
    // The thumbnail of a page image file in box when one is at hand (made with the page, or read before while the
    // file stays as it was); null otherwise. It reads nothing.
    QImage thumbnailOf(const QString& path, const QSize& box);
    // Keeps the thumbnail made of a page image file (as facts tell it was then) for thumbnailOf.
    void keepThumbnail(const QString& path, const FileFacts& facts, const QSize& box, const QImage& picture);
    // Puts picture up in item: at once when it is at hand, else when a worker has made it.
    void showPicture(QListWidgetItem* item, const RowPicture& picture);
    // A thumbnail item of name with icon, not in the list yet.
    QListWidgetItem* newThumbnailItem(const QIcon& icon, const QString& name) const;
    // The row of the document the page view shows becomes the current one (none when it is not listed).
    void selectShownDocument();
    // The table row and the thumbnail of row as selected and current (none: nothing changes).
    void selectRow(int row);
    // A click (open: a double click) on row in either view: it becomes the current row and its item opens.
    void clickRow(int row, bool open);
    // What the progress window says for the model's work.
    static QString labelOf(FolderModel::Work work);
    // The record of the table's current row, else of path.
    _tag_TScanileInfo pageRecord(const QString& path) const;
    // The row showing path when path is still the file the user asked to see last; -1 otherwise. row: where it
    // was asked for.
    int wantedRow(const QString& path, int row) const;
    // A click's end: page 0 of the document of row's file in the page view, the row selected, the file's text in
    // the panel.
    void showClicked(int row, ImageProcess* process);
    // Closes the progress window without counting it as a cancel; the model's work under way keeps it up until that
    // has ended.
    void closeProgress();
    // The progress window follows the model's work under way: it opens (labelled for the work begun) when work
    // begins with none open, and a window that work opened or kept up closes once no work is under way.
    void followWork();
    // The file dialog in save (one file) or folder mode with the save types; the chosen path and type.
    bool chooseSaveTarget(int mode, QString& path, QString& suffix);
    // A document of a save: its file (a row's path), the path it is saved under and the files that writes.
    struct PendingSave {
        QString path;
        QString target;
        QStringList files;
    };
    // The save from files on, in the type suffix, into folder (opened as the save began), replacing only the files
    // replaceable names; report: what the save did so far. It stops when the progress window was cancelled since it
    // began (cancels: the cancels then).
    void saveFiles(QList<PendingSave> files, const QString& suffix, const std::shared_ptr<const SaveFolder>& folder,
                   const QStringList& replaceable, SaveReport report, quint64 cancels);
    // The end of a save: the box naming the files not written (when any), then SaveEnd_sig; cancelled: a cancel left
    // files of the save unwritten.
    void endSave(const SaveReport& report, bool cancelled);
    // Puts the OCR output made at target in folder (replacing only the files replaceable names); a box tells the
    // user how it ended.
    void placeOcrOutput(const QString& made, const QString& target, const SaveFolder& folder,
                        const QStringList& replaceable);

    FolderModel* m_model;
    DisplayImageWidget* m_pDisplayWidget;
    PathLabel* m_pPathLabel;
    QTableWidget* m_pTable;
    QListWidget* m_pThumbList;
    QToolButton* m_pUpBtn;
    QMenu* m_pMenu;
    ThumbnailFiller* m_pThumbFiller;  // pictures of thumbnail items, made off the GUI thread
    bool m_bTableMode = true;
    int m_nOcrPage = 0;
    QString m_wantedPath;  // the item the user asked to see last (a file, or a folder a click emptied the view for)
    QPointer<ProgressDlg> m_pProgressDlg;
    QPointer<ProgressDlg> m_keptProgress;  // the progress window that the model's work keeps up
    quint64 m_nCancels = 0;                // cancels of the progress window so far
    QHash<QString, ReadThumbnail> m_thumbnails;  // by page image file
    // The icons of the rows and the picture of a folder's thumbnail, read once.
    QIcon m_iconFolder;
    QIcon m_iconImage;
    QIcon m_iconPdf;
    QIcon m_folderThumbnail;
};
