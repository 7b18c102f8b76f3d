// The About dialog.
#include "Gui/CustomWidget/AboutDlg.h"

#include <QFrame>
#include <QLabel>
#include <QMargins>
#include <QPushButton>
#include <QVBoxLayout>


// Builds a pop-up of fixed size with three stacked labels, then fits its width to the text. The
// constructor creates the labels and the layout that setInfomation later fills and measures. Only
// the first two lines can widen the panel, since the third wraps.
AboutDlg::AboutDlg(QString title, QWidget* parent)
    : BaseDialogWithBtn(std::move(title), parent)
{
    setUpAsPopup();
    m_frame->setFixedSize(428, 234);
    setShadow();
    m_contentWidget->setFixedSize(426, 120);

    const QString normal = "QLabel{font-size:14px;font-weight:normal;}";
    m_firstLabel = new QLabel();
    m_firstLabel->setStyleSheet(normal);
    m_secondLabel = new QLabel();
    m_secondLabel->setStyleSheet("QLabel{font-size:14px;font-weight:bold;}");
    m_thirdLabel = new QLabel();
    m_thirdLabel->setStyleSheet(normal);
    m_thirdLabel->setWordWrap(true);
    for (QLabel* label : {m_firstLabel, m_secondLabel, m_thirdLabel})
        label->setAlignment(Qt::AlignTop);

    auto* layout = new QVBoxLayout(m_contentWidget);
    layout->setSpacing(0);
    layout->setContentsMargins(24, 8, 24, 8);
    // Adding the labels to the layout also makes m_contentWidget their parent, which then deletes
    // them.
    layout->addWidget(m_firstLabel, 0, Qt::AlignTop);
    layout->addWidget(m_secondLabel, 0, Qt::AlignTop);
    layout->addSpacing(16);
    layout->addWidget(m_thirdLabel, 0, Qt::AlignTop);
    m_cancelBtn->hide();
}

void AboutDlg::setInfomation(QString first, QString second, QString third)
{
    m_firstLabel->setText(first);
    m_secondLabel->setText(second);
    m_thirdLabel->setText(third);
    // The two single lines (the version line among them) are shown whole: the panel widens when one needs
    // more room than it has. Their fonts come from their style sheets, applied by polishing.
    const QMargins margins = m_contentWidget->layout()->contentsMargins();
    const int room = m_contentWidget->width() - margins.left() - margins.right();
    int needed = 0;
    for (QLabel* line : {m_firstLabel, m_secondLabel}) {
        line->ensurePolished();
        needed = qMax(needed, line->sizeHint().width());
    }
    // Content and frame grow by the same amount, which keeps the frame 2 px wider. At first room
    // is 426 - 24 - 24 = 378, so a 400 px line gives widths of 448 and 450. Nothing shrinks again:
    // a later, shorter text keeps the wider panel.
    if (needed > room) {
        m_contentWidget->setFixedWidth(m_contentWidget->width() + needed - room);
        m_frame->setFixedWidth(m_frame->width() + needed - room);
    }
}
