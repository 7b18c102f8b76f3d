// A switch row with a text and an optional tips balloon.
#include "Gui/CustomWidget/StripeRadioButton.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>

#include "Gui/CustomWidget/StripeRadioSW.h"
#include "Gui/CustomWidget/TipsWidget.h"
#include "Gui/CustomWidget/WidgetResources.h"
#include "widgets/ScreenPlace.h"

// Combines a label, a tips icon and a switch in one row, and runs the hover logic of the balloon.
// Entering the icon reaches eventFilter(), which calls showTips(); leaving it starts a timer
// through hideTips(), and OnTimer() closes the balloon once the pointer has left both places. The
// balloon needs setTips() for its text and showIcon() for the event filter; without either one,
// hovering shows nothing. The switch's signal is passed on unchanged.
StripeRadioButton::StripeRadioButton(QWidget* parent)
    : StripeRadioButton(QString(), parent)
{
}

StripeRadioButton::StripeRadioButton(QString text, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    // The icon pictures live in a resource that has to be registered before a QPixmap loads them.
    initWidgetResources();
    initUI();
}

StripeRadioButton::~StripeRadioButton()
{
    // The balloon is created without a parent, so Qt's object tree does not free it; deleting null
    // is harmless when setTips() was never called.
    delete m_tips;
}

void StripeRadioButton::initUI()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_textLabel = new QLabel(m_text);
    QFont font = m_textLabel->font();
    font.setPixelSize(14);
    m_textLabel->setFont(font);
    m_switch = new StripeRadioSW();
    m_switch->setFixedSize(32, 20);
    connect(m_switch, &StripeRadioSW::buttonToggled, this, &StripeRadioButton::buttonToggled);
    m_tipIcon = new QLabel();
    layout->addWidget(m_textLabel);
    layout->addItem(new QSpacerItem(4, 1, QSizePolicy::Minimum, QSizePolicy::Minimum));
    layout->addWidget(m_tipIcon);
    layout->addStretch();
    layout->addWidget(m_switch);
    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &StripeRadioButton::OnTimer);
}

void StripeRadioButton::setText(QString text)
{
    m_text = text;
    m_textLabel->setText(text);
}

void StripeRadioButton::setTips(QString text)
{
    if (m_tips == nullptr) {
        m_tips = new TipsWidget(nullptr);
        m_tips->hide();
    }
    // TipsWidget::setTips() takes a non-const reference, which the by-value parameter can bind to.
    m_tips->setTips(text);
}

void StripeRadioButton::setIcon(const char* path)
{
    m_tipIcon->setPixmap(QPixmap(path));
}

void StripeRadioButton::showIcon()
{
    setIcon(":/res/res/tips_small_default.png");
    m_tipIcon->setAlignment(Qt::AlignCenter);
    // Installing the same filter again replaces the earlier installation, so repeated calls do not
    // handle an event twice.
    m_tipIcon->installEventFilter(this);
    m_tipIcon->show();
}

void StripeRadioButton::showTips()
{
    if (m_tips == nullptr || m_tips->isVisible())
        return;
    // The icon's place as the display has it: the balloon stands on the icon wherever the window was moved.
    const QPoint corner = kovrel::widgets::screenPlace(m_tipIcon);
    m_iconPlace = QRect(corner, m_tipIcon->size());
    // The arrow's tip lands halfWidth right of the icon's left edge, on its top edge. With the
    // icon at (400, 300), a 50 pixel high balloon, triangleX 31 and both other values 6, the
    // balloon moves to (375, 256), and its tip, at (31, 44) inside it, to (406, 300).
    m_tips->move(corner.x() - m_tips->triangleX() + m_tips->triangleHalfWidth(),
                 corner.y() - m_tips->height() + m_tips->shadowMargin());
    m_tips->show();
}

void StripeRadioButton::hideTips()
{
    // The timer starts only when a balloon exists, which is why OnTimer() uses m_tips unchecked.
    // The delay lets the pointer travel from the icon onto the balloon.
    if (m_tips != nullptr)
        m_timer->start();
}

void StripeRadioButton::OnTimer()
{
    const QPoint pointer = QCursor::pos();
    // The balloon stands where showTips put it.
    if (!m_tips->geometry().contains(pointer) && !m_iconPlace.contains(pointer)) {
        // While the pointer rests on either place the timer keeps running and checks again 100 ms
        // later.
        m_timer->stop();
        m_tips->hide();
    }
}

bool StripeRadioButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tipIcon) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            setIcon(":/res/res/tips_small_pressed.png");
            break;
        case QEvent::MouseButtonRelease:
            setIcon(":/res/res/tips_small_hover.png");
            break;
        case QEvent::Enter:
            setIcon(":/res/res/tips_small_hover.png");
            showTips();
            break;
        case QEvent::Leave:
            setIcon(":/res/res/tips_small_default.png");
            hideTips();
            break;
        default:
            break;
        }
    }
    // The filter only watches; the event still goes on to the label.
    return QWidget::eventFilter(watched, event);
}

void StripeRadioButton::paintEvent(QPaintEvent*)
{
    // A direct QWidget subclass has to draw PE_Widget itself for a style sheet background to
    // appear.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
