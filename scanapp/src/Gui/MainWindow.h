// MainWindow: the scanner application's window: device, scans, the page list and its edits, push scans.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/Device/Scanner.h"
#include "Common/Device/SimpleScannerInfo.h"
#include "Common/ImageInfo.h"
#include "Common/ScanParams.h"
#include "Common/ScanTypes.h"
#include "Gui/PushSetting.h"
#include "widgets/WindowDrag.h"

class EdgeEraseDlg;
class ProgressWidget;
class PushMonitor;
class PushSettingDlg;
class QImage;
class QItemSelection;
class QStandardItemModel;
class QThread;
class ResizeHandler;
class SaveImgWidget;
class ScanLogWidget;
class SelectScanner;
class SettingWidget;
class Ui_MainWindow;
namespace kovrel {
class ProgramWatch;
}

// What a push job with fast save hands to the save job at its end: the pages and where to put them.
struct PushSaveRequest {
    kovrel::Format format = kovrel::Format(0);
    QString directory;
    QString fileName;
    int quality = 90;
    bool autoOpen = true;
    bool merge = false;
    bool autoDelete = false;
    bool pushSave = true;
    QList<kovrel::ImageInfo> pages;
};

// The one window of the program, made by main and kept until the process ends; closing
// only hides it. Everything here runs on the GUI thread except where a comment names
// another: scans and page edits run on the process-wide pool, one consumer thread per
// job hands the finished pages over in order.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    enum MainWindowStatus {
        Editable = 1,     // pages exist and something is selected
        Clipping = 2,     // the edge-whitening selection is open on the preview
        Empty = 3,        // no pages
        NoSelection = 4,  // pages exist, nothing selected
    };

    // Receives the save request of a finished push job with fast save; by default the save dialog's
    // save job (saveImg with the push mark).
    using PushSaver = std::function<void(const PushSaveRequest&)>;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setWindowStatus(MainWindowStatus status);
    MainWindowStatus getWindowStatus() const { return m_windowStatus; }
    void updatePageCtrlBtn();

    // Deletes every page file and removes all rows.
    void cleanImgs();
    // Every page file and the private page folder (at exit, also on SIGTERM).
    void removePageFiles();

    void dbusClient();
    void restoreDevice();
    void saveTemplate(const QVector<kovrel::ScanTemplate>& templates);
    void startMonitor();
    // Ends the two monitor threads (tests; the program keeps them for its whole life).
    void stopMonitors();

    // The scan road's entry for a device (the push intake's too); false when refused.
    bool onExecScan(std::shared_ptr<kovrel::Scanner> dev, kovrel::ScanParams params);

    // Replaces the receiver of push save requests; an empty one restores the save dialog's.
    void setPushSaver(PushSaver saver);

    // Objects the window owns, for the program's tests.
    Ui_MainWindow* form() const { return m_ui; }
    QStandardItemModel* imgModel() const { return m_imgModel; }
    SettingWidget* settingWidget() const { return m_settingWidget; }
    SaveImgWidget* saveImgWidget() const { return m_saveImgWidget; }
    PushSettingDlg* pushSettingDlg() const { return m_pushSettingDlg; }
    SelectScanner* selectScanner() const { return m_selectScanner; }
    ScanLogWidget* scanLogWidget() const { return m_scanLogWidget; }
    ProgressWidget* progressWidget() const { return m_progressWidget; }
    EdgeEraseDlg* edgeEraseDlg() const { return m_edgeEraseDlg; }
    std::shared_ptr<kovrel::Scanner> currentDevice() const { return m_curDev; }
    std::shared_ptr<kovrel::Scanner> pushDevice() const { return m_pushDev; }
    kovrel::ScanStatus scanStatus() const { return m_scanStatus.load(); }
    // Why the last scan request was refused (Done when it was not).
    kovrel::ScanStatus lastRefusal() const { return m_lastRefusal; }
    int zoomFactor() const { return m_zoomFactor; }
    const QString& pageFolder() const { return m_pageFolder; }
    // Whether a job has not completed yet (its consumer still runs).
    bool isScanRunning() const { return m_consumers.load() > 0; }
    // Whether page edits are still computing.
    bool hasPendingEdits() const { return !m_editQueues.empty(); }

signals:
    void execScan(kovrel::ScanParams params);
    void startScan(std::shared_ptr<kovrel::Scanner> dev, std::shared_ptr<kovrel::ScanParams> params);
    void scanFinished(kovrel::ScanStatus status, std::shared_ptr<kovrel::ScanParams> params);
    void scanCompleted(kovrel::ScanStatus status, unsigned int pages, std::shared_ptr<kovrel::ScanParams> params);
    void pausePushMonitorSig();
    void resumePushMonitorSig();

public slots:
    void onScanBtnClicked();
    void onExecScan(kovrel::ScanParams params);
    void onStartScan(std::shared_ptr<kovrel::Scanner> dev, std::shared_ptr<kovrel::ScanParams> params);
    void onReceivedOneImage(std::shared_ptr<kovrel::ScanParams> params, std::shared_ptr<kovrel::ImageInfo> info,
                            std::shared_ptr<QByteArray> data, bool lastImage);
    void execFunc(std::function<void()> func);
    void onScanFinished(kovrel::ScanStatus status, std::shared_ptr<kovrel::ScanParams> params);
    void onScanCompleted(kovrel::ScanStatus status, unsigned int pages, std::shared_ptr<kovrel::ScanParams> params);
    void onAbortScan();

    void onDeviceSelected(const kovrel::SimpleScannerInfo& info);
    void onDeviceChanged(const kovrel::SimpleScannerInfo& info);
    void showNewScanAppSlot(unsigned int cType, unsigned int platform, QString devName, QString ipAddr,
                            unsigned int vid, unsigned int pid);
    void onDevsBtnClicked();

    void onTemplateBoxCurrentIndexChanged(int index);
    void onTemplateUpdate(int index, kovrel::TempModType type);

    void pushScanSlot(kovrel::SimpleScannerInfo info, QByteArray command);
    void onPushSettingChanged(std::shared_ptr<PushSetting> setting);

    void onInsertBtnClicked();
    void onSaveBtnClicked();
    void onLogBtnClicked();
    void onSettingBtnClicked();
    void onPustSettingBtnClicked();

    void onRotateBtnClicked();
    void onContraRotateBtnClicked();
    void onRotateAllMenuTriggered(const QModelIndex& index);
    void onWhitenBtnClicked();
    void onPreviewClipAccepted(QRect area);
    void onPreviewClipCancel();
    void onRecoveryBtnClicked();
    void onDeleteBtnClicked();
    void onListRowDelBtnClicked(const QModelIndex& index);
    void onListRowEditBtnClicked(const QModelIndex& index);
    void onCleanBtnClicked();

    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onLeftListIndexChanged(const QModelIndex& current, const QModelIndex& previous);
    void onListRowInserted(const QModelIndex& parent, int first, int last);
    void onListRowDeleted(const QModelIndex& parent, int first, int last);
    void onLeftListRowCountChanged(int rows);
    void onFirstBtnClicked();
    void onPreviousBtnClicked();
    void onNextBtnClicked();
    void onLastBtnClicked();

    void onZoomFactorChange(int percent);
    void onZoomInBtnClicked();
    void onZoomOutBtnClicked();
    void onZoomFitBtnClicked();
    void onLeftIndicatorToggled(bool checked);

    void onMinimizeBtnClicked();
    void onMaxmizeBtnToggled(bool checked);
    void onCloseWindowBtnClicked();
    void onHelpBtnClicked();
    void onAboutBtnClicked();

    void enableBorderRadius();
    void disableBorderRadius();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initUI();
    void initConnection();
    void registerTypes();

    void showStatusMessage(kovrel::ScanStatus status);
    void errorHandling(kovrel::ScanStatus status);
    void consumePages(std::shared_ptr<kovrel::Scanner> dev, std::shared_ptr<kovrel::ScanParams> params);
    void insertPage(const kovrel::ImageInfo& info, const QImage& thumbnail);
    QString newPageFilePath();
    void connectDriver(const std::shared_ptr<kovrel::Scanner>& dev);
    // A page from the driver's thread: waits until post-processing has room for it, then hands it
    // to onReceivedOneImage on the GUI thread and waits until the window has queued it.
    void receivePage(std::shared_ptr<kovrel::ScanParams> params, std::shared_ptr<kovrel::ImageInfo> info,
                     std::shared_ptr<QByteArray> data, bool lastImage);
    void waitForProcessingRoom();
    static std::shared_ptr<kovrel::Scanner> makeScanner(const kovrel::SimpleScannerInfo& info);

    void loadTemplates();
    void restoreTemplateIndex();
    QString templateEntryText(const QString& name) const;
    QString templateKey(const char* what) const;

    // One edit the user asked for: computed on the pool from the page's record as it is when the
    // edit's turn comes (a turn, a whitening), or run on the GUI thread then (a recovery).
    struct PageEdit {
        std::function<std::pair<kovrel::ImageInfo, QImage>(const kovrel::ImageInfo&)> compute;
        std::function<void(const QPersistentModelIndex&)> onGui;
    };
    // The edits of one page, run one after the other in the order they were asked for.
    struct EditQueue {
        QPersistentModelIndex row;
        bool computing = false;
        std::deque<PageEdit> waiting;
    };

    // Queues a turn of each page; false when the current row is not among them.
    bool rotatePages(const QList<QModelIndex>& indexes, int flag);
    // Appends an edit to its page's queue and starts it when nothing else of that page runs.
    void queueEdit(const QPersistentModelIndex& row, PageEdit edit);
    // Starts the next waiting edit of the page; a page left without edits (or without its row)
    // leaves the queues.
    void runNextEdit(const QPersistentModelIndex& row);
    EditQueue* editQueue(const QPersistentModelIndex& row);
    void updateWhitenBtnStatus(const kovrel::ImageInfo& info);
    // The result of a computed edit on the GUI thread: thrown is the status of an exception the
    // edit threw (Done when none), a null thumbnail an edit that refused.
    void applyEdit(const QPersistentModelIndex& index, kovrel::ScanStatus thrown, const kovrel::ImageInfo& info,
                   const QImage& thumbnail);
    // Returns the page of the row to its file before whitening.
    void recoverPage(const QPersistentModelIndex& row);
    void removeRows(QList<QModelIndex> indexes);
    bool wipeFlag() const;
    void deletePageFiles(const kovrel::ImageInfo& info);
    void showCurrentPage();

    Ui_MainWindow* m_ui;
    SelectScanner* m_selectScanner = nullptr;
    SettingWidget* m_settingWidget = nullptr;
    ScanLogWidget* m_scanLogWidget = nullptr;
    SaveImgWidget* m_saveImgWidget = nullptr;
    EdgeEraseDlg* m_edgeEraseDlg = nullptr;
    ProgressWidget* m_progressWidget = nullptr;
    PushSettingDlg* m_pushSettingDlg = nullptr;
    QStandardItemModel* m_imgModel = nullptr;
    ResizeHandler* m_resizeHandler = nullptr;
    std::unordered_set<QObject*> m_dragObjects;
    kovrel::widgets::WindowDrag m_drag{this};

    std::shared_ptr<kovrel::Scanner> m_curDev;
    std::shared_ptr<kovrel::Scanner> m_pushDev;
    // The device of the job in progress (its cancel goes there); null between jobs.
    std::shared_ptr<kovrel::Scanner> m_jobDev;

    std::atomic<kovrel::ScanStatus> m_scanStatus{kovrel::ScanStatus::Done};
    kovrel::ScanStatus m_lastRefusal = kovrel::ScanStatus::Done;
    std::mutex m_futuresMutex;
    std::deque<std::shared_future<std::vector<std::pair<kovrel::ImageInfo, QImage>>>> m_futures;
    std::atomic<int> m_consumers{0};
    // Futures of the pages handed to post-processing whose tasks may still hold their pixel data;
    // the driver's thread waits while kPagesInProcessing of them are unfinished.
    std::mutex m_processingMutex;
    std::deque<std::shared_future<std::vector<std::pair<kovrel::ImageInfo, QImage>>>> m_processing;
    unsigned int m_pageCount = 0;
    QDateTime m_startTime;
    bool m_newJob = true;
    // The first pass of an ID-card job has been confirmed: only its second pass may start now.
    bool m_idSecondPass = false;
    bool m_blankFound = false;
    bool m_insertMode = false;
    qint64 m_scanInsertRow = -1;
    PushSaveRequest m_pushSaveInfo;
    kovrel::Format m_pushFormat = kovrel::Format(0);
    PushSaver m_pushSaver;

    QString m_pageFolder;      // private (0700) folder of the page files; made at the first page
    quint64 m_pageSerial = 0;  // makes every page file name unique

    // Pages with edits computing or waiting; the pool tasks of the computing ones.
    std::list<EditQueue> m_editQueues;
    std::vector<std::future<void>> m_editTasks;
    // The help button's xdg-open while it runs (it removes itself once it has ended).
    QPointer<kovrel::ProgramWatch> m_helpOpening;

    MainWindowStatus m_windowStatus = Empty;
    int m_zoomFactor = 100;

    PushMonitor* m_pushMonitor = nullptr;
    QThread* m_pushThread = nullptr;
    QThread* m_usbThread = nullptr;
};
