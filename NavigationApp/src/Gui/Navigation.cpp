// Navigation: the launcher's window, which picks a scanner and hands it to the scanner application.
#include "Gui/Navigation.h"

#include <QButtonGroup>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "Common/Device/QJsonScannerParser.h"
#include "Common/ScanTypes.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/StyleSheet.h"
#include "Gui/CustomWidget/WidgetResources.h"
#include "Gui/DbusServer.h"
#include "Util/AppPaths.h"
#include "Util/AppStarter.h"
#include "Util/Logger.h"
#include "Util/SupportedModels.h"
#include "ui_Navigation.h"

namespace {

// Lets the user pick a scanner from a searched list, or by model and typed address, and passes the
// choice to the bus object. The constructor fills the drop-downs before it loads the settings,
// because a saved search type is looked up among their rows. A refresh runs searchDevices on a
// detached thread, and queued signals bring the result to onUpdateDeviceList, which rebuilds the
// rows and allows the next search. Confirming saves the choice and the device list; start-up,
// cancel and close restore the choice from the settings.
const char* const kMachineTable = ":/machine.json";

// The connection type an item's data holds, or 0 when it holds none.
int connTypeOf(const QVariant& data)
{
    // The type must match exactly: a plain integer, or the invalid variant of a box with no
    // current row, gives 0 and is not converted.
    return data.userType() == qMetaTypeId<kovrel::ConnectionType>()
               ? static_cast<int>(data.value<kovrel::ConnectionType>())
               : 0;
}

}  // namespace

// Shared with each search thread: the thread delivers its list only while the window lives.
struct Navigation::SearchLink {
    // Held by a search thread while it tests the pointer and emits, and by the destructor while it
    // clears it, so the window cannot go away between the test and the emit.
    std::mutex mutex;
    Navigation* window = nullptr;
};

// The form is created here because the base class needs it before m_ui is initialised; both then
// refer to the same object.
Navigation::Navigation(QWidget* parent, const DeviceSearchDriver& driver)
    : Navigation(new Ui_Navigation, parent, driver)
{
}

Navigation::Navigation(Ui_Navigation* form, QWidget* parent, const DeviceSearchDriver& driver)
    : kovrel::widgets::DeviceChooser(form, "Navigation",
                                     QString("QRadioButton::disabled{color: #000000;}") + RADIO_BTN_INDICATOR_STYLE,
                                     parent)
    , m_ui(form)
    , m_dbusServer(new DbusServer(this))
    , m_driver(driver)
    , m_link(std::make_shared<SearchLink>())
{
    m_link->window = this;
    // Must come before loadConfig, which reads the stored list through the stream operators, and
    // before any search, since a queued signal can copy its list only when the type is registered.
    registerScannerInfo();
    // The stored search type is found again among the items' data by comparing variants.
    static const bool comparable = [] {
        qRegisterMetaType<kovrel::ConnectionType>("kovrel::ConnectionType");
        return QMetaType::registerComparators<kovrel::ConnectionType>();
    }();
    (void)comparable;
    initWidgetResources();
    setWindowIcon(QIcon(":/res/res/scanapp128x128.png"));
    setWindowTitle(tr("凯沃扫描应用软件"));
    // The launcher's names for the mode buttons and drop-downs of the shared form.
    m_ui->autoSearchBtn->setObjectName("autoSearchBtn");
    m_ui->searchTypeBox->setObjectName("searchTypeBox");
    m_ui->manualSearchBtn->setObjectName("manualSearchBtn");
    m_ui->devNameBox->setObjectName("devNameBox");
    m_ui->refreshBtn->setStyleSheet(NORM_BTN_STYLE);
    m_ui->searchTypeBox->addItem(tr("USB搜索"), QVariant::fromValue(kovrel::ConnectionType::Usb));
    m_ui->searchTypeBox->addItem(tr("网络搜索"), QVariant::fromValue(kovrel::ConnectionType::Network));
    m_ui->searchTypeBox->setCurrentIndex(0);
    initDevNameCMB();

    connect(m_ui->devListWidget, &QListWidget::currentRowChanged, this, &Navigation::onDevListWidgetClicked);
    connect(m_ui->refreshBtn, &QPushButton::clicked, this, &Navigation::onRefreshBtnClicked);
    // The connection type is decided at each emit: from a search thread the call is queued to the
    // GUI thread, so the rows and m_searching are touched only there.
    connect(this, &Navigation::updateDeviceList, this, &Navigation::onUpdateDeviceList);
    connect(this, &Navigation::updateLoadingSign, this, &Navigation::updateLoading);
    connect(m_dbusServer, &DbusServer::showNavigationSign, this, [this](bool) { showAndActivate(); },
            Qt::DirectConnection);
    m_titleBar->installEventFilter(this);
    loadConfig();
    registerService();
}

Navigation::~Navigation()
{
    // Waits for a thread that is just delivering; a search that ends later finds null and drops
    // its list. The lock is released at the end of this body, before the member m_link gives up
    // its share of the mutex.
    std::lock_guard<std::mutex> lock(m_link->mutex);
    m_link->window = nullptr;
    delete m_ui;
}

void Navigation::showAndActivate()
{
    show();
    activateWindow();
}

void Navigation::registerService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without the name the object is not exported, so its signals do not leave this process;
    // construction still goes on and the window can be used.
    if (!bus.registerService(KOVREL_NAVI_SERVICE)) {
        KLOG_INFO("registerService: %s", bus.lastError().message().toUtf8().constData());
        return;
    }
    if (!bus.registerObject(KOVREL_NAVI_PATH, m_dbusServer,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        KLOG_INFO("registerObject: %s", bus.lastError().message().toUtf8().constData());
}

void Navigation::initDevNameCMB()
{
    kovrel::initModelTableResource();
    QFile file(kMachineTable);
    if (!file.open(QIODevice::ReadOnly)) {
        KLOG_INFO("open %s failed!!!", kMachineTable);
        // With no table m_supportNames would stay empty and every found device would be rejected,
        // so the program ends instead.
        std::exit(-1);
    }
    QVector<SupportedModel> models;
    QString error;
    if (!readSupportedModels(file.readAll(), &models, &error)) {
        KLOG_INFO("QJsonDocument parsing failed!!, %s", error.toUtf8().constData());
        std::exit(-1);
    }
    for (const SupportedModel& model : models) {
        // The platform number travels as the row's data, and onConfirmClicked reads it back for a
        // model chosen by hand.
        m_ui->devNameBox->addItem(model.name, QVariant(model.platform));
        m_supportNames.append(model.name);
    }
}

bool Navigation::isSupport(ScannerInfo& info) const
{
    // Changes info as well as testing it: if the table's first match for a reported "X100" is
    // "X100 Pro", m_name becomes "X100 Pro".
    return applySupportedName(m_supportNames, info.m_name);
}

void Navigation::updateLoading(bool isShow)
{
    showSearching(isShow);
}

void Navigation::tell(const QString& text)
{
    MessageBox::MessageBoxOk(QString(), text, this);
}

void Navigation::onUpdateDeviceList(QVector<ScannerInfo> devList)
{
    m_searching = false;
    clearRows();
    m_ui->clearBtn->setEnabled(!devList.isEmpty());
    for (const ScannerInfo& device : devList) {
        // isSupport rewrites the name, so it works on a copy: the row shows and stores the table's
        // name while devList keeps the reported one.
        ScannerInfo copy = device;
        if (isSupport(copy))
            addRow(copy.m_name, copy.m_addr, QVariant::fromValue(copy));
    }
    if (m_ui->devListWidget->count() > 0)
        m_ui->devListWidget->setCurrentRow(0);
    // The whole list is kept, with names as received, and is what a confirm saves; loadConfig
    // passes it through this method again, so the rows are matched against the table of that run.
    m_devList = devList;
}

void Navigation::onDevListWidgetClicked(int row)
{
    KLOG_INFO("onDevListWidgetClicked: %d", row);
    // The list widget reports -1 when it has no current item, for instance after it is emptied.
    if (row < 0)
        return;
    ScannerInfo info;
    if (QListWidgetItem* item = m_ui->devListWidget->currentItem())
        info = item->data(Qt::UserRole).value<ScannerInfo>();
    KLOG_INFO("connType: %d, platform: %d, name: %s, addr: %s, vid: %d, pid: %d", info.m_connType, info.m_platform,
              info.m_name.toUtf8().constData(), info.m_addr.toUtf8().constData(), info.m_VID, info.m_PID);
    checkRowButton(row);
}

void Navigation::onRefreshBtnClicked()
{
    const int connType = connTypeOf(m_ui->searchTypeBox->currentData());
    KLOG_INFO("connType: %d", connType);
    // The driver keeps one search's results at a time: a second search waits for the first's list.
    if (m_searching) {
        KLOG_INFO("a search is running; refresh refused");
        return;
    }
    m_searching = true;
    // Only a network search shows the sign, yet the thread clears it after either kind, so it
    // needs no record of which one ran.
    if (connType == static_cast<int>(kovrel::ConnectionType::Network))
        updateLoading(true);

    // Everything captured is a copy, so the search itself uses nothing of the window, and the
    // shared link keeps the mutex alive after the window is gone. The lock is taken only once the
    // driver is done; holding it during the search would make the destructor wait for the driver.
    std::thread([link = m_link, driver = m_driver, names = m_supportNames, connType] {
        const QVector<ScannerInfo> found = searchDevices(static_cast<std::uint8_t>(connType), names, driver);
        std::lock_guard<std::mutex> lock(link->mutex);
        if (link->window != nullptr) {
            emit link->window->updateLoadingSign(false);
            emit link->window->updateDeviceList(found);
        }
    }).detach();
}

void Navigation::onConfirmClicked()
{
    QString name;
    QString addr;
    uint platform = 0;
    uint pid = 0;
    uint vid = 0;
    uint connType = 1;

    if (m_ui->manualSearchBtn->isChecked()) {
        name = m_ui->devNameBox->currentText();
        platform = static_cast<uint>(m_ui->devNameBox->currentData().toInt());
        addr = m_ui->ipEdit->text();
        // A typed address is always a network device, hence 2; vid and pid stay 0 because there is
        // no search record to take them from.
        connType = 2;
        if (!acceptTypedAddress(addr))
            return;
    } else {
        QListWidgetItem* item = chosenRow();
        if (item == nullptr)
            return;
        const ScannerInfo info = item->data(Qt::UserRole).value<ScannerInfo>();
        name = info.m_name;
        addr = info.m_addr;
        platform = info.m_platform;
        pid = info.m_PID;
        vid = info.m_VID;
        connType = info.m_connType;
    }

    // A model whose scanner application is not installed cannot be used: say so, keep the choice open.
    const ScanAppRoute route = scanAppRoute(platform);
    // Uses the same routing as execScanApp, so the program checked is the one that gets the
    // device: platform 13 checks kovrel_scan, platform 12 kovrel_scanapp.
    const char* app = route == ScanAppRoute::NewApp ? KOVREL_NEW_APP_NAME
                      : route == ScanAppRoute::OldApp ? KOVREL_OLD_APP_NAME
                                                      : nullptr;
    if (app != nullptr && !scanAppInstalled(app)) {
        KLOG_INFO("%s: %s is not installed", name.toUtf8().constData(), app);
        MessageBox::MessageBoxOk(QString(), tr("%1 的扫描程序未安装，无法使用该扫描仪").arg(name), this);
        return;
    }

    m_dbusServer->execScanApp(connType, platform, name, addr, vid, pid);

    CurrentDevInfo choice;
    choice.m_searchMode = static_cast<std::uint32_t>(m_searchModeGroup->checkedId());
    choice.m_searchType = static_cast<std::uint32_t>(connTypeOf(m_ui->searchTypeBox->currentData()));
    choice.m_ipVersion = m_ui->ipv4Rbtn->isChecked() ? 0 : 1;
    choice.m_ipAddr = m_ui->ipEdit->text();
    // The index is a device row in search mode and a model row in manual mode, so it has a meaning
    // only together with m_searchMode.
    choice.m_index = static_cast<std::uint32_t>(m_ui->autoSearchBtn->isChecked() ? m_ui->devListWidget->currentRow()
                                                                                 : m_ui->devNameBox->currentIndex());
    g_Settings->setValue(KOVREL_NAVI_CURRDEV_KEY, QVariant::fromValue(choice));
    g_Settings->setValue(KOVREL_NAVI_DEVLIST_KEY, QVariant::fromValue(m_devList));
    g_Settings->sync();
    hide();
}

void Navigation::onCancelClicked()
{
    // Puts the last confirmed choice back before the base class acts, so edits that were not
    // confirmed are gone when the window is next shown.
    revertChose();
    kovrel::widgets::DeviceChooser::onCancelClicked();
}

void Navigation::onCloseClicked()
{
    revertChose();
    kovrel::widgets::DeviceChooser::onCloseClicked();
}

void Navigation::loadConfig()
{
    // On a first start the key is missing and the invalid variant cannot be converted, which leads
    // to an empty list.
    const QVariant stored = g_Settings->value(KOVREL_NAVI_DEVLIST_KEY);
    const QVector<ScannerInfo> list =
        stored.canConvert<QVector<ScannerInfo>>() ? stored.value<QVector<ScannerInfo>>() : QVector<ScannerInfo>();
    if (list.isEmpty())
        m_ui->clearBtn->setEnabled(false);
    else
        onUpdateDeviceList(list);
    // Has to follow the filling of the rows: the saved index is checked against their count, and
    // onUpdateDeviceList has just selected row 0.
    revertChose();
}

void Navigation::revertChose()
{
    const QVariant stored = g_Settings->value(KOVREL_NAVI_CURRDEV_KEY);
    // A missing or differently typed value falls back to the defaults of CurrentDevInfo.
    const CurrentDevInfo choice =
        stored.userType() == qMetaTypeId<CurrentDevInfo>() ? stored.value<CurrentDevInfo>() : CurrentDevInfo();

    // Comparing these custom variants relies on the comparators registered in the constructor. A
    // saved 2 finds the network row, index 1; a saved 0 matches nothing, gives -1 and falls back
    // to row 0, USB.
    const int typeRow = m_ui->searchTypeBox->findData(
        QVariant::fromValue(static_cast<kovrel::ConnectionType>(choice.m_searchType)), Qt::UserRole, Qt::MatchExactly);
    m_ui->searchTypeBox->setCurrentIndex(typeRow >= 0 ? typeRow : 0);

    const int rows = m_ui->devListWidget->count();
    // The second argument is a row that fits the present list: with 3 rows a saved 2 stays 2,
    // while a saved 5 becomes 0.
    restoreChoice(choice, static_cast<int>(choice.m_index) < rows ? static_cast<int>(choice.m_index) : 0);
}

bool Navigation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleBar) {
        // The cast is made for every event type, but the pointer is used only in the press and
        // move cases, where the event really is a mouse event.
        auto* mouse = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_drag.press(mouse->globalPos());
            break;
        case QEvent::MouseMove:
            m_drag.move(mouse->globalPos());
            break;
        case QEvent::MouseButtonRelease:
            m_drag.release();
            break;
        default:
            break;
        }
    }
    // Title bar events go on to the base class too, so dragging does not swallow them.
    return kovrel::widgets::DeviceChooser::eventFilter(watched, event);
}
