// The device chooser "选择扫描仪" over the widget library's chooser.
#include "Gui/SelectScanner.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "Common/Device/ScannerManager.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/StyleSheet.h"
#include "Gui/CustomWidget/WidgetResources.h"
#include "Util/AppPaths.h"
#include "Util/Logger.h"
#include "common/ThreadPool.h"
#include "ui_SelectScanner.h"

namespace {

// Both values are stored as variants holding the application's own types. They are found by the
// exact key text, so a changed spelling would lose the stored choice and list.
const char* const kCurrDevKey = "SelectScaner/CurrDev";
const char* const kDeviceListKey = "SelectScaner/DeviceList";

}  // namespace

// The form is created here and passed on, so that the base class and m_ui receive the same object.
SelectScanner::SelectScanner(QWidget* parent)
    : SelectScanner(new Ui_SelectScanner, parent)
{
}

SelectScanner::SelectScanner(Ui_SelectScanner* form, QWidget* parent)
    : kovrel::widgets::DeviceChooser(form, "SelectScanner",
                                     QString(RADIO_BTN_INDICATOR_STYLE) + "QRadioButton::disabled{color: #000000;}",
                                     parent)
    , m_ui(form)
{
    initWidgetResources();
    // The order of the two entries matters: revertChose and onConfirmClicked turn a stored search
    // type into a row by subtracting 1, so 1 must be USB in row 0 and 2 network in row 1.
    m_ui->searchTypeCMB->addItem(tr("USB搜索"), QVariant::fromValue(kovrel::ConnectionType::Usb));
    m_ui->searchTypeCMB->addItem(tr("网络搜索"), QVariant::fromValue(kovrel::ConnectionType::Network));
    for (const auto& entry : kovrel::ScannerManager::getInstance()->getSupportScanners()) {
        // Works on a copy, so the manager's table is unchanged. The copy is marked as a network
        // device because this list serves the manual mode, where the address is typed.
        kovrel::SimpleScannerInfo model = entry.second;
        model.m_connType = kovrel::ConnectionType::Network;
        m_ui->devNameCMB->addItem(model.m_name, QVariant::fromValue(model));
    }

    connect(m_ui->devListWidget, &QListWidget::currentRowChanged, this, &SelectScanner::onDevListWidgetClicked);
    connect(m_ui->refreshBtn, &QPushButton::clicked, this, &SelectScanner::onRefreshBtnClicked);
    // The search job emits these two signals of the dialog from a pool thread; the connections
    // carry them over to the dialog's thread, where widgets may be touched.
    connect(this, &SelectScanner::updateDeviceList, this, &SelectScanner::onUpdateDeviceList);
    connect(this, &SelectScanner::updateLoadingSign, this, &SelectScanner::updateLoading);
    loadConfig();
}

SelectScanner::~SelectScanner()
{
    // The future is valid only once a search has been started, and waiting on an invalid one is
    // undefined. The wait comes before the form is deleted; results still queued for the dialog
    // are dropped by Qt when it is destroyed.
    if (m_search.valid())
        m_search.wait();
    delete m_ui;
}

bool SelectScanner::checkIpV4Tips(const QString& text, QWidget* messageParent)
{
    const QString why = ipv4Objection(text);
    if (why.isEmpty())
        return true;
    MessageBox::MessageBoxOk(QString(), why, messageParent);
    return false;
}

void SelectScanner::tell(const QString& text)
{
    MessageBox::MessageBoxOk(QString(), text, this);
}

void SelectScanner::onDevListWidgetClicked(int row)
{
    checkRowButton(row);
}

// Starts a search on the pool and returns at once. The list counts as changed from this moment,
// before any result arrives, so a cancel rebuilds the rows from the settings. m_searching is set
// here and cleared by the queued call at the job's end, both on the dialog's thread, so it needs
// no lock.
void SelectScanner::onRefreshBtnClicked()
{
    // One search at a time: a second one would race the first for the rows and the stored list.
    if (m_searching)
        return;
    m_searching = true;
    m_ui->refreshBtn->setEnabled(false);
    m_devListChanged = true;
    const QVariant data = m_ui->searchTypeCMB->currentData();
    const kovrel::ConnectionType type =
        data.canConvert<kovrel::ConnectionType>() ? data.value<kovrel::ConnectionType>() : kovrel::ConnectionType(0);
    if (type == kovrel::ConnectionType::Network)
        updateLoading(true);
    SelectScanner* self = this;
    m_search = ThreadPool::instance().enqueue([self, type] {
        std::vector<kovrel::SimpleScannerInfo> found = kovrel::ScannerManager::getInstance()->observe(type);
        KLOG_INFO("DevList size = %d", static_cast<int>(found.size()));
        if (type == kovrel::ConnectionType::Network)
            emit self->updateLoadingSign(false);
        emit self->updateDeviceList(found);
        // Queued after the list: the search has ended once the rows are rebuilt.
        QMetaObject::invokeMethod(self, [self] {
            self->m_searching = false;
            self->m_ui->refreshBtn->setEnabled(true);
        }, Qt::QueuedConnection);
    });
}

void SelectScanner::updateLoading(bool show)
{
    KLOG_INFO("is show %d", show ? 1 : 0);
    showSearching(show);
    if (show)
        m_ui->loadingLabel->raise();
}

void SelectScanner::addRow(const kovrel::SimpleScannerInfo& device)
{
    KLOG_INFO("add %s.", device.m_name.toUtf8().constData());
    // Only the displayed address of a USB device is put in upper case; the record attached to the
    // row keeps the original, and that is what onConfirmClicked emits.
    kovrel::widgets::DeviceChooser::addRow(
        device.m_name, device.m_connType == kovrel::ConnectionType::Usb ? device.m_addr.toUpper() : device.m_addr,
        QVariant::fromValue(device));
}

// Serves both a finished search and the stored list at start. The list is moved into m_devList
// only after the rows are built, as the loop still reads it.
void SelectScanner::onUpdateDeviceList(std::vector<kovrel::SimpleScannerInfo> devList)
{
    KLOG_INFO("devList count = %zu", devList.size());
    clearRows();
    m_ui->clearBtn->setEnabled(!devList.empty());
    for (const kovrel::SimpleScannerInfo& device : devList)
        addRow(device);
    m_ui->devListWidget->setCurrentRow(0);
    m_devList = std::move(devList);
    KLOG_INFO("update dev list view end");
}

// Gives an empty list if there are no settings, the key is missing or the value has another type,
// so callers need only test for empty.
std::vector<kovrel::SimpleScannerInfo> SelectScanner::storedDeviceList()
{
    if (g_Settings == nullptr)
        return {};
    const QVariant value = g_Settings->value(kDeviceListKey);
    if (!value.canConvert<std::vector<kovrel::SimpleScannerInfo>>())
        return {};
    return value.value<std::vector<kovrel::SimpleScannerInfo>>();
}

CurrentDevInfo SelectScanner::storedChoice()
{
    if (g_Settings == nullptr)
        return {};
    const QVariant value = g_Settings->value(kCurrDevKey);
    if (!value.canConvert<CurrentDevInfo>())
        return {};
    return value.value<CurrentDevInfo>();
}

// Handles a typed address or a chosen row. A refused address or a missing row returns early, with
// the dialog open and nothing emitted or stored. deviceSelected goes out before the settings are
// written, so a directly connected receiver that reads them still finds the previous choice.
void SelectScanner::onConfirmClicked()
{
    CurrentDevInfo choice;
    if (m_ui->manualRbtn->isChecked()) {
        choice.m_searchMode = 1;
        const QString address = m_ui->ipEdit->text();
        if (!acceptTypedAddress(address))
            return;
        choice.m_ipVersion = m_ui->ipv4Rbtn->isChecked() ? 0 : 1;
        const QVariant data = m_ui->devNameCMB->currentData();
        kovrel::SimpleScannerInfo device =
            data.canConvert<kovrel::SimpleScannerInfo>() ? data.value<kovrel::SimpleScannerInfo>()
                                                         : kovrel::SimpleScannerInfo();
        device.m_addr = address;
        emit deviceSelected(device);
        choice.m_ipAddr = address;
        // In manual mode the index counts the entries of the model drop-down; in the other mode it
        // counts rows of the device list.
        choice.m_index = static_cast<std::uint32_t>(m_ui->devNameCMB->currentIndex());
        // Without a new search m_devList may already have been emptied by an earlier confirm or
        // cancel, so it is read back. Its first device then decides the search type: an IP address
        // gives 2, anything else or an empty list gives 1.
        if (!m_devListChanged)
            m_devList = storedDeviceList();
        choice.m_searchType = (!m_devList.empty() && isIpAddress(m_devList.front().m_addr)) ? 2 : 1;
    } else {
        choice.m_searchMode = 0;
        QListWidgetItem* current = chosenRow();
        if (current == nullptr)
            return;
        const kovrel::SimpleScannerInfo device = current->data(Qt::UserRole).value<kovrel::SimpleScannerInfo>();
        emit deviceSelected(device);
        choice.m_ipVersion = 0;
        choice.m_index = static_cast<std::uint32_t>(m_ui->devListWidget->currentRow());
        choice.m_searchType = isIpAddress(device.m_addr) ? 2 : 1;
    }
    m_ui->searchTypeCMB->setCurrentIndex(static_cast<int>(choice.m_searchType) - 1);
    if (g_Settings != nullptr) {
        g_Settings->setValue(kCurrDevKey, QVariant::fromValue(choice));
        // The list is written only after a new search; otherwise the settings already hold it.
        if (m_devListChanged)
            g_Settings->setValue(kDeviceListKey, QVariant::fromValue(m_devList));
    }
    m_devListChanged = false;
    m_devList.clear();
    kovrel::widgets::DeviceChooser::onConfirmClicked();
}

void SelectScanner::onCancelClicked()
{
    if (m_devListChanged) {
        // The stored rows must be back before revertChose runs, because the stored index refers to
        // them and not to the rows of the abandoned search.
        const std::vector<kovrel::SimpleScannerInfo> stored = storedDeviceList();
        clearRows();
        for (const kovrel::SimpleScannerInfo& device : stored)
            addRow(device);
        m_devListChanged = false;
    }
    revertChose();
    m_devList.clear();
    // The base version is named explicitly: this class's own onCloseClicked calls onCancelClicked
    // and would recurse without end.
    kovrel::widgets::DeviceChooser::onCloseClicked();
}

void SelectScanner::onCloseClicked()
{
    onCancelClicked();
}

// Values that do not fit fall back to the first entry: a search type other than 1 or 2 selects row
// 0, and so does index 5 in a list of three. A stored index too large for int turns negative and
// is caught by the lower bound.
void SelectScanner::revertChose()
{
    const CurrentDevInfo choice = storedChoice();
    const bool knownType = choice.m_searchType == 1 || choice.m_searchType == 2;
    m_ui->searchTypeCMB->setCurrentIndex(knownType ? static_cast<int>(choice.m_searchType) - 1 : 0);
    const int rows = m_ui->devListWidget->count();
    const int row = static_cast<int>(choice.m_index);
    restoreChoice(choice, row >= 0 && row < rows ? row : 0);
}

// The rows are filled before the choice is restored, since revertChose checks the index against
// the row count. With nothing stored, only the clear button has to be disabled here; otherwise
// onUpdateDeviceList sets it.
void SelectScanner::loadConfig()
{
    const std::vector<kovrel::SimpleScannerInfo> stored = storedDeviceList();
    if (stored.empty())
        m_ui->clearBtn->setEnabled(false);
    else
        onUpdateDeviceList(stored);
    revertChose();
}
