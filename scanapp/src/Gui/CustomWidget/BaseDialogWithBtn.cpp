// Frameless dialog base with a title bar, a content area and a Cancel / Set / Confirm bar.
#include "Gui/CustomWidget/BaseDialogWithBtn.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "Gui/CustomWidget/BaseDialog.h"
#include "Gui/CustomWidget/StyleSheet.h"
#include "Gui/CustomWidget/WidgetResources.h"

BaseDialogWithBtn::BaseDialogWithBtn(QString title, QWidget* parent)
    : QDialog(parent)
    , m_title(std::move(title))
{
    initWidgetResources();
    m_shadow = new QGraphicsDropShadowEffect(this);
    initUI();
    initConnected();
}

void BaseDialogWithBtn::initUI()
{
    setObjectName("BaseWidget");
    setStyleSheet("color: black");
    dialogbase::installDisabledTextColour(this);

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);

    m_frame = new QFrame(this);
    m_frame->setObjectName("frame");
    m_frame->setStyleSheet("#frame { background-color: #FFFFFF;\nborder:1px solid #B8BFCC; \nborder-radius: 8px; \n}");
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setFrameShadow(QFrame::Raised);

    // The spacer above the title keeps the title at the bottom of the title row.
    auto* titleColumn = new QVBoxLayout();
    titleColumn->setObjectName("verticalLayout");
    titleColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_titleBar = new QWidget(m_frame);
    m_titleBar->setFixedHeight(48);
    m_titleLayout = new QHBoxLayout(m_titleBar);
    m_titleLayout->setSpacing(0);
    m_titleLayout->setContentsMargins(24, 8, 24, 8);

    m_titleLabel = new QLabel(m_title);
    m_titleLabel->setFixedHeight(24);
    m_titleLabel->setObjectName("titleLabel");
    m_titleLabel->setStyleSheet(QString("#titleLabel {%1}").arg(TITLE_FONT_STYLE));
    titleColumn->addWidget(m_titleLabel);

    m_closeBtn = new QPushButton();
    m_closeBtn->setFocusPolicy(Qt::NoFocus);
    m_closeBtn->setStyleSheet(CLOSE_BTN_STYLE);
    m_closeBtn->setFixedSize(32, 32);

    m_titleLayout->addLayout(titleColumn);
    m_titleLayout->setAlignment(titleColumn, Qt::AlignBottom);
    m_titleLayout->addStretch();
    m_titleLayout->addWidget(m_closeBtn);

    m_contentWidget = new QWidget(m_frame);

    m_confirmBar = new QWidget(m_frame);
    m_confirmBar->setObjectName("confirmBar");
    m_confirmBar->setFixedHeight(64);
    m_confirmBar->setStyleSheet("#confirmBar {border-top:1px solid #dbdee4;}");
    m_confirmLayout = new QHBoxLayout(m_confirmBar);
    m_confirmLayout->setContentsMargins(24, 16, 24, 16);
    m_confirmLayout->setSpacing(8);
    m_confirmLayout->addStretch();

    auto makeButton = [this](const QString& text, const char* style) {
        auto* button = new QPushButton(text);
        button->setFixedSize(120, 32);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(style);
        m_confirmLayout->addWidget(button);
        return button;
    };
    m_cancelBtn = makeButton(tr("取消"), NORM_BTN_STYLE);
    m_setBtn = makeButton(tr("设置"), MINOR_BTN_STYLE);
    m_setBtn->hide();
    m_confirmBtn = makeButton(tr("确定"), PRIME_BTN_STYLE);

    m_frameLayout = new QVBoxLayout(m_frame);
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    m_frameLayout->setSpacing(0);
    m_frameLayout->addWidget(m_titleBar);
    m_frameLayout->addWidget(m_contentWidget);
    m_frameLayout->addWidget(m_confirmBar);
    m_mainLayout->addWidget(m_frame);
}

void BaseDialogWithBtn::initConnected()
{
    // Pointers to virtual slots: a derived dialog's override receives the click.
    connect(m_closeBtn, &QPushButton::clicked, this, &BaseDialogWithBtn::onCloseClicked);
    connect(m_cancelBtn, &QPushButton::clicked, this, &BaseDialogWithBtn::onCancelClicked);
    connect(m_confirmBtn, &QPushButton::clicked, this, &BaseDialogWithBtn::onConfirmClicked);
    connect(m_setBtn, &QPushButton::clicked, this, &BaseDialogWithBtn::onSetClicked);
}

void BaseDialogWithBtn::setShadow()
{
    dialogbase::applyShadow(m_mainLayout, m_shadow, m_frame);
}

void BaseDialogWithBtn::onConfirmClicked()
{
    m_confirmBtn->setAttribute(Qt::WA_UnderMouse, false);
    accept();
}

void BaseDialogWithBtn::onCancelClicked()
{
    m_cancelBtn->setAttribute(Qt::WA_UnderMouse, false);
    m_closeBtn->setAttribute(Qt::WA_UnderMouse, false);
    close();
}

void BaseDialogWithBtn::onCloseClicked()
{
    m_cancelBtn->setAttribute(Qt::WA_UnderMouse, false);
    m_closeBtn->setAttribute(Qt::WA_UnderMouse, false);
    close();
}

void BaseDialogWithBtn::onSetClicked()
{
    done(2);
}

void BaseDialogWithBtn::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        onCloseClicked();
        return;
    }
    QDialog::keyPressEvent(event);
}
