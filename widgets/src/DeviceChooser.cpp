// The device chooser that the scanner application and the launcher share.
#include "widgets/DeviceChooser.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScrollBar>

#include "ui_DeviceChooser.h"
#include "widgets/Combobox.h"
#include "widgets/DevItemWidget.h"
#include "widgets/Styles.h"
#include "widgets/Translucency.h"

namespace kovrel::widgets {

namespace {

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

// Fills the frame's content widget from the given form and starts in automatic mode with the
// manual part disabled. The mode buttons switch the two parts, the row buttons move the list's
// current row, and the IP version buttons change what the address field accepts.
DeviceChooser::DeviceChooser(Ui_DeviceChooser* form, const char* formName, const QString& modeStyle, QWidget* parent)
    : FramelessDialog(tr("选择扫描仪"), Kind::WithButtons, parent)
    , m_searchModeGroup(new QButtonGroup(this))
    , m_devBtnGroup(std::make_shared<QButtonGroup>(this))
    , m_form(form)
{
    registerCurrentDevInfo();
    // Named before setupUi, because generated form code names the widget only when it has no name
    // yet.
    m_contentWidget->setObjectName(formName);
    m_form->setupUi(m_contentWidget);
    setStyleSheet(DEFAULT_FONT_STYLE);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    m_frame->setFixedSize(396, 600);
    setShadow();
    setTranslucentBackground(this);

    m_form->autoWidget->setEnabled(true);
    m_form->manualWidget->setEnabled(false);
    m_form->loadingLabel->hide();
    // The ids are the mode numbers: onSearchRbtnGrClicked takes 0 as automatic, as restoreChoice
    // does with m_searchMode.
    m_searchModeGroup->addButton(m_form->autoRbtn, 0);
    m_searchModeGroup->addButton(m_form->manualRbtn, 1);
    m_form->autoRbtn->setStyleSheet(modeStyle);
    m_form->manualRbtn->setStyleSheet(modeStyle);
    m_form->ipv4Rbtn->setStyleSheet(RADIO_BTN_INDICATOR_STYLE);
    m_form->ipv6Rbtn->setStyleSheet(RADIO_BTN_INDICATOR_STYLE);
    styleDeviceList(m_form->devListWidget);
    // The version buttons report only changes, so the first validator is set by hand.
    changeIpValidate(true);

    // idClicked and idToggled: Qt's names of the groups' buttonClicked(int) and buttonToggled(int, bool).
    connect(m_searchModeGroup, &QButtonGroup::idClicked, this, &DeviceChooser::onSearchRbtnGrClicked);
    connect(m_devBtnGroup.get(), &QButtonGroup::idToggled, this, &DeviceChooser::onDevBtnGrToggled);
    // Switching the version toggles both buttons; each handler acts only on being checked, so the
    // field changes once.
    connect(m_form->ipv4Rbtn, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            changeIpValidate(true);
    });
    connect(m_form->ipv6Rbtn, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            changeIpValidate(false);
    });
    connect(m_form->clearBtn, &QPushButton::clicked, this, &DeviceChooser::onClearBtnclicked);
}

DeviceChooser::~DeviceChooser() = default;

QString DeviceChooser::ipv4Objection(const QString& text)
{
    if (text.startsWith("127."))
        return tr("IPV4地址第一组不可以为127");
    if (text.startsWith("0."))
        return tr("IPV4地址第一组不可以为0");
    if (text.endsWith(".0"))
        return tr("IPV4地址最后一组不可以为0");
    return QString();
}

bool DeviceChooser::isIpv4Address(const QString& text)
{
    // The pattern would accept both of these, so they are refused first.
    if (text == "0.0.0.0" || text == "255.255.255.255")
        return false;
    return wholeMatch(kIpv4Pattern, text);
}

bool DeviceChooser::isIpv6Address(const QString& text)
{
    if (text == "0000:0000:0000:0000:0000:0000:0000:0000" || text == "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")
        return false;
    return wholeMatch(kIpv6Pattern, text);
}

bool DeviceChooser::isIpAddress(const QString& text)
{
    return isIpv4Address(text) || isIpv6Address(text);
}

// Empties the field, so a text to be kept must be set after this call. The line edit does not own
// its validator: the old one is detached and then deleted here, so it must have been made with
// new; the new one belongs to owner.
void DeviceChooser::setIpValidator(QLineEdit* edit, bool ipv4, QObject* owner)
{
    edit->clear();
    const QValidator* old = edit->validator();
    edit->setValidator(nullptr);
    delete old;
    edit->setValidator(new QRegExpValidator(QRegExp(ipv4 ? kIpv4Pattern : kIpv6Pattern, Qt::CaseSensitive), owner));
}

void DeviceChooser::styleDeviceList(QListWidget* list)
{
    // LISTVIEW_STYLE begins with a bare rule body, so the list's object name must be devListWidget
    // for it to apply. The added item height of 58 holds the 56 pixels of a DevItemWidget.
    list->setStyleSheet(QString("#devListWidget %1 %2").arg(LISTVIEW_STYLE, "QListView::item{height:58px;}"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Width 22 is the handle's 8-pixel left margin, its 6-pixel body and the right margin of 8.
    list->verticalScrollBar()->setStyleSheet(QString(SCROLLBAR_V_STYLE).arg(22).arg(8));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void DeviceChooser::changeIpValidate(bool ipv4)
{
    setIpValidator(m_form->ipEdit, ipv4, this);
}

void DeviceChooser::onSearchRbtnGrClicked(int id)
{
    m_form->autoWidget->setEnabled(id == 0);
    m_form->manualWidget->setEnabled(id != 0);
}

// The button's id is its row number, given by addRow. The button being unchecked reports here too
// and is ignored.
void DeviceChooser::onDevBtnGrToggled(int id, bool checked)
{
    if (checked)
        m_form->devListWidget->setCurrentRow(id);
}

void DeviceChooser::onClearBtnclicked()
{
    clearRows();
    m_form->clearBtn->setEnabled(false);
}

// The group must let go of the old buttons as well, since new rows take the ids from 0 again and
// button(row) has to find theirs. buttons() returns a copy of the list, so removing inside the
// loop is sound.
void DeviceChooser::clearRows()
{
    m_form->devListWidget->clear();
    for (QAbstractButton* button : m_devBtnGroup->buttons())
        m_devBtnGroup->removeButton(button);
}

// Appends at the end, so the count before adding is both the new row's index and its button's id.
// Rows put in elsewhere or sorted would break that match. The item must be in the list before its
// widget can be set; the list then owns both.
void DeviceChooser::addRow(const QString& name, const QString& address, const QVariant& data)
{
    QListWidget* list = m_form->devListWidget;
    const int row = list->count();
    auto* item = new QListWidgetItem;
    item->setData(Qt::UserRole, data);
    auto* rowWidget = new DevItemWidget;
    rowWidget->m_radioBtn->setText(name);
    rowWidget->m_addrLabel->setText(address);
    list->addItem(item);
    list->setItemWidget(item, rowWidget);
    m_devBtnGroup->addButton(rowWidget->m_radioBtn, row);
}

void DeviceChooser::checkRowButton(int row)
{
    // A list without a current row gives -1.
    if (row < 0)
        return;
    if (QAbstractButton* button = m_devBtnGroup->button(row))
        button->setChecked(true);
}

void DeviceChooser::showSearching(bool show)
{
    // Disabling the whole content leaves the parts' own settings alone: afterwards the part of the
    // mode not chosen is still disabled.
    m_contentWidget->setEnabled(!show);
    m_form->loadingLabel->setVisible(show);
}

bool DeviceChooser::acceptTypedAddress(const QString& address)
{
    bool valid = false;
    if (m_form->ipv4Rbtn->isChecked()) {
        const QString objection = ipv4Objection(address);
        if (!objection.isEmpty()) {
            tell(objection);
            return false;
        }
        valid = isIpv4Address(address);
    } else {
        valid = isIpv6Address(address);
    }
    if (!valid)
        tell(tr("输入的IP地址不正确"));
    return valid;
}

// Returns null after telling the user when no row is current, so the caller must check.
QListWidgetItem* DeviceChooser::chosenRow()
{
    QListWidgetItem* item = m_form->devListWidget->currentItem();
    if (item == nullptr)
        tell(tr("请先选择扫描仪"));
    return item;
}

void DeviceChooser::restoreChoice(const CurrentDevInfo& choice, int automaticRow)
{
    if (choice.m_searchMode == 0) {
        // click() and not setChecked(): the group's idClicked, which enables the right part, is
        // not sent for a change made by setChecked().
        m_form->autoRbtn->click();
        m_form->devListWidget->setCurrentRow(automaticRow);
        m_form->ipv4Rbtn->setChecked(true);
        m_form->devNameCMB->setCurrentIndex(0);
        // Needed even after the version button: if IPv4 was already checked, nothing was toggled
        // and the old text is still there.
        m_form->ipEdit->clear();
    } else {
        m_form->manualRbtn->click();
        if (choice.m_ipVersion != 0)
            m_form->ipv6Rbtn->setChecked(true);
        else
            m_form->ipv4Rbtn->setChecked(true);
        m_form->devNameCMB->setCurrentIndex(static_cast<int>(choice.m_index));
        m_form->devListWidget->setCurrentRow(0);
        // Last, because a change of the version button above empties the field.
        m_form->ipEdit->setText(choice.m_ipAddr);
    }
}

}  // namespace kovrel::widgets
