// The device chooser "选择扫描仪": the devices a search found, or a supported model with a typed address.
#include "Gui/SelectScanner.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScrollBar>

#include "Common/Device/ScannerManager.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Gui/CustomWidget/StyleSheet.h"
#include "Gui/DevItemWidget.h"
#include "Util/AppPaths.h"
#include "Util/Logger.h"
#include "Util/ThreadPool.h"
#include "ui_SelectScanner.h"

namespace {

const char* const kCurrDevKey = "SelectScaner/CurrDev";
const char* const kDeviceListKey = "SelectScaner/DeviceList";

// Four decimal groups 0 to 255 without leading zeros.
const char* const kIpv4Pattern =
    "((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])[\\.]){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])";
// Eight hexadecimal groups or a form shortened by "::", possibly ending in an IPv4
// address, optionally followed by a zone "%" and 1 to 50 of 0-9, a-z.
const char* const kIpv6Pattern =
    "(([0-9a-fA-F]{1,4}:){7,7}[0-9a-fA-F]{1,4}|([0-9a-fA-F]{1,4}:){1,7}:|([0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}|"
    "([0-9a-fA-F]{1,4}:){1,5}(:[0-9a-fA-F]{1,4}){1,2}|([0-9a-fA-F]{1,4}:){1,4}(:[0-9a-fA-F]{1,4}){1,3}|"
    "([0-9a-fA-F]{1,4}:){1,3}(:[0-9a-fA-F]{1,4}){1,4}|([0-9a-fA-F]{1,4}:){1,2}(:[0-9a-fA-F]{1,4}){1,5}|"
    "[0-9a-fA-F]{1,4}:((:[0-9a-fA-F]{1,4}){1,6})|:((:[0-9a-fA-F]{1,4}){1,7}|:)|"
    "::(ffff(:0{1,4}){0,1}:){0,1}((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\\.){3,3}"
    "(25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])|([0-9a-fA-F]{1,4}:){1,4}:((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\\.)"
    "{3,3}(25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9]))(%[0-9a-z]{1,50}){0,1}";

bool wholeMatch(const char* pattern, const QString& text)
{
    QRegExpValidator validator(QRegExp(pattern, Qt::CaseSensitive));
    QString copy = text;
    int pos = 0;
    return validator.validate(copy, pos) == QValidator::Acceptable;
}

}  // namespace

SelectScanner::SelectScanner(QWidget* parent)
    : BaseDialogWithBtn(tr("选择扫描仪"), parent)
    , m_ui(new Ui_SelectScanner)
    , m_searchModeGroup(new QButtonGroup(this))
    , m_devBtnGroup(std::make_shared<QButtonGroup>(this))
{
    registerCurrentDevInfo();
    initUI();
    initConnected();
    loadConfig();
}

SelectScanner::~SelectScanner()
{
    if (m_search.valid())
        m_search.wait();
    delete m_ui;
}

void SelectScanner::initUI()
{
    m_ui->setupUi(m_contentWidget);
    setStyleSheet(DEFAULT_FONT_STYLE);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    m_frame->setFixedSize(396, 600);
    setShadow();
    setAttribute(Qt::WA_TranslucentBackground);

    m_ui->autoWidget->setEnabled(true);
    m_ui->manualWidget->setEnabled(false);
    m_ui->loadingLabel->hide();
    m_searchModeGroup->addButton(m_ui->autoRbtn, 0);
    m_searchModeGroup->addButton(m_ui->manualRbtn, 1);

    const QString modeStyle = QString(RADIO_BTN_INDICATOR_STYLE) + "QRadioButton::disabled{color: #000000;}";
    m_ui->autoRbtn->setStyleSheet(modeStyle);
    m_ui->manualRbtn->setStyleSheet(modeStyle);
    m_ui->ipv4Rbtn->setStyleSheet(RADIO_BTN_INDICATOR_STYLE);
    m_ui->ipv6Rbtn->setStyleSheet(RADIO_BTN_INDICATOR_STYLE);

    m_ui->searchTypeCMB->addItem(tr("USB搜索"), QVariant::fromValue(kovrel::ConnectionType::Usb));
    m_ui->searchTypeCMB->addItem(tr("网络搜索"), QVariant::fromValue(kovrel::ConnectionType::Network));

    for (const auto& entry : kovrel::ScannerManager::getInstance()->getSupportScanners()) {
        kovrel::SimpleScannerInfo model = entry.second;
        model.m_connType = kovrel::ConnectionType::Network;
        m_ui->devNameCMB->addItem(model.m_name, QVariant::fromValue(model));
    }

    styleDeviceList(m_ui->devListWidget);

    changeIpValidate(true);
}

void SelectScanner::initConnected()
{
    connect(m_searchModeGroup, QOverload<int>::of(&QButtonGroup::buttonClicked), this,
            &SelectScanner::onSearchRbtnGrClicked);
    connect(m_devBtnGroup.get(), QOverload<int, bool>::of(&QButtonGroup::buttonToggled), this,
            &SelectScanner::onDevBtnGrToggled);
    connect(m_ui->ipv4Rbtn, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            changeIpValidate(true);
    });
    connect(m_ui->ipv6Rbtn, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            changeIpValidate(false);
    });
    connect(m_ui->devListWidget, &QListWidget::currentRowChanged, this, &SelectScanner::onDevListWidgetClicked);
    connect(m_ui->clearBtn, &QPushButton::clicked, this, &SelectScanner::onClearBtnclicked);
    connect(m_ui->refreshBtn, &QPushButton::clicked, this, &SelectScanner::onRefreshBtnClicked);
    connect(this, &SelectScanner::updateDeviceList, this, &SelectScanner::onUpdateDeviceList);
    connect(this, &SelectScanner::updateLoadingSign, this, &SelectScanner::updateLoading);
}

bool SelectScanner::checkIpV4Tips(const QString& text, QWidget* messageParent)
{
    QString why;
    if (text.startsWith("127."))
        why = tr("IPV4地址第一组不可以为127");
    else if (text.startsWith("0."))
        why = tr("IPV4地址第一组不可以为0");
    else if (text.endsWith(".0"))
        why = tr("IPV4地址最后一组不可以为0");
    if (why.isEmpty())
        return true;
    MessageBox::MessageBoxOk(QString(), why, messageParent);
    return false;
}

bool SelectScanner::isIpv4Address(const QString& text)
{
    if (text == "0.0.0.0" || text == "255.255.255.255")
        return false;
    return wholeMatch(kIpv4Pattern, text);
}

bool SelectScanner::isIpv6Address(const QString& text)
{
    if (text == "0000:0000:0000:0000:0000:0000:0000:0000" || text == "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")
        return false;
    return wholeMatch(kIpv6Pattern, text);
}

bool SelectScanner::isIpAddress(const QString& text)
{
    return isIpv4Address(text) || isIpv6Address(text);
}

void SelectScanner::changeIpValidate(bool ipv4)
{
    setIpValidator(m_ui->ipEdit, ipv4, this);
}

void SelectScanner::styleDeviceList(QListWidget* list)
{
    list->setStyleSheet(QString("#devListWidget %1 %2").arg(LISTVIEW_STYLE, "QListView::item{height:58px;}"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->verticalScrollBar()->setStyleSheet(QString(SCROLLBAR_V_STYLE).arg(22).arg(8));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void SelectScanner::setIpValidator(QLineEdit* edit, bool ipv4, QObject* owner)
{
    edit->clear();
    const QValidator* old = edit->validator();
    edit->setValidator(nullptr);
    delete old;
    edit->setValidator(new QRegExpValidator(QRegExp(ipv4 ? kIpv4Pattern : kIpv6Pattern, Qt::CaseSensitive), owner));
}

void SelectScanner::onSearchRbtnGrClicked(int id)
{
    m_ui->autoWidget->setEnabled(id == 0);
    m_ui->manualWidget->setEnabled(id != 0);
}

void SelectScanner::onDevListWidgetClicked(int row)
{
    if (row < 0)
        return;
    if (QAbstractButton* button = m_devBtnGroup->button(row))
        button->setChecked(true);
}

void SelectScanner::onDevBtnGrToggled(int id, bool checked)
{
    if (checked)
        m_ui->devListWidget->setCurrentRow(id);
}

void SelectScanner::onClearBtnclicked()
{
    clearRows();
    m_ui->clearBtn->setEnabled(false);
}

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
    m_contentWidget->setEnabled(!show);
    m_ui->loadingLabel->setVisible(show);
    if (show)
        m_ui->loadingLabel->raise();
}

void SelectScanner::clearRows()
{
    m_ui->devListWidget->clear();
    for (QAbstractButton* button : m_devBtnGroup->buttons())
        m_devBtnGroup->removeButton(button);
}

void SelectScanner::addRow(int row, const kovrel::SimpleScannerInfo& device)
{
    KLOG_INFO("add %s.", device.m_name.toUtf8().constData());
    auto* item = new QListWidgetItem;
    auto* rowWidget = new DevItemWidget;
    rowWidget->m_addrLabel->setText(device.m_connType == kovrel::ConnectionType::Usb ? device.m_addr.toUpper()
                                                                                      : device.m_addr);
    rowWidget->m_radioBtn->setText(device.m_name);
    item->setData(Qt::UserRole, QVariant::fromValue(device));
    m_ui->devListWidget->addItem(item);
    m_ui->devListWidget->setItemWidget(item, rowWidget);
    m_devBtnGroup->addButton(rowWidget->m_radioBtn, row);
}

void SelectScanner::onUpdateDeviceList(std::vector<kovrel::SimpleScannerInfo> devList)
{
    KLOG_INFO("devList count = %zu", devList.size());
    clearRows();
    m_ui->clearBtn->setEnabled(!devList.empty());
    for (std::size_t i = 0; i < devList.size(); ++i)
        addRow(static_cast<int>(i), devList[i]);
    m_ui->devListWidget->setCurrentRow(0);
    m_devList = std::move(devList);
    KLOG_INFO("update dev list view end");
}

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

void SelectScanner::onConfirmClicked()
{
    CurrentDevInfo choice;
    if (m_ui->manualRbtn->isChecked()) {
        choice.m_searchMode = 1;
        const QString address = m_ui->ipEdit->text();
        bool valid = false;
        if (m_ui->ipv4Rbtn->isChecked()) {
            if (!checkIpV4Tips(address, this))
                return;
            choice.m_ipVersion = 0;
            valid = isIpv4Address(address);
        } else {
            choice.m_ipVersion = 1;
            valid = isIpv6Address(address);
        }
        if (!valid) {
            MessageBox::MessageBoxOk(QString(), tr("输入的IP地址不正确"), this);
            return;
        }
        const QVariant data = m_ui->devNameCMB->currentData();
        kovrel::SimpleScannerInfo device =
            data.canConvert<kovrel::SimpleScannerInfo>() ? data.value<kovrel::SimpleScannerInfo>()
                                                         : kovrel::SimpleScannerInfo();
        device.m_addr = address;
        emit deviceSelected(device);
        choice.m_ipAddr = address;
        choice.m_index = static_cast<std::uint32_t>(m_ui->devNameCMB->currentIndex());
        if (!m_devListChanged)
            m_devList = storedDeviceList();
        choice.m_searchType = (!m_devList.empty() && isIpAddress(m_devList.front().m_addr)) ? 2 : 1;
    } else {
        choice.m_searchMode = 0;
        QListWidgetItem* current = m_ui->devListWidget->currentItem();
        if (current == nullptr) {
            MessageBox::MessageBoxOk(QString(), tr("请先选择扫描仪"), this);
            return;
        }
        const kovrel::SimpleScannerInfo device = current->data(Qt::UserRole).value<kovrel::SimpleScannerInfo>();
        emit deviceSelected(device);
        choice.m_ipVersion = 0;
        choice.m_index = static_cast<std::uint32_t>(m_ui->devListWidget->currentRow());
        choice.m_searchType = isIpAddress(device.m_addr) ? 2 : 1;
    }
    m_ui->searchTypeCMB->setCurrentIndex(static_cast<int>(choice.m_searchType) - 1);
    if (g_Settings != nullptr) {
        g_Settings->setValue(kCurrDevKey, QVariant::fromValue(choice));
        if (m_devListChanged)
            g_Settings->setValue(kDeviceListKey, QVariant::fromValue(m_devList));
    }
    m_devListChanged = false;
    m_devList.clear();
    BaseDialogWithBtn::onConfirmClicked();
}

void SelectScanner::onCancelClicked()
{
    if (m_devListChanged) {
        const std::vector<kovrel::SimpleScannerInfo> stored = storedDeviceList();
        clearRows();
        for (std::size_t i = 0; i < stored.size(); ++i)
            addRow(static_cast<int>(i), stored[i]);
        m_devListChanged = false;
    }
    revertChose();
    m_devList.clear();
    BaseDialogWithBtn::onCloseClicked();
}

void SelectScanner::onCloseClicked()
{
    onCancelClicked();
}

void SelectScanner::revertChose()
{
    const CurrentDevInfo choice = storedChoice();
    const bool knownType = choice.m_searchType == 1 || choice.m_searchType == 2;
    m_ui->searchTypeCMB->setCurrentIndex(knownType ? static_cast<int>(choice.m_searchType) - 1 : 0);
    if (choice.m_searchMode == 0) {
        m_ui->autoRbtn->click();
        const int rows = m_ui->devListWidget->count();
        const int row = static_cast<int>(choice.m_index);
        m_ui->devListWidget->setCurrentRow(row >= 0 && row < rows ? row : 0);
        m_ui->ipv4Rbtn->setChecked(true);
        m_ui->devNameCMB->setCurrentIndex(0);
        m_ui->ipEdit->clear();
    } else {
        m_ui->manualRbtn->click();
        if (choice.m_ipVersion != 0)
            m_ui->ipv6Rbtn->setChecked(true);
        else
            m_ui->ipv4Rbtn->setChecked(true);
        m_ui->devNameCMB->setCurrentIndex(static_cast<int>(choice.m_index));
        m_ui->devListWidget->setCurrentRow(0);
        m_ui->ipEdit->setText(choice.m_ipAddr);
    }
}

void SelectScanner::loadConfig()
{
    const std::vector<kovrel::SimpleScannerInfo> stored = storedDeviceList();
    if (stored.empty())
        m_ui->clearBtn->setEnabled(false);
    else
        onUpdateDeviceList(stored);
    revertChose();
}
