// Main window of the scanner application: scan road, device choice, launcher link, push intake, page edits.
#include "Gui/MainWindow.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QFontMetrics>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPropertyAnimation>
#include <QStandardItemModel>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <new>
#include <thread>

#include "Ability/BaseAbility.h"
#include "Common/MetaTypes.h"
#include "Common/PaperGeometry.h"
#include "Common/Device/DriverAdapter.h"
#include "Common/Device/ScannerManager.h"
#include "Gui/CurrentDevInfo.h"
#include "Gui/CustomWidget/AboutDlg.h"
#include "Gui/CustomWidget/ButtonWithMenu.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/EdgeEraseDlg.h"
#include "Gui/CustomWidget/ImageListView.h"
#include "Gui/CustomWidget/LogDetailInfo.h"
#include "Gui/CustomWidget/MainPreviewWidget.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/ProgressWidget.h"
#include "Gui/CustomWidget/ScanLogWidget.h"
#include "Gui/CustomWidget/SetFilePathWidget.h"
#include "Gui/MainWindowLog.h"
#include "Gui/MainWindowStyle.h"
#include "Gui/PushSettingDlg.h"
#include "Gui/ResizeHandler.h"
#include "Gui/SaveImgWidget.h"
#include "Gui/SelectScanner.h"
#include "Gui/SettingWidget.h"
#include "ScanDriver/ScanException.h"
#include "Util/AppPaths.h"
#include "Util/BuildInfo.h"
#include "Util/FileHelper.h"
#include "Util/FileLocker.h"
#include "Util/ImageProcessUtils.h"
#include "Util/PushMonitor.h"
#include "Util/SysInfoUtils.h"
#include "common/ThreadPool.h"
#include "Util/Translate.h"
#include "Util/UsbMonitor.h"
#include "common/ProgramPaths.h"
#include "common/ProgramWatch.h"
#include "ui_MainWindow.h"
#include "widgets/Translucency.h"

// The meta-type declarations let scanner pointers and plain functions travel inside QVariant and,
// once registerTypes has registered them by name, through queued connections and Q_ARG.
Q_DECLARE_METATYPE(std::shared_ptr<kovrel::Scanner>)
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// dbusClient and onDevsBtnClicked address the launcher by this same trio, so a change to one
// constant moves both the subscription and the call that brings up the chooser.
const char* const kLauncherService = "com.kvNavigation.Server";
const char* const kLauncherPath = "/com/kvNavigation/Server";
const char* const kLauncherInterface = "com.Interface.Server";
// The whole SimpleScannerInfo is stored under this one key, so a new choice overwrites the
// previous one and restoreDevice finds just the last.
const char* const kDevInfoKey = "MainWindow/devinfo";

// The two limits are compared differently in onExecScan: exactly 400 MB of memory passes, while
// exactly 200 MB of disk is refused.
constexpr long kMinMemoryMB = 400;
constexpr long kMinDiskMB = 200;

// Pages of a job that may be in post-processing (or wait for it) at once, each holding its
// pixel data: one being written while the next waits, the driver reading the one after.
constexpr std::size_t kPagesInProcessing = 2;

// The status's message text, or its number when the table has none.
QString statusText(kovrel::ScanStatus status)
{
    // QMap-style value() gives an empty string for a missing key, which is what the fallback to
    // the number relies on.
    const QString text = Translate::getTrans()->m_statusMsgMap.value(status);
    return text.isEmpty() ? QString::number(static_cast<int>(status)) : text;
}

// The scan area in pixels along one axis, as the scan log records it.
std::int32_t areaPixels(double value, kovrel::PaperUnit unit, unsigned short dpi)
{
    // The result is cut, not rounded: 210 mm at 300 dpi is 210 * 300 / 25.4 = 2480.3 and gives
    // 2480. A value in pixels passes without the dpi, and 8.5 inches at 300 dpi give 2550.
    switch (unit) {
    case kovrel::PaperUnit::Pixel:
        return static_cast<std::int32_t>(value);
    case kovrel::PaperUnit::Inch:
        return static_cast<std::int32_t>(value * 25.4 * dpi / 25.4);
    default:
        return static_cast<std::int32_t>(value * dpi / 25.4);
    }
}

// A signal can end nanosleep early; the loop then sleeps just the rest, so the pause is not cut
// short. Any error other than EINTR ends it.
void sleep100ms()
{
    timespec request{0, 100 * 1000 * 1000};
    timespec rest{};
    while (nanosleep(&request, &rest) == -1 && errno == EINTR)
        request = rest;
}

// Platforms whose devices this window can drive.
bool supportedPlatform(kovrel::Platform platform)
{
    // makeScanner returns null for a platform outside this set, before it asks ScannerManager for
    // anything.
    const int p = static_cast<int>(platform);
    return p == 11 || p == 13 || p == 14;
}

}  // namespace

// The push monitor and both threads get no parent: Qt refuses to move an object with a parent to
// another thread, and startMonitor moves the monitor. stopMonitors is what ends the threads.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_ui(new Ui_MainWindow)
    , m_pushMonitor(new PushMonitor(nullptr))
    , m_pushThread(new QThread(nullptr))
    , m_usbThread(new QThread(nullptr))
{
    // Must come first, since the rest of the construction reaches its widgets through m_ui.
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("凯沃扫描应用软件"));
    setWindowIcon(QIcon(":/res/res/scanapp128x128.png"));
    dbusClient();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    kovrel::widgets::setTranslucentBackground(this);
    // Has to precede restoreDevice, which converts a stored QVariant back to a SimpleScannerInfo,
    // and the first queued signal that carries one of the types.
    registerTypes();

    // The dialogs are children of the window, so Qt deletes them with it. They are made before
    // initUI and initConnection because those hand the model to m_saveImgWidget and connect to the
    // others.
    m_selectScanner = new SelectScanner(this);
    m_settingWidget = new SettingWidget(this);
    m_scanLogWidget = new ScanLogWidget(this);
    m_saveImgWidget = new SaveImgWidget(this);
    m_edgeEraseDlg = new EdgeEraseDlg(this);
    m_progressWidget = new ProgressWidget(tr("扫描进度"), this);
    m_pushSettingDlg = new PushSettingDlg(this);
    // A null saver installs the default one, so onScanCompleted can call m_pushSaver without
    // checking it.
    setPushSaver(nullptr);

    // The order of these four calls matters. initUI creates the page model and with it the list's
    // selection model, which initConnection then connects to; startMonitor emits a pause signal
    // that would reach nobody before initConnection.
    initUI();
    initConnection();
    restoreDevice();
    startMonitor();
}

// The edits are waited for first, since they also work on page files. The files go next, and m_ui
// last, because removing the rows still calls onListRowDeleted, which uses the list through m_ui.
MainWindow::~MainWindow()
{
    // Page edits write into the model: let them end before it goes.
    for (auto& task : m_editTasks)
        if (task.valid())
            task.wait();
    removePageFiles();
    delete m_ui;
}

void MainWindow::registerTypes()
{
    // A queued signal whose argument type is not registered is dropped by Qt with a warning at run
    // time. A new argument type for a signal that crosses threads therefore needs its entry here
    // too.
    kovrel::registerMetaTypes();
    registerCurrentDevInfo();
    qRegisterMetaType<kovrel::ScanParams>("kovrel::ScanParams");
    qRegisterMetaType<std::shared_ptr<kovrel::ImageInfo>>("std::shared_ptr<kovrel::ImageInfo>");
    qRegisterMetaType<std::shared_ptr<QByteArray>>("std::shared_ptr<QByteArray>");
    qRegisterMetaType<std::shared_ptr<PushSetting>>("std::shared_ptr<PushSetting>");
    qRegisterMetaType<std::shared_ptr<kovrel::Scanner>>("std::shared_ptr<kovrel::Scanner>");
    qRegisterMetaType<std::shared_ptr<kovrel::ScanParams>>("std::shared_ptr<kovrel::ScanParams>");
    qRegisterMetaType<kovrel::ScanStatus>("kovrel::ScanStatus");
    qRegisterMetaType<kovrel::TempModType>("kovrel::TempModType");
    // consumePages passes its page function to execFunc by this name through Q_ARG, so the string
    // must match the type as written there.
    qRegisterMetaType<std::function<void()>>("std::function<void()>");
}

// Leaves the window in the Empty state with the scan button and the template box off;
// onDeviceChanged turns those two on.
void MainWindow::initUI()
{
    setMouseTracking(true);
    m_ui->MainWindowWidget->setStyleSheet(QString::fromLatin1(MAIN_STYLE).arg(0));
    m_resizeHandler = new ResizeHandler(this);
    // An object added to this set must be in it before the loop below, which installs the event
    // filter that makes the window follow the mouse.
    m_dragObjects.insert(m_ui->titleFrame);
    for (QObject* object : m_dragObjects)
        object->installEventFilter(this);
    // These two are filtered for other events than dragging: mainview for its size, devsBtn for
    // press and release, which eventFilter shows on the frame around it.
    m_ui->mainview->installEventFilter(this);
    m_ui->devsBtn->installEventFilter(this);

    m_ui->menuFrame->setStyleSheet(MAIN_MENU_STYLE);
    // The property gets a value before the first press, so a style rule on it has something to
    // match from the start.
    m_ui->devFrame->setProperty("pressed", false);

    ButtonWithMenu* rotateAll = m_ui->rotateAllBtn;
    const QMargins margins = rotateAll->frame()->contentsMargins();
    // The menu frame is 170 pixels wide inside its margins, so margins of 5 on both sides would
    // give 180.
    rotateAll->frame()->setFixedWidth(170 + margins.left() + margins.right());
    rotateAll->setFixedSize(77, 66);
    rotateAll->button()->setFixedSize(77, 66);
    rotateAll->button()->setStyleSheet(MAIN_ROTATEALL_BTN_STYLE);
    rotateAll->button()->setText(tr("全部旋转"));
    rotateAll->listview()->setStyleSheet(MAIN_LISTVIEW_STYLE);
    // The stored number is the flag that onRotateAllMenuTriggered reads back and rotatePages casts
    // to RotateFlags. It follows the enumeration, not the menu order: the second entry holds 2 and
    // the third holds 1.
    rotateAll->addItem(tr("全部顺时针旋转90度"), QVariant::fromValue(0u));
    rotateAll->addItem(tr("全部逆时针旋转90度"), QVariant::fromValue(2u));
    rotateAll->addItem(tr("全部旋转180度"), QVariant::fromValue(1u));

    m_imgModel = new QStandardItemModel(this);
    // setModel does not delete the model it replaces, so the one from the form is remembered here
    // and deleted once the list has let go of it.
    QAbstractItemModel* formModel = m_ui->leftList->model();
    m_ui->leftList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_ui->leftList->setModel(m_imgModel);
    delete formModel;
    // The save dialog works on the very model the list shows, so it sees renamed, reordered and
    // deleted pages without being told.
    m_saveImgWidget->setImgModel(m_imgModel);
    // Dragging moves pages to a new place instead of overwriting others; insertPage also forbids
    // drops on an item, so a page can only land between two rows.
    m_ui->leftList->setDropIndicatorShown(true);
    m_ui->leftList->setDragDropOverwriteMode(false);
    m_ui->leftList->setDragDropMode(QAbstractItemView::InternalMove);
    m_ui->leftList->setDefaultDropAction(Qt::MoveAction);
    m_ui->leftList->verticalScrollBar()->setSingleStep(13);
    m_ui->leftList->verticalScrollBar()->setStyleSheet(MAIN_VSCROLLBAR_STYLE);

    m_ui->scanBtn->setEnabled(false);
    m_ui->templateBox->setBtnStyleSheet(MAIN_COMBOBOX_BTN_STYLE);
    m_ui->templateBox->listview()->setStyleSheet(MAIN_LISTVIEW_STYLE);
    m_ui->templateBox->setEnabled(false);
    m_ui->leftIndicator->raise();

    // The corner widget fills the square where both scroll bars meet, which neither bar's style
    // covers.
    auto* corner = new QWidget(m_ui->preview);
    corner->setStyleSheet(MAIN_PREVIEW_CORNER_STYLE);
    m_ui->preview->setCornerWidget(corner);
    m_ui->preview->verticalScrollBar()->setStyleSheet(MAIN_PREVIEW_VSCROLLBAR_STYLE);
    m_ui->preview->horizontalScrollBar()->setStyleSheet(MAIN_PREVIEW_HSCROLLBAR_STYLE);
    m_ui->previewContents->setScrollAreaWidget(m_ui->preview);
    m_ui->scannedPage->setStyleSheet(MAIN_SCANNED_PAGE_STYLE);

    // Without a focus policy a click on one of these controls does not take the keyboard focus
    // away from the page list.
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_ui->leftIndicator, m_ui->maximizeBtn, m_ui->hiddenBtn, m_ui->closeBtn, m_ui->insertBtn,
             m_ui->deleteBtn, m_ui->cleanBtn, m_ui->rotateLBtn, m_ui->rotateRBtn, m_ui->rotateAllBtn,
             m_ui->whitenBtn, m_ui->recoveryBtn, m_ui->templateBox, m_ui->settingBtn, m_ui->zoominBtn,
             m_ui->zoomoutBtn, m_ui->fitBtn, m_ui->helpBtn, m_ui->logBtn, m_ui->aboutBtn, m_ui->devFrame,
             m_ui->devsBtn, m_ui->firstBtn, m_ui->previousBtn, m_ui->nextBtn, m_ui->lastBtn, m_ui->scanBtn,
             m_ui->saveBtn})
        w->setFocusPolicy(Qt::NoFocus);
    setWindowStatus(Empty);
}

// MAIN_STYLE takes the corner radius as its argument: 16 here, 0 in disableBorderRadius and at
// start-up.
void MainWindow::enableBorderRadius()
{
    m_ui->MainWindowWidget->setStyleSheet(QString::fromLatin1(MAIN_STYLE).arg(16));
}

void MainWindow::disableBorderRadius()
{
    m_ui->MainWindowWidget->setStyleSheet(QString::fromLatin1(MAIN_STYLE).arg(0));
}

// Only watches: the event is passed on to the base class in each case, so the widgets still handle
// their own presses, releases and resizes.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const bool dragObject = m_dragObjects.count(watched) != 0;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (dragObject) {
            m_drag.press(static_cast<QMouseEvent*>(event)->globalPos());
        } else if (watched == m_ui->devsBtn) {
            // Qt does not restyle a widget when a dynamic property changes. Taking the style off
            // and putting it on again makes the rules for "pressed" take effect.
            m_ui->devFrame->setProperty("pressed", true);
            m_ui->devFrame->style()->unpolish(m_ui->devFrame);
            m_ui->devFrame->style()->polish(m_ui->devFrame);
        }
        break;
    case QEvent::MouseButtonRelease:
        if (dragObject) {
            m_drag.release();
        } else if (watched == m_ui->devsBtn) {
            m_ui->devFrame->setProperty("pressed", false);
            m_ui->devFrame->style()->unpolish(m_ui->devFrame);
            m_ui->devFrame->style()->polish(m_ui->devFrame);
        }
        break;
    case QEvent::MouseButtonDblClick:
        // Toggles the button instead of the window, so the button's checked state and the window
        // state stay together through onMaxmizeBtnToggled.
        if (watched == m_ui->titleFrame)
            m_ui->maximizeBtn->toggle();
        break;
    case QEvent::MouseMove:
        if (dragObject && !isFullScreen())
            m_drag.move(static_cast<QMouseEvent*>(event)->globalPos());
        break;
    case QEvent::Resize:
        if (watched == m_ui->mainview) {
            const QSize size = static_cast<QResizeEvent*>(event)->size();
            const int w = size.width();
            const int h = size.height();
            // The scroll values and the old size must be read before setGeometry, which changes
            // the preview's size and can change the scroll ranges.
            const int oldH = m_ui->preview->horizontalScrollBar()->value();
            const int oldV = m_ui->preview->verticalScrollBar()->value();
            const int oldW = m_ui->preview->width();
            const int oldHt = m_ui->preview->height();
            // The preview follows mainview by hand from here, and previewContents is told the new
            // visible size before the scroll values are set.
            m_ui->preview->setGeometry(0, 0, w, h);
            m_ui->previewContents->setVisibleSize(QSize(w, h));
            // The first resize comes from a zero size: the scroll values stay.
            if (oldW > 0)
                m_ui->preview->horizontalScrollBar()->setValue(static_cast<int>(static_cast<qint64>(oldH) * w / oldW));
            // Scales the scroll value with the size, so the same part of the page stays in view: a
            // value of 300 at a height of 600 becomes 450 at 900. The product is formed in 64 bits
            // so that it cannot overflow an int.
            if (oldHt > 0)
                m_ui->preview->verticalScrollBar()->setValue(static_cast<int>(static_cast<qint64>(oldV) * h / oldHt));
            const QRect indicator = m_ui->leftIndicator->geometry();
            // Centres the handle vertically and leaves its x alone, as onLeftIndicatorToggled
            // moves the panel edge: in a view 600 high, a handle of 80 lands at 260.
            m_ui->leftIndicator->move(indicator.x(), h / 2 - indicator.height() / 2);
            m_ui->emptyTips->move(w / 2 - m_ui->emptyTips->width() / 2, h / 2 - m_ui->emptyTips->height() / 2);
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    m_resizeHandler->setResizable(!isFullScreen());
}

// Runs once, after initUI. A second run would connect the signals twice, and one click would then
// start its action twice.
void MainWindow::initConnection()
{
    connect(m_pushMonitor, &PushMonitor::pushScanSig, this, &MainWindow::pushScanSlot);
    connect(m_ui->hiddenBtn, &QAbstractButton::clicked, this, &MainWindow::onMinimizeBtnClicked);
    connect(m_ui->maximizeBtn, &QAbstractButton::toggled, this, &MainWindow::onMaxmizeBtnToggled);
    connect(m_ui->closeBtn, &QAbstractButton::clicked, this, &MainWindow::onCloseWindowBtnClicked);
    connect(m_ui->insertBtn, &QAbstractButton::clicked, this, &MainWindow::onInsertBtnClicked);
    connect(m_ui->deleteBtn, &QAbstractButton::clicked, this, &MainWindow::onDeleteBtnClicked);
    connect(m_ui->cleanBtn, &QAbstractButton::clicked, this, &MainWindow::onCleanBtnClicked);
    connect(m_ui->rotateLBtn, &QAbstractButton::clicked, this, &MainWindow::onContraRotateBtnClicked);
    connect(m_ui->rotateRBtn, &QAbstractButton::clicked, this, &MainWindow::onRotateBtnClicked);
    connect(m_ui->rotateAllBtn, &ButtonWithMenu::triggered, this, &MainWindow::onRotateAllMenuTriggered);
    connect(m_ui->whitenBtn, &QAbstractButton::clicked, this, &MainWindow::onWhitenBtnClicked);
    connect(m_ui->recoveryBtn, &QAbstractButton::clicked, this, &MainWindow::onRecoveryBtnClicked);
    connect(m_ui->previewContents, &MainPreviewWidget::accept, this, &MainWindow::onPreviewClipAccepted);
    connect(m_ui->previewContents, &MainPreviewWidget::cancel, this, &MainWindow::onPreviewClipCancel);
    connect(m_ui->pushSettingBtn, &QAbstractButton::clicked, this, &MainWindow::onPustSettingBtnClicked);
    connect(m_pushSettingDlg, &PushSettingDlg::pushSettingChanged, this, &MainWindow::onPushSettingChanged);
    connect(m_settingWidget, &SettingWidget::changeTemplateSign, this, &MainWindow::onTemplateUpdate);
    connect(m_ui->settingBtn, &QAbstractButton::clicked, this, &MainWindow::onSettingBtnClicked);
    connect(m_ui->templateBox, SIGNAL(currentIndexChanged(int)), this, SLOT(onTemplateBoxCurrentIndexChanged(int)));
    connect(m_ui->zoominBtn, &QAbstractButton::clicked, this, &MainWindow::onZoomInBtnClicked);
    connect(m_ui->zoomoutBtn, &QAbstractButton::clicked, this, &MainWindow::onZoomOutBtnClicked);
    connect(m_ui->fitBtn, &QAbstractButton::clicked, this, &MainWindow::onZoomFitBtnClicked);
    connect(m_ui->leftIndicator, &QAbstractButton::toggled, this, &MainWindow::onLeftIndicatorToggled);
    connect(m_ui->helpBtn, &QAbstractButton::clicked, this, &MainWindow::onHelpBtnClicked);
    connect(m_ui->logBtn, &QAbstractButton::clicked, this, &MainWindow::onLogBtnClicked);
    connect(m_ui->aboutBtn, &QAbstractButton::clicked, this, &MainWindow::onAboutBtnClicked);
    // The list gets a new selection model from setModel, so these two connections hold only for
    // the model set in initUI. Replacing the model later would need them made again.
    connect(m_ui->leftList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindow::onLeftListIndexChanged);
    connect(m_ui->leftList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::onSelectionChanged);
    // Queued, so that the dialog and the removal of the row run after the list has finished
    // handling the click that asked for them.
    connect(m_ui->leftList, &ImageListView::deleteButtonClicked, this, &MainWindow::onListRowDelBtnClicked,
            Qt::QueuedConnection);
    connect(m_ui->leftList, &ImageListView::editButtonClicked, this, &MainWindow::onListRowEditBtnClicked,
            Qt::QueuedConnection);
    connect(m_imgModel, &QAbstractItemModel::rowsInserted, this, &MainWindow::onListRowInserted);
    connect(m_imgModel, &QAbstractItemModel::rowsRemoved, this, &MainWindow::onListRowDeleted);
    connect(m_selectScanner, &SelectScanner::deviceSelected, this, &MainWindow::onDeviceSelected);
    connect(m_ui->devsBtn, &QAbstractButton::clicked, this, &MainWindow::onDevsBtnClicked);
    connect(m_ui->firstBtn, &QAbstractButton::clicked, this, &MainWindow::onFirstBtnClicked);
    connect(m_ui->previousBtn, &QAbstractButton::clicked, this, &MainWindow::onPreviousBtnClicked);
    connect(m_ui->nextBtn, &QAbstractButton::clicked, this, &MainWindow::onNextBtnClicked);
    connect(m_ui->lastBtn, &QAbstractButton::clicked, this, &MainWindow::onLastBtnClicked);
    connect(m_ui->scanBtn, &QAbstractButton::clicked, this, &MainWindow::onScanBtnClicked);
    connect(m_ui->saveBtn, &QAbstractButton::clicked, this, &MainWindow::onSaveBtnClicked);
    connect(m_progressWidget, &ProgressWidget::cancel_sig, this, &MainWindow::onAbortScan);
    // The monitor lives on m_pushThread once startMonitor has moved it. The connection type is
    // chosen at emit time, so pause and resume are then queued to that thread.
    connect(this, &MainWindow::pausePushMonitorSig, m_pushMonitor, &PushMonitor::pause);
    connect(this, &MainWindow::resumePushMonitorSig, m_pushMonitor, &PushMonitor::resume);
    // Direct on purpose: onScanFinished looks at m_idSecondPass right after emitting execScan and
    // must find the decision already made.
    connect(this, &MainWindow::execScan, this, qOverload<kovrel::ScanParams>(&MainWindow::onExecScan),
            Qt::DirectConnection);
    // The start and both ends of a job are queued. scanFinished comes from a pool worker and
    // scanCompleted from the consumer thread, while their handlers touch widgets and job state on
    // the GUI thread.
    connect(this, &MainWindow::startScan, this, &MainWindow::onStartScan, Qt::QueuedConnection);
    connect(this, &MainWindow::scanFinished, this, &MainWindow::onScanFinished, Qt::QueuedConnection);
    connect(this, &MainWindow::scanCompleted, this, &MainWindow::onScanCompleted, Qt::QueuedConnection);
    connect(m_settingWidget, &SettingWidget::startScanSign, this,
            qOverload<kovrel::ScanParams>(&MainWindow::onExecScan), Qt::QueuedConnection);
}

// ---------------------------------------------------------------- scan road

void MainWindow::onScanBtnClicked()
{
    if (!m_curDev) {
        MW_WARN("m_curDev is nullptr");
        return;
    }
    // Temporary parameters from the settings dialog win over the template chosen in the box. They
    // stay in force until releaseTmpPara, which hiding the window by the close button or the
    // device button calls.
    if (kovrel::ScanTemplate* tmp = m_settingWidget->getTmpPara()) {
        emit execScan(tmp->params);
        return;
    }
    emit execScan(m_curDev->ability->getTemplate(m_ui->templateBox->currentIndex()).params);
}

// The receiver of the execScan and startScanSign signals: scans with the current device. Push
// scans call the other overload with a device of their own.
void MainWindow::onExecScan(kovrel::ScanParams params)
{
    onExecScan(m_curDev, std::move(params));
}

// Decides whether a scan may start and returns true once the start is queued, not when it is done.
// A refusal is kept in m_lastRefusal, shown to the user and leaves the job state untouched, apart
// from m_pushDev for a push.
bool MainWindow::onExecScan(std::shared_ptr<kovrel::Scanner> dev, kovrel::ScanParams params)
{
    kovrel::printPara(params);
    // One copy of the parameters is shared by the driver task, the consumer thread and the final
    // handlers, so it lives until the last of them lets go.
    auto shared = std::make_shared<kovrel::ScanParams>(params);
    kovrel::ScanStatus refusal = kovrel::ScanStatus::Done;
    // Only the confirmed second pass of the running ID-card job passes a running job.
    const bool secondPass = params.idScan && m_idSecondPass;
    // Done stands for "no refusal" in this method. A busy window is refused before memory and disk
    // are looked at.
    if (m_scanStatus.load() == kovrel::ScanStatus::Scanning && !secondPass) {
        refusal = kovrel::ScanStatus::Busy;
    } else {
        // A negative value means the free memory could not be read; that is logged and the scan
        // goes on, unlike a failed statvfs below, which refuses it.
        const long memory = SysInfoUtils::getLeftMemory();
        if (memory < 0) {
            MW_ERROR("free < 0");
        } else if (memory < kMinMemoryMB) {
            MW_INFO("current memory left less than %uM, return false.\n", static_cast<unsigned>(kMinMemoryMB));
            refusal = kovrel::ScanStatus::NoMemory;
        }
        if (refusal == kovrel::ScanStatus::Done) {
            const QByteArray temp = getTempPath().absolutePath().toUtf8();
            struct statvfs fs {};
            const bool ok = statvfs(temp.constData(), &fs) == 0;
            // f_bavail counts the blocks open to ordinary users, and the shift by 20 turns bytes
            // into MB. With blocks of 4096 bytes, 51200 free blocks are exactly 200 MB, which is
            // still refused.
            const unsigned long long freeMB =
                ok ? (static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize) >> 20 : 0;
            if (!ok || freeMB <= static_cast<unsigned long long>(kMinDiskMB)) {
                MW_ERROR("free space <= %u", static_cast<unsigned>(kMinDiskMB));
                refusal = kovrel::ScanStatus::NoDiskSpace;
            }
        }
    }
    m_lastRefusal = refusal;
    if (refusal != kovrel::ScanStatus::Done) {
        // A refused push leaves no push device behind.
        if (params.pushScan && dev == m_pushDev)
            m_pushDev.reset();
        showStatusMessage(refusal);
        return false;
    }
    // Clearing the flag tells onScanFinished that the second pass was accepted, and makes the
    // permission good for one start only.
    m_idSecondPass = false;
    emit startScan(std::move(dev), std::move(shared));
    return true;
}

void MainWindow::showStatusMessage(kovrel::ScanStatus status)
{
    MessageBox box(QString(), this);
    box.WarningInfo(statusText(status), MessageBox::Ok);
    box.exec();
}

// Sets up the job on the GUI thread and starts its two sides: a pool task in which the driver
// scans, and a consumer thread which hands finished pages to the window. m_newJob is false only
// for the second pass of an ID-card job, which keeps the counters, the queue and the insert
// position.
void MainWindow::onStartScan(std::shared_ptr<kovrel::Scanner> dev, std::shared_ptr<kovrel::ScanParams> params)
{
    // Released at the end of onScanCompleted.
    RunningFileLocker::instance().trylock();
    const bool secondPass = !m_newJob;
    // The second pass of an ID-card job goes on counting, so its pages get names of their own.
    if (!secondPass)
        m_pageCount = 0;
    {
        // The pool and consumer threads share this queue with the GUI thread, hence the lock.
        // Futures of the first pass must survive a second pass, as they may still be waiting.
        std::lock_guard<std::mutex> lock(m_futuresMutex);
        if (!secondPass)
            m_futures.clear();
    }
    // A new job starts with false; a second pass keeps a blank page found in the first, so the
    // user is still told at the end.
    m_blankFound = secondPass && m_blankFound;

    m_progressWidget->setRange(0, 0);
    m_progressWidget->setValue(0);
    m_progressWidget->setPages(static_cast<int>(m_pageCount));
    // onAbortScan disables both buttons, so they have to be enabled again for the next job.
    m_progressWidget->cancelButton()->setEnabled(true);
    m_progressWidget->closeButton()->setEnabled(true);
    m_progressWidget->stateLabel()->setText(tr("正在扫描中..."));
    m_progressWidget->show();

    // The request for a push save is prepared for any job, but onScanCompleted uses it only for a
    // push job with fast save. consumePages fills in its pages.
    m_pushSaveInfo.pages.clear();
    m_pushSaveInfo.directory = m_pushSettingDlg->getPushSetting().getSavePath();
    m_pushSaveInfo.fileName = QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
    m_pushSaveInfo.quality = 90;
    m_pushSaveInfo.autoOpen = true;
    m_pushSaveInfo.merge = params->pushMerge;
    m_pushSaveInfo.autoDelete = false;
    m_pushSaveInfo.pushSave = true;
    m_pushSaveInfo.format = m_pushFormat;

    // The second pass keeps the first one's start time, so the page names and the log entry of
    // both sides share it.
    if (m_newJob)
        m_startTime = QDateTime::currentDateTime();
    if (!secondPass) {
        // insertPage raises the row before it inserts, so this is the row in front of the first
        // new page. With 5 pages a normal scan starts from 4 and the first page becomes row 5;
        // inserting at current row 2 makes it row 3; without a current page it becomes row 0.
        if (m_insertMode) {
            m_insertMode = false;
            const QModelIndex current = m_ui->leftList->currentIndex();
            m_scanInsertRow = current.isValid() ? current.row() : -1;
        } else {
            m_scanInsertRow = m_imgModel->rowCount() - 1;
        }
    }
    // Remembered apart from m_curDev, which the user may change while the job runs; onAbortScan
    // needs the device that is scanning.
    m_jobDev = dev;
    // Must be set before the consumer starts: with another status and an empty queue its loop
    // would end at once.
    m_scanStatus.store(kovrel::ScanStatus::Scanning);

    // One consumer per job: the second pass of an ID-card job hands its pages to the first pass's.
    if (!secondPass || m_consumers.load() == 0) {
        // Counted up on the GUI thread before the thread exists and down as the thread's last
        // step. The thread is detached and holds the device and the parameters by shared pointer,
        // so both outlive a change of device.
        ++m_consumers;
        std::thread([this, dev, params] { consumePages(dev, params); }).detach();
    }
    // The scan runs on a pool worker and keeps it busy until start() returns; that is why
    // waitForProcessingRoom asks how many workers there are.
    ThreadPool::instance().enqueue([this, dev, params] {
        MW_INFO("Start Scan");
        // A missing driver is reported through the same signal as a finished scan, so the job ends
        // along the usual error path.
        if (!dev || !dev->driver) {
            emit scanFinished(kovrel::ScanStatus::NoDevice, params);
            return;
        }
        dev->driver->setScanParams(*params);
        const kovrel::ScanStatus status = dev->driver->start();
        emit scanFinished(status, params);
    });
}

// Gives a page file name that is unique by time and a running number. The folder is made on first
// use and again if it has vanished; when that fails the result is empty.
QString MainWindow::newPageFilePath()
{
    if (m_pageFolder.isEmpty() || !QDir(m_pageFolder).exists()) {
        // mkdtemp replaces the six X in place and creates the folder for this user only. It needs
        // a writable buffer, hence the byte array.
        QByteArray pattern = (getTempPath().absolutePath() + "/kovrel-pages-XXXXXX").toUtf8();
        if (mkdtemp(pattern.data()) == nullptr) {
            MW_ERROR("cannot make the page folder: %s", std::strerror(errno));
            return QString();
        }
        // Keeping the name lets later pages share the folder and removePageFiles delete it at the
        // end.
        m_pageFolder = QString::fromUtf8(pattern);
    }
    return QStringLiteral("%1/%2_%3.bmp")
        .arg(m_pageFolder)
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++m_pageSerial);
}

// Runs on the GUI thread, called through receivePage. It names the page and hands it to
// ImageProcessUtils; the result comes back later through the future that consumePages picks up.
void MainWindow::onReceivedOneImage(std::shared_ptr<kovrel::ScanParams> params,
                                    std::shared_ptr<kovrel::ImageInfo> info, std::shared_ptr<QByteArray> data,
                                    bool lastImage)
{
    MW_INFO("onReceivedOneImage");
    // A preview goes to the settings dialog only: it is not counted, gets no file and does not
    // appear in the page list.
    if (params->preview) {
        MW_INFO("isPreview");
        m_settingWidget->updatePreviewImg(info, data);
        return;
    }
    // Blank pages are counted too, so the numbers in the page names can have gaps: if page 2 is
    // blank, _0001 is followed by _0003.
    ++m_pageCount;
    m_progressWidget->setPages(static_cast<int>(m_pageCount));
    if (info->isBlankImage) {
        MW_INFO("isBlankImage");
        m_blankFound = true;
        // A blank page is dropped here, except the last one of a merging job: it is passed on so
        // that post-processing still receives its lastImage call.
        if (!(lastImage && params->imgProc.imgMerge != 0))
            return;
    }
    info->filePath = newPageFilePath();
    // The count is padded to four digits, so page 7 ends in _0007.
    info->name = m_startTime.toString("yyyyMMdd_HHmmss") + QStringLiteral("_%1").arg(m_pageCount, 4, 10, QChar('0'));
    auto future = ImageProcessUtils::instance()->process(params, info, data, lastImage);
    {
        // The future goes into two lists: m_processing, by which receivePage holds the driver
        // back, and m_futures, from which consumePages takes the results in order of arrival.
        std::lock_guard<std::mutex> lock(m_processingMutex);
        m_processing.push_back(future);
    }
    std::lock_guard<std::mutex> lock(m_futuresMutex);
    m_futures.push_back(std::move(future));
}

void MainWindow::receivePage(std::shared_ptr<kovrel::ScanParams> params, std::shared_ptr<kovrel::ImageInfo> info,
                             std::shared_ptr<QByteArray> data, bool lastImage)
{
    // On the window's own thread a blocking queued call would wait for itself for ever, so the
    // page is handled directly.
    if (QThread::currentThread() == thread()) {
        onReceivedOneImage(std::move(params), std::move(info), std::move(data), lastImage);
        return;
    }
    // Waiting before the hand-over stops the driver's thread, and with it the reading of further
    // pages, while the GUI thread stays free.
    waitForProcessingRoom();
    // Capturing by reference is sound only because the call blocks until the window has run the
    // function.
    QMetaObject::invokeMethod(
        this, [&] { onReceivedOneImage(params, info, data, lastImage); }, Qt::BlockingQueuedConnection);
}

void MainWindow::waitForProcessingRoom()
{
    // The driver's thread is a pool worker: with no second worker the pages are processed only
    // after the job, so waiting for them here would never end.
    if (ThreadPool::instance().workerCount() < 2)
        return;
    // With two pages unfinished the thread waits for the older one and looks again; once that one
    // is removed as ready, one is left, which is below the limit, and the method returns.
    for (;;) {
        std::shared_future<ImageProcessUtils::PageResults> oldest;
        {
            std::lock_guard<std::mutex> lock(m_processingMutex);
            m_processing.erase(std::remove_if(m_processing.begin(), m_processing.end(),
                                              [](const std::shared_future<ImageProcessUtils::PageResults>& f) {
                                                  // A wait of zero seconds only asks whether the
                                                  // result is there.
                                                  return f.wait_for(std::chrono::seconds(0)) ==
                                                         std::future_status::ready;
                                              }),
                               m_processing.end());
            if (m_processing.size() < kPagesInProcessing)
                return;
            // Copied so that the wait below happens without the lock, which onReceivedOneImage
            // needs to add a page.
            oldest = m_processing.front();
        }
        // A page task never waits for a later page, so the oldest one always ends.
        oldest.wait();
    }
}

// Invoked by name from consumePages, so it has to remain a slot or invokable. An empty function is
// ignored.
void MainWindow::execFunc(std::function<void()> func)
{
    if (func)
        func();
}

// Body of the consumer thread. It takes futures in the order the pages came, waits for each result
// and has the window insert it, then reports the end of the job. Widgets and the page model are
// touched only inside the function it sends to the GUI thread.
void MainWindow::consumePages(std::shared_ptr<kovrel::Scanner> dev, std::shared_ptr<kovrel::ScanParams> params)
{
    // A code is taken only while the job is still scanning. So the first failed page stops the
    // driver and sets the status, and later failures, or a status already set by onScanFinished,
    // do not change it.
    auto failed = [this, &dev](kovrel::ScanStatus code) {
        if (m_scanStatus.load() == kovrel::ScanStatus::Scanning) {
            if (dev && dev->driver)
                dev->driver->abort(code);
            m_scanStatus.store(code);
        }
    };
    for (;;) {
        bool empty = false;
        {
            std::lock_guard<std::mutex> lock(m_futuresMutex);
            empty = m_futures.empty();
        }
        if (m_scanStatus.load() != kovrel::ScanStatus::Scanning && empty)
            break;
        // The pause is taken before each look for a page, so the loop polls instead of spinning; a
        // queued page can wait up to about 100 ms longer.
        sleep100ms();
        std::shared_future<ImageProcessUtils::PageResults> future;
        {
            std::lock_guard<std::mutex> lock(m_futuresMutex);
            if (m_futures.empty())
                continue;
            // Taken out under the lock but waited for outside it, so that new pages can be queued
            // while this one is being processed.
            future = m_futures.front();
            m_futures.pop_front();
        }
        try {
            // get() waits for the processing and rethrows what it threw, which the handlers below
            // turn into a status. One future can carry several pages, or none.
            const ImageProcessUtils::PageResults pages = future.get();
            for (const auto& page : pages) {
                const PushSetting push = m_pushSettingDlg->getPushSetting();
                // Fast save needs all three: push scanning on, fast save on, and a job that came
                // from a push. The pages then go to the save request and not into the list.
                const bool fastSave = push.getPushScan() && push.getFastSave() && params->pushScan;
                std::function<void()> func = [this, page, fastSave] {
                    if (fastSave)
                        m_pushSaveInfo.pages.append(page.first);
                    else
                        insertPage(page.first, page.second);
                };
                // Blocking keeps the pages in order, and the last page is in place before
                // scanCompleted is emitted.
                QMetaObject::invokeMethod(this, "execFunc", Qt::BlockingQueuedConnection,
                                          Q_ARG(std::function<void()>, func));
            }
        } catch (const ScanException& e) {
            MW_ERROR("occurred error: %s, code: %d", e.what(), static_cast<int>(e.status));
            failed(e.status);
        } catch (const std::bad_alloc& e) {
            // bad_alloc derives from std::exception, so its handler has to stand before the
            // general one for the user to get the memory message.
            MW_ERROR("occurred error: %s", e.what());
            failed(kovrel::ScanStatus::NoMemory);
        } catch (const std::exception& e) {
            MW_ERROR("occurred error: %s", e.what());
            failed(kovrel::ScanStatus::UnknownError);
        }
    }
    emit scanCompleted(m_scanStatus.load(), m_pageCount, params);
    --m_consumers;
}

// The model item is the page's only record in the window: the text is its name, the decoration its
// thumbnail, and Qt::UserRole the full ImageInfo that edits, deletion and renaming read back.
void MainWindow::insertPage(const kovrel::ImageInfo& info, const QImage& thumbnail)
{
    // Rises with each page, so the pages of a job stay together in scan order and the value ends
    // on the last inserted row, which onScanCompleted selects.
    ++m_scanInsertRow;
    auto* item = new QStandardItem(info.name);
    item->setData(thumbnail, Qt::DecorationRole);
    item->setData(QVariant::fromValue(info), Qt::UserRole);
    item->setEditable(false);
    item->setDropEnabled(false);
    m_imgModel->insertRow(static_cast<int>(m_scanInsertRow), item);
}

// Called when the driver is done, possibly before the last pages are processed. Storing a status
// other than Scanning is what allows the consumer to end, which in turn leads to onScanCompleted.
void MainWindow::onScanFinished(kovrel::ScanStatus status, std::shared_ptr<kovrel::ScanParams> params)
{
    if (!params->idScan || kovrel::isError(status)) {
        m_scanStatus.store(status);
        if (kovrel::isError(status))
            errorHandling(status);
        else
            m_progressWidget->stateLabel()->setText(tr("正在处理数据中..."));
        return;
    }
    // First side of an ID card done. The status stays at Scanning during the question, so the
    // consumer keeps waiting and serves the second side too.
    if (m_newJob) {
        m_progressWidget->close();
        MessageBox box(QString(), GetStr(kovrel::StrEnum(150)), tr("取消"), QString(), tr("继续"), this);
        if (box.exec() == 1) {
            // Both flags have to be set before the signal: m_idSecondPass lets onExecScan pass a
            // running job, and m_newJob tells onStartScan to carry on instead of starting over.
            m_newJob = false;
            m_idSecondPass = true;
            emit execScan(*params);
            // A refused second pass ends the job here.
            if (m_idSecondPass) {
                // onExecScan clears the flag when it accepts, so finding it still set means a
                // refusal. Without the Done status the consumer would go on waiting for a second
                // side.
                m_idSecondPass = false;
                m_newJob = true;
                m_scanStatus.store(kovrel::ScanStatus::Done);
            }
            return;
        }
        // The user declined the second side, so what post-processing holds of the first one is
        // reset before the job is closed.
        ImageProcessUtils::instance()->reset();
    }
    m_newJob = true;
    m_scanStatus.store(kovrel::ScanStatus::Done);
}

// m_newJob is set back because the error may have come in the second pass; otherwise the next scan
// would be taken for a continuation.
void MainWindow::errorHandling(kovrel::ScanStatus status)
{
    MW_ERROR("status: %d", static_cast<int>(status));
    ImageProcessUtils::instance()->reset();
    m_newJob = true;
    showStatusMessage(status);
}

// Last step of a job, after the consumer has delivered its pages: saves a fast-save push, releases
// the devices, resets post-processing, writes the log entry and selects the last new page.
void MainWindow::onScanCompleted(kovrel::ScanStatus status, unsigned int pages,
                                 std::shared_ptr<kovrel::ScanParams> params)
{
    MW_INFO("status: %d, pages: %d", static_cast<int>(status), static_cast<int>(pages));
    m_progressWidget->close();
    const PushSetting push = m_pushSettingDlg->getPushSetting();
    // Pages of a fast-save job are saved also when the job ended in an error: they exist nowhere else.
    if (params->pushScan && push.getPushScan() && push.getFastSave() && !m_pushSaveInfo.pages.isEmpty()) {
        m_pushSaver(m_pushSaveInfo);
    }
    if (params->pushScan)
        m_pushDev.reset();
    // Once the job's device is released, a late cancel finds no device and does nothing to it.
    m_jobDev.reset();
    ImageProcessUtils::instance()->reset();

    LOG::LogDetailInfo entry;
    entry.m_status = status;
    entry.m_startTime = m_startTime;
    entry.m_endTime = QDateTime::currentDateTime();
    entry.m_deviceName = m_curDev ? m_curDev->info.m_name : QString();
    // The count includes blank pages, so it can be higher than the number of pages added to the
    // list.
    entry.m_pages = pages;
    entry.m_resolution = params->resolution;
    entry.m_colorMode = params->colorMode;
    entry.m_source = params->source;
    entry.m_paper = params->paper;
    // The scan area is logged in pixels whatever unit the job used, each side with the resolution
    // of its own axis.
    entry.m_width = areaPixels(params->width, params->unit, params->resolution.x);
    entry.m_height = areaPixels(params->height, params->unit, params->resolution.y);
    m_scanLogWidget->appendLog(std::move(entry));

    if (m_blankFound)
        MessageBox(QString(), GetStr(kovrel::StrEnum(151)), QString(), QString(), tr("确定"), this).exec();
    if (pages != 0) {
        // If all pages of the job were blank, the row is the one in front of the insert position,
        // or -1 in an empty list, which gives an invalid index and selects nothing.
        const QModelIndex index = m_imgModel->index(static_cast<int>(m_scanInsertRow), 0);
        if (index.isValid())
            m_ui->leftList->setCurrentIndex(index);
    }
    RunningFileLocker::instance().unlock();
}

// Only asks the driver to stop. The progress window stays open with its buttons off, so the
// request is not repeated, until the job ends by the usual road.
void MainWindow::onAbortScan()
{
    m_progressWidget->cancelButton()->setEnabled(false);
    m_progressWidget->closeButton()->setEnabled(false);
    m_progressWidget->stateLabel()->setText(tr("正在取消..."));
    // The job's own device, whatever device is current now.
    std::shared_ptr<kovrel::Scanner> dev = m_jobDev;
    if (!dev || !dev->driver)
        return;
    // abort() gets a thread of its own so that the window does not wait for it; the copied pointer
    // keeps the scanner alive until it returns.
    std::thread([dev] {
        dev->driver->abort();
        MW_INFO(dev->info.m_connType == kovrel::ConnectionType::Usb ? "Abort Push Scan" : "Abort Scan");
    }).detach();
}

// ---------------------------------------------------------------- devices and launcher link

std::shared_ptr<kovrel::Scanner> MainWindow::makeScanner(const kovrel::SimpleScannerInfo& info)
{
    if (!supportedPlatform(info.m_platform))
        return nullptr;
    std::shared_ptr<kovrel::Scanner> dev = kovrel::ScannerManager::create(info);
    // A scanner that is not null therefore has both a driver and an ability, which the callers use
    // without checking.
    if (dev && (!dev->driver || !dev->ability))
        return nullptr;
    return dev;
}

// Call it once per scanner object: a second connection would deliver each page twice.
void MainWindow::connectDriver(const std::shared_ptr<kovrel::Scanner>& dev)
{
    // Runs on the driver's thread, so that the driver reads no further page while post-processing
    // is full; the page itself reaches the window as through a blocking queued connection.
    connect(dev->driver.get(), &kovrel::DriverAdapter::receivedOneImage_sig, this, &MainWindow::receivePage,
            Qt::DirectConnection);
}

// A device the user or the launcher chose is stored before it is opened, so it is the one tried at
// the next start. restoreDevice calls onDeviceChanged directly, as there is nothing new to store.
void MainWindow::onDeviceSelected(const kovrel::SimpleScannerInfo& info)
{
    if (g_Settings != nullptr)
        g_Settings->setValue(kDevInfoKey, QVariant::fromValue(info));
    onDeviceChanged(info);
}

// Replaces the current device only when the new one could be made; otherwise the user gets a
// message and the old device stays in use.
void MainWindow::onDeviceChanged(const kovrel::SimpleScannerInfo& info)
{
    std::shared_ptr<kovrel::Scanner> dev = makeScanner(info);
    if (!dev) {
        MW_ERROR("newScanner is null pointer.");
        MessageBox box(this);
        box.WarningInfo(GetStr(kovrel::StrEnum(162)), MessageBox::Ok);
        box.exec();
        return;
    }
    m_curDev = dev;
    connectDriver(m_curDev);
    // The order matters: this adds the stored user templates to the ability, restoreTemplateIndex
    // then limits the index to the full list, and updateAbility finally shows the settings dialog
    // the complete result.
    loadTemplates();
    const QFontMetrics metrics(m_ui->devsBtn->font());
    // The name is cut to 208 pixels for the button only; the settings keys and the log use the
    // full name.
    m_ui->devsBtn->setText(metrics.elidedText(tr("Kovrel %1").arg(info.m_name), Qt::ElideRight, 208));
    m_ui->scanBtn->setEnabled(true);
    m_ui->templateBox->setEnabled(true);
    m_scanLogWidget->setScannerName(info.m_name);
    restoreTemplateIndex();
    m_settingWidget->updateAbility(m_curDev->ability);
}

void MainWindow::restoreDevice()
{
    if (g_Settings == nullptr)
        return;
    // With nothing stored the value does not yield a device, info keeps its empty name, and the
    // window starts without one.
    const QVariant value = g_Settings->value(kDevInfoKey);
    kovrel::SimpleScannerInfo info;
    if (value.canConvert<kovrel::SimpleScannerInfo>())
        info = value.value<kovrel::SimpleScannerInfo>();
    if (!info.m_name.isEmpty())
        onDeviceChanged(info);
}

// Called by the launcher over D-Bus when the user picked a device there. It shows the window again
// if onDevsBtnClicked or closing had hidden it, then selects the device and so stores it.
void MainWindow::showNewScanAppSlot(unsigned int cType, unsigned int platform, QString devName, QString ipAddr,
                                    unsigned int vid, unsigned int pid)
{
    MW_INFO("cType: %d, platform: %d, devName: %s, ipAddr: %s, vid: %d, pid: %d", cType, platform,
            devName.toUtf8().constData(), ipAddr.toUtf8().constData(), vid, pid);
    if (!isVisible()) {
        show();
        activateWindow();
    }
    // The model must be in the table of supported scanners. Its entry supplies the fields the
    // launcher does not send, and an unknown name leaves the current device as it is.
    const auto& models = kovrel::ScannerManager::getInstance()->getSupportScanners();
    const auto found = models.find(devName);
    if (found == models.end())
        return;
    kovrel::SimpleScannerInfo info = found->second;
    info.m_name = devName;
    info.m_platform = kovrel::Platform(platform);
    info.m_addr = ipAddr;
    info.m_usbVPID = {static_cast<unsigned short>(pid), static_cast<unsigned short>(vid)};
    info.m_connType = kovrel::ConnectionType(cType);
    onDeviceSelected(info);
}

// Runs once during construction and makes the subscription only if the launcher can be reached
// then.
void MainWindow::dbusClient()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface launcher(kLauncherService, kLauncherPath, kLauncherInterface, bus);
    if (!launcher.isValid()) {
        MW_INFO("error: %s", bus.lastError().message().toUtf8().constData());
        return;
    }
    // Asynchronous, so that a slow launcher does not hold up the start of the window.
    launcher.asyncCall("printMsg", QStringLiteral("新UI已启动"));
    // Only the launcher's own service may switch the device: the match names it as sender.
    auto* subscription = new QDBusInterface(kLauncherService, kLauncherPath, kLauncherInterface, bus, this);
    // The launcher's signal is not known at compile time, so the connection uses the string form,
    // and the parameter types must match the D-Bus signature exactly.
    connect(subscription, SIGNAL(showNewScanApp(uint, uint, QString, QString, uint, uint)), this,
            SLOT(showNewScanAppSlot(uint, uint, QString, QString, uint, uint)));
}

// Hands the choice of device to the launcher and hides the window; showNewScanAppSlot brings it
// back with the chosen device.
void MainWindow::onDevsBtnClicked()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface launcher(kLauncherService, kLauncherPath, kLauncherInterface, bus);
    if (!launcher.isValid()) {
        // Without a launcher the window would be hidden for good: choose here instead.
        m_selectScanner->show();
        return;
    }
    launcher.asyncCall("showNavigationSlot");
    hide();
    // Temporary scan parameters belong to the device used so far and must not be applied to the
    // next one.
    m_settingWidget->releaseTmpPara();
}

// ---------------------------------------------------------------- templates

QString MainWindow::templateKey(const char* what) const
{
    // The settings are kept per model name: for a device named X1, "templates" gives X1/templates.
    // m_curDev must be set, as it is used unchecked.
    return QStringLiteral("%1/%2").arg(m_curDev->info.m_name, QLatin1String(what));
}

QString MainWindow::templateEntryText(const QString& name) const
{
    // The box shows a name of more than 145 pixels with its middle left out, so its texts are not
    // fit for finding a template; the index is used for that.
    const QFontMetrics metrics(m_ui->templateBox->font());
    return metrics.horizontalAdvance(name) > 145 ? metrics.elidedText(name, Qt::ElideMiddle, 145) : name;
}

// Fills the box with the built-in templates followed by the stored ones of the user, and adds the
// latter to the ability in the same order, so that an index in the box is also an index in the
// ability.
void MainWindow::loadTemplates()
{
    const QVector<kovrel::ScanTemplate> builtIn = m_curDev->ability->getTemplates();
    QVector<kovrel::ScanTemplate> stored;
    if (g_Settings != nullptr) {
        const QVariant value = g_Settings->value(templateKey("templates"));
        if (value.canConvert<QVector<kovrel::ScanTemplate>>())
            stored = value.value<QVector<kovrel::ScanTemplate>>();
    }
    m_ui->templateBox->clear();
    const bool blocked = m_ui->templateBox->blockSignals(true);
    for (const kovrel::ScanTemplate& t : builtIn)
        m_ui->templateBox->addItem(templateEntryText(t.name));
    for (const kovrel::ScanTemplate& t : stored) {
        // Built-in templates come from the ability itself, so a stored entry of another role would
        // show up a second time.
        if (t.role != kovrel::ScanTemplate::Role::User)
            continue;
        m_ui->templateBox->addItem(templateEntryText(t.name));
        m_curDev->ability->appendTemplate(t);
    }
    m_ui->templateBox->blockSignals(blocked);
}

void MainWindow::restoreTemplateIndex()
{
    int index = g_Settings != nullptr ? g_Settings->value(templateKey("templateIndex"), 0).toInt() : 0;
    // An index past the list (a template removed elsewhere) becomes the last entry.
    const int count = m_curDev->ability->getTemplates().size();
    // With 5 templates a stored index of 7 becomes 4. With none, count - 1 is -1 and the outer max
    // makes it 0.
    index = std::max(0, std::min(index, count - 1));
    m_curDev->ability->m_templateIndex = index;
    // The signal is held back because the handler is called by hand below, whether or not the
    // index changed.
    const bool blocked = m_ui->templateBox->blockSignals(true);
    m_ui->templateBox->setCurrentIndex(index);
    m_ui->templateBox->blockSignals(blocked);
    // Written also when the index did not change.
    onTemplateBoxCurrentIndexChanged(index);
}

void MainWindow::onTemplateBoxCurrentIndexChanged(int index)
{
    if (!m_curDev) {
        MW_ERROR("m_curDev is null");
        return;
    }
    // An empty selection is reported as -1; the ability keeps 0 instead, so its index never goes
    // below zero here.
    m_curDev->ability->m_templateIndex = index < 0 ? 0 : index;
    if (g_Settings != nullptr)
        g_Settings->setValue(templateKey("templateIndex"), m_ui->templateBox->currentIndex());
}

// The settings dialog has already changed the ability; this brings the box into line with it and
// stores both the index and the user templates.
void MainWindow::onTemplateUpdate(int index, kovrel::TempModType type)
{
    MW_INFO("index: %d type: %d", index, static_cast<int>(type));
    if (!m_curDev) {
        MW_ERROR("m_curDev is null");
        return;
    }
    // Removing an entry can move the box's current index. Without the block that would call the
    // handler, which would overwrite m_templateIndex before it is read below.
    const bool blocked = m_ui->templateBox->blockSignals(true);
    if (type == kovrel::TempModType::Appended)
        m_ui->templateBox->addItem(templateEntryText(m_curDev->ability->getCurTemplate().name));
    else if (type == kovrel::TempModType::Removed)
        m_ui->templateBox->removeItem(index);
    const int current = m_curDev->ability->m_templateIndex;
    m_ui->templateBox->setCurrentIndex(current);
    onTemplateBoxCurrentIndexChanged(current);
    m_ui->templateBox->blockSignals(blocked);
    saveTemplate(m_curDev->ability->getTemplates());
}

// Stores the user's templates only. The list replaces the stored one, so removing the last user
// template writes an empty list.
void MainWindow::saveTemplate(const QVector<kovrel::ScanTemplate>& templates)
{
    QVector<kovrel::ScanTemplate> user;
    for (const kovrel::ScanTemplate& t : templates)
        if (t.role == kovrel::ScanTemplate::Role::User)
            user.append(t);
    if (g_Settings != nullptr && m_curDev)
        g_Settings->setValue(templateKey("templates"), QVariant::fromValue(user));
}

// ---------------------------------------------------------------- push scans

void MainWindow::startMonitor()
{
    // From here on the monitor's slots run on m_pushThread when called through the queued signals.
    // The thread must not be ended before the monitor is gone.
    m_pushMonitor->moveToThread(m_pushThread);
    m_pushThread->start(QThread::InheritPriority);
    // Push scanning is off in the settings: the monitor is paused here, and onPushSettingChanged
    // resumes it.
    if (!m_pushSettingDlg->getPushSetting().getPushScan())
        emit pausePushMonitorSig();
    UsbMonitor* usb = UsbMonitor::getInstance();
    usb->moveToThread(m_usbThread);
    // monitorUsb runs on the USB thread as soon as that starts, so the connections and
    // setPushMonitor have to be in place before start().
    connect(m_usbThread, &QThread::started, usb, &UsbMonitor::monitorUsb);
    connect(usb, &UsbMonitor::finished, m_usbThread, &QThread::quit);
    usb->setPushMonitor(m_pushMonitor);
    m_usbThread->start(QThread::InheritPriority);
}

// Ends the USB thread first, since the USB monitor holds a pointer to the push monitor that is
// deleted next. Each wait is limited to 10 seconds.
void MainWindow::stopMonitors()
{
    // The thread's end is asked for before waiting: the monitor's finished signal reaches quit() only
    // through this (waiting) thread's event loop.
    UsbMonitor::getInstance()->stop();
    m_usbThread->quit();
    m_usbThread->wait(10000);
    // The monitor is deleted on its own thread, which needs a running event loop to take the call;
    // so this comes before quit().
    QMetaObject::invokeMethod(m_pushMonitor, "deleteLater", Qt::QueuedConnection);
    m_pushThread->quit();
    m_pushThread->wait(10000);
}

// A missing setting counts as push scanning switched off.
void MainWindow::onPushSettingChanged(std::shared_ptr<PushSetting> setting)
{
    if (setting && setting->getPushScan())
        emit resumePushMonitorSig();
    else
        emit pausePushMonitorSig();
}

// Handles a scan started at the device itself. It builds a separate scanner for the job, so the
// device chosen in the window and its templates are not touched.
void MainWindow::pushScanSlot(kovrel::SimpleScannerInfo info, QByteArray command)
{
    MW_INFO("pushScanSlot");
    // The registry holds no connection type; the adapter needs USB to be made at all.
    info.m_connType = kovrel::ConnectionType::Usb;
    if (info.m_name.isEmpty()) {
        MW_ERROR("dev is null");
        return;
    }
    kovrel::ScanParams params;
    // Sets a whitening margin of 2.5 on each side before the command is parsed, so that
    // parsePushCmd starts from it.
    params.imgProc.whiteningData = kovrel::WhiteningData{2.5, 2.5, 2.5, 2.5};
    std::shared_ptr<kovrel::Scanner> dev = makeScanner(info);
    if (!dev) {
        MW_ERROR("push scanner is null.");
        return;
    }
    kovrel::Format format = kovrel::Format(0);
    // The return value says whether the command asks for a scan at all. The format is kept either
    // way; onStartScan puts it into the save request.
    const bool scan = dev->ability->parsePushCmd(command, params, format);
    m_pushFormat = format;
    if (!scan)
        return;
    // A paper without a size gives no scan area: such a command never reaches the device.
    if (params.width <= 0 || params.height <= 0) {
        MW_ERROR("push command without a paper size: paper %d", static_cast<int>(params.paper));
        return;
    }
    // Checked before m_pushDev is set, since a push that is scanning now keeps its device there.
    if (m_scanStatus.load() == kovrel::ScanStatus::Scanning) {
        showStatusMessage(kovrel::ScanStatus::Busy);
        return;
    }
    // Must be set before onExecScan, which recognises a refused push by this pointer and drops it.
    // The connection has to exist before the first page comes.
    m_pushDev = dev;
    connectDriver(m_pushDev);
    onExecScan(m_pushDev, params);
}

// ---------------------------------------------------------------- tool bar and bottom bar

void MainWindow::onInsertBtnClicked()
{
    MessageBox box(QString(), GetStr(kovrel::StrEnum(384)), GetStr(kovrel::StrEnum(96)), GetStr(kovrel::StrEnum(94)),
                   GetStr(kovrel::StrEnum(95)), this);
    const int result = box.exec();
    // Result 1 scans at once with the chosen template, 2 opens the settings dialog first, and any
    // other result leaves the list as it is.
    if (result == 1) {
        if (m_curDev) {
            // onStartScan uses the flag up: it reads the current row then, so the pages go after
            // the page that is current when the job starts.
            m_insertMode = true;
            onExecScan(m_curDev->ability->getTemplate(m_ui->templateBox->currentIndex()).params);
        }
    } else if (result == 2) {
        m_insertMode = true;
        // Closing the settings dialog without a scan takes the flag back, or the next normal scan
        // would insert its pages in the middle of the list.
        if (m_settingWidget->exec() == 0)
            m_insertMode = false;
    } else {
        m_insertMode = false;
    }
}

// Lets a caller replace what happens with the pages of a fast-save job. The saver is called on the
// GUI thread from onScanCompleted; passing null brings back the default.
void MainWindow::setPushSaver(PushSaver saver)
{
    if (saver) {
        m_pushSaver = std::move(saver);
        return;
    }
    // The default hands the request field by field to the save dialog's saveImg, without showing
    // the dialog.
    m_pushSaver = [this](const PushSaveRequest& request) {
        kovrel::SaveImageInfo info;
        info.savePath = request.directory;
        info.mergeName = request.fileName;
        info.format = static_cast<int>(request.format);
        info.quality = request.quality;
        info.autoOpen = request.autoOpen;
        info.merge = request.merge;
        info.autoDelete = request.autoDelete;
        info.pushSave = request.pushSave;
        info.images = request.pages;
        m_saveImgWidget->saveImg(info);
    };
}

void MainWindow::onSaveBtnClicked()
{
    if (m_imgModel->rowCount() > 0) {
        m_saveImgWidget->show();
        return;
    }
    MessageBox box(this);
    box.TipsInfoOK(tr("请扫描图片后再进行保存"));
    box.exec();
}

void MainWindow::onLogBtnClicked()
{
    m_scanLogWidget->exec();
}

void MainWindow::onSettingBtnClicked()
{
    m_settingWidget->show();
}

void MainWindow::onPustSettingBtnClicked()
{
    m_pushSettingDlg->show();
}

// ---------------------------------------------------------------- page edits

MainWindow::EditQueue* MainWindow::editQueue(const QPersistentModelIndex& row)
{
    // Finds the queue of a page by its persistent index, so it is still found after rows before it
    // were inserted or removed. Returns null when the page has no edit running or waiting.
    for (EditQueue& queue : m_editQueues)
        if (queue.row == row)
            return &queue;
    return nullptr;
}

// Entry point for edits, on the GUI thread. Edits of one page run one after the other in the order
// they were asked for, while different pages can be worked on at the same time.
void MainWindow::queueEdit(const QPersistentModelIndex& row, PageEdit edit)
{
    if (!row.isValid())
        return;
    EditQueue* queue = editQueue(row);
    if (queue == nullptr) {
        m_editQueues.push_back(EditQueue{row, false, {}});
        queue = &m_editQueues.back();
    }
    queue->waiting.push_back(std::move(edit));
    // Each request is the user's: one that comes while the page is edited waits its turn.
    if (!queue->computing)
        runNextEdit(row);
}

// Runs the waiting edits of a page until one needs computing; that one goes to the pool, and
// applyEdit calls this method again when it is done. So a page has at most one task running.
void MainWindow::runNextEdit(const QPersistentModelIndex& row)
{
    for (;;) {
        EditQueue* queue = editQueue(row);
        if (queue == nullptr)
            return;
        // A removed row takes the edits still waiting for it along.
        if (!row.isValid() || queue->waiting.empty()) {
            // The queue is removed as soon as it is empty, so a queue in the list means the page
            // has work. The pointer must not be used after this.
            m_editQueues.remove_if([queue](const EditQueue& q) { return &q == queue; });
            return;
        }
        PageEdit edit = std::move(queue->waiting.front());
        queue->waiting.pop_front();
        // An edit without a compute part works on the GUI thread at once, as recoverPage does. The
        // loop then looks the queue up afresh, because the edit may have changed it.
        if (!edit.compute) {
            edit.onGui(row);
            continue;
        }
        // Set before the task is handed over, so that a request arriving meanwhile waits instead
        // of starting a second task on the same file.
        queue->computing = true;
        // Finished tasks need no keeping.
        m_editTasks.erase(std::remove_if(m_editTasks.begin(), m_editTasks.end(),
                                         [](std::future<void>& f) {
                                             return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                         }),
                          m_editTasks.end());
        // The task computes from the record as the edits before it left it; the result is written
        // on the GUI thread, by persistent index; nobody waits for the task.
        const kovrel::ImageInfo info = row.data(Qt::UserRole).value<kovrel::ImageInfo>();
        auto compute = std::move(edit.compute);
        m_editTasks.push_back(ThreadPool::instance().enqueue([this, row, info, compute] {
            // Whatever compute throws is turned into a status here, so applyEdit runs in each case
            // and the page's queue does not stay blocked.
            ImageProcessUtils::PageResult result;
            kovrel::ScanStatus thrown = kovrel::ScanStatus::Done;
            try {
                result = compute(info);
            } catch (const ScanException& e) {
                thrown = e.status;
            } catch (...) {
                thrown = kovrel::ScanStatus::UnknownError;
            }
            // Queued and not blocking: the destructor waits for these tasks on the GUI thread, and
            // a blocking call would then never return.
            QMetaObject::invokeMethod(
                this, [this, row, thrown, result] { applyEdit(row, thrown, result.first, result.second); },
                Qt::QueuedConnection);
        }));
        return;
    }
}

// Queues one rotation per page and returns at once. The result says whether the current page is
// among them. Two quick clicks on 90 degrees are two edits and add up to 180.
bool MainWindow::rotatePages(const QList<QModelIndex>& indexes, int flag)
{
    const QModelIndex current = m_ui->leftList->currentIndex();
    bool currentQueued = false;
    for (const QModelIndex& index : indexes) {
        currentQueued = currentQueued || (current.isValid() && index.row() == current.row());
        queueEdit(QPersistentModelIndex(index), PageEdit{[flag](const kovrel::ImageInfo& info) {
                                                             return ImageProcessUtils::rotate(
                                                                 info, static_cast<RotateFlags>(flag));
                                                         },
                                                         {}});
    }
    return currentQueued;
}

// Takes the result of a task on the GUI thread: stores it, refreshes the preview if the page is
// the current one, starts the page's next edit and reports a failure last.
void MainWindow::applyEdit(const QPersistentModelIndex& index, kovrel::ScanStatus thrown, const kovrel::ImageInfo& info,
                           const QImage& thumbnail)
{
    if (EditQueue* queue = editQueue(index))
        queue->computing = false;
    // An edit can fail in two ways: by an exception, or by returning no thumbnail. The page's
    // record stays as it was in both cases.
    const bool ok = thrown == kovrel::ScanStatus::Done && !thumbnail.isNull();
    if (!index.isValid()) {
        // The row was removed (or moved by a drag, which copies it) meanwhile: its edits end here.
        m_editQueues.remove_if([](const EditQueue& q) { return !q.row.isValid(); });
        return;
    }
    if (ok) {
        m_imgModel->setData(index, QVariant::fromValue(info), Qt::UserRole);
        m_imgModel->setData(index, thumbnail, Qt::DecorationRole);
        // The preview shows the current page only; for any other page the new thumbnail in the
        // list is enough.
        if (index == QPersistentModelIndex(m_ui->leftList->currentIndex())) {
            showCurrentPage();
            updateWhitenBtnStatus(info);
        }
    }
    // The page's next edit goes on before a message waits for the user.
    const QString name = index.data(Qt::DisplayRole).toString();
    runNextEdit(index);
    if (ok)
        return;
    MW_ERROR("page edit failed: %s", name.toUtf8().constData());
    // A thrown status has its own message, while a missing thumbnail gets the general one.
    if (thrown != kovrel::ScanStatus::Done) {
        showStatusMessage(thrown);
        return;
    }
    MessageBox box(this);
    box.WarningInfo(tr("页面处理失败。"), MessageBox::Ok);
    box.exec();
}

// A whitened page is known by the copy of its earlier state that still exists on disk. Only one of
// the two buttons is on, so a page must be restored before it can be whitened again.
void MainWindow::updateWhitenBtnStatus(const kovrel::ImageInfo& info)
{
    const bool whitened = !info.oldFilePath.isEmpty() && QFile::exists(info.oldFilePath);
    m_ui->whitenBtn->setEnabled(!whitened);
    m_ui->recoveryBtn->setEnabled(whitened);
}

// Turns the margins of the dialog into a rectangle on the page and goes into the Clipping state.
// Nothing is erased yet: that happens in onPreviewClipAccepted, once the user has confirmed the
// rectangle.
void MainWindow::onWhitenBtnClicked()
{
    if (m_edgeEraseDlg->exec() != 1)
        return;
    const QModelIndex current = m_ui->leftList->currentIndex();
    if (!current.isValid())
        return;
    const kovrel::WhiteningData margins = m_edgeEraseDlg->value();
    const kovrel::ImageInfo info = current.data(Qt::UserRole).value<kovrel::ImageInfo>();
    // Millimetres cannot be turned into pixels without a resolution.
    if (info.resolution.x == 0 || info.resolution.y == 0) {
        MW_ERROR("page %s has no resolution", info.name.toUtf8().constData());
        MessageBox box(this);
        box.WarningInfo(tr("页面处理失败。"), MessageBox::Ok);
        box.exec();
        return;
    }
    // The page starts as an area in pixels and is converted to millimetres so that the margins can
    // be taken off: 2480 by 3508 pixels at 300 dpi are about 210 by 297 mm.
    kovrel::ScanArea area(0, 0, info.width, info.height, kovrel::PaperUnit::Pixel, kovrel::PaperType(58),
                          info.resolution);
    area.setUnit(kovrel::PaperUnit::Millimetre);
    // Each margin insets its own side.
    const double width = area.width;
    // Both sizes are read after the change to millimetres and before the fields are overwritten.
    const double height = area.height;
    area.x = margins.leftMargin;
    area.y = margins.topMargin;
    // A width of 210 mm with margins of 2.5 on both sides leaves 205, starting at x = 2.5. The
    // area is then turned back into pixels for the preview.
    area.width = width - margins.leftMargin - margins.rightMargin;
    area.height = height - margins.topMargin - margins.bottomMargin;
    area.setUnit(kovrel::PaperUnit::Pixel);
    m_ui->previewContents->setSelectRect(QRectF(area.x, area.y, area.width, area.height));
    m_ui->previewContents->setStatus(MainPreviewWidget::Clip);
    // The state locks the page list, so the rectangle still belongs to the same page when it is
    // accepted.
    setWindowStatus(Clipping);
}

void MainWindow::onPreviewClipAccepted(QRect area)
{
    const QModelIndex current = m_ui->leftList->currentIndex();
    if (!current.isValid())
        return;
    const kovrel::EdgeEraseType type = m_edgeEraseDlg->type();
    // Type and area are copied into the edit, since it may run later, after the dialog has been
    // used for something else.
    queueEdit(QPersistentModelIndex(current),
              PageEdit{[type, area](const kovrel::ImageInfo& info) { return ImageProcessUtils::edgeErase(info, type, area); },
                       {}});
    setWindowStatus(Editable);
}

void MainWindow::onPreviewClipCancel()
{
    setWindowStatus(Editable);
    m_edgeEraseDlg->reset();
}

void MainWindow::onRecoveryBtnClicked()
{
    const QModelIndex current = m_ui->leftList->currentIndex();
    if (!current.isValid())
        return;
    // After the edits of the page still running or waiting.
    queueEdit(QPersistentModelIndex(current), PageEdit{{}, [this](const QPersistentModelIndex& row) { recoverPage(row); }});
}

// Goes back from the whitened file to the earlier one. The existence check is repeated here
// because the edit may have waited: a second click finds the copy already used up and does
// nothing.
void MainWindow::recoverPage(const QPersistentModelIndex& row)
{
    kovrel::ImageInfo info = row.data(Qt::UserRole).value<kovrel::ImageInfo>();
    if (info.oldFilePath.isEmpty() || !QFile::exists(info.oldFilePath))
        return;
    RemoveFile(info.filePath, wipeFlag());
    // After the swap oldFilePath names the file just removed, so updateWhitenBtnStatus sees no
    // copy and offers whitening again.
    std::swap(info.filePath, info.oldFilePath);
    // The size fields are taken from the restored file, as the whitened version may have had
    // another size.
    const QImage image(info.filePath);
    info.width = static_cast<std::uint32_t>(image.width());
    info.height = static_cast<std::uint32_t>(image.height());
    info.bytesPerLine = static_cast<std::uint32_t>(image.bytesPerLine());
    m_imgModel->setData(row, QVariant::fromValue(info), Qt::UserRole);
    m_imgModel->setData(row, ImageProcessUtils::getThumbnail(image), Qt::DecorationRole);
    const QModelIndex current = m_ui->leftList->currentIndex();
    // Both the page image and the two buttons have to follow if the restored page is the one
    // shown.
    if (QPersistentModelIndex(current) == row)
        onLeftListIndexChanged(current, current);
}

void MainWindow::onRotateBtnClicked()
{
    const QModelIndexList selected = m_ui->leftList->selectionModel()->selectedIndexes();
    // The rotation of the selected pages is queued in either case; the log entry only notes that
    // nothing was selected or the current page was not among them.
    if (selected.isEmpty() || !rotatePages(selected, Rotate90))
        MW_ERROR("curRowTask is invalid.");
}

void MainWindow::onContraRotateBtnClicked()
{
    const QModelIndexList selected = m_ui->leftList->selectionModel()->selectedIndexes();
    if (selected.isEmpty() || !rotatePages(selected, Rotate270))
        MW_ERROR("curRowTask is invalid.");
}

void MainWindow::onRotateAllMenuTriggered(const QModelIndex& index)
{
    // The rows are collected first, so pages added later are not rotated along with these.
    QList<QModelIndex> rows;
    for (int row = 0; row < m_imgModel->rowCount(); ++row)
        rows.append(m_imgModel->index(row, 0));
    const bool currentQueued = rotatePages(rows, index.data(Qt::UserRole).toInt());
    m_ui->rotateAllBtn->clearSelection();
    if (!currentQueued)
        MW_ERROR("curRowTask is invalid.");
}

void MainWindow::removeRows(QList<QModelIndex> indexes)
{
    // Removing from the bottom up keeps the plain indexes right: with rows 2 and 4 selected,
    // taking 2 out first would move the other page to row 3.
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() > b.row(); });
    m_ui->leftList->setUpdatesEnabled(false);
    for (const QModelIndex& index : indexes) {
        const kovrel::ImageInfo info = index.data(Qt::UserRole).value<kovrel::ImageInfo>();
        // The paths are stored only in the row, so the files have to go before it does.
        deletePageFiles(info);
        m_imgModel->removeRow(index.row());
    }
    m_ui->leftList->setUpdatesEnabled(true);
}

// Tells RemoveFile whether to wipe a file as well, by the setting of the current device.
bool MainWindow::wipeFlag() const
{
    // Without a device nothing says the files may stay readable: wipe.
    return !m_curDev || !m_curDev->ability || m_curDev->ability->m_isSecureDelete;
}

void MainWindow::deletePageFiles(const kovrel::ImageInfo& info)
{
    const bool wipe = wipeFlag();
    RemoveFile(info.filePath, wipe);
    // The unwhitened copy of a whitened page holds the same page.
    if (!info.oldFilePath.isEmpty())
        RemoveFile(info.oldFilePath, wipe);
}

void MainWindow::onDeleteBtnClicked()
{
    MessageBox box(this);
    box.TipsInfo(GetStr(kovrel::StrEnum(136)), MessageBox::Ok);
    if (box.exec() == 0)
        return;
    // The selection is read after the dialog, so what is deleted is what is selected at the moment
    // of confirmation.
    removeRows(m_ui->leftList->selectionModel()->selectedIndexes());
}

void MainWindow::onListRowDelBtnClicked(const QModelIndex& index)
{
    // The click arrives through the event queue and the dialog runs an event loop; a persistent
    // index follows the page if rows change, or becomes invalid if the page goes.
    const QPersistentModelIndex row(index);
    MessageBox box(this);
    box.TipsInfo(GetStr(kovrel::StrEnum(136)), MessageBox::Ok);
    if (box.exec() == 0 || !row.isValid())
        return;
    removeRows({QModelIndex(row)});
}

void MainWindow::onListRowEditBtnClicked(const QModelIndex& index)
{
    // The index came through the event queue and the dialog runs an event loop: rows may come
    // and go meanwhile, so the row is followed by a persistent index.
    const QPersistentModelIndex row(index);
    if (!row.isValid())
        return;
    SetFilePathWidget dialog(tr("修改文件名"), m_imgModel, this);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() == 0 || !row.isValid())
        return;
    const QString name = dialog.nameEdit()->text();
    // Read again after the dialog, so that an edit finished meanwhile is not undone by writing
    // back an old record.
    kovrel::ImageInfo info = row.data(Qt::UserRole).value<kovrel::ImageInfo>();
    info.name = name;
    // The name is held twice, as the item's text and in its record, and the two must be changed
    // together.
    m_imgModel->setData(row, name, Qt::DisplayRole);
    m_imgModel->setData(row, QVariant::fromValue(info), Qt::UserRole);
}

void MainWindow::onCleanBtnClicked()
{
    MessageBox box(this);
    box.TipsInfo(GetStr(kovrel::StrEnum(137)), MessageBox::Ok);
    if (box.exec() != 0)
        cleanImgs();
}

// Deletes the files of all pages while the records are still there, then removes the rows in one
// step, so the list reports the removal once.
void MainWindow::cleanImgs()
{
    for (int row = 0; row < m_imgModel->rowCount(); ++row) {
        deletePageFiles(m_imgModel->index(row, 0).data(Qt::UserRole).value<kovrel::ImageInfo>());
    }
    m_imgModel->removeRows(0, m_imgModel->rowCount());
}

// The model is checked because the destructor calls this. Removing the folder afterwards also
// takes files that no row refers to.
void MainWindow::removePageFiles()
{
    if (m_imgModel != nullptr)
        cleanImgs();
    if (!m_pageFolder.isEmpty())
        QDir(m_pageFolder).removeRecursively();
}

// ---------------------------------------------------------------- states and navigation

void MainWindow::setWindowStatus(MainWindowStatus status)
{
    // One place decides which controls are on in which state. Empty has no pages, NoSelection has
    // pages but none selected, Editable has a selection, and Clipping is the marking of an area to
    // whiten.
    m_windowStatus = status;
    const bool editable = status == Editable;
    const bool clipping = status == Clipping;
    const bool empty = status == Empty;
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->insertBtn, m_ui->deleteBtn, m_ui->rotateLBtn,
                                                      m_ui->rotateRBtn, m_ui->pageIndex})
        w->setEnabled(editable);
    // These act on the whole list, so they need pages but no selection.
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->cleanBtn, m_ui->rotateAllBtn, m_ui->saveBtn})
        w->setEnabled(editable || status == NoSelection);
    if (editable) {
        const QModelIndex current = m_ui->leftList->currentIndex();
        if (current.isValid())
            updateWhitenBtnStatus(current.data(Qt::UserRole).value<kovrel::ImageInfo>());
    } else {
        m_ui->whitenBtn->setEnabled(false);
        m_ui->recoveryBtn->setEnabled(false);
    }
    // Clipping leaves zoom and preview as they were, so the user can still zoom while adjusting
    // the rectangle.
    if (!clipping) {
        for (QWidget* w : std::initializer_list<QWidget*>{m_ui->zoominBtn, m_ui->zoomoutBtn, m_ui->fitBtn})
            w->setEnabled(editable);
        m_ui->zoompercent->setVisible(editable);
        m_ui->preview->setVisible(!empty);
        m_ui->emptyTips->setVisible(empty);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->firstBtn, m_ui->previousBtn, m_ui->nextBtn,
                                                      m_ui->lastBtn}) {
        // While clipping the navigation stays in sight but is off, so the page cannot change under
        // the rectangle.
        w->setVisible(editable || clipping);
        w->setEnabled(editable);
    }
    // Empty and NoSelection leave the list and the scan button alone; scanning must stay possible
    // there if a device is set.
    if (editable || clipping) {
        m_ui->leftList->setEnabled(editable);
        m_ui->scanBtn->setEnabled(editable && m_curDev != nullptr);
    }
    // Comes last: the loops above switched zoom and navigation on as a group, and these two calls
    // switch off those at a limit, for example zooming in at 400 percent or "next" on the last
    // page.
    if (editable) {
        onZoomFactorChange(m_zoomFactor);
        updatePageCtrlBtn();
    }
}

// Keeps the zoom between 20 and 400 percent. The buttons are judged by the value asked for: 390 +
// 20 = 410 turns zooming in off and is then cut to 400.
void MainWindow::onZoomFactorChange(int percent)
{
    m_ui->zoomoutBtn->setEnabled(percent > 20);
    m_ui->zoominBtn->setEnabled(percent < 400);
    percent = std::max(20, std::min(percent, 400));
    m_zoomFactor = percent;
    m_ui->zoompercent->setText(QStringLiteral("%1%").arg(percent));
    m_ui->previewContents->resize(percent / 100.0);
}

void MainWindow::onZoomInBtnClicked()
{
    onZoomFactorChange(m_zoomFactor + 20);
    // The scroll range has changed with the new size, so half of the new maximum puts the middle
    // of the page in view.
    m_ui->preview->horizontalScrollBar()->setValue(m_ui->preview->horizontalScrollBar()->maximum() / 2);
    m_ui->preview->verticalScrollBar()->setValue(m_ui->preview->verticalScrollBar()->maximum() / 2);
}

void MainWindow::onZoomOutBtnClicked()
{
    onZoomFactorChange(m_zoomFactor - 20);
    m_ui->preview->horizontalScrollBar()->setValue(m_ui->preview->horizontalScrollBar()->maximum() / 2);
    m_ui->preview->verticalScrollBar()->setValue(m_ui->preview->verticalScrollBar()->maximum() / 2);
}

void MainWindow::onZoomFitBtnClicked()
{
    onZoomFactorChange(100);
}

void MainWindow::onLeftIndicatorToggled(bool checked)
{
    auto* animation = new QPropertyAnimation(m_ui->leftFrame, "maximumWidth", this);
    animation->setDuration(333);
    // Starts from the present width, so a second click during the slide turns round from where the
    // panel is instead of jumping. 208 is the open width.
    animation->setStartValue(m_ui->leftFrame->maximumWidth());
    animation->setEndValue(checked ? 0 : 208);
    // The animation deletes itself when it has finished, so nothing keeps a pointer to it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::updatePageCtrlBtn()
{
    const int rows = m_imgModel->rowCount();
    // The row is -1 without a current page: with 5 pages the text is then 0/5, only "next" and
    // "last" are on, and onNextBtnClicked goes to the first page. Row 2 gives 3/5.
    const int current = m_ui->leftList->currentIndex().row();
    m_ui->pageIndex->setText(QStringLiteral("%1/%2").arg(rows == 0 ? 0 : current + 1).arg(rows));
    m_ui->firstBtn->setEnabled(rows > 0 && current > 0);
    m_ui->previousBtn->setEnabled(rows > 0 && current > 0);
    m_ui->nextBtn->setEnabled(rows > 0 && current < rows - 1);
    m_ui->lastBtn->setEnabled(rows > 0 && current < rows - 1);
}

void MainWindow::showCurrentPage()
{
    const QModelIndex current = m_ui->leftList->currentIndex();
    if (!current.isValid())
        return;
    const kovrel::ImageInfo info = current.data(Qt::UserRole).value<kovrel::ImageInfo>();
    // The page is loaded from its file, so an edit must have written the file before this is
    // called.
    m_ui->previewContents->updateImage_slot(info.filePath);
}

void MainWindow::onSelectionChanged(const QItemSelection&, const QItemSelection&)
{
    // The selection also changes when the last page goes, so the empty list has to be told apart
    // from a list without a selection.
    if (m_imgModel->rowCount() == 0)
        setWindowStatus(Empty);
    else
        setWindowStatus(m_ui->leftList->selectionModel()->hasSelection() ? Editable : NoSelection);
}

void MainWindow::onLeftListIndexChanged(const QModelIndex& current, const QModelIndex&)
{
    showCurrentPage();
    updatePageCtrlBtn();
    // In the other states both buttons are switched off by setWindowStatus and must not come back
    // on through a change of row.
    if (current.isValid() && m_windowStatus == Editable)
        updateWhitenBtnStatus(current.data(Qt::UserRole).value<kovrel::ImageInfo>());
}

void MainWindow::onListRowInserted(const QModelIndex&, int, int)
{
    onLeftListRowCountChanged(m_imgModel->rowCount());
}

void MainWindow::onListRowDeleted(const QModelIndex&, int, int)
{
    const int rows = m_imgModel->rowCount();
    // The list moved its current row off the removed ones; select that row again.
    m_ui->leftList->setCurrentIndex(m_ui->leftList->currentIndex());
    onLeftListRowCountChanged(rows);
    // Set here as well, so that the state does not depend on a selection signal coming with the
    // removal.
    if (rows <= 0)
        setWindowStatus(Empty);
}

void MainWindow::onLeftListRowCountChanged(int rows)
{
    m_ui->scannedPage->setText(tr("已扫描的项目(%1)").arg(rows));
    updatePageCtrlBtn();
}

void MainWindow::onFirstBtnClicked()
{
    m_ui->leftList->setCurrentIndex(m_imgModel->index(0, 0));
}

void MainWindow::onPreviousBtnClicked()
{
    const int row = m_ui->leftList->currentIndex().row();
    // With no current page the row is -1 and nothing happens.
    if (row > 0)
        m_ui->leftList->setCurrentIndex(m_imgModel->index(row - 1, 0));
}

void MainWindow::onNextBtnClicked()
{
    const int row = m_ui->leftList->currentIndex().row();
    if (row + 1 < m_imgModel->rowCount())
        m_ui->leftList->setCurrentIndex(m_imgModel->index(row + 1, 0));
}

void MainWindow::onLastBtnClicked()
{
    m_ui->leftList->setCurrentIndex(m_imgModel->index(m_imgModel->rowCount() - 1, 0));
}

// ---------------------------------------------------------------- frame

void MainWindow::onMinimizeBtnClicked()
{
    showMinimized();
}

void MainWindow::onMaxmizeBtnToggled(bool checked)
{
    // A maximized window must not be resized by its edges, so the handler is switched along with
    // the window state.
    m_resizeHandler->setResizable(!checked);
    if (checked)
        showMaximized();
    else
        showNormal();
}

void MainWindow::onCloseWindowBtnClicked()
{
    close();
    // Closing only hides the window, so the temporary scan parameters are dropped by hand, or they
    // would still apply when it is shown again.
    m_settingWidget->releaseTmpPara();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window lives as long as the process: closing only hides it.
    event->ignore();
    hide();
}

void MainWindow::onHelpBtnClicked()
{
    // One opening at a time. xdg-open is followed from the event loop: the window stays live while it
    // runs, however long it takes (a viewer it runs itself stays for as long as the user reads), and
    // its exit status decides, whenever it comes.
    if (m_helpOpening)
        return;
    const QString document = g_HelpDocPath;
    // Reports a failure from any of the three places below. The code is xdg-open's exit status, or
    // -1 when there is none because the document is missing, the program did not start or it did
    // not exit normally.
    const auto cannotOpen = [this, document](int code) {
        MW_ERROR("cannot open the help document %s (xdg-open: %d)", document.toUtf8().constData(), code);
        MessageBox(QString(), GetStr(kovrel::StrEnum(364)), QString(), QString(), GetStr(kovrel::StrEnum(95)), this)
            .exec();
    };
    if (!QFileInfo(document).isFile()) {
        cannotOpen(-1);
        return;
    }
    // An argument vector, not a shell line: the path stays one argument whatever it holds.
    m_helpOpening = kovrel::ProgramWatch::start(
        this, {kovrel::programPath(kovrel::Program::XdgOpen), QFile::encodeName(document).toStdString()}, {},
        [cannotOpen](int status) {
            // The status is in the form wait() gives, so the exit code may be read only after
            // WIFEXITED; -1 stands for no status and is tested first.
            if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                cannotOpen(status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        });
    if (m_helpOpening == nullptr)
        cannotOpen(-1);
}

void MainWindow::onAboutBtnClicked()
{
    AboutDlg about(QString(), this);
    // Both values are filled in by a single arg call, so a percent sign in the first is not taken
    // for a place marker of the second.
    about.setInfomation(QString(), QStringLiteral("版本：1.1.0 | %1 | %2").arg(g_BuildCommit, g_BuildTime),
                        tr("本软件用于凯沃扫描仪的扫描、图像处理和保存。"));
    about.exec();
}
