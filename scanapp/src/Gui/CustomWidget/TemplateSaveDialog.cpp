// The template name dialog.
#include "Gui/CustomWidget/TemplateSaveDialog.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Ability/BaseAbility.h"
#include "Gui/CustomWidget/MessageBox.h"
#include "Util/Logger.h"
#include "Util/TemplateNameRule.h"
#include "Util/Translate.h"
#include "widgets/Translucency.h"

namespace {

// The most templates a profile keeps, predefined ones included.
const int MaxTemplates = 15;

QString text(int key)
{
    return GetStr(kovrel::StrEnum(key));
}

// A message with an empty title and the given buttons, run modally; returns exec()'s result.
int ask(QWidget* parent, const QString& message, const QString& cancel)
{
    MessageBox box(QString(), message, cancel, QString(), text(95), parent);
    return box.exec();
}

}  // namespace

// Runs the naming dialog. A setTemplateName() call supplies the names already taken,
// nameTextChanged() checks each edit, and onConfirmClicked() decides between append, overwrite and
// refusal. setupUi() has to come before the event filter and the connection, since it creates
// m_nameEdit.
TemplateSaveDialog::TemplateSaveDialog(QString title, QWidget* parent)
    : BaseDialogWithBtn(std::move(title), parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    m_frame->setFixedSize(426, 188);
    setShadow();
    kovrel::widgets::setTranslucentBackground(this);
    setupUi();
    installEventFilter(this);
    m_nameEdit->installEventFilter(this);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &TemplateSaveDialog::nameTextChanged);
}

void TemplateSaveDialog::setupUi()
{
    setWindowTitle(text(285));
    auto* hint = new QLabel(text(288));
    hint->setFixedHeight(22);
    m_tipLabel = new QLabel(text(287));
    m_tipLabel->setStyleSheet("QLabel{color:#FF4B4B; font-size:12px; line-height:20px;}");
    m_tipLabel->setFixedHeight(40);
    m_tipLabel->hide();
    m_nameEdit = new QLineEdit();
    m_nameEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_nameEdit->setFixedHeight(32);
    m_nameEdit->setMaxLength(30);
    m_nameEdit->setStyleSheet("QLineEdit{border: none; border-radius:4px; padding-left:5px; "
                              "background-color:#ECF1FA;font-size:14px}");
    m_layout = new QVBoxLayout(m_contentWidget);
    m_layout->setSpacing(2);
    m_layout->setContentsMargins(24, 8, 24, 10);
    m_layout->addWidget(hint);
    m_layout->addWidget(m_nameEdit);
    m_layout->addWidget(m_tipLabel);
}

void TemplateSaveDialog::propose(const QString& name)
{
    // A changed text emits textChanged, so a proposed name passes the same check as a typed one;
    // setting the text already shown emits nothing.
    m_nameEdit->setText(name);
    m_nameEdit->setFocus(Qt::OtherFocusReason);
}

void TemplateSaveDialog::setTemplateName(std::shared_ptr<kovrel::BaseAbility> ability)
{
    m_ability = std::move(ability);
    // Without a profile the name and the list are empty.
    m_name = m_ability ? m_ability->getCurTemplate().name : QString();
    m_nameList = m_ability ? m_ability->getTemplatesName() : QStringList();
    propose(m_name);
}

void TemplateSaveDialog::setTemplateName(QString& name, std::shared_ptr<kovrel::BaseAbility> ability)
{
    m_ability = std::move(ability);
    m_name = name;
    m_nameList = m_ability ? m_ability->getTemplatesName() : QStringList();
    propose(m_name);
}

void TemplateSaveDialog::setTemplateName(QString& name, QStringList names)
{
    // m_ability stays as an earlier call left it. The overwrite branch needs it, so with none set,
    // confirming a listed name changes nothing.
    m_name = name;
    m_nameList = std::move(names);
    propose(m_name);
}

void TemplateSaveDialog::setTemplateName(QStringList names)
{
    m_nameList = std::move(names);
    m_nameEdit->setFocus(Qt::OtherFocusReason);
    // Confirm comes back with the next edit that gives a valid name.
    m_confirmBtn->setEnabled(false);
}

QString TemplateSaveDialog::getNewTempName() const
{
    return m_nameEdit->text().trimmed();
}

QSize TemplateSaveDialog::frameSize() const
{
    return m_frame->size();
}

bool TemplateSaveDialog::confirmEnabled() const
{
    return m_confirmBtn->isEnabled();
}

void TemplateSaveDialog::nameTextChanged(QString const& changed)
{
    KLOG_INFO("nameTextChanged: %s", changed.toUtf8().constData());
    const QString name = changed.trimmed();
    m_tipLabel->setText(text(287));
    const bool invalid = name.contains(rx);
    m_tipLabel->setVisible(invalid);
    m_confirmBtn->setEnabled(!invalid);
    if (invalid) {
        // The frame grows by 34 pixels and the bottom margin gives up 10. These 44 hold the 40
        // pixel tip and its 2 pixel spacing.
        m_frame->setFixedSize(426, 222);
        m_layout->setContentsMargins(24, 8, 24, 0);
    } else {
        m_frame->setFixedSize(426, 188);
        m_layout->setContentsMargins(24, 8, 24, 10);
    }
    // An empty or blank name blocks Confirm without showing the tip.
    if (name.isEmpty())
        m_confirmBtn->setEnabled(false);
}

void TemplateSaveDialog::onConfirmClicked()
{
    // The limit comes first: at 15 templates an overwrite is refused too.
    if (m_nameList.size() > MaxTemplates - 1) {
        // With 14 names the dialog still goes on, so an append can make the fifteenth.
        ask(this, text(348), QString());
        return;
    }
    m_nameExists = false;
    m_corverIndex = 0;
    const QString name = getNewTempName();
    // The match is exact and case-sensitive on the trimmed name. With "A" and "B" listed, "B"
    // stops at index 1, while "C" runs through to 2, the list's size. The index is later used on
    // the profile, so the list has to keep the profile's template order.
    while (m_corverIndex < m_nameList.size()) {
        if (m_nameList.at(m_corverIndex) == name) {
            m_nameExists = true;
            break;
        }
        ++m_corverIndex;
    }

    if (!m_nameExists) {
        // The name is checked again here, so the slot does not depend on the button being
        // disabled; a bad name leaves the dialog open.
        if (!name.isEmpty() && !name.contains(rx)) {
            // The signal goes out before accept(), so a directly connected owner runs while the
            // dialog is still open.
            emit appendTemplateSign(name);
            accept();
        }
        return;
    }

    // The overwrite reads the profile; without one (or for a stale index) nothing is overwritten.
    if (!m_ability || !m_ability->hasTemplate(m_corverIndex))
        return;
    // Templates with the Default role are not overwritten; after the message the dialog stays open
    // for another name.
    if (m_ability->getTemplate(m_corverIndex).role == kovrel::ScanTemplate::Role::Default) {
        ask(this, text(296), QString());
        return;
    }
    // Only a result of 1 overwrites. Any other answer closes this dialog as rejected instead of
    // returning to the name field.
    if (ask(this, text(284), text(96)) == 1) {
        emit corverTemplateSign(m_corverIndex, name);
        accept();
    } else {
        reject();
    }
}

void TemplateSaveDialog::onCancelClicked()
{
    reject();
}

void TemplateSaveDialog::showEvent(QShowEvent* event)
{
    // Each showing starts without a name clash left over from the previous one.
    m_nameExists = false;
    BaseDialogWithBtn::showEvent(event);
}

bool TemplateSaveDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The field has the filter too, because a key press reaches the focused widget first.
    // Returning true stops the event there, so it is not handled a second time.
    if ((watched == this || watched == m_nameEdit) && confirmKeys(event))
        return true;
    return BaseDialogWithBtn::eventFilter(watched, event);
}
