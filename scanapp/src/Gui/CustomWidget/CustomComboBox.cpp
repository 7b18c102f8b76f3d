// A titled drop-down panel.
#include "Gui/CustomWidget/CustomComboBox.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Gui/CustomWidget/Combobox.h"

// Stacks a caption over a drop-down and forwards list calls to the inner Combobox, which holds the
// items and the current index; nothing is cached here. Index changes travel the other way, as the
// inner signal is connected straight to curIndexChanged. Listeners therefore also hear changes
// made through comboBox().
CustomComboBox::CustomComboBox(QWidget* parent)
    : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_label = new QLabel("CustomCbBox");
    m_comboBox = new Combobox(this);
    // The label is created without a parent; adding it to the layout makes this widget its owner.
    m_layout->addWidget(m_label);
    m_layout->addWidget(m_comboBox);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    m_label->setFixedHeight(22);
    m_comboBox->setFixedHeight(32);
    resize(300, 56);
    // The caption's 22, the spacing of 2 and the drop-down's 32 make 56, so a change to one of
    // them has to be carried over here.
    setFixedHeight(56);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("QWidget:disabled{color: #A1A5B5;}QWidget:enabled{color: #000000;}");
    connect(m_comboBox, &Combobox::currentIndexChanged, this, &CustomComboBox::curIndexChanged);
}

void CustomComboBox::setTitle(QString title)
{
    m_label->setText(title);
}

void CustomComboBox::addItem(QString const& text, QVariant const& data)
{
    m_comboBox->addItem(text, data);
}

void CustomComboBox::clear()
{
    m_comboBox->clear();
}

QString CustomComboBox::itemText(int i) const
{
    return m_comboBox->itemText(i);
}

QVariant CustomComboBox::currentData() const
{
    return m_comboBox->currentData();
}

QString CustomComboBox::currentText() const
{
    return m_comboBox->currentText();
}

int CustomComboBox::currentIndex() const
{
    return m_comboBox->currentIndex();
}

void CustomComboBox::removeItem(int i)
{
    m_comboBox->removeItem(i);
}

void CustomComboBox::setItemText(int i, QString const& text)
{
    m_comboBox->setItemText(i, text);
}

int CustomComboBox::count() const
{
    return m_comboBox->count();
}

int CustomComboBox::findData(QVariant const& value) const
{
    return m_comboBox->findData(value, Qt::UserRole, Qt::MatchCaseSensitive);
}

void CustomComboBox::setCurrentIndex(int i)
{
    m_comboBox->setCurrentIndex(i);
    // Sends i as it was passed in, not the index read back from the drop-down.
    emit curIndexChanged(i);
}
