// The scan receiver's main window: browser of received files, page view, tool bar and menus, the FTP server's state.
#include "Gui/MainWindow.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/ProgramPaths.h"
#include "common/ProgramWatch.h"
#include "common/UserFolders.h"

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/PageFileDeletions.h"
#include "Common/ReceivedFile.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "FtpServer.h"
#include "Gui/AboutDialog.h"
#include "Gui/DisplayImageWidget.h"
#include "Gui/FileListWidget.h"
#include "Gui/LogDialog.h"
#include "Gui/OCRText.h"
#include "Gui/SettingsDialog.h"
#include "ui_MainWindow.h"

// One run of the FTP server thread, shared by the thread and the window.
struct FtpServerLoop {
    // runServer leaves 0 once, right after the FtpServer is made. startServer polls for that
    // change, so the value must be set before the thread enters its event loop.
    std::atomic<int> state{0};  // 0 starting, 1 listening, -1 not listening
    // Set as the last step of runServer, after the server is deleted and the loop pointer cleared.
    // stopServer polls it to learn that nothing of the run is left.
    std::atomic<bool> ended{false};
    std::mutex mutex;              // guards the two below
    QEventLoop* loop = nullptr;    // the thread's event loop while it exists
    // Covers a stop that comes before the loop is published. There is no loop to tell then, so
    // runServer reads the flag and skips serving.
    bool quitRequested = false;
};

namespace {

// startServer waits this long for the new server's state, and for the old
// server's thread to end, checking every kPollMs.
constexpr int kListenWaitMs = 5000;
constexpr int kStopWaitMs = 5000;
constexpr int kPollMs = 100;
// The splitter's first sizes are weights: so many for each of its stretch factors.
constexpr int kSplitUnit = 100;
constexpr int kTextNoWriteAccess = 100;
constexpr int kTextTransferError = 114;

// Texts of the window.
constexpr int kTextQuit = 4;
constexpr int kTextDelete = 6;
constexpr int kTextFileMenu = 7;
constexpr int kTextLeftRotate = 12;
constexpr int kTextRightRotate = 13;
constexpr int kTextFit = 14;
constexpr int kTextSave = 25;
constexpr int kTextHelp = 26;
constexpr int kTextAbout = 27;
constexpr int kTextPictureMenu = 30;
constexpr int kTextSettings = 35;
constexpr int kTextZoomIn = 37;
constexpr int kTextZoomOut = 38;
constexpr int kTextFirst = 47;
constexpr int kTextLast = 48;
constexpr int kTextNext = 49;
constexpr int kTextBack = 50;
constexpr int kTextOpenFailed = 51;
constexpr int kTextChooseFile = 82;
constexpr int kTextRestart = 88;
constexpr int kTextSelectAll = 89;
constexpr int kTextConfirmDelete = 90;
constexpr int kTextListView = 98;
constexpr int kTextThumbnails = 99;
constexpr int kTextOcr = 101;
constexpr int kTextLog = 112;
constexpr int kTextSaved = 118;
constexpr int kTextRemoveBackground = 119;
constexpr int kTextScanSettings = 120;
constexpr int kTextJpegBw = 121;

// View scale in percent.
constexpr int kScaleMin = 25;
constexpr int kScaleMax = 400;
// The order matters: ScaleToIndex returns positions in this list, and its fallback 3 is the place
// of "100".
const QStringList kScales{"25", "50", "75", "100", "150", "200", "300", "400"};

// The status of a listening server.
QString listeningText()
{
    return QStringLiteral("Listening at ") + FtpServer::lanIp();
}

// Waits until done() holds or timeoutMs has passed; true when it holds.
template <typename Done>
bool pollUntil(Done done, int timeoutMs, int stepMs)
{
    // The steady clock keeps the wait at its length when the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // done() is tested before the time, so even a timeout of 0 gives it one chance. The wait
        // can run over by about one step, because the time is checked only between sleeps.
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // This sleeps in the calling thread. Called from the window, it holds up the event loop,
        // so signals queued by the server thread are delivered only after the caller returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

// The server thread: serves until its loop is told to end.
void runServer(MainWindow* window, std::shared_ptr<FtpServerLoop> run, QString root, QString port, QString user,
               QString password)
{
    // The loop lives on this thread's stack. Other threads may reach it only through run->loop and
    // under the mutex, since it is gone when this function returns.
    QEventLoop loop;
    bool quit = false;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->loop = &loop;
        // Publishing the loop and reading the flag happen under one lock, so a stop cannot fall
        // between them. An earlier stop is seen here as the flag; a later one finds the loop and
        // posts quit to it.
        quit = run->quitRequested;
    }
    FtpServer* server = new FtpServer(&loop, root, port.toInt(), user, password, false, false);
    // The signals are emitted in this thread while the window lives in the GUI thread, so these
    // connections are queued and the slots run in the GUI thread, where widgets may be touched.
    QObject::connect(server, &FtpServer::newPeerIp, window, &MainWindow::onPeerIpChanged);
    QObject::connect(server, &FtpServer::uploadfinnished, window, &MainWindow::OnUpdateFinished);
    QObject::connect(server, &FtpServer::uploadAllFinnished, window, &MainWindow::OnAllUpdataFinnished);
    QObject::connect(server, &FtpServer::loggedInSessionEnded, window, &MainWindow::onLoggedInSessionEnded);
    // The password stays out of the log.
    OutputString(QStringLiteral("Start Server, root path=%1, port=%2, user=%3").arg(root, port, user), 3);
    // Set before exec(), so startServer does not have to wait for the loop to run. A server that
    // is not listening still enters the loop and stays there until stopServer ends it.
    run->state = server->isListening() ? 1 : -1;
    if (!quit)
        loop.exec();
    // Deleted in the thread that made it, and while the loop it was given still exists.
    delete server;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        // Cleared under the lock before the loop is destroyed: stopServer either posts to a loop
        // that is still alive or finds a null pointer.
        run->loop = nullptr;
    }
    run->ended = true;
}

}  // namespace

// The order of construction counts: page buttons, boxes and check boxes come first, then the
// actions, then the menus and tool bar that place them, and the connections last.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // While this is true, OnPageNumSelectChanged and the two scale slots return at once, so
    // filling the boxes from code is not taken for a choice by the user.
    m_bUpdating = true;

    m_pDisplayWidget = new DisplayImageWidget;
    m_folderModel = std::make_unique<FolderModel>();
    // The browser takes both the folder model and the page view, so these two must exist before
    // it.
    m_pFileListWidget = new FileListWidget(m_folderModel.get(), m_pDisplayWidget);

    QLabel* logo = new QLabel;
    logo->setPixmap(QPixmap(QStringLiteral(":/res/res/kovrel.png")));
    logo->setFixedSize(120, 50);
    logo->setScaledContents(true);

    auto pageButton = [this](const char* icon, int tip) {
        QToolButton* button = new QToolButton(this);
        button->setFixedSize(24, 24);
        const QPixmap picture(QString::fromLatin1(icon));
        button->setIcon(QIcon(picture));
        button->setIconSize(picture.size());
        button->setToolTip(GetString(tip));
        button->setAutoRaise(true);
        return button;
    };
    m_pBtnFirst = pageButton(":/res/res/first.png", kTextFirst);
    m_pBtnBack = pageButton(":/res/res/back.png", kTextBack);
    m_pBtnNext = pageButton(":/res/res/next.png", kTextNext);
    m_pBtnLast = pageButton(":/res/res/last.png", kTextLast);

    m_pPageBox = new QComboBox(this);
    m_pPageBox->setObjectName(QStringLiteral("pageBox"));
    m_pPageBox->setFixedHeight(25);
    m_pPageBox->setMinimumWidth(40);
    m_pScaleBox = new QComboBox(this);
    m_pScaleBox->setObjectName(QStringLiteral("scaleBox"));
    m_pScaleBox->addItems(kScales);
    m_pScaleBox->setEditable(true);
    // A typed scale confirmed with Enter is appended as a new item. The presets keep their
    // positions, which ScaleToIndex relies on, and unwanted entries are taken out by
    // removeOutOfRangeScales.
    m_pScaleBox->setInsertPolicy(QComboBox::InsertAtBottom);
    m_pScaleBox->setFixedHeight(25);
    m_pScaleBox->setCurrentIndex(0);

    m_pChkAll = new QCheckBox(GetString(kTextSelectAll), this);
    m_pChkRemoveBK = new QCheckBox(GetString(kTextRemoveBackground), this);
    m_pChkJpegBw = new QCheckBox(GetString(kTextJpegBw), this);

    // The actions must exist before the next two calls, which put the same action objects into
    // menus and tool bar. Enabling or renaming an action later changes both places.
    createActions();
    createMenus();
    createToolBar();
    // Inserted before the bar's first action, so the logo stands at the left edge. This has to
    // follow createToolBar, or the actions added there would not be counted.
    ui->toolBar->insertWidget(ui->toolBar->actions().value(0), logo);

    m_pSplitter = new QSplitter(Qt::Horizontal, ui->centralWidget);
    m_pSplitter->addWidget(m_pFileListWidget);
    m_pSplitter->addWidget(m_pDisplayWidget);
    // The stretch factors share out the space of later resizes. The split at the first show is set
    // in event().
    m_pSplitter->setStretchFactor(0, 4);
    m_pSplitter->setStretchFactor(1, 6);
    ui->gridLayout->addWidget(m_pSplitter, 0, 0);

    connect(m_pBtnFirst, &QToolButton::clicked, this, &MainWindow::OnFirstPage);
    connect(m_pBtnBack, &QToolButton::clicked, this, &MainWindow::OnBackPage);
    connect(m_pBtnNext, &QToolButton::clicked, this, &MainWindow::OnNextPage);
    connect(m_pBtnLast, &QToolButton::clicked, this, &MainWindow::OnLastPage);
    // An item chosen or typed and confirmed; typing alone changes nothing.
    connect(m_pScaleBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { OnScaleSelectChanged(m_pScaleBox->itemText(index)); });
    connect(m_pScaleBox->lineEdit(), &QLineEdit::editingFinished, this, &MainWindow::OnScaleEditFinished);
    connect(m_pPageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::OnPageNumSelectChanged);
    // clicked is used instead of toggled: it comes from the user's click and not from setChecked()
    // in code.
    connect(m_pChkAll, &QCheckBox::clicked, this, &MainWindow::OnCheckAll);
    connect(m_pChkRemoveBK, &QCheckBox::clicked, this, &MainWindow::OnRemoveBK);
    connect(m_pChkJpegBw, &QCheckBox::clicked, m_folderModel.get(), &FolderModel::CheckJpegBw);
    // The two scale signals cross between window and page view. No loop arises, because
    // SetScaleValue only records and shows the value and does not emit again.
    connect(this, &MainWindow::ScaleValueChanged_sig, m_pDisplayWidget, &DisplayImageWidget::ScaleValueChanged);
    connect(m_pDisplayWidget, &DisplayImageWidget::ScaleValueChanged_sig, this, &MainWindow::SetScaleValue);
    connect(m_pFileListWidget, &FileListWidget::OpenFileEnd_sig, this, &MainWindow::OnOpenFileEnd);
    connect(m_pFileListWidget, &FileListWidget::ChangePage_sig, this, &MainWindow::OnChangePage);
    connect(m_pFileListWidget, &FileListWidget::SaveEnd_sig, this, &MainWindow::OnSaveEnd);
    connect(m_pDisplayWidget->textPanel(), &OCRText::SaveBtnClicked_sig, m_pFileListWidget,
            &FileListWidget::OnPressSave);

    // With no file open yet, this leaves the page box empty, and EnableButtons then turns off what
    // needs an open file or several pages.
    InitPages();
    EnableButtons();
    // From here on the boxes' slots react to changes.
    m_bUpdating = false;
    setWindowTitle(g_strTitle);
    // The whole desktop; the window manager's frame, known once the window is shown, is taken off (event).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        resize(screen->availableGeometry().size());
}

// Runs two one-time jobs after the normal handling: fitting the window into the screen and giving
// the splitter its first split. Each has a pending flag that keeps it from undoing what the user
// arranges later.
bool MainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // The window manager places and frames the window after it is shown; the first move or resize that
    // shows the frame fits the window with it, so that the status bar is never below the screen's edge.
    if (m_bFitPending && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        m_bFitPending = !fitToScreen();
    // The first split, once the window is laid out to be shown, follows the same 4 to 6 as the stretch factors:
    // the page view's own size would otherwise leave the browser a strip too narrow for the names of a day's scans.
    if (m_bSplitPending && event->type() == QEvent::Show) {
        m_bSplitPending = false;
        // 400 and 600 are proportions, not pixels: the splitter scales them to its own width, so
        // about 1500 pixels become about 600 and 900.
        m_pSplitter->setSizes({4 * kSplitUnit, 6 * kSplitUnit});
    }
    return handled;
}

// Measures the frame as the difference between the outer and the client rectangle, then clamps the
// outer one into the available area. The result tells event() whether the job is done.
bool MainWindow::fitToScreen()
{
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    // The frame's thickness on each side. With the outer top at 0 and the client top at 30, the
    // top margin is 30.
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    // No difference means that no frame is known yet. The false keeps the fit pending, so the next
    // move or resize tries again.
    if (margins.isNull())
        return false;
    // windowHandle() is null until the window has a native window; the primary screen stands in
    // then.
    QScreen* screen = windowHandle() != nullptr ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return true;
    const QRect available = screen->availableGeometry();
    if (available.contains(frame))
        return true;
    // Shrunk first, so that the ranges for the moves below are valid: a rectangle larger than the
    // area would put the upper bound under the lower one.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
    // QRect::right() is left + width - 1, hence the + 1. In an area from 0 to 1919, a window 1000
    // wide at 1200 is moved to 1920 - 1000 = 920.
    fitted.moveLeft(qBound(available.left(), fitted.left(), available.right() + 1 - fitted.width()));
    fitted.moveTop(qBound(available.top(), fitted.top(), available.bottom() + 1 - fitted.height()));
    // setGeometry takes the client area, so the frame's margins come off the fitted outer
    // rectangle.
    setGeometry(fitted.marginsRemoved(margins));
    return true;
}

MainWindow::~MainWindow()
{
    // The thread's signals are connected to this window, so the server is stopped first, while all
    // members still exist.
    stopServer();
    delete ui;
}

void MainWindow::createActions()
{
    // Makes an action owned by the window and connects it to a slot without parameters;
    // triggered's checked value is dropped. A null icon gives an action with text only.
    auto action = [this](const char* icon, int text, void (MainWindow::*slot)()) {
        QAction* a = icon != nullptr ? new QAction(QIcon(QString::fromLatin1(icon)), GetString(text), this)
                                     : new QAction(GetString(text), this);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_pActSave = action(":/res/res/save.png", kTextSave, &MainWindow::OnFileSave);
    m_pActDelete = action(":/res/res/Delete.bmp", kTextDelete, &MainWindow::OnDelete);
    m_pActOCR = action(":/res/res/OCR.png", kTextOcr, &MainWindow::OnOCR);
    m_pActSetting = action(":/res/res/setting.png", kTextSettings, &MainWindow::OnSetting);
    m_pActRestart = action(":/res/res/rotate.png", kTextRestart, &MainWindow::startServer);
    m_pActQuit = action(nullptr, kTextQuit, &MainWindow::OnQuit);
    m_pActQuit->setShortcut(QKeySequence::Quit);
    // The text given here is also the starting state of the display mode, which OnChangeShowMode
    // reads back from it.
    m_pActShowMode = action(":/res/res/list.png", kTextThumbnails, &MainWindow::OnChangeShowMode);
    m_pActLeftRotate = action(":/res/res/LeftRotate.bmp", kTextLeftRotate, &MainWindow::OnLeftRotate);
    m_pActRightRotate = action(":/res/res/RightRotate.bmp", kTextRightRotate, &MainWindow::OnRightRotate);
    m_pActZoomIn = action(":/res/res/zoomin.bmp", kTextZoomIn, &MainWindow::OnZoomIn);
    m_pActZoomOut = action(":/res/res/zoomout.bmp", kTextZoomOut, &MainWindow::OnZoomOut);
    m_pActFit = action(":/res/res/bmp_normal2.bmp", kTextFit, &MainWindow::OnFit);
    m_pActFirst = action(":/res/res/first.png", kTextFirst, &MainWindow::OnFirstPage);
    m_pActBack = action(":/res/res/back.png", kTextBack, &MainWindow::OnBackPage);
    m_pActNext = action(":/res/res/next.png", kTextNext, &MainWindow::OnNextPage);
    m_pActLast = action(":/res/res/last.png", kTextLast, &MainWindow::OnLastPage);
    m_pActLog = action(":/res/res/log.png", kTextLog, &MainWindow::OnLog);
    m_pActHelp = action(":/res/res/Help.png", kTextHelp, &MainWindow::OnHelp);
    m_pActAbout = action(":/res/res/bm_Info.bmp", kTextAbout, &MainWindow::OnAbout);
}

void MainWindow::createMenus()
{
    QMenuBar* bar = ui->menuBar;
    QMenu* file = bar->addMenu(GetString(kTextFileMenu));
    file->addActions({m_pActSave, m_pActDelete, m_pActOCR, m_pActSetting});
    file->addSeparator();
    file->addAction(m_pActRestart);
    file->addSeparator();
    file->addAction(m_pActQuit);
    QMenu* picture = bar->addMenu(GetString(kTextPictureMenu));
    picture->addActions({m_pActLeftRotate, m_pActRightRotate});
    picture->addSeparator();
    picture->addActions({m_pActZoomIn, m_pActZoomOut, m_pActFit});
    picture->addSeparator();
    picture->addActions({m_pActFirst, m_pActBack, m_pActNext, m_pActLast});
    QMenu* help = bar->addMenu(GetString(kTextHelp));
    help->addActions({m_pActLog, m_pActAbout, m_pActHelp});
    bar->setMaximumHeight(50);
    for (QWidget* w : {static_cast<QWidget*>(bar), static_cast<QWidget*>(file), static_cast<QWidget*>(picture),
                       static_cast<QWidget*>(help)}) {
        // The role shows only where the widget fills its own background, which the next call turns
        // on.
        w->setBackgroundRole(QPalette::Dark);
        w->setAutoFillBackground(true);
    }
}

void MainWindow::createToolBar()
{
    QToolBar* bar = ui->toolBar;
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setMovable(false);
    bar->addSeparator();
    bar->addActions({m_pActSave, m_pActDelete, m_pActSetting, m_pActRestart});
    bar->addSeparator();
    bar->addAction(m_pActShowMode);
    bar->addWidget(m_pChkAll);
    bar->addSeparator();
    bar->addWidget(new QLabel(GetString(kTextScanSettings), this));
    bar->addWidget(m_pChkRemoveBK);
    bar->addWidget(m_pChkJpegBw);
    bar->addSeparator();
    bar->addWidget(m_pBtnFirst);
    bar->addWidget(m_pBtnBack);
    bar->addWidget(m_pPageBox);
    bar->addWidget(m_pBtnNext);
    bar->addWidget(m_pBtnLast);
    bar->addSeparator();
    bar->addActions({m_pActOCR, m_pActLeftRotate, m_pActRightRotate, m_pActZoomIn, m_pActZoomOut, m_pActFit});
    bar->addWidget(m_pScaleBox);
    bar->addWidget(new QLabel(QStringLiteral("%"), this));
    bar->addSeparator();
    bar->addSeparator();
    bar->addActions({m_pActLog, m_pActHelp, m_pActAbout});
}

QString MainWindow::statusText() const
{
    return m_pStatusLabel != nullptr ? m_pStatusLabel->text() : QString();
}

void MainWindow::showStatus(const QString& text)
{
    // A permanent field of the status bar: the empty status tips of menus and tool bar clear the bar's
    // message, never this.
    if (m_pStatusLabel == nullptr) {
        m_pStatusLabel = new QLabel(ui->statusBar);
        m_pStatusLabel->setObjectName(QStringLiteral("serverStatus"));
        // The stretch of 1 lets the field take the bar's spare width.
        ui->statusBar->addPermanentWidget(m_pStatusLabel, 1);
    }
    m_pStatusLabel->setText(text);
}

void MainWindow::EnableButtons()
{
    // These work on the open file. Delete is not among them, because it works on the files checked
    // in the browser and tests for them itself.
    for (QAction* a : {m_pActSave, m_pActOCR, m_pActLeftRotate, m_pActRightRotate, m_pActZoomIn, m_pActZoomOut,
                       m_pActFit})
        a->setEnabled(m_bFileOpen);
    m_pScaleBox->setEnabled(m_bFileOpen);
    m_pActShowMode->setEnabled(true);
    m_pActSetting->setEnabled(true);
    m_pChkAll->setEnabled(true);
    // Page moves need at least two pages. Both pairs come on together, even on page 0; a step back
    // from there stays on 0 and then turns first and back off.
    const bool pages = m_nPageCount > 1;
    enablePagePairs(pages, pages);
    m_pPageBox->setEnabled(pages);
}

// Each move exists as a menu action and as a tool bar button; both are set here so that they
// agree.
void MainWindow::enablePagePairs(bool firstAndBack, bool nextAndLast)
{
    m_pActFirst->setEnabled(firstAndBack);
    m_pActBack->setEnabled(firstAndBack);
    m_pBtnFirst->setEnabled(firstAndBack);
    m_pBtnBack->setEnabled(firstAndBack);
    m_pActNext->setEnabled(nextAndLast);
    m_pActLast->setEnabled(nextAndLast);
    m_pBtnNext->setEnabled(nextAndLast);
    m_pBtnLast->setEnabled(nextAndLast);
}

void MainWindow::InitPages()
{
    // Clearing and refilling make the box report index changes, so callers set m_bUpdating around
    // this method.
    m_pPageBox->clear();
    if (m_nPageCount < 1)
        return;
    for (int i = 1; i <= m_nPageCount; ++i)
        m_pPageBox->addItem(QString::number(i));
    // m_nCurPage counts from 0 while the items read from 1: page 0 is the item "1".
    m_pPageBox->setCurrentIndex(m_nCurPage);
}

// Takes over the file that the browser has opened. The members are set before InitPages and
// EnableButtons, which read them.
void MainWindow::OnOpenFileEnd(QString strFileName, int pagenum)
{
    m_strCurFile = strFileName;
    m_nPageCount = pagenum;
    m_nCurPage = 0;
    // A page count of 0 means that no file is open: the page box stays empty and the file's
    // actions go off.
    m_bFileOpen = pagenum >= 1;
    m_pActSave->setEnabled(m_bFileOpen);
    m_bUpdating = true;
    InitPages();
    EnableButtons();
    m_bUpdating = false;
}

// Unlike OnOpenFileEnd, this changes only the page count and position. The current file and its
// open state stay, and so do the actions that depend on them.
void MainWindow::OnListEnd(int count)
{
    m_nPageCount = count;
    m_nCurPage = 0;
    m_bUpdating = true;
    InitPages();
    EnableButtons();
    m_bUpdating = false;
}

void MainWindow::OnChangePage(int page)
{
    // The move itself is left to the box's signal: it calls OnPageNumSelectChanged, which goes to
    // the page. If the box already stands on that page, there is no signal and nothing happens.
    m_pPageBox->setCurrentIndex(page);
}

void MainWindow::goToPage(int page)
{
    // Set before the box is changed. The box's signal then finds the page already current and
    // OnPageNumSelectChanged returns; in the other order the page would be requested twice.
    m_nCurPage = page;
    m_pPageBox->setCurrentIndex(page);
    m_pFileListWidget->ChangePage(m_strCurFile, m_nCurPage);
}

void MainWindow::OnFirstPage()
{
    goToPage(0);
    enablePagePairs(false, true);
}

void MainWindow::OnLastPage()
{
    // The last page's index is one less than the count.
    goToPage(m_nPageCount - 1);
    enablePagePairs(true, false);
}

void MainWindow::OnNextPage()
{
    // With 5 pages and page 3 current, this goes to 4; the test below then finds 4 + 1 equal to 5
    // and turns next and last off. On the last page it stays there.
    goToPage(qMin(m_nCurPage + 1, m_nPageCount - 1));
    enablePagePairs(true, m_nCurPage + 1 != m_nPageCount);
}

void MainWindow::OnBackPage()
{
    goToPage(qMax(m_nCurPage - 1, 0));
    enablePagePairs(m_nCurPage != 0, true);
}

void MainWindow::OnPageNumSelectChanged(int current)
{
    // Besides changes made by code, this drops the -1 that an emptied box reports and the echo of
    // goToPage.
    if (m_bUpdating || current < 0 || current >= m_nPageCount || current == m_nCurPage)
        return;
    goToPage(current);
    enablePagePairs(m_nCurPage != 0, m_nCurPage + 1 != m_nPageCount);
}

int MainWindow::ScaleToIndex(int value)
{
    const int index = kScales.indexOf(QString::number(value));
    return index >= 0 ? index : 3;
}

void MainWindow::showScale(int value)
{
    // The old value is restored rather than false set, so a call from within a guarded section
    // does not lift that guard.
    const bool updating = m_bUpdating;
    m_bUpdating = true;
    // Changes the editor's text only; the selected item stays as it was.
    m_pScaleBox->setEditText(QString::number(value));
    m_bUpdating = updating;
}

void MainWindow::applyScale(int value)
{
    // The box is not touched here: callers that need it changed do so themselves.
    m_nScale = value;
    emit ScaleValueChanged_sig(m_nScale);
}

void MainWindow::removeOutOfRangeScales()
{
    const bool updating = m_bUpdating;
    m_bUpdating = true;
    // Goes from the end, because removing an item moves all later ones down by one.
    for (int i = m_pScaleBox->count() - 1; i >= 0; --i) {
        // Text that is no number gives 0, which is below the minimum, so such items are removed
        // too.
        const int v = m_pScaleBox->itemText(i).toInt();
        if (v < kScaleMin || v > kScaleMax)
            m_pScaleBox->removeItem(i);
    }
    m_bUpdating = updating;
}

void MainWindow::OnZoomIn()
{
    const int s = m_nScale;
    // Steps of 5 from 20 to 95 and of 50 up to 350: 90, 95, 100, 150, and so on to 400. From 351
    // on the result is 400, so the maximum is not passed.
    int next = s + 50;
    if (s >= 20 && s <= 95)
        next = s + 5;
    else if (s >= 351)
        next = kScaleMax;
    showScale(next);
    applyScale(next);
}

void MainWindow::OnZoomOut()
{
    const int s = m_nScale;
    // The way back: 400, 350 and so on to 100 in steps of 50, then 95, 90 and down to 25 in steps
    // of 5. From 29 down the result is 25, so 27 does not become 22.
    int next = s - 5;
    if (s >= 150 && s <= 450)
        next = s - 50;
    else if (s <= 29)
        next = kScaleMin;
    showScale(next);
    applyScale(next);
}

void MainWindow::SetScaleValue(int scaleValue)
{
    m_nScale = scaleValue;
    showScale(scaleValue);
}

void MainWindow::OnFit()
{
    applyScale(m_pDisplayWidget->GetFitScaleValue());
}

void MainWindow::OnScaleSelectChanged(QString current)
{
    if (m_bUpdating || current.isEmpty())
        return;
    // The box has already added a typed entry to its items by now, so a value out of range is
    // taken out again. The text was passed by value and stays valid after its item is gone.
    removeOutOfRangeScales();
    bool number = false;
    const int value = current.toInt(&number);
    if (number && value >= kScaleMin && value <= kScaleMax) {
        applyScale(value);
        return;
    }
    const bool updating = m_bUpdating;
    m_bUpdating = true;
    // The entry was refused, so the box returns to the scale in effect. For a scale of 120
    // ScaleToIndex selects the item "100", and the next line puts 120 into the editor.
    m_pScaleBox->setCurrentIndex(ScaleToIndex(m_nScale));
    m_pScaleBox->setEditText(QString::number(m_nScale));
    m_bUpdating = updating;
}

void MainWindow::OnScaleEditFinished()
{
    if (m_bUpdating)
        return;
    // editingFinished comes with Enter and also when the editor loses the focus. Enter can
    // therefore reach both this slot and OnScaleSelectChanged; both apply the same value.
    const QString text = m_pScaleBox->currentText();
    bool number = false;
    const int value = text.toInt(&number);
    if (number && value >= kScaleMin && value <= kScaleMax) {
        applyScale(value);
        if (!kScales.contains(QString::number(value)))
            removeOutOfRangeScales();
        return;
    }
    const bool updating = m_bUpdating;
    m_bUpdating = true;
    // The refused text may have become an item of the box; it is removed before the scale in
    // effect is shown again.
    const int index = m_pScaleBox->findText(text);
    if (index >= 0)
        m_pScaleBox->removeItem(index);
    m_pScaleBox->setEditText(QString::number(m_nScale));
    m_bUpdating = updating;
}

void MainWindow::OnChangeShowMode()
{
    // The action's text is the only record of the mode. With text 99 the click passes false and
    // changes to text 98; the next one passes true and changes back. The two texts must differ in
    // the string table, or the first branch would always be taken.
    if (m_pActShowMode->text() == GetString(kTextThumbnails)) {
        m_pActShowMode->setIcon(QIcon(QStringLiteral(":res/res/tile.png")));
        m_pActShowMode->setText(GetString(kTextListView));
        m_pFileListWidget->ChangeDisplayMode(false);
    } else {
        m_pActShowMode->setIcon(QIcon(QStringLiteral(":res/res/list.png")));
        m_pActShowMode->setText(GetString(kTextThumbnails));
        m_pFileListWidget->ChangeDisplayMode(true);
    }
}

void MainWindow::OnCheckAll(bool isCheck)
{
    m_pFileListWidget->CheckAll(isCheck);
}

void MainWindow::OnRemoveBK(bool on)
{
    m_folderModel->setRemoveBackground(on);
}

void MainWindow::OnLeftRotate()
{
    // The second argument gives the direction: 1 here, 2 in OnRightRotate.
    m_pFileListWidget->Rotate(m_strCurFile, 1, m_nCurPage);
}

void MainWindow::OnRightRotate()
{
    m_pFileListWidget->Rotate(m_strCurFile, 2, m_nCurPage);
}

void MainWindow::OnOCR()
{
    m_pFileListWidget->ExecuteOCR(m_strCurFile, m_nCurPage);
}

void MainWindow::OnFileSave()
{
    // At least one file must be checked in the browser; an open file alone is not enough. The
    // outcome comes back through SaveEnd_sig to OnSaveEnd.
    if (m_pFileListWidget->GetCheckFiles() <= 0) {
        XMessageBox(GetString(kTextChooseFile), 1, 1);
        return;
    }
    m_pFileListWidget->SaveFile(m_strCurFile);
}

void MainWindow::OnSaveEnd(bool saved)
{
    if (saved)
        XMessageBox(GetString(kTextSaved), 1, 1);
}

void MainWindow::OnDelete()
{
    if (m_pFileListWidget->GetCheckFiles() <= 0) {
        XMessageBox(GetString(kTextChooseFile), 1, 1);
        m_nCurPage = 0;
        return;
    }
    // Only the answer 1 deletes. The page position goes back to 0, since the file on display may
    // be among those deleted.
    if (XMessageBox(GetString(kTextConfirmDelete), 1, 0) == 1) {
        m_pFileListWidget->DeleteItem();
        m_nCurPage = 0;
    }
}

void MainWindow::OnHelp()
{
    // The document's name goes to xdg-open (by its path in the program table) as one argument; the
    // window does not wait for the viewer: the event loop hears of xdg-open's end.
    const std::vector<std::string> argv{kovrel::programPath(kovrel::Program::XdgOpen),
                                        QFile::encodeName(g_strHelpDoc).toStdString()};
    // The callback gets a wait status, not a plain exit code. An end by a signal and a non-zero
    // exit code both show the text that a failed start shows.
    const bool started = kovrel::ProgramWatch::start(this, argv, {}, [](int status) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            XMessageBox(GetString(kTextOpenFailed), 2, 0);
    });
    if (!started)
        XMessageBox(GetString(kTextOpenFailed), 2, 0);
}

void MainWindow::OnAbout()
{
    AboutDialog dialog(nullptr);
    dialog.exec();
}

void MainWindow::OnLog()
{
    LogDialog dialog(nullptr);
    dialog.exec();
}

void MainWindow::OnSetting()
{
    SettingsDialog dialog(nullptr);
    // A cancelled dialog leaves the running server as it is.
    if (dialog.exec() == QDialog::Accepted)
        startServer();
}

void MainWindow::OnQuit()
{
    // Goes through closeEvent, so quitting from the menu cleans up just as closing the window
    // does.
    close();
}

void MainWindow::OnRefresh()
{
    m_folderModel->Refresh(false);
}

void MainWindow::InitFolderAndFiles()
{
    // Files recorded in an earlier run and unchanged since are shown from their records, not opened again.
    m_folderModel->Refresh(false);
    // Sets the page view directly; m_nScale already starts at 100, and the next line makes the
    // box's editor agree.
    m_pDisplayWidget->ScaleValueChanged(100);
    showScale(100);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The browser is emptied before DeleteAllItem removes the working files, so that its documents
    // are closed by then.
    m_pFileListWidget->ClearAllFiles();
    DeleteAllItem();
    SaveConfig();
    // The parts are joined without a separator, so g_strDataPath has to end with one.
    const QString debugLog = g_strDataPath + g_strLogFileName;
    if (QFile::exists(debugLog))
        QFile::remove(debugLog);
    m_strCurFile.clear();
    // The server is not stopped here; the destructor does that.
    event->accept();
}

void MainWindow::DeleteAllItem()
{
    m_nPageCount = 0;
    m_strCurFile.clear();
    DeleteAllDataFile();
}

// Asks the current run to end and waits for it. Without a run, before the first start or after an
// earlier stop, it returns at once.
void MainWindow::stopServer()
{
    if (!m_pFtpLoop)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pFtpLoop->mutex);
        m_pFtpLoop->quitRequested = true;
        // The lock keeps the loop alive during the post. A queued quit runs in the loop's own
        // thread, and one posted before exec() is handled once exec() runs.
        if (m_pFtpLoop->loop != nullptr)
            QMetaObject::invokeMethod(m_pFtpLoop->loop, "quit", Qt::QueuedConnection);
    }
    const std::shared_ptr<FtpServerLoop> run = m_pFtpLoop;
    // After the timeout this only logs and goes on. The thread holds its own share of the run, so
    // the flags and the mutex stay valid for it.
    if (!pollUntil([&run]() { return run->ended.load(); }, kStopWaitMs, 10))
        OutputString(QStringLiteral("the previous server has not ended"), 3);
    m_pFtpLoop.reset();
}

void MainWindow::startServer()
{
    OutputString(QStringLiteral("startserver===>Enter"), 3);
    // Copies taken in the GUI thread, so the server thread does not read the global settings while
    // they are being changed.
    QString user = g_strUserName;
    QString password = g_strPassword;
    QString port = g_strPort;
    if (!QFileInfo(g_strRootPath).isDir())
        CreateRootPath();
    // Read only after CreateRootPath, so that a path set there is the one used.
    const QString root = g_strRootPath;

    // Adding files to a folder needs both write and search permission on it. The test comes before
    // stopServer, so a folder that fails it leaves the running server and its status unchanged.
    if (!QFileInfo(root).isDir() || access(QFile::encodeName(root).constData(), W_OK | X_OK) != 0) {
        XMessageBox(GetString(kTextNoWriteAccess), 0, 0);
        return;
    }
    // The root chosen again shows its unchanged files from their records.
    m_folderModel->SetCurrentDir(root, false);

    // The old server has to release its port before the new one tries to listen, as both may use
    // the same one.
    stopServer();
    // Each start gets a run of its own: an old thread that ends late sets the flags of its own run
    // and cannot be mistaken for the new one.
    auto run = std::make_shared<FtpServerLoop>();
    m_pFtpLoop = run;
    // The run and the settings are captured by value, because the thread goes on after this method
    // has returned.
    dispatchAsync([this, run, root, port, user, password]() { runServer(this, run, root, port, user, password); });
    pollUntil([&run]() { return run->state.load() != 0; }, kListenWaitMs, kPollMs);

    // A state still at 0 after the wait counts as not listening, just like -1.
    m_bListening = run->state.load() == 1;
    const QString text = m_bListening ? listeningText() : QStringLiteral("Not listening");
    showStatus(text);
    OutputString(text, 3);
    OutputString(QStringLiteral("startserver===>Leave"), 3);
}

void MainWindow::onPeerIpChanged(QString ip)
{
    showStatus(QStringLiteral("Connected to ") + ip);
}

void MainWindow::onLoggedInSessionEnded(int loggedInLeft)
{
    // A server that stopped listening ends its sessions too: its "Not listening" stays.
    if (loggedInLeft == 0 && m_bListening)
        showStatus(listeningText());
}

void MainWindow::OnUpdateFinished(QString path)
{
    OutputString(QStringLiteral("OnUpdateFinished, the name %1").arg(path), 3);
    // A file beneath the root, reached without a link: a name or folder swapped for one since the upload is none.
    // The browser counts the files it takes towards the batch.
    ReceivedFile file;
    if (file.open(g_strRootPath, path)) {
        m_folderModel->AddtoList(path, false, true, 0);
    } else {
        XMessageBox(GetString(kTextTransferError), 2, 0);
    }
}

void MainWindow::OnAllUpdataFinnished(bool ok)
{
    OutputString(QStringLiteral("OnAllUpdataFinnished, the result %1").arg(ok ? 1 : 0), 3);
    // The batch is closed whether it succeeded or not, and before the message box, which waits for
    // the user's answer.
    m_folderModel->endUploadBatch();
    if (!ok) {
        m_folderModel->OutputToLog(false);
        XMessageBox(GetString(kTextTransferError), 2, 0);
    }
}

void MainWindow::DeleteAllDataFile()
{
    // The page images of the documents closed are still being deleted aside: they go first, so that the folder
    // is emptied at once and nothing of it waits for a deletion after the program.
    waitForPageFileDeletions(lastPageFileDeletion());
    // Another instance of the same user would share the working folder.
    if (GetPerPID() != -1)
        return;
    // An empty path has to be ruled out, because QDir takes it for the current directory and would
    // remove that with everything in it.
    if (!g_strWorkPath.isEmpty() && kovrel::isOwnFolder(g_strWorkPath))
        QDir(g_strWorkPath).removeRecursively();
}
