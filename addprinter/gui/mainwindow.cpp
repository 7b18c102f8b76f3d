// The installer's frameless window with the add page and the completion page.
#include "mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <vector>

#include "addcomplete.h"
#include "addprinters.h"
#include "commoninterface.h"
#include "task_queue.h"
#include "usb.h"
#include "usbsearch.h"
#include "widgets/Resources.h"

// Builds the installer's window by hand, a title bar above a stack of two pages, and ties the USB
// monitor to the add page. The constructor lays out the widgets, brings up the shared USB and task
// objects, creates the pages and then starts the monitor, whose signal needs the add page. Closing
// is decided by the add page: the close button and mayClose() both ask its getIsCloseWindow(). The
// icon is a resource path, so initInstallerResources() has to run before a window is made.
void initInstallerResources()
{
    Q_INIT_RESOURCE(addprinter_window);
    Q_INIT_RESOURCE(addprinter_catalogue);
    kovrel::widgets::initResources();
    ensureDeviceTable();
}

MainWindow::MainWindow(QWidget* parent) : kovrel::widgets::FramelessMainWindow(parent)
{
    if (objectName().isEmpty())
        setObjectName("MainWindow");
    resize(722, 542);
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setFixedSize(722, 542);
    setCentralWidget(central);
    auto* bar = new QWidget(central);
    bar->setObjectName("widget");
    // The bar and the stack leave a one-pixel rim for the window's grey background: 1 + 720 of 722
    // across, and 41 + 500 = 541 of 542 down.
    bar->setGeometry(1, 1, 720, 40);
    bar->setFixedHeight(40);
    // This label fills the whole bar, so it is made before the icon, title and buttons, which then
    // lie above it.
    auto* barLabel = new QLabel(bar);
    barLabel->setObjectName("label");
    barLabel->setGeometry(0, 0, 720, 40);
    barLabel->setFixedHeight(40);
    QFont barFont = barLabel->font();
    barFont.setPointSize(12);
    barFont.setWeight(75);
    barLabel->setFont(barFont);
    barLabel->setAlignment(Qt::AlignCenter);
    m_close = new QPushButton(bar);
    m_close->setObjectName("pushButton");
    m_close->setGeometry(676, 9, 24, 24);
    m_close->setFixedSize(24, 24);
    m_close->setFocusPolicy(Qt::NoFocus);
    auto* icon = new QLabel(bar);
    icon->setObjectName("label_2");
    icon->setGeometry(12, 8, 24, 24);
    m_title = new QLabel(bar);
    m_title->setObjectName("label_3");
    m_title->setGeometry(42, 8, 211, 24);
    QFont titleFont("思源黑体 CN", 16);
    titleFont.setWeight(50);
    m_title->setFont(titleFont);
    m_minimise = new QPushButton(bar);
    m_minimise->setObjectName("pushButton_2");
    m_minimise->setGeometry(634, 9, 24, 24);
    m_minimise->setFixedSize(24, 24);
    m_minimise->setFocusPolicy(Qt::NoFocus);
    m_stack = new QStackedWidget(central);
    m_stack->setObjectName("stackedWidget");
    m_stack->setGeometry(1, 41, 720, 500);
    m_stack->setFixedSize(720, 500);
    setWindowTitle(tr("MainWindow"));

    setWindowIcon(QIcon(":/icon/icon/icon-kovrel.png"));
    // Queued signals between threads can carry this type only once it is registered; ManualSearch
    // sends its reply bytes this way.
    qRegisterMetaType<std::vector<unsigned char>>("std::vector<unsigned char>");
    usb_printer_list::Instance();
    task_queue::Instance()->tq_start(5);
    usb_context_manager::Instance();
    setFixedSize(722, 542);
    // This leaves the minimum one pixel below the maximum, so the size can still vary by that
    // pixel; resizeEvent() puts it back.
    setMinimumSize(721, 541);
    setMaximumSize(722, 542);

    icon->setPixmap(windowIcon().pixmap(64, 64).scaled(24, 24, Qt::KeepAspectRatio, Qt::FastTransformation));
    QFont weight = m_title->font();
    weight.setWeight(57);
    m_title->setFont(weight);
    m_title->setStyleSheet("QLabel{font-size: 16px;font-weight: 500;color: #272727;}");
    m_title->setText(tr("Add Printer Tool").replace("%text%", "添加凯沃打印机"));
    barLabel->setStyleSheet("QLabel {background-color: white;border-bottom: 0.5px solid rgb(237,237,237);color: black;}");
    connect(m_close, &QPushButton::clicked, this, [this] {
        // m_add is still null when this is connected; it is read at the click, after the pages
        // exist.
        if (m_add->getIsCloseWindow()) {
            qDebug() << "主窗口关闭:" << m_add->getIsCloseWindow();
            QApplication::quit();
        }
    });
    setTitleButtons(m_minimise, m_close);
    centreOnScreen();

    m_add = new AddPrinters(this);
    m_complete = new AddComplete(this);
    m_stack->addWidget(m_add);
    m_stack->addWidget(m_complete);
    m_stack->setCurrentIndex(0);
    m_stack->setStyleSheet("QStackedWidget {background-color: white;}");
    setStyleSheet("QMainWindow {background-color: #E1E1E1;}");
    // Needs m_add, which it connects to the monitor.
    startMonitorDevice();
    connect(m_add, &AddPrinters::sendOrderMessageSignal, m_complete, &AddComplete::setCustomViewStringList);
    connect(m_add, &AddPrinters::sendChangeMessage, m_complete, &AddComplete::changeComponentOption);
}

MainWindow::~MainWindow()
{
    // The pages still exist here, as child widgets are deleted later by the base class.
    m_usb.reset();
}

void MainWindow::startMonitorDevice()
{
    qDebug() << "startMonitorDevice---->";
    m_usb = std::make_shared<usb_search>();
    // Connected before the start so that an update sent right away is not missed.
    connect(m_usb.get(), &usb_search::sendUpdateUsb, m_add, &AddPrinters::refresh);
    m_usb->usb_search_start();
    qDebug() << "startMonitorDevice<-----";
}

bool MainWindow::mayClose()
{
    qDebug() << "getIsCloseWindow():" << m_add->getIsCloseWindow();
    return m_add->getIsCloseWindow();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    // Another size causes one more resize event; in that one the size already fits, so the call
    // changes nothing and the nesting ends.
    resize(722, 542);
    kovrel::widgets::FramelessMainWindow::resizeEvent(event);
}
