// Frameless dialog base with a title bar and an empty content area.
#include "Gui/CustomWidget/BaseDialog.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "Gui/CustomWidget/StyleSheet.h"
#include "Gui/CustomWidget/WidgetResources.h"

namespace dialogbase {

void installDisabledTextColour(const QWidget* from)
{
    QPalette palette = from->palette();
    const QBrush disabled(QColor("#a1a5b5"));
    palette.setBrush(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::Text, disabled);
    QApplication::setPalette(palette);
}

void applyShadow(QVBoxLayout* mainLayout, QGraphicsDropShadowEffect* shadow, QFrame* frame)
{
    mainLayout->setContentsMargins(9, 9, 9, 9);
    shadow->setColor(QColor(48, 58, 74, 89));
    shadow->setBlurRadius(20.0);
    shadow->setOffset(0, 0);
    frame->setGraphicsEffect(shadow);
}

}  // namespace dialogbase

BaseDialog::BaseDialog(QString const& title, QWidget* parent)
    : QDialog(parent)
{
    initWidgetResources();
    m_shadow = new QGraphicsDropShadowEffect(this);

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    setStyleSheet("color: black");
    dialogbase::installDisabledTextColour(this);

    m_frame = new QFrame(this);
    m_frame->setObjectName("frame");
    m_frame->setStyleSheet("#frame { background-color: #FFFFFF;\nborder:0px solid #B8BFCC; \nborder-radius: 8px; \n}");
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setFrameShadow(QFrame::Raised);
    m_frameLayout = new QVBoxLayout(m_frame);
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    m_frameLayout->setSpacing(0);

    m_titleBar = new QWidget(m_frame);
    m_titleBar->setObjectName("BaseDialog titleBar");
    m_titleBar->setMinimumHeight(48);
    m_titleBar->setMaximumHeight(48);
    m_titleLayout = new QHBoxLayout(m_titleBar);
    m_titleLayout->setContentsMargins(24, 16, 24, 8);

    m_titleLabel = new QLabel(title);
    m_titleLabel->setMinimumHeight(24);
    m_titleLabel->setObjectName("titleLabel");
    m_titleLabel->setStyleSheet(QString("#titleLabel {%1}").arg(TITLE_FONT_STYLE));

    m_titleSpacer = new QSpacerItem(489, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);

    m_closeBtn = new QPushButton();
    m_closeBtn->setFixedSize(32, 32);
    m_closeBtn->setStyleSheet(CLOSE_BTN_STYLE);
    m_closeBtn->setFocusPolicy(Qt::NoFocus);

    m_titleLayout->addWidget(m_titleLabel);
    m_titleLayout->addItem(m_titleSpacer);
    m_titleLayout->addWidget(m_closeBtn);

    m_contentWidget = new QWidget(m_frame);
    m_frameLayout->addWidget(m_titleBar);
    m_frameLayout->addWidget(m_contentWidget);
    m_mainLayout->addWidget(m_frame);

    connect(m_closeBtn, &QPushButton::clicked, this, &BaseDialog::onCloseBtnClicked);
}

void BaseDialog::setShadow()
{
    dialogbase::applyShadow(m_mainLayout, m_shadow, m_frame);
}

void BaseDialog::onCloseBtnClicked()
{
    m_closeBtn->setAttribute(Qt::WA_UnderMouse, false);
    close();
}

void BaseDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
