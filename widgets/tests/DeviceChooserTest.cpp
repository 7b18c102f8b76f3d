// The device chooser both programs share: rows and their radio buttons in step, clearing, the searching
// state, what confirm checks in each mode and which messages it gives, and a stored choice put back.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui_DeviceChooser.h"
#include "widgets/Combobox.h"
#include "widgets/DevItemWidget.h"
#include "widgets/DeviceChooser.h"
#include "testing/WindowWaits.h"

namespace {

// A face that opens the chooser's helpers to the test and keeps what it is told.
class Chooser : public kovrel::widgets::DeviceChooser {
public:
    // Passes the new form to the private constructor, so that the base class and the ui member
    // share one object.
    Chooser() : Chooser(new Ui_DeviceChooser) {}
    // Frees the form object alone; the widgets it points to belong to their Qt parents.
    ~Chooser() override { delete ui; }

    Ui_DeviceChooser* ui;
    QStringList told;

    using DeviceChooser::acceptTypedAddress;
    using DeviceChooser::addRow;
    using DeviceChooser::chosenRow;
    using DeviceChooser::clearRows;
    using DeviceChooser::restoreChoice;
    using DeviceChooser::showSearching;
    QWidget* content() const { return m_contentWidget; }

protected:
    // Collects the messages instead of showing them, so a test can compare them and no box waits
    // for a click.
    void tell(const QString& text) override { told << text; }

private:
    explicit Chooser(Ui_DeviceChooser* form) : DeviceChooser(form, "Chooser", QString(), nullptr), ui(form)
    {
        // Three entries, indexes 0 to 2, so that a stored index of 2 can be restored.
        for (const char* model : {"Model A", "Model B", "Model C"})
            ui->devNameCMB->addItem(model);
        // The faces keep the row buttons and the current row in step from the list's side.
        connect(ui->devListWidget, &QListWidget::currentRowChanged, this, [this](int row) { checkRowButton(row); });
    }
};

// The row must exist, and the cast relies on addRow having set a DevItemWidget as the item's
// widget.
QRadioButton* rowButton(Chooser& chooser, int row)
{
    return static_cast<DevItemWidget*>(chooser.ui->devListWidget->itemWidget(chooser.ui->devListWidget->item(row)))
        ->m_radioBtn;
}

TEST(DeviceChooser, PanelFormAndFirstState)
{
    Chooser chooser;
    EXPECT_EQ(chooser.content()->objectName(), "Chooser");
    chooser.show();
    ASSERT_TRUE(kovrel_testing::waitForWindowExposed(&chooser));
    // The form's 396 x 600 plus the shadow margin of 9 pixels on both sides. The size is read
    // after showing, when the layout has been applied.
    EXPECT_EQ(chooser.size(), QSize(396 + 18, 600 + 18));
    chooser.hide();
    EXPECT_TRUE(chooser.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(chooser.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(chooser.ui->autoWidget->isEnabled());
    EXPECT_FALSE(chooser.ui->manualWidget->isEnabled());
    // isHidden() tells the label's own state; isVisible() would be false here anyway, because the
    // window is hidden.
    EXPECT_TRUE(chooser.ui->loadingLabel->isHidden());
    EXPECT_TRUE(chooser.ui->ipv4Rbtn->isChecked());
    // click() emits clicked as a real mouse click does, which setChecked() would not.
    chooser.ui->manualRbtn->click();
    EXPECT_FALSE(chooser.ui->autoWidget->isEnabled());
    EXPECT_TRUE(chooser.ui->manualWidget->isEnabled());
}

TEST(DeviceChooser, RowsAndTheirButtonsStayInStep)
{
    Chooser chooser;
    chooser.addRow("Usb Model", "1-2:1.0", 11);
    chooser.addRow("Net Model", "10.1.2.3", 13);
    ASSERT_EQ(chooser.ui->devListWidget->count(), 2);
    EXPECT_EQ(rowButton(chooser, 1)->text(), "Net Model");
    EXPECT_EQ(static_cast<DevItemWidget*>(chooser.ui->devListWidget->itemWidget(chooser.ui->devListWidget->item(1)))
                  ->m_addrLabel->text(),
              "10.1.2.3");
    // The third argument of addRow comes back as the item's user data.
    EXPECT_EQ(chooser.ui->devListWidget->item(1)->data(Qt::UserRole).toInt(), 13);

    // From list to button: the new current row reaches checkRowButton through the connection made
    // in the Chooser constructor.
    chooser.ui->devListWidget->setCurrentRow(1);
    EXPECT_TRUE(rowButton(chooser, 1)->isChecked());
    // The other direction: clicking a button moves the list's current row, and the button of the
    // old row is released.
    rowButton(chooser, 0)->click();
    EXPECT_EQ(chooser.ui->devListWidget->currentRow(), 0);
    EXPECT_FALSE(rowButton(chooser, 1)->isChecked());

    // Enabled by hand, so that the check below proves that clearing disables it.
    chooser.ui->clearBtn->setEnabled(true);
    chooser.onClearBtnclicked();
    EXPECT_EQ(chooser.ui->devListWidget->count(), 0);
    EXPECT_FALSE(chooser.ui->clearBtn->isEnabled());
    // The group is empty too: a new first row gets id 0 again.
    chooser.addRow("Again", "10.0.0.9", 1);
    chooser.ui->devListWidget->setCurrentRow(0);
    EXPECT_TRUE(rowButton(chooser, 0)->isChecked());
}

TEST(DeviceChooser, SearchingDisablesTheFormNotThePanelButtons)
{
    Chooser chooser;
    chooser.showSearching(true);
    EXPECT_FALSE(chooser.content()->isEnabled());
    EXPECT_FALSE(chooser.ui->loadingLabel->isHidden());
    // The confirm button lies in the confirm bar, outside the content widget, so disabling the
    // content must not reach it. It is found by its caption.
    for (QPushButton* button : chooser.findChildren<QPushButton*>())
        if (button->text() == QString::fromUtf8("确定")) {
            EXPECT_TRUE(button->isEnabled());
        }
    chooser.showSearching(false);
    EXPECT_TRUE(chooser.content()->isEnabled());
    EXPECT_TRUE(chooser.ui->loadingLabel->isHidden());
}

TEST(DeviceChooser, ConfirmChecksAndTheirMessages)
{
    // One typed address, the mode it is typed in and the expected outcome.
    struct Case {
        bool ipv4;
        const char* address;
        bool accepted;
        const char* told;  // "" when nothing is told
    };
    const Case cases[] = {
        {true, "192.168.1.10", true, ""},
        {true, "127.0.0.1", false, "IPV4地址第一组不可以为127"},
        {true, "0.0.0.0", false, "IPV4地址第一组不可以为0"},
        {true, "10.0.0.0", false, "IPV4地址最后一组不可以为0"},
        {true, "192.168.1", false, "输入的IP地址不正确"},
        {true, "", false, "输入的IP地址不正确"},
        {false, "fe80::1%eth0", true, ""},
        {false, "127.0.0.1", false, "输入的IP地址不正确"},  // no IPv4 objection in IPv6 mode
    };
    for (const Case& c : cases) {
        // A fresh chooser for each case, so messages from an earlier one cannot be left in told.
        Chooser chooser;
        (c.ipv4 ? chooser.ui->ipv4Rbtn : chooser.ui->ipv6Rbtn)->setChecked(true);
        EXPECT_EQ(chooser.acceptTypedAddress(QString::fromUtf8(c.address)), c.accepted) << c.address;
        // Joining also exposes a surplus message: two texts would give a string with a bar in it,
        // which matches no case.
        EXPECT_EQ(chooser.told.join("|"), QString::fromUtf8(c.told)) << c.address;
    }
    Chooser chooser;
    // No row is current yet, so the result is null and the user is told to choose a scanner first.
    EXPECT_EQ(chooser.chosenRow(), nullptr);
    EXPECT_EQ(chooser.told, QStringList{QString::fromUtf8("请先选择扫描仪")});
    chooser.addRow("Usb Model", "1-2:1.0", 11);
    chooser.ui->devListWidget->setCurrentRow(0);
    EXPECT_EQ(chooser.chosenRow(), chooser.ui->devListWidget->item(0));
}

TEST(DeviceChooser, StoredChoiceComesBack)
{
    Chooser chooser;
    for (int r = 0; r < 3; ++r)
        chooser.addRow(QString("Device %1").arg(r), "10.0.0.1", r);

    // In manual mode the stored index selects the model in the combo box, here entry 2. The row
    // passed to restoreChoice is 1, yet the list is expected at row 0.
    CurrentDevInfo manual;
    manual.m_searchMode = 1;
    manual.m_ipVersion = 1;
    manual.m_index = 2;
    manual.m_ipAddr = "fe80::1";
    chooser.restoreChoice(manual, 1);
    EXPECT_TRUE(chooser.ui->manualRbtn->isChecked());
    EXPECT_TRUE(chooser.ui->manualWidget->isEnabled());
    EXPECT_TRUE(chooser.ui->ipv6Rbtn->isChecked());
    EXPECT_EQ(chooser.ui->devNameCMB->currentIndex(), 2);
    EXPECT_EQ(chooser.ui->ipEdit->text(), "fe80::1");
    EXPECT_EQ(chooser.ui->devListWidget->currentRow(), 0);

    CurrentDevInfo automatic;
    // In automatic mode the row comes from the second argument: the stored index is 2, but row 1
    // is expected.
    automatic.m_index = 2;
    chooser.restoreChoice(automatic, 1);  // the face has bounded the row
    EXPECT_TRUE(chooser.ui->autoRbtn->isChecked());
    EXPECT_TRUE(chooser.ui->autoWidget->isEnabled());
    EXPECT_EQ(chooser.ui->devListWidget->currentRow(), 1);
    EXPECT_TRUE(chooser.ui->ipv4Rbtn->isChecked());  // switching back clears the address
    // The model typed for manual mode is reset as well, from entry 2 back to the first.
    EXPECT_EQ(chooser.ui->devNameCMB->currentIndex(), 0);
    EXPECT_TRUE(chooser.ui->ipEdit->text().isEmpty());
}

}  // namespace
