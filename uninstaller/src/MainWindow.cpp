// The uninstaller's frameless window: title bar, the three pages, dragging, and no closing during a run.
#include "MainWindow.h"

#include <QApplication>

#include "Styles.h"
#include "UninstallConstants.h"
#include "UninstallMsgView.h"
#include "UninstallProgressView.h"
#include "UninstallSuccessView.h"
#include "ui_MainWindow.h"

// Builds the frame and title bar first, then the three pages of the stack, then the signals
// between them. A run starts when the queue page emits sendUninstallData to the run page; a failed
// run comes back as runFailed and makes the queue page read its list anew.
MainWindow::MainWindow(QWidget* parent)
    : kovrel::widgets::FramelessMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setFixedSize(588, 470);
    const QIcon icon(":/icon/icon/icon-kovrel.png");
    setWindowIcon(icon);
    // A translation that is just "%text%" becomes KV_TITLE_TEXT; one without the placeholder stays
    // as it is.
    const QString title = tr("Kovrel Uninstall").replace(KV_TITLE_PLACEHOLDER, KV_TITLE_TEXT);
    setWindowTitle(title);
    ui->label_3->setText(title);
    ui->label_3->setStyleSheet(uninstall_style::kTitleText);
    setStyleSheet(uninstall_style::kWindowBackground);
    ui->label->setStyleSheet(uninstall_style::kTitleBarBackground);
    ui->label_2->setStyleSheet("background:transparent;");
    ui->label_2->setPixmap(icon.pixmap(20, 20).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->stackedWidget->setStyleSheet(uninstall_style::kWhitePages);
    setTitleButtons(ui->pushButton_2, ui->pushButton);
    centreOnScreen();

    m_msgView = new UninstallMsgView(this);
    m_successView = new UninstallSuccessView();
    m_progressView = new UninstallProgressView(this);
    // The queue page shows the run by switching the stack to index 1, so the order of these three
    // calls matters.
    ui->stackedWidget->addWidget(m_msgView);
    ui->stackedWidget->addWidget(m_progressView);
    ui->stackedWidget->addWidget(m_successView);
    ui->stackedWidget->setCurrentIndex(0);

    connect(ui->pushButton, &QPushButton::clicked, this, [this]() {
        if (m_progressView->getIsCloseWindow())
            qApp->quit();
    });
    connect(m_msgView, &UninstallMsgView::sendUninstallData, m_progressView,
            &UninstallProgressView::recvUninstallData);
    connect(m_progressView, &UninstallProgressView::runFailed, m_msgView, &UninstallMsgView::readQueues);
}

MainWindow::~MainWindow()
{
    delete ui;
}

// Asks the same flag as the title button's handler, so the two agree. Needs the run page, which
// the constructor makes late.
bool MainWindow::mayClose()
{
    return m_progressView->getIsCloseWindow();
}
