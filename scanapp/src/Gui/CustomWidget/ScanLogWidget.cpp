// The scan log dialog.
#include "Gui/CustomWidget/ScanLogWidget.h"

#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "Gui/CustomWidget/ShowLogDelegate.h"
#include "Gui/CustomWidget/StyleSheet.h"
#include "widgets/Translucency.h"

// Builds the log dialog once and then fills it record by record. The constructor has initUI lay
// out two header lines, a title and a list view; appendLog numbers a record and wraps it in a
// model item under the delegate's RecordRole, from where ShowLogDelegate draws it. The first
// record also hides the placeholder label, and nothing here shows it again or removes a row.
ScanLogWidget::ScanLogWidget(QWidget* parent)
    : BaseDialogWithBtn(tr("扫描日志"), parent)
    , m_counter(1)
{
    // Registration under this name lets queued signal connections carry the record as an argument.
    qRegisterMetaType<LOG::LogDetailInfo>("LOG::LogDetailInfo");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    initUI();
}

void ScanLogWidget::initUI()
{
    setStyleSheet(QString("%1 %2").arg(DEFAULT_FONT_STYLE, "background-color:#ffffff;border-radius:4px;"));
    setWindowModality(Qt::ApplicationModal);
    kovrel::widgets::setTranslucentBackground(this);
    m_frame->setFixedSize(396, 602);
    setShadow();
    m_cancelBtn->hide();

    m_contentWidget->setFixedSize(394, 488);
    auto* content = new QVBoxLayout(m_contentWidget);
    content->setSpacing(0);
    content->setContentsMargins(24, 8, 24, 16);

    m_softwareLabel = new QLabel(tr("软件名称：凯沃扫描应用软件"));
    m_softwareLabel->setObjectName("logLabel");
    m_softwareLabel->setFixedHeight(22);
    m_deviceLabel = new QLabel();
    m_deviceLabel->setObjectName("logLabel");
    m_deviceLabel->setFixedHeight(22);

    auto* lvWidget = new QWidget();
    lvWidget->setObjectName("lvWidget");
    // The id selector keeps the border on this box; a rule without a selector would reach the
    // child widgets too.
    lvWidget->setStyleSheet("#lvWidget{border: 1px solid #dbdee4;}");
    auto* lvLayout = new QVBoxLayout(lvWidget);
    lvLayout->setSpacing(0);
    lvLayout->setContentsMargins(1, 1, 1, 1);

    m_listTitle = new QLabel(tr("扫描日志"));
    m_listTitle->setObjectName("logLabel");
    m_listTitle->setFixedHeight(30);
    m_listTitle->setStyleSheet("QLabel#logLabel{background-color:#F8F9FE;border-bottom-left-radius:0px;"
                               "border-bottom-right-radius:0px;border-bottom: 1px solid #dbdee4; padding-left:13px;}");

    m_model = new QStandardItemModel(this);
    m_listView = new QListView();
    m_listView->setStyleSheet("QListView{border-style: none; background-color:#ffffff;border:0px;}");
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->verticalScrollBar()->setStyleSheet(QString(SCROLLBAR_V_STYLE).arg(21).arg(7));
    m_listView->setModel(m_model);
    // setItemDelegate takes no ownership, so the view is made the delegate's parent and deletes
    // it.
    m_listView->setItemDelegate(new ShowLogDelegate(m_listView));
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setLineWidth(1);

    m_emptyLabel = new QLabel(tr("暂无日志内容"));
    m_emptyLabel->setStyleSheet(empty_log_label_style);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setFixedSize(128, 92);
    // The label sits in a layout on the view itself, not in the model, so it floats centred over
    // the empty list and does not count as a row.
    auto* emptyLayout = new QVBoxLayout(m_listView);
    emptyLayout->addWidget(m_emptyLabel, 0, Qt::AlignCenter);

    lvLayout->addWidget(m_listTitle);
    lvLayout->addWidget(m_listView);
    content->addWidget(m_softwareLabel);
    content->addWidget(m_deviceLabel);
    content->addSpacing(16);
    content->addWidget(lvWidget);
}

void ScanLogWidget::setScannerName(const QString& name)
{
    m_deviceLabel->setText(tr("扫描仪型号：") + name);
}

void ScanLogWidget::appendLog(LOG::LogDetailInfo&& info)
{
    // The number goes in before fromValue copies the record into the item; set later, it would be
    // missing from the stored copy. With m_counter starting at 1, the third record gets 3 and
    // leaves the counter at 4.
    info.m_index = m_counter;
    ++m_counter;
    auto* item = new QStandardItem();
    item->setData(QVariant::fromValue(info), ShowLogDelegate::RecordRole);
    m_model->appendRow(item);
    // Records arrive while the dialog is closed too, so the label's own state decides.
    if (!m_emptyLabel->isHidden())
        m_emptyLabel->hide();
}
