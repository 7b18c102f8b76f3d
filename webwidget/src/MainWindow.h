// The viewer's window: a tool bar with navigation, the address and download state, and the web view.
#pragma once

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QUrl>

class QAction;
class QCommandLinkButton;
class QLineEdit;
class QProgressBar;
class QWebEngineDownloadItem;
class WebView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Builds the page URL from the command line, sets the cookie "info" for
    // the host and loads the page.
    void setUrlAndCookie(const QString& scheme, const QString& host, const QString& value);
    static bool IsIPV6(const QString& text);
    // The size the window opens at: large enough for a device's web page
    // (kPageSize), but never beyond the screen's available size.
    static QSize initialSize(const QSize& available);
    static constexpr QSize kPageSize{1024, 768};

    WebView* view() const { return m_view; }
    QLineEdit* locationEdit() const { return m_locationEdit; }
    QProgressBar* downloadBar() const { return m_progressBar; }
    QCommandLinkButton* folderButton() const { return m_folderButton; }
    bool downloadBarShown() const;
    bool folderButtonShown() const;
    const QUrl& pageUrl() const { return m_url; }

protected:
    void showEvent(QShowEvent* event) override;

public slots:
    void adjustLocation();
    void changeLocation();
    void adjustTitle();
    void setProgress(int p);
    void finishLoading(bool ok);
    void downloadFile(QWebEngineDownloadItem* item);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void openDownloadDir();

private:
    WebView* m_view;
    QLineEdit* m_locationEdit;
    QProgressBar* m_progressBar;
    QCommandLinkButton* m_folderButton;
    QAction* m_progressAction = nullptr;
    QAction* m_folderAction = nullptr;
    int m_progress = 0;
    QUrl m_url;
    QString m_downloadFolder;
    QString m_downloadFile;
};
