// Number and slider controls: wheel, key filters, rate between slider and number box, signals.
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/CustomSlider.h"
#include "Gui/CustomWidget/CustomSpinBox.h"
#include "Gui/CustomWidget/DoubleSpinBox.h"
#include "Gui/CustomWidget/Slider.h"
#include "Gui/CustomWidget/SpinBox.h"
#include "GuiTestUtil.h"

namespace {

// Sends one wheel step up to the widget; returns whether the widget kept (accepted) the event.
bool wheelUp(QWidget* widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent wheel(centre, widget->mapToGlobal(centre.toPoint()), QPoint(0, 15), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers at once, so the accepted flag can be read right after it.
    QCoreApplication::sendEvent(widget, &wheel);
    return wheel.isAccepted();
}

// Inside a scrolling page the wheel must move the page and not a number the pointer happens to
// cross. Each control therefore has to keep its value and leave the event unaccepted.
TEST(NumberControls, WheelChangesNothingAndIsPassedOn)
{
    QWidget window;
    auto* doubleBox = new DoubleSpinBox(&window);
    // The values lie inside the ranges, so a step up would be visible and not be swallowed by a
    // limit.
    doubleBox->setValue(5);
    auto* spin = new SpinBox(&window);
    spin->setValue(5);
    auto* slider = new Slider(Qt::Horizontal, &window);
    slider->setValue(5);
    auto* titled = new CustomDoubleSpinBox(&window);
    titled->setValue(5);
    auto* adjust = new CustomSlider(&window);
    adjust->setRange(0, 100);
    adjust->setValue(5);
    // Keeps its starting value, which lies between its limits.
    auto* scale = new CustomSpinBox(&window);

    struct Case {
        const char* name;
        QWidget* target;
        // Read through a function because the wheel may go to an inner box while the value is
        // asked of the outer control.
        std::function<double()> value;
    };
    const Case cases[] = {
        {"DoubleSpinBox", doubleBox, [&] { return doubleBox->value(); }},
        {"SpinBox", spin, [&] { return spin->value(); }},
        {"Slider", slider, [&] { return slider->value(); }},
        {"CustomDoubleSpinBox", titled, [&] { return titled->value(); }},
        {"CustomDoubleSpinBox inner box", titled->getDoubleSpinBox(), [&] { return titled->value(); }},
        {"CustomSlider slider", adjust->slider(), [&] { return adjust->value(); }},
        {"CustomSlider number box", adjust->spinBox(), [&] { return adjust->value(); }},
        {"CustomSpinBox inner box", scale->spinBox(), [&] { return scale->value(); }},
    };
    for (const Case& c : cases) {
        const double before = c.value();
        // An accepted event would stop here even if the value stayed, and the parent would not
        // scroll.
        EXPECT_FALSE(wheelUp(c.target)) << c.name;
        EXPECT_EQ(c.value(), before) << c.name;
    }
}

// Types text into a freshly cleared box and returns what the box shows.
QString typeInto(QAbstractSpinBox* box, const QString& keys)
{
    // Emptying the box by keys first means the result depends on the typed keys alone and not on
    // an old value.
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, keys);
    // The raw text is returned instead of the value, so a refused key shows as a missing
    // character.
    return box->findChild<QLineEdit*>()->text();
}

// Compares a plain QDoubleSpinBox with the filtered boxes under equal settings. A refused key is
// dropped and typing goes on, so "-5" ends as "5" and not as an empty box.
TEST(NumberControls, KeyFiltersRefuseSignsByKind)
{
    QWidget window;
    ASSERT_TRUE(guitest::showAndWait(&window));
    QDoubleSpinBox plain(&window);
    // The range includes negative numbers, so the range cannot be the reason for a refused minus.
    plain.setRange(-100, 100);
    plain.setDecimals(0);
    CustomDoubleSpinBox area(&window);
    area.setRange(-100, 100);
    area.setDecimals(0);

    // A plain box takes these keys, so a missing sign below is the filter's doing.
    EXPECT_EQ(typeInto(&plain, "-5"), "-5");
    EXPECT_EQ(typeInto(&plain, "+5"), "+5");
    EXPECT_EQ(typeInto(area.getDoubleSpinBox(), "-5"), "5");
    EXPECT_EQ(typeInto(area.getDoubleSpinBox(), "+5"), "5");

    // Where the comma is the decimal sign a plain box takes it; the titled box refuses it.
    for (QAbstractSpinBox* box : {static_cast<QAbstractSpinBox*>(&plain),
                                  static_cast<QAbstractSpinBox*>(area.getDoubleSpinBox())})
        box->setLocale(QLocale(QLocale::German, QLocale::Germany));
    // With no decimals a plain box would refuse the separator too, and the comparison would prove
    // nothing.
    plain.setDecimals(1);
    area.setDecimals(1);
    EXPECT_EQ(typeInto(&plain, "5,5"), "5,5");
    // Only the comma is lost: the two digits join to 55, ten times the intended number.
    EXPECT_EQ(typeInto(area.getDoubleSpinBox(), "5,5"), "55");

    struct Case {
        kovrel::AdjustItem type;
        QString minus;  // what "-5" gives
    };
    // Contrast and Brightness take negative values, while Gamma and Threshold refuse the minus
    // even though the range set below would allow it. The plus sign is refused for all four.
    const Case cases[] = {
        {kovrel::AdjustItem::Gamma, "5"},
        {kovrel::AdjustItem::Threshold, "5"},
        {kovrel::AdjustItem::Contrast, "-5"},
        {kovrel::AdjustItem::Brightness, "-5"},
    };
    for (const Case& c : cases) {
        CustomSlider slider(&window);
        slider.setType(c.type);
        slider.setRange(-100, 100);
        slider.show();
        EXPECT_EQ(typeInto(slider.spinBox(), "-5"), c.minus) << static_cast<int>(c.type);
        EXPECT_EQ(typeInto(slider.spinBox(), "+5"), "5") << static_cast<int>(c.type);
    }
}

// The slider counts in whole steps and the number box shows steps divided by the rate. value(),
// setValue and the signal use steps, setSpinBoxValue the shown number: at rate 10, 23 steps read
// 2.3.
TEST(NumberControls, RateScalesTheNumberBox)
{
    QWidget window;
    ASSERT_TRUE(guitest::showAndWait(&window));
    CustomSlider gamma(&window);
    gamma.show();
    gamma.setRate(10);
    // The range is given in slider steps, so 1 to 50 becomes 0.1 to 5.0 in the number box.
    gamma.setRange(1, 50);
    EXPECT_DOUBLE_EQ(gamma.spinBox()->minimum(), 0.1);
    EXPECT_DOUBLE_EQ(gamma.spinBox()->maximum(), 5.0);

    QSignalSpy changed(&gamma, &CustomSlider::valueChanged);
    typeInto(gamma.spinBox(), "2.3");
    EXPECT_EQ(gamma.value(), 23);
    // Typing may report after every key, so only the last signal is compared: 2.3 * 10 = 23.
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toInt(), 23);

    // Moving the slider only updates the number box; the release reports the value.
    changed.clear();
    gamma.slider()->setValue(37);
    EXPECT_DOUBLE_EQ(gamma.spinBox()->value(), 3.7);
    EXPECT_EQ(changed.count(), 0);
    // Emitted by hand in place of the mouse release that ends a drag. Listeners get one value for
    // each drag instead of one for each step on the way.
    emit gamma.slider()->sliderReleased();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 37);

    // Released without a move: the same value again.
    emit gamma.slider()->sliderReleased();
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 37);

    // From code: setValue is silent, setSpinBoxValue reports.
    changed.clear();
    gamma.setValue(12);
    EXPECT_DOUBLE_EQ(gamma.spinBox()->value(), 1.2);
    EXPECT_EQ(changed.count(), 0);
    gamma.setSpinBoxValue(4.4);
    // The shown 4.4 becomes 4.4 * 10 = 44 steps, and the signal carries the steps too.
    EXPECT_EQ(gamma.value(), 44);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 44);

    // Rate 0 counts as 1.
    CustomSlider plain(&window);
    plain.setRate(0);
    plain.setRange(-5, 5);
    // Dividing by rate 1 leaves the limit at -5.0.
    EXPECT_DOUBLE_EQ(plain.spinBox()->minimum(), -5.0);
}

// Setting a value from code is silent, so filling a dialog does not look like user input; typed
// text is forwarded.
TEST(NumberControls, TitledBoxesForwardUserChangesOnly)
{
    QWidget window;
    ASSERT_TRUE(guitest::showAndWait(&window));
    CustomDoubleSpinBox area(&window);
    area.show();
    area.setName("X");
    // The name goes to the inner box, where lookups by object name find it.
    EXPECT_EQ(area.getDoubleSpinBox()->objectName(), "X");
    EXPECT_DOUBLE_EQ(area.getDoubleSpinBox()->maximum(), 60000.0);
    QSignalSpy changed(&area, &CustomDoubleSpinBox::valueChanged);
    area.setValue(12.5);
    EXPECT_DOUBLE_EQ(area.value(), 12.5);
    EXPECT_EQ(changed.count(), 0);
    typeInto(area.getDoubleSpinBox(), "7");
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_DOUBLE_EQ(changed.last().at(0).toDouble(), 7.0);

    CustomSpinBox scale(&window);
    EXPECT_EQ(scale.minimum(), 25);
    EXPECT_EQ(scale.maximum(), 400);
    EXPECT_EQ(scale.value(), 100);
    EXPECT_EQ(scale.spinBox()->buttonSymbols(), QAbstractSpinBox::NoButtons);

    DoubleSpinBox inner;
    // This is 2^32 - 1, far above the default limit of 99.99 of a QDoubleSpinBox.
    EXPECT_DOUBLE_EQ(inner.maximum(), 4294967295.0);
    // With ClickFocus neither the Tab key nor the wheel moves the focus here.
    EXPECT_EQ(inner.focusPolicy(), Qt::ClickFocus);
}

// While the animation flag is set, clicks must neither focus the box nor step its value. The last
// click repeats the first one with the flag off, which shows that the flag made the difference.
TEST(NumberControls, AnimatedBoxIgnoresClicks)
{
    QWidget window;
    window.resize(300, 100);
    auto* other = new QLineEdit(&window);
    other->setGeometry(0, 60, 100, 30);
    auto* box = new DoubleSpinBox(&window);
    box->setGeometry(0, 0, 150, 32);
    box->setValue(5);
    ASSERT_TRUE(guitest::showAndWait(&window));
    // A widget has the keyboard focus only in the active window, so the focus checks need this.
    QApplication::setActiveWindow(&window);
    other->setFocus();
    // The focus starts elsewhere; if the box has it later, a click must have moved it.
    ASSERT_TRUE(guitest::waitFor("the other field focused", [&] { return other->hasFocus(); }));

    box->setIsAnimation(true);
    // The text part is a child widget that receives clicks itself, so it is tested apart from the
    // arrows.
    QLineEdit* text = box->findChild<QLineEdit*>();
    QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The up arrow lies at the right end of the box.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 5, 5));
    EXPECT_FALSE(box->hasFocus());
    EXPECT_DOUBLE_EQ(box->value(), 5.0);

    box->setIsAnimation(false);
    QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(box->hasFocus());
}

}  // namespace
