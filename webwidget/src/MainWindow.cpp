// The viewer's window: a tool bar with navigation, the address and download state, and the web view.
#include "MainWindow.h"

#include <QAction>
#include <QCommandLinkButton>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QProgressBar>
#include <QScreen>
#include <QToolBar>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

#include "UrlRules.h"
#include "WebPage.h"
#include "WebView.h"

// Shows a device's page in a web view under a tool bar and follows its loading and downloads
// through signals. setUrlAndCookie starts the work: it prepares the trusted host, the cookie and
// the download signal, then loads the page, whose progress ends up in the window title. A download
// runs through downloadFile, downloadProgress and downloadFinished to a click handled by
// openDownloadDir. One progress bar, one folder button and one remembered path serve all
// downloads, so the latest one determines what is shown.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_view(new WebView(this))
    , m_locationEdit(new QLineEdit(this))
    , m_progressBar(new QProgressBar(this))
    , m_folderButton(new QCommandLinkButton(this))
{
    setWindowIcon(QIcon(":/png/res/manager.png"));

    connect(m_view, &QWebEngineView::titleChanged, this, &MainWindow::adjustTitle);
    connect(m_view, &QWebEngineView::loadProgress, this, &MainWindow::setProgress);
    connect(m_view, &QWebEngineView::loadFinished, this, &MainWindow::finishLoading);

    m_locationEdit->setFixedHeight(30);
    m_locationEdit->setSizePolicy(QSizePolicy::Expanding, m_locationEdit->sizePolicy().verticalPolicy());
    m_locationEdit->setReadOnly(true);
    m_locationEdit->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_locationEdit, &QLineEdit::returnPressed, this, &MainWindow::changeLocation);

    m_progressBar->setFixedSize(120, 30);
    m_progressBar->setTextVisible(true);

    QFont font("System");
    font.setUnderline(true);
    m_folderButton->setFont(font);
    m_folderButton->setFixedHeight(30);
    QPalette palette = m_folderButton->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    m_folderButton->setPalette(palette);
    m_folderButton->setFlat(true);
    connect(m_folderButton, &QCommandLinkButton::clicked, this, &MainWindow::openDownloadDir);

    QToolBar* toolBar = addToolBar("导航");
    toolBar->addAction(m_view->pageAction(QWebEnginePage::Reload));
    toolBar->addAction(m_view->pageAction(QWebEnginePage::Stop));
    toolBar->addAction(m_view->pageAction(QWebEnginePage::Forward));
    toolBar->addAction(m_view->pageAction(QWebEnginePage::Back));
    toolBar->addWidget(m_locationEdit);
    // The action returned by addWidget is kept because a widget in a QToolBar is shown and hidden
    // through its action, not through its own setVisible.
    m_progressAction = toolBar->addWidget(m_progressBar);
    m_folderAction = toolBar->addWidget(m_folderButton);
    m_progressAction->setVisible(false);
    m_folderAction->setVisible(false);

    setCentralWidget(m_view);
    setUnifiedTitleAndToolBarOnMac(true);

    // Without a size of its own the window would open at its widgets' small size hint.
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(initialSize(screen != nullptr ? screen->availableSize() : kPageSize));
}

QSize MainWindow::initialSize(const QSize& available)
{
    // Each side is limited on its own: 1920x1080 gives 1024x768, and 1366x700 gives 1024x700. A
    // size with a side of 0 or less counts as empty and gives the full page size.
    return available.isEmpty() ? kPageSize : kPageSize.boundedTo(available);
}

bool MainWindow::IsIPV6(const QString& text)
{
    return isIpv6Host(text);
}

void MainWindow::setUrlAndCookie(const QString& scheme, const QString& host, const QString& value)
{
    const QString pageText = pageUrlText(scheme, host, value);
    m_locationEdit->setText(pageText);
    m_url = QUrl(pageText, QUrl::TolerantMode);

    const QUrl cookieUrl(cookieUrlText(scheme, host));
    // Taken from the parsed URL, not from the raw argument, so it has the form QUrl also gives the
    // host that WebPage compares it with. It must be set before load, since the first request can
    // already meet the certificate error.
    m_view->webPage()->setTrustedHost(cookieUrl.host());
    QWebEngineProfile* profile = m_view->page()->profile();
    // Set before load so that the page's first request can carry it. The cookie names no domain of
    // its own; the URL passed along ties it to the host.
    profile->cookieStore()->setCookie(QNetworkCookie("info", value.toLocal8Bit()), cookieUrl);

    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // Unique, so that a second call of this method does not make downloadFile run twice for each
    // download.
    connect(profile, &QWebEngineProfile::downloadRequested, this, &MainWindow::downloadFile, Qt::UniqueConnection);
    m_view->load(m_url);
}

void MainWindow::showEvent(QShowEvent* event)
{
    repaint();
    QMainWindow::showEvent(event);
}

void MainWindow::adjustLocation()
{
    m_locationEdit->setText(m_view->url().toString());
}

void MainWindow::changeLocation()
{
    m_view->load(QUrl::fromUserInput(m_locationEdit->text()));
    m_view->setFocus();
}

void MainWindow::adjustTitle()
{
    // The percentage shows only while loading: 40 gives "Title (40%)", while 0 and 100 give the
    // bare title.
    if (m_progress <= 0 || m_progress >= 100)
        setWindowTitle(m_view->title());
    else
        setWindowTitle(QString("%1 (%2%)").arg(m_view->title()).arg(m_progress));
}

void MainWindow::setProgress(int p)
{
    m_progress = p;
    adjustTitle();
}

void MainWindow::finishLoading(bool ok)
{
    Q_UNUSED(ok);
    // Set for a failed load too, otherwise the title would keep the last percentage.
    m_progress = 100;
    adjustTitle();
}

void MainWindow::downloadFile(QWebEngineDownloadItem* item)
{
    connect(item, &QWebEngineDownloadItem::downloadProgress, this, &MainWindow::downloadProgress);
    connect(item, &QWebEngineDownloadItem::finished, this, &MainWindow::downloadFinished);
    m_folderAction->setVisible(false);
    m_progressAction->setVisible(true);

    const QString path = item->downloadDirectory() + "/" + item->downloadFileName();
    const int slash = path.lastIndexOf('/');
    // For "/tmp/a.pdf" the folder is "/tmp" and the file part "/a.pdf", with its slash.
    m_downloadFolder = slash < 0 ? path : path.left(slash);
    m_downloadFile = slash < 0 ? path : path.mid(slash);
    // Qt WebEngine drops a download that is not accepted while this signal is handled. The
    // progress and finish signals are connected above, before it starts.
    item->accept();
}

void MainWindow::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal == -1) {
        // No size reported: a busy indicator.
        m_progressBar->setValue(0);
        // Minimum and maximum both 0 is what makes QProgressBar show activity instead of a share.
        m_progressBar->setMaximum(0);
        return;
    }
    // The range first: a value beyond the old maximum would be dropped.
    m_progressBar->setMaximum(static_cast<int>(bytesTotal));
    m_progressBar->setValue(static_cast<int>(bytesReceived));
}

void MainWindow::downloadFinished()
{
    m_progressAction->setVisible(false);
    m_folderButton->setText("打开" + m_downloadFile);
    m_folderAction->setVisible(true);
}

void MainWindow::openDownloadDir()
{
    // The button works once per download: it disappears on the click, and the path is cleared
    // after the folder has been opened.
    m_folderAction->setVisible(false);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_downloadFolder));
    m_downloadFolder.clear();
    m_downloadFile.clear();
}

bool MainWindow::downloadBarShown() const
{
    // Asks the action, whose flag the download slots switch.
    return m_progressAction->isVisible();
}

bool MainWindow::folderButtonShown() const
{
    return m_folderAction->isVisible();
}
