// The scan receiver's main window: the browser of received files and the FTP server's state.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

namespace Ui {
class MainWindow;
}

class FileListWidget;
struct FtpServerLoop;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Stops the FTP server thread (waiting a few seconds at most).
    ~MainWindow() override;

    // Called once by main after the first show: fills the browser.
    void InitFolderAndFiles();
    // Removes the receiver's working files when no other instance of the user runs.
    static void DeleteAllDataFile();

    FileListWidget* fileListWidget() const { return m_pFileListWidget; }
    // The status bar's text.
    QString statusText() const;

public slots:
    // (Re)starts the FTP server with the current settings on a thread of its own.
    void startServer();
    void onPeerIpChanged(QString ip);
    // One file arrived.
    void OnUpdateFinished(QString path);
    // A client's batch of uploads ended.
    void OnAllUpdataFinnished(bool ok);
    // The settings dialog; accepted settings restart the server.
    void OnSetting();

private:
    void stopServer();

    Ui::MainWindow* ui;
    FileListWidget* m_pFileListWidget;
    int m_nUploadCount = 0;
    // The running server thread's loop; empty until the first server started.
    std::shared_ptr<FtpServerLoop> m_pFtpLoop;
};
