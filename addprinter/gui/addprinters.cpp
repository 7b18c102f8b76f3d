// The add-printer page: found printers as cards, the manual page, the driver page, and adding queues.
#include "addprinters.h"

#include <QCheckBox>
#include <QDebug>
#include <QDialog>
#include <QEventLoop>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include "adddevice.h"
#include "address_check.h"
#include "itemdelegate.h"
#include "manualsearch.h"
#include "manualsearch.h"
#include "messagebox.h"
#include "netrequestmanager.h"
#include "networkprintermanager.h"
#include "queuecreation.h"
#include "usbsearch.h"

namespace {

// Each card keeps its ItemData under this role. It lies one above Qt::UserRole, which the proxy
// model is told to filter on, so the two uses do not collide.
const int kItemRole = Qt::UserRole + 1;

// setAddButtonStyle picks between these two sheets, so the look of an Add or Next button follows
// its enabled state.
const char* const kAddEnabled =
    "QPushButton{background-color: rgba(210, 33, 43, 1);border-radius: 6px;font-size: 20px;color: white;}"
    "QPushButton:hover{background-color: rgba(255, 88, 98, 1);}"
    "QPushButton:pressed{background-color: rgba(174, 27, 35, 1);}";
const char* const kAddDisabled =
    "QPushButton{background-color: rgba(210, 33, 43, 50%);border-radius: 6px;font-size: 20px;color: white;}";
const char* const kSideActive =
    "QPushButton{background-color: rgba(81,81,81,1);color: white;font-size: 14px;border-radius: 6px;padding: 8px;}";
const char* const kSideInactive =
    "QPushButton{background-color: rgba(241,241,241,1);color: rgba(102, 102, 102, 1);font-size: 14px;"
    "border-radius: 6px;padding: 8px;}";
const char* const kProtocolSheet =
    "QComboBox{padding-left: 8px;background-color: #FCFDFF;border: 1px solid #D8D8D8;border-radius: 4px;"
    "font-size: 14px;color: #272727;}"
    "QComboBox::drop-down{subcontrol-origin: padding;subcontrol-position: top right;width: 16px;height: 16px;"
    "border-left: none;}"
    "QComboBox::down-arrow{width: 16px;height: 16px;background: transparent;padding-right: 10px;";

// Creates a child widget at a fixed place. The parent owns the result, so nothing made here needs
// a delete, and the object name is what sheet selectors such as #searching_widget match on.
template <typename W>
W* make(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* widget = new W(parent);
    widget->setObjectName(name);
    widget->setGeometry(x, y, w, h);
    return widget;
}

}  // namespace

// True for a dotted IPv4 address or for whatever interface_check_ipv6 accepts. An empty text does
// not match the IPv4 pattern.
bool isValidTypedAddress(const QString& text)
{
    static const QRegExp ipv4(
        "(?!0\\.0\\.0\\.0|255\\.255\\.255\\.255)((((2([0-4][0-9]|5[0-5]))|1[0-9]{2}|[0-9]{1,2})\\.){3}"
        "(((2([0-4][0-9]|5[0-5]))|1[0-9]{2}|[0-9]{1,2})))$");
    return ipv4.exactMatch(text) || interface_check_ipv6(text.toUtf8().toStdString());
}

// The index is the row in the protocol box, so the cases depend on the order in which the
// constructor adds its items: 0 AppSocket, 1 Lpd, 2 Ipp, 3 Ipps. Row 0 and an index outside the
// list, such as -1, both give 9100.
QString defaultPortForProtocol(int index)
{
    switch (index) {
    case 1:
        return "515";
    case 2:
        return "631";
    case 3:
        return "443";
    default:
        return "9100";
    }
}

// Two cards share a line and each line takes 134 pixels. The division comes first and rounds an
// odd count up: 0 rows give 0, 3 rows give (3 + 1) / 2 * 134 = 268, and 4 rows give 268 as well
// because 5 / 2 is 2.
int foundListHeight(int rows)
{
    return (rows + 1) / 2 * 134;
}

// The order matters here. buildForm makes the widgets that all later steps use, and m_list must
// exist before roundingControls sets its sheet. The last statement starts the first search, so
// everything refresh touches has to be ready by then.
AddPrinters::AddPrinters(QWidget* parent) : QWidget(parent)
{
    buildForm();
    m_list = new CustomListView(this);
    createGreyInterface(parent);
    loadLocale();
    roundingControls();
    ui.stackedWidget->setCurrentIndex(0);
    for (QWidget* watched : {static_cast<QWidget*>(ui.Add_btn), static_cast<QWidget*>(ui.Add_btn_2),
                             static_cast<QWidget*>(ui.auto_search_pushButton),
                             static_cast<QWidget*>(ui.manual_search_pushButton)})
        watched->installEventFilter(this);

    m_movie = new QMovie(":/icon/icon/searching.gif");
    m_movie->setScaledSize(QSize(12, 12));
    m_movie->start();
    ui.searching_label->hide();
    ui.searching_label->setMovie(m_movie);
    ui.searching_describe_label->hide();
    ui.addPrinter_icon_label->setPixmap(
        QPixmap(":/icon/icon/printer.png").scaled(24, 24, Qt::KeepAspectRatio));
    ui.left_background_label->setStyleSheet("QLabel {background-color: rgba(241, 241, 241, 1);}");
    ui.inputCheckTips_label->hide();

    connect(ui.auto_search_pushButton, &QPushButton::clicked, this, &AddPrinters::changeListView);
    connect(ui.manual_search_pushButton, &QPushButton::clicked, this, &AddPrinters::changeListView);
    connect(ui.Refresh_btn, &QPushButton::clicked, this, &AddPrinters::refresh);
    // Both signals lead to changeColor, which tells the two buttons apart by sender().
    for (QPushButton* side : {ui.auto_search_pushButton, ui.manual_search_pushButton}) {
        connect(side, &QPushButton::pressed, this, &AddPrinters::changeColor);
        connect(side, &QPushButton::released, this, &AddPrinters::changeColor);
    }
    // This matches row 0 of the protocol box, which is selected below before its change signal is
    // connected, so portLineEditTextSlots does not supply the first value.
    ui.portLineEdit->setText("9100");

    const paint_info info = pagePaintInfo();
    m_protocol = std::make_shared<combobox>(new ProxyStyle(info), new StyledItemDelegate(info), QString(kProtocolSheet),
                                            ui.page_2, nullptr);
    m_protocol->init_listview();
    m_protocol->setGeometry(80, 217, 249, 42);
    m_protocol->set_widget_point(80, 265, 249, 42);
    m_protocol->add_item(tr("AppSocket"));
    m_protocol->add_item(tr("Lpd"));
    m_protocol->add_item(tr("Ipp"));
    m_protocol->add_item(tr("Ipps"));
    m_protocol->set_current_text(0);
    connect(m_protocol->list(), &listview::customCurrentIndexChanged, this, &AddPrinters::portLineEditTextSlots);

    // Typing is limited to at most four digits. An empty field passes too, so the slots that
    // enable the Add button test for it themselves.
    m_portValidator = new QRegExpValidator(QRegExp("[0-9]{0,4}"));
    ui.portLineEdit->setValidator(m_portValidator);
    ui.lineEdit_2->setMaxLength(128);
    ui.NotFindPrn_label->hide();
    ui.NotFindPrn_label_2->hide();

    // The model has no parent, so the destructor deletes it. The proxy belongs to the list, which
    // means indexes taken from the list are proxy indexes and must be mapped before they are used
    // on m_model.
    m_model = new QStandardItemModel();
    m_delegate = new ItemDelegate(this);
    m_proxy = new QSortFilterProxyModel(m_list);
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterRole(Qt::UserRole);
    m_list->setItemDelegate(m_delegate);
    m_list->setSpacing(12);
    m_list->setModel(m_proxy);
    m_list->setViewMode(QListView::IconMode);
    m_list->setDragEnabled(false);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With this mode a click toggles one card and leaves the others as they are, so several
    // printers can be chosen without a modifier key.
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list never scrolls by itself. It is resized to its full height through foundListHeight,
    // and the surrounding scroll area does the scrolling.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFixedSize(518, 0);
    // The scroll area takes ownership of this holder, and the layout makes the list its child. The
    // stretch below the list keeps a short list at the top.
    auto* holder = new QWidget();
    holder->setStyleSheet("QWidget { background-color: #FCFCFC; }");
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_list);
    column->addStretch();
    ui.scrollArea->setWidget(holder);

    m_mutex = new QMutex();
    m_manual = new ManualSearch();
    m_add = new AddDevice();
    // Signals that cross threads are queued, and Qt can only copy their arguments when the types
    // are registered. This must happen before a worker emits, or the call to displayUI or
    // disComplete would be dropped.
    registerInstallerMetaTypes();
    qRegisterMetaType<std::vector<unsigned char>>("std::vector<unsigned char>");
    connect(m_manual, &ManualSearch::sendDisplayUI, this, &AddPrinters::displayUI);
    connect(m_add, &AddDevice::sendDisComplete, this, &AddPrinters::disComplete);
    m_manager = new NetworkPrinterManager();
    m_driverModel = new QStandardItemModel();
    // The selection model is fetched at click time because the view gets its model only in
    // offlineInstallationSlot. on_driverListView_clicked is connected to the same signal further
    // down, so it runs after this.
    connect(ui.driverListView, &QListView::clicked, this, [this] {
        setAddButtonStyle(ui.forwardPushBtn, !ui.driverListView->selectionModel()->selectedIndexes().isEmpty());
    });
    // While a search runs, timeoutRefresh collects the network printers found so far twice a
    // second.
    m_timer = new QTimer();
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, &AddPrinters::timeoutRefresh);
    connect(m_delegate, &ItemDelegate::statesSelectedSignal, this, &AddPrinters::addPushBtnSwitchSlot);
    // Each appended card clears the Select All mark, since the new card is not selected yet.
    connect(m_model, &QStandardItemModel::rowsInserted, this, &AddPrinters::itemsInsertedSlot);
    connect(ui.lineEdit_2, &QLineEdit::textEdited, this, &AddPrinters::addPushBtn2SwitchSlot);
    connect(ui.driverListView, &CustomListView::mouseWheelRolled, this, &AddPrinters::updateListViewCurrentIndex);
    connect(ui.verticalScrollBar, &QScrollBar::valueChanged, ui.driverListView, &CustomListView::showRow);
    // The form's by-name connections.
    connect(ui.Add_btn, &QPushButton::clicked, this, &AddPrinters::on_Add_btn_clicked);
    connect(ui.Add_btn_2, &QPushButton::clicked, this, &AddPrinters::on_Add_btn_2_clicked);
    connect(ui.forwardPushBtn, &QPushButton::clicked, this, &AddPrinters::on_forwardPushBtn_clicked);
    connect(ui.driverListView, &QListView::clicked, this, &AddPrinters::on_driverListView_clicked);
    connect(ui.backPushBtn, &QPushButton::clicked, this, &AddPrinters::on_backPushBtn_clicked);
    connect(ui.select_all_checkBox, &QCheckBox::stateChanged, this, &AddPrinters::on_select_all_checkBox_stateChanged);
    connect(ui.portLineEdit, &QLineEdit::textEdited, this, &AddPrinters::on_portLineEdit_textEdited);

    // Runs refresh through the connection made above, so the page starts searching as soon as it
    // is built.
    ui.Refresh_btn->click();
}

AddPrinters::~AddPrinters()
{
    // Threads end before the objects they report to go.
    m_timer->stop();
    // The network search is told to stop before the wait. The other two workers are only waited
    // for, so closing the page can block until a running search or addition ends.
    m_manager->stopThread();
    m_manager->wait();
    m_manual->wait();
    m_add->wait();
    // These objects were created without a parent, so they are deleted by hand. The delegate, the
    // proxy and the form's widgets have parents and go with them.
    delete m_mutex;
    delete m_timer;
    delete m_model;
    delete m_manual;
    delete m_add;
    delete m_manager;
    delete m_driverModel;
    delete m_portValidator;
    delete m_movie;
}

// Places all widgets at fixed coordinates. The pages are added in the order found printers, manual
// entry, driver choice, and the setCurrentIndex calls elsewhere rely on the resulting indexes 0, 1
// and 2.
void AddPrinters::buildForm()
{
    setObjectName("AddPrinters");
    resize(720, 500);
    ui.stackedWidget = make<QStackedWidget>(this, "stackedWidget", 139, 0, 582, 500);
    ui.page = new QWidget();
    ui.page->setObjectName("page");
    ui.FindPrinter_label = make<QLabel>(ui.page, "FindPrinter_label", 20, 26, 169, 21);
    ui.Add_btn = make<QPushButton>(ui.page, "Add_btn", 404, 405, 154, 40);
    ui.Add_btn->setEnabled(false);
    ui.Add_btn->setFocusPolicy(Qt::NoFocus);
    ui.Refresh_btn = make<QPushButton>(ui.page, "Refresh_btn", 508, 24, 62, 34);
    ui.Refresh_btn->setFlat(true);
    ui.Refresh_btn->setIcon(QIcon(":/icon/icon/refresh.png"));
    ui.Refresh_btn->setIconSize(QSize(12, 12));
    ui.NotFindPrn_label = make<QLabel>(ui.page, "NotFindPrn_label", 240, 259, 101, 17);
    ui.searching_label = make<QLabel>(ui.page, "searching_label", 490, 36, 12, 12);
    ui.searching_describe_label = make<QLabel>(ui.page, "searching_describe_label", 510, 24, 60, 34);
    ui.NotFindPrn_label_2 = make<QLabel>(ui.page, "NotFindPrn_label_2", 223, 129, 132, 132);
    ui.NotFindPrn_label_2->setPixmap(QPixmap(":/icon/icon/search_fail.png"));
    ui.select_all_checkBox = make<QCheckBox>(ui.page, "select_all_checkBox", 20, 370, 58, 19);
    ui.searching_widget = make<QWidget>(ui.page, "searching_widget", 18, 65, 540, 295);
    auto* grid = new QGridLayout(ui.searching_widget);
    grid->setSpacing(0);
    grid->setContentsMargins(2, 2, 2, 2);
    ui.scrollArea = new QScrollArea(ui.searching_widget);
    ui.scrollArea->setObjectName("scrollArea");
    // Lets the holder widget follow the width of the frame, while its height comes from the fixed
    // size of the list inside it.
    ui.scrollArea->setWidgetResizable(true);
    grid->addWidget(ui.scrollArea, 0, 0);
    // The nothing-found text and picture lie over the list's frame.
    ui.NotFindPrn_label->raise();
    ui.NotFindPrn_label_2->raise();
    ui.stackedWidget->addWidget(ui.page);

    ui.page_2 = new QWidget();
    ui.page_2->setObjectName("page_2");
    ui.PrinterMsg_label = make<QLabel>(ui.page_2, "PrinterMsg_label", 16, 25, 169, 21);
    ui.Address_label = make<QLabel>(ui.page_2, "Address_label", 16, 96, 60, 21);
    ui.lineEdit_2 = make<QLineEdit>(ui.page_2, "lineEdit_2", 80, 85, 323, 42);
    ui.lineEdit_2->setFocusPolicy(Qt::ClickFocus);
    ui.inputCheckTips_label = make<QLabel>(ui.page_2, "inputCheckTips_label", 84, 128, 191, 20);
    ui.inputCheckTips_label->setFont(QFont("Source Han Sans CN VF", 8));
    ui.Port_label = make<QLabel>(ui.page_2, "Port_label", 16, 162, 60, 21);
    ui.portLineEdit = make<QLineEdit>(ui.page_2, "portLineEdit", 80, 151, 151, 42);
    QFont portFont = ui.portLineEdit->font();
    portFont.setPointSize(16);
    ui.portLineEdit->setFont(portFont);
    ui.portLineEdit->setFocusPolicy(Qt::ClickFocus);
    ui.Protocol_label = make<QLabel>(ui.page_2, "Protocol_label", 16, 228, 60, 21);
    ui.nosearch_label_3 = make<QLabel>(ui.page_2, "nosearch_label_3", 16, 300, 171, 17);
    ui.label = make<QLabel>(ui.page_2, "label", 80, 340, 351, 16);
    ui.label->setText("TextLabel");
    ui.search_label_2 = make<QLabel>(ui.page_2, "search_label_2", 200, 370, 111, 17);
    ui.Add_btn_2 = make<QPushButton>(ui.page_2, "Add_btn_2", 404, 405, 154, 40);
    ui.Add_btn_2->setEnabled(false);
    ui.Add_btn_2->setFocusPolicy(Qt::NoFocus);
    ui.Add_btn_2->setDefault(false);
    ui.stackedWidget->addWidget(ui.page_2);

    ui.page_3 = new QWidget();
    ui.page_3->setObjectName("page_3");
    ui.chooseDriverLabel = make<QLabel>(ui.page_3, "chooseDriverLabel", 20, 26, 169, 21);
    QFont driverFont("Ubuntu Condensed", 11);
    driverFont.setWeight(75);
    ui.chooseDriverLabel->setFont(driverFont);
    ui.driverListView = make<CustomListView>(ui.page_3, "driverListView", 20, 67, 538, 293);
    ui.driverListView->setFocusPolicy(Qt::NoFocus);
    ui.driverListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.driverListView->setResizeMode(QListView::Fixed);
    ui.forwardPushBtn = make<QPushButton>(ui.page_3, "forwardPushBtn", 404, 406, 154, 40);
    ui.backPushBtn = make<QPushButton>(ui.page_3, "backPushBtn", 234, 405, 154, 40);
    ui.verticalScrollBar = make<QScrollBar>(ui.page_3, "verticalScrollBar", 535, 67, 22, 291);
    ui.verticalScrollBar->setOrientation(Qt::Vertical);
    ui.stackedWidget->addWidget(ui.page_3);

    ui.left_background_label = make<QLabel>(this, "left_background_label", 0, 0, 138, 500);
    // Puts the grey strip beneath its siblings, so that the icon, the title and the two side
    // buttons are drawn over it.
    ui.left_background_label->lower();
    ui.addPrinter_icon_label = make<QLabel>(this, "addPrinter_icon_label", 13, 44, 24, 24);
    ui.addPrinter_label = make<QLabel>(this, "addPrinter_label", 41, 45, 78, 21);
    ui.auto_search_pushButton = make<QPushButton>(this, "auto_search_pushButton", 4, 84, 130, 38);
    ui.manual_search_pushButton = make<QPushButton>(this, "manual_search_pushButton", 4, 132, 130, 38);
    for (QPushButton* side : {ui.auto_search_pushButton, ui.manual_search_pushButton}) {
        side->setFlat(true);
        side->setFocusPolicy(Qt::NoFocus);
    }
    setWindowTitle("Form");
}

// Creates the three dimming layers shown behind message boxes. They are children of the parent,
// not of this page, so they cover the area around the page as well.
void AddPrinters::createGreyInterface(QWidget* parent)
{
    // Without a parent no layer is made, which is why showLayer and the hide slots test for null.
    if (parent == nullptr) {
        qWarning() << "传递给 AddPrinters 构造函数的父对象无效。";
        return;
    }
    QDialog** layers[] = {&m_searchLayer, &m_notFoundLayer, &m_addingLayer};
    // Setting only the frameless hint removes the dialog's window type, so each layer becomes an
    // ordinary child drawn inside the parent, and its position is relative to the parent. It also
    // means a layer must be raised to cover its siblings.
    for (QDialog** layer : layers) {
        *layer = new QDialog(parent);
        (*layer)->setWindowFlags(Qt::FramelessWindowHint);
        (*layer)->setStyleSheet("background-color: rgba(0, 0, 0, 25%);");
        (*layer)->setGeometry(0, 0, 722, 542);
        (*layer)->hide();
    }
}

// Sets the translated texts of the form. The protocol names are not among them: the constructor
// adds those to the box directly.
void AddPrinters::loadLocale()
{
    qDebug() << "loadLocale*****";
    ui.addPrinter_label->setText(tr("Add Printer"));
    ui.auto_search_pushButton->setText(tr("Auto Search"));
    ui.manual_search_pushButton->setText(tr("Manual Search"));
    ui.searching_describe_label->setText(tr("Searching"));
    ui.Refresh_btn->setText(tr("Refresh"));
    ui.Add_btn->setText(tr("Add"));
    ui.Add_btn_2->setText(tr("Add"));
    ui.FindPrinter_label->setText(tr("Please select the printer you want to install:"));
    ui.NotFindPrn_label->setText(tr("Not Found Printer"));
    ui.select_all_checkBox->setText(tr("Select All"));
    ui.PrinterMsg_label->setText(tr("Printer Msg"));
    ui.Protocol_label->setText(tr("Protocol"));
    ui.Port_label->setText(tr("Port"));
    ui.Address_label->setText(tr("Address"));
    ui.inputCheckTips_label->setText(tr("Invalid address"));
    ui.nosearch_label_3->setText(tr("Not Search Printer"));
    ui.search_label_2->setText(tr("Searching Printer"));
    ui.chooseDriverLabel->setText(tr("Select Driver"));
    ui.backPushBtn->setText(tr("Back"));
    ui.forwardPushBtn->setText(tr("Next"));
}

// Applies the style sheets and puts the three Add and Next buttons in their disabled state,
// because at this point nothing is selected or typed.
void AddPrinters::roundingControls()
{
    const QString font = "font-family: \"思源黑体 CN\";";
    ui.auto_search_pushButton->setStyleSheet(kSideActive);
    ui.manual_search_pushButton->setStyleSheet(kSideInactive);
    setAddButtonStyle(ui.Add_btn, false);
    setAddButtonStyle(ui.Add_btn_2, false);
    ui.Refresh_btn->setStyleSheet(
        "QPushButton{background-color: white;border: none;font-size: 18px;color: rgba(29, 112, 255, 1);" + font + "}");
    ui.searching_describe_label->setStyleSheet("QLabel{font-size: 18px;color: rgba(29, 112, 255, 1);" + font + "}");
    ui.NotFindPrn_label->setStyleSheet(
        "QLabel{font-size: 14px;font-weight: 500;color: rgba(210, 35, 42, 1);" + font + "}");
    ui.inputCheckTips_label->setStyleSheet("QLabel{font-size: 12px;color: #D2232A;}");
    for (QLabel* text : {ui.FindPrinter_label, ui.PrinterMsg_label, ui.Address_label, ui.Port_label,
                         ui.Protocol_label, ui.nosearch_label_3, ui.search_label_2, ui.addPrinter_label})
        text->setStyleSheet("QLabel{font-size: 14px;color: rgba(39, 39, 39, 1);" + font + "}");
    for (QLineEdit* edit : {ui.lineEdit_2, ui.portLineEdit})
        edit->setStyleSheet("QLineEdit{background-color: #FCFDFF;border: 1px solid #D8D8D8;border-radius: 4px;"
                            "padding-left: 16px;}");
    m_list->setStyleSheet("QListView{border: none;background-color: #FCFCFC;}");
    ui.scrollArea->setStyleSheet(
        "QScrollArea{border: none;}QScrollBar:vertical{width: 14px;background: #FCFCFC;}"
        "QScrollBar::handle:vertical{background: #A1A5B5;}");
    // The selector names the widget, so the border is not inherited by the scroll area and the
    // cards inside it.
    ui.searching_widget->setStyleSheet("#searching_widget{border: 1px solid #DEDEDE;border-radius: 4px;}");
    ui.select_all_checkBox->setStyleSheet(
        "QCheckBox::indicator:checked{image: url(:/icon/icon/icon_choosed_win.png);}"
        "QCheckBox::indicator:unchecked{image: url(:/icon/icon/icon_unchoosed_win.png);}");
    ui.driverListView->setStyleSheet(
        "QListView{border: 1px solid rgba(222,222,222,1);border-radius: 6px;}"
        "QListView::item{height: 22px;border-bottom: 1px solid rgba(222,222,222,1);}"
        "QListView::item:hover{background-color: #E2EEFF;}"
        "QListView::item:selected{background-color: rgba(226,238,255,1);color: black;}");
    ui.verticalScrollBar->setStyleSheet("QScrollBar::handle:vertical{background: #A1A5B5;min-height: 160px;}");
    setAddButtonStyle(ui.forwardPushBtn, false);
    ui.backPushBtn->setStyleSheet("QPushButton{background-color: white;border: 1px solid rgba(210, 33, 43, 1);"
                                  "color: rgba(210, 33, 43, 1);border-radius: 4px;font-size: 20px;}");
    ui.stackedWidget->setStyleSheet("#stackedWidget{background-color: white;border-bottom-right-radius: 12px;}");
}

// Changes the enabled state and the sheet together. Calling setEnabled alone leaves the colours of
// the previous state in place, because the two sheets have no rule for the disabled state.
void AddPrinters::setAddButtonStyle(QPushButton* button, bool enabled)
{
    button->setEnabled(enabled);
    button->setStyleSheet(enabled ? kAddEnabled : kAddDisabled);
    QFont font = button->font();
    font.setWeight(50);
    button->setFont(font);
}

// The raise is needed because the layer is a sibling of other widgets in the parent and could
// otherwise stay hidden behind them.
void AddPrinters::showLayer(QDialog* layer)
{
    if (layer != nullptr) {
        layer->show();
        layer->raise();
    }
}

// Locks the page with false and unlocks it with true around a search or an addition. Each path
// that locks must reach an unlock: on_Add_btn_clicked relies on spliceStrForAddPrinters for it,
// and on_Add_btn_2_clicked relies on displayUI.
void AddPrinters::setIsCloseWindow(bool enable)
{
    ui.manual_search_pushButton->setEnabled(enable);
    ui.auto_search_pushButton->setEnabled(enable);
    setAddButtonStyle(ui.Add_btn_2, enable);
    ui.lineEdit_2->setEnabled(enable);
    ui.portLineEdit->setEnabled(enable);
    m_protocol->setEnabled(enable);
    ui.Add_btn->setEnabled(enable);
    ui.Refresh_btn->setEnabled(enable);
    m_list->setEnabled(enable);
    m_closeAllowed = enable;
}

// Returns the records in row order and skips rows without one. timeoutRefresh uses a position in
// this list as a model row, which holds only while each row carries an ItemData, so code that
// appends a row must set kItemRole first.
QList<ItemData> AddPrinters::getItemDataFromModel(const QStandardItemModel* model)
{
    QList<ItemData> items;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QVariant value = model->index(row, 0).data(kItemRole);
        if (value.canConvert<ItemData>())
            items.append(value.value<ItemData>());
    }
    return items;
}

// Starts a new search: empties the list, adds the USB printers at once, then starts the network
// search, whose results timeoutRefresh adds bit by bit.
void AddPrinters::refresh()
{
    setAddButtonStyle(ui.Add_btn, false);
    ui.searching_label->show();
    ui.searching_describe_label->show();
    ui.FindPrinter_label->show();
    ui.select_all_checkBox->show();
    ui.Refresh_btn->hide();
    ui.NotFindPrn_label->hide();
    ui.NotFindPrn_label_2->hide();
    // If the box was checked, this also runs on_select_all_checkBox_stateChanged, which clears the
    // selection.
    ui.select_all_checkBox->setChecked(false);
    {
        QMutexLocker lock(m_mutex);
        m_model->clear();
        const QList<usb_printer_info> usb = usb_printer_list::Instance()->getUsbPrinters();
        qDebug() << "usblist count:" << usb.size();
        for (const usb_printer_info& printer : usb) {
            // A USB printer counts as a repeat only when name and serial number both match a card.
            // Two units of one model with different serials therefore get two cards.
            bool listed = false;
            for (const ItemData& row : getItemDataFromModel(m_model)) {
                if (row.displayName == printer.name && row.serialNumber == printer.serial)
                    listed = true;
            }
            if (listed)
                continue;
            ItemData item;
            item.displayName = printer.name;
            item.vendorName = printer.manufacturer;
            item.serialNumber = printer.serial;
            item.productId = printer.pid;
            item.deviceUri = printer.uri;
            // For a USB card the address field holds the connection text, not a network address.
            item.address = printer.connection;
            // The source tells where a record came from: 0 for USB here, 1 for the network search
            // in timeoutRefresh, and 2 for an address typed by hand in displayUI.
            item.source = 0;
            auto* row = new QStandardItem();
            row->setData(QVariant::fromValue(item), kItemRole);
            m_model->appendRow(row);
        }
    }
    m_list->setFixedSize(518, foundListHeight(m_model->rowCount()));
    // The search starts before the timer, so the first pass of timeoutRefresh finds it already
    // requested.
    m_manager->startThread();
    m_timer->start();
}

// One pass of the search: merges the printers found so far into the cards, and puts the page back
// in its resting state when the search reports that it is complete.
void AddPrinters::timeoutRefresh()
{
    // This is a copy of the list but not of the printers, which are only read here and not
    // deleted. It stays empty when the manager returns no list.
    QList<NetworkPrinter*> network;
    {
        QMutexLocker lock(m_mutex);
        if (QList<NetworkPrinter*>* list = m_manager->getNetworkManager())
            network = *list;
        // The rows once per pass, found by address: linear in printers and rows.
        QList<ItemData> rows = getItemDataFromModel(m_model);
        // Maps an address to the rows that show it. If rows 0 and 2 have the same address, its
        // entry is {0, 2}, and only those two are compared with a printer found there.
        QHash<QString, QList<int>> rowsAt;
        for (int row = 0; row < rows.size(); ++row)
            rowsAt[rows[row].address].append(row);
        for (NetworkPrinter* printer : network) {
            const QMap<QString, QString> identifier = printer->getIdentifier();
            bool listed = false;
            // An address without a card gives an empty list, so the loop is skipped and the
            // printer goes on to become a new card. Several cards may share one address when their
            // identifiers have nothing in common.
            for (const int row : rowsAt.value(printer->getIpAddress())) {
                ItemData& record = rows[row];
                // A printer without any model text is the same row as long as its address is.
                const bool same = CommonInterface::hasCommonKeyValuePairs(identifier, record.identifier)
                                  || (identifier.isEmpty() && record.identifier.isEmpty() && record.source == 1);
                if (!same)
                    continue;
                // The newer identifier replaces the old one in the local record and in the model.
                // As record is a reference into rows, later printers of this pass are compared
                // with the updated value. There is no break, so each matching row is updated.
                record.identifier = identifier;
                m_model->item(row)->setData(QVariant::fromValue(record), kItemRole);
                listed = true;
            }
            if (listed)
                continue;
            ItemData item;
            item.displayName = printer->getDisplayStr();
            item.address = printer->getIpAddress();
            item.serviceType = printer->getType();
            item.identifier = identifier;
            item.uuid = printer->getUUID();
            item.source = 1;
            // A printer that lacks a name or an address gets no card in this pass. It is looked at
            // again at the next tick while the search goes on.
            if (item.displayName.isEmpty() || item.address.isEmpty())
                continue;
            auto* row = new QStandardItem();
            row->setData(QVariant::fromValue(item), kItemRole);
            m_model->appendRow(row);
            // The size must be read before the append below, because it is the index of the row
            // just added. With three rows the new one is row 3, and only then does rows grow to 4.
            // This keeps both in step with the model, so a repeat later in the pass is recognised.
            rowsAt[item.address].append(rows.size());
            rows.append(item);
        }
    }
    // Ends the polling after the merge above, so the printers copied in this last pass are shown
    // as well.
    if (m_manager->getIsCompleted()) {
        m_manager->stopThread();
        m_timer->stop();
        ui.searching_label->hide();
        ui.searching_describe_label->hide();
        ui.Refresh_btn->show();
        const QList<usb_printer_info> usb = usb_printer_list::Instance()->getUsbPrinters();
        QMutexLocker lock(m_mutex);
        // The nothing-found picture appears only when neither USB nor the network gave a printer.
        // The heading and Select All are hidden with it, as there is nothing to choose.
        if (usb.isEmpty() && network.isEmpty()) {
            ui.NotFindPrn_label->show();
            ui.NotFindPrn_label_2->show();
            ui.FindPrinter_label->hide();
            ui.select_all_checkBox->hide();
        }
    }
    m_list->setFixedSize(518, foundListHeight(m_model->rowCount()));
}

// Runs when the delegate reports a change of selection. It enables Add from one selected card
// upwards and keeps Select All in line with the cards.
void AddPrinters::addPushBtnSwitchSlot()
{
    const int rows = m_list->model()->rowCount();
    const int selected = m_list->selectionModel()->selectedIndexes().size();
    setAddButtonStyle(ui.Add_btn, selected >= 1);
    // Without blocking, unchecking the box here would call on_select_all_checkBox_stateChanged and
    // clear the selection. With 3 cards and 2 left selected, the box must go off while those 2
    // stay selected.
    const bool blocked = ui.select_all_checkBox->blockSignals(true);
    ui.select_all_checkBox->setCheckState(rows == selected ? Qt::Checked : Qt::Unchecked);
    ui.select_all_checkBox->blockSignals(blocked);
}

void AddPrinters::on_select_all_checkBox_stateChanged(int state)
{
    if (state == Qt::Checked)
        m_list->selectAll();
    else if (state == Qt::Unchecked)
        m_list->clearSelection();
}

// A new card means that not all cards are selected any more. The signals are blocked so that the
// cards already chosen stay chosen.
void AddPrinters::itemsInsertedSlot()
{
    const bool blocked = ui.select_all_checkBox->blockSignals(true);
    ui.select_all_checkBox->setCheckState(Qt::Unchecked);
    ui.select_all_checkBox->blockSignals(blocked);
}

// Switches between the pages for found printers and manual entry. It depends on sender(), so it
// has to be called through a button's signal; a direct call changes nothing.
void AddPrinters::changeListView()
{
    qDebug() << "changeListView------->";
    if (sender() == ui.auto_search_pushButton) {
        ui.stackedWidget->setCurrentIndex(0);
        ui.NotFindPrn_label->hide();
        ui.NotFindPrn_label_2->hide();
        ui.FindPrinter_label->show();
        ui.select_all_checkBox->show();
    } else if (sender() == ui.manual_search_pushButton) {
        ui.stackedWidget->setCurrentIndex(1);
        ui.search_label_2->hide();
        ui.label->hide();
        ui.nosearch_label_3->hide();
    }
    qDebug() << "changeListView<-------";
}

void AddPrinters::changeColor()
{
    QPushButton* active = qobject_cast<QPushButton*>(sender());
    if (active == nullptr)
        return;
    // There are only two side buttons, so the one that did not send the signal is the one to grey
    // out.
    QPushButton* other = active == ui.auto_search_pushButton ? ui.manual_search_pushButton : ui.auto_search_pushButton;
    active->setStyleSheet(kSideActive);
    other->setStyleSheet(kSideInactive);
    for (QPushButton* side : {active, other}) {
        QFont font = side->font();
        font.setWeight(50);
        side->setFont(font);
    }
}

// Swallows mouse moves made with the left button held on the watched buttons. Other events go on
// to the base class.
bool AddPrinters::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested first because the cast to QMouseEvent is valid only for mouse events.
    if (event->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)
        && (watched == ui.Add_btn || watched == ui.Add_btn_2 || watched == ui.auto_search_pushButton
            || watched == ui.manual_search_pushButton || watched == ui.Refresh_btn))
        return true;
    return QWidget::eventFilter(watched, event);
}

void AddPrinters::searchHideLayerDialogSlots()
{
    if (m_searchLayer != nullptr)
        m_searchLayer->hide();
}

void AddPrinters::notFoundHideLayerDialogSlots()
{
    if (m_notFoundLayer != nullptr)
        m_notFoundLayer->hide();
}

void AddPrinters::searchComHideLayerDialogSlots()
{
    if (m_addingLayer != nullptr)
        m_addingLayer->hide();
}

// ---- Adding queues ----

void AddPrinters::on_Add_btn_clicked()
{
    setIsCloseWindow(false);
    // The search is stopped before the selection is read, so no further pass of timeoutRefresh
    // changes the cards while queues are being added.
    m_manager->stopThread();
    m_timer->stop();
    QVector<ItemData> items;
    for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes()) {
        // The selection belongs to the proxy, and itemFromIndex on m_model accepts only the
        // model's own indexes.
        const QModelIndex source = m_proxy->mapToSource(index);
        const QVariant value = m_model->itemFromIndex(source)->data(kItemRole);
        if (!value.canConvert<ItemData>())
            continue;
        const ItemData item = value.value<ItemData>();
        qDebug() << "______data:" << item.displayName << item.address;
        items.append(item);
    }
    // spliceStrForAddPrinters unlocks the page when it is done. With nothing to add it is not
    // called, so the lock has to be undone here.
    if (!items.isEmpty())
        spliceStrForAddPrinters(items);
    else
        setIsCloseWindow(true);
}

// Adds a queue for the typed address with the driver chosen by hand. The address comes from
// on_Add_btn_2_clicked, which already put an IPv6 address in brackets.
void AddPrinters::on_forwardPushBtn_clicked()
{
    if (m_driver.isEmpty())
        return;
    const QString uri = typedAddressUri(m_protocol->get_current_index(), m_typedAddress, ui.portLineEdit->text());
    spliceStrForAddPrinters({typedAddressItem(m_typedAddress, uri, m_driver)});
}

// Blocks until the user closes the box. The connection to finished is made before exec, so the
// grey layer goes away together with the box.
void AddPrinters::showAdditionFailed()
{
    auto* box = new MessageBox(this);
    connect(box, &QDialog::finished, this, &AddPrinters::searchComHideLayerDialogSlots);
    showLayer(m_addingLayer);
    box->setMessageBox(MSG_BOX_TIPS, QObject::tr("Prinrer Addition Failed"));
    box->setModal(false);
    box->exec();
}

// Adds the printers strictly one after another. Each item is submitted to the worker, its answer
// arrives in disComplete, and only then does the next item start. The function returns after the
// last one, but events are still handled while it waits.
void AddPrinters::spliceStrForAddPrinters(QVector<ItemData> items)
{
    // The map holds only the queues of this run, and -1 says that no item has been answered yet,
    // since the item indexes start at 0.
    m_commands.clear();
    m_completedIndex = -1;
    const int count = items.size();
    for (int i = 0; i < count; ++i) {
        auto* box = new MessageBox(this);
        m_addBox = box;
        connect(m_add, &AddDevice::closeSearch, box, &MessageBox::on_btn_confirm_clicked);
        connect(box, &QDialog::finished, this, &AddPrinters::searchComHideLayerDialogSlots);
        const AddData record = spliceAddData(items[i], i, count);
        // A record that cannot be added is not submitted, so there is no answer to wait for and
        // the loop moves on after the message.
        if (!isAddable(record)) {
            box->close();
            showAdditionFailed();
            continue;
        }
        // This must be reset before the submit, because disComplete can run as soon as the
        // progress box below starts handling events.
        m_lastAddFailed = false;
        m_add->submit(record);
        // The progress box is shown only when a compare method is known for the description. Its
        // exec returns when the worker's closeSearch signal confirms the box or when the user
        // closes it, so the answer may or may not be there afterwards.
        if (!m_common.getMethodForCmp(record.description).isEmpty()) {
            showLayer(m_addingLayer);
            box->setMessageBox(MSG_BOX_PROGRESS, QObject::tr("Getting Prinrer Info"));
            box->setModal(false);
            box->exec();
        }
        // The worker reports this item through disComplete; wait for it.
        // (disComplete ends the wait: its signal may have been sent before any wait began).
        while (m_completedIndex != i) {
            // If disComplete already ran during the box's exec, the index equals i and no loop is
            // started. Otherwise this loop keeps the page responsive until disComplete quits it,
            // and the condition is tested again in case it ended for another reason.
            QEventLoop loop;
            m_waitLoop = &loop;
            loop.exec();
            m_waitLoop = nullptr;
        }
        if (m_addBox != nullptr)
            m_addBox->close();
        if (m_lastAddFailed)
            showAdditionFailed();
    }
    m_completedIndex = -1;
    m_add->clearRecords();
    setIsCloseWindow(true);
    // The completion page is shown once a queue was made.
    if (!m_commands.empty()) {
        // This is the stack that contains this page, not the page's own stackedWidget. Under any
        // other kind of parent the cast gives null and the view stays where it is.
        if (auto* stack = qobject_cast<QStackedWidget*>(parentWidget()))
            stack->setCurrentIndex(1);
    }
}

// Receives the worker's answer for one item, creates the queue and releases the wait in
// spliceStrForAddPrinters. Only the first record is used.
void AddPrinters::disComplete(QVector<AddData> a_data, QVector<QString> components)
{
    if (a_data.isEmpty())
        return;
    const AddData& first = a_data.first();
    qDebug() << "printerName is " << first.printerName;
    QString record;
    if (CommonInterface::addPrinter(first.deviceUri, first.printerName, first.description, first.ppdPath, components,
                                    record)) {
        // The key is the item's index, so failures leave gaps: if item 1 of 0, 1 and 2 fails, the
        // map has the keys 0 and 2. The signal below sends the whole map as it stands, not just
        // the new entry.
        m_commands[first.index] = record;
        emit sendOrderMessageSignal(m_commands);
        m_completedIndex = first.index;
        emit sendChangeMessage(first.printerName, first.printerName, first.ppdPath);
    } else {
        // The flag is set before the wait ends, because spliceStrForAddPrinters reads it right
        // afterwards to decide on the failure message.
        m_lastAddFailed = true;
        m_completedIndex = first.index;
    }
    qDebug() << "disComplete:" << first.count - 1 << first.index;
    // No loop is waiting while the progress box is still open. In that case m_completedIndex alone
    // tells the caller that the item is done.
    if (m_waitLoop != nullptr)
        m_waitLoop->quit();
}

// ---- Manual page ----

void AddPrinters::addPushBtn2SwitchSlot(QString text)
{
    // A valid address is not enough to enable Add: with an empty port the button stays as it is
    // until on_portLineEdit_textEdited sees a digit.
    if (isValidTypedAddress(text)) {
        ui.inputCheckTips_label->hide();
        if (!ui.portLineEdit->text().isEmpty())
            setAddButtonStyle(ui.Add_btn_2, true);
    } else {
        ui.inputCheckTips_label->show();
        setAddButtonStyle(ui.Add_btn_2, false);
    }
    // An empty field counts as invalid above, which disables Add, but it should not be reported as
    // a wrong address, so the tip is hidden again.
    if (text.isEmpty())
        ui.inputCheckTips_label->hide();
}

void AddPrinters::on_portLineEdit_textEdited(QString text)
{
    // The visible tip stands for a wrong address here, so the address is not checked a second
    // time.
    setAddButtonStyle(ui.Add_btn_2, !text.isEmpty() && !ui.inputCheckTips_label->isVisible());
}

// Choosing a protocol replaces the port, including one typed by hand. setText does not emit
// textEdited, so the state of the Add button is not touched.
void AddPrinters::portLineEditTextSlots(int index)
{
    qDebug() << "index:" << index;
    ui.portLineEdit->setText(defaultPortForProtocol(index));
    if (!ui.nosearch_label_3->text().isEmpty())
        ui.nosearch_label_3->hide();
}

void AddPrinters::on_Add_btn_2_clicked()
{
    const QString text = ui.lineEdit_2->text();
    // The button's state alone does not rule out an empty address: the tip is hidden for an empty
    // field, so typing a port can enable the button.
    if (text.isEmpty())
        return;
    m_typedAddress = text;
    // An IPv6 address needs brackets inside a URI, so that its colons are not mistaken for the one
    // before the port: fe80::1 becomes [fe80::1]. The input field keeps the text as typed.
    if (interface_check_ipv6(text.toUtf8().toStdString())) {
        m_typedAddress = "[" + text + "]";
        qDebug() << "text_ip:" << m_typedAddress << "ui->lineEdit_2->text():" << text;
    }
    auto* box = new MessageBox(this);
    m_searchBox = box;
    connect(box, &QDialog::finished, this, &AddPrinters::searchHideLayerDialogSlots);
    // Connected before the search starts, so a quick end of the search cannot be missed and leave
    // the progress box open.
    connect(m_manual, &ManualSearch::closeSearch, box, &MessageBox::on_btn_confirm_clicked);
    setIsCloseWindow(false);
    m_manual->search(m_typedAddress);
    showLayer(m_searchLayer);
    box->setMessageBox(MSG_BOX_PROGRESS, QObject::tr("Searching Prinrer Info"));
    box->setModal(false);
    box->exec();
}

// Adds the raw text of the address field, without brackets, to the arguments. The leading :: is
// needed because this method hides the free function of the same name.
bool AddPrinters::getDeviceUriForManual(QString printerName, QString port, QString address, int protocol, QString& uri)
{
    return ::getDeviceUriForManual(printerName, port, address, protocol, uri, ui.lineEdit_2->text());
}

// Receives the answer of the manual search. A supported printer is added at once; otherwise the
// not-found box is shown, from which the user can go to the driver page through
// offlineInstallationSlot.
void AddPrinters::displayUI(std::vector<unsigned char> display_data)
{
    auto* box = new MessageBox(this);
    m_resultBox = box;
    connect(box, &MessageBox::selectPPDFile, this, &AddPrinters::offlineInstallationSlot);
    connect(box, &QDialog::finished, this, &AddPrinters::notFoundHideLayerDialogSlots);
    QString name;
    QString uri;
    bool found = false;
    // An empty answer counts as not found. Otherwise the first check fills in the name that the
    // second one needs to build the URI, so their order cannot be swapped.
    if (display_data.empty()) {
        qDebug() << "display_data size < 0";
    } else if (isSupportPrinterFromSnmpData(display_data, name)
               && getDeviceUriForManual(name, ui.portLineEdit->text(), m_typedAddress, m_protocol->get_current_index(),
                                        uri)) {
        found = true;
    }
    if (found) {
        box->close();
        qDebug() << "isSupportPrinterFromSnmpData----->";
        qDebug() << "displayName:" << name << "text_ip is " << m_typedAddress;
        ItemData item;
        item.displayName = name;
        item.address = m_typedAddress;
        // For a typed address this field carries the finished device URI, while a card from the
        // network search holds the printer's type here.
        item.serviceType = uri;
        item.identifier.insert("SNMP", name);
        item.source = 2;
        spliceStrForAddPrinters({item});
    } else {
        showLayer(m_notFoundLayer);
        box->setMessageBox(MSG_BOX_NOT_FOUND, tr("Not Found Printer"));
        box->setModal(false);
        box->exec();
    }
    // Undoes the lock set in on_Add_btn_2_clicked, whichever branch was taken.
    setIsCloseWindow(true);
}

// ---- Driver page ----

void AddPrinters::offlineInstallationSlot()
{
    // The map is sorted by key, so the drivers are listed in that order.
    const QMap<QString, QString> drivers = CommonInterface::getAllPPDFileLists();
    m_driverModel->clear();
    for (auto it = drivers.constBegin(); it != drivers.constEnd(); ++it) {
        qDebug() << "文件名：" << it.key();
        auto* item = new QStandardItem(it.key());
        item->setData(Qt::AlignCenter, Qt::TextAlignmentRole);
        m_driverModel->appendRow(item);
    }
    // One step of the bar stands for one driver: 5 drivers give the range 0 to 4. Without drivers
    // the upper end would be -1, and Qt then raises it to the lower end, 0.
    ui.verticalScrollBar->setRange(0, m_driverModel->rowCount() - 1);
    ui.driverListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.driverListView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.driverListView->setModel(m_driverModel);
    ui.stackedWidget->setCurrentIndex(2);
    // Clearing the model removed the earlier selection, so Next stays disabled until a driver is
    // clicked.
    setAddButtonStyle(ui.forwardPushBtn, false);
}

void AddPrinters::updateListViewCurrentIndex(int delta)
{
    ui.driverListView->stepByWheel(delta, ui.verticalScrollBar);
}

void AddPrinters::on_driverListView_clicked(QModelIndex index)
{
    if (!index.isValid())
        return;
    // The text shown is the key of the driver map, and on_forwardPushBtn_clicked passes it on as
    // the chosen driver.
    m_driver = index.data(Qt::DisplayRole).toString();
    ui.driverListView->setDx(index.row());
}

void AddPrinters::on_backPushBtn_clicked()
{
    // Returns to manual entry, where the address, port and protocol are still as they were
    // entered.
    ui.stackedWidget->setCurrentIndex(1);
}
