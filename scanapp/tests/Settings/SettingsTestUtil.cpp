// Helpers of the settings tests.
#include "SettingsTestUtil.h"

#include <QMetaType>

#include <sstream>

#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/CustomComboBox.h"
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/CustomSlider.h"
#include "Gui/CustomWidget/CustomSpinBox.h"
#include "Gui/CustomWidget/OrientWidget.h"
#include "Gui/CustomWidget/WhiteningView.h"
#include "Gui/SettingManager/SettingManagerA3.h"
#include "Gui/SettingManager/SettingManagerTovik.h"
#include "Gui/SettingManager/SettingManagerVelmar.h"

namespace settingstest {

// Puts the type in front of the content, which is what lets the same... comparisons below tell
// apart values with equal numbers: 0 reads "int 0", false reads "bool false". A field left out of
// the text takes no part in those comparisons.
std::string describe(const QVariant& value)
{
    std::ostringstream out;
    const int type = value.userType();
    if (!value.isValid())
        return "invalid";
    // The ids of the declared types are fetched through function calls at run time, so they are
    // compared in an if chain and not in a switch.
    if (type == qMetaTypeId<Resolution>()) {
        const Resolution r = value.value<Resolution>();
        out << "Resolution " << r.x << "x" << r.y;
    } else if (type == qMetaTypeId<RulerWidget::PreviewData>()) {
        const RulerWidget::PreviewData p = value.value<RulerWidget::PreviewData>();
        out << "Preview{" << p.dpi.x << "dpi unit " << static_cast<int>(p.unit) << " src "
            << static_cast<int>(p.src) << " rect " << p.rect.x() << "," << p.rect.y() << "," << p.rect.width() << ","
            << p.rect.height() << " status " << p.status << "}";
    } else if (type == qMetaTypeId<kovrel::WhiteningData>()) {
        const kovrel::WhiteningData w = value.value<kovrel::WhiteningData>();
        out << "Whitening{" << w.topMargin << "," << w.bottomMargin << "," << w.leftMargin << "," << w.rightMargin
            << "}";
    } else if (type == qMetaTypeId<kovrel::RangValue>()) {
        const kovrel::RangValue r = value.value<kovrel::RangValue>();
        out << "Range{" << r.min << "," << r.max << "," << r.defValue << "}";
    } else if (type == QMetaType::Bool) {
        out << "bool " << (value.toBool() ? "true" : "false");
    } else if (type == QMetaType::Double) {
        // The stream keeps its default of six significant digits, so 0.1 + 0.2 reads "double 0.3".
        out << "double " << value.toDouble();
    } else if (type == QMetaType::Int) {
        out << "int " << value.toInt();
    } else {
        // Mostly for enums, which convert to their number: "kovrel::ScanSrc" with 4 becomes
        // "ScanSrc 4". A value that has no number form gives 0, so texts such as "abc" and "abd"
        // would read alike.
        QString name = QString::fromLatin1(QMetaType::typeName(type));
        name.remove("kovrel::");
        out << name.toStdString() << " " << value.toInt();
    }
    return out.str();
}

std::string describe(const QVector<QVariant>& list)
{
    // The separator goes before each entry but the first: ints({1, 2}) gives "[int 1, int 2]", an
    // empty list "[]".
    std::string text = "[";
    for (int i = 0; i < list.size(); ++i)
        text += (i ? ", " : "") + describe(list.at(i));
    return text + "]";
}

// Joins both flags, the value and the list in one text, for example "{shown, usable, int 1, [int
// 1, int 2]}", so a single string comparison covers the cell.
std::string describe(const ItemData& cell)
{
    return std::string("{") + (cell.visible ? "shown" : "hidden") + ", " + (cell.enabled ? "usable" : "locked") +
           ", " + describe(cell.value) + ", " + describe(cell.valueList) + "}";
}

::testing::AssertionResult sameValue(const QVariant& actual, const QVariant& expected)
{
    // Comparing the texts needs no comparison operator for the custom types, and avoids the number
    // conversions of QVariant's own ==, which can find an int equal to a bool.
    if (describe(actual) == describe(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "value " << describe(actual) << ", expected " << describe(expected);
}

::testing::AssertionResult sameList(const QVector<QVariant>& actual, const QVector<QVariant>& expected)
{
    if (describe(actual) == describe(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "list " << describe(actual) << ", expected " << describe(expected);
}

::testing::AssertionResult sameCell(const ItemData& actual, const ItemData& expected)
{
    if (describe(actual) == describe(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cell " << describe(actual) << "\n   expected " << describe(expected);
}

// Numbers must fit an unsigned short; 65836 would wrap round to 300.
QVector<QVariant> dpis(std::initializer_list<int> values)
{
    QVector<QVariant> list;
    for (int v : values)
        list.append(QVariant::fromValue(Resolution(static_cast<unsigned short>(v))));
    return list;
}

QVector<QVariant> ints(std::initializer_list<int> values)
{
    QVector<QVariant> list;
    // The int turns into a QVariant of type Int, so these entries match plain ints only, not enums
    // of the same number; listOf is there for those.
    for (int v : values)
        list.append(v);
    return list;
}

// A cell that holds some other type gives a default-built PreviewData and no failure.
RulerWidget::PreviewData previewOf(const ItemData& cell)
{
    return cell.value.value<RulerWidget::PreviewData>();
}

namespace {

// The class made here decides what BoundManager::control can return: its qobject_cast gives null
// when a test asks for a different class. The host becomes the parent and deletes the control. Ids
// without a case of their own, such as 4 or 14, get a combo box.
QWidget* makeControl(int id, QWidget* host)
{
    switch (id) {
    case 1:
        return new Combobox(host);
    case 2:
        return new QLabel(host);
    case 3:
    case 18:
    case 41:
    case 49:
        return new QPushButton(host);
    // A push button ignores setChecked until it is checkable, so this id needs more than the plain
    // buttons above.
    case 48: {
        auto* button = new QPushButton(host);
        button->setCheckable(true);
        return button;
    }
    case 10:
    case 11:
    case 12:
    case 13:
        return new CustomDoubleSpinBox(host);
    case 15:
    case 16:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
        return new QCheckBox(host);
    case 17:
        return new RulerWidget(host);
    case 24:
        return new CustomSpinBox(host);
    case 25:
        return new QWidget(host);
    case 27:
    case 28:
    case 29:
    case 30:
        return new CustomSlider(host);
    case 42:
        return new WhiteningView(host);
    case 47:
        return new OrientWidget(host);
    default:
        return new CustomComboBox(host);
    }
}

}  // namespace

// Binds every control first, then hands over the profile, then picks the row. The host is the
// first member and so is destroyed last: the manager goes away while the controls it was given
// still exist.
BoundManager::BoundManager(std::unique_ptr<SettingManagerBase> familyManager,
                           std::shared_ptr<kovrel::BaseAbility> profile, int row)
    : manager(std::move(familyManager)), ability(std::move(profile))
{
    // Starts at 1, so id 0 has no map entry and controls.at throws for it.
    for (int id = 1; id <= WidgetIdLast; ++id) {
        QWidget* control = makeControl(id, &host);
        controls[static_cast<WidgetId>(id)] = control;
        manager->addMapping(control, static_cast<WidgetId>(id));
    }
    // Stays after the loop, so that the model and the row are set with all controls already
    // mapped.
    manager->setAbility(ability);
    manager->setRow(row);
}

// Changes the shared profile itself, so a test that holds the same pointer sees the new templates
// too.
void BoundManager::useTemplates(const QVector<kovrel::ScanTemplate>& templates)
{
    ability->setTemplates(templates);
    // An index left from a longer list could point past the end of the new one.
    ability->m_templateIndex = 0;
    manager->setAbility(ability);
    manager->setRow(0);
}

// Platform 13 is served by the default branch, as is any number other than 11 and 14.
std::unique_ptr<SettingManagerBase> familyManager(int platform)
{
    switch (platform) {
    case 11:
        return std::make_unique<SettingManagerA3>();
    case 14:
        return std::make_unique<SettingManagerTovik>();
    default:
        return std::make_unique<SettingManagerVelmar>();
    }
}

}  // namespace settingstest
