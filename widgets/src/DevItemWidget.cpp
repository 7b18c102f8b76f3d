// DevItemWidget: one row of a device list, the device's name beside a radio button above its address.
#include "widgets/DevItemWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "widgets/Styles.h"

// Lays out a list row in two lines of 20 pixels: the radio button, whose text serves as the name,
// and the address label. With margins of 8 above and below, the row is 56 pixels high.
DevItemWidget::DevItemWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* lines = new QVBoxLayout(this);
    lines->setSpacing(0);
    lines->setContentsMargins(16, 8, 16, 8);

    m_radioBtn = new QRadioButton(this);
    m_radioBtn->setStyleSheet(RADIO_BTN_INDICATOR_STYLE);
    m_radioBtn->setFixedHeight(20);
    m_radioBtn->setFocusPolicy(Qt::NoFocus);
    lines->addWidget(m_radioBtn);

    auto* second = new QHBoxLayout;
    second->setSpacing(0);
    second->setContentsMargins(0, 0, 0, 0);
    // Indents the address by the 16-pixel indicator plus its 4-pixel spacing, so that it starts
    // below the name.
    second->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));
    m_addrLabel = new QLabel(this);
    m_addrLabel->setFixedHeight(20);
    m_addrLabel->setStyleSheet(QString("QLabel{color:#827e7e; %1;}QLabel:disabled{color:#a1a5b5;}").arg(MINOR_FONT_STYLE));
    second->addWidget(m_addrLabel);
    lines->addLayout(second);
}
