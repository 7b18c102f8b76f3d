// The application's message dialog.
#include "Gui/CustomWidget/MessageBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "Gui/CustomWidget/PopupStyle.h"
#include "Gui/CustomWidget/StyleSheet.h"

MessageBox::MessageBox(QWidget* parent)
    : MessageBox(QString(), parent)
{
}

MessageBox::MessageBox(QString title, QWidget* parent)
    : BaseDialogWithBtn(std::move(title), parent)
{
    initUI();
}

MessageBox::MessageBox(QString title, QString content, QString cancelText, QString setText, QString confirmText,
                       QWidget* parent)
    : MessageBox(std::move(title), parent)
{
    setIcon(Tips);
    setContentText(content);
    m_cancelBtn->setText(cancelText);
    m_setBtn->setText(setText);
    m_confirmBtn->setText(confirmText);
    m_cancelBtn->setVisible(!cancelText.isEmpty());
    m_setBtn->setVisible(!setText.isEmpty());
    m_confirmBtn->setVisible(!confirmText.isEmpty());
}

void MessageBox::initUI()
{
    popupstyle::setUpPopup(this, m_confirmBar, true);
    m_frame->setFixedSize(426, 186);
    setShadow();

    m_iconLabel = new QLabel();
    m_iconLabel->setFixedSize(32, 32);
    m_textLabel = new QLabel();
    m_textLabel->setObjectName("ask_label");
    m_textLabel->setMinimumSize(338, m_minTextHeight);
    m_textLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_textLabel->setStyleSheet("QLabel#ask_label{font-size:14px;font-style:normal;line-height:22px;padding-top:3px;}");
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignTop);
    auto* layout = new QHBoxLayout(m_contentWidget);
    layout->addWidget(m_iconLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_textLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch();
    layout->setContentsMargins(24, 0, 24, 0);

    m_cancelBtn->hide();
    m_setBtn->hide();
    m_confirmBtn->setText(tr("确定"));
    setFocus();
    installEventFilter(this);
}

void MessageBox::MessageBoxOk(QString title, QString content, QWidget* parent)
{
    MessageBox box(std::move(title), parent);
    box.TipsInfoOK(std::move(content));
    box.exec();
}

int MessageBox::frameHeight() const
{
    return m_frame->height();
}

void MessageBox::setContentText(QString& content)
{
    popupstyle::growWithText(m_textLabel, content, m_minTextHeight, m_frame);
    setShadow();
}

void MessageBox::setIcon(IconType type)
{
    m_iconLabel->setPixmap(QPixmap(getIconUrl(type)));
}

void MessageBox::TipsInfo(QString content, BtnRoleText role)
{
    setIcon(Tips);
    setContentText(content);
    m_confirmBtn->setText(getOKbtnText(role));
    m_cancelBtn->show();
}

void MessageBox::WarningInfo(QString content, BtnRoleText role)
{
    setIcon(Warning);
    setContentText(content);
    m_confirmBtn->setText(getOKbtnText(role));
}

void MessageBox::TipsInfoOK(QString content)
{
    setIcon(Tips);
    setContentText(content);
}

void MessageBox::TipsInfoSet(QString content)
{
    setIcon(Tips);
    setContentText(content);
    m_cancelBtn->show();
    auto* setup = new QPushButton(tr("设置"));
    setup->setFixedSize(m_cancelBtn->size());
    setup->setFocusPolicy(Qt::NoFocus);
    setup->setStyleSheet(MINOR_BTN_STYLE);
    m_confirmLayout->insertWidget(2, setup);
    connect(setup, &QPushButton::clicked, this, &MessageBox::onSetupClicked);
}

void MessageBox::onSetupClicked()
{
    done(2);
}

QString MessageBox::getIconUrl(IconType type)
{
    switch (type) {
    case Tips:
        return ":/res/res/tips.png";
    case Warning:
        return ":/res/res/warning.png";
    default:
        return ":/res/res/about_pressed.png";
    }
}

QString MessageBox::getOKbtnText(BtnRoleText role)
{
    switch (role) {
    case Delete:
        return tr("删除");
    case DeleteAll:
        return tr("全部删除");
    case GoSave:
        return tr("去保存");
    default:
        return tr("确定");
    }
}

bool MessageBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && popupstyle::confirmKeys(event, this))
        return true;
    return BaseDialogWithBtn::eventFilter(watched, event);
}
