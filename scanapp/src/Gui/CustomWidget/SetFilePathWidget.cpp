// The rename dialog of a scanned page.
#include "Gui/CustomWidget/SetFilePathWidget.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "Common/ImageInfo.h"
#include "Gui/CustomWidget/MessageBox.h"

namespace {

// Characters a page name cannot hold: \ / : * ? " < > | and white space.
const QRegularExpression ForbiddenName(QStringLiteral("[\\\\/:*?\"<>|\\s]"));

}  // namespace

// Asks for a new page name and checks it in two stages. While the user types, nameTextChanged
// tests the characters, shows or hides the error text and switches the confirm button; on
// confirmation, onConfirmClicked tests for an empty name and for one already in the model. Only a
// name that passes this second stage reaches the base class's confirm handling.
SetFilePathWidget::SetFilePathWidget(QString title, QStandardItemModel* model, QWidget* parent)
    : BaseDialogWithBtn(std::move(title), parent)
    , m_model(model)
{
    setUpAsPopup();
    m_frame->setFixedSize(426, 186);
    setShadow();

    m_hintLabel = new QLabel(tr("最长支持15个字"));
    m_hintLabel->setObjectName("ask_label");
    m_hintLabel->setFixedHeight(22);
    m_hintLabel->setStyleSheet(
        "QLabel#ask_label{font-size:14px;font-style:normal;font-weight:normal;line-height:22px;}");
    m_hintLabel->setWordWrap(true);
    m_hintLabel->setAlignment(Qt::AlignTop);

    m_nameEdit = new QLineEdit();
    m_nameEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_nameEdit->setFixedHeight(32);
    m_nameEdit->setStyleSheet("QLineEdit{border:0px solid #A0A0A0;border-radius:4px;padding-left:8px;"
                              "background-color:#ECF1FA;color:#000000;selection-background-color:#A0A0A0;"
                              "selection-color:#F2F2F2;font-size:14px}");
    m_nameEdit->setPlaceholderText(tr("请输入文件名称"));
    // The edit field itself enforces the limit named in the default hint: longer input is cut to
    // 15 characters, so no later length check is needed.
    m_nameEdit->setMaxLength(15);

    m_errorLabel = new QLabel(tr("输入的文字不合法.\n字符中不能包含下列字符：\\/:*?\"<>|空格，请更改后重试！"));
    m_errorLabel->setObjectName("tips_label");
    m_errorLabel->setFixedHeight(40);
    m_errorLabel->setStyleSheet("QLabel{color:#FF4B4B; font-size:12px; line-height:20px;}");
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignTop);
    m_errorLabel->hide();

    auto* layout = new QVBoxLayout(m_contentWidget);
    layout->setSpacing(2);
    layout->setContentsMargins(24, 8, 24, 0);
    layout->addWidget(m_hintLabel);
    layout->addWidget(m_nameEdit);
    layout->addWidget(m_errorLabel);
    layout->addStretch();

    // Connected signals fire on changes only, so nameTextChanged does not run for the initial
    // empty field; onConfirmClicked therefore tests for an empty name itself.
    connect(m_nameEdit, &QLineEdit::textChanged, this, &SetFilePathWidget::nameTextChanged);
}

void SetFilePathWidget::setInfomation(QString hint)
{
    m_hintLabel->setText(hint);
}

int SetFilePathWidget::frameHeight() const
{
    return m_frame->height();
}

bool SetFilePathWidget::confirmEnabled() const
{
    return m_confirmBtn->isEnabled();
}

void SetFilePathWidget::nameTextChanged(QString const& text)
{
    const QString name = text.trimmed();
    const bool invalid = name.contains(ForbiddenName);
    m_errorLabel->setVisible(invalid);
    // The frame has a fixed size, so it must grow by 32 pixels to make room for the error label:
    // "a/b" gives 218, and correcting it to "ab" brings back 186.
    m_frame->setFixedSize(426, invalid ? 218 : 186);
    m_confirmBtn->setEnabled(!invalid);
    // An empty name contains no forbidden character and so counts as valid above; it shows no
    // error but must still disable the button.
    if (name.isEmpty())
        m_confirmBtn->setEnabled(false);
}

void SetFilePathWidget::onConfirmClicked()
{
    const QString name = m_nameEdit->text();
    if (name.isEmpty()) {
        MessageBox::MessageBoxOk(QString(), tr("文件名称不允许为空"), this);
        return;
    }
    // Without a model the duplicate test is skipped. The rows are read at the moment of
    // confirming, so pages added while the dialog is open count too.
    if (m_model != nullptr) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const QStandardItem* item = m_model->item(row, 0);
            // A model cell that was never filled yields a null item.
            if (item == nullptr)
                continue;
            // The comparison is exact and case-sensitive: "Page1" and "page1" are different names.
            if (item->data(Qt::UserRole).value<kovrel::ImageInfo>().name == name) {
                MessageBox::MessageBoxOk(QString(), tr("文件名重复,请修改后再保存"), this);
                return;
            }
        }
    }
    // Reached only when no test above returned; those returns leave the dialog's confirmation
    // undone so that the name can be corrected.
    BaseDialogWithBtn::onConfirmClicked();
}
