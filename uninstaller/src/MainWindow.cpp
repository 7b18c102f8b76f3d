// The uninstaller's frameless window: title bar, the three pages, dragging, and no closing during a run.
#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QScreen>

#include "Styles.h"
#include "UninstallConstants.h"
#include "UninstallMsgView.h"
#include "UninstallProgressView.h"
#include "UninstallSuccessView.h"
#include "ui_MainWindow.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setFixedSize(588, 470);
    const QIcon icon(":/icon/icon/icon-kovrel.png");
    setWindowIcon(icon);
    setWindowFlags(Qt::FramelessWindowHint);
    const QString title = tr("Kovrel Uninstall").replace(KV_TITLE_PLACEHOLDER, KV_TITLE_TEXT);
    setWindowTitle(title);
    ui->label_3->setText(title);
    ui->label_3->setStyleSheet(uninstall_style::kTitleText);
    setStyleSheet(uninstall_style::kWindowBackground);
    ui->label->setStyleSheet(uninstall_style::kTitleBarBackground);
    ui->label_2->setStyleSheet("background:transparent;");
    ui->label_2->setPixmap(icon.pixmap(20, 20).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->stackedWidget->setStyleSheet(uninstall_style::kWhitePages);
    ui->pushButton->setStyleSheet(uninstall_style::kTitleButton);
    ui->pushButton->setIcon(QIcon(":/icon/icon/close.png"));
    ui->pushButton->setIconSize(QSize(24, 24));
    ui->pushButton_2->setStyleSheet(uninstall_style::kTitleButton);
    ui->pushButton_2->setIcon(QIcon(":/icon/icon/mini.png"));
    ui->pushButton_2->setIconSize(QSize(24, 24));
    ui->pushButton->installEventFilter(this);
    ui->pushButton_2->installEventFilter(this);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }

    m_msgView = new UninstallMsgView(this);
    m_successView = new UninstallSuccessView();
    m_progressView = new UninstallProgressView(this);
    ui->stackedWidget->addWidget(m_msgView);
    ui->stackedWidget->addWidget(m_progressView);
    ui->stackedWidget->addWidget(m_successView);
    ui->stackedWidget->setCurrentIndex(0);

    connect(ui->pushButton, &QPushButton::clicked, this, [this]() {
        if (m_progressView->getIsCloseWindow())
            qApp->quit();
    });
    connect(ui->pushButton_2, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(m_msgView, &UninstallMsgView::sendUninstallData, m_progressView,
            &UninstallProgressView::recvUninstallData);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_progressView->getIsCloseWindow())
        event->accept();
    else
        event->ignore();
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_lastPos = event->globalPos();
    }
    event->ignore();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed) {
        move(pos() + event->globalPos() - m_lastPos);
        m_lastPos = event->globalPos();
    }
    event->ignore();
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
    event->ignore();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A drag that starts on a title-bar button does not reach the buttons.
    if ((watched == ui->pushButton || watched == ui->pushButton_2) && event->type() == QEvent::MouseMove &&
        (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton))
        return true;
    return QMainWindow::eventFilter(watched, event);
}
