// The main window's dialogs and helpers: address checks, the stored chooser record, the device
// chooser's confirm, the push settings dialog, edge resizing.
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Common/Device/ScannerManager.h"
#include "Gui/CurrentDevInfo.h"
#include "Gui/CustomWidget/Combobox.h"
#include "Gui/CustomWidget/StripeRadioButton.h"
#include "Gui/CustomWidget/StripeRadioSW.h"
#include "Gui/PushSettingDlg.h"
#include "Gui/ResizeHandler.h"
#include "Gui/SelectScanner.h"
#include "Util/AppPaths.h"
#include "testing/ModalAnswerer.h"
#include "ui_PushSettingDlg.h"
#include "ui_SelectScanner.h"

namespace {

// The tests call the dialogs' slots directly and read the results from form widgets, signals and
// settings. Two stores are involved: g_Settings keeps the chooser's record and the default
// QSettings keeps the push settings. A dialog loads its store when it is built, so each test
// arranges the keys first and removes them at the end. Where a modal message is expected, an
// answerer is armed before the call, since the message would otherwise block it.
struct AddressCase {
    const char* text;
    bool tipsPass;  // checkIpV4Tips
    bool ipv4;
    bool ipv6;
};

TEST(AddressChecks, TableOfCases)
{
    const AddressCase cases[] = {
        {"192.168.1.10", true, true, false},
        {"10.0.0.0", false, true, false},          // last group 0
        {"0.0.0.0", false, false, false},          // first group 0 (the tips run first)
        {"127.0.0.1", false, true, false},         // first group 127
        {"255.255.255.255", true, false, false},   // broadcast refused
        {"192.168.1", true, false, false},         // incomplete
        {"01.2.3.4", true, false, false},          // leading zero
        {"256.1.1.1", true, false, false},
        {"", true, false, false},
        {"::", true, false, true},
        {"::1", true, false, true},
        {"fe80::1%eth0", true, false, true},
        {"::ffff:192.168.1.1", true, false, true},
        {"1::2::3", true, false, false},
        {"fe80::1%ETH0", true, false, false},
        {"0000:0000:0000:0000:0000:0000:0000:0000", true, false, false},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true, false, false},
        {"FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", true, false, true},  // the refusal is case-sensitive
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        if (!c.tipsPass) {
            kovrel_testing::ModalAnswerer answerer;
            answerer.thenDone(1, "MessageBox");
            EXPECT_FALSE(SelectScanner::checkIpV4Tips(text));
            // Nothing left pending proves that the message really opened; the false result alone
            // would not.
            EXPECT_EQ(answerer.pending(), 0);
        } else {
            kovrel_testing::ModalAnswerer guard;  // no message may open
            EXPECT_TRUE(SelectScanner::checkIpV4Tips(text));
        }
        EXPECT_EQ(SelectScanner::isIpv4Address(text), c.ipv4);
        EXPECT_EQ(SelectScanner::isIpv6Address(text), c.ipv6);
        // The combined check has to accept exactly what one of the two others accepts.
        EXPECT_EQ(SelectScanner::isIpAddress(text), c.ipv4 || c.ipv6);
    }
}

// The table above shows only that a message opens; this test ties each reason to its own text. The
// text is searched for and not compared whole, so further wording in the box does no harm.
TEST(AddressChecks, TipsTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1", "IPV4地址第一组不可以为127"},
        {"0.1.2.3", "IPV4地址第一组不可以为0"},
        {"10.0.0.0", "IPV4地址最后一组不可以为0"},
    };
    for (const auto& c : cases) {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "MessageBox");
        EXPECT_FALSE(SelectScanner::checkIpV4Tips(QString::fromLatin1(c.first)));
        ASSERT_EQ(answerer.answeredTexts().size(), 1);
        EXPECT_TRUE(answerer.answeredTexts().at(0).contains(QString::fromUtf8(c.second)))
            << answerer.answeredTexts().at(0).toStdString();
    }
}

TEST(CurrentDevInfoRecord, StreamRoundTripAndSettings)
{
    // Comes before the record is put into a QVariant and a settings file, because QSettings writes
    // a custom type through its data stream operators.
    registerCurrentDevInfo();
    CurrentDevInfo info;
    // No field is left at zero or empty, so one that comes back that way shows as a mismatch.
    info.m_searchMode = 1;
    info.m_searchType = 2;
    info.m_ipVersion = 1;
    info.m_ipAddr = "fe80::1";
    info.m_index = 3;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << info;
    }
    CurrentDevInfo back;
    QDataStream in(bytes);
    in >> back;
    EXPECT_EQ(back.m_searchMode, 1u);
    EXPECT_EQ(back.m_searchType, 2u);
    EXPECT_EQ(back.m_ipVersion, 1u);
    EXPECT_EQ(back.m_ipAddr, "fe80::1");
    EXPECT_EQ(back.m_index, 3u);

    // Through a settings file and back, as the chooser stores it.
    g_Settings->setValue("test/record", QVariant::fromValue(info));
    // Writes pending changes to the file now instead of leaving that to the event loop.
    g_Settings->sync();
    QSettings reread(g_Settings->fileName(), QSettings::IniFormat);
    const CurrentDevInfo stored = reread.value("test/record").value<CurrentDevInfo>();
    EXPECT_EQ(stored.m_ipAddr, "fe80::1");
    EXPECT_EQ(stored.m_index, 3u);
    g_Settings->remove("test/record");
}

TEST(SelectScannerDialog, ManualChoiceIsHandedOnAndStored)
{
    // Removing a key takes its children along, so the record at SelectScaner/CurrDev goes too and
    // the dialog starts as on a first run.
    g_Settings->remove("SelectScaner");
    SelectScanner dialog;
    // First start: automatic mode, IPv4, empty address, nothing to clear.
    EXPECT_TRUE(dialog.form()->autoRbtn->isChecked());
    EXPECT_TRUE(dialog.form()->ipv4Rbtn->isChecked());
    EXPECT_TRUE(dialog.form()->ipEdit->text().isEmpty());
    EXPECT_FALSE(dialog.form()->clearBtn->isEnabled());

    dialog.form()->manualRbtn->click();
    ASSERT_GT(dialog.form()->devNameCMB->count(), 0);
    dialog.form()->devNameCMB->setCurrentIndex(0);
    // Remembered for the comparison below: the device handed on takes its name and platform from
    // this entry and its address from the edit field.
    const kovrel::SimpleScannerInfo model =
        dialog.form()->devNameCMB->currentData().value<kovrel::SimpleScannerInfo>();

    // A refused address keeps the dialog's state and emits nothing.
    QSignalSpy selected(&dialog, &SelectScanner::deviceSelected);
    // Three groups pass the tips check but not the IPv4 check, so the general message about a
    // wrong address is the one expected.
    dialog.form()->ipEdit->setText("192.168.1");
    {
        kovrel_testing::ModalAnswerer answerer;
        answerer.thenDone(1, "MessageBox");
        dialog.onConfirmClicked();
        EXPECT_EQ(answerer.pending(), 0);
        EXPECT_TRUE(answerer.answeredTexts().value(0).contains(QString::fromUtf8("输入的IP地址不正确")));
    }
    EXPECT_EQ(selected.count(), 0);

    // Switching the address kind clears the typed text.
    dialog.form()->ipv6Rbtn->setChecked(true);
    EXPECT_TRUE(dialog.form()->ipEdit->text().isEmpty());
    dialog.form()->ipv4Rbtn->setChecked(true);

    dialog.form()->ipEdit->setText("192.168.1.10");
    dialog.onConfirmClicked();
    ASSERT_EQ(selected.count(), 1);
    const auto device = selected.at(0).at(0).value<kovrel::SimpleScannerInfo>();
    EXPECT_EQ(device.m_addr, "192.168.1.10");
    EXPECT_EQ(device.m_name, model.m_name);
    EXPECT_EQ(device.m_platform, model.m_platform);

    const CurrentDevInfo stored = g_Settings->value("SelectScaner/CurrDev").value<CurrentDevInfo>();
    // Mode 1 is the manual choice, version 0 is IPv4, and the index is the row in the model box.
    EXPECT_EQ(stored.m_searchMode, 1u);
    EXPECT_EQ(stored.m_ipVersion, 0u);
    EXPECT_EQ(stored.m_ipAddr, "192.168.1.10");
    EXPECT_EQ(stored.m_index, 0u);

    // A new dialog comes back with the stored manual choice.
    SelectScanner again;
    EXPECT_TRUE(again.form()->manualRbtn->isChecked());
    EXPECT_EQ(again.form()->ipEdit->text(), "192.168.1.10");
    g_Settings->remove("SelectScaner");
}

TEST(SelectScannerDialog, AutomaticChoiceStoresTheSearchType)
{
    g_Settings->remove("SelectScaner");
    SelectScanner dialog;
    std::vector<kovrel::SimpleScannerInfo> found;
    found.emplace_back("Usb Model", kovrel::Platform(11), "1-2:1.0", std::make_pair<unsigned short, unsigned short>(2, 1),
                       kovrel::ConnectionType::Usb);
    found.emplace_back("Net Model", kovrel::Platform(13), "10.1.2.3", std::make_pair<unsigned short, unsigned short>(0, 0),
                       kovrel::ConnectionType::Network);
    // The list keeps the order of the vector, so row 0 is the USB device and row 1 the network
    // one.
    dialog.onUpdateDeviceList(found);
    EXPECT_TRUE(dialog.form()->clearBtn->isEnabled());
    ASSERT_EQ(dialog.form()->devListWidget->count(), 2);

    QSignalSpy selected(&dialog, &SelectScanner::deviceSelected);
    // Each pair is a list row and the search type it must store: 1 for USB, 2 for network.
    const std::pair<int, unsigned> rows[] = {{0, 1u}, {1, 2u}};
    for (const auto& row : rows) {
        dialog.form()->devListWidget->setCurrentRow(row.first);
        dialog.onConfirmClicked();
        const CurrentDevInfo stored = g_Settings->value("SelectScaner/CurrDev").value<CurrentDevInfo>();
        EXPECT_EQ(stored.m_searchMode, 0u);
        EXPECT_EQ(stored.m_searchType, row.second);
        EXPECT_TRUE(stored.m_ipAddr.isEmpty());
        EXPECT_EQ(stored.m_index, static_cast<unsigned>(row.first));
    }
    // One signal for each confirm; the same dialog object can be confirmed again after another row
    // is chosen.
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected.at(1).at(0).value<kovrel::SimpleScannerInfo>().m_name, "Net Model");
    g_Settings->remove("SelectScaner");
}

// Cleared on both sides of a test: before, so that the dialog starts from its defaults, and after,
// because other tests in the program share this store.
class PushSettingDialog : public ::testing::Test {
protected:
    void SetUp() override { QSettings().remove("PushSettingDlg"); }
    void TearDown() override { QSettings().remove("PushSettingDlg"); }
};

TEST_F(PushSettingDialog, DefaultsAreNotStoredUntilAChangeIsConfirmed)
{
    PushSettingDlg dialog;
    const PushSetting current = dialog.getPushSetting();
    EXPECT_TRUE(current.getPushScan());
    EXPECT_TRUE(current.getFastSave());
    EXPECT_EQ(current.getSavePath(), QDir::homePath());
    // The defaults come from the code; building the dialog and asking for its setting must not
    // write them.
    EXPECT_FALSE(QSettings().contains(SET_PUSHSETTING_IS_PUSH));

    QSignalSpy changed(&dialog, &PushSettingDlg::pushSettingChanged);
    dialog.onConfirmClicked();  // nothing changed
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(QSettings().contains(SET_PUSHSETTING_IS_PUSH));

    // Now the form differs from the loaded setting, so a confirm emits once, and both the store
    // and getPushSetting follow.
    dialog.form()->pushRbtn->m_switch->setChecked(false);
    dialog.onConfirmClicked();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).value<std::shared_ptr<PushSetting>>()->getPushScan());
    EXPECT_FALSE(QSettings().value(SET_PUSHSETTING_IS_PUSH).toBool());
    EXPECT_FALSE(dialog.getPushSetting().getPushScan());
}

TEST_F(PushSettingDialog, PathRowFollowsTheSwitches)
{
    QSettings().setValue(SET_PUSHSETTING_IS_QUICKSAVE, false);
    PushSettingDlg dialog;
    EXPECT_TRUE(dialog.form()->pathWidget->isEnabled());  // enabled after loading with push on
    dialog.form()->quickSaveRbtn->m_switch->setChecked(false);
    // Fast save was already stored as off, so the line above may change nothing; the direct call
    // makes the slot run in either case.
    dialog.quickSaveBtnChange(false);
    EXPECT_FALSE(dialog.form()->pathWidget->isEnabled());
    // Push off also locks the fast save switch, which has a meaning only for pushed scans.
    dialog.pushBtnChange(false);
    EXPECT_FALSE(dialog.form()->quickSaveRbtn->isEnabled());
}

TEST_F(PushSettingDialog, RestoreDefaultsThenCloseChangesNothing)
{
    // Both values differ from the defaults, push on and the home folder, so restoring them has a
    // visible effect. They must be stored before the dialog is built.
    QSettings().setValue(SET_PUSHSETTING_IS_PUSH, false);
    QSettings().setValue(SET_PUSHSETTING_SAVEPATH, "/somewhere/else");
    PushSettingDlg dialog;
    EXPECT_FALSE(dialog.getPushSetting().getPushScan());
    EXPECT_EQ(dialog.getPushSetting().getSavePath(), "/somewhere/else");
    QSignalSpy changed(&dialog, &PushSettingDlg::pushSettingChanged);
    dialog.onCancelClicked();  // "恢复默认值" only fills in the defaults
    EXPECT_TRUE(dialog.form()->pushRbtn->m_switch->isChecked());
    // Closing discards the edits: the form goes back to the stored path, and neither the signal
    // nor the store sees the restored defaults.
    dialog.onCloseClicked();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(dialog.getPushSetting().getPushScan());
    EXPECT_EQ(dialog.form()->savePathEdit->text(), "/somewhere/else");
    EXPECT_FALSE(QSettings().value(SET_PUSHSETTING_IS_PUSH).toBool());
}

TEST(EdgeResizing, StripsAlongTheEdges)
{
    QWidget window;
    // The window covers x 100 to 499 and y 200 to 499, and the positions below use the same
    // coordinates. On the left, columns 100 and 101 react and 102 does not; on the right, 497 and
    // 498 react.
    window.setGeometry(100, 200, 400, 300);
    // Declared after the window it is given, so it is destroyed first.
    ResizeHandler handler(&window);
    struct Case {
        QPoint pos;
        ResizeHandler::Side side;
    } cases[] = {
        {{100, 300}, ResizeHandler::Left},   {{101, 300}, ResizeHandler::Left},
        {{102, 300}, ResizeHandler::None},   {{497, 300}, ResizeHandler::Right},
        {{498, 300}, ResizeHandler::Right},  {{499, 300}, ResizeHandler::None},  // the last column does not react
        {{300, 200}, ResizeHandler::Top},    {{300, 497}, ResizeHandler::Bottom},
        {{300, 499}, ResizeHandler::None},
        {{100, 200}, ResizeHandler::None},   // corners are not sensitive
        {{499, 499}, ResizeHandler::None},   {{300, 350}, ResizeHandler::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handler.getSide(c.pos), c.side) << c.pos.x() << "," << c.pos.y();
}

}  // namespace
