// The scan receiver's main window: browser of received files, page view, tool bar and menus, the FTP server's state.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

namespace Ui {
class MainWindow;
}

class DisplayImageWidget;
class FileListWidget;
class FolderModel;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QSplitter;
class QToolButton;
struct FtpServerLoop;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Stops the FTP server thread (waiting a few seconds at most).
    ~MainWindow() override;

    // Page box items "1".."n" of the file on display, the current page selected.
    void InitPages();
    // Called once by main after the first show: fills the browser at scale 100.
    void InitFolderAndFiles();
    // Scale box index of a preset scale; 3 (100) for any other value.
    static int ScaleToIndex(int value);
    // Forgets the file on display and removes the working files.
    void DeleteAllItem();
    // Removes the receiver's working files when no other instance of the user runs.
    static void DeleteAllDataFile();

    FileListWidget* fileListWidget() const { return m_pFileListWidget; }
    DisplayImageWidget* displayWidget() const { return m_pDisplayWidget; }
    // The server's state as the status bar shows it.
    QString statusText() const;
    QComboBox* scaleBox() const { return m_pScaleBox; }
    QComboBox* pageBox() const { return m_pPageBox; }
    int currentPage() const { return m_nCurPage; }
    int pageCount() const { return m_nPageCount; }
    int scale() const { return m_nScale; }
    QString currentFile() const { return m_strCurFile; }
    bool fileOpen() const { return m_bFileOpen; }

signals:
    void ScaleValueChanged_sig(int scaleValue);

public slots:
    void OnDelete();
    void OnLeftRotate();
    void OnRightRotate();
    void OnFit();
    void OnZoomIn();
    void OnZoomOut();
    void OnFirstPage();
    void OnBackPage();
    void OnNextPage();
    void OnLastPage();
    void OnPageNumSelectChanged(int current);
    void OnScaleSelectChanged(QString current);
    // Opens the help document with xdg-open; a failure shows text 51.
    void OnHelp();
    void OnAbout();
    // The page view changed its scale itself (wheel): shown, not sent back.
    void SetScaleValue(int scaleValue);
    void OnQuit();
    // Enabled states that follow the file on display.
    void EnableButtons();
    void OnOpenFileEnd(QString strFileName, int pagenum);
    void OnFileSave();
    // The browser's save ended: text 118 when it saved.
    void OnSaveEnd(bool saved);
    void OnChangeShowMode();
    void OnCheckAll(bool isCheck);
    void OnChangePage(int page);
    void OnOCR();
    void OnScaleEditFinished();
    void onPeerIpChanged(QString ip);
    // A device's session ended: with none left logged in, the status says where the server listens again.
    void onLoggedInSessionEnded(int loggedInLeft);
    void OnListEnd(int count);
    void OnRefresh();
    // The settings dialog; accepted settings restart the server.
    void OnSetting();
    // One file arrived.
    void OnUpdateFinished(QString path);
    // A client's batch of uploads ended.
    void OnAllUpdataFinnished(bool ok);
    void OnLog();
    // (Re)starts the FTP server with the current settings on a thread of its own.
    void startServer();
    void OnRemoveBK(bool on);

protected:
    // Empties the browser, removes the working files, saves the settings and deletes the debug log.
    void closeEvent(QCloseEvent* event) override;
    // Fits the window into the screen once the window manager's frame is known.
    bool event(QEvent* event) override;

private:
    void stopServer();
    // Shows the server's state in the status bar's permanent field.
    void showStatus(const QString& text);
    // Moves and shrinks the window so that it lies, frame included, inside its screen's available area;
    // false while the window has no frame yet.
    bool fitToScreen();
    void createActions();
    void createMenus();
    void createToolBar();
    // Shows v in the scale box's editor without reacting to it.
    void showScale(int value);
    // Sets the scale and sends it to the page view.
    void applyScale(int value);
    // Removes the scale box's items outside 25..400.
    void removeOutOfRangeScales();
    // Enables the pair first/back and the pair next/last.
    void enablePagePairs(bool firstAndBack, bool nextAndLast);
    // The browser shows the current page after a move.
    void goToPage(int page);

    Ui::MainWindow* ui;
    // The browser's folder: made before its view and gone before the window's widgets, so that its documents go
    // while the views they reach are still there.
    std::unique_ptr<FolderModel> m_folderModel;
    DisplayImageWidget* m_pDisplayWidget = nullptr;
    FileListWidget* m_pFileListWidget = nullptr;
    QSplitter* m_pSplitter = nullptr;
    QAction* m_pActDelete = nullptr;
    QAction* m_pActRestart = nullptr;
    QAction* m_pActSave = nullptr;
    QAction* m_pActOCR = nullptr;
    QAction* m_pActShowMode = nullptr;
    QAction* m_pActSetting = nullptr;
    QAction* m_pActQuit = nullptr;
    QAction* m_pActLeftRotate = nullptr;
    QAction* m_pActRightRotate = nullptr;
    QAction* m_pActZoomIn = nullptr;
    QAction* m_pActZoomOut = nullptr;
    QAction* m_pActFit = nullptr;
    QComboBox* m_pScaleBox = nullptr;
    QAction* m_pActLast = nullptr;
    QAction* m_pActFirst = nullptr;
    QAction* m_pActBack = nullptr;
    QAction* m_pActNext = nullptr;
    QToolButton* m_pBtnFirst = nullptr;
    QToolButton* m_pBtnLast = nullptr;
    QToolButton* m_pBtnNext = nullptr;
    QToolButton* m_pBtnBack = nullptr;
    QComboBox* m_pPageBox = nullptr;
    QCheckBox* m_pChkAll = nullptr;
    QCheckBox* m_pChkRemoveBK = nullptr;
    QCheckBox* m_pChkJpegBw = nullptr;
    QAction* m_pActLog = nullptr;
    QAction* m_pActHelp = nullptr;
    QAction* m_pActAbout = nullptr;
    int m_nPageCount = 0;
    int m_nCurPage = 0;
    QString m_strCurFile;
    int m_nScale = 100;
    bool m_bFileOpen = false;
    bool m_bUpdating = true;
    // The last server started listens.
    bool m_bListening = false;
    // The status bar's field with the server's state; made when the first state is shown.
    QLabel* m_pStatusLabel = nullptr;
    // The window has not yet been fitted into the screen with its frame.
    bool m_bFitPending = true;
    // The splitter is yet to be given its first split (at the first show).
    bool m_bSplitPending = true;
    // The running server thread's loop; empty until the first server started.
    std::shared_ptr<FtpServerLoop> m_pFtpLoop;
};
