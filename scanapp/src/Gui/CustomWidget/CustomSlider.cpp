// A picture-adjustment control with a slider and a number box.
#include "Gui/CustomWidget/CustomSlider.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpacerItem>

#include "Gui/CustomWidget/DoubleSpinBox.h"
#include "Gui/CustomWidget/Slider.h"

// Keeps a whole-number slider and a number box in step, with m_rate converting between them. A
// slider change only rewrites the box; valueChanged follows when the handle is released. A change
// in the box moves the slider and emits valueChanged at once, in slider units. Each direction
// blocks the other control's signals, so an update does not come back.
CustomSlider::CustomSlider(QWidget* parent)
    : QWidget(parent)
{
    m_layout = new QGridLayout(this);
    m_label = new QLabel();
    m_spacer = new QSpacerItem(312, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_spinBox = new DoubleSpinBox();
    m_slider = new Slider(Qt::Horizontal);
    m_type = kovrel::AdjustItem::Gamma;
    m_rate = 1.0;

    m_spinBox->setContextMenuPolicy(Qt::NoContextMenu);
    m_spinBox->setAlignment(Qt::AlignHCenter);
    m_spinBox->setFixedSize(70, 32);
    m_spinBox->setDecimals(1);
    m_spinBox->setStyleSheet("QDoubleSpinBox::up-button{ border: none; width: 0px; }\n"
                             "QDoubleSpinBox::down-button{ border: none; width: 0px; } \n"
                             "QDoubleSpinBox{ background-color: rgb(236, 241, 250); border-radius: 4px; }\n");

    m_layout->setVerticalSpacing(2);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_label, 0, 0);
    m_layout->addItem(m_spacer, 0, 1);
    m_layout->addWidget(m_spinBox, 0, 2);
    m_layout->addWidget(m_slider, 1, 0, 1, 3);
    m_slider->setFixedHeight(16);

    m_spinBox->installEventFilter(this);
    connect(m_slider, &QSlider::valueChanged, this, &CustomSlider::sliderValueChanged);
    connect(m_spinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CustomSlider::spinBoxValueChanged);
    // Releasing the handle reports the value, moved or not.
    connect(m_slider, &QSlider::sliderReleased, this, [this] { emit valueChanged(m_slider->value()); });
}

void CustomSlider::setTitle(QString title)
{
    m_label->setText(title);
}

void CustomSlider::setRate(unsigned int rate)
{
    // Replacing 0 by 1 keeps the divisions by m_rate valid, and storing a double keeps their
    // fraction: 15 at rate 10 is shown as 1.5, not 1.
    m_rate = rate == 0 ? 1.0 : static_cast<double>(rate);
}

void CustomSlider::setRange(int min, int max)
{
    m_slider->setRange(min, max);
    // Uses the rate in force now: at rate 10 a slider range of 1 to 50 gives the box 0.1 to 5.0.
    // If the box has to clamp its value, spinBoxValueChanged() runs and valueChanged is emitted.
    m_spinBox->setRange(min / m_rate, max / m_rate);
}

void CustomSlider::setValue(int value)
{
    m_slider->setValue(value);
}

int CustomSlider::value() const
{
    return m_slider->value();
}

void CustomSlider::setSpinBoxRange(double min, double max)
{
    // Changes the box alone; the slider keeps its own range and clamps what the box sends it.
    m_spinBox->setRange(min, max);
}

void CustomSlider::setSpinBoxValue(double value)
{
    // A value equal to the one shown emits nothing, since the box signals only changes.
    m_spinBox->setValue(value);
}

void CustomSlider::sliderValueChanged(int value)
{
    // Without the blocker the box would answer through spinBoxValueChanged() and emit valueChanged
    // at every step of a drag.
    const QSignalBlocker blocker(m_spinBox);
    m_spinBox->setValue(value / m_rate);
}

void CustomSlider::spinBoxValueChanged(double value)
{
    {
        // Stops the slider from writing its whole-number value back over what was typed. The inner
        // scope ends before the emit, so listeners run with the slider's signals working again.
        const QSignalBlocker blocker(m_slider);
        // At rate 10 a typed 1.5 becomes 15; the cast drops any fraction that remains.
        m_slider->setValue(static_cast<int>(value * m_rate));
    }
    emit valueChanged(m_slider->value());
}

bool CustomSlider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_spinBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Read at each key press, so a later setType() takes effect at once.
        const bool noMinus = m_type == kovrel::AdjustItem::Gamma || m_type == kovrel::AdjustItem::Threshold;
        if (key == Qt::Key_Plus || (noMinus && key == Qt::Key_Minus))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
