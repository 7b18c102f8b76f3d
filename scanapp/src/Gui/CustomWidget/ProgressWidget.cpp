// The scan and save progress dialog.
#include "Gui/CustomWidget/ProgressWidget.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "Gui/CustomWidget/ProgressBar.h"

// Shows a state text, a page count and a bar for either a scan or a save. In a scan the bar drives
// the state text through onValueChanged(); in a save the current page drives both text and bar
// through onCurrSavePage(). setWidgetType() therefore comes before setPages(), which picks its
// behaviour from the type.
ProgressWidget::ProgressWidget(QString title, QWidget* parent)
    : BaseDialogWithBtn(std::move(title), parent)
{
    setUpAsPopup();
    m_frame->setFixedSize(426, 186);
    setShadow();

    const QString labelStyle = "QLabel#ask_label{font-family:Source Han Sans CN;font-size:14px;font-style:normal;"
                               "font-weight:400;line-height:22px;}";
    m_stateLabel = new QLabel();
    m_pageLabel = new QLabel();
    for (QLabel* label : {m_stateLabel, m_pageLabel}) {
        label->setObjectName("ask_label");
        label->setFixedHeight(22);
        label->setWordWrap(true);
        label->setStyleSheet(labelStyle);
    }
    m_stateLabel->setAlignment(Qt::AlignLeft);
    m_pageLabel->setAlignment(Qt::AlignRight);
    m_progressBar = new ProgressBar();
    m_progressBar->setFixedHeight(8);

    auto* grid = new QGridLayout(m_contentWidget);
    grid->addWidget(m_stateLabel, 0, 0, Qt::AlignLeft);
    grid->addWidget(m_pageLabel, 0, 1, Qt::AlignRight);
    grid->addWidget(m_progressBar, 1, 0, 1, 2, Qt::AlignTop);
    grid->setSpacing(8);
    grid->setContentsMargins(24, 8, 24, 24);
    m_confirmBtn->hide();

    connect(m_progressBar, SIGNAL(valueChanged(int)), this, SLOT(onValueChanged(int)));
}

void ProgressWidget::setWidgetType(ProgressWidgetType type)
{
    m_type = type;
    // Drops every receiver of the bar's valueChanged, not just this dialog, and a later call with
    // ScanProgress does not connect it again. Without this, each saved page would overwrite the
    // state text with the scanning text.
    if (type == SaveProgress)
        disconnect(m_progressBar, SIGNAL(valueChanged(int)), nullptr, nullptr);
}

void ProgressWidget::setRange(int min, int max)
{
    m_progressBar->setRange(min, max);
}

void ProgressWidget::setValue(int value)
{
    m_progressBar->setValue(value);
}

void ProgressWidget::setPages(int pages)
{
    m_pages = pages;
    if (m_type == ScanProgress) {
        m_pageLabel->setText(QString("%1%2").arg(tr("已扫描页数: ")).arg(pages));
    } else if (m_type == SaveProgress) {
        // The extra step keeps the bar short of full while the last page is being saved: with 4
        // pages the range is 0 to 5, so page 4 stands at 80%.
        m_progressBar->setRange(0, pages + 1);
        m_progressBar->setValue(0);
        m_pageLabel->setText(QString("%1%2").arg(tr("总页数: ")).arg(pages));
        // Sets the state text and moves the bar from 0 to 1, so m_pages must already hold the new
        // count.
        onCurrSavePage(1);
    }
}

void ProgressWidget::hideCurPageLabel()
{
    m_pageLabel->hide();
}

void ProgressWidget::showCurPageLabel()
{
    m_pageLabel->show();
}

void ProgressWidget::onCancelClicked()
{
    emit cancel_sig();
}

void ProgressWidget::onCloseClicked()
{
    emit cancel_sig();
}

void ProgressWidget::onValueChanged(int)
{
    // The text comes from the bar rather than the argument because it shows a percentage: value 3
    // of 12 reads as 25%.
    m_stateLabel->setText(QString("%1%2").arg(tr("正在扫描中: "), m_progressBar->text()));
}

void ProgressWidget::onCurrSavePage(int page)
{
    m_stateLabel->setText(QString("%1%2").arg(tr("当前保存页: ")).arg(page));
    if (m_pages >= 0)
        m_progressBar->setValue(page);
}
