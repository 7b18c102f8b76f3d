// The settings panel under test: shown offscreen, driven by clicks and keys.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include "../Gui/GuiTestUtil.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/CustomComboBox.h"
#include "Gui/CustomWidget/CustomDoubleSpinBox.h"
#include "Gui/CustomWidget/DoubleSpinBox.h"
#include "Gui/SettingManager/SettingManagerBase.h"
#include "Gui/SettingWidget.h"
#include "testing/ModalAnswerer.h"
#include "ui_SettingWidget.h"

namespace paneltest {

// Opens the drop-down with a click on its button, moves over entry `row` and releases there.
inline bool chooseRow(Combobox* box, int row)
{
    if (row < 0 || row >= box->count())
        return false;
    QTest::mouseClick(box->button(), Qt::LeftButton);
    if (!guitest::waitFor("the drop-down open", [box] { return box->frame()->isVisible(); }))
        return false;
    QWidget* viewport = box->listview()->viewport();
    const QPoint at = box->listview()->visualRect(box->model()->index(row, 0)).center();
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
    // The offscreen platform leaves the closed pop-up active; the window gets the keys back.
    QWidget* window = box->window();
    window->activateWindow();
    return kovrel_testing::waitForWindowActive(window) && box->currentIndex() == row;
}

// The same for the entry that holds `value`.
inline bool choose(Combobox* box, const QVariant& value)
{
    return chooseRow(box, box->findData(value));
}

inline bool choose(CustomComboBox* box, const QVariant& value)
{
    return choose(box->comboBox(), value);
}

// The push button of a dialog that shows `text`; null when there is none.
inline QPushButton* buttonWithText(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A click on a button or on a check box's indicator.
inline void click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

// A click into the text of an area box.
inline void clickInto(CustomDoubleSpinBox* box)
{
    DoubleSpinBox* spin = box->getDoubleSpinBox();
    QTest::mouseClick(spin->findChild<QLineEdit*>(), Qt::LeftButton, Qt::NoModifier, QPoint(10, spin->height() / 2));
}

// Clicks into an area box, replaces its text and ends the edit by clicking into `next`.
inline void type(CustomDoubleSpinBox* box, const QString& text, CustomDoubleSpinBox* next)
{
    DoubleSpinBox* spin = box->getDoubleSpinBox();
    clickInto(box);
    EXPECT_TRUE(spin->hasFocus()) << "the box takes no clicks";
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, text);
    clickInto(next);
}

// A shown panel (offscreen) with spies on its two signals.
struct PanelFixture : ::testing::Test {
    SettingWidget panel;
    Ui_SettingWidget* ui = panel.form();
    QSignalSpy scans{&panel, &SettingWidget::startScanSign};
    QSignalSpy templates{&panel, &SettingWidget::changeTemplateSign};

    void SetUp() override
    {
        // The answerer of the tests treats every modal window as a dialog to answer; the panel
        // itself (application-modal) is shown without modality here.
        panel.setWindowModality(Qt::NonModal);
        ASSERT_TRUE(guitest::showAndWait(&panel));
        panel.activateWindow();
        ASSERT_TRUE(kovrel_testing::waitForWindowActive(&panel));
    }
    QString entryText() const { return ui->scanTempBox->currentText(); }
    kovrel::ScanParams lastScan() const { return scans.last().at(0).value<kovrel::ScanParams>(); }
    std::pair<int, kovrel::TempModType> lastTemplateChange() const
    {
        return {templates.last().at(0).toInt(), templates.last().at(1).value<kovrel::TempModType>()};
    }
    // The advanced page with its page sub-page, by the tabs.
    void openPageOptions()
    {
        click(ui->seniorSetUpBtn);
        click(ui->pageProcessBtn);
    }
};

}  // namespace paneltest
