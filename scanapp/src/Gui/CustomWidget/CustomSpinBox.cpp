// A titled whole-number box.
#include "Gui/CustomWidget/CustomSpinBox.h"

#include <QHBoxLayout>
#include <QLabel>

#include "Gui/CustomWidget/SpinBox.h"

// Sets a caption beside a SpinBox that holds the value and limits; the remaining methods pass
// straight through to one of the two. The box starts at 100 within 25 to 400, and the end of an
// edit is forwarded as editingFinished.
CustomSpinBox::CustomSpinBox(QWidget* parent)
    : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setSpacing(8);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel("SpinBox");
    m_spinBox = new SpinBox();
    m_spinBox->setEnabled(true);
    m_spinBox->setFixedSize(105, 32);
    m_spinBox->setContextMenuPolicy(Qt::NoContextMenu);
    m_spinBox->setLayoutDirection(Qt::LeftToRight);
    m_spinBox->setAlignment(Qt::AlignCenter);
    m_spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_spinBox->setRange(25, 400);
    // Has to follow setRange(): the default maximum of a QSpinBox is 99, which would cut 100 down.
    m_spinBox->setValue(100);
    m_layout->addWidget(m_label);
    m_layout->addWidget(m_spinBox);
    // Fires on Enter or loss of focus, not on setValue().
    connect(m_spinBox, &QSpinBox::editingFinished, this, &CustomSpinBox::editingFinished);
}

int CustomSpinBox::minimum() const { return m_spinBox->minimum(); }
void CustomSpinBox::setMinimum(int min) { m_spinBox->setMinimum(min); }
int CustomSpinBox::maximum() const { return m_spinBox->maximum(); }
void CustomSpinBox::setMaximum(int max) { m_spinBox->setMaximum(max); }
void CustomSpinBox::setRange(int min, int max) { m_spinBox->setRange(min, max); }
// The box clamps to its range: with the initial limits, 500 is stored as 400.
void CustomSpinBox::setValue(int value) { m_spinBox->setValue(value); }
int CustomSpinBox::value() const { return m_spinBox->value(); }
void CustomSpinBox::setTitle(QString const& title) { m_label->setText(title); }
void CustomSpinBox::setSuffix(QString const& suffix) { m_spinBox->setSuffix(suffix); }
