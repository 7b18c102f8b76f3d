// The application's message dialog over the shared message box.
#include "Gui/CustomWidget/MessageBox.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "Gui/CustomWidget/StyleSheet.h"
#include "Gui/CustomWidget/WidgetResources.h"

namespace {

// The frame, and the text's height before it grows the frame.
const QSize kFrame(426, 186);
const int kMinTextHeight = 66;

}  // namespace

MessageBox::MessageBox(QWidget* parent)
    : MessageBox(QString(), parent)
{
}

// The other constructors delegate to this one, so the widget resources are initialised before the
// setters look up an icon.
MessageBox::MessageBox(QString title, QWidget* parent)
    : kovrel::widgets::MessageBox(std::move(title), kFrame, kMinTextHeight, parent)
{
    initWidgetResources();
}

// An empty text hides its button, so a caller picks the set of buttons through the three texts
// alone.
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

// The box lives on the stack and exec() blocks until it is closed; the result is dropped because
// there is only one answer.
void MessageBox::MessageBoxOk(QString title, QString content, QWidget* parent)
{
    MessageBox box(std::move(title), parent);
    box.TipsInfoOK(std::move(content));
    box.exec();
}

// The non-const reference needs a named string, so a temporary cannot be passed; the callers here
// hand over their own by-value parameters.
void MessageBox::setContentText(QString& content)
{
    setText(content);
}

void MessageBox::setIcon(IconType type)
{
    setPicture(getIconUrl(type));
}

void MessageBox::TipsInfo(QString content, BtnRoleText role)
{
    setIcon(Tips);
    setContentText(content);
    m_confirmBtn->setText(getOKbtnText(role));
    // Only the kinds of message that offer a way back show the cancel button; WarningInfo() and
    // TipsInfoOK() leave it as it is.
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

// Call it once per box, because each call creates and inserts another button.
void MessageBox::TipsInfoSet(QString content)
{
    setIcon(Tips);
    setContentText(content);
    m_cancelBtn->show();
    auto* setup = new QPushButton(tr("设置"));
    setup->setFixedSize(m_cancelBtn->size());
    setup->setFocusPolicy(Qt::NoFocus);
    setup->setStyleSheet(MINOR_BTN_STYLE);
    // Position 2 counts the items already in the confirm layout, so the button's place depends on
    // the order in which the base class filled it.
    m_confirmLayout->insertWidget(2, setup);
    connect(setup, &QPushButton::clicked, this, &MessageBox::onSetupClicked);
}

void MessageBox::onSetupClicked()
{
    // Ends exec() with 2, which is distinct from QDialog's own 0 for rejected and 1 for accepted.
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
