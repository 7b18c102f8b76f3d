// A titled number box.
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QWheelEvent>

#include "Gui/CustomWidget/DoubleSpinBox.h"
#include "Gui/CustomWidget/StyleSheet.h"
#include "Gui/CustomWidget/WidgetResources.h"

// Puts a caption and a thin divider in front of a DoubleSpinBox, which holds the value, range and
// step. Edits in the box come out through the two forwarded signals, while setValue() goes in
// silently. Key presses pass through eventFilter() before the box sees them.
CustomDoubleSpinBox::CustomDoubleSpinBox(QWidget* parent)
    : QWidget(parent)
{
    initWidgetResources();
    m_layout = new QHBoxLayout(this);
    m_label = new QLabel(QString());
    m_divider = new QLabel(QString());
    m_spinBox = new DoubleSpinBox();

    setStyleSheet(ScanAreaWidgetStyle);
    m_layout->setSpacing(8);
    m_layout->setContentsMargins(8, 0, 0, 0);
    // Replaces the much larger maximum set by DoubleSpinBox itself and holds until setRange() is
    // called.
    m_spinBox->setMaximum(60000.0);
    m_spinBox->setContextMenuPolicy(Qt::NoContextMenu);
    setObjectName("cusDoubleSpinBox");

    m_layout->addWidget(m_label);
    m_layout->addWidget(m_divider);
    m_layout->addWidget(m_spinBox);
    // The filter sits on the box and not on its line edit, because the line edit's focus proxy is
    // the box and typed keys arrive there first.
    m_spinBox->installEventFilter(this);

    m_label->setFixedSize(51, 22);
    m_divider->setFixedWidth(2);
    m_spinBox->setFixedHeight(32);
    // Without this attribute a QWidget subclass does not paint a background given by a style
    // sheet, such as the one EdgeEraseDlg passes for CustomDoubleSpinBox.
    setAttribute(Qt::WA_StyledBackground);

    m_divider->setStyleSheet("background-color: rgb(219, 222, 228);");
    m_label->setStyleSheet("border-radius: 0px;");
    m_spinBox->setStyleSheet(
        "QDoubleSpinBox::up-button {border: none; height: 16px; width: 21px; }\n"
        "QDoubleSpinBox::down-button {border: none; height: 16px; width: 21px;}\n"
        "QDoubleSpinBox::up-arrow {margin: 5px 6px 2px 6px; height: 9px; width: 9px; "
        "image: url(:/res/res/spin_up_default.png);}\n"
        "QDoubleSpinBox::down-arrow {margin: 2px 6px 5px 6px; height: 9px; width: 9px; "
        "image: url(:/res/res/spin_down_default.png);}\n"
        "QDoubleSpinBox::up-arrow:!enabled {image: url(:/res/res/spin_up_disable.png);}\n"
        "QDoubleSpinBox::down-arrow:!enabled {image: url(:/res/res/spin_down_disable.png);}\n"
        "QDoubleSpinBox{ border-radius: 4px; background-color: rgb(236, 241, 250); font-size: 14px;}\n");

    connect(m_spinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CustomDoubleSpinBox::valueChanged);
    connect(m_spinBox, &QDoubleSpinBox::editingFinished, this, &CustomDoubleSpinBox::editingFinished);
}

void CustomDoubleSpinBox::setName(QString name)
{
    m_label->setText(name);
    m_spinBox->setObjectName(name);
}

void CustomDoubleSpinBox::setValue(double value)
{
    // Holds back the box's valueChanged, and with it the forwarded signal, so a caller can load a
    // value without triggering its own handler.
    const QSignalBlocker blocker(m_spinBox);
    m_spinBox->setValue(value);
}

double CustomDoubleSpinBox::value() const
{
    return m_spinBox->value();
}

void CustomDoubleSpinBox::setSingleStep(double step)
{
    m_spinBox->setSingleStep(step);
}

void CustomDoubleSpinBox::setRange(double min, double max)
{
    // Signals stay on here: a value outside the new range is clamped and announced. With 50 in the
    // box, setRange(1, 15) leaves 15 and emits valueChanged(15).
    m_spinBox->setRange(min, max);
}

void CustomDoubleSpinBox::setDecimals(int decimals)
{
    m_spinBox->setDecimals(decimals);
}

bool CustomDoubleSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_spinBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true consumes the key press, so the box neither inserts the character nor
        // reacts to it.
        if (key == Qt::Key_Plus || key == Qt::Key_Comma || key == Qt::Key_Minus)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CustomDoubleSpinBox::wheelEvent(QWheelEvent* event)
{
    // DoubleSpinBox ignores the wheel as well, so the event climbs from the box through this
    // widget to its parent, where a scroll area can use it.
    event->ignore();
}
