// The file-exists question.
#include "Gui/CustomWidget/FileExistMsgBox.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Gui/CustomWidget/StyleSheet.h"

// Builds the question inside the popup frame of BaseDialogWithBtn: an icon beside wrapped text,
// with the apply-to-all box below. The frame is set up first, then the widgets and their layout,
// and the text last. Later texts take the same path through setContentText().
FileExistMsgBox::FileExistMsgBox(QString content, QWidget* parent)
    : BaseDialogWithBtn(QString(), parent)
{
    setUpAsPopup();
    m_frame->setFixedSize(426, 186);
    setShadow();

    m_iconLabel = new QLabel();
    m_iconLabel->setFixedSize(32, 32);
    // Scales the picture to the 32 x 32 label whatever its own size.
    m_iconLabel->setScaledContents(true);
    m_iconLabel->setPixmap(QPixmap(":/res/res/tips.png"));
    m_textLabel = new QLabel();
    m_textLabel->setObjectName("ask_label");
    m_textLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_textLabel->setMinimumSize(338, m_minTextHeight);
    m_textLabel->setStyleSheet(
        "QLabel#ask_label{font-size:14px;font-style:normal;font-weight:normal;line-height:22px;}");
    m_textLabel->setWordWrap(true);
    m_applyAllBox = new QCheckBox(tr("将此操作应用到所有文件"));
    // Keeps the box out of the Tab order and stops a click on it from taking the focus.
    m_applyAllBox->setFocusPolicy(Qt::NoFocus);
    m_applyAllBox->setStyleSheet(CHECKBOX_STYLE);

    auto* row = new QHBoxLayout();
    row->addWidget(m_iconLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    row->addStretch();
    row->addWidget(m_textLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(m_contentWidget);
    layout->addLayout(row);
    layout->addWidget(m_applyAllBox);
    layout->addStretch();
    layout->setSpacing(8);
    layout->setContentsMargins(24, 0, 24, 8);

    // Needs m_textLabel to exist. content is the constructor's own copy, so the non-const
    // reference cannot alter the caller's string.
    setContentText(content);
}

void FileExistMsgBox::setContentText(QString& content)
{
    growFrameWithText(m_textLabel, content, m_minTextHeight);
    // Called again because the frame was passed to growFrameWithText() just before.
    setShadow();
}

int FileExistMsgBox::frameHeight() const
{
    return m_frame->height();
}
