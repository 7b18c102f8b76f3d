// The scan receiver's main window: the browser of received files and the FTP server's state.
#include "Gui/MainWindow.h"

#include <unistd.h>

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStatusBar>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Common/Config.h"
#include "Common/Globals.h"
#include "Common/Startup.h"
#include "Common/StringTable.h"
#include "Common/Utils.h"
#include "FtpServer.h"
#include "Gui/FileListWidget.h"
#include "Gui/SettingsDialog.h"
#include "Util/UserFolders.h"
#include "ui_MainWindow.h"

// One run of the FTP server thread, shared by the thread and the window.
struct FtpServerLoop {
    std::atomic<int> state{0};  // 0 starting, 1 listening, -1 not listening
    std::atomic<bool> ended{false};
    std::mutex mutex;              // guards the two below
    QEventLoop* loop = nullptr;    // the thread's event loop while it exists
    bool quitRequested = false;
};

namespace {

// startServer waits this long for the new server's state, and for the old
// server's thread to end, checking every kPollMs.
constexpr int kListenWaitMs = 5000;
constexpr int kStopWaitMs = 5000;
constexpr int kPollMs = 100;
constexpr int kTextNoWriteAccess = 100;
constexpr int kTextTransferError = 114;

// Waits until done() holds or timeoutMs has passed; true when it holds.
template <typename Done>
bool pollUntil(Done done, int timeoutMs, int stepMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

// The server thread: serves until its loop is told to end.
void runServer(MainWindow* window, std::shared_ptr<FtpServerLoop> run, QString root, QString port, QString user,
               QString password)
{
    QEventLoop loop;
    bool quit = false;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->loop = &loop;
        quit = run->quitRequested;
    }
    FtpServer* server = new FtpServer(&loop, root, port.toInt(), user, password, false, false);
    QObject::connect(server, &FtpServer::newPeerIp, window, &MainWindow::onPeerIpChanged);
    QObject::connect(server, &FtpServer::uploadfinnished, window, &MainWindow::OnUpdateFinished);
    QObject::connect(server, &FtpServer::uploadAllFinnished, window, &MainWindow::OnAllUpdataFinnished);
    // The password stays out of the log.
    OutputString(QStringLiteral("Start Server, root path=%1, port=%2, user=%3").arg(root, port, user), 3);
    run->state = server->isListening() ? 1 : -1;
    if (!quit)
        loop.exec();
    delete server;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->loop = nullptr;
    }
    run->ended = true;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    m_pFileListWidget = new FileListWidget(ui->centralWidget);
    ui->gridLayout->addWidget(m_pFileListWidget, 0, 0);
    setWindowTitle(g_strTitle);
}

MainWindow::~MainWindow()
{
    stopServer();
    delete ui;
}

QString MainWindow::statusText() const
{
    return ui->statusBar->currentMessage();
}

void MainWindow::InitFolderAndFiles()
{
    // The browser lists the root folder once it can refresh itself.
}

void MainWindow::stopServer()
{
    if (!m_pFtpLoop)
        return;
    {
        std::lock_guard<std::mutex> lock(m_pFtpLoop->mutex);
        m_pFtpLoop->quitRequested = true;
        if (m_pFtpLoop->loop != nullptr)
            QMetaObject::invokeMethod(m_pFtpLoop->loop, "quit", Qt::QueuedConnection);
    }
    const std::shared_ptr<FtpServerLoop> run = m_pFtpLoop;
    if (!pollUntil([&run]() { return run->ended.load(); }, kStopWaitMs, 10))
        OutputString(QStringLiteral("the previous server has not ended"), 3);
    m_pFtpLoop.reset();
}

void MainWindow::startServer()
{
    OutputString(QStringLiteral("startserver===>Enter"), 3);
    QString user = g_strUserName;
    QString password = g_strPassword;
    QString port = g_strPort;
    if (!QFileInfo(g_strRootPath).isDir())
        CreateRootPath();
    const QString root = g_strRootPath;

    if (!QFileInfo(root).isDir() || access(QFile::encodeName(root).constData(), W_OK | X_OK) != 0) {
        XMessageBox(GetString(kTextNoWriteAccess), 0, 0);
        return;
    }
    m_pFileListWidget->SetCurrentDir(root, true);

    stopServer();
    auto run = std::make_shared<FtpServerLoop>();
    m_pFtpLoop = run;
    dispatchAsync([this, run, root, port, user, password]() { runServer(this, run, root, port, user, password); });
    pollUntil([&run]() { return run->state.load() != 0; }, kListenWaitMs, kPollMs);

    const QString text = run->state.load() == 1 ? QStringLiteral("Listening at ") + FtpServer::lanIp()
                                                : QStringLiteral("Not listening");
    ui->statusBar->showMessage(text);
    OutputString(text, 3);
    OutputString(QStringLiteral("startserver===>Leave"), 3);
}

void MainWindow::onPeerIpChanged(QString ip)
{
    ui->statusBar->showMessage(QStringLiteral("Connected to ") + ip);
}

void MainWindow::OnUpdateFinished(QString path)
{
    OutputString(QStringLiteral("OnUpdateFinished, the name %1").arg(path), 3);
    m_pFileListWidget->m_bBatchEnded = false;
    if (QFile::exists(path)) {
        m_pFileListWidget->AddtoList(path, false, false, true, 0);
        ++m_nUploadCount;
    } else {
        XMessageBox(GetString(kTextTransferError), 2, 0);
    }
}

void MainWindow::OnAllUpdataFinnished(bool ok)
{
    OutputString(QStringLiteral("OnAllUpdataFinnished, the result %1").arg(ok ? 1 : 0), 3);
    m_pFileListWidget->m_nBatchFileCount = m_nUploadCount;
    m_pFileListWidget->m_bBatchEnded = true;
    m_nUploadCount = 0;
    if (!ok) {
        m_pFileListWidget->OutputToLog(false);
        XMessageBox(GetString(kTextTransferError), 2, 0);
    }
}

void MainWindow::OnSetting()
{
    SettingsDialog dialog(nullptr);
    if (dialog.exec() == QDialog::Accepted)
        startServer();
}

void MainWindow::DeleteAllDataFile()
{
    // Another instance of the same user would share the working folder.
    if (GetPerPID() != -1)
        return;
    if (!g_strWorkPath.isEmpty() && kovrel::isOwnFolder(g_strWorkPath))
        QDir(g_strWorkPath).removeRecursively();
}
