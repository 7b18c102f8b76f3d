// The frame of the frameless dialogs: the panel with its title bar and button bar, and the flat box.
#include "widgets/FramelessDialog.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "widgets/Resources.h"
#include "widgets/Styles.h"
#include "widgets/Translucency.h"

namespace kovrel::widgets {

namespace {

// Installs #a1a5b5 as the disabled text colour of the whole application.
void installDisabledTextColour(const QWidget* from)
{
    // The copy starts from the widget's own palette, and just three roles of its Disabled group
    // are replaced: the text of buttons, of labels and of input fields.
    QPalette palette = from->palette();
    const QBrush disabled(QColor("#a1a5b5"));
    palette.setBrush(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::Text, disabled);
    QApplication::setPalette(palette);
}

// The white panel, with a border of the given width.
QFrame* makePanel(QWidget* dialog, int border)
{
    auto* frame = new QFrame(dialog);
    frame->setObjectName("frame");
    // The #frame selector ties the rule to the object name set above. Without it the white
    // background and the border would also reach the widgets inside the panel. A border of 0
    // leaves the panel without a line.
    frame->setStyleSheet(
        QString("#frame { background-color: #FFFFFF;\nborder:%1px solid #B8BFCC; \nborder-radius: 8px; \n}").arg(border));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

// The label has no parent here. The layout it is added to hands it over to the title bar, which
// then owns it.
QLabel* makeTitle(const QString& title)
{
    auto* label = new QLabel(title);
    label->setObjectName("titleLabel");
    label->setStyleSheet(QString("#titleLabel {%1}").arg(TITLE_FONT_STYLE));
    return label;
}

// NoFocus keeps the keyboard focus off the button, so a click or a Tab does not take the keys away
// from the dialog. Like the title label, the button gets its parent from the layout.
QPushButton* makeCloseButton()
{
    auto* button = new QPushButton();
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(CLOSE_BTN_STYLE);
    button->setFixedSize(32, 32);
    return button;
}

}  // namespace

// A Flat dialog gets no panel, layouts, shadow or buttons from here; its close button arrives
// later through setFlatCloseButton. So setShadow and growFrameWithText are for the two panel
// kinds, and setUpAsPopup is for WithButtons alone, because it touches the confirm bar.
FramelessDialog::FramelessDialog(QString title, Kind kind, QWidget* parent)
    : QDialog(parent)
    , m_title(std::move(title))
    , m_kind(kind)
{
    initResources();
    if (kind == Kind::Flat)
        return;
    // The effect is created here but has no influence until setShadow colours it and puts it on
    // the frame.
    m_shadow = new QGraphicsDropShadowEffect(this);
    if (kind == Kind::TitleOnly)
        buildTitleOnly();
    else
        buildWithButtons();
}

// Nests the parts from outside in: the dialog's layout holds the panel, and the panel's layout
// holds the title bar above the content widget. There is no confirm bar, so this kind ends through
// the close button.
void FramelessDialog::buildTitleOnly()
{
    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    setStyleSheet("color: black");
    installDisabledTextColour(this);

    m_frame = makePanel(this, 0);
    m_frameLayout = new QVBoxLayout(m_frame);
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    m_frameLayout->setSpacing(0);

    m_titleBar = new QWidget(m_frame);
    m_titleBar->setObjectName("BaseDialog titleBar");
    m_titleBar->setMinimumHeight(48);
    m_titleBar->setMaximumHeight(48);
    m_titleLayout = new QHBoxLayout(m_titleBar);
    m_titleLayout->setContentsMargins(24, 16, 24, 8);

    m_titleLabel = makeTitle(m_title);
    m_titleLabel->setMinimumHeight(24);
    // The expanding spacer takes up the free width and pushes the close button to the right edge;
    // 489 is just its preferred width.
    m_titleSpacer = new QSpacerItem(489, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_closeBtn = makeCloseButton();
    m_titleLayout->addWidget(m_titleLabel);
    m_titleLayout->addItem(m_titleSpacer);
    m_titleLayout->addWidget(m_closeBtn);

    m_contentWidget = new QWidget(m_frame);
    m_frameLayout->addWidget(m_titleBar);
    m_frameLayout->addWidget(m_contentWidget);
    m_mainLayout->addWidget(m_frame);
    connect(m_closeBtn, &QPushButton::clicked, this, &FramelessDialog::onCloseClicked);
}

// Same nesting as buildTitleOnly, with a confirm bar as the third row of the panel.
void FramelessDialog::buildWithButtons()
{
    setObjectName("BaseWidget");
    setStyleSheet("color: black");
    installDisabledTextColour(this);

    m_mainLayout = new QVBoxLayout(this);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_frame = makePanel(this, 1);

    // The spacer above the title keeps the title at the bottom of the title row.
    auto* titleColumn = new QVBoxLayout();
    titleColumn->setObjectName("verticalLayout");
    // The Expanding policy lets the spacer shrink below its preferred height of 40, which the
    // title row needs because it has 32 pixels in all.
    titleColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_titleBar = new QWidget(m_frame);
    m_titleBar->setFixedHeight(48);
    m_titleLayout = new QHBoxLayout(m_titleBar);
    m_titleLayout->setSpacing(0);
    // The bar is 48 high; less 8 above and 8 below, 32 remain, exactly the height of the close
    // button.
    m_titleLayout->setContentsMargins(24, 8, 24, 8);

    m_titleLabel = makeTitle(m_title);
    m_titleLabel->setFixedHeight(24);
    titleColumn->addWidget(m_titleLabel);
    m_closeBtn = makeCloseButton();
    m_titleLayout->addLayout(titleColumn);
    // The alignment can be set only once the column is in the layout, because setAlignment looks
    // it up there.
    m_titleLayout->setAlignment(titleColumn, Qt::AlignBottom);
    m_titleLayout->addStretch();
    m_titleLayout->addWidget(m_closeBtn);

    m_contentWidget = new QWidget(m_frame);

    m_confirmBar = new QWidget(m_frame);
    m_confirmBar->setObjectName("confirmBar");
    m_confirmBar->setFixedHeight(64);
    m_confirmBar->setStyleSheet("#confirmBar {border-top:1px solid #dbdee4;}");
    m_confirmLayout = new QHBoxLayout(m_confirmBar);
    // The bar's 64 less 16 above and below leaves 32, the height of its buttons.
    m_confirmLayout->setContentsMargins(24, 16, 24, 16);
    m_confirmLayout->setSpacing(8);
    // The stretch goes in before the buttons, so they gather at the right edge.
    m_confirmLayout->addStretch();

    // Appends to the confirm bar, so the order of the calls is the order on screen from left to
    // right. NoFocus leaves Tab and Return to the dialog, where confirmKeys can handle them.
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
    // Hidden until a dialog shows it; while hidden it takes no room in the bar.
    m_setBtn->hide();
    m_confirmBtn = makeButton(tr("确定"), PRIME_BTN_STYLE);

    m_frameLayout = new QVBoxLayout(m_frame);
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    m_frameLayout->setSpacing(0);
    m_frameLayout->addWidget(m_titleBar);
    m_frameLayout->addWidget(m_contentWidget);
    m_frameLayout->addWidget(m_confirmBar);
    m_mainLayout->addWidget(m_frame);
    connectButtons();
}

// Needs all four buttons, so buildWithButtons calls it last. buildTitleOnly has just the close
// button and connects that itself.
void FramelessDialog::connectButtons()
{
    // Pointers to virtual slots: a derived dialog's override receives the click.
    connect(m_closeBtn, &QPushButton::clicked, this, &FramelessDialog::onCloseClicked);
    connect(m_cancelBtn, &QPushButton::clicked, this, &FramelessDialog::onCancelClicked);
    connect(m_confirmBtn, &QPushButton::clicked, this, &FramelessDialog::onConfirmClicked);
    connect(m_setBtn, &QPushButton::clicked, this, &FramelessDialog::onSetClicked);
}

void FramelessDialog::setShadow()
{
    // The margin leaves room for the blur, which the dialog's edge would otherwise cut off. It
    // adds 18 to both dimensions: a frame of 396 x 600 needs a dialog of 414 x 618.
    m_mainLayout->setContentsMargins(9, 9, 9, 9);
    m_shadow->setColor(QColor(48, 58, 74, 89));
    m_shadow->setBlurRadius(20.0);
    m_shadow->setOffset(0, 0);
    m_frame->setGraphicsEffect(m_shadow);
}

void FramelessDialog::setFlatCloseButton(QPushButton* button, int result)
{
    m_closeBtn = button;
    m_flatCloseResult = result;
    connect(button, &QPushButton::clicked, this, &FramelessDialog::onCloseClicked);
}

// Call it before the dialog is shown, because setWindowFlags replaces all earlier flags and hides
// a visible window. The translucent background lets the rounded corners and the shadow margin show
// what lies behind.
void FramelessDialog::setUpAsPopup(bool stayOnTop)
{
    m_confirmBar->setStyleSheet(QString());
    Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint;
    if (stayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setWindowModality(Qt::ApplicationModal);
    setTranslucentBackground(this);
}

void FramelessDialog::growFrameWithText(QLabel* label, const QString& text, int minHeight)
{
    label->setText(text);
    // Sizes the label to its new text at once; without this, height() would still give the size
    // from before the change.
    label->adjustSize();
    const int labelHeight = label->height();
    // Adds the excess to the frame's present height: with a minimum of 40, a label of 60 makes the
    // frame 20 higher. Text that fits leaves the frame alone.
    if (labelHeight >= minHeight + 1)
        m_frame->setFixedHeight(m_frame->height() + labelHeight - minHeight);
}

// Returns true for a key that is used up here. Tab is swallowed so that the focus stays put,
// Return and the keypad's Enter confirm, and everything else goes on to normal handling.
bool FramelessDialog::confirmKeys(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Tab)
        return true;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        onConfirmClicked();
        return true;
    }
    return false;
}

// With the under-mouse state cleared, a button shows no hover look when the dialog comes back.
static void leaveButton(QPushButton* button)
{
    if (button != nullptr)
        button->setAttribute(Qt::WA_UnderMouse, false);
}

void FramelessDialog::onConfirmClicked()
{
    leaveButton(m_confirmBtn);
    accept();
}

void FramelessDialog::onCancelClicked()
{
    // close() makes QDialog reject a visible dialog, so exec() returns Rejected.
    leaveButton(m_cancelBtn);
    leaveButton(m_closeBtn);
    close();
}

void FramelessDialog::onCloseClicked()
{
    if (m_kind == Kind::Flat) {
        // done() has to come first: it stores the result and hides the dialog. close() on a dialog
        // still visible would reject it and so lose the result.
        done(m_flatCloseResult);
        close();
        return;
    }
    leaveButton(m_cancelBtn);
    leaveButton(m_closeBtn);
    close();
}

void FramelessDialog::onSetClicked()
{
    // 2 differs from Rejected (0) and Accepted (1), so the caller of exec() can tell this button
    // apart.
    done(2);
}

void FramelessDialog::keyPressEvent(QKeyEvent* event)
{
    // A flat dialog passes no key on to QDialog, so Escape does not reject it and Return does not
    // press a default button.
    if (m_kind == Kind::Flat) {
        if (event->key() == Qt::Key_Escape)
            event->ignore();
        return;
    }
    // Escape takes the same path as the close button, including an override of onCloseClicked.
    // With TitleOnly it is swallowed without effect.
    if (event->key() == Qt::Key_Escape) {
        if (m_kind == Kind::WithButtons)
            onCloseClicked();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A flat dialog follows the left button; the panel leaves the mouse to QDialog.
void FramelessDialog::mousePressEvent(QMouseEvent* event)
{
    if (m_kind != Kind::Flat)
        return QDialog::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        m_drag.press(event->globalPos());
}

void FramelessDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_kind != Kind::Flat)
        return QDialog::mouseMoveEvent(event);
    m_drag.move(event->globalPos());
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_kind != Kind::Flat)
        return QDialog::mouseReleaseEvent(event);
    // Letting go of another button during a drag does not end it.
    if (event->button() == Qt::LeftButton)
        m_drag.release();
}

}  // namespace kovrel::widgets
