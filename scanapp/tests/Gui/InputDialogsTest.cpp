// Rename, edge-whitening and edge-erase dialogs.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "Common/ImageInfo.h"
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/DoubleSpinBox.h"
#include "Gui/CustomWidget/EdgeEraseDlg.h"
#include "Gui/CustomWidget/SetFilePathWidget.h"
#include "Gui/CustomWidget/WhiteningView.h"
#include "GuiTestUtil.h"
#include "testing/ModalAnswerer.h"

namespace {

// A page list with the given page names.
std::unique_ptr<QStandardItemModel> pages(const QStringList& names)
{
    // The caller owns the model and must keep it as long as the dialog that gets its raw pointer.
    auto model = std::make_unique<QStandardItemModel>();
    for (const QString& name : names) {
        kovrel::ImageInfo info;
        info.name = name;
        auto* item = new QStandardItem(name);
        // The name is stored twice, as the item's text and inside the record under UserRole.
        item->setData(QVariant::fromValue(info), Qt::UserRole);
        model->appendRow(item);
    }
    // The items belong to the model since appendRow and go with it.
    return model;
}

// Three outcomes are told apart: a forbidden name shows the error and blocks confirming, a blank
// one only blocks confirming, and others pass. Spaces count as an error only between other
// characters, so "a b" fails and " ab " passes.
TEST(Rename, NameCheckWhileTyping)
{
    auto model = pages({"page1"});
    SetFilePathWidget dialog(QString::fromUtf8("修改文件名"), model.get());
    struct Case {
        QString text;
        bool error;
        bool confirm;
    };
    const Case cases[] = {
        {"a b", true, false},   {"ab", false, true},   {" ab ", false, true}, {"", false, false},
        {"   ", false, false},  {"a/b", true, false},  {"a\\b", true, false}, {"a:b", true, false},
        {"a*b", true, false},   {"a?b", true, false},  {"a\"b", true, false}, {"a<b", true, false},
        {"a>b", true, false},   {"a|b", true, false},  {"a\tb", true, false}, {QString::fromUtf8("扫描"), false, true},
    };
    for (const Case& c : cases) {
        dialog.nameEdit()->setText(c.text);
        EXPECT_EQ(!dialog.errorLabel()->isHidden(), c.error) << c.text.toStdString();
        // The visible error line makes the frame 32 pixels taller, 186 + 32 = 218, and hiding it
        // must take them back.
        EXPECT_EQ(dialog.frameHeight(), c.error ? 218 : 186) << c.text.toStdString();
        EXPECT_EQ(dialog.confirmEnabled(), c.confirm) << c.text.toStdString();
    }
    EXPECT_EQ(dialog.nameEdit()->maxLength(), 15);
}

// Confirming checks again what typing cannot settle: an empty name and one that another page has.
// Both show a message and leave the dialog open.
TEST(Rename, ConfirmRefusesEmptyAndOtherPagesNames)
{
    auto model = pages({"page1", "Page2"});
    struct Case {
        QString typed;
        int result;       // -1: a message, and the dialog stays
        const char* message;
    };
    const Case cases[] = {
        {"", -1, "文件名称不允许为空"},
        {"Page2", -1, "文件名重复,请修改后再保存"},
        {"page2", 1, ""},  // another case is another name
        {" ab ", 1, ""},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, so no text or result is left from the one before.
        SetFilePathWidget dialog("rename", model.get());
        dialog.nameEdit()->setText(c.typed);
        // exec() blocks until the dialog closes, so the answers have to be queued before it is
        // called.
        kovrel_testing::ModalAnswerer answerer;
        if (c.result == -1) {
            // Three answers in order: confirm, close the message this raises, then close the
            // dialog that is still open with 0. If confirming had closed the dialog, the third
            // would have nothing to answer and exec() would not return 0.
            answerer.then([&](QWidget*) { dialog.onConfirmClicked(); }, "SetFilePathWidget")
                .thenDone(1, "MessageBox")
                .thenDone(0, "SetFilePathWidget");
            EXPECT_EQ(dialog.exec(), 0) << c.typed.toStdString();
            // Fatal on purpose, because at(1), the message box's text, needs the entry to exist.
            ASSERT_EQ(answerer.answeredTexts().size(), 3);
            EXPECT_TRUE(answerer.answeredTexts().at(1).contains(QString::fromUtf8(c.message)))
                << answerer.answeredTexts().at(1).toStdString();
        } else {
            // No message is expected here, so confirming alone has to end exec() with 1.
            answerer.then([&](QWidget*) { dialog.onConfirmClicked(); }, "SetFilePathWidget");
            EXPECT_EQ(dialog.exec(), 1) << c.typed.toStdString();
            EXPECT_EQ(dialog.nameEdit()->text(), c.typed);  // exactly as typed
        }
    }
}

// The view keeps a stored record beside the four boxes. setValue(data) fills both; reset and
// Escape copy the record back to the boxes, and confirming leaves the record as it was.
TEST(Whitening, RangeResetAndValues)
{
    WhiteningView view;
    EXPECT_EQ(view.findChild<QLabel*>("titleLabel")->text(), QString::fromUtf8("边缘抹白"));
    EXPECT_DOUBLE_EQ(view.topBox()->value(), 2.5);
    for (CustomDoubleSpinBox* box : {view.topBox(), view.bottomBox(), view.leftBox(), view.rightBox()}) {
        EXPECT_DOUBLE_EQ(box->getDoubleSpinBox()->minimum(), 2.5);
        EXPECT_DOUBLE_EQ(box->getDoubleSpinBox()->maximum(), 50.0);
        EXPECT_EQ(box->getDoubleSpinBox()->decimals(), 1);
        // Values outside the range are moved to its nearest end: 1.0 becomes 2.5 and 80.0 becomes
        // 50.0.
        box->setValue(1.0);
        EXPECT_DOUBLE_EQ(box->value(), 2.5);
        box->setValue(80.0);
        EXPECT_DOUBLE_EQ(box->value(), 50.0);
    }

    kovrel::WhiteningData data;
    // Four different margins, so two swapped sides would show up in the comparison.
    data.topMargin = 3;
    data.bottomMargin = 4;
    data.leftMargin = 5;
    data.rightMargin = 6;
    view.setValue(data);
    EXPECT_EQ(view.value(), data);
    // An edit that is not in the stored record, which gives the reset something to undo.
    view.topBox()->setValue(20);

    // "重置" shows the stored margins and the dialog stays open.
    kovrel_testing::ModalAnswerer answerer;
    answerer.then([&](QWidget*) {
        EXPECT_DOUBLE_EQ(view.value().topMargin, 20);
        QPushButton* reset = nullptr;
        for (QPushButton* b : view.findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8("重置"))
                reset = b;
        ASSERT_NE(reset, nullptr);
        reset->click();
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(view.value(), data);
        // Differs from the stored 3 and the earlier 20, so the value read after exec() can only be
        // this edit.
        view.topBox()->setValue(30);
        view.onConfirmClicked();
    });
    EXPECT_EQ(view.exec(), 1);
    EXPECT_DOUBLE_EQ(view.value().topMargin, 30);  // confirm keeps the edit

    // Escape closes with 0 and shows the stored margins again.
    answerer.then([](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, "WhiteningView");
    EXPECT_EQ(view.exec(), 0);
    // The top margin is back to the 3 of setValue, not the confirmed 30. A caller that wants to
    // keep a confirmed edit has to pass it to setValue itself.
    EXPECT_EQ(view.value(), data);

    view.setSpinBoxDecimals(2);
    EXPECT_EQ(view.leftBox()->getDoubleSpinBox()->decimals(), 2);
}

// All sides start at 15.0, which is also the upper limit here, unlike the 50.0 of the whitening
// view.
TEST(EdgeErase, DefaultsTypeAndValueOrder)
{
    EdgeEraseDlg dialog;
    EXPECT_EQ(static_cast<int>(dialog.type()), 2);
    for (CustomDoubleSpinBox* box : {dialog.topBox(), dialog.bottomBox(), dialog.leftBox(), dialog.rightBox()}) {
        EXPECT_DOUBLE_EQ(box->value(), 15.0);
        EXPECT_DOUBLE_EQ(box->getDoubleSpinBox()->minimum(), 1.0);
        EXPECT_DOUBLE_EQ(box->getDoubleSpinBox()->maximum(), 15.0);
        EXPECT_EQ(box->getDoubleSpinBox()->decimals(), 2);
    }
    // Each margin lands in its own field of the record.
    dialog.topBox()->setValue(1);
    dialog.bottomBox()->setValue(2);
    dialog.leftBox()->setValue(3);
    dialog.rightBox()->setValue(4);
    const kovrel::WhiteningData value = dialog.value();
    EXPECT_DOUBLE_EQ(value.topMargin, 1);
    EXPECT_DOUBLE_EQ(value.bottomMargin, 2);
    EXPECT_DOUBLE_EQ(value.leftMargin, 3);
    EXPECT_DOUBLE_EQ(value.rightMargin, 4);

    // "恢复默认值" brings back 15.00 on all four sides.
    QPushButton* defaults = nullptr;
    // The button is found by its caption, so a changed caption makes the assertion below fail.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8("恢复默认值"))
            defaults = b;
    ASSERT_NE(defaults, nullptr);
    defaults->click();
    // The right margin was 4 a moment ago, so 15 comes from the button.
    EXPECT_DOUBLE_EQ(dialog.value().rightMargin, 15.0);
    EXPECT_EQ(dialog.topBox()->getDoubleSpinBox()->text(), "15.00");
}

TEST(MarginDialogs, WheelChangesNoMargin)
{
    EdgeEraseDlg dialog;
    DoubleSpinBox* inner = dialog.topBox()->getDoubleSpinBox();
    // 10 lies between the limits 1 and 15; an unchanged value is therefore not due to a limit.
    inner->setValue(10);
    // An angle delta of 120 is one notch of a usual wheel, which an ordinary spin box turns into
    // one step.
    QWheelEvent wheel(QPointF(5, 5), inner->mapToGlobal(QPoint(5, 5)), QPoint(0, 15), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(inner, &wheel);
    EXPECT_DOUBLE_EQ(inner->value(), 10);
}

}  // namespace
